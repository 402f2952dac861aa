/*
 * Builds prompts with the model's own Jinja template and reads replies back with the matching
 * llama.cpp parser. render_native_tool_prompt gives a prompt and, where possible, a lazy grammar
 * for tool calls; it keeps the library's result in the returned value, because parse_native_reply
 * needs it later. render_engine_prompt gives only the prompt text and goes on to the built-in
 * rendering when the template fails. Both go through apply_chat_template_bounded. For turns
 * without native tool support, tool_preamble describes the tools in the system message instead.
 */
#include "model/tool_grammar.hpp"

#include <chat.h>
#include <llama.h>

#include "catalog/catalog.hpp"
#include "model/log.hpp"
#include "model/template_guard.hpp"
#include "sorvane/llama_util.hpp"
#include "types/env.hpp"
#include "types/json_text.hpp"
#include "types/strict_json.hpp"
#include "types/utf8.hpp"

namespace velkor::model {

namespace {

// JSON text for llama.cpp's template application, whose reader takes UTF-8
// only: a value holding other bytes cannot be serialised for it.
std::string json_text(const Json& value) {
    // The throw is part of the normal flow: both render functions catch it and take their
    // fallback.
    std::string text = types::to_compact(value);
    if (!types::is_valid_utf8(text)) throw std::invalid_argument("JSON text is not valid UTF-8");
    return text;
}

// The template result as llama.cpp gave it, with whether its parser reads tool calls.
struct NativeParams : common_chat_params {
    // Not part of the library's result, so it is set separately after the render, and
    // parse_native_reply reads it back.
    bool parse_tool_calls = false;
};

// The first token of `word` rendered as text, when the word begins with it.
std::optional<std::int32_t> word_trigger_token(const llama_model* model, const std::string& word) {
    // A word trigger is reduced to its first token: if the word were split into "<", "tool" and
    // "_call>", the token for "<" would be the trigger. The piece is compared with the word
    // because a tokenizer may put something else first, such as a space, and that token would not
    // mark the word's start. Any failure gives nullopt, on which arm_tool_grammar drops the
    // grammar.
    std::vector<std::int32_t> tokens;
    try {
        tokens = tokenize_prompt(model, word, false, true);
    } catch (const std::exception&) {
        return std::nullopt;
    }
    if (tokens.empty()) return std::nullopt;
    std::string why;
    const std::optional<std::string> piece = sorvane::token_piece(llama_model_get_vocab(model), tokens[0], why);
    if (!piece || piece->empty() || !word.starts_with(*piece)) return std::nullopt;
    return tokens[0];
}

// What llama.cpp's OpenAI-compatible template application is given on both
// roads: the turns (OpenAI-form JSON text), a generation prompt, the Jinja
// renderer, one tool call at a time, no end-of-sequence token.
common_chat_templates_inputs jinja_inputs(const std::string& messages_json, bool thinking) {
    // add_bos and force_pure_content are left to the callers, which set them differently. Messages
    // that cannot be parsed throw, so the call belongs inside the caller's try block.
    common_chat_templates_inputs inputs;
    inputs.messages = common_chat_msgs_parse_oaicompat(common_json::parse(messages_json));
    inputs.add_generation_prompt = true;
    inputs.use_jinja = true;
    inputs.parallel_tool_calls = false;
    inputs.enable_thinking = thinking;
    inputs.add_eos = false;
    return inputs;
}

ChatTemplateResult template_result_of(std::shared_ptr<const NativeParams> params) {
    ChatTemplateResult r;
    r.prompt = params->prompt;
    // An empty grammar leaves the optional unset, so a caller can test for it.
    if (!params->grammar.empty()) r.grammar = params->grammar;
    r.grammar_lazy = params->grammar_lazy;
    for (const auto& t : params->grammar_triggers) {
        GrammarTrigger g;
        switch (t.type) {
            case COMMON_GRAMMAR_TRIGGER_TYPE_TOKEN: g.kind = GrammarTrigger::Kind::Token; break;
            case COMMON_GRAMMAR_TRIGGER_TYPE_WORD: g.kind = GrammarTrigger::Kind::Word; break;
            case COMMON_GRAMMAR_TRIGGER_TYPE_PATTERN: g.kind = GrammarTrigger::Kind::Pattern; break;
            case COMMON_GRAMMAR_TRIGGER_TYPE_PATTERN_FULL: g.kind = GrammarTrigger::Kind::PatternFull; break;
        }
        g.text = t.value;
        g.token = t.token;
        r.grammar_triggers.push_back(std::move(g));
    }
    r.preserved_tokens = params->preserved_tokens;
    r.additional_stops = params->additional_stops;
    r.chat_format = static_cast<std::int32_t>(params->format);
    // Must come last: the lines above read through params, and after the move it is null. The
    // shared result then lives as long as the returned value or a copy of it.
    r.library = std::move(params);
    return r;
}

std::optional<LazyToolGrammar> arm_tool_grammar(const llama_model* model, const ChatTemplateResult& result) {
    auto log = model_logger(kLogToolGrammar);
    if (!tool_grammar_enabled()) {
        log->debug("tool grammar available but disabled; see VELKOR_TOOL_GRAMMAR");
        return std::nullopt;
    }
    if (!result.grammar_lazy) {
        log->warn("tool grammar is not lazy \xE2\x80\x94 declining it rather than forcing every reply to call a tool");
        return std::nullopt;
    }
    LazyToolGrammar g;
    // result.grammar must hold a value; the one caller checks that it is set and not blank.
    g.grammar = *result.grammar;
    // A single trigger that cannot be used drops the whole grammar, even when others were already
    // collected. An empty trigger list is refused below as well, since a lazy grammar without a
    // trigger would never start.
    bool failed = false;
    for (const auto& t : result.grammar_triggers) {
        switch (t.kind) {
            case GrammarTrigger::Kind::Pattern:
            case GrammarTrigger::Kind::PatternFull: g.trigger_patterns.push_back(t.text); break;
            case GrammarTrigger::Kind::Token:
                if (t.token < 0) failed = true;
                else g.trigger_tokens.push_back(t.token);
                break;
            case GrammarTrigger::Kind::Word:
                if (auto tok = word_trigger_token(model, t.text)) g.trigger_tokens.push_back(*tok);
                else failed = true;
                break;
        }
        if (failed) break;
    }
    if (failed || (g.trigger_tokens.empty() && g.trigger_patterns.empty())) {
        log->warn("tool grammar has no usable trigger; serving unconstrained and relying on output parsing");
        return std::nullopt;
    }
    log->debug("tool grammar armed with {} token trigger(s) and {} pattern trigger(s)", g.trigger_tokens.size(),
               g.trigger_patterns.size());
    return g;
}

}  // namespace

bool tool_grammar_enabled_from(const std::optional<std::string>& value) {
    // On unless switched off: only "false", "no" and "0" count, in any letter case and with white
    // space around them. " No " disables it, while an empty value or "off" leaves it enabled.
    if (!value) return true;
    const std::string v = types::ascii_lower(types::trim(*value));
    return !(v == "false" || v == "no" || v == "0");
}

bool tool_grammar_enabled() {
    // The variable is read at the first call and the answer kept, so a later change to the
    // environment has no effect in this process.
    static const bool enabled = tool_grammar_enabled_from(types::env_text("VELKOR_TOOL_GRAMMAR"));
    return enabled;
}

Json openai_message(const ChatMessage& m) {
    Json o = Json::object();
    o["role"] = m.role;
    o["content"] = m.content;
    // Optional fields are left out rather than written as null, so a template that tests for a key
    // finds it missing.
    if (m.tool_calls) o["tool_calls"] = *m.tool_calls;
    if (m.name) o["name"] = *m.name;
    if (m.tool_call_id) o["tool_call_id"] = *m.tool_call_id;
    return o;
}

Json openai_tool(const ToolDefinition& t) {
    Json fn = Json::object();
    fn["name"] = t.name;
    // The key is written even without a description, as an empty string; build_tool_preamble
    // leaves its tag out in that case.
    fn["description"] = t.description.value_or("");
    fn["parameters"] = t.parameters;
    Json out = Json::object();
    out["type"] = "function";
    out["function"] = std::move(fn);
    return out;
}

std::string tools_json(const std::vector<ToolDefinition>& tools) {
    Json arr = Json::array();
    for (const auto& t : tools) arr.push_back(openai_tool(t));
    return json_text(arr);
}

std::string chat_messages_json(const std::vector<ChatMessage>& messages) {
    Json arr = Json::array();
    for (const auto& m : messages) arr.push_back(openai_message(m));
    return json_text(arr);
}

// nullopt means that no native prompt is available, and the caller has to use another road. A
// missing template, text that is not UTF-8, a failed render and a blank prompt all end that way.
std::optional<NativeToolPrompt> render_native_tool_prompt(const llama_model* model, const std::string& model_id,
                                                          const std::vector<ChatMessage>& messages,
                                                          const std::vector<ToolDefinition>& tools, bool thinking,
                                                          const TemplateArgument& argument, const CancelFlag& cancel) {
    auto log = model_logger(kLogToolGrammar);
    const char* source = llama_model_chat_template(model, nullptr);
    if (!source || !*source) return std::nullopt;
    const auto entry = catalog::find_catalog_entry(model_id);
    // A model that is not in the catalog counts as not pure.
    const bool pure = entry && entry->chat_template.kind == catalog::ChatTemplateKind::Gemma4;

    // Shared, because the returned template_result holds on to the same object for parsing the
    // reply.
    auto params = std::make_shared<NativeParams>();
    try {
        std::string messages_text;
        try {
            messages_text = chat_messages_json(messages);
        } catch (const std::exception&) {
            return std::nullopt;  // text that cannot be serialised
        }
        common_chat_templates_inputs inputs = jinja_inputs(messages_text, thinking);
        if (!tools.empty()) inputs.tools = common_chat_tools_parse_oaicompat(common_json::parse(tools_json(tools)));
        // The template arguments are JSON text, so a string low has to arrive as "low" with its
        // quotes, and a boolean as the bare word true.
        if (argument) inputs.chat_template_kwargs[argument->first] = json_text(Json(argument->second));
        inputs.add_bos = true;
        inputs.force_pure_content = pure;
        // The cast assigns only the library's part of the object; parse_tool_calls is not touched
        // and is set on the next line.
        static_cast<common_chat_params&>(*params) = apply_chat_template_bounded(model, source, inputs, cancel);
        params->parse_tool_calls = !tools.empty();
    } catch (const std::exception& e) {
        if (thinking) {
            log->debug("native chat template unavailable: {}", e.what());
        } else {
            log->debug("native chat template (thinking-off) unavailable: {}", e.what());
        }
        return std::nullopt;
    }
    if (types::trim(params->prompt).empty()) {
        log->debug("native chat template rendered empty; falling back to the preamble");
        return std::nullopt;
    }
    NativeToolPrompt out;
    out.prompt = params->prompt;
    out.template_result = template_result_of(params);
    // Without tools, or with a blank grammar, nothing is armed. A grammar that arm_tool_grammar
    // declines does not spoil the prompt, which is returned without it.
    if (!tools.empty() && out.template_result.grammar && !types::trim(*out.template_result.grammar).empty()) {
        out.tool_grammar = arm_tool_grammar(model, out.template_result);
    }
    log->debug("native chat template: prompt {} bytes, grammar {}, chat_format {}", out.prompt.size(),
               out.tool_grammar ? "present" : "none", out.template_result.chat_format);
    return out;
}

// Has three ways out: the template's prompt, a built-in rendering when there is no template or it
// fails or renders blank, and an EngineError when the caller has cancelled.
std::string render_engine_prompt(const llama_model* model, const std::vector<ChatMessage>& turns,
                                 const sorvane::TemplateOptions& options) {
    const char* source = llama_model_chat_template(model, nullptr);
    if (!source || !*source) return sorvane::render_chatml(turns);
    // The steps of a long conversation's render each take a while on this
    // thread: a caller that stops waiting stops the render between them.
    const auto cancelled = [&options] { return options.cancelled && options.cancelled(); };
    // The throw lands in the catch below, which asks cancelled() again and turns it into an
    // EngineError instead of starting the fallback.
    const auto unless_cancelled = [&cancelled] {
        if (cancelled()) throw TemplateFailure("interrupted");
    };
    try {
        // Turns that cannot be written as JSON (invalid UTF-8) throw here and
        // go on to the built-in application.
        const std::string messages = chat_messages_json(turns);
        unless_cancelled();
        common_chat_templates_inputs inputs = jinja_inputs(messages, options.thinking);
        unless_cancelled();
        if (options.arguments_json) {
            const Json arguments = types::parse_json(*options.arguments_json);
            // Each argument is serialised by itself: {"a": 1, "b": "x"} sets a to 1 and b to "x"
            // with its quotes. Text that is not JSON throws and leads to the built-in rendering.
            for (const auto& [key, value] : arguments.items()) inputs.chat_template_kwargs[key] = json_text(value);
        }
        inputs.add_bos = false;
        inputs.force_pure_content = false;
        common_chat_params params = apply_chat_template_bounded(model, source, inputs, options.cancelled);
        // A blank render is not an exception; it falls through to the last cancel check and the
        // built-in rendering. The move is explicit because returning a member would otherwise copy
        // the prompt.
        if (!types::trim(params.prompt).empty()) return std::move(params.prompt);
    } catch (const std::exception& e) {
        // Nobody waits for a prompt whose render was abandoned.
        if (cancelled()) throw sorvane::EngineError::other(e.what());
        model_logger(kLogToolGrammar)->debug("chat template (Jinja) failed: {}", e.what());
    }
    if (cancelled()) throw sorvane::EngineError::other("interrupted");
    return sorvane::render_builtin_prompt(model, turns, options);
}

std::optional<std::string> parse_native_reply(const ChatTemplateResult& result, const std::string& content) {
    if (!result.library) return std::nullopt;
    // The downcast is valid only because template_result_of, which fills `library`, takes a
    // NativeParams. A result built in another way must leave `library` empty.
    const auto& params = static_cast<const NativeParams&>(*result.library);
    common_chat_parser_params syntax(params);
    syntax.parse_tool_calls = params.parse_tool_calls;
    // The parser travels as text inside the template result and is loaded only when the template
    // produced one.
    if (!params.parser.empty()) syntax.parser.load(params.parser);
    // The false says that the reply is complete, not a partial one. Nothing is caught here, so an
    // exception from the parser reaches the caller.
    const common_chat_msg msg = common_chat_parse(content, false, syntax);
    return msg.to_json_oaicompat().dump();
}

// The layout asked for, a JSON object with "name" and "input" between tool_call tags, is one that
// parse_tool_calls reads directly, so the two must change together.
std::string build_tool_preamble(const std::vector<ToolDefinition>& tools) {
    std::string out =
        "You have access to the following tools. To call a tool, write a single JSON object between a <tool_call> "
        "tag and a </tool_call> tag, like this:\n"
        "\n"
        "<tool_call>\n"
        "{\"name\": \"example_tool\", \"input\": {\"first_argument\": \"a value\"}}\n"
        "</tool_call>\n"
        "\n"
        "Put nothing but that JSON object between the tags. Only call a tool when needed.\n"
        "\n"
        "<tools>\n";
    for (const auto& t : tools) {
        out += "  <tool>\n";
        out += "    <name>" + t.name + "</name>\n";
        if (t.description) out += "    <description>" + *t.description + "</description>\n";
        out += "    <input_schema>\n";
        out += types::to_compact(t.parameters) + "\n";
        out += "    </input_schema>\n";
        out += "  </tool>\n";
    }
    out += "</tools>";
    return out;
}

void tool_preamble(std::vector<ChatMessage>& messages, const std::vector<ToolDefinition>& tools) {
    if (tools.empty()) return;
    const std::string text = build_tool_preamble(tools);
    // Only a system message in first place is extended, behind its own text; otherwise a new one
    // goes to the front. The list is changed in place, so a second call would add the tools again.
    if (!messages.empty() && messages.front().role == "system") {
        messages.front().content += "\n\n" + text;
        return;
    }
    ChatMessage system;
    system.role = "system";
    system.content = text;
    messages.insert(messages.begin(), std::move(system));
}

// The entries belong together: parse_reply needs the template result that native returned with the
// prompt.
PromptRoutes prompt_routes() {
    PromptRoutes r;
    r.native = render_native_tool_prompt;
    r.tool_preamble = tool_preamble;
    r.parse_reply = parse_native_reply;
    return r;
}

}  // namespace velkor::model
