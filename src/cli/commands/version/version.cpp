/*
 * Prints either a single version line or a longer block that joins the constants below with the
 * values of build_info. Control runs from the grammar to a small adapter at the end, which passes
 * nothing but the parsed flag to the printing function.
 */
#include "cli/commands/version/version.hpp"

#include "cli/commands/words.hpp"
#include <string>

#include "build_info.hpp"
#include "cli/output.hpp"

namespace velkor::cli {

namespace {
constexpr const char* kVersion = "0.2.0";
constexpr const char* kAuthors = "Velkor Network developers";
constexpr const char* kHomepage = "https://velkor.network";
constexpr const char* kRepository = "https://github.com/velkor-network/velkor";
constexpr const char* kLicense = "Apache-2.0";
}  // namespace

void run_version(bool detailed) {
    if (!detailed) {
        write_stdout(std::string("velkor ") + kVersion + "\n");
        return;
    }
    print_header("Velkor Network CLI");
    print_blank_line();
    print_field("Version", kVersion);
    print_field("Git Commit", build_info::git_commit);
    print_field("Build Date", build_info::build_date);
    // The label is put together at run time, so a toolchain named "X" is shown under "X Version".
    print_field(std::string(build_info::toolchain_name) + " Version", build_info::toolchain_version);
    print_blank_line();
    print_field("Authors", kAuthors);
    print_field("Homepage", kHomepage);
    print_field("Repository", kRepository);
    print_field("License", kLicense);
    print_blank_line();
    write_stdout(painted(style::bold, "Components:") + "\n");
    // The component rows repeat the CLI's own kVersion; nothing is asked of the components, so one
    // edit of that constant changes the short line, the Version field and these four rows
    // together.
    for (const char* component : {"velkor-types", "velkor-crypto", "velkor-wallet", "velkor-node"})
        print_field(std::string("  ") + component, kVersion);
}

VELKOR_ARGS(VersionCmd,
    flag<&Self::detailed>("detailed", "detailed").help("Show detailed version information"))

}  // namespace velkor::cli

namespace velkor::cli::version {
namespace {
void run(const VersionCmd& cmd) { run_version(cmd.detailed); }
}  // namespace
VELKOR_COMMAND_WORD(VersionCmd, run)
}  // namespace velkor::cli::version
