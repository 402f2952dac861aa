/*
 * Turns a model's reply into tool calls plus the remaining text, working on a private copy. One
 * pass runs per dialect in a fixed order, and a pass cuts the blocks it has handled out of the
 * copy, so later passes and the returned content no longer see them. Calls are therefore ordered
 * by dialect first and by position second. Inside a tool_call block several readers are tried, and
 * the first that yields a call wins. An opening tag without its closing tag ends its pass; the
 * last steps strip such leftovers.
 */
#include "model/tool_calls.hpp"

#include <array>
#include <cstdint>
#include <random>

#include <sys/random.h>

#include "types/encoding.hpp"
#include "types/utf8.hpp"

namespace velkor::model {
namespace {

using types::trim;
constexpr auto npos = std::string::npos;

// The length of the run of Unicode white space at the start of `s`.
std::size_t white_space_run(std::string_view s) { return s.size() - types::trim_start(s).size(); }

bool is_json_ws(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

// The end (exclusive) of the balanced span opening at `start`, or npos.
std::size_t balanced_span_end(std::string_view s, std::size_t start, char open, char close) {
    // `start` must be the index of an `open` character, as it is at the call sites here; the first
    // one raises the depth to 1. Brackets inside double-quoted strings do not count, and only the
    // given pair is tracked. For {"a":"}"} from 0, the brace at index 6 lies in a string, the one
    // at index 8 closes the span, and the result is 9.
    int depth = 0;
    bool in_string = false;
    for (std::size_t i = start; i < s.size(); ++i) {
        const char c = s[i];
        if (in_string) {
            if (c == '\\') {
                // Steps over the escaped character, so an escaped quote does not end the string. A
                // backslash as the last byte moves past the end, and the result is npos.
                ++i;
            } else if (c == '"') {
                in_string = false;
            }
            continue;
        }
        if (c == '"') {
            in_string = true;
        } else if (c == open) {
            ++depth;
        } else if (c == close) {
            --depth;
            if (depth == 0) return i + 1;
        }
    }
    return npos;
}

// Index after the separators (Unicode white space, ",", ":", "=", ">") at `i`.
std::size_t skip_separators(std::string_view s, std::size_t i) {
    // Separators may come in any mix and number, or not at all. The result can equal the size of
    // the text, so a caller must check it before indexing.
    while (i < s.size()) {
        const char c = s[i];
        if (c == ',' || c == ':' || c == '=' || c == '>') {
            ++i;
            continue;
        }
        const std::size_t ws = white_space_run(s.substr(i));
        if (ws == 0) break;
        i += ws;
    }
    return i;
}

// (a) The tag's JSON part read as JSON.
std::optional<ToolCall> read_json(std::string_view json_part) {
    // Valid JSON that is not an object with a string "name" gives nothing too, which lets the next
    // reader try the same block.
    if (auto v = parse_json_exact(json_part)) return tool_call_from_value(*v);
    return std::nullopt;
}

// (b) Keys followed by ">" instead of ":" repaired, then read as JSON.
std::optional<ToolCall> read_repaired(std::string_view part) {
    std::string out;
    out.reserve(part.size());
    // A string counts as a key when the last significant character before it is "{" or ",". In
    // {"name">"f"} the "{" makes "name" a key, so its ">" becomes ":"; "f" then follows ":" and is
    // copied as a plain value. A string in an array can also look like a key, but nothing changes
    // unless ">" follows it.
    char last = '\0';  // last character neither white space nor in a string
    bool repaired = false;
    std::size_t i = 0;
    while (i < part.size()) {
        const char c = part[i];
        if (c != '"') {
            out += c;
            if (!is_json_ws(c)) last = c;
            ++i;
            continue;
        }
        const bool key = last == '{' || last == ',';
        // Copy the whole string, escapes included.
        std::size_t j = i + 1;
        // An unclosed string, or one that ends in a backslash, carries j to the end or beyond, so
        // the end is clamped before the copy.
        while (j < part.size() && part[j] != '"') {
            if (part[j] == '\\') ++j;
            ++j;
        }
        const std::size_t end = std::min(j + 1, part.size());
        out.append(part.substr(i, end - i));
        i = end;
        last = '"';
        if (!key) continue;
        const std::size_t ws = white_space_run(part.substr(i));
        out.append(part.substr(i, ws));
        i += ws;
        if (i < part.size() && part[i] == '>') {
            out += ':';
            last = ':';
            repaired = true;
            ++i;
        }
    }
    // Without a repair the output equals the input, which read_json has already refused before
    // this reader is tried.
    if (!repaired) return std::nullopt;
    return read_json(out);
}

// Accepts 1 to 64 bytes of ASCII letters, digits, "_", "-" and ".". It separates real names from
// scraps of markup in the readers that cut a name out of tags.
bool valid_function_name(std::string_view name) {
    if (name.empty() || name.size() > 64) return false;
    for (const char c : name) {
        const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                        c == '_' || c == '-' || c == '.';
        if (!ok) return false;
    }
    return true;
}

// (c) A bare name before "<arg_key>" / "<parameter=" / "<arg_value>" tags.
std::optional<ToolCall> read_tagged(std::string_view inner) {
    // The head is the text before the earliest marker, whichever of the three that is; a name is
    // looked for only there.
    std::size_t head_end = inner.size();
    bool has_marker = false;
    for (std::string_view m : {"<arg_key>", "<parameter=", "<arg_value>"}) {
        const std::size_t p = inner.find(m);
        if (p != npos) {
            has_marker = true;
            head_end = std::min(head_end, p);
        }
    }
    if (!has_marker) return std::nullopt;
    const std::string_view head = inner.substr(0, head_end);
    // Splitting at the quotes and searching from the back finds the name closest to the
    // parameters. The head '{"name": "f", ' splits into "{", "name", ": ", "f" and ", "; the last
    // piece is no valid name, so "f" is taken. A head without quotes is a single piece.
    std::vector<std::string_view> pieces;
    std::size_t from = 0;
    for (;;) {
        const std::size_t q = head.find('"', from);
        pieces.push_back(head.substr(from, q == npos ? npos : q - from));
        if (q == npos) break;
        from = q + 1;
    }
    // Only a piece that can be a function name names the call: punctuation
    // left between quotes (the "," of '{"name": "f", <arg_key>') is skipped.
    for (auto it = pieces.rbegin(); it != pieces.rend(); ++it) {
        const std::string_view t = trim(*it);
        if (!t.empty() && t != "name" && valid_function_name(t)) {
            return ToolCall{fresh_tool_call_id(), std::string(t), parse_xml_params(inner)};
        }
    }
    return std::nullopt;
}

// A "<function=NAME>...</function>" block as the whole inner text (the layout
// some families put inside their tool-call tags).
std::optional<ToolCall> read_function_block(std::string_view inner) {
    // Expects trimmed text, since the tag must stand at the very start. The 10 is the length of
    // "<function=". Quotes around the name are dropped, and text after the closing tag is ignored.
    if (!inner.starts_with("<function=")) return std::nullopt;
    const std::size_t gt = inner.find('>', 10);
    if (gt == npos) return std::nullopt;
    const std::size_t fe = inner.find("</function>", gt);
    if (fe == npos) return std::nullopt;
    std::string_view name = trim(inner.substr(10, gt - 10));
    while (!name.empty() && name.front() == '"') name.remove_prefix(1);
    while (!name.empty() && name.back() == '"') name.remove_suffix(1);
    if (!valid_function_name(name)) return std::nullopt;
    return ToolCall{fresh_tool_call_id(), std::string(name), parse_xml_params(inner.substr(gt + 1, fe - gt - 1))};
}

// (d) A quoted "name" and an arguments object found anywhere.
std::optional<ToolCall> read_loose(std::string_view inner) {
    const std::size_t at = inner.find("\"name\"");
    if (at == npos) return std::nullopt;
    // Starts behind the 6 bytes of the quoted key. What follows the separators must be a quote, so
    // a number or an object as the name gives no call.
    std::size_t i = skip_separators(inner, at + 6);
    if (i >= inner.size() || inner[i] != '"') return std::nullopt;
    std::string name;
    for (++i; i < inner.size() && inner[i] != '"'; ++i) {
        if (inner[i] == '\\') {
            ++i;
            if (i >= inner.size()) break;
        }
        name += inner[i];
    }
    if (name.empty()) return std::nullopt;
    Json args = Json::object();
    // The first key whose next braced span is complete and parses supplies the arguments. If none
    // does, the call is still returned, with an empty object.
    for (std::string_view key : {"\"input\"", "\"arguments\"", "\"parameters\""}) {
        const std::size_t k = inner.find(key);
        if (k == npos) continue;
        const std::size_t brace = inner.find('{', skip_separators(inner, k + key.size()));
        if (brace == npos) continue;
        const std::size_t end = balanced_span_end(inner, brace, '{', '}');
        if (end == npos) continue;
        if (auto v = parse_json_exact(inner.substr(brace, end - brace))) {
            args = std::move(*v);
            break;
        }
    }
    return ToolCall{fresh_tool_call_id(), std::move(name), std::move(args)};
}

// The value of `attr="..."` in a tag; nothing when missing, empty or unclosed.
std::optional<std::string> tag_attribute(std::string_view tag, std::string_view attr) {
    // An empty value counts as missing: name="" yields no call, and id="" leads to a fresh id.
    const std::string needle = std::string(attr) + "=\"";
    const std::size_t p = tag.find(needle);
    if (p == npos) return std::nullopt;
    const std::size_t start = p + needle.size();
    const std::size_t end = tag.find('"', start);
    if (end == npos || end == start) return std::nullopt;
    return std::string(tag.substr(start, end - start));
}

void remove_all(std::string& s, std::string_view what) {
    // `what` must not be empty, or the loop would never end. After an erase the following text has
    // moved to p, so the search goes on from there.
    for (std::size_t p = s.find(what); p != npos; p = s.find(what, p)) s.erase(p, what.size());
}

}  // namespace

std::optional<Json> parse_json_exact(std::string_view text) {
    // With exceptions off, a syntax error comes back as a discarded value. The readers try text
    // that may well not be JSON, so a failure is an ordinary result here.
    Json v = Json::parse(text.begin(), text.end(), nullptr, /*allow_exceptions=*/false);
    if (v.is_discarded()) return std::nullopt;
    return v;
}

std::string fresh_tool_call_id() {
    std::array<std::uint8_t, 16> b{};
    std::size_t got = 0;
    // getrandom may deliver fewer bytes than asked or fail when interrupted; the loop asks again
    // for the rest and leaves only with all 16 bytes filled.
    while (got < b.size()) {
        const ssize_t n = ::getrandom(b.data() + got, b.size() - got, 0);
        if (n > 0) got += static_cast<std::size_t>(n);
    }
    // Sets the UUID version and variant bits and keeps the other random bits: 0xAB in byte 6
    // becomes 0x4B, and 0xFF in byte 8 becomes 0xBF.
    b[6] = static_cast<std::uint8_t>((b[6] & 0x0F) | 0x40);
    b[8] = static_cast<std::uint8_t>((b[8] & 0x3F) | 0x80);
    return "toolu_" + types::hex_encode(b);
}

std::optional<ToolCall> tool_call_from_value(const Json& value) {
    if (!value.is_object()) return std::nullopt;
    const auto name = value.find("name");
    if (name == value.end() || !name->is_string()) return std::nullopt;
    ToolCall call;
    call.name = name->get<std::string>();
    call.arguments = Json::object();
    // The first key present decides, whatever its value, and later ones are ignored. A string that
    // holds JSON is replaced by the parsed value; any other string stays as it is. Without any of
    // the keys the arguments are an empty object.
    for (const char* key : {"input", "arguments", "parameters"}) {
        const auto it = value.find(key);
        if (it == value.end()) continue;
        call.arguments = *it;
        if (it->is_string()) {
            if (auto parsed = parse_json_exact(it->get_ref<const std::string&>())) {
                call.arguments = std::move(*parsed);
            }
        }
        break;
    }
    const auto id = value.find("id");
    call.id = id != value.end() && id->is_string() ? id->get<std::string>() : fresh_tool_call_id();
    return call;
}

// 5 becomes a number and true a boolean, while Paris, which is not JSON, becomes a string. A
// quoted "5" stays a string without its quotes, and empty text becomes an empty string.
Json parse_param_value(std::string_view text) {
    const std::string_view t = trim(text);
    if (auto v = parse_json_exact(t)) return std::move(*v);
    return Json(std::string(t));
}

Json parse_xml_params(std::string_view text) {
    // Two passes over the same text fill one object, first the arg_key pairs, then the parameter
    // tags; a repeated name keeps the later value. An incomplete pair ends its pass, but pairs
    // already read stay.
    Json args = Json::object();
    std::size_t pos = 0;
    for (;;) {
        const std::size_t ks = text.find("<arg_key>", pos);
        if (ks == npos) break;
        const std::size_t ke = text.find("</arg_key>", ks + 9);
        if (ke == npos) break;
        const std::size_t vs = text.find("<arg_value>", ke + 10);
        if (vs == npos) break;
        const std::size_t ve = text.find("</arg_value>", vs + 11);
        if (ve == npos) break;
        // The numbers are tag lengths: 9 and 10 for the opening and closing arg_key, 11 and 12 for
        // arg_value. A key n with the value 5 adds "n": 5.
        args[std::string(trim(text.substr(ks + 9, ke - ks - 9)))] =
            parse_param_value(text.substr(vs + 11, ve - vs - 11));
        pos = ve + 12;
    }
    pos = 0;
    for (;;) {
        const std::size_t ps = text.find("<parameter=", pos);
        if (ps == npos) break;
        const std::size_t gt = text.find('>', ps + 11);
        if (gt == npos) break;
        const std::size_t pe = text.find("</parameter>", gt + 1);
        if (pe == npos) break;
        args[std::string(trim(text.substr(ps + 11, gt - ps - 11)))] =
            parse_param_value(text.substr(gt + 1, pe - gt - 1));
        pos = pe + 12;
    }
    return args;
}

ParsedToolCalls parse_tool_calls(std::string_view text) {
    // Positions and views into this copy hold only until the next erase, so a call is built with
    // its own strings before its block is cut.
    std::string t(text);
    std::vector<ToolCall> calls;

    // 1. <tool_call> ... </tool_call>
    for (;;) {
        const std::size_t s = t.find("<tool_call>");
        if (s == npos) break;
        const std::size_t e = t.find("</tool_call>", s + 11);
        if (e == npos) break;
        const std::string inner(trim(std::string_view(t).substr(s + 11, e - s - 11)));
        const std::size_t brace = inner.find('{');
        const std::string_view json_part =
            brace == npos ? std::string_view(inner) : std::string_view(inner).substr(brace);
        // The order matters: read_loose takes a quoted "name" from anywhere in the block, even
        // from inside a parameter's value, so it runs after the stricter readers.
        std::optional<ToolCall> call = read_function_block(inner);
        if (!call) call = read_json(json_part);
        if (!call) call = read_repaired(json_part);
        if (!call) call = read_tagged(inner);
        if (!call) call = read_loose(inner);
        if (call) calls.push_back(std::move(*call));
        // The block goes even when no reader understood it; otherwise the next round would find
        // the same block again without end.
        t.erase(s, e + 12 - s);
    }

    // 2. <function=name> ... </function>
    for (std::size_t pos = 0;;) {
        const std::size_t fs = t.find("<function=", pos);
        if (fs == npos) break;
        const std::size_t ns = fs + 10;
        const std::size_t gt = t.find('>', ns);
        if (gt == npos) break;
        const std::size_t fe = t.find("</function>", gt);
        if (fe == npos) break;
        std::string_view name = trim(std::string_view(t).substr(ns, gt - ns));
        while (!name.empty() && name.front() == '"') name.remove_prefix(1);
        while (!name.empty() && name.back() == '"') name.remove_suffix(1);
        // A block with an unusable name stays, and the search moves past its opening tag so that
        // the loop advances. Steps 7 and 8 later strip just the tags: "<function=a
        // b>hi</function>" leaves "hi" as content.
        if (!valid_function_name(name)) {
            pos = ns;
            continue;
        }
        calls.push_back(ToolCall{fresh_tool_call_id(), std::string(name),
                                 parse_xml_params(std::string_view(t).substr(gt + 1, fe - gt - 1))});
        t.erase(fs, fe + 11 - fs);
    }

    // 3. <tool_use name="..." id="..."> {...} </tool_use>
    for (;;) {
        const std::size_t s = t.find("<tool_use ");
        if (s == npos) break;
        const std::size_t gt = t.find('>', s + 10);
        if (gt == npos) break;
        const std::size_t ce = t.find("</tool_use>", gt + 1);
        if (ce == npos) break;
        const std::string_view tag = std::string_view(t).substr(s, gt + 1 - s);
        // A block without a name yields no call but is still erased. A body without a readable
        // object gives a call with empty arguments.
        if (auto name = tag_attribute(tag, "name")) {
            Json args = Json::object();
            const std::string_view body = trim(std::string_view(t).substr(gt + 1, ce - gt - 1));
            const std::size_t brace = body.find('{');
            if (brace != npos) {
                const std::size_t end = balanced_span_end(body, brace, '{', '}');
                if (end != npos) {
                    if (auto v = parse_json_exact(body.substr(brace, end - brace))) args = std::move(*v);
                }
            }
            auto id = tag_attribute(tag, "id");
            calls.push_back(ToolCall{id ? std::move(*id) : fresh_tool_call_id(), std::move(*name),
                                     std::move(args)});
        }
        t.erase(s, ce + 11 - s);
    }

    // 4. <|python_tag|>{...} up to <|eom_id|> / <|eot_id|> / the end
    for (;;) {
        const std::size_t p = t.find("<|python_tag|>");
        if (p == npos) break;
        const std::size_t bs = p + 14;
        // npos is the largest value of its type, so min picks the earlier of the markers present
        // and gives npos only when both are missing. Both markers are 10 bytes long, hence the one
        // offset in the erase below.
        const std::size_t end = std::min(t.find("<|eom_id|>", bs), t.find("<|eot_id|>", bs));
        const std::string_view body =
            std::string_view(t).substr(bs, end == npos ? npos : end - bs);
        if (auto v = parse_json_exact(trim(body))) {
            if (auto call = tool_call_from_value(*v)) calls.push_back(std::move(*call));
        }
        if (end == npos) {
            t.erase(p);
        } else {
            t.erase(p, end + 10 - p);
        }
    }

    // 5. [TOOL_CALLS] [ {...}, ... ]
    if (const std::size_t m = t.find("[TOOL_CALLS]"); m != npos) {
        // Only the first marker is read, and white space may stand between it and the array.
        // Elements that are no call are skipped without losing the others.
        const std::size_t open = m + 12 + white_space_run(std::string_view(t).substr(m + 12));
        if (open < t.size() && t[open] == '[') {
            const std::size_t end = balanced_span_end(t, open, '[', ']');
            if (end != npos) {
                if (auto v = parse_json_exact(std::string_view(t).substr(open, end - open));
                    v && v->is_array()) {
                    for (const auto& element : *v) {
                        if (auto call = tool_call_from_value(element)) calls.push_back(std::move(*call));
                    }
                }
                t.erase(m, end - m);
            }
        }
    }

    // 6. The whole reply as one call object.
    if (calls.empty()) {
        // Tried only when no pass found a call, so a JSON object beside real calls stays text. An
        // object without a string "name", such as {"answer": 1}, also remains the reply's content.
        const std::string_view whole = trim(t);
        if (!whole.empty() && whole.front() == '{' && whole.back() == '}') {
            if (auto v = parse_json_exact(whole)) {
                if (auto call = tool_call_from_value(*v)) {
                    calls.push_back(std::move(*call));
                    t.clear();
                }
            }
        }
    }

    // 7. Leftover closing tags and markers.
    for (std::string_view token : {"</tool_use>", "</tool_call>", "<tool_call>", "</function>",
                                   "</parameter>", "</invoke>", "<|eom_id|>", "<|python_tag|>"}) {
        remove_all(t, token);
    }
    // 8. Leftover opening tags, through their ">" (or to the end without one).
    for (std::string_view open : {"<tool_use ", "<function=", "<parameter="}) {
        for (std::size_t p = t.find(open); p != npos; p = t.find(open)) {
            const std::size_t gt = t.find('>', p + open.size());
            if (gt == npos) {
                t.erase(p);
                break;
            }
            t.erase(p, gt + 1 - p);
        }
    }
    return ParsedToolCalls{std::string(trim(t)), std::move(calls)};
}

}  // namespace velkor::model
