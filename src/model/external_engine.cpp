/*
 * Sends a chat turn to an HTTP server that speaks the OpenAI chat completions format and turns the
 * answer into an ExternalReply. external_chat extends the body from chat_request_body with the
 * tools, posts it and reads the first choice through the helpers for tool calls and finish reason.
 * Transport failures, statuses outside 200 to 299 and unparsable JSON become ModelError::other.
 * Members that are absent or of the wrong type in a parsed answer do not fail the call: they fall
 * back to defaults, and token counts to word counts.
 */
#include "model/external_engine.hpp"

#include <cmath>
#include <limits>

#include <fmt/format.h>

#include "model/error.hpp"
#include "model/log.hpp"
#include "model/reply_text.hpp"
#include "model/tool_calls.hpp"
#include "model/tool_grammar.hpp"
#include "types/json_text.hpp"
#include "types/utf8.hpp"

namespace velkor::model {

namespace {

using namespace std::chrono_literals;

// How long an engine may take to accept the connection.
constexpr auto kConnectTimeout = 10s;

// JSON has no NaN or infinity, so such values are sent as null.
Json finite_or_null(double v) { return std::isfinite(v) ? Json(v) : Json(nullptr); }

const char* reason_phrase(long status) {
    switch (status) {
        case 400: return "Bad Request";
        case 401: return "Unauthorized";
        case 403: return "Forbidden";
        case 404: return "Not Found";
        case 405: return "Method Not Allowed";
        case 408: return "Request Timeout";
        case 409: return "Conflict";
        case 413: return "Payload Too Large";
        case 422: return "Unprocessable Entity";
        case 429: return "Too Many Requests";
        case 500: return "Internal Server Error";
        case 501: return "Not Implemented";
        case 502: return "Bad Gateway";
        case 503: return "Service Unavailable";
        case 504: return "Gateway Timeout";
        // The empty phrase tells external_chat to print the bare status number.
        default: return "";
    }
}

std::string first_chars(std::string_view text, std::size_t n) {
    std::size_t count = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        // Counts characters, not bytes, and cuts only where one starts, so no UTF-8 sequence is
        // split. For "aéb" and n = 2 the boundaries are at 0, 1 and 3, and the cut at 3 gives
        // "aé".
        if (types::is_char_boundary(text, i)) {
            if (count == n) return std::string(text.substr(0, i));
            ++count;
        }
    }
    return std::string(text);
}

// A non-negative integer member of `usage`, as its low 32 bits.
std::optional<std::uint32_t> usage_count(const Json& body, const char* key) {
    const auto usage = body.find("usage");
    if (usage == body.end() || !usage->is_object()) return std::nullopt;
    const auto it = usage->find(key);
    if (it == usage->end()) return std::nullopt;
    // is_number_integer is also true for unsigned values, so this test comes first and the next
    // one is left with signed values. Negative numbers and floats such as 12.0 count as absent.
    if (it->is_number_unsigned()) return static_cast<std::uint32_t>(it->get<std::uint64_t>());
    if (it->is_number_integer() && it->get<std::int64_t>() >= 0)
        return static_cast<std::uint32_t>(it->get<std::int64_t>());
    return std::nullopt;
}

}  // namespace

std::uint32_t count_words(std::string_view text) {
    std::uint32_t words = 0;
    bool in_word = false;
    for (std::size_t pos = 0; pos < text.size();) {
        const bool space = types::is_unicode_white_space(types::next_code_point(text, pos));
        // A word is counted at its first character, when the previous one was white space or the
        // text has just begun. " a  bc " gives 2 and an empty text 0.
        if (!space && !in_word) ++words;
        in_word = !space;
    }
    return words;
}

Json chat_request_body(const ExternalEngine& engine, const std::vector<ChatMessage>& messages,
                       const GenerationParams& params, bool stream) {
    Json body = Json::object();
    body["model"] = engine.upstream_model;
    Json list = Json::array();
    for (const auto& m : messages) list.push_back(openai_message(m));
    body["messages"] = std::move(list);
    body["temperature"] = finite_or_null(params.temperature);
    body["top_p"] = finite_or_null(params.top_p);
    body["max_tokens"] = params.max_tokens;
    body["seed"] = params.seed;
    body["stream"] = stream;
    // A repeat penalty is neutral at 1 and a frequency penalty at 0, hence the shift: 1.1 is sent
    // as about 0.1. At 1.0 the member is left out, as it is for NaN, which fails the comparison
    // below.
    const float penalty = params.repeat_penalty - 1.0F;
    if (std::fabs(penalty) > std::numeric_limits<float>::epsilon()) {
        body["frequency_penalty"] = finite_or_null(static_cast<double>(penalty));
    }
    if (params.response_format) body["response_format"] = *params.response_format;
    // In a stream, this format reports token usage only when the request asks for it.
    if (stream) body["stream_options"] = Json{{"include_usage", true}};
    return body;
}

std::vector<ToolCall> tool_calls_from_choice(const Json& choice) {
    std::vector<ToolCall> out;
    if (!choice.is_object()) return out;
    const auto msg = choice.find("message");
    if (msg == choice.end() || !msg->is_object()) return out;
    const auto calls = msg->find("tool_calls");
    if (calls == msg->end() || !calls->is_array()) return out;
    auto log = model_logger(kLogExternalEngine);
    for (const auto& el : *calls) {
        const Json* fn = nullptr;
        if (el.is_object()) {
            const auto f = el.find("function");
            if (f != el.end() && f->is_object()) fn = &*f;
        }
        const Json* name = nullptr;
        if (fn) {
            const auto n = fn->find("name");
            if (n != fn->end() && n->is_string()) name = &*n;
        }
        // Without a name the call cannot be matched to a tool, so it is dropped with a warning and
        // the rest of the list is still read.
        if (!name) {
            log->warn("dropping tool call with no function name call={}", types::to_compact_printable(el));
            continue;
        }
        ToolCall call;
        call.name = name->get<std::string>();
        const auto id = el.find("id");
        // el is known to be an object here, since the name came out of it. An id that is absent,
        // empty or not a string is replaced, so that the call still has one.
        call.id = id != el.end() && id->is_string() && !id->get_ref<const std::string&>().empty()
                      ? id->get<std::string>()
                      : fresh_tool_call_id();
        // An empty object is the result when the arguments are absent, an empty string, or neither
        // an object nor a string.
        call.arguments = Json::object();
        const auto args = fn->find("arguments");
        if (args != fn->end()) {
            if (args->is_object()) {
                call.arguments = *args;
            } else if (args->is_string() && !args->get_ref<const std::string&>().empty()) {
                const auto& raw = args->get_ref<const std::string&>();
                // The format carries arguments as JSON text inside a string: "{\"a\":1}" becomes
                // an object with a = 1. Text that does not parse, such as "{a", is kept as a JSON
                // string, so code that reads arguments must be ready for a value that is not an
                // object.
                if (auto v = parse_json_exact(raw)) {
                    call.arguments = std::move(*v);
                } else {
                    log->warn("tool-call arguments are not valid JSON; passing through verbatim tool={} arguments={}",
                              call.name, raw);
                    call.arguments = raw;
                }
            }
        }
        out.push_back(std::move(call));
    }
    return out;
}

FinishReason finish_reason_of(const Json& choice) {
    if (!choice.is_object()) return FinishReason::EndOfGeneration;
    const auto fr = choice.find("finish_reason");
    if (fr == choice.end() || !fr->is_string()) return FinishReason::EndOfGeneration;
    const auto& text = fr->get_ref<const std::string&>();
    if (text == "length") return FinishReason::Length;
    if (text == "stop") {
        const auto sr = choice.find("stop_reason");
        // "stop" alone covers both a natural end and a matched stop sequence; a non-null
        // stop_reason marks the second. Without that member the reply counts as a natural end.
        return sr != choice.end() && !sr->is_null() ? FinishReason::StopSequence : FinishReason::EndOfGeneration;
    }
    // Other values, "tool_calls" among them, end here; whether tools were called shows in the list
    // of calls instead.
    return FinishReason::EndOfGeneration;
}

ExternalReply external_chat(const ExternalEngine& engine, const std::vector<ChatMessage>& messages,
                            const std::vector<ToolDefinition>& tools, const GenerationParams& params) {
    const std::string url = engine.base_url + "/v1/chat/completions";
    // The steady clock is not affected by changes to the system time. The measured span includes
    // building the request and parsing the answer.
    const auto start = std::chrono::steady_clock::now();
    Json body = chat_request_body(engine, messages, params, false);
    if (!tools.empty()) {
        Json list = Json::array();
        for (const auto& t : tools) list.push_back(openai_tool(t));
        body["tools"] = std::move(list);
    }
    types::HttpRequest req;
    req.method = "POST";
    req.url = url;
    req.headers.emplace_back("Content-Type", "application/json");
    if (engine.api_key) req.headers.emplace_back("Authorization", "Bearer " + *engine.api_key);
    req.body = types::to_compact(body);
    req.kind = types::CallKind::Work;  // the engine may think for minutes before answering
    req.connect_timeout = kConnectTimeout;

    types::HttpResponse resp;
    try {
        // A client set on the engine is reused, otherwise one is made for this call. The local
        // shared_ptr keeps it alive until send returns.
        auto client = engine.client ? engine.client : std::make_shared<types::HttpClient>();
        resp = client->send(req);
    } catch (const Error& e) {
        // The failed stage is recognised by the message text alone, so this string must stay equal
        // to the one the HTTP client throws; otherwise a failed body read is reported as a failed
        // request.
        if (e.message() == "request or response body error") {
            throw ModelError::other("external engine body read: " + error_chain_text(e));
        }
        throw ModelError::other("external engine request: " + error_chain_text(e));
    } catch (const std::exception& e) {
        throw ModelError::other(std::string("external engine request: ") + e.what());
    }
    if (resp.status < 200 || resp.status > 299) {
        const char* phrase = reason_phrase(resp.status);
        const std::string status = *phrase ? fmt::format("{} {}", resp.status, phrase) : std::to_string(resp.status);
        // At most 400 characters of the body are quoted, which keeps a long error page out of the
        // message.
        throw ModelError::other(fmt::format("external engine returned {}: {}", status, first_chars(resp.body, 400)));
    }
    Json answer;
    try {
        answer = Json::parse(resp.body);
    } catch (const std::exception& e) {
        throw ModelError::other(std::string("external engine JSON: ") + e.what());
    }
    // choice starts at a shared null value, so it can be dereferenced even when the answer has no
    // choices. Otherwise it points into answer, which must stay unchanged while choice is in use.
    static const Json kNone;
    const Json* choice = &kNone;
    if (answer.is_object()) {
        const auto choices = answer.find("choices");
        if (choices != answer.end() && choices->is_array() && !choices->empty()) choice = &(*choices)[0];
    }
    std::string raw;
    if (choice->is_object()) {
        const auto msg = choice->find("message");
        if (msg != choice->end() && msg->is_object()) {
            const auto c = msg->find("content");
            // Content may be null, as when the reply consists of tool calls; raw then stays empty.
            if (c != msg->end() && c->is_string()) raw = c->get<std::string>();
        }
    }
    ExternalReply reply;
    if (auto n = answer.is_object() ? usage_count(answer, "prompt_tokens") : std::nullopt) {
        reply.prompt_tokens = *n;
    } else {
        std::uint32_t words = 0;
        // This is an estimate in words, not tokens, and it covers the message contents only, not
        // the tool definitions.
        for (const auto& m : messages) words += count_words(m.content);
        reply.prompt_tokens = words;
    }
    if (auto n = answer.is_object() ? usage_count(answer, "completion_tokens") : std::nullopt) {
        reply.completion_tokens = *n;
    } else {
        // Counts the text before reasoning is split off, so the reasoning is included.
        reply.completion_tokens = count_words(raw);
    }
    const auto end = std::chrono::steady_clock::now();
    reply.elapsed_ms =
        end > start ? static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(end - start).count())
                    : 0;
    // A reply within the same millisecond gives a rate of 0 instead of a division by zero. 120
    // tokens in 1500 ms give 120 / 1.5 = 80.
    reply.tokens_per_second = reply.elapsed_ms == 0 ? 0.0
                                                    : static_cast<double>(reply.completion_tokens) /
                                                          (static_cast<double>(reply.elapsed_ms) / 1000.0);
    ReasoningSplit split = split_reasoning(raw);
    reply.content = std::move(split.content);
    reply.reasoning = std::move(split.reasoning_content);
    reply.tool_calls = tool_calls_from_choice(*choice);
    reply.finish_reason = finish_reason_of(*choice);
    return reply;
}

}  // namespace velkor::model
