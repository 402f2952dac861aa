// Every VELKOR_* variable the program reads has its line in the
// "Environment" section of README.md, and that section names no VELKOR_*
// variable the program does not read.
//
// The program reads a variable by its whole name in a string literal:
// types::env_text("VELKOR_..."), std::getenv, a grammar's .env_var(...), or
// a constant that one of those is given. So the names read are the string
// literals under src/ that are such a name and nothing else; a literal that
// only names one inside a message ("set VELKOR_X") is not a read. A literal
// that can only be part of a name put together at run time ("VELKOR_" + x,
// "VELKOR_{}") would hide a read from this test, and fails it too.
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

// Whether a raw string literal starts at `i` (R", u8R", LR", uR", UR").
bool raw_string_at(std::string_view text, std::size_t i) {
    if (text.substr(i, 2) != "R\"") return false;
    std::size_t word = i;
    while (word > 0 && word_char(text[word - 1])) --word;
    const std::string_view prefix = text.substr(word, i - word);
    return prefix.empty() || prefix == "u8" || prefix == "L" || prefix == "u" || prefix == "U";
}

// The string literals of a C++ text, outside comments and character
// literals, each sorted by sort_literal.
Reads reads_in(std::string_view text) {
    Reads out;
    std::size_t i = 0;
    while (i < text.size()) {
        if (text.substr(i, 2) == "//") {
            i = std::min(text.find('\n', i), text.size());
        } else if (text.substr(i, 2) == "/*") {
            const std::size_t end = text.find("*/", i + 2);
            i = end == std::string_view::npos ? text.size() : end + 2;
        } else if (raw_string_at(text, i)) {
            const std::size_t open = std::min(text.find('(', i + 2), text.size());
            const std::string close = ")" + std::string(text.substr(i + 2, open - (i + 2))) + "\"";
            const std::size_t end = std::min(text.find(close, open), text.size());
            if (open < end) sort_literal(text.substr(open + 1, end - open - 1), out);
            i = std::min(end + close.size(), text.size());
        } else if (text[i] == '"' ||
                   // not a digit separator (1'000, 0xff'ff)
                   (text[i] == '\'' && (i == 0 || !std::isxdigit(static_cast<unsigned char>(text[i - 1]))))) {
            std::size_t j = i + 1;
            while (j < text.size() && text[j] != text[i] && text[j] != '\n') j += text[j] == '\\' ? 2 : 1;
            j = std::min(j, text.size());
            if (text[i] == '"') sort_literal(text.substr(i + 1, j - i - 1), out);
            i = j + 1;
        } else {
            ++i;
        }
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
    std::size_t files = 0;
};

SourceReads reads_under(const fs::path& root) {
    const std::vector<fs::path> files = velkor::test::source_files(root);
    SourceReads out;
    out.files = files.size();
    for (const auto& path : files) {
        const std::string rel = fs::relative(path, root).generic_string();
        const Reads reads = reads_in(velkor::test::read_file(path));
        for (const auto& name : reads.names) out.names.emplace(name, rel);
        for (const auto& piece : reads.pieces) out.pieces.push_back(rel + ": \"" + piece + "\"");
    }
    return out;
}

TEST(ReadmeEnvironment, EveryVariableTheProgramReadsHasItsLine) {
    const fs::path root = VELKOR_SOURCE_DIR;
    const SourceReads reads = reads_under(root);
    ASSERT_GT(reads.files, 0U) << "no source files under " << (root / "src");
    ASSERT_FALSE(reads.names.empty()) << "no VELKOR_ variable found read under " << (root / "src")
                                      << ": the scan of the sources finds nothing";
    std::string pieces;
    for (const auto& p : reads.pieces) pieces += "\n  " + p;
    EXPECT_TRUE(pieces.empty()) << "literals that can only be pieces of a variable's name, whose reads this test "
                                   "cannot see; read the variable by its whole name:"
                                << pieces;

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

}  // namespace
