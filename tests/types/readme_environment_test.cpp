// Every variable the program reads has its line in the "Environment"
// section of README.md, and that section names no VELKOR_* variable the
// program does not read.
//
// The names read are found two ways in the sources under src/:
// - every string literal that is a VELKOR_ name and nothing else (a
//   constant, an argument, wherever it stands); a literal that only names
//   one inside a message ("set VELKOR_X") is not a read. A literal that can
//   only be part of a name put together at run time ("VELKOR_" + x,
//   "VELKOR_{}") would hide a read from this test, and fails it;
// - every name a reader is given: std::getenv, a grammar's .env_var(...),
//   and each function that hands one of its parameters on to a reader
//   (types::env_text and the others), found as the sources define them. A
//   reader's argument is a literal, a constant bound to one, a variable
//   that runs over a list of literals, or the parameter it hands on; one
//   that is none of those (a name put together at run time) hides a read,
//   and fails the test. An argument spec's `.env` is what .env_var gave it.
//
// The test suite's hooks (VELKOR_TEST_*) and the program's hand-off to its
// own child processes (VELKOR_BOUNDED_ENTRY) are no settings: the section
// names them only as a group, and this test neither asks for nor counts them.
//
// Every program the program starts by name, found through PATH, stands on
// the section's `PATH` line (a tpm2_ tool as `tpm2_*`). The names are found
// as the variables' are: those given to posix_spawnp, the exec calls that
// search PATH and find_on_path, and to each function that hands its
// parameter on to one (capture_tool_output, the TPM tools' runner), each
// argument followed the same way. A name given with a folder is started as
// it stands, not looked up.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <map>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "support/file_util.hpp"

namespace {

namespace fs = std::filesystem;

constexpr std::string_view kPrefix = "VELKOR_";

bool name_char(char c) { return (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_'; }
bool word_char(char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '_'; }

bool is_hook(std::string_view name) { return name.starts_with("VELKOR_TEST_") || name == "VELKOR_BOUNDED_ENTRY"; }

// What the string literals of one source text say of variables: the names
// they read, and the literals that could only be pieces of a name.
struct Reads {
    std::vector<std::string> names;
    std::vector<std::string> pieces;
};

// Sorts one literal's content into `out`.
void sort_literal(std::string_view text, Reads& out) {
    if (!text.starts_with(kPrefix)) return;
    std::size_t end = kPrefix.size();
    while (end < text.size() && name_char(text[end])) ++end;
    const std::string_view rest = text.substr(end);
    if (rest.empty() && end > kPrefix.size() && text.back() != '_') {
        out.names.emplace_back(text);
    } else if ((rest.empty() && text.back() == '_') || rest.starts_with("{") || rest.starts_with("%")) {
        out.pieces.emplace_back(text);
    }
}

// One token of a C++ text, comments left out: a string literal (its
// content), an identifier, or any other character but white space. Numbers
// and character literals are punctuation that no rule here looks at.
struct Token {
    enum class Kind { Literal, Ident, Punct } kind;
    std::string text;
};

bool ident_start(char c) { return std::isalpha(static_cast<unsigned char>(c)) || c == '_'; }

// The tokens of a C++ text.
std::vector<Token> tokens_of(std::string_view text) {
    std::vector<Token> out;
    std::size_t i = 0;
    // The literal whose opening quote is at `i`, up to its closing quote on
    // the same line.
    const auto quoted = [&](char quote) {
        std::size_t j = i + 1;
        while (j < text.size() && text[j] != quote && text[j] != '\n') j += text[j] == '\\' ? 2 : 1;
        j = std::min(j, text.size());
        if (quote == '"') out.push_back({Token::Kind::Literal, std::string(text.substr(i + 1, j - i - 1))});
        else out.push_back({Token::Kind::Punct, "'"});
        i = std::min(j + 1, text.size());
    };
    while (i < text.size()) {
        const char c = text[i];
        if (text.substr(i, 2) == "//") {
            i = std::min(text.find('\n', i), text.size());
        } else if (text.substr(i, 2) == "/*") {
            const std::size_t end = text.find("*/", i + 2);
            i = end == std::string_view::npos ? text.size() : end + 2;
        } else if (ident_start(c)) {
            std::size_t j = i;
            while (j < text.size() && word_char(text[j])) ++j;
            const std::string_view word = text.substr(i, j - i);
            const bool raw = word == "R" || word == "u8R" || word == "LR" || word == "uR" || word == "UR";
            const bool prefix = word == "u8" || word == "L" || word == "u" || word == "U";
            if (j < text.size() && text[j] == '"' && raw) {
                const std::size_t open = std::min(text.find('(', j), text.size());
                const std::string close = ")" + std::string(text.substr(j + 1, open - (j + 1))) + "\"";
                const std::size_t end = std::min(text.find(close, open), text.size());
                if (open < end)
                    out.push_back({Token::Kind::Literal, std::string(text.substr(open + 1, end - open - 1))});
                i = std::min(end + close.size(), text.size());
            } else if (j < text.size() && (text[j] == '"' || text[j] == '\'') && prefix) {
                i = j;
                quoted(text[j]);
            } else {
                out.push_back({Token::Kind::Ident, std::string(word)});
                i = j;
            }
        } else if (std::isdigit(static_cast<unsigned char>(c))) {
            // A number, its digit separators (1'000, 0xff'ff) included.
            while (i < text.size() && (word_char(text[i]) || text[i] == '.' || text[i] == '\'')) ++i;
            out.push_back({Token::Kind::Punct, "0"});
        } else if (c == '"' || c == '\'') {
            quoted(c);
        } else {
            if (!std::isspace(static_cast<unsigned char>(c))) out.push_back({Token::Kind::Punct, std::string(1, c)});
            ++i;
        }
    }
    return out;
}

// The string literals of a C++ text, outside comments and character
// literals, each sorted by sort_literal.
Reads reads_in(std::string_view text) {
    Reads out;
    for (const Token& t : tokens_of(text))
        if (t.kind == Token::Kind::Literal) sort_literal(t.text, out);
    return out;
}

// ---------------------------------------------------------------- readers

// Whether a literal could be a variable's name.
bool variable_name(std::string_view text) {
    return !text.empty() && ident_start(text[0]) && std::all_of(text.begin(), text.end(), word_char);
}

// Whether a literal could be the name of a program looked up on PATH: one
// with a folder in it ("/proc/self/exe") is started as it stands.
bool program_name(std::string_view text) {
    const auto name_char = [](char c) { return word_char(c) || c == '-' || c == '.' || c == '+'; };
    return !text.empty() && std::isalnum(static_cast<unsigned char>(text[0])) &&
           std::all_of(text.begin(), text.end(), name_char);
}

bool is(const Token& t, std::string_view text) { return t.kind != Token::Kind::Literal && t.text == text; }

// The index of the token that closes the bracket opened at `open`, or the
// end.
std::size_t closing(const std::vector<Token>& tokens, std::size_t open) {
    const std::string o = tokens[open].text;
    const std::string c = o == "(" ? ")" : o == "{" ? "}" : "]";
    int depth = 0;
    for (std::size_t i = open; i < tokens.size(); ++i) {
        if (is(tokens[i], o)) ++depth;
        if (is(tokens[i], c) && --depth == 0) return i;
    }
    return tokens.size();
}

// The arguments of the call whose "(" is at `open`: each a range of tokens,
// split at the commas outside brackets.
std::vector<std::pair<std::size_t, std::size_t>> arguments(const std::vector<Token>& tokens, std::size_t open) {
    std::vector<std::pair<std::size_t, std::size_t>> out;
    const std::size_t close = closing(tokens, open);
    std::size_t start = open + 1;
    int depth = 0;
    for (std::size_t i = open + 1; i < close; ++i) {
        if (is(tokens[i], "(") || is(tokens[i], "{") || is(tokens[i], "[")) ++depth;
        if (is(tokens[i], ")") || is(tokens[i], "}") || is(tokens[i], "]")) --depth;
        if (depth == 0 && is(tokens[i], ",")) {
            out.emplace_back(start, i);
            start = i + 1;
        }
    }
    if (start < close) out.emplace_back(start, close);
    return out;
}

// A function definition: its name, its parameters' names and the tokens of
// its body.
struct Definition {
    std::string name;
    std::vector<std::string> parameters;
    std::size_t begin = 0, end = 0;
};

// What one source text holds for the readers' scan.
struct SourceScan {
    std::string file;
    std::vector<Token> tokens;
    std::map<std::string, std::vector<std::string>> bound;  // name -> the literals it stands for
    std::set<std::string> grammar_env;                      // names that hold an argument spec's `.env`
    std::vector<Definition> definitions;
};

// Whether the tokens at `at` are an argument spec's env: "a.env".
bool grammar_env_at(const std::vector<Token>& t, std::size_t at) {
    return at + 2 < t.size() && t[at].kind == Token::Kind::Ident && is(t[at + 1], ".") && is(t[at + 2], "env");
}

SourceScan scan_source(std::string file, std::string_view text) {
    SourceScan out{std::move(file), tokens_of(text), {}, {}, {}};
    const std::vector<Token>& t = out.tokens;
    static const std::set<std::string> kStatements = {"if", "for", "while", "switch", "catch", "return", "sizeof"};
    for (std::size_t i = 0; i + 2 < t.size(); ++i) {
        if (t[i].kind != Token::Kind::Ident) continue;
        // kName = "X", kName{"X"}, kName[] = {"X", "Y"}, name : {"X", "Y"};
        // not a member's or a qualified name's (std::string{"X"}).
        const bool qualified = i > 0 && (is(t[i - 1], ":") || is(t[i - 1], "."));
        std::size_t at = i + 1;
        if (is(t[at], "[") && at + 1 < t.size() && is(t[at + 1], "]")) at += 2;
        if (at < t.size() && (is(t[at], "=") || is(t[at], ":")) && !(at + 1 < t.size() && is(t[at + 1], ":")))
            ++at;
        // name(a.env), name = a.env, name{a.env}
        if (!qualified && i + 5 < t.size() && (is(t[i + 1], "(") || is(t[i + 1], "=") || is(t[i + 1], "{")) &&
            grammar_env_at(t, i + 2) && (is(t[i + 5], ")") || is(t[i + 5], ";") || is(t[i + 5], "}"))) {
            out.grammar_env.insert(t[i].text);
        }
        if (!qualified && at < t.size() && at > i + 1 && t[at].kind == Token::Kind::Literal) {
            out.bound[t[i].text].push_back(t[at].text);
        } else if (!qualified && at < t.size() && is(t[at], "{")) {
            const std::size_t close = closing(t, at);
            std::vector<std::string> literals;
            bool only_literals = close > at + 1;
            for (std::size_t k = at + 1; k < close; ++k) {
                if (t[k].kind == Token::Kind::Literal) literals.push_back(t[k].text);
                else if (!is(t[k], ",")) only_literals = false;
            }
            if (only_literals) out.bound[t[i].text] = literals;
        }
        // name(parameters) [const|noexcept|override] {
        if (is(t[i + 1], "(") && !kStatements.contains(t[i].text) && (i == 0 || !is(t[i - 1], "."))) {
            const std::size_t close = closing(t, i + 1);
            std::size_t body = close + 1;
            while (body < t.size() && (is(t[body], "const") || is(t[body], "noexcept") || is(t[body], "override")))
                ++body;
            if (body < t.size() && is(t[body], "{")) {
                Definition d{t[i].text, {}, body, closing(t, body)};
                for (const auto& [from, to] : arguments(t, i + 1)) {
                    // The parameter's name: the last identifier before a default.
                    std::size_t last = to;
                    for (std::size_t k = from; k < to && !is(t[k], "="); ++k)
                        if (t[k].kind == Token::Kind::Ident) last = k;
                    d.parameters.push_back(last < to ? t[last].text : std::string());
                }
                out.definitions.push_back(std::move(d));
            }
        }
    }
    return out;
}

// The innermost definition whose body holds the token at `at`.
const Definition* enclosing(const SourceScan& scan, std::size_t at) {
    const Definition* out = nullptr;
    for (const Definition& d : scan.definitions)
        if (d.begin < at && at < d.end && (!out || d.begin > out->begin)) out = &d;
    return out;
}

// Whether the name at `at`, before "(", is declared or defined there rather
// than called: a type stands before it ("bool env_is(", "std::optional<T>
// env_text(", "const char* getenv(").
bool declared_at(const std::vector<Token>& t, std::size_t at) {
    static const std::set<std::string> kBeforeCalls = {"return", "else", "do", "throw", "case", "co_return"};
    if (at == 0) return false;
    const Token& before = t[at - 1];
    if (before.kind == Token::Kind::Ident) return !kBeforeCalls.contains(before.text);
    if (is(before, ">")) return at < 2 || !is(t[at - 2], "-");
    if (is(before, "*") || is(before, "&")) return at >= 2 && t[at - 2].kind == Token::Kind::Ident;
    return false;
}

// The index of `name` among the definition's parameters, if it is one.
std::optional<std::size_t> parameter_index(const Definition* d, const std::string& name) {
    if (!d) return std::nullopt;
    const auto p = std::find(d->parameters.begin(), d->parameters.end(), name);
    if (p == d->parameters.end()) return std::nullopt;
    return static_cast<std::size_t>(p - d->parameters.begin());
}

using Readers = std::map<std::string, std::set<std::size_t>>;

// What one scan of the readers looks for: the calls that are given a name
// (each with the indices of its arguments that are one), what a literal
// given to them must look like to be such a name, and whether a grammar's
// `.env` stands for one (what .env_var gave it).
struct NameKind {
    Readers calls;
    bool (*is_name)(std::string_view);
    bool follows_grammar_env = false;
};

// The variables the program reads.
const NameKind kVariables{{{"getenv", {0}}, {"secure_getenv", {0}}, {"env_var", {0}}}, variable_name, true};

// The programs it starts by name, searched for on PATH.
const NameKind kPrograms{
    {{"posix_spawnp", {1}}, {"execvp", {0}}, {"execvpe", {0}}, {"execlp", {0}}, {"find_on_path", {0}}},
    program_name};

// Whether the argument's tokens put a name together at run time
// ("nvidia" + suffix): it is then none of its pieces, and no parameter in it
// is handed on whole.
bool joined(const std::vector<Token>& t, std::size_t from, std::size_t to) {
    return std::any_of(t.begin() + static_cast<std::ptrdiff_t>(from), t.begin() + static_cast<std::ptrdiff_t>(to),
                       [](const Token& a) { return is(a, "+"); });
}

// Calls `f(call, definition, from, to)` for each argument that is a name in
// each call of a reader in `scan`: the token of the call's name, the
// definition that holds it (or none) and the argument's tokens.
template <class F>
void each_reader_argument(const SourceScan& scan, const Readers& readers, F f) {
    const std::vector<Token>& t = scan.tokens;
    for (std::size_t i = 0; i + 1 < t.size(); ++i) {
        const auto reader = readers.find(t[i].text);
        if (t[i].kind != Token::Kind::Ident || !is(t[i + 1], "(") || reader == readers.end() || declared_at(t, i))
            continue;
        const Definition* d = enclosing(scan, i);
        const auto args = arguments(t, i + 1);
        for (const std::size_t index : reader->second)
            if (index < args.size()) f(i, d, args[index].first, args[index].second);
    }
}

// What the readers' calls of some sources say: the names they are given,
// with the first file that gives each, and the arguments that are none of
// the forms this scan can follow.
struct ReaderReads {
    std::map<std::string, std::string> names;
    std::vector<std::string> hidden;  // "src/x.cpp: getenv(...)"
};

// The readers of `kind`, each with the arguments that are a name: its own
// calls, and every function that hands a parameter on to one, found over
// all of `scans`.
Readers readers_of(const std::vector<SourceScan>& scans, const NameKind& kind) {
    Readers readers = kind.calls;
    for (bool grew = true; grew;) {
        grew = false;
        for (const SourceScan& scan : scans) {
            const std::vector<Token>& t = scan.tokens;
            Readers found;
            const auto hand_on = [&](std::size_t, const Definition* d, std::size_t from, std::size_t to) {
                if (joined(t, from, to)) return;
                for (std::size_t k = from; k < to; ++k) {
                    const auto index = parameter_index(d, t[k].text);
                    if (t[k].kind == Token::Kind::Ident && index && !(kind.follows_grammar_env && grammar_env_at(t, k)))
                        found[d->name].insert(*index);
                }
            };
            each_reader_argument(scan, readers, hand_on);
            for (const auto& [name, indices] : found)
                for (const std::size_t index : indices) grew |= readers[name].insert(index).second;
        }
    }
    return readers;
}

ReaderReads reader_reads(const std::vector<SourceScan>& scans, const NameKind& kind) {
    const Readers readers = readers_of(scans, kind);
    // A constant of another file (a header's) stands for its literals too.
    std::map<std::string, std::vector<std::string>> everywhere;
    for (const SourceScan& scan : scans)
        for (const auto& [name, literals] : scan.bound) everywhere.try_emplace(name, literals);
    ReaderReads out;
    for (const SourceScan& scan : scans) {
        const std::vector<Token>& t = scan.tokens;
        each_reader_argument(scan, readers, [&](std::size_t call, const Definition* d, std::size_t from,
                                                std::size_t to) {
            const bool pieces = joined(t, from, to);
            bool followed = false;
            std::string shown;
            const auto found = [&](const std::string& name) {
                if (kind.is_name(name) && !pieces) out.names.emplace(name, scan.file);
            };
            for (std::size_t k = from; k < to; ++k) {
                const Token& a = t[k];
                shown += a.kind == Token::Kind::Literal ? "\"" + a.text + "\"" : a.text;
                if (a.kind == Token::Kind::Literal) {
                    found(a.text);
                    followed = true;
                    continue;
                }
                if (a.kind != Token::Kind::Ident) continue;
                const bool member = k > 0 && is(t[k - 1], ".");
                const bool called = k + 1 < t.size() && (is(t[k + 1], "(") || is(t[k + 1], ":"));
                if (!member && parameter_index(d, a.text)) {
                    followed = true;  // handed on: its callers give the name
                    continue;
                }
                if (kind.follows_grammar_env && ((member && a.text == "env") || scan.grammar_env.contains(a.text))) {
                    followed = true;  // what .env_var gave
                    continue;
                }
                const std::vector<std::string>* literals = nullptr;
                if (!member && !called) {
                    if (const auto here = scan.bound.find(a.text); here != scan.bound.end())
                        literals = &here->second;
                    else if (const auto there = everywhere.find(a.text); there != everywhere.end())
                        literals = &there->second;
                }
                if (literals) {
                    for (const auto& l : *literals) found(l);
                    followed = true;
                }
            }
            if (!followed || pieces) out.hidden.push_back(scan.file + ": " + t[call].text + "(" + shown + ")");
        });
    }
    return out;
}

// The lines of README.md from "## Environment" to the next heading of that
// level, its own subsections included; empty when there is no such heading.
std::string environment_section(const std::string& readme) {
    std::string out;
    bool inside = false;
    std::size_t start = 0;
    while (start < readme.size()) {
        const std::size_t end = std::min(readme.find('\n', start), readme.size());
        const std::string_view line = std::string_view(readme).substr(start, end - start);
        if (line.starts_with("## ")) inside = line == "## Environment";
        if (inside) out.append(line).append("\n");
        start = end + 1;
    }
    return out;
}

// Whether `text` names `name` whole, not inside a longer name (whose
// characters are those `inside` takes).
bool names_whole(std::string_view text, std::string_view name, bool (*inside)(char) = word_char) {
    for (std::size_t at = text.find(name); at != std::string_view::npos; at = text.find(name, at + 1)) {
        const bool before = at == 0 || !inside(text[at - 1]);
        const bool after = at + name.size() == text.size() || !inside(text[at + name.size()]);
        if (before && after) return true;
    }
    return false;
}

// Every VELKOR_ name that `text` mentions, hooks left out.
std::set<std::string> names_mentioned(std::string_view text) {
    std::set<std::string> out;
    for (std::size_t at = text.find(kPrefix); at != std::string_view::npos; at = text.find(kPrefix, at + 1)) {
        if (at > 0 && word_char(text[at - 1])) continue;
        std::size_t end = at + kPrefix.size();
        while (end < text.size() && name_char(text[end])) ++end;
        const std::string name(text.substr(at, end - at));
        if (name.size() > kPrefix.size() && name.back() != '_' && !is_hook(name)) out.insert(name);
    }
    return out;
}

// The bullet of `section` that starts "- `NAME`", up to the next bullet,
// blank line or heading; empty when there is none.
std::string bullet_of(std::string_view section, std::string_view name) {
    const std::string head = "- `" + std::string(name) + "`";
    std::string out;
    bool inside = false;
    std::size_t start = 0;
    while (start < section.size()) {
        const std::size_t end = std::min(section.find('\n', start), section.size());
        const std::string_view line = section.substr(start, end - start);
        if (line.starts_with("- ") || line.empty() || line.starts_with("#")) inside = line.starts_with(head);
        if (inside) out.append(line).append("\n");
        start = end + 1;
    }
    return out;
}

// The programs of `started` (each with the file that looks it up) that the
// section's PATH line does not name; `tpm2_*` names every tpm2_ tool.
std::string off_the_path_line(std::string_view section, const std::map<std::string, std::string>& started) {
    const std::string line = bullet_of(section, "PATH");
    const auto in_name = [](char c) { return word_char(c) || c == '-'; };
    std::string out;
    for (const auto& [name, file] : started) {
        const bool named = name.starts_with("tpm2_") ? line.find("`tpm2_*`") != std::string::npos
                                                     : names_whole(line, name, in_name);
        if (!named) out += "\n  " + name + " (looked up in " + file + ")";
    }
    return out;
}

// What the sources read and start: each name with the first file that
// reads or looks it up, and what the scan cannot follow.
struct SourceReads {
    std::map<std::string, std::string> names;
    std::vector<std::string> pieces;  // "src/x.cpp: VELKOR_{}"
    std::vector<std::string> hidden;  // "src/x.cpp: getenv(...)"
    std::map<std::string, std::string> programs;
    std::vector<std::string> hidden_programs;  // "src/x.cpp: posix_spawnp(...)"
    std::size_t files = 0;
};

SourceReads reads_under(const fs::path& root) {
    const std::vector<fs::path> files = velkor::test::source_files(root);
    SourceReads out;
    out.files = files.size();
    std::vector<SourceScan> scans;
    for (const auto& path : files) {
        const std::string rel = fs::relative(path, root).generic_string();
        const std::string text = velkor::test::read_file(path);
        const Reads reads = reads_in(text);
        for (const auto& name : reads.names) out.names.emplace(name, rel);
        for (const auto& piece : reads.pieces) out.pieces.push_back(rel + ": \"" + piece + "\"");
        scans.push_back(scan_source(rel, text));
    }
    ReaderReads given = reader_reads(scans, kVariables);
    out.names.merge(given.names);
    out.hidden = std::move(given.hidden);
    ReaderReads started = reader_reads(scans, kPrograms);
    out.programs = std::move(started.names);
    out.hidden_programs = std::move(started.hidden);
    return out;
}

// The lines of a failure's message, one an entry.
std::string listed(const std::vector<std::string>& lines) {
    std::string out;
    for (const auto& l : lines) out += "\n  " + l;
    return out;
}

TEST(ReadmeEnvironment, EveryVariableTheProgramReadsHasItsLine) {
    const fs::path root = VELKOR_SOURCE_DIR;
    const SourceReads reads = reads_under(root);
    ASSERT_GT(reads.files, 0U) << "no source files under " << (root / "src");
    // A scan that finds nothing of either kind is broken, not clean.
    ASSERT_TRUE(reads.names.contains("VELKOR_HOME") && reads.names.contains("HOME"))
        << "the scan of the sources under " << (root / "src") << " does not find the data root's variables";
    const std::string pieces = listed(reads.pieces);
    EXPECT_TRUE(pieces.empty()) << "literals that can only be pieces of a variable's name, whose reads this test "
                                   "cannot see; read the variable by its whole name:"
                                << pieces;
    const std::string hidden = listed(reads.hidden);
    EXPECT_TRUE(hidden.empty()) << "reads of a variable whose name this test cannot follow; give the reader a "
                                   "literal or a constant:"
                                << hidden;

    const std::string readme = velkor::test::read_file(root / "README.md");
    ASSERT_FALSE(readme.empty()) << "cannot read " << (root / "README.md");
    const std::string section = environment_section(readme);
    ASSERT_FALSE(section.empty()) << "README.md has no \"## Environment\" section";

    std::string missing;
    for (const auto& [name, file] : reads.names) {
        if (!is_hook(name) && !names_whole(section, name)) missing += "\n  " + name + " (read in " + file + ")";
    }
    EXPECT_TRUE(missing.empty()) << "README.md's Environment section has no line for:" << missing;

    std::string stale;
    for (const auto& name : names_mentioned(section)) {
        if (!reads.names.contains(name)) stale += "\n  " + name;
    }
    EXPECT_TRUE(stale.empty()) << "README.md's Environment section names variables nothing under src/ reads:"
                               << stale;
}

TEST(ReadmeEnvironment, EveryProgramStartedByNameIsOnThePathLine) {
    const fs::path root = VELKOR_SOURCE_DIR;
    const SourceReads reads = reads_under(root);
    // A scan that finds none is broken, not clean.
    ASSERT_FALSE(reads.programs.empty()) << "the scan of the sources under " << (root / "src")
                                         << " finds no program started by name";
    const std::string hidden = listed(reads.hidden_programs);
    EXPECT_TRUE(hidden.empty()) << "programs started by a name this test cannot follow; give the call a literal or "
                                   "a constant:"
                                << hidden;

    const std::string section = environment_section(velkor::test::read_file(root / "README.md"));
    ASSERT_FALSE(bullet_of(section, "PATH").empty()) << "README.md's Environment section has no `PATH` line";
    const std::string missing = off_the_path_line(section, reads.programs);
    EXPECT_TRUE(missing.empty()) << "README.md's `PATH` line does not name:" << missing;
}

// The scans of a few small files, each its name and its code.
std::vector<SourceScan> scans_of(std::span<const std::pair<const char*, const char*>> files) {
    std::vector<SourceScan> scans;
    for (const auto& [file, code] : files) scans.push_back(scan_source(file, code));
    return scans;
}

// The names a scan found, without the files.
std::set<std::string> names_of(const ReaderReads& reads) {
    std::set<std::string> names;
    for (const auto& [name, file] : reads.names) names.insert(name);
    return names;
}

// The scan itself, on the forms the program's reads and messages take.
TEST(ReadmeEnvironment, ScanTellsReadsFromMessagesAndPieces) {
    struct Case {
        const char* code;
        std::vector<std::string> names;
        std::vector<std::string> pieces;
    };
    const Case cases[] = {
        {R"(types::env_text("VELKOR_A");)", {"VELKOR_A"}, {}},
        {R"(constexpr const char* kVar = "VELKOR_B_2"; std::getenv(kVar);)", {"VELKOR_B_2"}, {}},
        {R"x(opt<&Self::k>("k", "k").env_var("VELKOR_C"))x", {"VELKOR_C"}, {}},
        {"R\"(VELKOR_D)\" u8\"VELKOR_E\"", {"VELKOR_D", "VELKOR_E"}, {}},
        {"// env_text(\"VELKOR_F\")\n/* \"VELKOR_G\" */ x", {}, {}},
        {R"(print("set VELKOR_H to choose"); warn("VELKOR_I={}: none", v); "VELKOR_J.")", {}, {}},
        {R"("a \"VELKOR_K\" b" '"' "VELKOR_L" 1'000 "VELKOR_M")", {"VELKOR_L", "VELKOR_M"}, {}},
        {R"(std::string("VELKOR_") + x; fmt::format("VELKOR_{}_GB", x); "VELKOR_BATCH_")",
         {},
         {"VELKOR_", "VELKOR_{}_GB", "VELKOR_BATCH_"}},
        {R"(#include "model/env.hpp")" "\n" R"("VELKOR" "velkor_n" "XVELKOR_O")", {}, {}},
    };
    for (const Case& c : cases) {
        const Reads r = reads_in(c.code);
        EXPECT_EQ(r.names, c.names) << c.code;
        EXPECT_EQ(r.pieces, c.pieces) << c.code;
    }

    const std::string readme =
        "# t\n`VELKOR_OUT` above\n## Environment\n- `VELKOR_AB`: x\n### Sub\n`VELKOR_SUB` and "
        "`VELKOR_TEST_*`\n## Layout\n`VELKOR_AFTER`\n";
    const std::string section = environment_section(readme);
    EXPECT_TRUE(names_whole(section, "VELKOR_AB"));
    EXPECT_TRUE(names_whole(section, "VELKOR_SUB"));
    for (const char* absent : {"VELKOR_A", "VELKOR_ABC", "VELKOR_OUT", "VELKOR_AFTER"})
        EXPECT_FALSE(names_whole(section, absent)) << absent;
    EXPECT_EQ(names_mentioned(section), (std::set<std::string>{"VELKOR_AB", "VELKOR_SUB"}));
}

// The readers' scan, over a few files: a reader found as it hands its
// parameter on, each form of a reader's argument, and those it cannot
// follow (a name picked or put together at run time).
TEST(ReadmeEnvironment, ScanFollowsWhatEachReaderIsGiven) {
    const std::pair<const char*, const char*> files[] = {
        {"env.cpp",
         "std::optional<std::string> env_text(const char* name) {\n"
         "    const char* v = std::getenv(name);\n"
         "    return v ? std::optional<std::string>(v) : std::nullopt;\n"
         "}\n"},
        {"env.hpp", "std::optional<std::string> env_text(const char* name);\n"},
        {"style.cpp",
         "bool env_is(const char* name, std::string_view value) { const char* v = std::getenv(name); "
         "return v && value == v; }\n"
         "bool colour() { return env_is(\"CLICOLOR\", \"0\") && !types::env_text(\"NO_COLOR\"); }\n"},
        {"child.cpp",
         "constexpr std::string_view kPolicy = \"OMP_WAIT_POLICY\";\n"
         "bool passive() { return std::getenv(std::string(kPolicy).c_str()) != nullptr; }\n"
         "bool proxy() { for (const char* name : {\"http_proxy\", \"ALL_PROXY\"}) if (std::getenv(name)) return "
         "true; return false; }\n"},
        {"grammar.cpp",
         "void shown(const ArgSpec& a) { if (const auto v = types::env_text(std::string(a.env).c_str())) use(*v); "
         "}\n"
         "auto spec = opt<&Self::k>(\"k\", \"k\").env_var(kTokenEnv);\n"
         "void fill(const ArgSpec& a) { const std::string name(a.env); use(types::env_text(name.c_str())); }\n"
         "void help() { shown(spec); fill(spec); }\n"},
        {"names.hpp", "inline constexpr std::string_view kTokenEnv = \"SOME_TOKEN\";\n"},
        {"picked.cpp", "void picked() { std::string n = pick(); const char* v = std::getenv(n.c_str()); }\n"},
        {"joined.cpp",
         "std::optional<std::string> hub(const std::string& n) { return types::env_text((\"HF_\" + n).c_str()); }\n"
         "auto token() { return hub(\"TOKEN\"); }\n"},
    };
    const ReaderReads r = reader_reads(scans_of(files), kVariables);
    EXPECT_EQ(names_of(r), (std::set<std::string>{"ALL_PROXY", "CLICOLOR", "NO_COLOR", "OMP_WAIT_POLICY",
                                                  "SOME_TOKEN", "http_proxy"}));
    EXPECT_EQ(r.names.at("NO_COLOR"), "style.cpp");
    EXPECT_EQ(r.hidden, (std::vector<std::string>{"picked.cpp: getenv(n.c_str())",
                                                  "joined.cpp: env_text((\"HF_\"+n).c_str())"}));
}

// The same scan for the programs started by name: through a runner that
// hands its parameter on, a constant of a header, a loop over a list, a
// local; a path is no name, and a name the scan cannot follow, or one put
// together at run time, is told.
TEST(ReadmeEnvironment, ScanFollowsTheProgramsStartedByName) {
    const std::pair<const char*, const char*> files[] = {
        {"hardware.cpp",
         "std::optional<std::string> capture_tool_output(const char* program, std::vector<std::string> args) {\n"
         "    pid_t pid = 0;\n"
         "    const int rc = posix_spawnp(&pid, program, &actions, nullptr, argv.data(), environ);\n"
         "    return rc == 0 ? std::optional<std::string>(\"\") : std::nullopt;\n"
         "}\n"
         "bool probe() { return types::capture_tool_output(\"lspci\", {\"-mm\"}) && capture_tool_output(kSmi, {}); "
         "}\n"},
        {"tools.hpp", "inline constexpr const char* kSmi = \"nvidia-smi\";\n"},
        {"seal.cpp",
         "SecureBytes run_tpm_tool(std::string_view program, const std::vector<std::string>& args,\n"
         "                         std::optional<ByteView> input = std::nullopt) {\n"
         "    auto found = find_on_path(program);\n"
         "    ::execve(found->c_str(), argv.data(), environ);\n"
         "}\n"
         "bool usable() { for (const char* tool : {\"tpm2_create\", \"tpm2_load\"}) if (!find_on_path(tool)) "
         "return false; return true; }\n"
         "SecureBytes unseal() { return run_tpm_tool(\"tpm2_unseal\", {\"-c\", ctx}); }\n"},
        {"start.cpp",
         "constexpr const char* kNodeProgram = \"velkor-node\";\n"
         "pid_t launch() { return ::posix_spawnp(&pid, kNodeProgram, nullptr, a.get(), argv.data(), environ); }\n"},
        {"ceremony.cpp",
         "void open_in_browser(const std::string& url) {\n"
         "    std::string program = \"xdg-open\";\n"
         "    (void)posix_spawnp(&pid, program.c_str(), &actions, a.get(), argv, environ);\n"
         "}\n"},
        {"self.cpp", "void again() { execvp(\"/proc/self/exe\", argv); ::execve(\"/bin/sh\", argv, env); }\n"},
        {"joined.cpp",
         "void smi(const char* vendor) { execvp((std::string(vendor) + \"-smi\").c_str(), argv); }\n"
         "void amd() { smi(\"rocm\"); }\n"},
        {"picked.cpp",
         "void picked() { std::string n = pick(); posix_spawnp(&pid, n.c_str(), 0, 0, argv, environ); }\n"},
    };
    const std::vector<SourceScan> scans = scans_of(files);
    const ReaderReads r = reader_reads(scans, kPrograms);
    EXPECT_EQ(names_of(r), (std::set<std::string>{"lspci", "nvidia-smi", "tpm2_create", "tpm2_load",
                                                  "tpm2_unseal", "velkor-node", "xdg-open"}));
    EXPECT_EQ(r.names.at("nvidia-smi"), "hardware.cpp");
    EXPECT_EQ(r.hidden, (std::vector<std::string>{"joined.cpp: execvp((std::string(vendor)+\"-smi\").c_str())",
                                                  "picked.cpp: posix_spawnp(n.c_str())"}));
    // Neither kind of name is taken for the other.
    EXPECT_TRUE(names_of(reader_reads(scans, kVariables)).empty());

    // The PATH line, over its continuation lines and no further.
    const std::map<std::string, std::string> started = {
        {"lspci", "a.cpp"}, {"nvidia-smi", "b.cpp"}, {"smi", "c.cpp"}, {"tpm2_unseal", "d.cpp"}};
    const struct {
        const char* readme;
        const char* missing;
    } lines[] = {
        {"## Environment\n- `PATH`: the TPM tools (`tpm2_*`), `smi` and\n  `lspci`; `nvidia-smi`.\n", ""},
        {"## Environment\n- `PATH`: the TPM tools (`tpm2_*`), `smi`, `lspci`\n- `TERM`: `nvidia-smi`\n",
         "\n  nvidia-smi (looked up in b.cpp)"},
        {"## Environment\n- `PATH`: `tpm2_unseal`, `nvidia-smi`, `lspci`\n\n`smi`\n## Layout\n`tpm2_*`\n",
         "\n  smi (looked up in c.cpp)\n  tpm2_unseal (looked up in d.cpp)"},
        {"## Environment\n- `HOME`: `tpm2_*`, `lspci`, `nvidia-smi`, `smi`\n", "\n  lspci (looked up in a.cpp)\n  "
         "nvidia-smi (looked up in b.cpp)\n  smi (looked up in c.cpp)\n  tpm2_unseal (looked up in d.cpp)"},
    };
    for (const auto& c : lines)
        EXPECT_EQ(off_the_path_line(environment_section(c.readme), started), c.missing) << c.readme;
}

}  // namespace
