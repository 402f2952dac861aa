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
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <map>
#include <set>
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

// Calls `f(call, definition, from, to)` for each argument that names a
// variable in each call of a reader in `scan`: the token of the call's
// name, the definition that holds it (or none) and the argument's tokens.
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

// The readers, each with the arguments that are a variable's name: the
// library's and the grammar's, and every function that hands a parameter on
// to one, found over all of `scans`.
Readers readers_of(const std::vector<SourceScan>& scans) {
    Readers readers = {{"getenv", {0}}, {"secure_getenv", {0}}, {"env_var", {0}}};
    for (bool grew = true; grew;) {
        grew = false;
        for (const SourceScan& scan : scans) {
            const std::vector<Token>& t = scan.tokens;
            Readers found;
            const auto hand_on = [&](std::size_t, const Definition* d, std::size_t from, std::size_t to) {
                for (std::size_t k = from; k < to; ++k) {
                    const auto index = parameter_index(d, t[k].text);
                    if (t[k].kind == Token::Kind::Ident && index && !grammar_env_at(t, k))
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

ReaderReads reader_reads(const std::vector<SourceScan>& scans) {
    const Readers readers = readers_of(scans);
    // A constant of another file (a header's) stands for its literals too.
    std::map<std::string, std::vector<std::string>> everywhere;
    for (const SourceScan& scan : scans)
        for (const auto& [name, literals] : scan.bound) everywhere.try_emplace(name, literals);
    ReaderReads out;
    for (const SourceScan& scan : scans) {
        const std::vector<Token>& t = scan.tokens;
        each_reader_argument(scan, readers, [&](std::size_t call, const Definition* d, std::size_t from,
                                                std::size_t to) {
            bool followed = false;
            std::string shown;
            for (std::size_t k = from; k < to; ++k) {
                const Token& a = t[k];
                shown += a.kind == Token::Kind::Literal ? "\"" + a.text + "\"" : a.text;
                if (a.kind == Token::Kind::Literal) {
                    if (variable_name(a.text)) out.names.emplace(a.text, scan.file);
                    followed = true;
                    continue;
                }
                if (a.kind != Token::Kind::Ident) continue;
                const bool member = k > 0 && is(t[k - 1], ".");
                const bool called = k + 1 < t.size() && (is(t[k + 1], "(") || is(t[k + 1], ":"));
                const std::vector<std::string>* literals = nullptr;
                if (!member && !called) {
                    if (const auto here = scan.bound.find(a.text); here != scan.bound.end())
                        literals = &here->second;
                    else if (const auto there = everywhere.find(a.text); there != everywhere.end())
                        literals = &there->second;
                }
                if (literals) {
                    for (const auto& l : *literals)
                        if (variable_name(l)) out.names.emplace(l, scan.file);
                    followed = true;
                } else if ((!member && parameter_index(d, a.text)) || (member && a.text == "env") ||
                           scan.grammar_env.contains(a.text)) {
                    followed = true;  // handed on, or what .env_var gave
                }
            }
            if (!followed) out.hidden.push_back(scan.file + ": " + t[call].text + "(" + shown + ")");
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

// Whether `text` names `name` whole (not as a part of a longer name).
bool names_whole(std::string_view text, std::string_view name) {
    for (std::size_t at = text.find(name); at != std::string_view::npos; at = text.find(name, at + 1)) {
        const bool before = at == 0 || !word_char(text[at - 1]);
        const bool after = at + name.size() == text.size() || !word_char(text[at + name.size()]);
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

// Each name the sources read, with the first file that reads it.
struct SourceReads {
    std::map<std::string, std::string> names;
    std::vector<std::string> pieces;  // "src/x.cpp: VELKOR_{}"
    std::vector<std::string> hidden;  // "src/x.cpp: getenv(...)"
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
    ReaderReads given = reader_reads(scans);
    out.names.merge(given.names);
    out.hidden = std::move(given.hidden);
    return out;
}

TEST(ReadmeEnvironment, EveryVariableTheProgramReadsHasItsLine) {
    const fs::path root = VELKOR_SOURCE_DIR;
    const SourceReads reads = reads_under(root);
    ASSERT_GT(reads.files, 0U) << "no source files under " << (root / "src");
    // A scan that finds nothing of either kind is broken, not clean.
    ASSERT_TRUE(reads.names.contains("VELKOR_HOME") && reads.names.contains("HOME"))
        << "the scan of the sources under " << (root / "src") << " does not find the data root's variables";
    std::string pieces;
    for (const auto& p : reads.pieces) pieces += "\n  " + p;
    EXPECT_TRUE(pieces.empty()) << "literals that can only be pieces of a variable's name, whose reads this test "
                                   "cannot see; read the variable by its whole name:"
                                << pieces;
    std::string hidden;
    for (const auto& h : reads.hidden) hidden += "\n  " + h;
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
// parameter on, each form of a reader's argument, and one it cannot follow.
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
    };
    std::vector<SourceScan> scans;
    for (const auto& [file, code] : files) scans.push_back(scan_source(file, code));
    const ReaderReads r = reader_reads(scans);
    std::set<std::string> names;
    for (const auto& [name, file] : r.names) names.insert(name);
    EXPECT_EQ(names, (std::set<std::string>{"ALL_PROXY", "CLICOLOR", "NO_COLOR", "OMP_WAIT_POLICY", "SOME_TOKEN",
                                            "http_proxy"}));
    EXPECT_EQ(r.names.at("NO_COLOR"), "style.cpp");
    EXPECT_EQ(r.hidden, (std::vector<std::string>{"picked.cpp: getenv(n.c_str())"}));
}

}  // namespace
