// The parser, the help renderer and the value readers of the grammar engine.
#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <string>

#include "cli/grammar/grammar.hpp"
#include "cli/readers.hpp"
#include "types/error.hpp"
#include "types/encoding.hpp"
#include "types/env.hpp"
#include "types/utf8.hpp"

namespace velkor::cli::grammar {

// ---------------------------------------------------------------------------
// Matches
// ---------------------------------------------------------------------------

ArgMatch* Matches::find(std::string_view id) {
    for (auto& a : args)
        if (a.id == id) return &a;
    return nullptr;
}

const ArgMatch* Matches::find(std::string_view id) const {
    for (const auto& a : args)
        if (a.id == id) return &a;
    return nullptr;
}

std::pair<std::string, std::unique_ptr<Matches>> Matches::take_sub() {
    std::pair<std::string, std::unique_ptr<Matches>> out{std::move(sub_name), std::move(sub)};
    sub_name.clear();
    return out;
}

// ---------------------------------------------------------------------------
// Value readers
// ---------------------------------------------------------------------------

namespace detail {

namespace {

using Fault = types::ParsedUnsigned::Fault;

// Decimal digits with one optional '+', wide enough for every integer field;
// the caller checks its own range.
types::ParsedUnsigned read_decimal(std::string_view text) { return types::parse_unsigned(text, 10, ~u128{0}); }

// The text after a leading minus sign, when a number without a sign of its
// own follows it ("-+5" and "-" alone are no negative numbers).
std::optional<std::string_view> after_minus(std::string_view raw) {
    if (raw.size() < 2 || raw[0] != '-' || raw[1] == '+') return std::nullopt;
    return raw.substr(1);
}

bool is_syntax_fault(const types::ParsedUnsigned& parsed) {
    return parsed.fault == Fault::empty || parsed.fault == Fault::invalid_digit;
}

}  // namespace

std::optional<std::string> check_signed(std::string_view raw, long long min, long long max) {
    const auto magnitude = after_minus(raw);
    const auto parsed = read_decimal(magnitude.value_or(raw));
    if (is_syntax_fault(parsed)) return std::string(parsed.reason());
    // Compared as signed 128-bit numbers; a larger magnitude is outside every range.
    const auto v = static_cast<__int128>(parsed.value);
    const auto value = magnitude ? -v : v;
    if (!parsed || parsed.value > (u128{1} << 126) || value < min || value > max)
        return std::string(raw) + " is not in " + std::to_string(min) + ".." + "=" + std::to_string(max);
    return std::nullopt;
}

std::optional<std::string> check_unsigned(std::string_view raw, unsigned long long max) {
    // A negative number is out of range rather than malformed. Fields
    // narrower than 64 bits are read as a signed 64-bit number first, so
    // "-0" is their 0; a 64-bit field takes no sign but "+".
    const auto magnitude = after_minus(raw);
    const auto parsed = read_decimal(magnitude.value_or(raw));
    if (is_syntax_fault(parsed)) return std::string(parsed.reason());
    const bool negative_zero = magnitude && parsed && parsed.value == 0 && max < (1ULL << 63);
    if ((magnitude && !negative_zero) || !parsed || parsed.value > max)
        return std::string(raw) + " is not in 0..=" + std::to_string(max);
    return std::nullopt;
}

std::optional<std::string> check_u128(std::string_view raw) {
    const auto parsed = read_decimal(raw);
    if (!parsed) return std::string(parsed.reason());
    return std::nullopt;
}

std::optional<std::string> check_float(std::string_view raw) {
    // The one float reader of the program: a decimal literal or inf,
    // infinity, nan with an optional sign; no C-library extras.
    try {
        (void)parse_f64(raw);
    } catch (const Error& e) {
        return e.message();
    }
    return std::nullopt;
}

std::optional<std::string> check_bool(std::string_view raw) {
    if (raw == "true" || raw == "false") return std::nullopt;
    return "value was not a boolean";
}

long long to_signed(const std::string& raw) {
    long long v = 0;
    std::string_view s = raw;
    if (!s.empty() && s.front() == '+') s.remove_prefix(1);
    std::from_chars(s.data(), s.data() + s.size(), v);
    return v;
}

unsigned long long to_unsigned(const std::string& raw) {
    unsigned long long v = 0;
    std::string_view s = raw;
    if (!s.empty() && s.front() == '+') s.remove_prefix(1);
    std::from_chars(s.data(), s.data() + s.size(), v);
    return v;
}

u128 to_u128(const std::string& raw) { return read_decimal(raw).value; }

double to_double(const std::string& raw) { return parse_f64(raw); }

float to_float(const std::string& raw) { return parse_f32(raw); }

bool to_bool(const std::string& raw) { return raw == "true"; }

void missing_required(std::string_view id) {
    throw UsageError("the following required argument was not provided: " + std::string(id));
}

void missing_subcommand() { throw UsageError("a subcommand is required but one was not provided"); }

void unknown_subcommand(std::string_view name) {
    throw UsageError("the subcommand '" + std::string(name) + "' wasn't recognized");
}

void read_args(std::span<const ArgSpec> args, void* record, Matches& m) {
    for (const auto& a : args) {
        ArgMatch* match = m.find(a.id);
        if (!match) {
            if (!a.field_optional) missing_required(a.id);
            continue;
        }
        if (a.store) a.store(record, match);
    }
}

}  // namespace detail

// ---------------------------------------------------------------------------
// Help
// ---------------------------------------------------------------------------

namespace {

constexpr std::string_view kHelpSubAbout = "Print this message or the help of the given subcommand(s)";

std::vector<std::string_view> split_list(std::string_view s, char sep = ',') {
    std::vector<std::string_view> out;
    while (!s.empty()) {
        auto p = s.find(sep);
        out.push_back(s.substr(0, p));
        if (p == std::string_view::npos) break;
        s.remove_prefix(p + 1);
    }
    return out;
}

std::string upper_id(std::string_view id) {
    std::string s(id);
    for (auto& c : s) c = (c >= 'a' && c <= 'z') ? static_cast<char>(c - 32) : c;
    return s;
}

std::string value_name_of(const ArgSpec& a) {
    return a.vname.empty() ? upper_id(a.id) : std::string(a.vname);
}

// How an argument is named in messages: --rpc <RPC>, --detailed, <ADDRESS>.
std::string display(const ArgSpec& a) {
    if (a.positional) {
        std::string s = "<" + value_name_of(a) + ">";
        if (a.multiple) s += "...";
        return s;
    }
    std::string s = a.long_name.empty() ? std::string("-") + a.short_name : "--" + std::string(a.long_name);
    if (a.kind == ArgKind::Value) {
        s += " <" + value_name_of(a) + ">";
        if (a.multiple && !a.delimiter) s += "...";
    }
    return s;
}

std::span<const SubSpec> subs_of_spec(const CommandSpec& s) {
    if (!s.subs.empty()) return s.subs;
    if (s.nested) return s.nested().subs;
    return {};
}

bool requires_sub(const CommandSpec& s) {
    return s.subcommand_required || (s.nested && s.nested().subcommand_required);
}

bool is_required(const ArgSpec& a) {
    if (a.kind == ArgKind::Flag) return false;
    return a.required || (!a.field_optional && !a.has_default);
}

// One level of the command path while rendering or parsing.
struct PathLevel {
    std::string name;
    const CommandSpec* spec;
    std::string_view about;
    std::string_view long_about;
};

std::string usage_of(const ProgramSpec& program, const std::vector<PathLevel>& chain) {
    std::string u = std::string(program.name);
    for (std::size_t i = 1; i < chain.size(); ++i) u += " " + chain[i].name;
    const CommandSpec& s = *chain.back().spec;
    u += " [OPTIONS]";
    for (const auto& a : s.args) {
        if (a.positional || a.hidden || !is_required(a)) continue;
        u += " " + display(a);
    }
    for (const auto& a : s.args) {
        if (!a.positional || a.hidden) continue;
        std::string v = value_name_of(a);
        if (is_required(a)) u += " <" + v + ">";
        else u += " [" + v + "]";
        if (a.multiple) u += "...";
    }
    if (!subs_of_spec(s).empty()) u += requires_sub(s) ? " <COMMAND>" : " [COMMAND]";
    return u;
}

struct HelpRow {
    std::string left;
    std::string right;
};

void append_section(std::string& out, std::string_view title, const std::vector<HelpRow>& rows) {
    if (rows.empty()) return;
    std::size_t width = 0;
    for (const auto& r : rows) width = std::max(width, r.left.size());
    out += "\n";
    out += title;
    out += ":\n";
    // Every line of a help text starts at the help column; a blank line
    // between paragraphs stays empty.
    const std::string column(width + 4, ' ');
    for (const auto& r : rows) {
        std::string line = "  " + r.left;
        if (!r.right.empty()) {
            line.append(width - r.left.size() + 2, ' ');
            for (std::size_t start = 0;;) {
                const std::size_t end = r.right.find('\n', start);
                line.append(r.right, start, end == std::string::npos ? std::string::npos : end - start);
                if (end == std::string::npos) break;
                line += '\n';
                start = end + 1;
                if (start < r.right.size() && r.right[start] != '\n') line += column;
            }
        }
        out += line + "\n";
    }
}

std::string arg_help_text(const ArgSpec& a, bool long_form) {
    std::string h(long_form && !a.long_help.empty() ? a.long_help : a.help_text);
    auto add = [&](const std::string& extra) {
        if (!h.empty()) h += " ";
        h += extra;
    };
    if (!a.env.empty()) {
        std::string shown(a.env);
        if (a.env_value_shown) {
            if (const auto v = types::env_text(std::string(a.env).c_str())) shown += "=" + *v;
        }
        add("[env: " + shown + "]");
    }
    if (a.has_default && a.kind == ArgKind::Value) add("[default: " + std::string(a.default_value) + "]");
    if (!a.possible.empty()) {
        std::string list;
        for (auto v : split_list(a.possible)) {
            if (!list.empty()) list += ", ";
            list += v;
        }
        add("[possible values: " + list + "]");
    }
    return h;
}

std::vector<const ArgSpec*> inherited_globals(const std::vector<PathLevel>& chain) {
    std::vector<const ArgSpec*> out;
    const CommandSpec& self = *chain.back().spec;
    for (std::size_t i = 0; i + 1 < chain.size(); ++i) {
        for (const auto& a : chain[i].spec->args) {
            if (!a.global) continue;
            bool shadowed = std::any_of(self.args.begin(), self.args.end(),
                                        [&](const ArgSpec& o) { return o.id == a.id; });
            bool dup = std::any_of(out.begin(), out.end(), [&](const ArgSpec* o) { return o->id == a.id; });
            if (!shadowed && !dup) out.push_back(&a);
        }
    }
    return out;
}

std::string render_chain_help(const ProgramSpec& program, const std::vector<PathLevel>& chain, bool long_form) {
    const PathLevel& lvl = chain.back();
    const CommandSpec& s = *lvl.spec;
    std::string out;
    std::string_view about = (long_form && !lvl.long_about.empty()) ? lvl.long_about : lvl.about;
    if (!about.empty()) {
        out += about;
        out += "\n\n";
    }
    out += "Usage: " + usage_of(program, chain) + "\n";

    auto subs = subs_of_spec(s);
    if (!subs.empty()) {
        std::vector<HelpRow> rows;
        for (const auto& sub : subs) rows.push_back({std::string(sub.name), std::string(sub.about)});
        rows.push_back({"help", std::string(kHelpSubAbout)});
        append_section(out, "Commands", rows);
    }

    std::vector<HelpRow> positionals;
    for (const auto& a : s.args) {
        if (!a.positional || a.hidden) continue;
        std::string left = (is_required(a) ? "<" : "[") + value_name_of(a) + (is_required(a) ? ">" : "]");
        if (a.multiple) left += "...";
        positionals.push_back({left, arg_help_text(a, long_form)});
    }
    append_section(out, "Arguments", positionals);

    std::vector<HelpRow> options;
    auto add_option = [&](const ArgSpec& a) {
        if (a.positional || a.hidden) return;
        std::string left = a.short_name ? std::string("-") + a.short_name + (a.long_name.empty() ? "" : ", ") : "    ";
        if (!a.long_name.empty()) left += "--" + std::string(a.long_name);
        if (a.kind == ArgKind::Value) {
            left += " <" + value_name_of(a) + ">";
            if (a.multiple && !a.delimiter) left += "...";
        }
        options.push_back({left, arg_help_text(a, long_form)});
    };
    for (const auto& a : s.args) add_option(a);
    for (const auto* g : inherited_globals(chain)) add_option(*g);
    options.push_back({"-h, --help", "Print help"});
    if (chain.size() == 1 && !program.version.empty()) options.push_back({"-V, --version", "Print version"});
    append_section(out, "Options", options);
    return out;
}

std::string error_text(const ProgramSpec& program, const std::vector<PathLevel>& chain, std::string_view message) {
    std::string out = "error: " + std::string(message) + "\n\n";
    out += "Usage: " + usage_of(program, chain) + "\n\n";
    out += "For more information, try '--help'.\n";
    return out;
}

std::vector<PathLevel> root_chain(const ProgramSpec& program) {
    return {PathLevel{std::string(program.name), program.root, program.about, {}}};
}

// Walks `path` from the root; on an unknown word returns the word.
std::optional<std::string> walk(std::vector<PathLevel>& chain, const std::vector<std::string>& path) {
    for (const auto& word : path) {
        auto subs = subs_of_spec(*chain.back().spec);
        auto it = std::find_if(subs.begin(), subs.end(), [&](const SubSpec& s) { return s.name == word; });
        if (it == subs.end()) return word;
        const CommandSpec& child = it->spec();
        chain.push_back(PathLevel{word, &child, it->about, it->long_about});
    }
    return std::nullopt;
}

}  // namespace

std::string render_help(const ProgramSpec& program, const std::vector<std::string>& path, bool long_form) {
    auto chain = root_chain(program);
    walk(chain, path);
    return render_chain_help(program, chain, long_form);
}

std::string usage_error_text(const ProgramSpec& program, std::string_view message) {
    return error_text(program, root_chain(program), message);
}

// ---------------------------------------------------------------------------
// Parsing
// ---------------------------------------------------------------------------

namespace {

struct ExitRequest {
    int status;
    std::string out;
    std::string err;
};

class Parser {
public:
    Parser(const ProgramSpec& program, const std::vector<std::string>& args) : program_(program), args_(args) {}

    ParseResult run() {
        ParseResult r;
        std::optional<ExitRequest> exit;
        try {
            exit = parse_all();
        } catch (ExitRequest& e) {
            exit = std::move(e);
        }
        if (exit) {
            r.exit_status = exit->status;
            r.out = std::move(exit->out);
            r.err = std::move(exit->err);
        } else {
            r.matches = std::move(root_);
        }
        return r;
    }

private:
    struct Level {
        PathLevel path;
        Matches* m;
        std::size_t positional_index = 0;
        std::size_t tokens = 0;  // tokens consumed at this level
    };

    const ProgramSpec& program_;
    const std::vector<std::string>& args_;
    std::unique_ptr<Matches> root_;
    std::vector<Level> levels_;
    std::size_t pos_ = 0;

    std::vector<PathLevel> chain() const {
        std::vector<PathLevel> c;
        for (const auto& l : levels_) c.push_back(l.path);
        return c;
    }

    // The ends of a parse. The ones parse_all reaches itself (help, the
    // version, a word that is no command) are returned; the ones deep in the
    // value readers are thrown. Help, the version and a mistyped word are
    // what programs that run velkor many times meet most: unwinding the stack
    // would cost them a dozen page faults of unwind tables each time.
    ExitRequest failure(std::string_view message) const {
        return ExitRequest{2, {}, error_text(program_, chain(), message)};
    }

    [[noreturn]] void fail(std::string_view message) { throw failure(message); }

    ExitRequest help(bool long_form) const { return ExitRequest{0, render_chain_help(program_, chain(), long_form), {}}; }

    void push_level(PathLevel p, Matches* m) {
        m->spec = p.spec;
        m->name = p.name;
        levels_.push_back(Level{std::move(p), m});
    }

    // Options visible at the current level: its own, then inherited globals.
    const ArgSpec* find_long(std::string_view name) {
        const auto& self = *levels_.back().path.spec;
        for (const auto& a : self.args)
            if (!a.positional && a.long_name == name) return &a;
        for (const auto* g : inherited_globals(chain()))
            if (g->long_name == name) return g;
        return nullptr;
    }

    const ArgSpec* find_short(char c) {
        const auto& self = *levels_.back().path.spec;
        for (const auto& a : self.args)
            if (!a.positional && a.short_name == c) return &a;
        for (const auto* g : inherited_globals(chain()))
            if (g->short_name == c) return g;
        return nullptr;
    }

    ArgMatch& match_for(const ArgSpec& a) {
        Matches* m = levels_.back().m;
        if (auto* found = m->find(a.id)) return *found;
        m->args.push_back(ArgMatch{a.id, {}, Source::None, 0});
        return m->args.back();
    }

    void check_value(const ArgSpec& a, const std::string& v) {
        if (!a.possible.empty()) {
            auto list = split_list(a.possible);
            if (std::find(list.begin(), list.end(), std::string_view(v)) == list.end()) {
                std::string all;
                for (auto p : list) {
                    if (!all.empty()) all += ", ";
                    all += p;
                }
                fail("invalid value '" + v + "' for '" + display(a) + "'\n  [possible values: " + all + "]");
            }
        }
        if (a.validate) {
            if (auto reason = a.validate(v)) fail("invalid value '" + v + "' for '" + display(a) + "': " + *reason);
        }
    }

    static constexpr std::string_view kInvalidUtf8 = "invalid UTF-8 was detected in one or more arguments";

    [[noreturn]] void invalid_utf8() { fail(kInvalidUtf8); }

    // A word the line could not use: refused for its bytes first, so that
    // no message quotes bytes that are no UTF-8.
    ExitRequest refusal(const std::string& word, std::string_view message) const {
        return failure(types::is_valid_utf8(word) ? message : kInvalidUtf8);
    }

    [[noreturn]] void fail_on(const std::string& word, std::string_view message) { throw refusal(word, message); }

    void add_values(const ArgSpec& a, ArgMatch& m, const std::string& raw) {
        if (!a.os_path && !types::is_valid_utf8(raw)) invalid_utf8();
        std::vector<std::string> parts;
        if (a.delimiter) {
            // Every piece counts, empty ones too ("1,,2", "1,2,", "").
            std::size_t start = 0;
            for (std::size_t at; (at = raw.find(a.delimiter, start)) != std::string::npos; start = at + 1)
                parts.push_back(raw.substr(start, at - start));
            parts.push_back(raw.substr(start));
        } else {
            parts.push_back(raw);
        }
        for (auto& p : parts) {
            check_value(a, p);
            m.values.push_back(std::move(p));
        }
    }

    void occurrence(const ArgSpec& a, ArgMatch& m) {
        if (m.occurrences > 0 && !a.multiple)
            fail("the argument '" + display(a) + "' cannot be used multiple times");
        m.occurrences++;
        m.source = Source::CommandLine;
    }

    bool looks_like_flag(const std::string& tok) const { return tok.size() > 1 && tok[0] == '-'; }

    void take_option(const ArgSpec& a, std::optional<std::string> inline_value) {
        ArgMatch& m = match_for(a);
        occurrence(a, m);
        if (a.kind == ArgKind::Flag) {
            if (inline_value)
                fail_on(*inline_value,
                        "unexpected value '" + *inline_value + "' for '" + display(a) + "' found; no more were expected");
            m.values.assign(1, "true");
            return;
        }
        const bool attached = inline_value.has_value();
        if (!inline_value) {
            if (pos_ + 1 < args_.size() && (a.allow_hyphen || !looks_like_flag(args_[pos_ + 1]))) {
                inline_value = args_[++pos_];
            } else {
                fail("a value is required for '" + display(a) + "' but none was supplied");
            }
        }
        if (!a.multiple) m.values.clear();
        add_values(a, m, *inline_value);
        if (a.greedy && !attached)
            while (pos_ + 1 < args_.size() && !looks_like_flag(args_[pos_ + 1])) add_values(a, m, args_[++pos_]);
    }

    const ArgSpec* next_positional() {
        auto& lvl = levels_.back();
        std::size_t idx = 0;
        for (const auto& a : lvl.path.spec->args) {
            if (!a.positional) continue;
            if (idx == lvl.positional_index) return &a;
            ++idx;
        }
        return nullptr;
    }

    void take_positional(const ArgSpec& a, const std::string& tok) {
        ArgMatch& m = match_for(a);
        m.occurrences++;
        m.source = Source::CommandLine;
        add_values(a, m, tok);
        if (!a.multiple) levels_.back().positional_index++;
    }

    // Defaults, environment fallbacks, required arguments, conflicts.
    void finish_level(Level& lvl) {
        const CommandSpec& s = *lvl.path.spec;
        Matches& m = *lvl.m;
        std::vector<std::string> missing;
        for (const auto& a : s.args) {
            ArgMatch* am = m.find(a.id);
            if (!am) {
                m.args.push_back(ArgMatch{a.id, {}, Source::None, 0});
                am = &m.args.back();
            }
            if (am->source == Source::CommandLine) continue;
            if (!a.env.empty()) {
                const std::string env_name(a.env);
                if (const auto v = types::env_nonempty_text(env_name.c_str())) {
                    if (a.kind == ArgKind::Flag) {
                        const std::string_view sv = *v;
                        am->values.assign(1, (sv == "false" || sv == "0" || sv == "no" || sv == "off" || sv == "n" || sv == "f") ? "false" : "true");
                    } else {
                        am->values.clear();
                        add_values(a, *am, *v);
                    }
                    am->source = Source::Env;
                    continue;
                }
            }
            if (a.kind == ArgKind::Flag) {
                am->values.assign(1, a.has_default ? std::string(a.default_value) : "false");
                am->source = Source::Default;
                continue;
            }
            if (a.has_default) {
                am->values.clear();
                if (a.delimiter) {
                    for (auto p : split_list(a.default_value, a.delimiter)) am->values.emplace_back(p);
                } else {
                    am->values.emplace_back(a.default_value);
                }
                am->source = Source::Default;
                continue;
            }
            if (is_required(a)) missing.push_back(display(a));
        }
        // Conflicts and dependencies between arguments typed on the line.
        auto typed = [&](std::string_view id) {
            const ArgMatch* x = m.find(id);
            return x && x->source == Source::CommandLine;
        };
        auto present = [&](std::string_view id) {
            const ArgMatch* x = m.find(id);
            return x && x->source != Source::None && x->source != Source::Default;
        };
        for (const auto& a : s.args) {
            if (!typed(a.id)) continue;
            for (auto other : split_list(a.conflicts)) {
                if (!typed(other)) continue;
                auto it = std::find_if(s.args.begin(), s.args.end(), [&](const ArgSpec& o) { return o.id == other; });
                std::string other_display = it != s.args.end() ? display(*it) : std::string(other);
                fail("the argument '" + display(a) + "' cannot be used with '" + other_display + "'");
            }
            for (auto need : split_list(a.requires_)) {
                if (present(need)) continue;
                auto it = std::find_if(s.args.begin(), s.args.end(), [&](const ArgSpec& o) { return o.id == need; });
                std::string d = it != s.args.end() ? display(*it) : std::string(need);
                if (std::find(missing.begin(), missing.end(), d) == missing.end()) missing.push_back(d);
            }
        }
        if (!missing.empty()) {
            std::string msg = "the following required arguments were not provided:";
            for (const auto& x : missing) msg += "\n  " + x;
            fail(msg);
        }
    }

    void descend(const SubSpec& sub) {
        finish_level(levels_.back());
        Matches* parent = levels_.back().m;
        parent->sub_name = std::string(sub.name);
        parent->sub = std::make_unique<Matches>();
        const CommandSpec& child = sub.spec();
        push_level(PathLevel{std::string(sub.name), &child, sub.about, sub.long_about}, parent->sub.get());
    }

    // `help [COMMAND]...`: the help of the named command, on standard output.
    ExitRequest help_subcommand() const {
        std::vector<PathLevel> c = chain();
        for (std::size_t i = pos_ + 1; i < args_.size(); ++i) {
            const auto& word = args_[i];
            // `help help` is `help` itself.
            if (word == "help" && i == pos_ + 1) break;
            auto subs = subs_of_spec(*c.back().spec);
            auto it = std::find_if(subs.begin(), subs.end(), [&](const SubSpec& s) { return s.name == word; });
            if (it == subs.end()) {
                if (!types::is_valid_utf8(word)) return failure(kInvalidUtf8);
                return ExitRequest{2, {}, error_text(program_, c, "unrecognized subcommand '" + word + "'")};
            }
            c.push_back(PathLevel{word, &it->spec(), it->about, it->long_about});
        }
        return ExitRequest{0, render_chain_help(program_, c, true), {}};
    }

    // Nothing when the line parsed into root_; else how the parse ends.
    std::optional<ExitRequest> parse_all() {
        root_ = std::make_unique<Matches>();
        push_level(PathLevel{std::string(program_.name), program_.root, program_.about, {}}, root_.get());

        // Words must be UTF-8, except the values of path options: each word
        // is checked where the line uses it (see add_values and refusal).
        if (args_.empty() && program_.root->help_on_empty)
            return ExitRequest{2, {}, render_chain_help(program_, chain(), false)};

        bool only_positional = false;
        for (pos_ = 0; pos_ < args_.size(); ++pos_) {
            const std::string& tok = args_[pos_];
            Level& lvl = levels_.back();
            const CommandSpec& spec = *lvl.path.spec;
            lvl.tokens++;

            if (!only_positional && tok == "--") {
                only_positional = true;
                continue;
            }

            // A positional that takes every remaining word, once it has begun.
            const ArgSpec* pending_pos = next_positional();
            if (pending_pos && pending_pos->last && lvl.m->find(pending_pos->id) &&
                lvl.m->find(pending_pos->id)->source == Source::CommandLine) {
                take_positional(*pending_pos, tok);
                continue;
            }
            // A word that is no known option but may stand as the next value.
            auto hyphen_positional = [&]() {
                return pending_pos && pending_pos->allow_hyphen;
            };

            if (!only_positional && tok.size() > 2 && tok.compare(0, 2, "--") == 0) {
                std::string body = tok.substr(2);
                std::optional<std::string> inline_value;
                if (auto eq = body.find('='); eq != std::string::npos) {
                    inline_value = body.substr(eq + 1);
                    body.resize(eq);
                }
                if (const ArgSpec* a = find_long(body)) {
                    take_option(*a, inline_value);
                    continue;
                }
                if (body == "help") return help(true);
                if (body == "version" && levels_.size() == 1 && !program_.version.empty()) return version();
                if (hyphen_positional()) {
                    take_positional(*pending_pos, tok);
                    continue;
                }
                return refusal(tok, "unexpected argument '--" + body + "' found");
            }

            if (!only_positional && tok.size() > 1 && tok[0] == '-') {
                const ArgSpec* p = next_positional();
                if (!(p && p->allow_hyphen)) {
                    for (std::size_t j = 1; j < tok.size(); ++j) {
                        char c = tok[j];
                        if (const ArgSpec* a = find_short(c)) {
                            if (a->kind == ArgKind::Flag) {
                                take_option(*a, std::nullopt);
                                continue;
                            }
                            std::optional<std::string> value;
                            if (j + 1 < tok.size()) value = tok.substr(tok[j + 1] == '=' ? j + 2 : j + 1);
                            take_option(*a, value);
                            break;
                        }
                        if (c == 'h') return help(false);
                        if (c == 'V' && levels_.size() == 1 && !program_.version.empty()) return version();
                        return refusal(tok, std::string("unexpected argument '-") + c + "' found");
                    }
                    continue;
                }
            }

            // A command word or a positional value.
            auto subs = subs_of_spec(spec);
            if (!only_positional && !subs.empty()) {
                auto it = std::find_if(subs.begin(), subs.end(), [&](const SubSpec& s) { return s.name == tok; });
                if (it != subs.end()) {
                    descend(*it);
                    continue;
                }
                if (tok == "help") return help_subcommand();
            }
            if (const ArgSpec* p = next_positional()) {
                take_positional(*p, tok);
                continue;
            }
            if (!subs.empty()) return refusal(tok, "unrecognized subcommand '" + tok + "'");
            return refusal(tok, "unexpected argument '" + tok + "' found");
        }

        Level& leaf = levels_.back();
        const CommandSpec& spec = *leaf.path.spec;
        if (!subs_of_spec(spec).empty() && leaf.m->sub_name.empty() && requires_sub(spec)) {
            bool help_on_empty = spec.help_on_empty || (spec.nested && spec.nested().help_on_empty);
            if (leaf.tokens == 0 && help_on_empty && levels_.size() > 1)
                return ExitRequest{2, {}, render_chain_help(program_, chain(), false)};
            std::string list;
            for (const auto& s : subs_of_spec(spec)) list += std::string(s.name) + ", ";
            list += "help";
            std::string name = std::string(program_.name);
            for (std::size_t i = 1; i < levels_.size(); ++i) name += " " + levels_[i].path.name;
            return failure("'" + name + "' requires a subcommand but one was not provided\n  [subcommands: " + list + "]");
        }
        finish_level(leaf);
        propagate_globals();
        return std::nullopt;
    }

    ExitRequest version() const {
        return ExitRequest{0, std::string(program_.name) + " " + std::string(program_.version) + "\n", {}};
    }

    // A global value typed anywhere reaches every level that holds its id;
    // of two typed values the deeper one wins.
    void propagate_globals() {
        for (const auto& g : program_.root->args) {
            if (!g.global) continue;
            const ArgMatch* winner = nullptr;
            for (const auto& lvl : levels_) {
                const ArgMatch* am = lvl.m->find(g.id);
                if (am && am->source == Source::CommandLine) winner = am;
            }
            if (!winner) continue;
            ArgMatch copy = *winner;
            for (auto& lvl : levels_) {
                ArgMatch* am = lvl.m->find(g.id);
                if (!am) {
                    if (&lvl != &levels_.front()) continue;
                    lvl.m->args.push_back(ArgMatch{g.id, {}, Source::None, 0});
                    am = &lvl.m->args.back();
                }
                am->values = copy.values;
                am->source = Source::CommandLine;
                am->occurrences = std::max<std::size_t>(am->occurrences, 1);
            }
        }
    }
};

}  // namespace

ParseResult parse(const ProgramSpec& program, const std::vector<std::string>& args) {
    return Parser(program, args).run();
}

}  // namespace velkor::cli::grammar
