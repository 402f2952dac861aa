/*
 * Turns the raw reply text of one model family into visible content, tool calls and reasoning.
 * parse_vurn_tambour_reply tries its sources in a fixed order and returns at the first that yields
 * calls: messages addressed with "to=", then "<atem:invoke>" elements, then the general
 * parse_tool_calls. Arguments from the first two go through parse_invoke_arguments, which falls
 * back to an empty object. Malformed pieces are skipped or end the scan they occur in.
 */
#include "model/vurn_tambour.hpp"

#include "model/tool_calls.hpp"
#include "types/utf8.hpp"

namespace velkor::model {
namespace {

constexpr auto npos = std::string_view::npos;

// Requires 1 to 64 ASCII letters, digits, '_', '-' or '.', so that prose which happens to contain
// "to=" before a message marker is not taken for an address.
bool valid_recipient(std::string_view r) {
    if (r.empty() || r.size() > 64) return false;
    for (const char c : r) {
        const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' ||
                        c == '-' || c == '.';
        if (!ok) return false;
    }
    return true;
}

// The value of name="..." in a tag's attribute text; nothing when missing or unterminated.
std::optional<std::string> name_attribute(std::string_view attrs) {
    constexpr std::string_view kNeedle = "name=\"";
    const auto p = attrs.find(kNeedle);
    if (p == npos) return std::nullopt;
    const auto start = p + kNeedle.size();
    const auto end = attrs.find('"', start);
    if (end == npos) return std::nullopt;
    return std::string(attrs.substr(start, end - start));
}

void append_line(std::string& buffer, std::string_view body) {
    if (body.empty()) return;
    if (!buffer.empty()) buffer += '\n';
    buffer += body;
}

// `what` must not be empty: find() would match at once and erase nothing, so the loop would not
// end.
void remove_all(std::string& s, std::string_view what) {
    for (auto p = s.find(what); p != std::string::npos; p = s.find(what, p)) s.erase(p, what.size());
}

}  // namespace

Json parse_invoke_arguments(std::string_view raw) {
    const std::string_view body = types::trim(raw);
    if (body.empty()) return Json::object();
    // A body that starts with '{' but does not parse falls through to the element scan below.
    if (body.front() == '{') {
        if (auto v = parse_json_exact(body)) return std::move(*v);
    }
    if (body.find("<atem:") != npos) {
        Json args = Json::object();
        bool any = false;
        std::size_t pos = 0;
        for (;;) {
            const auto open = body.find("<atem:parameter", pos);
            if (open == npos) break;
            // The offsets are tag lengths: 15 for "<atem:parameter" and 17 for its closing tag. An
            // unfinished element stops the scan, and parameters already read are kept.
            const auto gt = body.find('>', open + 15);
            if (gt == npos) break;
            const auto close = body.find("</atem:parameter>", gt + 1);
            if (close == npos) break;
            if (auto name = name_attribute(body.substr(open + 15, gt - open - 15))) {
                args[*name] = parse_param_value(body.substr(gt + 1, close - gt - 1));
                any = true;
            }
            pos = close + 17;
        }
        if (any) return args;
    }
    return Json::object();
}

VurnTambourReply parse_vurn_tambour_reply(std::string_view text, std::optional<std::string> given_reasoning) {
    static constexpr std::string_view kEnds[] = {"<|eom|>", "<|eot|>", "<|start|>", "<|end|>", "<|return|>",
                                                 "<|channel|>"};
    std::string reasoning_buf;
    std::string visible_buf;
    std::vector<ToolCall> calls;

    // 1. Addressed messages.
    for (std::size_t pos = 0;;) {
        const auto to = text.find("to=", pos);
        if (to == npos) break;
        const auto msg = text.find("<|message|>", to + 3);
        if (msg == npos) break;
        const std::string_view recipient = types::trim(text.substr(to + 3, msg - to - 3));
        if (!valid_recipient(recipient)) {
            // Resume just past this "to=", not past the marker, so that a later one gets its turn:
            // in "to=a to=user<|message|>" the first try yields "a to=user" and fails, the second
            // yields "user".
            pos = to + 3;
            continue;
        }
        const std::size_t body_start = msg + 11;
        std::size_t body_end = text.size();
        // The body ends at the earliest of these markers, or at the end of the text when none
        // follows.
        for (const auto end : kEnds) {
            if (const auto e = text.find(end, body_start); e != npos) body_end = std::min(body_end, e);
        }
        const std::string_view body = types::trim(text.substr(body_start, body_end - body_start));
        // Continuing after the body keeps a "to=" inside it from starting another message.
        pos = body_end;
        if (recipient == "self") {
            append_line(reasoning_buf, body);
        } else if (recipient == "user") {
            append_line(visible_buf, body);
        } else {
            calls.push_back(ToolCall{fresh_tool_call_id(), std::string(recipient), parse_invoke_arguments(body)});
        }
    }

    // 2.
    std::string content(types::trim(visible_buf));
    std::optional<std::string> reasoning;
    if (const std::string_view r = types::trim(reasoning_buf); !r.empty()) reasoning = std::string(r);
    // A given text wins even when it is empty; only nullopt lets the "self" messages through.
    if (given_reasoning) reasoning = std::move(given_reasoning);
    if (!calls.empty()) return {std::move(content), std::move(calls), std::move(reasoning)};

    // 3.
    std::string fallback;
    if (!content.empty()) {
        fallback = content;
    } else if (text.find("<|message|>") == npos && text.find("<|start|>") == npos) {
        fallback = std::string(text);
    }

    // 4. Invoke elements.
    std::string copy(text);
    for (;;) {
        const auto open = copy.find("<atem:invoke");
        if (open == std::string::npos) break;
        const auto gt = copy.find('>', open + 12);
        if (gt == std::string::npos) break;
        const auto close = copy.find("</atem:invoke>", gt);
        if (close == std::string::npos) break;
        auto name = name_attribute(std::string_view(copy).substr(open + 12, gt - open - 12));
        if (!name || name->empty()) break;
        // Name and arguments are extracted before the erase below, which changes the text that the
        // views point into. Each pass shortens the copy, so searching again from its start still
        // ends.
        calls.push_back(ToolCall{fresh_tool_call_id(), std::move(*name),
                                 parse_invoke_arguments(types::trim(std::string_view(copy).substr(gt + 1, close - gt - 1)))});
        copy.erase(open, close + 14 - open);
    }
    // 5.
    for (std::string_view tag : {"<atem:function_calls>", "</atem:function_calls>", "</atem:invoke>", "</atem:parameter>"}) {
        remove_all(copy, tag);
    }
    if (!calls.empty()) return {std::string(types::trim(copy)), std::move(calls), std::move(reasoning)};

    // 7.
    ParsedToolCalls parsed = parse_tool_calls(fallback);
    return {std::move(parsed.content), std::move(parsed.calls), std::move(reasoning)};
}

}  // namespace velkor::model
