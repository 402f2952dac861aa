// Native tool prompts through the model's own chat template, the lazy tool
// grammar on a real generation, and the single-stream road of chat completion.
#include <gtest/gtest.h>

#include "catalog/catalog.hpp"
#include "log_capture.hpp"
#include "model/chat_completion.hpp"
#include "model/error.hpp"
#include "model/generate.hpp"
#include "model/log.hpp"
#include "model/tool_grammar.hpp"
#include "support/scoped_env.hpp"
#include "support/temp_dir.hpp"
#include "support/tiny_gguf.hpp"

namespace velkor::model {
namespace {

using test::ScopedEnv;
using testing::LogCapture;

// A Qwen2.5-style template: tools in the system turn, calls as JSON inside
// <tool_call> tags.
constexpr const char* kToolTemplate = R"TPL({%- if tools %}
{{- '<|im_start|>system\n' }}
{%- if messages[0]['role'] == 'system' %}{{- messages[0]['content'] }}{%- else %}{{- 'You are a helpful assistant.' }}{%- endif %}
{{- "\n\n# Tools\n\nYou may call one or more functions to assist with the user query.\n\nYou are provided with function signatures within <tools></tools> XML tags:\n<tools>" }}
{%- for tool in tools %}{{- "\n" }}{{- tool | tojson }}{%- endfor %}
{{- "\n</tools>\n\nFor each function call, return a json object with function name and arguments within <tool_call></tool_call> XML tags:\n<tool_call>\n{\"name\": <function-name>, \"arguments\": <args-json-object>}\n</tool_call><|im_end|>\n" }}
{%- else %}
{%- if messages[0]['role'] == 'system' %}{{- '<|im_start|>system\n' + messages[0]['content'] + '<|im_end|>\n' }}{%- endif %}
{%- endif %}
{%- for message in messages %}
{%- if (message.role == "user") or (message.role == "system" and not loop.first) or (message.role == "assistant" and not message.tool_calls) %}
{{- '<|im_start|>' + message.role + '\n' + message.content + '<|im_end|>' + '\n' }}
{%- elif message.role == "assistant" %}
{{- '<|im_start|>' + message.role }}
{%- if message.content %}{{- '\n' + message.content }}{%- endif %}
{%- for tool_call in message.tool_calls %}
{%- if tool_call.function is defined %}{%- set tool_call = tool_call.function %}{%- endif %}
{{- '\n<tool_call>\n{"name": "' }}{{- tool_call.name }}{{- '", "arguments": ' }}{{- tool_call.arguments | tojson }}{{- '}\n</tool_call>' }}
{%- endfor %}
{{- '<|im_end|>\n' }}
{%- elif message.role == "tool" %}
{%- if (loop.index0 == 0) or (messages[loop.index0 - 1].role != "tool") %}{{- '<|im_start|>user' }}{%- endif %}
{{- '\n<tool_response>\n' }}{{- message.content }}{{- '\n</tool_response>' }}
{%- if loop.last or (messages[loop.index0 + 1].role != "tool") %}{{- '<|im_end|>\n' }}{%- endif %}
{%- endif %}
{%- endfor %}
{%- if add_generation_prompt %}{{- '<|im_start|>assistant\n' }}{%- endif %})TPL";

// The only tool offered in these tests. The grammar is built from this list, so a call to any
// other name is one it should not let through.
const std::vector<ToolDefinition> kTools = {
    {"get_weather", "Weather for a city",
     Json{{"type", "object"},
          {"properties", {{"city", {{"type", "string"}}}}},
          {"required", Json::array({"city"})}}},
};

// Builds tiny models on disk whose chat template and reply are chosen by the test, so rendering
// and generation run through the real library without a downloaded model.
class NativePrompt : public ::testing::Test {
protected:
    // Writes a model that carries the given template, or none for nullopt, and replies with the
    // script, then loads it on the CPU. The counter gives each model its own file (m0.gguf,
    // m1.gguf), so a test can hold several at once without overwriting one that is still loaded.
    LlamaModelPtr model_with(std::optional<std::string> tmpl, std::vector<std::string> script = {"ok"}) {
        test::TinyModelSpec spec;
        spec.chat_template = std::move(tmpl);
        spec.script = std::move(script);
        const auto path = dir_ / ("m" + std::to_string(n_++) + ".gguf");
        test::write_tiny_gguf(path, spec);
        llama_model_params mp = llama_model_default_params();
        mp.n_gpu_layers = 0;
        return LlamaModelPtr(llama_model_load_from_file(path.c_str(), mp));
    }
    // Held for the whole fixture. Models are locals of the test bodies and are freed before the
    // fixture's members, so the backend outlives them.
    std::shared_ptr<LlamaBackend> backend_ = llama_backend();
    test::TempDir dir_;
    int n_ = 0;
};

TEST_F(NativePrompt, RendersThroughTheModelsTemplate) {
    LogCapture log(kLogToolGrammar);
    auto plain = model_with(std::nullopt);
    // Without a template in the model there is nothing to render through: the result is empty and
    // no line is logged, which leaves the choice of another prompt to the caller.
    EXPECT_FALSE(render_native_tool_prompt(plain.get(), "tiny", {{"user", "hi"}}, kTools, false, std::nullopt));
    EXPECT_TRUE(log.lines().empty());

    auto model = model_with(kToolTemplate);
    const auto no_tools = render_native_tool_prompt(model.get(), "tiny", {{"user", "hi"}}, {}, false, std::nullopt);
    ASSERT_TRUE(no_tools);
    // This text is the 52 bytes the log line below reports: 30 for the user turn with its newline,
    // 22 for the opened assistant turn.
    EXPECT_EQ(no_tools->prompt, "<|im_start|>user\nhi<|im_end|>\n<|im_start|>assistant\n");
    EXPECT_FALSE(no_tools->tool_grammar);
    EXPECT_TRUE(log.contains("debug native chat template: prompt 52 bytes, grammar none, chat_format ")) << log.lines().back();

    const auto with_tools = render_native_tool_prompt(model.get(), "tiny", {{"user", "hi"}}, kTools, false, std::nullopt);
    ASSERT_TRUE(with_tools);
    // The tool reaches the template wrapped as {"type": "function", "function": ...}, and the
    // match depends on the key order and the spaces that the template's tojson writes.
    EXPECT_NE(with_tools->prompt.find("{\"type\": \"function\", \"function\": {\"name\": \"get_weather\", \"description\": \"Weather for a city\""), std::string::npos)
        << with_tools->prompt;
    ASSERT_TRUE(with_tools->tool_grammar) << "triggers: " << with_tools->template_result.grammar_triggers.size();
    // A lazy grammar takes effect only once a trigger appears, so one with neither tokens nor
    // patterns would never constrain anything.
    EXPECT_FALSE(with_tools->tool_grammar->trigger_tokens.empty() && with_tools->tool_grammar->trigger_patterns.empty());
    EXPECT_TRUE(log.contains("grammar present"));
}

TEST_F(NativePrompt, GrammarSwitchValues) {
    // The grammar is on unless the value is one of the recognised refusals. Those are matched
    // after trimming and without regard to case, as "  NO " shows; other words, even "off" and
    // "disabled", leave it on.
    EXPECT_TRUE(tool_grammar_enabled_from(std::nullopt));
    EXPECT_FALSE(tool_grammar_enabled_from("  NO "));
    EXPECT_FALSE(tool_grammar_enabled_from("false"));
    EXPECT_FALSE(tool_grammar_enabled_from("0"));
    EXPECT_TRUE(tool_grammar_enabled_from("off"));
    EXPECT_TRUE(tool_grammar_enabled_from("disabled"));
    EXPECT_TRUE(tool_grammar_enabled_from(""));
}


// Temperature 0 picks the likeliest token each time, and a repeat penalty of 1.0 leaves the scores
// untouched, so the model follows its script and two runs can be compared.
GenerationParams greedy(std::uint32_t max_tokens) {
    GenerationParams p;
    p.temperature = 0.0;
    p.max_tokens = max_tokens;
    p.repeat_penalty = 1.0F;
    return p;
}

// Generates the scripted reply of a model with the tool template, with and
// without the lazy grammar the template gives.
struct Generated {
    std::string with_grammar;
    std::string without_grammar;
    std::optional<NativeMessage> parsed;  // the library's reading of the constrained reply
};

// Runs the same prompt twice with the same parameters, so that the grammar is the only difference
// between the two replies. The model stays the caller's throughout.
Generated generate_both(const LlamaModelPtr& model, std::uint32_t max_tokens = 48) {
    auto native = render_native_tool_prompt(model.get(), "tiny", {{"user", "weather in Paris?"}}, kTools, false,
                                            std::nullopt);
    EXPECT_TRUE(native && native->tool_grammar);
    ModelBundle bundle;
    // The bundle only borrows the model. It has to release the pointer before it is destroyed, or
    // the model would be freed here and again by the caller.
    bundle.model.reset(const_cast<llama_model*>(model.get()));
    bundle.n_ctx = 1024;
    Generated g;
    GenerationParams p = greedy(max_tokens);
    // The template can name stop strings of its own; they go into the shared parameters before
    // either run, so both replies end by the same rules.
    for (const auto& s : native->template_result.additional_stops) p.stop.push_back(s);
    g.with_grammar =
        generate_single_stream(bundle, nullptr, native->prompt, p, native->tool_grammar, make_cancel_flag()).content;
    g.without_grammar = generate_single_stream(bundle, nullptr, native->prompt, p, std::nullopt, make_cancel_flag()).content;
    (void)bundle.model.release();  // owned by the caller
    // Reading takes two steps: the library parses the reply by the format the template chose, then
    // its text is turned into a message. If the first step gives nothing, parsed stays empty.
    if (auto text = parse_native_reply(native->template_result, g.with_grammar)) g.parsed = parse_native_message(*text);
    return g;
}

TEST_F(NativePrompt, LazyGrammarConstrainsToolCallsAndLeavesPlainRepliesAlone) {
    // A well-formed call passes the grammar unchanged and reads as the call.
    auto good = model_with(kToolTemplate, {"<", "tool_call>\n{\"name\": \"get_weather\", \"arguments\": {\"city\": \"Paris\"}}",
                                           "\n</tool_call>"});
    // The script splits the opening tag after "<", so the tag is complete only with the second
    // piece, and the grammar has to cope with a call whose start is already written.
    const Generated call = generate_both(good);
    EXPECT_EQ(call.with_grammar, call.without_grammar);
    ASSERT_TRUE(call.parsed) << call.with_grammar;
    ASSERT_EQ(call.parsed->tool_calls.size(), 1U) << call.with_grammar;
    EXPECT_EQ(call.parsed->tool_calls[0].name, "get_weather");
    // Compared as parsed JSON, so spacing in the reply does not matter.
    EXPECT_EQ(call.parsed->tool_calls[0].arguments, Json({{"city", "Paris"}}));

    // A plain answer never starts a call: the grammar stays asleep.
    auto plain = model_with(kToolTemplate, {"It", " is", " sunny", "."});
    const Generated answer = generate_both(plain);
    // Both replies are checked against the full text, since a grammar that woke too early would
    // have changed or cut the constrained one.
    EXPECT_EQ(answer.with_grammar, "It is sunny.");
    EXPECT_EQ(answer.without_grammar, "It is sunny.");

    // A call to a tool that was never offered is not what the grammar lets through.
    auto bad = model_with(kToolTemplate, {"<", "tool_call>\n{\"name\": \"launch_rockets\", \"arguments\": {}}",
                                          "\n</tool_call>"});
    // The grammar pulls this run off its script, so it may not reach the scripted end; 24 tokens
    // keep it short.
    const Generated forced = generate_both(bad, 24);
    // The free run shows that the script really names the tool. Without this, its absence from the
    // constrained reply would prove nothing.
    EXPECT_NE(forced.without_grammar.find("launch_rockets"), std::string::npos);
    EXPECT_EQ(forced.with_grammar.find("launch_rockets"), std::string::npos) << forced.with_grammar;
}

TEST_F(NativePrompt, SingleStreamRoadOfChatCompletion) {
    // A catalog model with an inline draft head, served directly.
    std::optional<catalog::CatalogEntry> entry;
    // The entry is searched for by its properties and not by id: draft head of the Mtp kind, no
    // separate drafter, no mmproj. The test then survives changes to the catalog as long as one
    // such entry remains.
    for (const auto& e : catalog::builtin_catalog()) {
        if (e.mtp_kind == catalog::SpeculativeKind::Mtp && !e.drafter_id && !e.mmproj) {
            entry = e;
            break;
        }
    }
    ASSERT_TRUE(entry);
    test::TinyModelSpec spec;
    spec.chat_template = kToolTemplate;
    spec.script = {"<", "tool_call>\n{\"name\": \"get_weather\", \"arguments\": {\"city\": \"Oslo\"}}",
                   "\n</tool_call>"};
    test::write_tiny_gguf(dir_ / "direct.gguf", spec);
    // Set before the runtime exists and restored after it is gone, as locals are destroyed in
    // reverse order. Two settings are cleared so that the developer's own values cannot leak in,
    // and admission is skipped so that the load does not depend on this machine's free memory.
    ScopedEnv env({{"VELKOR_PREFER_SPECULATION", "1"}, {"VELKOR_GPU_LAYERS", std::nullopt},
                   {"VELKOR_MAX_CONTEXT", std::nullopt}, {"VELKOR_NOTHINK_MODELS", entry->id},
                   {"VELKOR_SKIP_MODEL_ADMISSION", "1"}});
    ModelRuntime rt;
    rt.load_model(entry->id, dir_ / "direct.gguf", 1024);
    // Makes sure the model is served directly; otherwise the checks below could pass by another
    // road than the one under test.
    ASSERT_TRUE(std::holds_alternative<std::shared_ptr<DirectModel>>(*rt.loaded_model(entry->id)));
    GenerationParams p = greedy(48);
    p.thinking = false;
    const ChatReply reply = chat_completion(rt, entry->id, {{"user", "weather?"}}, {}, kTools, p);
    ASSERT_EQ(reply.tool_calls.size(), 1U) << reply.content;
    EXPECT_EQ(reply.tool_calls[0].name, "get_weather");
    EXPECT_EQ(reply.tool_calls[0].arguments, Json({{"city", "Oslo"}}));
    // The call leaves the text and becomes a structured entry: the stop reason says so, and none
    // of the <tool_call> markup may remain in the content.
    EXPECT_EQ(reply.stop_reason, "tool_use");
    EXPECT_EQ(reply.content, "");
    // The request must have given up its place in the queue by the time the reply is returned.
    EXPECT_EQ(rt.queue_count(entry->id), 0U);
}

}  // namespace
}  // namespace velkor::model
