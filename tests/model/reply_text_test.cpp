// Default stops, the reasoning split and the model errors' display texts.
#include <gtest/gtest.h>

#include "model/error.hpp"
#include "model/reply_text.hpp"

namespace velkor::model {
namespace {

// Checks three pure text steps around a model reply: completing the stop list, cutting the
// reasoning out of the text, and wording the errors shown to a user. The markers here are listed
// in the order in which with_default_stops must append them, so both the contents and the order
// count. The reasoning cases are whole inputs with their expected split, and the error cases pair
// a factory call with its exact text. The last test follows failures from the serving engine into
// ModelError, where kind and sizes must survive as well.
const std::vector<std::string> kMarkers = {"<|im_end|>", "<end_of_turn>", "<|eot_id|>", "<|end|>",
                                           "<|endoftext|>", "<|eot|>", "<|end_of_text|>"};

TEST(DefaultStops, CompletesTheListInOrder) {
    EXPECT_EQ(with_default_stops({}), kMarkers);
    // The caller's stops keep their place in front. The marker already among them is not added
    // again, so 2 given and 6 missing ones make 8.
    std::vector<std::string> want = {"###", "<|eot_id|>", "<|im_end|>", "<end_of_turn>", "<|end|>",
                                     "<|endoftext|>", "<|eot|>", "<|end_of_text|>"};
    EXPECT_EQ(with_default_stops({"###", "<|eot_id|>"}), want);
    // A marker counts as present only on an exact match. The leading blank and the capitals make
    // the first two differ, and the empty stop is kept, so all 7 markers follow and the first
    // stands at index 3.
    const auto spaced = with_default_stops({" <|im_end|>", "<|IM_END|>", ""});
    EXPECT_EQ(spaced.size(), 3U + 7U);
    EXPECT_EQ(spaced[3], "<|im_end|>");
    const std::vector<std::string> twice = {"a", "a"};
    // 2 given stops and 7 markers: only the markers are checked against the list, not the caller's
    // stops against each other.
    EXPECT_EQ(with_default_stops(twice).size(), 9U);  // duplicates kept
}

TEST(ReasoningSplit, Table) {
    struct Case {
        std::string text;
        std::string content;
        std::optional<std::string> reasoning;
    };
    // Only the first block is cut out; a later one stays in the content. An open tag without a
    // close makes the rest reasoning, and a close without an open, or ahead of it, makes the text
    // before it reasoning. Both parts are trimmed at their outer ends only, so "intro  end" keeps
    // the two blanks around the gap. Text without tags is returned untouched, blanks included.
    // Reasoning that is empty after trimming is absent, and trimming covers wide Unicode blanks
    // such as U+3000.
    const std::vector<Case> cases = {
        {"<think> plan </think> answer ", "answer", "plan"},
        {"intro <think>plan</think> end", "intro  end", "plan"},
        {"<think></think>answer", "answer", std::nullopt},
        {"<think> plan", "", "plan"},
        {" plan </think> answer", "answer", "plan"},
        {"  alone  ", "  alone  ", std::nullopt},
        {"</think> answer", "answer", std::nullopt},
        {"X</think>Y<think>Z", "Y<think>Z", "X"},
        {"<think>a</think>b<think>c</think>d", "b<think>c</think>d", "a"},
        {"<think>\u00a0\u3000</think>\u2003x", "x", std::nullopt},
    };
    for (const auto& c : cases) {
        const auto r = split_reasoning(c.text);
        EXPECT_EQ(r.content, c.content) << c.text;
        EXPECT_EQ(r.reasoning_content, c.reasoning) << c.text;
    }
}

TEST(ModelErrors, DisplayTexts) {
    const std::vector<std::pair<ModelError, std::string>> cases = {
        {ModelError::queue_full("m", 64, 64), "Inference queue full for 'm': 64 requests already waiting (max 64)"},
        {ModelError::insufficient_memory("m", 123456, 99), "Insufficient memory to load 'm': need ~123456 MB, 99 MB available"},
        {ModelError::license_not_accepted("m", LicenseTier::NonCommercial, std::nullopt),
         "license not accepted for model 'm': tier NonCommercial, license id None"},
        {ModelError::license_not_accepted("m", LicenseTier::Attribution, "x"),
         "license not accepted for model 'm': tier Attribution, license id Some(\"x\")"},
        {ModelError::license_not_accepted("m", LicenseTier::Permissive, "a\"b\\c\n"),
         "license not accepted for model 'm': tier Permissive, license id Some(\"a\\\"b\\\\c\\n\")"},
        // A single quote stays as it is; invisible characters are shown escaped.
        {ModelError::license_not_accepted("m", LicenseTier::Permissive, "it's \u00e9\u200b\x7f\t"),
         "license not accepted for model 'm': tier Permissive, license id Some(\"it's \u00e9\\u{200b}\\u{7f}\\t\")"},
        {ModelError::modality_mismatch("m", Modality::Text, Modality::Image),
         "Modality mismatch: model 'm' is Text, but payload is Image"},
        {ModelError::other(""), ""},
        {ModelError::other("plain"), "plain"},
        {ModelError::gate_refused("refused as is"), "refused as is"},
        {ModelError::capacity_exceeded(), "Capacity exceeded for provider"},
        {ModelError::serialization("bad json"), "Serialization error: bad json"},
        {ModelError::serialization_text("bad text"), "Serialization error: bad text"},
        {ModelError::io(std::make_error_code(std::errc::no_such_file_or_directory)),
         "I/O error: No such file or directory"},
        {ModelError::mtp_unavailable("x"), "Multi-Token Prediction unavailable: x"},
        {ModelError::checksum_mismatch("a", "b"), "Checksum mismatch: expected a, got b"},
        {ModelError::no_verified_provider("m"),
         "No verified network provider holds 'm' and the source policy forbids HuggingFace"},
        {ModelError::hash_mismatch("m"),
         "Model hash mismatch for 'm': fetched artifact does not match recorded canonical hash"},
        {ModelError::empty_manifest("m"), "Model manifest for 'm' has no files"},
        {ModelError::no_providers("m"), "No providers available for model: m"},
        {ModelError::from_engine(sorvane::EngineError::inference("boom")), "Inference error: boom"},
        {ModelError::from_engine(sorvane::EngineError::other("gone")), "gone"},
        {ModelError::from_engine(sorvane::EngineError::context_overflow(300, 256)),
         "Inference error: prompt of 300 tokens exceeds context window 256"},
    };
    // Whole texts are compared, so a change of wording in a factory must be matched here.
    for (const auto& [error, text] : cases) EXPECT_EQ(error.message(), text);
    // The kind is checked apart from the text, since a bare message such as "gone" does not show
    // which kind made it.
    EXPECT_EQ(ModelError::queue_full("m", 64, 64).kind(), ModelError::Kind::QueueFull);
    EXPECT_EQ(ModelError::from_engine(sorvane::EngineError::other("gone")).kind(), ModelError::Kind::Other);
}

TEST(ModelErrors, EngineInferenceFailuresKeepTheirKindAndSizes) {
    // An inference failure stays one across the engine boundary, so that its
    // text is not prefixed a second time; a context overflow keeps its sizes.
    const ModelError plain = ModelError::from_engine(sorvane::EngineError::inference("boom"));
    EXPECT_EQ(plain.kind(), ModelError::Kind::Inference);
    // detail() is the text without the prefix that message() puts in front, so "boom" here goes
    // with "Inference error: boom" above.
    EXPECT_EQ(plain.detail(), "boom");
    EXPECT_FALSE(plain.is_context_overflow());
    const ModelError full = ModelError::from_engine(sorvane::EngineError::context_overflow(300, 256));
    EXPECT_EQ(full.kind(), ModelError::Kind::Inference);
    // An overflow has the same kind as other inference failures, so code that treats it
    // differently must ask this flag and not the kind.
    EXPECT_TRUE(full.is_context_overflow());
    // The prompt size comes first and the context window second, in the order the factory takes
    // them.
    EXPECT_EQ(full.first_number(), 300U);
    EXPECT_EQ(full.second_number(), 256U);
    // An error of another kind must not raise the flag either.
    EXPECT_FALSE(ModelError::from_engine(sorvane::EngineError::other("gone")).is_context_overflow());
}

}  // namespace
}  // namespace velkor::model
