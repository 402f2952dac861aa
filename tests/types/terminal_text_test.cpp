// The terminal guard on bytes a terminal would act on: controls, C1
// controls, and bytes that are not valid UTF-8, each stretch of which is one
// U+FFFD (substitution of maximal subparts), while valid text stays as it is.
#include <gtest/gtest.h>

#include <string>

#include "types/terminal_text.hpp"

namespace velkor::types {
namespace {

using namespace std::string_literals;

// Expectations join this to plain text, so the number of kR in a row is the number of replacements
// it demands.
const std::string kR = "\uFFFD";

// Three outcomes are covered: a caret form for ASCII controls, such as ^[ for ESC; one kR for each
// C1 control, bidirectional control or ill-formed stretch; and no change. A carriage return right
// before a line feed is dropped, while a lone one becomes ^M.
TEST(TerminalText, ShowsEveryByteATerminalWouldActOn) {
    struct Row {
        const char* name;
        std::string in, shown;
    };
    // A hex escape swallows every hex digit after it, so "\x9b" and "2J" must stay separate
    // literals. The row with a NUL needs the s suffix, as a plain literal would end there. E2 82
    // begins a valid character and yields one kR; C0 80 yields two, because C0 can begin none.
    const Row rows[] = {
        {"a lone 8-bit CSI", "a\x9b" "2J", "a" + kR + "2J"},
        {"the first continuation byte alone", "\x80", kR},
        {"the last C1 byte alone", "x\x9fy", "x" + kR + "y"},
        {"0xFE", "\xfe", kR},
        {"0xFF", "\xff\xff", kR + kR},
        {"two bytes cut short", "\xc3z", kR + "z"},
        {"two bytes cut short at the end", "z\xc3", "z" + kR},
        {"three bytes cut short", "\xe2\x82z", kR + "z"},
        {"four bytes cut short", "\xf0\x9f\x98z", kR + "z"},
        {"a sequence cut short by an escape", "\xe2\x82\x1b[2J", kR + "^[[2J"},
        {"overlong two bytes", "\xc0\x80", kR + kR},
        {"overlong three bytes", "\xe0\x80\x80", kR + kR + kR},
        {"a surrogate", "\xed\xa0\x80", kR + kR + kR},
        {"past U+10FFFF", "\xf4\x90\x80\x80", kR + kR + kR + kR},
        {"valid characters of two, three and four bytes", "caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x98\x80 \xf4\x8f\xbf\xbf",
         "caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x98\x80 \xf4\x8f\xbf\xbf"},
        {"U+00A0, right after the C1 range", "\xc2\xa0", "\xc2\xa0"},
        {"a C1 control in UTF-8", "\xc2\x9b" "2J\xc2\x80\xc2\x9f", kR + "2J" + kR + kR},
        {"ESC, BEL, NUL and DEL", "\x1b]52;c;aGk=\x07\x00\x7f"s, "^[]52;c;aGk=^G^@^?"},
        {"line ends and tabs", "a\r\nb\rc\td\n", "a\nb^Mc\td\n"},
        {"a right-to-left override before an address", "0x12\u202e34ab", "0x12" + kR + "34ab"},
        {"every embedding and override", "\u202a\u202b\u202c\u202d\u202e", kR + kR + kR + kR + kR},
        {"every isolate", "a\u2066b\u2067c\u2068d\u2069", "a" + kR + "b" + kR + "c" + kR + "d" + kR},
        {"neighbours of the bidirectional controls stay", "\u2029\u202f\u2065\u206a\u200f",
         "\u2029\u202f\u2065\u206a\u200f"},
        {"a bidirectional control cut short", "\xe2\x80", kR},
    };
    for (const Row& row : rows) {
        // Names the row in a failure, since EXPECT checks let the loop run on.
        SCOPED_TRACE(row.name);
        const std::string shown = terminal_text(row.in);
        EXPECT_EQ(shown, row.shown);
        // Neither kR nor a caret form may be altered by a second pass.
        EXPECT_EQ(terminal_text(shown), shown) << "applied twice";
    }
}

}  // namespace
}  // namespace velkor::types
