// The runs that `skill` and `tool` share.
#include "cli/commands/registry/common.hpp"

#include <cstdio>

#include "cli/frame.hpp"
#include "cli/output.hpp"
#include "cli/readers.hpp"
#include "types/utf8.hpp"

namespace velkor::cli::registry {

namespace {

using frame::Errors;

// Each run here turns a Kind and the parsed options into one node call, then prints what comes
// back. The words of the Kind build the method name, header, spinner and messages, so skill and
// tool runs differ in those words and in what their caller passes. Control goes from frame::call
// to the printers, which read the answer member by member and put a fallback where one is absent
// or drop the line. list and search meet in print_entries, while print_entry and run_get share
// joined_strings. Nothing is kept between runs.
std::string s(std::string_view a, std::string_view b, std::string_view c = {}) {
    std::string out(a);
    out += b;
    out += c;
    return out;
}

// The string elements of an array member joined with ", "; nothing when the
// member is no array or holds no string.
std::optional<std::string> joined_strings(const ordered_json& object, std::string_view key) {
    // An absent member and one of another type end alike, without a value, so the caller decides
    // whether to drop its line or show an empty one.
    const ordered_json* list = json_member(object, key);
    if (list == nullptr || !list->is_array()) return std::nullopt;
    // Stays unset until the first string turns up, which keeps "no strings" apart from an empty
    // string: ["nlp", 3, "code"] gives "nlp, code", [3] gives nothing, and [""] gives a present
    // but empty text.
    std::optional<std::string> out;
    for (const auto& item : *list) {
        if (!item.is_string()) continue;
        if (out)
            *out += ", ";
        else
            out.emplace();
        *out += item.get<std::string>();
    }
    return out;
}

// The order of `lines` is the order on screen. Of the Kind only the id key is used here; the other
// keys are the same for both registries. The switch has no default, so a new Line value prints
// nothing until it has its own case.
void print_entry(const Kind& k, const ordered_json& entry, std::span<const Line> lines) {
    for (Line line : lines) {
        switch (line) {
            case Line::Id:
                print_field("ID", text_or(entry, k.id_arg, "?"));
                break;
            case Line::Name: {
                // Two lookups before the fixed text: an entry {"skill_id": "a1"} without a name
                // prints a1 as its name.
                auto name = json_member_text(entry, "name");
                if (!name) name = json_member_text(entry, k.id_arg);
                print_field("Name", name.value_or("Unnamed"));
                break;
            }
            case Line::Category:
                print_field("Category", text_or(entry, "category", "?"));
                break;
            case Line::Status:
                print_field("Status", text_or(entry, "status", "unknown"));
                break;
            case Line::Transport:
                print_field("Transport", text_or(entry, "transport", "mcp"));
                break;
            case Line::Endpoint:
                print_field("Endpoint", text_or(entry, "endpoint", "(no endpoint)"));
                break;
            case Line::Description: {
                const auto text = json_member_text(entry, "description");
                print_field("Description", text ? first_chars(*text, 80) : "No description");
                break;
            }
            case Line::Capabilities:
            // Both values print under one label and differ only in the key read. Skills ask for
            // RequiredCapabilities, the key their register call also sends.
            case Line::RequiredCapabilities: {
                const auto key = line == Line::Capabilities ? "capabilities" : "required_capabilities";
                if (auto caps = joined_strings(entry, key)) print_field("Capabilities", *caps);
                break;
            }
            case Line::BundleSha256: {
                // The nested object is checked before its digest is looked up. A missing or null
                // bundle drops the line, where Status or Category would print a fallback.
                const ordered_json* bundle = json_member(entry, "bundle");
                if (bundle == nullptr || !bundle->is_object()) break;
                if (auto sha = json_member_text(*bundle, "sha256")) print_field("Bundle SHA-256", *sha);
                break;
            }
        }
    }
}

// Prints the count even when it is 0 and leaves the "none found" message to the callers, whose
// wording differs. A blank line follows each entry, so the output also ends with one.
void print_entries(const Kind& k, const ordered_json& answer, std::string_view total_label,
                   std::span<const Line> lines) {
    // Only an array counts as entries. An object answer with two members also has size 2, and
    // indexing it by number would throw, so it is taken as 0 entries and the loop never runs.
    const std::size_t count = answer.is_array() ? answer.size() : 0;
    print_blank_line();
    print_field(total_label, std::to_string(count));
    print_blank_line();
    for (std::size_t i = 0; i < count; ++i) {
        print_entry(k, answer[i], lines);
        print_blank_line();
    }
}

}  // namespace

void run_list(const Kind& k, std::string_view rpc, ordered_json params, std::span<const Line> lines) {
    const std::string header = s(k.title, " Registry");
    const std::string spinner = s("Fetching ", k.plural, "...");
    const std::string prefix = s("Failed to list ", k.plural, ": ");
    // The title, not the noun, goes into the method name because of its capital: "velkor_list" +
    // "Skill" + "s" is velkor_listSkills. The params object travels as the single element of an
    // array, so {"limit": 20} is sent as [{"limit": 20}].
    const ordered_json answer = frame::call(rpc, {.method = s("velkor_list", k.title, "s"),
                                                  .params = ordered_json::array({std::move(params)}),
                                                  .header = header,
                                                  .spinner = spinner,
                                                  .errors = Errors::Prefix,
                                                  .context = prefix,
                                                  .clear_on_failure = true});
    print_entries(k, answer, s("Total ", k.title, "s"), lines);
    // Both tests are needed: empty() is false for an object with members, though print_entries has
    // just counted such an answer as 0.
    if (!answer.is_array() || answer.empty()) print_info(s("No ", k.plural, " found"));
}

// The query is used three times as typed: in the params, the spinner and the closing message. The
// limit is sent on every search, since the record holds 10 when the user gives none.
void run_search(const Kind& k, std::string_view rpc, const std::string& query, std::uint32_t limit,
                std::span<const Line> lines) {
    const std::string header = s("Search ", k.title, "s");
    const std::string spinner = "Searching for \"" + query + "\"...";
    const ordered_json answer =
        frame::call(rpc, {.method = s("velkor_search", k.title, "s"),
                          .params = frame::Params().add("query", query).add("limit", limit).in_array(),
                          .header = header,
                          .spinner = spinner,
                          .errors = Errors::Prefix,
                          .context = "Search failed: ",
                          .clear_on_failure = true});
    print_entries(k, answer, "Results", lines);
    if (!answer.is_array() || answer.empty()) print_info(s("No ", k.plural, " found for \"") + query + "\"");
}

// `sent` holds views, so the texts behind them must live until this returns. Its values are
// printed last and show what was asked for; the id and status above them are read from the answer.
void run_register(const Kind& k, std::string_view rpc, ordered_json params,
                  std::initializer_list<std::pair<std::string_view, std::string_view>> sent) {
    const std::string header = s("Register ", k.title);
    const std::string spinner = s("Registering ", k.noun, "...");
    const std::string prefix = s("Failed to register ", k.noun, ": ");
    const ordered_json answer = frame::call(rpc, {.method = s("velkor_register", k.title),
                                                  .params = ordered_json::array({std::move(params)}),
                                                  .header = header,
                                                  .spinner = spinner,
                                                  .errors = Errors::Prefix,
                                                  .context = prefix,
                                                  .clear_on_failure = true});
    print_blank_line();
    print_success(s(k.title, " registered successfully!"));
    const std::string id_label = s(k.title, " ID");
    frame::print_text_fields(answer, {{id_label, k.id_arg}, {"Status", "status"}});
    for (const auto& [label, value] : sent) print_field(label, value);
}

void run_use(const Kind& k, std::string_view rpc, const std::string& id, std::string_view option,
             const std::string& json_text, const std::function<ordered_json(ordered_json)>& params_of) {
    // The header is printed here instead of being handed to frame::call, because the option is
    // parsed in between: a JSON fault then appears under the header, before any spinner or
    // request.
    print_header(s("Use ", k.title));
    ordered_json value = parse_json_option(json_text, s(option, " is not valid JSON: "));
    const std::string spinner = s("Invoking ", k.noun, " ") + id + "...";
    const std::string prefix = s("Failed to invoke ", k.noun, ": ");
    // params_of runs once, while the options are being built, and takes over the parsed value.
    // This is the one run that sets a call kind; the others leave it at its default.
    const ordered_json answer = frame::call(rpc, {.method = s("velkor_use", k.title),
                                                  .params = ordered_json::array({params_of(std::move(value))}),
                                                  .spinner = spinner,
                                                  .errors = Errors::Prefix,
                                                  .context = prefix,
                                                  .kind = CallKind::Work,
                                                  .clear_on_failure = true});
    print_blank_line();
    print_success(s(k.title, " invoked successfully!"));
    print_blank_line();
    // A string output is written bare with a newline, so {"output": "hi"} prints hi without
    // quotes; any other type is printed as JSON. An answer without that member has its own members
    // listed instead.
    if (const ordered_json* output = json_member(answer, "output")) {
        if (output->is_string())
            write_stdout(output->get<std::string>() + "\n");
        else
            frame::print_json(*output);
    } else {
        frame::print_member_lines(answer);
    }
    print_blank_line();
}

// Lists whatever members the answer has, in the order they arrived, since ordered_json keeps
// insertion order. A member new to the node's answer shows up without a change here.
void run_get(const Kind& k, std::string_view rpc, const std::string& id) {
    const std::string header = s(k.title, " Details");
    const std::string spinner = s("Fetching ", k.noun, "...");
    const std::string prefix = s(k.title, " not found: ");
    const ordered_json answer = frame::call(rpc, {.method = s("velkor_get", k.title),
                                                  .params = frame::Params().add(k.id_arg, id).in_array(),
                                                  .header = header,
                                                  .spinner = spinner,
                                                  .errors = Errors::Prefix,
                                                  .context = prefix,
                                                  .clear_on_failure = true});
    print_blank_line();
    // Without this check an array answer would be listed under its indexes, "0", "1" and so on,
    // because items() also walks arrays.
    if (!answer.is_object()) return;
    for (const auto& [name, value] : answer.items()) {
        // ["a", "b"] prints as "a, b". An array holding no string still prints its name, with an
        // empty value.
        if (value.is_array())
            print_field(name, joined_strings(answer, name).value_or(""));
        else
            print_field(name, frame::unquoted_form(value));
    }
}

// The id shown is the argument, not one read from the answer. An absent invocation count reads as
// 0, while an absent rate or latency reads as N/A, so a missing measurement is not taken for a
// measured zero.
void run_usage(const Kind& k, std::string_view rpc, const std::string& id) {
    const std::string header = s(k.title, " Usage");
    const ordered_json answer = frame::call(rpc, {.method = s("velkor_get", k.title, "Usage"),
                                                  .params = frame::Params().add(k.id_arg, id).in_array(),
                                                  .header = header,
                                                  .spinner = "Fetching usage..."});
    print_field(s(k.title, " ID"), id);
    // Counts of any width keep every digit; a rate of any size is a number.
    print_field("Total Invocations", json_member_unsigned_text(answer, "total_invocations").value_or("0"));
    std::string rate = "N/A";
    if (const auto v = json_member_f64(answer, "success_rate")) {
        char buf[400];  // the longest fixed form of a double is about 330 characters
        // The rate is read as a fraction of 1: 0.9876 becomes 98.76 and prints as 98.8%.
        std::snprintf(buf, sizeof buf, "%.1f%%", *v * 100.0);
        rate = buf;
    }
    print_field("Success Rate", rate);
    const auto latency = json_member_unsigned_text(answer, "avg_latency_ms");
    print_field("Avg Latency", latency ? *latency + "ms" : "N/A");
}

// The answer is dropped, so the success line rests on frame::call not returning normally after a
// failure.
void run_update(const Kind& k, std::string_view rpc, ordered_json params) {
    const std::string header = s("Update ", k.title);
    frame::call(rpc, {.method = s("velkor_update", k.title),
                      .params = ordered_json::array({std::move(params)}),
                      .header = header,
                      .spinner = "Updating..."});
    print_success(s(k.title, " updated!"));
}

void run_prune(const Kind& k, std::string_view rpc, const std::optional<std::uint64_t>& purge_after_secs,
               std::string_view format) {
    frame::print_header_for(format, s("Reconciling ", k.title, " Registry"));
    const std::string spinner = s("Running ", k.noun, " reconcile on node...");
    // Without an age the params stay null and no age is sent. With one they are a bare object such
    // as {"purge_after_secs": 3600}, not wrapped in an array as in the other runs.
    ordered_json params = nullptr;
    if (purge_after_secs) params = frame::Params().add("purge_after_secs", *purge_after_secs).take();
    const ordered_json answer = frame::call(rpc, {.method = s("velkor_prune", k.title, "Registry"),
                                                  .params = std::move(params),
                                                  .spinner = spinner});
    // Returns early to keep the success sentence out of the JSON output.
    if (frame::wants_json(format)) {
        frame::print_json(answer);
        return;
    }
    print_success(s(k.title, " reconcile complete: ") + std::to_string(count_or(answer, "purged")) +
                  s(" stale ", k.noun, "(s) purged"));
}

// "nlp, code,,math" becomes ["nlp", "code", "", "math"]. The parentheses matter: with braces the
// JSON type would wrap the list in a second array.
ordered_json capability_list(std::string_view text) { return ordered_json(split_commas(text, CommaPieces::Trimmed)); }

// All or nothing: with one or two of the three values the result is empty and no partial bundle is
// built. The digest is trimmed and lower-cased, so " AB12 " goes out as "ab12"; the locator and
// size go unchanged.
std::optional<ordered_json> bundle_of(const std::optional<std::string>& uri, const std::optional<std::string>& sha256,
                                      const std::optional<std::uint64_t>& size) {
    if (!uri || !sha256 || !size) return std::nullopt;
    return frame::Params()
        .add("uri", *uri)
        .add("sha256", types::ascii_lower(types::trim(*sha256)))
        .add("size_bytes", *size)
        .take();
}

}  // namespace velkor::cli::registry
