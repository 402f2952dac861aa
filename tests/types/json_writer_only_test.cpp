// Every JSON value the program turns into text goes through our writers
// (types/json_text.hpp). The JSON library's own text forms (dump(), its
// to_string, a stream's operator<<, a fmt formatter over either) write an
// integer beyond 64 bits, as our reader holds it, as {"bytes": [...],
// "subtype": 66}. This test reads every source file under src/ (comments and
// literals blanked) and names each such call that is not in the list below.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <regex>
#include <string>
#include <vector>

#include "support/file_util.hpp"

namespace {

namespace fs = std::filesystem;

// The text forms looked for, and what each one is. `hint` is a text every
// match holds (a quick test before the pattern); only the forms marked
// `in_includes` are looked for in #include lines.
struct Form {
    const char* hint;
    std::regex pattern;
    const char* what;
    bool in_includes = false;
};

const std::vector<Form>& forms() {
    static const std::vector<Form> list = {
        {"dump", std::regex(R"((\.|->)\s*dump\s*\()"), "the JSON library's dump()"},
        {"to_string", std::regex(R"((^|[^\w.>:])to_string\s*\()"),
         "an unqualified to_string (for JSON, the library's own)"},
        {"to_string", std::regex(R"(\b(nlohmann|json|Json|ordered_json)\s*::\s*to_string\b)"),
         "the JSON library's to_string"},
        {"stream", std::regex(R"(\b(cout|cerr|clog|ostream|ostringstream|stringstream|ofstream|fstream)\b)"),
         "a stream, whose operator<< writes JSON by the library's dump()"},
        {"stream", std::regex(R"(\b(ostream_formatter|streamed)\b|fmt/ostream\.h)"),
         "fmt through a stream's operator<<", true},
        {"formatter", std::regex(R"(\bformatter\s*<)"), "a fmt formatter of our own"},
    };
    return list;
}

// Spots that are no JSON text, each with the reason. A spot matches when
// its file is `file` and its line holds `code`.
struct Allowed {
    const char* file;
    const char* code;
    const char* reason;
};

const Allowed kAllowed[] = {
    {"src/types/transaction.cpp", "to_string(c.kind)", "the name of a release condition (types/transaction.hpp)"},
    {"src/types/transaction.cpp", "to_string(s.role)", "the name of a signer role (types/transaction.hpp)"},
    {"src/types/transaction.cpp", "to_string(p.proof_type)", "the name of a proof type (types/transaction.hpp)"},
    {"src/catalog/catalog.hpp", "std::ostream& operator<<(std::ostream& out, Architecture arch)",
     "prints an architecture's name"},
    {"src/catalog/catalog.cpp", "std::ostream& operator<<(std::ostream& out, Architecture arch)",
     "prints an architecture's name"},
    {"src/types/hardware.cpp", "std::stringstream ss;", "reads /proc/meminfo whole"},
    {"src/model/hf_download.cpp", "std::ostringstream all;", "reads a file whole"},
    {"src/cli/commands/setup/choices.cpp", "std::ostringstream ss;", "reads a file whole"},
    {"src/model/tool_grammar.cpp", "msg.to_json_oaicompat().dump()",
     "llama.cpp's common_json, filled by llama.cpp's own reply parser: it has no integer beyond 64 bits"},
};

bool word_char(char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '_'; }

// Whether a raw string literal starts at `i` (R", u8R", LR", uR", UR").
bool raw_string_at(const std::string& text, std::size_t i) {
    if (text.compare(i, 2, "R\"") != 0) return false;
    std::size_t word = i;
    while (word > 0 && word_char(text[word - 1])) --word;
    const std::string prefix = text.substr(word, i - word);
    return prefix.empty() || prefix == "u8" || prefix == "L" || prefix == "u" || prefix == "U";
}

// `text` with comments, string literals and character literals replaced
// by spaces; line breaks are kept, so line numbers stay.
std::string code_only(const std::string& text) {
    std::string out = text;
    const auto blank = [&](std::size_t from, std::size_t to) {
        for (std::size_t i = from; i < to && i < out.size(); ++i)
            if (out[i] != '\n') out[i] = ' ';
    };
    std::size_t i = 0;
    while (i < text.size()) {
        std::size_t stop = i + 1;
        if (text.compare(i, 2, "//") == 0) {
            stop = std::min(text.find('\n', i), text.size());
            blank(i, stop);
        } else if (text.compare(i, 2, "/*") == 0) {
            const std::size_t end = text.find("*/", i + 2);
            stop = end == std::string::npos ? text.size() : end + 2;
            blank(i, stop);
        } else if (raw_string_at(text, i)) {
            const std::size_t open = std::min(text.find('(', i + 2), text.size());
            const std::string close = ")" + text.substr(i + 2, open - (i + 2)) + "\"";
            const std::size_t end = text.find(close, open);
            stop = end == std::string::npos ? text.size() : end + close.size();
            blank(i + 1, stop);
        } else if (text[i] == '"' ||
                   // not a digit separator (1'000, 0xff'ff)
                   (text[i] == '\'' && (i == 0 || !std::isxdigit(static_cast<unsigned char>(text[i - 1]))))) {
            std::size_t j = i + 1;
            while (j < text.size() && text[j] != text[i] && text[j] != '\n') j += text[j] == '\\' ? 2 : 1;
            blank(i + 1, j);
            stop = j + 1;
        }
        i = stop;
    }
    return out;
}

struct Finding {
    std::string where;  // "src/x.cpp:12"
    std::string file;
    std::string line;
    const char* what;
};

std::vector<Finding> findings_under(const fs::path& root) {
    const std::vector<fs::path> files = velkor::test::source_files(root);
    std::vector<Finding> out;
    for (const auto& path : files) {
        std::ifstream in(path, std::ios::binary);
        const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        const std::string code = code_only(text);
        const std::string rel = fs::relative(path, root).generic_string();
        std::size_t start = 0;
        for (int number = 1; start <= code.size(); ++number) {
            std::size_t end = code.find('\n', start);
            if (end == std::string::npos) end = code.size();
            const std::string line = code.substr(start, end - start);
            const bool include = line.find_first_not_of(" \t") != std::string::npos &&
                                 line.compare(line.find_first_not_of(" \t"), 8, "#include") == 0;
            // Declarations of our own to_string functions are no calls.
            static const std::regex declares(R"(\b(char\s*\*|std::string|string)\s+to_string\s*\()");
            for (const Form& form : forms()) {
                if (line.find(form.hint) == std::string::npos || (include && !form.in_includes)) continue;
                if (&form == &forms()[1] && std::regex_search(line, declares)) continue;
                if (std::regex_search(line, form.pattern))
                    out.push_back({rel + ":" + std::to_string(number), rel, line, form.what});
            }
            start = end + 1;
        }
    }
    return out;
}

TEST(JsonWriterOnly, NoOtherJsonToTextInTheSources) {
    const std::vector<Finding> findings = findings_under(VELKOR_SOURCE_DIR);
    std::vector<bool> used(std::size(kAllowed), false);
    for (const Finding& f : findings) {
        bool allowed = false;
        for (std::size_t i = 0; i < std::size(kAllowed); ++i) {
            if (f.file == kAllowed[i].file && f.line.find(kAllowed[i].code) != std::string::npos) {
                allowed = used[i] = true;
            }
        }
        EXPECT_TRUE(allowed) << f.where << ": " << f.what
                             << "; write JSON with types::to_compact / to_pretty (types/json_text.hpp):\n"
                             << f.line;
    }
    for (std::size_t i = 0; i < std::size(kAllowed); ++i)
        EXPECT_TRUE(used[i]) << "allowed spot no longer found, drop it from the list: " << kAllowed[i].file << ": "
                             << kAllowed[i].code;
}

// The scanner itself: what it blanks and what it finds.
TEST(JsonWriterOnly, ScannerSeesCodeOnly) {
    EXPECT_EQ(code_only("a.dump(); // b.dump()\n\"c.dump()\" x"),
              "a.dump(); " + std::string(11, ' ') + "\n\"" + std::string(8, ' ') + "\" x");
    EXPECT_EQ(code_only("R\"js(d.dump())js\" /* e.dump()\n */ 1'000"),
              "R" + std::string(16, ' ') + " " + std::string(11, ' ') + "\n" + std::string(3, ' ') + " 1'000");
    EXPECT_EQ(code_only("'\\'' f u8R\"(x)\""), "'  ' f u8R" + std::string(5, ' '));
    const Form& dump = forms()[0];
    for (const char* hit : {"v.dump()", "v->dump(2)", "x . dump ("})
        EXPECT_TRUE(std::regex_search(hit, dump.pattern)) << hit;
    for (const char* miss : {"dumped()", "core_dump(x)"}) EXPECT_FALSE(std::regex_search(miss, dump.pattern)) << miss;
    const Form& adl = forms()[1];
    EXPECT_TRUE(std::regex_search("out += to_string(v);", adl.pattern));
    for (const char* miss : {"std::to_string(1)", "uri.to_string()", "p->to_string()"})
        EXPECT_FALSE(std::regex_search(miss, adl.pattern)) << miss;
}

}  // namespace
