#include "cli/app.hpp"

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "cli/commands/tree.hpp"
#include "cli/commands/version.hpp"
#include "cli/dispatch.hpp"
#include "cli/dpop_key.hpp"
#include "cli/grammar/grammar.hpp"
#include "cli/output.hpp"
#include "types/error.hpp"
#include "types/log.hpp"

namespace velkor::cli {

namespace {

bool banner_suppressed() {
    const char* v = std::getenv("VELKOR_NO_BANNER");
    return v != nullptr && std::string_view(v) == "1";
}

// Parses the command line into `Cli`, or ends the process as the grammar
// says (help and version: 0, usage errors: 2).
Cli parse_cli(int argc, char** argv) {
    std::vector<std::string> args(argv + 1, argv + argc);
    const auto& program = program_spec();
    auto result = grammar::parse(program, args);
    if (!result.ok()) {
        write_stdout(result.out);
        write_stderr(result.err);
        std::_Exit(result.exit_status);
    }
    try {
        return grammar::read<Cli>(*result.matches);
    } catch (const grammar::UsageError& e) {
        write_stderr(grammar::usage_error_text(program, e.what()));
        std::_Exit(2);
    }
}

// The start-up flow: menu or command, logging, banner, dispatch.
void async_main(int argc, char** argv) {
    if (argc == 1 && ::isatty(STDOUT_FILENO) == 1) {
        log::init_logging(false);
        run_interactive_menu();
        return;
    }
    Cli cli = parse_cli(argc, argv);
    log::init_logging(cli.verbose);
    const bool is_version = std::holds_alternative<VersionCmd>(cli.command);
    // Output asked for as JSON is only the JSON, on a terminal too.
    const bool json_output =
        cli.format == "json" || std::any_of(argv + 1, argv + argc, [](const char* a) { return std::string_view(a) == "--json"; });
    if (!is_version && !json_output && !banner_suppressed() && !cli.verbose && ::isatty(STDOUT_FILENO) == 1)
        print_banner();
    dispatch(cli.command);
}

}  // namespace

int main_entry(int argc, char** argv) {
    int status = 0;
    register_dpop_provider(&tpm_dpop_provider());
    try {
        async_main(argc, argv);
    } catch (const Error& e) {
        std::fflush(stdout);
        write_stderr(terminal_text(format_error_report(e)));
        status = 1;
    } catch (const std::exception& e) {
        std::fflush(stdout);
        write_stderr(std::string("velkor: internal error on thread 'main': ") + terminal_text(e.what()) +
                                 "\nnote: this is a bug in velkor; please report it with the command line that caused it\n");
        status = 101;
    }
    std::fflush(stdout);
    return status;
}

}  // namespace velkor::cli
