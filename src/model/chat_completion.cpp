/*
 * Carries a chat request from the gate check to a finished ChatReply. chat_completion looks up the
 * model, takes a queue slot and builds the input that the chosen route expects; attachments take a
 * branch of their own. Each route fills a RawReply, whose route tag tells shape_reply which
 * reading of the text to use. Structured calls or the library's parsed message are preferred where
 * they hold up, and the general text parsers are the fallback. The helpers before chat_completion
 * prepare turns and markers or judge a parsed reply; the one static kept here is the gate slot.
 */
#include "model/chat_completion.hpp"

#include <mtmd.h>

#include <fmt/format.h>

#include "catalog/catalog.hpp"
#include "model/error.hpp"
#include "model/generate.hpp"
#include "model/reply_text.hpp"
#include "model/tool_calls.hpp"
#include "model/tool_grammar.hpp"
#include "types/utf8.hpp"

namespace velkor::model {

namespace {

// A function-local static, so the slot is built on first use whatever the order of static
// initialization. It starts out null, which check_model_gate reads as no gate.
std::shared_ptr<ModelGate>& gate_slot() {
    static std::shared_ptr<ModelGate> gate;
    return gate;
}

// Counts matches that do not overlap, since each search resumes after the whole match: "aa" in
// "aaaa" counts 2. `what` must not be empty, or the search would never advance.
std::size_t count_occurrences(std::string_view text, std::string_view what) {
    std::size_t n = 0;
    for (auto p = text.find(what); p != std::string_view::npos; p = text.find(what, p + what.size())) ++n;
    return n;
}

// Tool calls outrank the finish reason: a reply that ran into its token limit but still yielded a
// call reports "tool_use", not "max_tokens".
const char* stop_reason_of(const std::vector<ToolCall>& calls, FinishReason finish) {
    if (!calls.empty()) return "tool_use";
    switch (finish) {
        case FinishReason::Length: return "max_tokens";
        case FinishReason::StopSequence: return "stop_sequence";
        case FinishReason::EndOfGeneration: break;
    }
    return "end_turn";
}

// Thinking and the template argument for a single-stream request.
std::pair<bool, TemplateArgument> thinking_and_effort(const std::string& id, const GenerationParams& params) {
    // The caller's explicit choice wins, false included; the catalog decides only when none was
    // made.
    const bool thinking = params.thinking ? *params.thinking : catalog::thinking_enabled_for(id, params.max_tokens);
    TemplateArgument effort;
    // With thinking off the argument stays empty, even when the caller asked for a reasoning
    // effort.
    if (thinking) {
        std::optional<std::string_view> requested;
        if (params.reasoning_effort) requested = *params.reasoning_effort;
        effort = catalog::resolve_reasoning_effort(id, requested);
    }
    return {thinking, effort};
}

// Runs a single-stream task, turning a failure that is not a model error into one.
template <class F>
CompletionOutput run_task(F&& f) {
    try {
        return std::forward<F>(f)();
    } catch (const ModelError&) {
        // Rethrown as it is, so the caller still sees its kind; the handler below would flatten it
        // into a general error with only the text left.
        throw;
    } catch (const std::exception& e) {
        throw ModelError::other(std::string("Generation task error: ") + e.what());
    }
}

// Translates the engine's own error type and nothing else: unlike run_task, other exceptions leave
// here unchanged.
EngineReply run_engine(ServingEngine& engine, ChatInput input, GenerationParams params,
                       std::vector<MediaAttachment> attachments) {
    try {
        return engine.generate(std::move(input), std::move(params), std::move(attachments));
    } catch (const ModelError&) {
        throw;
    } catch (const sorvane::EngineError& e) {
        throw ModelError::from_engine(e);
    }
}

}  // namespace

void check_model_gate(const std::string& model_id) {
    // Copies the shared pointer rather than binding a reference, so the gate stays alive for the
    // whole check even if the slot is reassigned meanwhile.
    const auto gate = gate_slot();
    if (!gate) return;
    if (auto refusal = gate->check(std::nullopt, std::nullopt, model_id)) throw ModelError::gate_refused(*refusal);
}

std::string media_marker() {
    const char* m = mtmd_default_marker();
    // The marker ends up inside prompt text, so a null or badly encoded one is replaced by a fixed
    // marker.
    if (!m || !types::is_valid_utf8(m)) return "<__media__>";
    return m;
}

// Leaves the turns alone when the markers already match the attachments, adds markers when there
// are none, and refuses any other count, because it could not tell which attachment belongs where.
// Markers are counted over all turns, whatever their role.
void place_media_markers(std::vector<ChatMessage>& messages, std::size_t n) {
    const std::string marker = media_marker();
    std::size_t count = 0;
    for (const auto& m : messages) count += count_occurrences(m.content, marker);
    // Also covers no attachments and no markers. Past this point a count of zero means that n is
    // at least 1.
    if (count == n) return;
    if (count != 0) {
        throw ModelError::inference(fmt::format(
            "prompt carries {} media marker(s) but {} attachment(s) were supplied \xE2\x80\x94 place one marker per "
            "attachment, or none at all to have them prepended to the last user turn",
            count, n));
    }
    // Searches from the end, so a closing assistant turn is skipped and the latest user turn gets
    // the media. With two attachments and the text "Hi", the content becomes marker, newline,
    // marker, newline, "Hi".
    for (auto it = messages.rbegin(); it != messages.rend(); ++it) {
        if (it->role != "user") continue;
        std::string prefix;
        for (std::size_t i = 0; i < n; ++i) prefix += (i ? "\n" : "") + marker;
        it->content = prefix + "\n" + it->content;
        return;
    }
    throw ModelError::inference("multimodal request has no user turn to attach media to");
}

std::vector<ChatMessage> messages_with_tool_preamble(const std::vector<ChatMessage>& messages,
                                                     const std::vector<ToolDefinition>& tools) {
    // tool_preamble edits the list it is given, so it works on a copy and the caller's turns stay
    // as they were.
    std::vector<ChatMessage> copy = messages;
    tool_preamble(copy, tools);
    return copy;
}

bool has_tool_call_marker(std::string_view text) {
    for (std::string_view m : {"<tool_call>", "<|tool_call|>", "<function_call>", "<|python_tag|>"})
        if (text.find(m) != std::string_view::npos) return true;
    return false;
}

std::optional<NativeMessage> parse_native_message(std::string_view json_text) {
    // The last argument turns exceptions off: malformed JSON comes back as a discarded value,
    // which is tested next.
    const auto v = Json::parse(json_text.begin(), json_text.end(), nullptr, false);
    if (v.is_discarded()) return std::nullopt;
    NativeMessage out;
    if (!v.is_object()) return std::nullopt;  // no content and no calls
    if (const auto c = v.find("content"); c != v.end() && c->is_string()) out.content = c->get<std::string>();
    if (const auto r = v.find("reasoning_content");
        r != v.end() && r->is_string() && !r->get_ref<const std::string&>().empty()) {
        out.reasoning = r->get<std::string>();
    }
    if (const auto calls = v.find("tool_calls"); calls != v.end() && calls->is_array()) {
        for (const auto& el : *calls) {
            // A malformed call, or one without a function name, is skipped by itself; the
            // remaining calls are still read.
            if (!el.is_object()) continue;
            const auto fn = el.find("function");
            if (fn == el.end() || !fn->is_object()) continue;
            const auto name = fn->find("name");
            if (name == fn->end() || !name->is_string() || name->get_ref<const std::string&>().empty()) continue;
            ToolCall call;
            call.name = name->get<std::string>();
            // Set before the arguments are read, so a call whose arguments are absent, not a
            // string or not valid JSON still carries an empty object.
            call.arguments = Json::object();
            if (const auto args = fn->find("arguments"); args != fn->end() && args->is_string()) {
                if (auto parsed = parse_json_exact(args->get_ref<const std::string&>())) call.arguments = std::move(*parsed);
            }
            const auto id = el.find("id");
            // A missing, empty or non-string id is replaced by a fresh one, so that each call has
            // an id a tool result can refer to.
            call.id = id != el.end() && id->is_string() && !id->get_ref<const std::string&>().empty()
                          ? id->get<std::string>()
                          : fresh_tool_call_id();
            out.tool_calls.push_back(std::move(call));
        }
    }
    // Reasoning alone does not make a message: with blank content and no calls the result is
    // empty, and shape_reply falls back to reading the raw text.
    if (types::trim(out.content).empty() && out.tool_calls.empty()) return std::nullopt;
    return out;
}

std::optional<NativeMessage> keep_native_parse(std::optional<NativeMessage> parsed, std::string_view raw) {
    if (!parsed) return std::nullopt;
    // The raw text shows a call marker but the library's parser found no call, so its parse is
    // dropped and the general parser gets to read the text. A parse that has calls is kept without
    // this test.
    if (parsed->tool_calls.empty() && has_tool_call_marker(raw)) return std::nullopt;
    return parsed;
}

// Returns the reader itself rather than a yes or no. The match ignores ASCII case and may sit
// anywhere in the id, so a prefix or a size suffix does not hide the model.
std::optional<ReplyReader> is_vurn_tambour_model(std::string_view model_id) {
    const std::string id = types::ascii_lower(model_id);
    if (id.find("vurn-tambour") != std::string::npos || id.find("vurn_tambour") != std::string::npos) {
        return &parse_vurn_tambour_reply;
    }
    return std::nullopt;
}

// Writes back only the content and the reasoning; tool calls that the reader finds are not passed
// on here. shape_reply calls the reader itself and keeps them.
void vurn_tambour_reply(std::string_view model_id, EngineReply& reply) {
    const auto reader = is_vurn_tambour_model(model_id);
    if (!reader) return;
    VurnTambourReply read = (*reader)(reply.content, reply.reasoning);
    reply.content = std::move(read.content);
    reply.reasoning = std::move(read.reasoning);
}

std::optional<std::uint32_t> inline_mtp_kind(std::string_view model_id) {
    const auto entry = catalog::find_catalog_entry(model_id);
    // An entry that names a separate drafter counts as having no inline head, whatever its
    // mtp_kind.
    if (!entry || entry->drafter_id) return std::nullopt;
    if (entry->mtp_kind == catalog::SpeculativeKind::Mtp) return 0;
    if (entry->mtp_kind == catalog::SpeculativeKind::DFlash) return 1;
    return std::nullopt;
}

// Joins at most the first n contents, and fewer when the list is shorter. The newline goes before
// each content but the first, so "a" and "b" give "a\nb", and an empty content still adds its
// newline.
std::string join_message_contents(const std::vector<ChatMessage>& messages, std::size_t n) {
    std::string out;
    for (std::size_t i = 0; i < n && i < messages.size(); ++i) {
        if (i) out += '\n';
        out += messages[i].content;
    }
    return out;
}

std::optional<std::filesystem::directory_entry> next_json_file(std::filesystem::directory_iterator& it) {
    const std::filesystem::directory_iterator end;
    while (it != end) {
        // Copied before the increment, which would otherwise change what the iterator refers to.
        // The iterator is then already past this entry, so the caller can simply call again for
        // the next one.
        const std::filesystem::directory_entry entry = *it;
        std::error_code ec;
        it.increment(ec);
        // A failed increment ends the listing without throwing: the entry already copied is still
        // considered, and the next call returns nothing.
        if (ec) it = end;
        const std::string name = entry.path().filename().string();
        const auto dot = name.rfind('.');
        // The comparison is case-sensitive and looks at the last dot alone: "a.tar.json" passes,
        // "a.JSON" and ".json" do not. Whether the entry is a regular file is not checked.
        if (dot != std::string::npos && dot != 0 && name.substr(dot + 1) == "json") return entry;
    }
    return std::nullopt;
}

// Chooses one reading of the raw reply, in this order: the external engine's structured calls, the
// model's own reader, the library's parsed message, then the general parsers. A model with its own
// reader uses it on every route.
ChatReply shape_reply(const std::string& model_id, RawReply raw) {
    EngineReply& r = raw.reply;
    ChatReply out;
    out.top_logits = r.top_logits;
    out.elapsed_ms = r.elapsed_ms;
    out.tokens_per_second = r.tokens_per_second;
    out.prompt_tokens = r.prompt_tokens;
    out.completion_tokens = r.completion_tokens;
    const auto reader = is_vurn_tambour_model(model_id);

    // Tool calls are taken out first and reasoning is split from what remains. Reasoning that the
    // route reported separately wins over reasoning found in the text.
    auto general = [&] {
        ParsedToolCalls parsed = parse_tool_calls(r.content);
        ReasoningSplit split = split_reasoning(parsed.content);
        out.content = std::move(split.content);
        out.tool_calls = std::move(parsed.calls);
        out.reasoning_content = r.reasoning ? r.reasoning : split.reasoning_content;
    };

    // The engine has already separated its calls, so the content is passed through without being
    // searched again. An external reply without structured calls falls through to the branches
    // below.
    if (raw.route == RawReply::Route::External && !raw.engine_calls.empty() && !reader) {
        out.content = r.content;
        out.reasoning_content = r.reasoning;
        out.tool_calls = std::move(raw.engine_calls);
    } else if (reader) {
        VurnTambourReply read = (*reader)(r.content, r.reasoning);
        out.content = std::move(read.content);
        out.tool_calls = std::move(read.tool_calls);
        out.reasoning_content = std::move(read.reasoning);
    } else if (raw.route == RawReply::Route::SingleText && raw.parsed) {
        std::optional<NativeMessage> parsed = keep_native_parse(parse_native_message(*raw.parsed), r.content);
        if (parsed) {
            std::optional<std::string> candidate = r.reasoning ? r.reasoning : parsed->reasoning;
            // Blank reasoning counts as none, so whatever split_reasoning finds in the content can
            // take its place.
            if (candidate && types::trim(*candidate).empty()) candidate.reset();
            ReasoningSplit split = split_reasoning(parsed->content);
            out.content = std::move(split.content);
            out.reasoning_content = candidate ? candidate : split.reasoning_content;
            out.tool_calls = std::move(parsed->tool_calls);
        } else {
            general();
        }
    } else if (raw.route == RawReply::Route::SingleMedia && raw.parsed) {
        std::optional<NativeMessage> parsed = keep_native_parse(parse_native_message(*raw.parsed), r.content);
        if (parsed) {
            // Unlike the text route, the content is kept whole here and not searched for embedded
            // reasoning.
            out.content = std::move(parsed->content);
            out.tool_calls = std::move(parsed->tool_calls);
            out.reasoning_content = r.reasoning ? r.reasoning : parsed->reasoning;
        } else {
            general();
        }
    } else {
        general();
    }
    // Must come after the branches, since the presence of tool calls decides the reason.
    out.stop_reason = stop_reason_of(out.tool_calls, r.finish_reason);
    return out;
}

ChatReply chat_completion(ModelRuntime& runtime, const std::string& id, const std::vector<ChatMessage>& messages,
                          const std::vector<MediaAttachment>& attachments, const std::vector<ToolDefinition>& tools,
                          const GenerationParams& params) {
    // Comes first, so a refused model costs neither a lookup nor a queue slot.
    check_model_gate(id);
    const PromptRoutes routes = prompt_routes();

    if (!attachments.empty()) {
        if (runtime.external_engine(id)) {
            throw ModelError::inference(
                fmt::format("model {} is served by an external engine, which carries no multimodal path", id));
        }
        // Looked up before queueing, so an id that is not loaded fails without taking a slot. The
        // result holds a shared pointer, which keeps the model alive until this call returns.
        const auto loaded = runtime.loaded_model(id);
        if (!loaded) throw ModelError::other(fmt::format("Model {} not loaded", id));
        QueueGuard slot = runtime.enter_queue(id);
        if (const auto* engine = std::get_if<std::shared_ptr<ServingEngine>>(&*loaded)) {
            if (!runtime.supports_media(id)) {
                throw ModelError::inference(fmt::format(
                    "model {} is served text-only \xE2\x80\x94 it declares no projector, or its projector failed to "
                    "load. Check ModelRuntime::supports_media before sending attachments.",
                    id));
            }
            std::vector<ChatMessage> copy = messages;
            // Markers go in before the tool preamble, so the count covers only the caller's own
            // text and not tool descriptions.
            place_media_markers(copy, attachments.size());
            tool_preamble(copy, tools);
            GenerationParams p = clone_generation_params(params);
            p.stop = with_default_stops(p.stop);
            std::optional<std::string_view> requested;
            if (p.reasoning_effort) requested = *p.reasoning_effort;
            // The resolved pair is split into the key and the value of the template argument. When
            // nothing resolves, the cloned parameters keep what the caller gave.
            if (auto effort = catalog::resolve_reasoning_effort(id, requested)) {
                p.reasoning_effort = effort->second;
                p.reasoning_effort_key = effort->first;
            }
            RawReply raw;
            raw.route = RawReply::Route::Engine;
            raw.reply = run_engine(**engine, ChatInput(std::move(copy)), std::move(p), attachments);
            return shape_reply(id, std::move(raw));
        }
        const auto& direct = std::get<std::shared_ptr<DirectModel>>(*loaded);
        SingleStreamTask task;
        task.turns = messages;
        place_media_markers(task.turns, attachments.size());
        task.attachments = attachments;
        task.params = clone_generation_params(params);
        // The single-stream route gets the tools as data, where the engine route gets them written
        // into its turns.
        task.tools = tools;
        std::tie(task.thinking, task.template_argument) = thinking_and_effort(id, params);
        task.model_id = id;
        task.model = direct;
        // Made while the task still owns its flag: the task is moved into the generation call
        // below.
        CancelGuard cancel(task.cancel_flag);
        RawReply raw;
        raw.route = RawReply::Route::SingleMedia;
        CompletionOutput output = run_task([&] { return completion_media_task(std::move(task), routes); });
        raw.reply = std::move(output.reply);
        raw.parsed = std::move(output.parsed);
        return shape_reply(id, std::move(raw));
    }

    const std::optional<ExternalEngine> external = runtime.external_engine(id);
    std::optional<LoadedModel> loaded;
    if (!external) {
        loaded = runtime.loaded_model(id);
        if (!loaded) throw ModelError::other(fmt::format("Model {} not loaded", id));
    }
    // Taken for external engines too, and held by scope until the reply has been shaped.
    QueueGuard slot = runtime.enter_queue(id);

    if (external) {
        ExternalReply reply = external_chat(*external, messages, tools, params);
        RawReply raw;
        raw.route = RawReply::Route::External;
        raw.engine_calls = std::move(reply.tool_calls);
        // Moves only the EngineReply part; the structured calls, which that part does not hold,
        // were taken just above.
        raw.reply = static_cast<EngineReply&&>(std::move(reply));
        return shape_reply(id, std::move(raw));
    }
    if (const auto* engine = std::get_if<std::shared_ptr<ServingEngine>>(&*loaded)) {
        RawReply raw;
        raw.route = RawReply::Route::Engine;
        raw.reply = run_engine(**engine, ChatInput(messages_with_tool_preamble(messages, tools)),
                               clone_generation_params(params), {});
        return shape_reply(id, std::move(raw));
    }

    const auto& direct = std::get<std::shared_ptr<DirectModel>>(*loaded);
    SingleStreamTask task;
    task.turns = messages;
    task.tools = tools;
    task.params = clone_generation_params(params);
    // A draft length from the caller is left alone. Otherwise the catalog's is used, but only when
    // there is something to draft with: a separate drafter or the model's own head.
    if (!task.params.draft_n && (runtime.drafter(id) || inline_mtp_kind(id))) {
        if (const auto entry = catalog::find_catalog_entry(id)) task.params.draft_n = entry->draft_n;
    }
    // Without a draft length the drafter is not attached, even if the runtime has one.
    if (task.params.draft_n) task.drafter = runtime.drafter(id);
    std::tie(task.thinking, task.template_argument) = thinking_and_effort(id, params);
    task.model_id = id;
    task.model = direct;
    CancelGuard cancel(task.cancel_flag);
    CompletionOutput output = run_task([&] { return completion_text_task(std::move(task), routes); });
    RawReply raw;
    raw.route = RawReply::Route::SingleText;
    raw.reply = std::move(output.reply);
    raw.parsed = std::move(output.parsed);
    return shape_reply(id, std::move(raw));
}

}  // namespace velkor::model
