// The grammar engine against a small grammar that uses every feature.
#include <gtest/gtest.h>

#include <bit>
#include <cstdint>
#include <cstdlib>
#include <limits>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "cli/grammar/grammar.hpp"
#include "support/scoped_env.hpp"
#include "types/utf8.hpp"

namespace velkor::cli::gtest_grammar {

using grammar::u128;

// Builds a small command line out of plain records and checks how it is parsed, read and
// documented. Each command is a record whose fields are bound to options by VELKOR_ARGS, and each
// choice of sub-commands is a variant whose alternatives stand in the same order as the names in
// VELKOR_SUBCOMMANDS. program() wraps the tree, run() parses a list of words and reads the matches
// into Top, and leaf() picks the chosen tool record out of the nested variants. The tests then
// compare error and help text or the fields themselves. A change to a record has to be carried
// into its binding and often into the expected help.
struct ListCmd {
    bool detailed = false;
    std::string rpc;
};
// The 0 in `limit` is never what a parsed command shows: without the option, the default text "20"
// is read instead. `purge` has no default and is optional, so that absent and 0 stay distinct.
struct HistoryCmd {
    std::string address;
    std::uint32_t limit = 0;
    std::optional<std::uint64_t> purge;
    std::string rpc;
};
// One optional per number type, so a test can give a single option and leave the rest absent. The
// accepted range follows from the field's type.
struct NumbersCmd {
    std::optional<std::uint8_t> u8v;
    std::optional<std::int32_t> i32v;
    std::optional<std::uint64_t> u64v;
    std::optional<u128> u128v;
    std::optional<double> f64v;
    std::optional<float> f32v;
};
// Gathers the rules between options and the sources of values: a closed set of words, lists,
// mutual exclusion, a required companion, and fallbacks to the environment. `tags` is split at
// commas, whereas `ids` grows by repeating the option.
struct PickCmd {
    std::string role;
    std::vector<std::string> tags;
    std::vector<std::string> ids;
    bool cluster = false;
    bool force_single = false;
    std::optional<std::string> context;
    std::optional<std::string> context_file;
    std::optional<std::string> api_key;
    std::optional<std::string> data_dir;
    bool normalize = false;
};
// Used twice, as `show` and as `tool show`. Its `format` has the same id as the global option in
// Top, and the two share whatever value is typed.
struct ShowCmd {
    std::string format;
};
// `rest` is bound as trailing: once the program is named, the remaining words go there, even those
// that look like options.
struct RunCmd {
    std::string program;
    std::vector<std::string> rest;
};
// `path` and `out` are bound with path_bytes and may hold any bytes. `note` and `quiet` are not,
// which lets one command show both sides of the UTF-8 check.
struct SaveCmd {
    std::string path;
    std::optional<std::string> out;
    std::optional<std::string> note;
    bool quiet = false;
};
using ToolCommand = std::variant<ListCmd, HistoryCmd, NumbersCmd, PickCmd, ShowCmd, RunCmd, SaveCmd>;

// A record with an option of its own plus a nested choice. It reuses ToolCommand, so the same leaf
// records are reached through `auth` as through `tool`.
struct AuthCommand {
    std::string command_note;  // unused field to check record_with_sub reading
    ToolCommand command;
};
using TopCommand = std::variant<ToolCommand, ShowCmd, AuthCommand>;

// The root record. Both options are declared global, so they may be typed before or after a
// sub-command's name.
struct Top {
    bool verbose = false;
    std::string format;
    TopCommand command;
};

// In these bindings the first string is the id, the second the long option name. Rules such as
// conflicts_with and requires_ids refer to ids, so it is "force_single" there and `--force-single`
// on the command line. Where no value_name is given, messages show a name in capitals, as in
// `--u128v <U128V>`. Defaults are given as text and go through the same reading as typed values.
VELKOR_ARGS(ListCmd,
    flag<&Self::detailed>("detailed", "detailed").help("Show detailed information"),
    opt<&Self::rpc>("rpc", "rpc").value_name("RPC").def(kDefaultRpc).help("RPC endpoint"))

VELKOR_ARGS(HistoryCmd,
    pos<&Self::address>("address").value_name("ADDRESS").help("Wallet address (hex)"),
    opt<&Self::limit>("limit", "limit").value_name("LIMIT").def("20").help("Maximum transactions to return"),
    opt<&Self::purge>("purge_after_secs", "purge-after-secs").value_name("SECS"),
    opt<&Self::rpc>("rpc", "rpc").value_name("RPC").def(kDefaultRpc).help("RPC endpoint"))

VELKOR_ARGS(NumbersCmd,
    opt<&Self::u8v>("u8v", "u8v"),
    opt<&Self::i32v>("i32v", "i32v").hyphen_values(),
    opt<&Self::u64v>("u64v", "u64v"),
    opt<&Self::u128v>("u128v", "u128v"),
    opt<&Self::f64v>("f64v", "f64v"),
    opt<&Self::f32v>("f32v", "f32v"))

VELKOR_ARGS(PickCmd,
    opt<&Self::role>("role", "role").def("document").possible_values("document,query"),
    opt<&Self::tags>("tags", "tags").delim(','),
    opt<&Self::ids>("ids", "id"),
    flag<&Self::cluster>("cluster", "cluster").conflicts_with("force_single"),
    flag<&Self::force_single>("force_single", "force-single").conflicts_with("cluster"),
    opt<&Self::context>("context", "context"),
    opt<&Self::context_file>("context_file", "context-file").conflicts_with("context").requires_ids("normalize"),
    opt<&Self::api_key>("api_key", "api-key").env_var("GRAMMAR_TEST_API_KEY").help("API key"),
    opt<&Self::data_dir>("data_dir", "data-dir").env_var_shown("GRAMMAR_TEST_DATA_DIR").help("Data directory"),
    flag<&Self::normalize>("normalize", "normalize"))

VELKOR_ARGS(ShowCmd, opt<&Self::format>("format", "format").value_name("FORMAT").def("text").help("Output format"))

VELKOR_ARGS(RunCmd,
    pos<&Self::program>("program"),
    pos<&Self::rest>("rest").trailing())

VELKOR_ARGS(SaveCmd,
    pos<&Self::path>("path").path_bytes().help("File to save"),
    opt<&Self::out>("out", "out").path_bytes().help("Where to write")
        .long_help_text("Where to write.\n\nThe file is replaced whole.\nIts folder must exist."),
    opt<&Self::note>("note", "note").help("A note"),
    flag<&Self::quiet>("quiet", "quiet").help("Say nothing"))

VELKOR_SUBCOMMANDS(ToolCommand,
    {"list", "List all"},
    {"history", "Get history"},
    {"numbers", "Numbers"},
    {"pick", "Pick"},
    {"show", "Show"},
    {"run", "Run"},
    {"save", "Save"})

VELKOR_ARGS_WITH_SUB(AuthCommand, command,
    opt<&Self::command_note>("command_note", "note").def("n"))

VELKOR_SUBCOMMANDS(TopCommand,
    {"tool", "Tool commands"},
    {"show", "Show things"},
    {"auth", "Auth commands"})

VELKOR_ARGS_WITH_SUB(Top, command,
    flag<&Self::verbose>("verbose", "verbose").shrt('v').glob().help("Enable verbose logging"),
    opt<&Self::format>("format", "format").value_name("FORMAT").def("text").glob().help("Output format (text, json)"))

const grammar::ProgramSpec& program() {
    // Built once, on the first call, and then shared by every test. It keeps a pointer to the root
    // command's spec instead of a copy. The type_identity argument only carries the type, so no
    // Top has to be constructed.
    static const grammar::ProgramSpec p{"prog", "1.2.3", "A test program", &command_spec(std::type_identity<Top>{})};
    return p;
}

// What one run() produced. `top` is set only if both parsing and reading succeeded. `err` holds
// the parser's text and `read_error` the reader's, so it is visible which stage refused. The -1 is
// replaced on each path through run().
struct Outcome {
    int status = -1;
    std::string out, err;
    std::optional<Top> top;
    std::string read_error;
};

// Runs the two stages a program goes through: parse() turns words into matches, and read() turns
// matches into the typed record.
Outcome run(std::vector<std::string> args) {
    Outcome o;
    auto r = grammar::parse(program(), args);
    // Not ok covers help and version as well as errors: those end here too, with status 0 and
    // their text in `out`.
    if (!r.ok()) {
        o.status = r.exit_status;
        o.out = r.out;
        o.err = r.err;
        return o;
    }
    try {
        // A failure here leaves `err` empty, so the usage error table, which searches `err`,
        // passes only for problems the parser itself has found.
        o.top = grammar::read<Top>(*r.matches);
        o.status = 0;
    } catch (const grammar::UsageError& e) {
        o.status = 2;
        o.read_error = e.what();
    }
    return o;
}

template <class T>
const T& leaf(const Outcome& o) {
    // Needs a parsed `tool` command: `o.top` must be set, which is why tests assert it first, and
    // std::get throws if another sub-command or leaf was chosen. The result points into `o`, so
    // with a temporary Outcome it is good only until the end of the full expression.
    return std::get<T>(std::get<ToolCommand>(o.top->command));
}

TEST(Grammar, UsageErrorsEndWithStatusTwoAndQuoteTheProblem) {
    struct Case {
        std::vector<std::string> args;
        std::string err_contains;
    };
    // Many rows sit one step outside a range: 256, 2^32, 2^64, 2^128 and -2147483649. A separate
    // word that starts with a dash is not taken as a value, so `--limit -1` lacks a value while
    // `--limit=-1` reaches the range check. `--i32v` allows hyphen values and gets there with a
    // separate word as well. The conflict row for --context-file also gives --normalize, so that
    // the missing companion can't be the problem reported. The byte 0xff never occurs in valid
    // UTF-8.
    const std::vector<Case> cases = {
        {{"nope"}, "error: unrecognized subcommand 'nope'"},
        {{"tool", "nope"}, "error: unrecognized subcommand 'nope'"},
        {{"-v"}, "'prog' requires a subcommand but one was not provided"},
        {{"tool", "-v"}, "'prog tool' requires a subcommand but one was not provided"},
        {{"tool", "list", "--bogus"}, "unexpected argument '--bogus' found"},
        {{"tool", "list", "-x"}, "unexpected argument '-x' found"},
        {{"tool", "list", "extra"}, "unexpected argument 'extra' found"},
        {{"tool", "list", "--rpc"}, "a value is required for '--rpc <RPC>' but none was supplied"},
        {{"tool", "list", "--rpc", "--detailed"}, "a value is required for '--rpc <RPC>'"},
        {{"tool", "list", "--detailed=yes"}, "unexpected value 'yes' for '--detailed' found"},
        {{"tool", "list", "--rpc", "a", "--rpc", "b"}, "the argument '--rpc <RPC>' cannot be used multiple times"},
        {{"tool", "history"}, "the following required arguments were not provided:\n  <ADDRESS>"},
        {{"tool", "history", "0x1", "--limit", "4294967296"}, "invalid value '4294967296' for '--limit <LIMIT>': 4294967296 is not in 0..=4294967295"},
        {{"tool", "history", "0x1", "--limit", "1.5"}, "invalid value '1.5' for '--limit <LIMIT>': invalid digit found in string"},
        {{"tool", "history", "0x1", "--limit="}, "cannot parse integer from empty string"},
        {{"tool", "history", "0x1", "--limit=-1"}, "-1 is not in 0..=4294967295"},
        {{"tool", "history", "0x1", "--limit", "-1"}, "a value is required for '--limit <LIMIT>'"},
        {{"tool", "numbers", "--u8v", "256"}, "256 is not in 0..=255"},
        {{"tool", "numbers", "--i32v", "-2147483649"}, "is not in -2147483648..=2147483647"},
        {{"tool", "numbers", "--u64v", "18446744073709551616"}, "is not in 0..=18446744073709551615"},
        {{"tool", "numbers", "--u64v", "0x10"}, "invalid digit found in string"},
        {{"tool", "numbers", "--u128v", "340282366920938463463374607431768211456"}, "number too large to fit in target type"},
        {{"tool", "numbers", "--u128v=+"}, "invalid value '+' for '--u128v <U128V>': invalid digit found in string"},
        {{"tool", "numbers", "--u64v=+"}, "invalid value '+' for '--u64v <U64V>': invalid digit found in string"},
        {{"tool", "numbers", "--u64v=-0"}, "-0 is not in 0..=18446744073709551615"},
        {{"tool", "numbers", "--i32v=+"}, "invalid value '+' for '--i32v <I32V>': invalid digit found in string"},
        {{"tool", "numbers", "--i32v=-"}, "invalid value '-' for '--i32v <I32V>': invalid digit found in string"},
        {{"tool", "numbers", "--i32v=-+5"}, "invalid value '-+5' for '--i32v <I32V>': invalid digit found in string"},
        {{"tool", "numbers", "--i32v=2147483648"}, "2147483648 is not in -2147483648..=2147483647"},
        {{"tool", "numbers", "--f64v", "abc"}, "invalid float literal"},
        {{"tool", "pick", "--role", "xml"}, "invalid value 'xml' for '--role <ROLE>'\n  [possible values: document, query]"},
        {{"tool", "pick", "--cluster", "--force-single"}, "the argument '--cluster' cannot be used with '--force-single'"},
        {{"tool", "pick", "--context-file", "f", "--context", "c", "--normalize"}, "the argument '--context-file <CONTEXT_FILE>' cannot be used with '--context <CONTEXT>'"},
        {{"tool", "pick", "--context-file", "f"}, "the following required arguments were not provided:\n  --normalize"},
        {{"show", "-V"}, "unexpected argument '-V' found"},
        {{"show", "--version"}, "unexpected argument '--version' found"},
        {{"help", "nope"}, "unrecognized subcommand 'nope'"},
        {{"tool", "\xff"}, "invalid UTF-8 was detected in one or more arguments"},
        // Only the values of path options may hold bytes that are no UTF-8.
        {{"tool", "save", "p", "--note", "\xff"}, "invalid UTF-8 was detected in one or more arguments"},
        {{"tool", "save", "p", "--note=\xff"}, "invalid UTF-8 was detected in one or more arguments"},
        {{"tool", "save", "p", "--\xff"}, "invalid UTF-8 was detected in one or more arguments"},
        {{"tool", "save", "p", "--quiet=\xff"}, "invalid UTF-8 was detected in one or more arguments"},
        {{"tool", "save", "p", "-\xff"}, "invalid UTF-8 was detected in one or more arguments"},
        {{"tool", "save", "p", "extra\xff"}, "invalid UTF-8 was detected in one or more arguments"},
        {{"tool", "history", "0x\xff"}, "invalid UTF-8 was detected in one or more arguments"},
        {{"help", "tool", "\xff"}, "invalid UTF-8 was detected in one or more arguments"},
    };
    for (const auto& c : cases) {
        auto o = run(c.args);
        // The joined words label the failures, since the rows have no names.
        std::string line;
        for (auto& a : c.args) line += a + " ";
        EXPECT_EQ(o.status, 2) << line;
        EXPECT_EQ(o.out, "") << line;
        // A search, not a comparison, so a row may quote just the part of the message it is about.
        EXPECT_NE(o.err.find(c.err_contains), std::string::npos) << line << "\n" << o.err;
        // rfind with position 0 tests whether the text starts with "error: ". Only such messages
        // must also carry the usage line, after a blank line, and the hint to --help.
        if (o.err.rfind("error: ", 0) == 0) {
            EXPECT_NE(o.err.find("\n\nUsage: prog"), std::string::npos) << line;
            EXPECT_NE(o.err.find("For more information, try '--help'."), std::string::npos) << line;
        }
    }
}

TEST(Grammar, HelpAndVersion) {
    struct Case {
        std::vector<std::string> args;
        int status;
        // Selects the stream that must hold the text; the other one must stay empty.
        bool on_stdout;
        std::string contains;
    };
    // A group called with nothing at all prints its help on standard error with status 2, while
    // the same help asked for goes to standard output with status 0. Giving just `-v`, as in the
    // error table, brings a message instead. `-h` shows the short help of --out and `--help` the
    // long one. The 25 spaces are the help column: six blanks, the 11 characters of `--out <OUT>`
    // and eight blanks of padding.
    const std::vector<Case> cases = {
        {{}, 2, false, "A test program\n\nUsage: prog [OPTIONS] <COMMAND>"},
        {{"--help"}, 0, true, "Commands:\n  tool  Tool commands\n  show  Show things\n  auth  Auth commands\n  help  Print this message"},
        {{"-h"}, 0, true, "  -v, --verbose          Enable verbose logging\n      --format <FORMAT>  Output format (text, json) [default: text]\n  -h, --help             Print help\n  -V, --version          Print version\n"},
        {{"-V"}, 0, true, "prog 1.2.3\n"},
        {{"--version"}, 0, true, "prog 1.2.3\n"},
        {{"tool"}, 2, false, "Tool commands\n\nUsage: prog tool [OPTIONS] <COMMAND>"},
        {{"auth"}, 2, false, "Auth commands\n\nUsage: prog auth [OPTIONS] <COMMAND>"},
        {{"tool", "--help"}, 0, true, "Usage: prog tool [OPTIONS] <COMMAND>"},
        {{"help", "tool", "history"}, 0, true, "Get history\n\nUsage: prog tool history [OPTIONS] <ADDRESS>"},
        {{"tool", "help", "history"}, 0, true, "Usage: prog tool history [OPTIONS] <ADDRESS>"},
        {{"help", "help"}, 0, true, "Commands:\n  tool  Tool commands\n  show  Show things\n  auth  Auth commands\n  help  Print this message"},
        {{"tool", "help", "help"}, 0, true, "Usage: prog tool [OPTIONS] <COMMAND>"},
        {{"tool", "history", "--help"}, 0, true, "Maximum transactions to return [default: 20]"},
        {{"tool", "pick", "-h"}, 0, true, "--api-key <API_KEY>"},
        {{"tool", "pick", "-h"}, 0, true, "[default: document] [possible values: document, query]"},
        // Every paragraph of a long help starts at the help column.
        {{"tool", "save", "--help"}, 0, true,
         "      --out <OUT>        Where to write.\n\n" + std::string(25, ' ') + "The file is replaced whole.\n" +
             std::string(25, ' ') + "Its folder must exist.\n      --note <NOTE>      A note\n"},
        {{"tool", "save", "-h"}, 0, true, "      --out <OUT>        Where to write\n      --note <NOTE>      A note\n"},
    };
    for (const auto& c : cases) {
        auto o = run(c.args);
        std::string line;
        for (auto& a : c.args) line += a + " ";
        EXPECT_EQ(o.status, c.status) << line;
        const std::string& text = c.on_stdout ? o.out : o.err;
        EXPECT_NE(text.find(c.contains), std::string::npos) << line << "\n---\n" << text;
        // Text on the wrong stream, or on both, is a failure even when the wording is right.
        EXPECT_EQ((c.on_stdout ? o.err : o.out), "") << line;
    }
}

TEST(Grammar, EnvironmentFallbackNeverShowsItsValueInHelp) {
    // The variable is bound with env_var, so help may name it but must not print its content.
    velkor::test::ScopedEnv key("GRAMMAR_TEST_API_KEY", "s3cret-value");
    auto help = run({"tool", "pick", "--help"});
    EXPECT_NE(help.out.find("[env: GRAMMAR_TEST_API_KEY]"), std::string::npos);
    EXPECT_EQ(help.out.find("s3cret-value"), std::string::npos);
    auto o = run({"tool", "pick"});
    ASSERT_TRUE(o.top);
    EXPECT_EQ(leaf<PickCmd>(o).api_key, "s3cret-value");
    // A value on the command line wins over the environment.
    auto given = run({"tool", "pick", "--api-key", "cli"});
    EXPECT_EQ(leaf<PickCmd>(given).api_key, "cli");
    // Set on top of `key`. Destructors run in reverse order, so this one goes first and `key`
    // after it.
    velkor::test::ScopedEnv empty("GRAMMAR_TEST_API_KEY", "");  // empty counts as unset
    EXPECT_FALSE(leaf<PickCmd>(run({"tool", "pick"})).api_key.has_value());
}

TEST(Grammar, EnvironmentFallbackShownWhereItsRuleSaysSo) {
    {
        // Bound with env_var_shown, unlike the key above, so help prints the content. The block
        // ends this object's life before the help is printed again below, where the bare name is
        // expected.
        velkor::test::ScopedEnv dir("GRAMMAR_TEST_DATA_DIR", "/srv/node");
        auto help = run({"tool", "pick", "--help"});
        EXPECT_NE(help.out.find("Data directory [env: GRAMMAR_TEST_DATA_DIR=/srv/node]"), std::string::npos) << help.out;
        EXPECT_EQ(leaf<PickCmd>(run({"tool", "pick"})).data_dir, "/srv/node");
    }
    auto help = run({"tool", "pick", "--help"});
    EXPECT_NE(help.out.find("Data directory [env: GRAMMAR_TEST_DATA_DIR]"), std::string::npos) << help.out;
}

// The value readers take exactly the forms of the fields' own rules: floats
// as a decimal literal or inf/infinity/nan with a sign, nothing the C library
// adds; narrow unsigned fields are read as signed 64-bit first ("-0" is 0),
// 64-bit ones take only an optional "+".
TEST(Grammar, NumberReadersTakeExactlyTheirForms) {
    struct Case {
        std::string option;
        std::string value;
        bool accepted;
    };
    // Several refusals are beginnings of valid forms or lack digits: "infinit", "1e", "e5" and a
    // lone dot. Spaces are not trimmed on either side.
    const Case cases[] = {
        {"--f64v", "1", true},         {"--f64v", "-1.5e3", true},     {"--f64v", "+.5", true},
        {"--f64v", "5.", true},        {"--f64v", "1E-2", true},       {"--f64v", "inf", true},
        {"--f64v", "-Infinity", true}, {"--f64v", "NaN", true},        {"--f64v", "+nan", true},
        {"--f64v", "nan(1)", false},   {"--f64v", "0x1p3", false},     {"--f64v", "0X10", false},
        {"--f64v", " 1", false},       {"--f64v", "1 ", false},        {"--f64v", ".", false},
        {"--f64v", "1e", false},       {"--f64v", "e5", false},        {"--f64v", "infinit", false},
        {"--f64v", "1,5", false},      {"--f64v", "--1", false},       {"--f64v", "", false},
        {"--u8v", "-0", true},         {"--u8v", "-00", true},         {"--u8v", "+0", true},
        {"--u8v", "-1", false},        {"--u8v", "- 0", false},        {"--u64v", "-0", false},
        {"--u64v", "+18446744073709551615", true},                    {"--u64v", "1e3", false},
        {"--i32v", "-0", true},        {"--i32v", "0x1", false},
    };
    for (const auto& c : cases) {
        // Joining with "=" lets values that are empty or begin with a dash or a space reach the
        // number reader; as separate words, those with a dash would be taken for options.
        auto o = run({"tool", "numbers", c.option + "=" + c.value});
        EXPECT_EQ(o.top.has_value(), c.accepted) << c.option << "=" << c.value << "\n" << o.err;
        if (!c.accepted) {
            EXPECT_EQ(o.status, 2) << c.option << "=" << c.value;
        }
    }
    // Acceptance alone doesn't show what was stored, so two signed forms are read back: "-0"
    // becomes 0 and "-inf" keeps its sign.
    auto o = run({"tool", "numbers", "--u8v=-0", "--f64v=-inf"});
    ASSERT_TRUE(o.top) << o.err;
    EXPECT_EQ(leaf<NumbersCmd>(o).u8v, 0);
    EXPECT_EQ(*leaf<NumbersCmd>(o).f64v, -std::numeric_limits<double>::infinity());
}

// A 32-bit float option rounds the typed decimal once, to single precision:
// by way of a double, a value just above the midpoint of two floats would
// first round to the midpoint and then, ties to even, to the lower float.
TEST(Grammar, SinglePrecisionValuesRoundOnce) {
    struct Case {
        std::string value;
        float expected;
    };
    // The midpoint is 1 + 2^-24, halfway between 1 and the next float, 1 + 2^-23. The first value
    // exceeds it by 1e-25, far less than the spacing of doubles near 1, about 2.2e-16, so a double
    // would lose the difference and give 1.0. At the far ends nothing is refused: 3.5e38 becomes
    // infinity and 1e-50 becomes 0.
    const Case cases[] = {
        {"1.0000000596046447753906251", 1.00000011920928955078125f},  // just above the midpoint
        {"1.0000000596046447753906249", 1.0f},                        // just below it
        {"1.000000059604644775390625", 1.0f},                         // the midpoint: ties to even
        {"0.1", 0.1f},
        {"-2.5e-3", -2.5e-3f},
        {"3.4028235e38", std::numeric_limits<float>::max()},
        {"3.5e38", std::numeric_limits<float>::infinity()},
        {"1e-50", 0.0f},
        {"-inf", -std::numeric_limits<float>::infinity()},
    };
    for (const auto& c : cases) {
        auto o = run({"tool", "numbers", "--f32v=" + c.value});
        ASSERT_TRUE(o.top) << c.value << "\n" << o.err;
        const float got = *leaf<NumbersCmd>(o).f32v;
        // Comparing bits demands the exact float, and would also tell -0 from 0, which a
        // comparison with == would not.
        EXPECT_EQ(std::bit_cast<std::uint32_t>(got), std::bit_cast<std::uint32_t>(c.expected))
            << c.value << " read as " << got;
    }
    EXPECT_EQ(run({"tool", "numbers", "--f32v", "0x1p3"}).status, 2);
}

// A path is the bytes given; every other word of the line stays UTF-8 (see
// the usage errors above).
TEST(Grammar, PathValuesTakeAnyBytes) {
    struct Case {
        std::vector<std::string> args;
        std::string path;
        std::optional<std::string> out;
    };
    // None of the odd values is valid UTF-8, and they must come back byte for byte, both as a
    // separate word and after "=". In the last row `--` ends the options, so a word that begins
    // with a dash is the path.
    const Case cases[] = {
        {{"tool", "save", "dir/\xff\xfe.bin"}, "dir/\xff\xfe.bin", std::nullopt},
        {{"tool", "save", "p", "--out", "\xc0\xaf"}, "p", "\xc0\xaf"},
        {{"tool", "save", "--out=caf\xe9", "p"}, "p", "caf\xe9"},
        {{"tool", "save", "--quiet", "--", "-\xff"}, "-\xff", std::nullopt},
    };
    for (const auto& c : cases) {
        auto o = run(c.args);
        ASSERT_TRUE(o.top) << o.err;
        EXPECT_EQ(leaf<SaveCmd>(o).path, c.path);
        EXPECT_EQ(leaf<SaveCmd>(o).out, c.out);
    }
}

TEST(Grammar, ReadsValuesDefaultsAndLists) {
    auto o = run({"tool", "history", "0xabc"});
    ASSERT_TRUE(o.top) << o.err;
    EXPECT_EQ(leaf<HistoryCmd>(o).address, "0xabc");
    EXPECT_EQ(leaf<HistoryCmd>(o).limit, 20u);
    EXPECT_FALSE(leaf<HistoryCmd>(o).purge.has_value());  // absent, not 0
    EXPECT_EQ(leaf<HistoryCmd>(o).rpc, "http://127.0.0.1:8545");

    // Options may stand before and after the positional, with "=" or a space. 4294967295 is the
    // largest limit that fits, and a typed 0 for `purge` must come back as present.
    o = run({"tool", "history", "--limit=4294967295", "--rpc", "x", "0xdef", "--purge-after-secs", "0"});
    ASSERT_TRUE(o.top) << o.err;
    EXPECT_EQ(leaf<HistoryCmd>(o).limit, 4294967295u);
    EXPECT_EQ(leaf<HistoryCmd>(o).purge, 0u);
    EXPECT_EQ(leaf<HistoryCmd>(o).address, "0xdef");

    // The largest value of each unsigned type, next to the refusals one step higher in the error
    // table. "-5" as a separate word works because `--i32v` allows hyphen values.
    o = run({"tool", "numbers", "--u8v", "255", "--i32v", "-5", "--u64v", "18446744073709551615", "--u128v",
             "340282366920938463463374607431768211455", "--f64v", "0.25"});
    ASSERT_TRUE(o.top) << o.err;
    // Refers into `o`, so it must not be used once `o` is assigned again below.
    const auto& n = leaf<NumbersCmd>(o);
    EXPECT_EQ(n.u8v, 255);
    EXPECT_EQ(n.i32v, -5);
    EXPECT_EQ(n.u64v, 18446744073709551615ull);
    // All 128 bits set, which is 2^128 - 1, the number typed above.
    EXPECT_TRUE(n.u128v == ~u128{0});
    EXPECT_DOUBLE_EQ(*n.f64v, 0.25);

    // Leading zeros and a plus sign are allowed and don't switch to another base: "+007" is 7. The
    // signed value is the lowest one that fits.
    o = run({"tool", "numbers", "--u8v", "+007", "--i32v=-2147483648", "--u128v", "+0"});
    ASSERT_TRUE(o.top) << o.err;
    EXPECT_EQ(leaf<NumbersCmd>(o).u8v, 7);
    EXPECT_EQ(leaf<NumbersCmd>(o).i32v, -2147483648);
    EXPECT_TRUE(leaf<NumbersCmd>(o).u128v == 0);

    // "a,b" is split in two and the second `--tags` adds to the list, giving a, b, c. `--id` has
    // no delimiter and gets one entry per use. Neither repetition is an error, unlike that of
    // `--rpc`.
    o = run({"tool", "pick", "--tags", "a,b", "--tags", "c", "--id", "1", "--id", "2", "--role", "query"});
    ASSERT_TRUE(o.top) << o.err;
    const auto& p = leaf<PickCmd>(o);
    EXPECT_EQ(p.tags, (std::vector<std::string>{"a", "b", "c"}));
    EXPECT_EQ(p.ids, (std::vector<std::string>{"1", "2"}));
    EXPECT_EQ(p.role, "query");
    EXPECT_EQ(leaf<PickCmd>(run({"tool", "pick"})).role, "document");

    // `--flag` and `-x` are declared nowhere, yet they pass unchanged and in order, because they
    // come after the program's name.
    o = run({"tool", "run", "prog", "--flag", "-x", "word"});
    ASSERT_TRUE(o.top) << o.err;
    EXPECT_EQ(leaf<RunCmd>(o).rest, (std::vector<std::string>{"--flag", "-x", "word"}));

    // Without `--` the address would be taken for an option because of its dash.
    o = run({"tool", "history", "--", "-0x1"});
    ASSERT_TRUE(o.top) << o.err;
    EXPECT_EQ(leaf<HistoryCmd>(o).address, "-0x1");
}

TEST(Grammar, GlobalsStandAnywhereAndShareSameIdOptions) {
    struct Case {
        std::vector<std::string> args;
        bool verbose;
        std::string top_format;
        std::string show_format;
    };
    // Both fields always agree, wherever the option is typed, even in front of `show`, which has a
    // default of its own. When it is given at both levels, the inner one wins, so json then text
    // yields text, and this does not count as a repeated option. "xml" passes because no set of
    // values is declared for this option.
    const std::vector<Case> cases = {
        {{"show"}, false, "text", "text"},
        {{"-v", "show"}, true, "text", "text"},
        {{"show", "-v"}, true, "text", "text"},
        {{"--format", "json", "show"}, false, "json", "json"},
        {{"show", "--format", "json"}, false, "json", "json"},
        {{"--format", "json", "show", "--format", "text"}, false, "text", "text"},
        {{"--format", "xml", "show", "--verbose"}, true, "xml", "xml"},
    };
    for (const auto& c : cases) {
        auto o = run(c.args);
        ASSERT_TRUE(o.top) << o.err;
        EXPECT_EQ(o.top->verbose, c.verbose);
        EXPECT_EQ(o.top->format, c.top_format);
        EXPECT_EQ(std::get<ShowCmd>(o.top->command).format, c.show_format);
    }
    // A global typed between a group and its sub-command reaches the leaf.
    auto o = run({"tool", "--format", "json", "list"});
    ASSERT_TRUE(o.top) << o.err;
    EXPECT_EQ(o.top->format, "json");
}

TEST(Grammar, RecordWithSubcommandAndReaderMessages) {
    // `--note` belongs to `auth` and so stands before `list`, while `--detailed` belongs to the
    // leaf and stands after it.
    auto o = run({"auth", "--note", "x", "list", "--detailed"});
    ASSERT_TRUE(o.top) << o.err;
    const auto& auth = std::get<AuthCommand>(o.top->command);
    EXPECT_EQ(auth.command_note, "x");
    EXPECT_TRUE(std::get<ListCmd>(auth.command).detailed);

    // Reading matches that lack what the record needs.
    grammar::Matches empty;
    // The handler checks the message and then throws again; without that, EXPECT_THROW would see
    // no exception and fail.
    EXPECT_THROW(
        {
            try {
                (void)grammar::read<ToolCommand>(empty);
            } catch (const grammar::UsageError& e) {
                EXPECT_STREQ(e.what(), "a subcommand is required but one was not provided");
                throw;
            }
        },
        grammar::UsageError);
    grammar::Matches unknown;
    // Names are compared with case, so "List" is not `list`. The nested matches are filled in,
    // which leaves the name as the one thing wrong.
    unknown.sub_name = "List";
    unknown.sub = std::make_unique<grammar::Matches>();
    try {
        (void)grammar::read<ToolCommand>(unknown);
        // Reached only if reading did not throw, which would otherwise pass unnoticed.
        ADD_FAILURE();
    } catch (const grammar::UsageError& e) {
        EXPECT_STREQ(e.what(), "the subcommand 'List' wasn't recognized");
    }
    grammar::Matches no_rpc;
    try {
        (void)grammar::read<ListCmd>(no_rpc);
        ADD_FAILURE();
    } catch (const grammar::UsageError& e) {
        // These matches hold nothing at all, and the message names `detailed`, the first argument
        // bound for ListCmd, not `rpc`. Even a flag needs an entry here; after a normal parse it
        // is present also when the flag wasn't typed.
        EXPECT_STREQ(e.what(), "the following required argument was not provided: detailed");
    }
}

// The check the parser applies to every argument.
TEST(Grammar, Utf8Validation) {
    EXPECT_TRUE(types::is_valid_utf8("plain"));
    // One character of three bytes, U+2014, and one of four, U+1F600.
    EXPECT_TRUE(types::is_valid_utf8("\xe2\x80\x94 \xf0\x9f\x98\x80"));
    // Two bytes that would decode to 0x2F, the slash, which must be written as one byte.
    EXPECT_FALSE(types::is_valid_utf8("\xc0\xaf"));          // overlong
    // Would decode to U+D800, the first of the surrogates.
    EXPECT_FALSE(types::is_valid_utf8("\xed\xa0\x80"));      // surrogate
    // The three-byte character from above without its last byte.
    EXPECT_FALSE(types::is_valid_utf8("\xe2\x80"));          // truncated
    // Would decode to U+110000, the first value past the limit.
    EXPECT_FALSE(types::is_valid_utf8("\xf4\x90\x80\x80"));  // above U+10FFFF
}

}  // namespace velkor::cli::gtest_grammar
