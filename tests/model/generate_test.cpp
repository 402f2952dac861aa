// Single-stream generation on tiny generated models, through the real
// llama.cpp path: greedy determinism, stops, reasoning, cancellation, top
// logits, prompt chunking, the speculation rules and image turns through a
// tiny generated projector.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include <mtmd.h>

#include "log_capture.hpp"
#include "model/chat_template.hpp"
#include "model/error.hpp"
#include "model/generate.hpp"
#include "support/hang_limit.hpp"
#include "support/temp_dir.hpp"
#include "support/tiny_gguf.hpp"
#include "support/tiny_media.hpp"

namespace velkor::model {
namespace {

using test::TinyModelSpec;

// Runs prompts through llama.cpp on tiny models written to disk by each test, and checks text,
// token counts, finish reasons and log lines. Most tests take a bundle from the Scripted fixture,
// whose model emits a fixed list of pieces, and pass it to run with greedy parameters; that makes
// the exact output predictable. Prompt text costs one token per byte, which is how the expected
// counts are worked out. Others call the multimodal, chat-task and context functions directly, and
// the last test uses an unscripted model to compare repeated runs.
ModelBundle load_bundle(const std::filesystem::path& path, std::uint32_t n_ctx = 4096) {
    ModelBundle b;
    // The backend handle is taken before the first model is loaded, as llama.cpp wants its backend
    // initialised first.
    b.backend = llama_backend();
    llama_model_params mp = llama_model_default_params();
    // No layers are offloaded, so the results do not depend on a GPU being present.
    mp.n_gpu_layers = 0;
    b.model.reset(llama_model_load_from_file(path.c_str(), mp));
    // An ASSERT macro needs a void function, so a failed load throws instead and googletest
    // reports it as the test's failure.
    if (!b.model) throw std::runtime_error("load failed");
    // Only a number is stored here. Contexts are created later, per request, which is why a test
    // can still lower this limit after loading.
    b.n_ctx = n_ctx;
    return b;
}

// Temperature 0 picks the likeliest token each time, and a repeat penalty of 1.0 leaves the logits
// as they are, so a looping script is not pushed off its course.
GenerationParams greedy(std::uint32_t max_tokens) {
    GenerationParams p;
    p.temperature = 0.0;
    p.max_tokens = max_tokens;
    p.repeat_penalty = 1.0F;
    return p;
}

class Scripted : public ::testing::Test {
protected:
    // Each call writes its own file: m0.gguf, m1.gguf and so on. llama.cpp maps model files into
    // memory by default, so reusing a name could alter a model that an earlier bundle in the same
    // test still uses.
    ModelBundle scripted(std::vector<std::string> script, bool loops = false, std::uint32_t n_ctx = 4096) {
        TinyModelSpec spec;
        spec.script = std::move(script);
        spec.script_loops = loops;
        const auto path = dir_ / ("m" + std::to_string(counter_++) + ".gguf");
        test::write_tiny_gguf(path, spec);
        return load_bundle(path, n_ctx);
    }
    // A fixture member outlives the locals of the test body, so bundles are freed before their
    // files' directory goes away.
    test::TempDir dir_;
    // Googletest builds a new fixture for every test, so numbering restarts at 0. After a call,
    // counter_ - 1 is the number of the file just written.
    int counter_ = 0;
};

using testing::LogCapture;

// The default argument is evaluated at each call, so a run without an explicit flag gets a fresh
// one and cannot inherit a cancellation. No tool grammar is passed.
EngineReply run(const ModelBundle& b, const std::string& prompt, const GenerationParams& p,
                const CancelFlag& cancel = make_cancel_flag()) {
    return generate_single_stream(b, nullptr, prompt, p, std::nullopt, cancel);
}

TEST_F(Scripted, AnswersWithTheScriptAndEndsAtEndOfTurn) {
    const auto b = scripted({"Hello", ",", " world"});
    const auto reply = run(b, "hi\n", greedy(50));
    EXPECT_EQ(reply.content, "Hello, world");
    // The three pieces are three tokens; the end-of-turn token that finished the reply is not
    // counted.
    EXPECT_EQ(reply.completion_tokens, 3U);
    EXPECT_EQ(reply.prompt_tokens, 3U);
    EXPECT_EQ(reply.finish_reason, FinishReason::EndOfGeneration);
    EXPECT_FALSE(reply.reasoning);
    EXPECT_FALSE(reply.top_logits);
    // Sampling at a temperature does not move a model this sure of itself.
    GenerationParams warm = greedy(50);
    warm.temperature = 0.8;
    warm.top_k = 40;
    warm.min_p = 0.05;
    warm.repeat_penalty = 1.1F;
    EXPECT_EQ(run(b, "hi\n", warm).content, "Hello, world");
}

TEST_F(Scripted, StopStrings) {
    // "<|eot|>" is a default stop that this vocabulary does not treat as an
    // end-of-generation token, so it arrives as text.
    const auto b = scripted({"alpha", " beta", " gamma", " delta", "<|eot|>", " tail"});
    struct Case {
        std::vector<std::string> stop;
        std::string content;
        std::uint32_t tokens;
        FinishReason reason;
    };
    // A stop is looked for at the end of the text after each piece, and the piece completing it
    // still counts as a token. " gamma" therefore leaves two pieces of text but 3 tokens, while
    // "amm" is passed over because " gamma" ends one letter later. With " delta" and "gamma delta"
    // both matching at token 4, the longer one is removed and the space before it stays. The rows
    // reaching "<|eot|>" count it as their fifth token.
    const std::vector<Case> cases = {
        {{" gamma"}, "alpha beta", 3, FinishReason::StopSequence},
        {{"ta gamma"}, "alpha be", 3, FinishReason::StopSequence},  // spans pieces, ends where one ends
        {{"amm"}, "alpha beta gamma delta", 5, FinishReason::StopSequence},  // never at a piece end; a default stop ends it
        {{"X", " delta", "gamma delta"}, "alpha beta ", 4, FinishReason::StopSequence},  // the longest match is cut
        {{}, "alpha beta gamma delta", 5, FinishReason::StopSequence},
    };
    for (const auto& c : cases) {
        GenerationParams p = greedy(50);
        p.stop = c.stop;
        const auto reply = run(b, "q\n", p);
        EXPECT_EQ(reply.content, c.content);
        EXPECT_EQ(reply.completion_tokens, c.tokens);
        EXPECT_EQ(reply.finish_reason, c.reason);
    }
    // One token is allowed and no stop is met, so the reason is the length limit.
    const auto one = run(b, "q\n", greedy(1));
    EXPECT_EQ(one.content, "alpha");
    EXPECT_EQ(one.finish_reason, FinishReason::Length);
}

TEST_F(Scripted, ReasoningIsSplitFromTheAnswer) {
    const auto b = scripted({"<think>", "plan", "</think>", "answer"});
    const auto reply = run(b, "q\n", greedy(50));
    EXPECT_EQ(reply.content, "answer");
    EXPECT_EQ(reply.reasoning, "plan");

    // The prompt already opened the reasoning block.
    const auto inside = scripted({"idea", "</think>", " done"});
    // The script holds just the closing tag. The opening tag at the end of the prompt has to start
    // the split in reasoning, or "idea" would land in the answer.
    const auto r2 = run(inside, "q<think>\n", greedy(50));
    EXPECT_EQ(r2.content, " done");
    EXPECT_EQ(r2.reasoning, "idea");

    // Reasoning only, cut by the length limit.
    const auto r3 = run(b, "q\n", greedy(2));
    // The two tokens are "<think>" and "plan". The block is never closed, yet its text still
    // belongs to the reasoning and the answer stays empty.
    EXPECT_EQ(r3.content, "");
    EXPECT_EQ(r3.reasoning, "plan");
    EXPECT_EQ(r3.finish_reason, FinishReason::Length);
}

TEST_F(Scripted, CancellationEndsWithWhatWasGenerated) {
    const auto b = scripted({"la", " li"}, /*loops=*/true);
    auto cancel = make_cancel_flag();
    // With the flag already set, the call returns normally with zero tokens instead of throwing.
    // Cancellation has no finish reason of its own and shows as EndOfGeneration.
    cancel->store(true);
    const auto none = run(b, "q\n", greedy(100), cancel);
    EXPECT_EQ(none.completion_tokens, 0U);
    EXPECT_EQ(none.content, "");
    EXPECT_EQ(none.finish_reason, FinishReason::EndOfGeneration);

    // Cancel while tokens are being generated; the wait doubles until the
    // request was seen producing (context creation is slow on a busy machine).
    std::optional<EngineReply> reply;
    // Every round needs a new flag, because the one from the round before is already set and would
    // end the run at once.
    for (std::chrono::milliseconds wait{200}; wait <= test::kHangLimit; wait *= 2) {
        auto flag = make_cancel_flag();
        {
            // Locals are destroyed in reverse order: the guard goes first and cancels, then the
            // jthread joins. Swapping the two declarations would make the join wait for an
            // uncancelled run. The join also makes it valid to read reply after the block.
            std::jthread worker([&] { reply = run(b, "q\n", greedy(1000000), flag); });
            std::this_thread::sleep_for(wait);
            CancelGuard guard(flag);  // the caller stops waiting
        }
        if (reply && reply->completion_tokens > 0) break;
    }
    ASSERT_TRUE(reply);
    const auto n = reply->completion_tokens;
    EXPECT_GT(n, 0U);
    // An uncancelled run would fill the window: 4096 less the 2 prompt tokens, that is 4094.
    EXPECT_LT(n, 4000U);  // ended well before the context limit
    EXPECT_EQ(reply->finish_reason, FinishReason::EndOfGeneration);
    // A pair "la" " li" is 5 bytes and an odd last token adds the 2 of "la": for n = 7 that is 3 *
    // 5 + 2 = 17. The check shows that no generated text was lost or repeated on cancelling.
    EXPECT_EQ(reply->content.size(), n / 2 * 5 + n % 2 * 2);  // "la" " li" "la" ...
}

TEST_F(Scripted, TopLogitsRecordTheChosenTokens) {
    const auto b = scripted({"one", " two", "<|endoftext|>"});
    GenerationParams p = greedy(50);
    // Zero still switches recording on and is raised to one candidate, as k shows below.
    p.top_logits = 0;
    const auto reply = run(b, "q\n", p);
    EXPECT_EQ(reply.content, "one two");
    ASSERT_TRUE(reply.top_logits);
    EXPECT_EQ(reply.top_logits->k, 1);
    EXPECT_EQ(reply.top_logits->prompt_tokens, 2U);
    ASSERT_EQ(reply.top_logits->entries.size(), 2U);  // nothing for the end-of-generation token
    for (const auto& e : reply.top_logits->entries) {
        ASSERT_EQ(e.candidates.size(), 1U);
        // Under greedy decoding the best candidate is the token that was chosen.
        EXPECT_EQ(static_cast<std::int32_t>(e.candidates[0].first), e.token);
    }
    // A request for 200 candidates is limited to 64.
    p.top_logits = 200;
    const auto capped = run(b, "q\n", p);
    EXPECT_EQ(capped.top_logits->k, 64);
    EXPECT_EQ(capped.top_logits->entries[0].candidates.size(), 64U);
    // Candidates come with the highest value first.
    EXPECT_GE(capped.top_logits->entries[0].candidates[0].second, capped.top_logits->entries[0].candidates[1].second);

    // An end-of-generation token first: no text, no tokens, no entry.
    const auto eog = scripted({"<|endoftext|>"});
    // The record itself is present even though nothing was generated; only its entry list is
    // empty.
    const auto r = run(eog, "q\n", p);
    EXPECT_EQ(r.content, "");
    EXPECT_EQ(r.completion_tokens, 0U);
    EXPECT_TRUE(r.top_logits->entries.empty());
}

TEST_F(Scripted, LongPromptsArePrefilledInChunks) {
    // The window is raised to 8192 because the default of 4096 would reject this prompt.
    const auto b = scripted({"after", " the", " chunks"}, false, 8192);
    // The chunks are 2048 + 2048 + 905 tokens. The script follows the final line feed, so the
    // answer comes out right only if the last, partial chunk is decoded too.
    const std::string prompt = std::string(5000, 'a') + "\n";  // 5001 tokens: three batches of 2048
    const auto reply = run(b, prompt, greedy(10));
    EXPECT_EQ(reply.prompt_tokens, 5001U);
    EXPECT_EQ(reply.content, "after the chunks");
}

TEST_F(Scripted, LengthLimitsOfMaxTokensAndTheContext) {
    // The looping script never ends by itself, so every successful case has to stop at a limit.
    auto b = scripted({"x", "y"}, /*loops=*/true);
    b.n_ctx = 256;
    struct Case {
        const char* name;
        std::size_t prompt_bytes;  // and a line feed: one token each
        std::uint32_t max_tokens;
        std::uint32_t completion_tokens;
        std::string warning;  // the truncation warning, when there is one
        std::string error;    // the request's error, when it fails
    };
    // 100 bytes and the line feed make 101 prompt tokens, so 1000 more are announced as 1101 and
    // 256 - 101 = 155 are generated. A prompt of exactly 256 tokens already fails, since it leaves
    // no room for a single new token.
    const Case cases[] = {
        {"max_tokens 0 generates nothing", 10, 0, 0, "", ""},
        {"max_tokens 1", 10, 1, 1, "", ""},
        // Cut by the window, not by max_tokens: still a length stop.
        {"the context runs out first", 100, 1000, 256 - 101,
         "warning Requested 1101 tokens but context is 256 -- output will be truncated", ""},
        {"a prompt that fills the context", 255, 5, 0, "",
         "Inference error: prompt of 256 tokens exceeds context window 256"},
        {"a prompt beyond the context", 400, 5, 0, "",
         "Inference error: prompt of 401 tokens exceeds context window 256"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A new capture for each case keeps one case's warning from satisfying the next.
        LogCapture log("velkor_model::runtime");
        const std::string prompt = std::string(c.prompt_bytes, 'a') + "\n";
        if (!c.error.empty()) {
            try {
                run(b, prompt, greedy(c.max_tokens));
                ADD_FAILURE() << "answered";
            } catch (const ModelError& e) {
                EXPECT_EQ(std::string(e.what()), c.error);
                EXPECT_TRUE(e.is_context_overflow());
                // The error carries its two numbers as values too, prompt size and window, so
                // callers need not parse the message.
                EXPECT_EQ(e.first_number(), c.prompt_bytes + 1);
                EXPECT_EQ(e.second_number(), 256U);
            }
            continue;
        }
        const auto reply = run(b, prompt, greedy(c.max_tokens));
        EXPECT_EQ(reply.prompt_tokens, c.prompt_bytes + 1);
        EXPECT_EQ(reply.completion_tokens, c.completion_tokens);
        // Both pieces, "x" and "y", are one byte long, so bytes and tokens agree.
        EXPECT_EQ(reply.content.size(), c.completion_tokens);
        EXPECT_EQ(reply.finish_reason, FinishReason::Length);
        // A case with an empty warning skips the log check; it does not claim that the log is
        // empty.
        EXPECT_TRUE(c.warning.empty() || log.contains(c.warning));
    }
}

TEST_F(Scripted, RequestContextsAreSizedToTheRequest) {
    auto b = scripted({"x"});
    // Room for the prompt and max_tokens, never past the context length.
    const auto small = create_request_context(b, 300);
    // The size is bounded, not compared exactly, because llama.cpp may round a requested context
    // length up.
    EXPECT_GE(llama_n_ctx(small.get()), 300U);
    EXPECT_LT(llama_n_ctx(small.get()), 4096U);
    // The temporary context lives until the end of this full expression, long enough for the size
    // to be read.
    EXPECT_EQ(llama_n_ctx(create_request_context(b, 100000).get()), 4096U);
    // A context sized to the request still fills up to max_tokens.
    auto looping = scripted({"x", "y"}, /*loops=*/true);
    // 101 prompt tokens plus 300 need 401 places. A context made for fewer would cut the reply
    // before token 300.
    const auto reply = run(looping, std::string(100, 'a') + "\n", greedy(300));
    EXPECT_EQ(reply.completion_tokens, 300U);
    EXPECT_EQ(reply.finish_reason, FinishReason::Length);
}

TEST_F(Scripted, ErrorsAndSpeculationRules) {
    auto b = scripted({"ok"});
    try {
        // There is no token to decode and so no logits to sample from, which is why an empty
        // prompt is an error and not an empty reply.
        run(b, "", greedy(5));
        ADD_FAILURE() << "an empty prompt must fail";
    } catch (const ModelError& e) {
        EXPECT_EQ(e.message(), "Inference error: prompt tokenized to zero tokens");
    }
    GenerationParams p = greedy(5);
    // This request for drafts stays in p for the blocks below, where the same value leads to a
    // warning or is set aside instead of throwing.
    p.draft_n = 3;
    try {
        run(b, "q\n", p);
        ADD_FAILURE() << "draft_n without anything to draft with must fail";
    } catch (const ModelError& e) {
        EXPECT_EQ(e.kind(), ModelError::Kind::MtpUnavailable);
        EXPECT_EQ(e.message(),
                  "Multi-Token Prediction unavailable: draft_n=3 requested but this target has neither a loaded "
                  "MTP drafter nor an inline MTP head. Pair a drafter (catalog `drafter_id` + `load_drafter`), "
                  "serve a model with an inline head (`mtp_kind` set, `drafter_id: None`), or unset draft_n for "
                  "single-token sampling.");
    }
    {
        // A model without the prediction head it is said to have: a warning,
        // then standard decoding.
        b.inline_head = 0;
        LogCapture log("velkor_model::runtime");
        // The optional holds 0, which still counts as set, so the run gets past the check that
        // threw above and fails later, on creating the draft context. That failure costs speed but
        // not the answer.
        EXPECT_EQ(run(b, "q\n", p).content, "ok");
        EXPECT_TRUE(log.contains("warning inline MTP self-speculation unavailable on this build (Failed to "
                                 "create draft context: null reference from llama.cpp); serving with standard "
                                 "decoding"));
        // Clearing the head returns the bundle to having nothing to draft with, the state the next
        // block relies on.
        b.inline_head.reset();
    }
    {
        // A tool grammar turns speculation off for the turn; a grammar
        // llama.cpp refuses is dropped with a warning.
        LogCapture runtime("velkor_model::runtime");
        LogCapture grammar("velkor_model::tool_grammar");
        // The parenthesis is never closed, so the grammar cannot be parsed.
        LazyToolGrammar g{"root ::= (", {"<tool_call>"}, {}};
        // p still asks for three draft tokens and the bundle can supply none, which threw earlier.
        // It succeeds here because the grammar turns speculation off before availability matters.
        EXPECT_EQ(generate_single_stream(b, nullptr, "q\n", p, g, make_cancel_flag()).content, "ok");
        EXPECT_TRUE(runtime.contains("debug tool grammar present \xE2\x80\x94 running this turn without the MTP drafter"));
        // Exactly one line: the refusal is reported once for the turn.
        ASSERT_EQ(grammar.lines().size(), 1U);
        EXPECT_EQ(grammar.lines()[0].rfind("warning tool grammar rejected by llama.cpp (", 0), 0U);
        EXPECT_NE(grammar.lines()[0].find("); serving this turn unconstrained and relying on output parsing"),
                  std::string::npos);
    }
    {
        // An accepted lazy grammar that never triggers leaves the output alone.
        LogCapture grammar("velkor_model::tool_grammar");
        // The grammar is lazy: it constrains sampling only after "<tool_call>" has appeared, and
        // the script never produces that text.
        LazyToolGrammar g{"root ::= \"<tool_call>\" [a-z]+", {"<tool_call>"}, {}};
        EXPECT_EQ(generate_single_stream(b, nullptr, "q\n", greedy(5), g, make_cancel_flag()).content, "ok");
        EXPECT_TRUE(grammar.lines().empty());
    }
    try {
        // The projector is checked for even when no media are attached, so a text-only bundle
        // cannot be used through this function.
        generate_multimodal(b, "q\n", {}, greedy(5), make_cancel_flag());
        ADD_FAILURE() << "no projector";
    } catch (const ModelError& e) {
        EXPECT_EQ(e.message(), "Inference error: model has no multimodal projector loaded \xE2\x80\x94 it serves text only");
    }
}

TEST_F(Scripted, MultimodalGenerationGoesThroughTheProjector) {
    auto b = scripted({"seen"});
    // The projector file is generated from the text model's file, so the path of the model just
    // written is rebuilt from the counter.
    const auto model_path = dir_ / ("m" + std::to_string(counter_ - 1) + ".gguf");
    test::write_tiny_mmproj(dir_ / "mmproj.gguf", model_path);
    mtmd_context_params mp = mtmd_context_params_default();
    mp.use_gpu = false;
    mp.print_timings = false;
    mp.n_threads = 2;
    // mtmd initialises the projector against an already loaded text model, so the bundle must hold
    // its model first.
    b.projector.reset(mtmd_init_from_file((dir_ / "mmproj.gguf").c_str(), b.model.get(), mp));
    // A null projector would turn the checks below into the "no projector" error, so the test
    // stops here instead.
    ASSERT_TRUE(b.projector);

    const std::string marker = mtmd_default_marker();
    const MediaAttachment image{test::tiny_png(10, 7)};
    // The scripted reply follows the last text byte; the image adds its
    // (32 / 8)^2 = 16 embeddings to the prompt.
    const EngineReply reply = generate_multimodal(b, "look " + marker + "\n", {image}, greedy(5), make_cancel_flag());
    EXPECT_EQ(reply.content, "seen");
    // "look " is 5 tokens and the line feed 1. The marker text itself costs nothing, as the
    // image's 16 embeddings take its place.
    EXPECT_EQ(reply.prompt_tokens, 6U + 16U);
    EXPECT_EQ(reply.finish_reason, FinishReason::EndOfGeneration);

    struct Case {
        std::string prompt;
        std::vector<MediaAttachment> media;
        std::string error;
    };
    // Attachments are numbered from 0, so the audio after the image is attachment 1. In the second
    // case nothing follows the marker, so there is no text token for the reply to continue from.
    for (const Case& c : {Case{marker + marker + "\n", {image, MediaAttachment{test::tiny_wav(800)}},
                               "Inference error: attachment 1 is audio, which this projector has no tower for"},
                          Case{"look " + marker, {image},
                               "Inference error: the prompt ends with an attachment: a multimodal prompt needs text "
                               "after its last media marker"}}) {
        SCOPED_TRACE(c.error);
        try {
            generate_multimodal(b, c.prompt, c.media, greedy(5), make_cancel_flag());
            ADD_FAILURE() << "answered";
        } catch (const ModelError& e) {
            EXPECT_EQ(e.message(), c.error);
        }
    }
}

TEST_F(Scripted, ChatTaskRendersTheTurnsAndGenerates) {
    // The model is held by shared_ptr, so two tasks can use it one after the other even though
    // each task is moved away.
    auto direct = std::make_shared<DirectModel>();
    direct->bundle = scripted({"Hi", " there"});
    SingleStreamTask task;
    task.model = direct;
    task.model_id = "tiny";
    task.params = greedy(20);
    task.turns = {{"system", "be brief"}, {"user", "hello"}};
    const auto reply = chat_text_task(std::move(task));
    EXPECT_EQ(reply.content, "Hi there");
    // "<|im_start|>" "system" "\n" "be brief" ... counted as tokens of the byte vocabulary.
    EXPECT_EQ(reply.prompt_tokens, 1U + 6 + 1 + 8 + 1 + 1 + 1 + 4 + 1 + 5 + 1 + 1 + 1 + 9 + 1);

    // A completion task with a native route: its additional stops end the turn.
    SingleStreamTask completion;
    // The first task was moved from, so a new one is filled in.
    completion.model = direct;
    completion.model_id = "tiny";
    completion.params = greedy(20);
    completion.turns = {{"user", "hello"}};
    PromptRoutes routes;
    // The route supplies the whole prompt and ignores the turns, so the chat template plays no
    // part in this reply.
    routes.native = [](const llama_model*, const std::string&, const std::vector<ChatMessage>&,
                       const std::vector<ToolDefinition>&, bool, const TemplateArgument&, const CancelFlag&) {
        NativeToolPrompt n;
        n.prompt = "native\n";
        // The stop comes from the route, not from the task's parameters. It matches the second
        // scripted piece, which is cut off and leaves "Hi".
        n.template_result.additional_stops = {" there"};
        return std::optional<NativeToolPrompt>(std::move(n));
    };
    // The parser sees the content after the stop has been cut, which is why the parsed text below
    // holds "Hi" alone. It pastes the text in without JSON escaping, enough for this reply.
    routes.parse_reply = [](const ChatTemplateResult&, const std::string& content) {
        return std::optional<std::string>("{\"content\":\"" + content + "\"}");
    };
    const auto out = completion_text_task(std::move(completion), routes);
    EXPECT_EQ(out.reply.content, "Hi");
    EXPECT_EQ(out.reply.finish_reason, FinishReason::StopSequence);
    EXPECT_EQ(out.parsed, "{\"content\":\"Hi\"}");
}

TEST(RandomModel, GreedyGenerationIsDeterministic) {
    test::TempDir dir;
    test::TinyModelSpec spec;
    // No script is given, so there is no expected text; the test can only compare runs with each
    // other.
    spec.seed = 7;
    test::write_tiny_gguf(dir / "r.gguf", spec);
    const auto b = load_bundle(dir / "r.gguf");
    GenerationParams p = greedy(40);
    // Recording the top candidate lets the runs be compared by token and value, which is stricter
    // than comparing the text.
    p.top_logits = 1;
    const auto first = run(b, "The quick brown fox\n", p);
    // Both seeds must give the first run's result, entry by entry.
    for (std::uint64_t seed : {42ULL, 7ULL}) {
        p.seed = seed;  // greedy decoding ignores the seed
        const auto again = run(b, "The quick brown fox\n", p);
        EXPECT_EQ(again.content, first.content);
        EXPECT_EQ(again.completion_tokens, first.completion_tokens);
        EXPECT_EQ(again.top_logits->entries, first.top_logits->entries);
    }
    // Seeded sampling repeats itself too.
    p.temperature = 1.0;
    p.seed = 99;
    // Both runs use seed 99; at temperature 1.0 the seed decides the draws, so equal seeds have to
    // give equal entries.
    const auto s1 = run(b, "The quick brown fox\n", p);
    const auto s2 = run(b, "The quick brown fox\n", p);
    EXPECT_EQ(s1.top_logits->entries, s2.top_logits->entries);
    // Another prompt leads elsewhere.
    p.temperature = 0.0;
    // With the temperature back at 0, a difference can come only from the prompt and not from
    // sampling.
    EXPECT_NE(run(b, "Something else entirely\n", p).top_logits->entries, first.top_logits->entries);
}

}  // namespace
}  // namespace velkor::model
