#include "types/case_map.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/run_velkor.hpp"
#include "types/utf8.hpp"

using namespace velkor::types;

namespace {

TEST(CaseMap, FullMappingsAndFinalSigma) {
    struct Case {
        std::string text, lower, upper;
    };
    const Case cases[] = {
        {"ÉXPIRED", "éxpired", "ÉXPIRED"},
        {"ßx", "ßx", "SSX"},
        {"\u0130stanbul", "i\u0307stanbul", "\u0130STANBUL"},
        {"\uFB01le \u0149", "\uFB01le \u0149", "FILE \u02BCN"},
        {"ΟΔΟΣ ΣΑΣ", "οδος σας", "ΟΔΟΣ ΣΑΣ"},
        // A sigma alone, at the start, or before a cased letter keeps the
        // ordinary form; combining marks and apostrophes are looked through.
        {"Σ ΣΑ ΑΣΑ", "σ σα ασα", "Σ ΣΑ ΑΣΑ"},
        {"ΑΣ\u0301 Α\u0301Σ Α'Σ", "ας\u0301 α\u0301ς α'ς", "ΑΣ\u0301 Α\u0301Σ Α'Σ"},
        {"\u0390", "\u0390", "\u0399\u0308\u0301"},
        {"Mon,TUE", "mon,tue", "MON,TUE"},
        {std::string("a\xff" "B", 3), "a\uFFFDb", "A\uFFFDB"},
        {"", "", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(unicode_lower(c.text), c.lower);
        EXPECT_EQ(unicode_upper(c.text), c.upper);
    }
}

// Every character of the planes that have case, mapped on its own and by
// Python's str.lower and str.upper, which implement the full mappings.
TEST(CaseMap, EveryCharacterAgreesWithPython) {
    std::string ours;
    for (char32_t cp = 0; cp < 0x20000; ++cp) {
        if (cp >= 0xD800 && cp < 0xE000) continue;
        std::string one;
        append_utf8(one, cp);
        for (const std::string& mapped : {unicode_lower(one), unicode_upper(one)}) {
            for (std::size_t pos = 0; pos < mapped.size();) ours += std::to_string(next_code_point(mapped, pos)) + " ";
            ours += "\n";
        }
    }
    const auto r = velkor::test::run_process(
        {"python3", "-c",
         "import sys\n"
         "out = []\n"
         "for cp in range(0x20000):\n"
         "    if 0xD800 <= cp < 0xE000: continue\n"
         "    for m in (chr(cp).lower(), chr(cp).upper()):\n"
         "        out.append(''.join(str(ord(x)) + ' ' for x in m))\n"
         "sys.stdout.write('\\n'.join(out) + '\\n')\n"},
        velkor::test::make_env({}, nullptr));
    ASSERT_EQ(r.status, 0) << r;
    // The first line that differs, by its character.
    std::size_t line = 0, at = 0;
    while (at < ours.size() && at < r.out.size()) {
        const std::size_t a = ours.find('\n', at), b = r.out.find('\n', at);
        if (a != b || ours.compare(at, a - at, r.out, at, b - at) != 0) {
            ADD_FAILURE() << "character #" << line / 2 << (line % 2 ? " upper: " : " lower: ") << ours.substr(at, a - at)
                          << "; python: " << r.out.substr(at, b - at);
            return;
        }
        at = a + 1;
        ++line;
    }
    EXPECT_EQ(ours.size(), r.out.size());
}

}  // namespace
