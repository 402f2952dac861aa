// Golden bytes of the console routines.
#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <functional>
#include <string>
#include <string_view>
#include <thread>

#include "cli/output.hpp"
#include "support/hang_limit.hpp"
#include "test_rpc_env.hpp"

namespace velkor::cli {
namespace {

using testing::capture;

// The box-drawing dash is three bytes in UTF-8, so it is appended as a string; `std::string(n, c)`
// can repeat only a single byte. Zero gives an empty string.
std::string rule(int n) {
    std::string s;
    for (int i = 0; i < n; ++i) s += "─";
    return s;
}

// Both streams are compared whole, so a line that lands on the wrong one fails twice. Among these
// routines only `print_error` writes to standard error.
TEST(Output, MessageLinesHeadersFieldsAndStatusLines) {
    struct Case {
        const char* name;
        std::function<void()> call;
        std::string out;
        std::string err;
    };
    // A label is padded to 20 characters and the value follows after one space. Padding counts
    // characters, not bytes: "ab✓cd" is seven bytes but five characters, so it gets 15 spaces. A
    // label of 25 is neither cut nor padded. A status value goes on a line of its own, indented by
    // 25 spaces.
    const Case cases[] = {
        {"info", [] { print_info("hello"); }, "\x1b[34mℹ\x1b[0m hello\n", ""},
        {"success", [] { print_success("done"); }, "\x1b[32m✓\x1b[0m done\n", ""},
        {"warning", [] { print_warning("careful"); }, "\x1b[33m⚠\x1b[0m careful\n", ""},
        {"error", [] { print_error("broken"); }, "", "\x1b[31m✗\x1b[0m broken\n"},
        {"header", [] { print_header("Node Status"); },
         "\n\x1b[1m\x1b[36mNode Status\x1b[0m:\n" + rule(60) + "\n", ""},
        {"field", [] { print_field("Chain ID", "1337"); },
         "  \x1b[1mChain ID            \x1b[0m 1337\n", ""},
        {"field of exactly 20", [] { print_field("abcdefghijklmnopqrst", "v"); },
         "  \x1b[1mabcdefghijklmnopqrst\x1b[0m v\n", ""},
        {"field of 25", [] { print_field("abcdefghijklmnopqrstuvwxy", "v"); },
         "  \x1b[1mabcdefghijklmnopqrstuvwxy\x1b[0m v\n", ""},
        {"field with a three-byte character", [] { print_field("ab✓cd", "v"); },
         "  \x1b[1mab✓cd" + std::string(15, ' ') + "\x1b[0m v\n", ""},
        {"status positive", [] { print_status_line("Status", "Serving locally", true); },
         "  \x1b[1mStatus              \x1b[0m \x1b[32m●\x1b[0m\n" + std::string(25, ' ') +
             "Serving locally\n",
         ""},
        {"status negative", [] { print_status_line("Status", "Not downloaded", false); },
         "  \x1b[1mStatus              \x1b[0m \x1b[31m○\x1b[0m\n" + std::string(25, ' ') +
             "Not downloaded\n",
         ""},
    };
    for (const auto& c : cases) {
        auto got = capture(c.call);
        EXPECT_EQ(got.out, c.out) << c.name;
        EXPECT_EQ(got.err, c.err) << c.name;
    }
}

TEST(Output, Tables) {
    // No rows: header line, rule, empty line.
    auto got = capture([] { print_table({"ID", "Name"}, {}); });
    // With no rows the headers alone set the widths. Each column takes its width plus two, in the
    // header line and in the rule: "ID" gives 4 and "Name" gives 6.
    EXPECT_EQ(got.out, "  \x1b[1mID  Name  \x1b[0m\n  " + rule(4) + rule(6) + "\n\n");

    // Widths follow the widest cell in bytes; extra cells pad to 17 and do
    // not widen the header or the rule; a short row ends after its cells.
    got = capture([] {
        // Two headers against rows of three cells, one cell and two cells, so both a surplus and a
        // shortage of cells are covered.
        print_table({"ID", "Name"},
                    {{"1", "alpha", "extra"}, {"22"}, {"é", "b"}});
    });
    // "alpha" is five bytes, which widens the second column to 5 + 2 = 7, while the first stays at
    // 2 + 2 = 4.
    EXPECT_EQ(got.out,
              "  \x1b[1mID  Name   \x1b[0m\n"
              "  " + rule(4) + rule(7) + "\n"
              "  1   alpha  extra            \n"
              "  22  \n"
              "  é   b      \n"  // "é" is two bytes: width 2, padded to 4 characters
              "\n");
}

TEST(Output, Banner) {
    auto got = capture([] { print_banner(); });
    std::string bar;
    // The bar is 59 characters, the inner width of the box. The title line has to fill the same
    // width: 14 spaces, 25 characters of title and 20 spaces. A title or version of another length
    // needs its padding changed too.
    for (int i = 0; i < 59; ++i) bar += "═";
    const std::string blank = "║" + std::string(59, ' ') + "║\n";
    EXPECT_EQ(got.out, "\x1b[1m\n"
                       "╔" + bar + "╗\n" + blank +
                       "║" + std::string(14, ' ') + "\x1b[36mVelkor Network CLI v0.1.0\x1b[1m" +
                       std::string(20, ' ') + "║\n" + blank +
                       "║      AI-Native, Agentic, Tokenized Settlement Layer       ║\n" + blank +
                       "╚" + bar + "╝\n"
                       "\x1b[0m\n");
    EXPECT_EQ(got.err, "");
}

TEST(Output, ShortenMiddle) {
    // Sixteen bytes is the longest text left alone.
    EXPECT_EQ(shorten_middle("0123456789abcdef"), "0123456789abcdef");
    // At 17 bytes the first eight and last eight are kept around the dots. The result, 19
    // characters, is longer than the input.
    EXPECT_EQ(shorten_middle("0123456789abcdefg"), "01234567...9abcdefg");
    // The "0x" counts towards the first eight, which leaves six digits after it.
    EXPECT_EQ(shorten_middle("0x1234567890abcdef1234567890abcdef12345678"), "0x123456...12345678");
    EXPECT_EQ(shorten_hex("0123456789abcdefg"), "01234567...9abcdefg");
    // Cut points inside a multi-byte character move to its boundary.
    EXPECT_EQ(shorten_middle("abcdefg✓hijklmnopq"), "abcdefg...jklmnopq");
    // The tail of eight bytes starts exactly at the three-byte "✓" here (3 + 5), so the character
    // is kept whole.
    EXPECT_EQ(shorten_middle("abcdefghijklmnopq✓rstuv"), "abcdefgh...✓rstuv");
    // Here the tail would start on the last byte of "✓". The cut moves forward past it and seven
    // bytes remain; a cut in the head moves back instead, so a split character is dropped on
    // either side.
    EXPECT_EQ(shorten_middle("abcdefghijklmnop✓qrstuvw"), "abcdefgh...qrstuvw");
}

TEST(Output, FormatAmount) {
    struct Case {
        u128 value;
        std::uint8_t decimals;
        const char* text;
    };
    const u128 wei = 1000000000000000000ULL;
    // Trailing zeros of the fraction go, and the point with them when nothing is left: 100 with 2
    // decimals is "1". Missing digits are filled with zeros: 5 with 3 decimals is "0.005".
    // `~u128{0}` is the largest value, 39 digits long. With 40 decimals the divisor 10^40 would
    // not fit in a u128, so that case fails for code that computes it in that type.
    const Case cases[] = {
        {12345, 0, "12345"},   {105, 2, "1.05"}, {100, 2, "1"},
        {150, 2, "1.5"},       {5, 3, "0.005"},  {0, 18, "0"},
        {wei, 18, "1"},        {wei + wei / 2, 18, "1.5"},
        {1, 18, "0.000000000000000001"},
        {~u128{0}, 38, "3.40282366920938463463374607431768211455"},
        {~u128{0}, 40, "0.0340282366920938463463374607431768211455"},
    };
    for (const auto& c : cases) EXPECT_EQ(format_amount(c.value, c.decimals), c.text) << c.text;
}

TEST(Output, FormatLoadSummary) {
    struct Case {
        const char* load;
        std::string text;
    };
    // A number that is missing, negative, fractional or given as a string shows as 0; 50.5 is not
    // rounded. Level names are matched with their case, so "Busy" keeps its text but gets no
    // colour. A level that is not a string, or a reply that is not an object, reads "unknown".
    const Case cases[] = {
        {R"({"active_requests":2,"max_concurrent":4,"utilization_percent":50,"load_level":"busy"})",
         "\x1b[33mbusy (2/4  50%)\x1b[0m"},
        {R"({"active_requests":2,"max_concurrent":4,"utilization_percent":50.5,"load_level":"busy"})",
         "\x1b[33mbusy (2/4  0%)\x1b[0m"},
        {R"({"active_requests":-1,"max_concurrent":"4","load_level":"idle"})", "\x1b[36midle (0/0  0%)\x1b[0m"},
        {R"({"load_level":"available"})", "\x1b[32mavailable (0/0  0%)\x1b[0m"},
        {R"({"load_level":"near_capacity"})", "\x1b[33mnear_capacity (0/0  0%)\x1b[0m"},
        {R"({"load_level":"at_capacity"})", "\x1b[31mat_capacity (0/0  0%)\x1b[0m"},
        {R"({"load_level":"Busy"})", "\x1b[0mBusy (0/0  0%)\x1b[0m"},
        {R"({"load_level":7})", "\x1b[0munknown (0/0  0%)\x1b[0m"},
        {R"([1,2])", "\x1b[0munknown (0/0  0%)\x1b[0m"},
    };
    for (const auto& c : cases) EXPECT_EQ(format_load_summary(parse_json(c.load)).str(), c.text) << c.load;
}

TEST(Output, Placement) {
    const std::string local = "  \x1b[1mPlacement           \x1b[0m local (no remote node leased)\n";
    // An empty list, a value that is not a list, a null result and a missing key all count as
    // local.
    for (const char* result : {R"({"placement":[]})", R"({"placement":"n1"})", "null", "{}"})
        EXPECT_EQ(capture([&] { print_placement(parse_json(result)); }).out, local) << result;
    // The count is the length of the array, so 5 is included in the three, but only strings get a
    // line of their own.
    EXPECT_EQ(capture([] { print_placement(parse_json(R"({"placement":["n1",5,"n2"]})")); }).out,
              "  \x1b[1mPlaced on           \x1b[0m 3 node(s)\n"
              "  \x1b[1m  node              \x1b[0m n1\n"
              "  \x1b[1m  node              \x1b[0m n2\n");
}

TEST(Output, SpinnerAndBarStayQuietWithoutATerminal) {
    auto got = capture([] {
        auto spinner = new_spinner("Fetching...");
        // Long enough for a ticker to draw, if one were running.
        std::this_thread::sleep_for(std::chrono::milliseconds(150));
        spinner->finish_and_clear();
        auto bar = new_download_bar(1000, "model.gguf");
        bar->set_position(500);
        bar->finish_and_clear();
    });
    EXPECT_EQ(got.out, "");
    EXPECT_EQ(got.err, "");
}

// Reads what is drawn on a terminal until it shows a text.
using Shows = std::function<bool(std::string_view)>;

// What `f` draws on standard error when that is a terminal. `f` may wait,
// through the Shows it is given, until the terminal shows a text (false when
// it never does).
std::string drawn_on_terminal(const std::function<void(const Shows&)>& f) {
    int master = -1, slave = -1;
    // The text is returned as if it had been drawn, so the caller's checks fail and print it.
    if (openpty(&master, &slave, nullptr, nullptr, nullptr) != 0) return "openpty failed";
    termios raw{};
    tcgetattr(slave, &raw);
    cfmakeraw(&raw);  // the bytes as written, no "\n" to "\r\n"
    tcsetattr(slave, TCSANOW, &raw);
    std::string drawn;
    char buf[4096];
    // Everything read so far is searched before more is read. A text already drawn is therefore
    // found at once, and one split between two reads is still found.
    const Shows shows = [&](std::string_view text) {
        const auto deadline = std::chrono::steady_clock::now() + velkor::test::kHangLimit;
        while (drawn.find(text) == std::string::npos) {
            if (std::chrono::steady_clock::now() >= deadline) return false;
            pollfd p{master, POLLIN, 0};
            // The short timeout brings the loop back to the deadline check even when nothing is
            // drawn.
            if (poll(&p, 1, 100) <= 0) continue;
            const ssize_t n = read(master, buf, sizeof buf);
            if (n <= 0) return false;
            drawn.append(buf, static_cast<size_t>(n));
        }
        return true;
    };
    // Whatever stdio still holds for standard error must go to the old descriptor before 2 is
    // replaced.
    std::fflush(stderr);
    int saved = dup(2);
    dup2(slave, 2);
    // Whatever `f` starts must have stopped drawing when it returns, because descriptor 2 is then
    // the real standard error again.
    f(shows);
    dup2(saved, 2);
    close(saved);
    // Once 2 is restored this is the last descriptor this function holds on the slave side. Left
    // open, it would let the read below block after the output has been drained.
    close(slave);
    ssize_t n;
    while ((n = read(master, buf, sizeof buf)) > 0) {
        drawn.append(buf, static_cast<size_t>(n));
        // The erase sequence is the last thing a cleared spinner or bar draws, so reading can end
        // there without waiting for the terminal to close.
        if (drawn.ends_with("\x1b[J")) break;
    }
    close(master);
    return drawn;
}

TEST(Output, SpinnerDrawsOnATerminalAndClearsItsLine) {
    std::string drawn = drawn_on_terminal([](const Shows& shows) {
        auto spinner = new_spinner("Fetching network info...");
        // The ticker's second frame, however late a busy machine lets it come.
        EXPECT_TRUE(shows("\x1b[32m⠙\x1b[0m Fetching network info..."));
        // Clearing inside the callback keeps the erase sequence on the terminal under test.
        spinner->finish_and_clear();
    });
    EXPECT_NE(drawn.find("\x1b[32m⠋\x1b[0m Fetching network info..."), std::string::npos) << drawn;
    EXPECT_NE(drawn.find("\x1b[32m⠙\x1b[0m Fetching network info..."), std::string::npos) << drawn;
    // One line was drawn, so a return to its start and an erase are enough, with no cursor
    // movement upwards.
    EXPECT_TRUE(drawn.ends_with("\r\x1b[J")) << drawn;
}

TEST(Output, DownloadBarDrawsTwoLinesAndClearsThem) {
    std::string drawn = drawn_on_terminal([](const Shows&) {
        auto bar = new_download_bar(2048, "model.gguf");
        std::this_thread::sleep_for(std::chrono::milliseconds(60));
        bar->set_position(1024);
        bar->finish_and_clear();
    });
    // At position 0 the arrow head stands first and the rest of the bar is dashes. The name is on
    // the line above.
    EXPECT_NE(drawn.find("model.gguf\n\x1b[32m⠂\x1b[0m [00:00:00] [\x1b[36m>\x1b[0m\x1b[34m---"), std::string::npos) << drawn;
    EXPECT_NE(drawn.find("] 1.00 KiB/2.00 KiB ("), std::string::npos) << drawn;
    // After `set_position` the filled part precedes the head, which shows that the bar was drawn
    // again at 1024 of 2048.
    EXPECT_NE(drawn.find("#>\x1b[0m\x1b[34m-"), std::string::npos) << drawn;
    // The cursor goes up one line before erasing, because the bar takes two; without that the name
    // would stay on the screen.
    EXPECT_TRUE(drawn.ends_with("\r\x1b[1A\x1b[J")) << drawn;
}

}  // namespace
}  // namespace velkor::cli
