// The shared readers: files (whole, base64 against Python's encoder, JSON
// arrays of numbers, JSON values with a module's wording), comma lists,
// typed floats and lenient members of an answer.
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "cli/readers.hpp"
#include "command_case.hpp"
#include "types/error.hpp"

namespace velkor::cli {
namespace {

namespace fs = std::filesystem;
using test::error_chain_of;
using test::TempHome;

// Binary mode writes the bytes as given, which the NUL, CRLF and 0xff contents below depend on.
// The stream closes when the function returns, so a reader called next sees the whole file.
void write(const fs::path& p, const std::string& bytes) {
    std::ofstream f(p, std::ios::binary);
    f << bytes;
}

// The lengths 0, 1, 2, 3, 4, 256 and 513 cover each remainder modulo 3, and with it each form of
// padding: "a" gives "YQ==", "ab" gives "YWI=" and "abc" gives "YWJj" with none.
TEST(Readers, FileAsBase64MatchesPython) {
    TempHome dir;
    std::string all_bytes;
    // The counter is an int because an unsigned char would wrap before reaching 256 and the loop
    // would not end.
    for (int i = 0; i < 256; ++i) all_bytes.push_back(static_cast<char>(i));
    const std::vector<std::string> contents = {"", "a", "ab", "abc", "abcd", all_bytes, all_bytes + all_bytes + "x"};
    std::vector<fs::path> paths;
    for (std::size_t i = 0; i < contents.size(); ++i) {
        paths.push_back(dir.path() / ("f" + std::to_string(i)));
        write(paths.back(), contents[i]);
    }
    // One call encodes all the files, so they must be written first; the answers are matched to
    // paths by index.
    const auto expected = test::python_base64(paths);
    for (std::size_t i = 0; i < paths.size(); ++i)
        EXPECT_EQ(read_file_base64(paths[i].string()), expected[i]) << contents[i].size();
    EXPECT_EQ(error_chain_of([&] { read_file_base64("no/such"); }),
              "failed to read no/such | No such file or directory (os error 2)");
    // On Linux a directory can be opened for reading and fails only at the read itself, so
    // checking the open alone would miss this case.
    EXPECT_EQ(error_chain_of([&] { read_file_base64(dir.path().string()); }),
              "failed to read " + dir.path().string() + " | Is a directory (os error 21)");
}

TEST(Readers, NumberArrayFile) {
    TempHome dir;
    const std::string p = (dir.path() / "v.json").string();
    const std::string must = p + " must be a JSON array of numbers | ";
    struct Row {
        std::string content;
        std::vector<double> values;
        std::string error;  // "message | cause"; empty: success
    };
    // Columns count from 1 and point at the offending token: in "[1,]" the closing bracket is
    // column 4. An empty file reports column 0. 2^64 is accepted because the values are doubles,
    // while 1e400 is an error. Invalid UTF-8 counts as a failed read, so it takes the other
    // prefix.
    const Row rows[] = {
        {"[]", {}, ""},
        {"[1, 2.5, -3e2]", {1.0, 2.5, -300.0}, ""},
        {"\n\n\t[1,\r\n 2 ]  \n\n", {1.0, 2.0}, ""},
        {"[18446744073709551616]", {18446744073709551616.0}, ""},
        {"", {}, must + "EOF while parsing a value at line 1 column 0"},
        {"[[1]]", {}, must + "invalid type: sequence, expected f64 at line 1 column 2"},
        {"[null]", {}, must + "invalid type: null, expected f64 at line 1 column 2"},
        {"[\"1\"]", {}, must + "invalid type: string \"1\", expected f64 at line 1 column 2"},
        {"[true]", {}, must + "invalid type: boolean `true`, expected f64 at line 1 column 2"},
        {"{\"a\":[1]}", {}, must + "invalid type: map, expected a sequence at line 1 column 1"},
        {"[1,]", {}, must + "trailing comma at line 1 column 4"},
        {"[1] x", {}, must + "trailing characters at line 1 column 5"},
        {"[1e400]", {}, must + "number out of range at line 1 column 2"},
        {"[1]\xff", {}, "failed to read embedding file " + p + " | stream did not contain valid UTF-8"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.content);
        // Opening the file for output truncates it, so nothing of a longer earlier row is left
        // behind.
        write(p, row.content);
        if (row.error.empty()) {
            EXPECT_EQ(read_number_array_file(p), row.values);
        } else {
            EXPECT_EQ(error_chain_of([&] { read_number_array_file(p); }), row.error);
        }
    }
    EXPECT_EQ(error_chain_of([&] { read_number_array_file("gone.json"); }),
              "failed to read embedding file gone.json | No such file or directory (os error 2)");
}

TEST(Readers, JsonFileInTheModuleWords) {
    TempHome dir;
    const std::string good = (dir.path() / "good.json").string();
    const std::string bad = (dir.path() / "bad.json").string();
    // The key z stands before a on purpose: the compact text below matches only if the reader
    // keeps the order of the file instead of sorting keys.
    write(good, " {\"z\":1,\"a\":[true,null]} \n");
    write(bad, "{\"a\":}");
    const JsonFileMessages chained{"reading body file", "parsing body file", false};
    // The last field picks how the cause is attached: false makes it a separate link, shown after
    // " | ", and true joins it to the message with ": ". The message names bad.json even when
    // missing.json is read below, which shows that the wording comes from here and not from the
    // path argument.
    const JsonFileMessages inline_{"read spec file '" + bad + "'", "parse spec JSON", true};

    const ordered_json v = read_json_file(good, chained);
    EXPECT_EQ(to_compact(v), R"({"z":1,"a":[true,null]})");
    EXPECT_EQ(error_chain_of([&] { read_json_file("missing.json", chained); }),
              "reading body file | No such file or directory (os error 2)");
    EXPECT_EQ(error_chain_of([&] { read_json_file("missing.json", inline_); }),
              "read spec file '" + bad + "': No such file or directory (os error 2)");
    const std::string parse_chained = error_chain_of([&] { read_json_file(bad, chained); });
    // Only the start is compared, so the parser's own detail may change without breaking the test.
    EXPECT_EQ(parse_chained.rfind("parsing body file | ", 0), 0u) << parse_chained;
    const std::string parse_inline = error_chain_of([&] { read_json_file(bad, inline_); });
    EXPECT_EQ(parse_inline.rfind("parse spec JSON: ", 0), 0u) << parse_inline;
    EXPECT_EQ(parse_inline.find(" | "), std::string::npos) << parse_inline;
}

TEST(Readers, WriteFileCreatesOrReplaces) {
    TempHome dir;
    const std::string p = (dir.path() / "out.txt").string();
    write_file(p, "first, longer text");
    // The second text is shorter on purpose: without truncation the file would read "xirst, longer
    // text".
    write_file(p, "x");
    EXPECT_EQ(read_file_bytes(p), "x");
    write_file(p, "");
    EXPECT_EQ(read_file_bytes(p), "");
    // Missing parent directories are not created, and the error carries no prefix, so a caller has
    // to add its own context.
    EXPECT_EQ(error_chain_of([&] { write_file((dir.path() / "no" / "f").string(), "x"); }),
              "No such file or directory (os error 2)");
}

TEST(Readers, CommaLists) {
    using V = std::vector<std::string>;
    struct Row {
        std::string text;
        V raw, trimmed, non_empty;
    };
    // Raw and Trimmed give one piece more than there are commas, so empty text is one empty piece;
    // only TrimmedNonEmpty can return an empty list. The row with U+00A0 and U+3000 shows that
    // trimming covers Unicode spaces, not just ASCII ones.
    const Row rows[] = {
        {"", {""}, {""}, {}},
        {"a", {"a"}, {"a"}, {"a"}},
        {"a,b", {"a", "b"}, {"a", "b"}, {"a", "b"}},
        {" a , b ,", {" a ", " b ", ""}, {"a", "b", ""}, {"a", "b"}},
        {",,x", {"", "", "x"}, {"", "", "x"}, {"x"}},
        {"\u00a0a\t,\u3000", {"\u00a0a\t", "\u3000"}, {"a", ""}, {"a"}},
        {"DE,EU", {"DE", "EU"}, {"DE", "EU"}, {"DE", "EU"}},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.text);
        EXPECT_EQ(split_commas(row.text, CommaPieces::Raw), row.raw);
        EXPECT_EQ(split_commas(row.text, CommaPieces::Trimmed), row.trimmed);
        EXPECT_EQ(split_commas(row.text, CommaPieces::TrimmedNonEmpty), row.non_empty);
    }
}

TEST(Readers, TypedFloats) {
    struct Row {
        std::string text;
        double value;  // NaN: expect NaN
    };
    // A typed 1e400 becomes infinity, unlike the same number in a JSON file, which is refused.
    const Row good[] = {
        {"1", 1.0},          {"+1.5", 1.5},      {"-0.5", -0.5},    {"1.", 1.0},
        {".5", 0.5},         {"2.5e-3", 0.0025}, {"1E5", 1e5},      {"7e+2", 700.0},
        {"inf", HUGE_VAL},   {"-Infinity", -HUGE_VAL}, {"NaN", NAN}, {"1e400", HUGE_VAL},
        {"0.7", 0.7},
    };
    for (const auto& row : good) {
        SCOPED_TRACE(row.text);
        const double v = parse_f64(row.text);
        // NaN is not equal to itself, so it needs its own check.
        if (std::isnan(row.value)) EXPECT_TRUE(std::isnan(v));
        else EXPECT_EQ(v, row.value);
    }
    EXPECT_EQ(error_chain_of([] { parse_f64(""); }), "cannot parse float from empty string");
    // Several of these would pass a plain strtod, which skips leading blanks, takes hex and
    // "nan(1)", and stops quietly at the first character it cannot use, as in "1_000".
    for (const char* bad : {"abc", ".", "e5", "1e", "0x10", " 1", "1 ", "nan(1)", "1_000", "++1", "-", "in", "1.2.3"}) {
        SCOPED_TRACE(bad);
        EXPECT_EQ(error_chain_of([&] { parse_f64(bad); }), "invalid float literal");
    }
}

TEST(Readers, MembersWithFallbacks) {
    // The value of huge is 2^64 - 1, the largest count that fits in 64 bits.
    const ordered_json answer = ordered_json::parse(
        R"({"n":5,"neg":-1,"f":3.0,"s":"txt","big":1.5,"null":null,"huge":18446744073709551615})");
    EXPECT_EQ(count_or(answer, "n"), 5u);
    EXPECT_EQ(count_or(answer, "neg"), 0u);
    EXPECT_EQ(count_or(answer, "f", 9), 9u);  // written with a fraction: no count
    EXPECT_EQ(count_or(answer, "s"), 0u);
    EXPECT_EQ(count_or(answer, "missing", 4), 4u);
    EXPECT_EQ(count_or(answer, "huge"), 18446744073709551615u);
    // An answer that is not an object gives the fallback instead of an error.
    EXPECT_EQ(count_or(ordered_json::array({1}), "n", 2), 2u);
    EXPECT_EQ(number_or(answer, "n", 0), 5.0);
    EXPECT_EQ(number_or(answer, "big", 0), 1.5);
    EXPECT_EQ(number_or(answer, "s", -1), -1.0);
    EXPECT_EQ(number_or(answer, "null", -1), -1.0);
    EXPECT_EQ(text_or(answer, "s"), "txt");
    // A number is not turned into text: the fallback comes back, not "5".
    EXPECT_EQ(text_or(answer, "n", "model"), "model");
    EXPECT_EQ(text_or(ordered_json("s"), "s"), "");
}

}  // namespace
}  // namespace velkor::cli
