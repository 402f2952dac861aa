#include "cli/app.hpp"

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "cli/commands/menu/menu.hpp"
#include "cli/commands/words.hpp"
#include "cli/config.hpp"
#include "cli/dpop_key.hpp"
#include "cli/grammar/grammar.hpp"
#include "cli/output.hpp"
#include "cli/process_end.hpp"
#include "sorvane/fault_net.hpp"
#include "types/error.hpp"
#include "types/file_size_signal.hpp"
#include "types/log.hpp"

namespace velkor::cli {

namespace {

// Whether the command run asked for JSON: its standard output then holds
// only the JSON, a failed run's hint included.
bool g_json_output = false;

bool banner_suppressed() {
    const char* v = std::getenv("VELKOR_NO_BANNER");
    return v != nullptr && std::string_view(v) == "1";
}

// Whether the chosen command prints JSON: its own `--format` says "json" (a
// global `--format` typed anywhere reaches it), or its `--json` flag is set.
// A command without such an option prints text whatever `--format` says.
bool prints_json(const grammar::Matches& word) {
    // The option the command itself declares under `id`, if any (not the
    // global one, which the parser records wherever it was typed).
    auto own_option = [](const grammar::CommandSpec* spec, std::string_view id) -> const grammar::ArgSpec* {
        while (spec != nullptr) {
            for (const auto& a : spec->args)
                if (a.id == id && !a.global) return &a;
            spec = spec->nested ? &spec->nested() : nullptr;
        }
        return nullptr;
    };
    auto last_value = [](const grammar::Matches& m, std::string_view id) {
        const auto* match = m.find(id);
        return match == nullptr || match->values.empty() ? std::string_view() : std::string_view(match->values.back());
    };
    for (const grammar::Matches* m = &word; m != nullptr; m = m->sub.get()) {
        if (own_option(m->spec, "format") != nullptr && last_value(*m, "format") == "json") return true;
        const auto* json = own_option(m->spec, "json");
        if (json != nullptr && json->kind == grammar::ArgKind::Flag && last_value(*m, "json") == "true") return true;
    }
    return false;
}

// A parsed command line: the global options and the chosen command word
// with its matches, still to be read by the word itself.
struct ParsedLine {
    Cli cli;
    const CommandRow* word = nullptr;
    std::unique_ptr<grammar::Matches> matches;  // the program level
    std::unique_ptr<grammar::Matches> word_matches;
};

[[noreturn]] void exit_with_usage_error(const grammar::UsageError& e) {
    write_stderr(grammar::usage_error_text(program_spec(), e.what()));
    std::_Exit(2);
}

// Parses the command line, or ends the process as the grammar says (help
// and version: 0, usage errors: 2).
ParsedLine parse_cli(int argc, char** argv) {
    std::vector<std::string> args(argv + 1, argv + argc);
    auto result = grammar::parse(program_spec(), args);
    if (!result.ok()) {
        write_stdout(result.out);
        write_stderr(result.err);
        std::_Exit(result.exit_status);
    }
    ParsedLine line;
    line.matches = std::move(result.matches);
    try {
        line.cli = grammar::read<Cli>(*line.matches);
        auto [name, sub] = line.matches->take_sub();
        line.word = find_command_word(name);
        if (line.word == nullptr || !sub) throw grammar::UsageError("unrecognized subcommand '" + name + "'");
        line.word_matches = std::move(sub);
    } catch (const grammar::UsageError& e) {
        exit_with_usage_error(e);
    }
    return line;
}

// The start-up flow: menu or command, logging, banner, the command.
void async_main(int argc, char** argv) {
    if (argc == 1 && ::isatty(STDOUT_FILENO) == 1) {
        log::init_logging(false);
        menu::run_interactive_menu();
        return;
    }
    ParsedLine line = parse_cli(argc, argv);
    const Cli& cli = line.cli;
    // Output asked for as JSON is only the JSON, on a terminal too.
    const bool json_output = prints_json(*line.word_matches);
    g_json_output = json_output;
    // The word reads its records first (a reading failure is a usage error),
    // then logging and the banner start, then it runs.
    bool started = false;
    auto ready = [&] {
        started = true;
        log::init_logging(cli.verbose);
        const bool is_version = line.word->name == "version";
        if (!is_version && !json_output && !banner_suppressed() && !cli.verbose && ::isatty(STDOUT_FILENO) == 1)
            print_banner();
    };
    try {
        line.word->run(*line.word_matches, ready);
    } catch (const grammar::UsageError& e) {
        if (started) throw;
        exit_with_usage_error(e);
    }
}

}  // namespace

int main_entry(int argc, char** argv) {
    int status = 0;
    types::ignore_file_size_signal();
    register_dpop_provider(&tpm_dpop_provider());
    // A failed check inside llama.cpp ends the program with its own line:
    // a spinner drawn at that moment goes first.
    sorvane::set_fault_prelude(&clear_progress_lines_now);
    const auto report = [&](const Error& e) {
        std::fflush(stdout);
        write_stderr(terminal_text(format_error_report(e)));
        // The hint goes where the notes go, never into output meant for
        // programs.
        if (e.hint()) {
            if (g_json_output) write_stderr(info_line(*e.hint()));
            else print_info(*e.hint());
        }
        status = 1;
    };
    try {
        async_main(argc, argv);
    } catch (const StopRun& stop) {
        report(stop.error());
    } catch (const Error& e) {
        report(e);
    } catch (const std::exception& e) {
        std::fflush(stdout);
        write_stderr(std::string("velkor: internal error on thread 'main': ") + terminal_text(e.what()) +
                                 "\nnote: this is a bug in velkor; please report it with the command line that caused it\n");
        status = 101;
    }
    return end_process(status);
}

}  // namespace velkor::cli
