#include "cli/commands/version/version.hpp"

#include "cli/commands/words.hpp"
#include <cstdio>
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
        std::printf("velkor %s\n", kVersion);
        return;
    }
    print_header("Velkor Network CLI");
    std::fputs("\n", stdout);
    print_field("Version", kVersion);
    print_field("Git Commit", build_info::git_commit);
    print_field("Build Date", build_info::build_date);
    print_field(std::string(build_info::toolchain_name) + " Version", build_info::toolchain_version);
    std::fputs("\n", stdout);
    print_field("Authors", kAuthors);
    print_field("Homepage", kHomepage);
    print_field("Repository", kRepository);
    print_field("License", kLicense);
    std::fputs("\n", stdout);
    std::fputs("\x1b[1mComponents:\x1b[0m\n", stdout);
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
