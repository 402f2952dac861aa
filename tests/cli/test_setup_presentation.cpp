// The wizard's console track: the exact lines of its routines, the hardware
// summary, prompts without interaction, and when colour is written.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "cli/commands/setup/presentation.hpp"
#include "cli/hardware_probe.hpp"
#include "setup_support.hpp"
#include "support/scoped_env.hpp"
#include "test_rpc_env.hpp"

namespace {

using namespace velkor::cli;
using namespace velkor::cli::setup;
using velkor::cli::testing::capture;
using velkor::test::ScopedEnv;

// Standard output of the test process is a file here, and colour is never
// forced: the track is printed bare.
std::string out_of(const std::function<void()>& f) {
    // Unsetting the variable for this scope keeps a value exported in the caller's shell from
    // putting escape sequences into the captured text, which the tests compare byte for byte.
    ScopedEnv env({{"CLICOLOR_FORCE", std::nullopt}});
    auto c = capture(f);
    // Checked here so that every test going through this helper also proves the printing functions
    // leave standard error alone.
    EXPECT_EQ(c.err, "");
    return c.out;
}

TEST(SetupPresentation, HardwareSummaryRows) {
    struct Case {
        const char* name;
        HardwareProfile profile;
        std::string expected;
    };
    // The GPU list, TEE type and unified-memory flag keep their defaults, and the first case
    // relies on that for its "none detected" and "not available" rows.
    HardwareProfile bare;
    bare.cpu_model = "Test CPU";
    bare.cpu_cores = 4;
    bare.cpu_threads = 8;
    // Sizes are printed as whole gigabytes rounded to nearest: 15.6 becomes 16, where cutting off
    // would give 15, and 99.4 becomes 99.
    bare.total_ram_gb = 15.6;
    bare.storage_available_gb = 99.4;

    HardwareProfile rich = bare;
    rich.unified_memory = true;
    // 23.5 must print as 24, so a half is not dropped. The 16 given for the second GPU appears
    // nowhere in its expected row, and a size of 0.0 is still shown as "0 GB".
    rich.gpus = {{"GPU A", "gpu", 23.5, std::nullopt}, {"GPU B", "gpu", 0.0, 16u}};
    rich.tee_type = "Secure Enclave";

    const std::vector<Case> cases = {
        {"no_gpu_no_tee", bare,
         "│    CPU                Test CPU (4 cores / 8 threads)\n"
         "│    Memory             16 GB\n"
         "│    GPU                none detected\n"
         "│    Storage available  99 GB\n"
         "│    TEE                not available\n"},
        {"two_gpus_unified_tee", rich,
         "│    CPU                Test CPU (4 cores / 8 threads)\n"
         "│    Memory             16 GB (unified)\n"
         "│    GPU                GPU A (24 GB)\n"
         "│    GPU                GPU B (0 GB)\n"
         "│    Storage available  99 GB\n"
         "│    TEE                Secure Enclave\n"},
    };
    for (const auto& c : cases) EXPECT_EQ(out_of([&] { print_hardware_summary(c.profile); }), c.expected) << c.name;
}

TEST(SetupPresentation, TrackLines) {
    // The rule is built in a loop because "─" takes several bytes in UTF-8, so the fill
    // constructor of std::string, which repeats one char, cannot make it.
    const std::string rule = [] {
        std::string s;
        for (int i = 0; i < 56; ++i) s += "─";
        return s;
    }();
    EXPECT_EQ(out_of([] { print_setup_intro(); }),
              "\n╭" + rule + "╮\n"
              "│                                                        │\n"
              "│  Velkor Setup                                          │\n"
              "│  Join, provide, validate, or bootstrap a network       │\n"
              "│                                                        │\n"
              "╰" + rule + "╯\n");

    // The box is 56 columns wide inside and the text starts after two spaces, so 54 characters
    // fill a line exactly and leave no filler.
    const std::string fifty_four(54, 'x');
    // The first argument is the one measured for the filler and the second is the one printed,
    // which lets a caller pass styled text without its escape bytes counting as columns.
    EXPECT_EQ(out_of([&] { print_box_line(fifty_four, fifty_four); }), "│  " + fifty_four + "│\n");
    // At 56 characters the measured text is wider than the 54 available. The filler must then stop
    // at zero; an unsigned subtraction that wrapped round would ask for a huge run of spaces.
    EXPECT_EQ(out_of([&] { print_box_line(fifty_four + "yz", "shown"); }), "│  shown│\n");
    // Twelve characters in another script take as many columns of filler as
    // "Velkor Setup".
    EXPECT_EQ(out_of([] { print_box_line("Велкор Сетап", "Велкор Сетап"); }),
              "│  Велкор Сетап" + std::string(42, ' ') + "│\n");

    EXPECT_EQ(out_of([] { print_step("Hardware"); }), "│\n◇  Hardware\n");
    EXPECT_EQ(out_of([] { print_step_done("Done"); }), "◇  Done\n");
    EXPECT_EQ(out_of([] { print_step_note("A note"); }), "│  A note\n");
    EXPECT_EQ(out_of([] { print_step_warning("Careful"); }), "▲  Careful\n");
    // This label is longer than the column the hardware rows are padded to. It is printed whole,
    // and one space still separates it from the value.
    EXPECT_EQ(out_of([] { print_step_field("A label of twenty chars", "v"); }), "│    A label of twenty chars v\n");
    EXPECT_EQ(out_of([] { print_command_block({"one", "two"}); }), "│\n│      one\n│      two\n│\n");
    EXPECT_EQ(out_of([] { print_setup_outro("Bye"); }), "│\n└  Bye\n\n");
}

TEST(SetupPresentation, PromptsWithoutInteractionTakeTheirDefaults) {
    // Standard input is a pipe or /dev/null under the test runner; nothing is
    // drawn and no terminal is asked.
    auto c = capture([] {
        EXPECT_EQ(prompt_select(false, "Pick", {"a", "b", "c"}, 2), 2u);
        // Defaults go in as one flag per option and come back as zero-based indices of the ticked
        // ones, so true, false, true gives 0 and 2.
        EXPECT_EQ(prompt_multi_select(false, "Pick", {"a", "b", "c"}, {true, false, true}),
                  (std::vector<std::size_t>{0, 2}));
        EXPECT_TRUE(prompt_multi_select(false, "Pick", {"a", "b"}, {false, false}).empty());
        EXPECT_EQ(prompt_input(false, "Name", std::string("dflt")), "dflt");
        // With neither a user nor a default the result is an empty string, not an error, so a
        // caller that needs a value has to check for it.
        EXPECT_EQ(prompt_input(false, "Name", std::nullopt), "");
    });
    EXPECT_EQ(c.out, "");
    EXPECT_EQ(c.err, "");
}

// Colour as the program judges it for its own standard output, seen from a
// private-network run that stops at its first question.
TEST(SetupPresentation, ColourOnlyWhereTheStreamShowsIt) {
    struct Case {
        const char* name;
        bool terminal;
        velkor::test::EnvVars env;
        bool colour;
    };
    // Each row changes at most one variable. CLICOLOR_FORCE=1 brings colour even into a file,
    // while the value 0 forces nothing; on a terminal, CLICOLOR=0 or TERM=dumb turns colour off.
    const std::vector<Case> cases = {
        {"file", false, {}, false},
        {"file_forced", false, {{"CLICOLOR_FORCE", "1"}}, true},
        {"file_force_zero", false, {{"CLICOLOR_FORCE", "0"}}, false},
        {"terminal", true, {}, true},
        {"terminal_clicolor_zero", true, {{"CLICOLOR", "0"}}, false},
        {"terminal_dumb", true, {{"TERM", "dumb"}}, false},
        {"terminal_no_color_ignored", true, {{"NO_COLOR", "1"}}, true},
    };
    const std::string plain_heading = "│\n◇  Private network join\n";
    const std::string styled_heading =
        "\x1b[2m│\x1b[0m\n\x1b[32m◇\x1b[0m  \x1b[1mPrivate network join\x1b[0m\n";
    for (const auto& c : cases) {
        velkor::test::RunOptions options;
        options.env = c.env;
        // Without --genesis the run prints its heading and then exits with status 1, which is
        // enough output to see the styling and needs no fixture files.
        const std::vector<std::string> args = {"setup", "--path", "private", "--yes"};
        auto r = c.terminal ? velkor::test::run_velkor_pty(args, options) : velkor::test::run_velkor(args, options);
        EXPECT_EQ(r.status, 1) << c.name << r;
        const std::string expected = c.colour ? styled_heading : plain_heading;
        EXPECT_NE(r.out.find(expected), std::string::npos) << c.name << r;
        // Finding the plain heading would not reveal a styled line elsewhere, so the whole output
        // is searched for the start of an escape sequence.
        if (!c.terminal && !c.colour) {
            EXPECT_EQ(r.out.find("\x1b["), std::string::npos) << c.name << r;
        }
    }
}

}  // namespace
