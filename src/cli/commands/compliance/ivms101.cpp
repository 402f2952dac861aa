#include "cli/args.hpp"
#include "cli/commands/compliance/compliance.hpp"
#include "cli/frame.hpp"
#include "cli/output.hpp"
#include "cli/readers.hpp"
#include "cli/commands/words.hpp"

namespace velkor::cli::ivms101 {

VELKOR_ARGS(HashCmd,
    opt<&Self::from_file>("from_file", "from-file")
        .def("-")
        .help("File containing the IVMS101 envelope JSON (`-` for stdin)"),
    args::rpc_bare<&Self::rpc>())

VELKOR_SUBCOMMANDS(Ivms101Command,
    {"hash", "Compute the canonical SHA-256 hash for an IVMS101 envelope. The envelope JSON is read from "
             "`--from-file` or stdin"})

// The envelope is read and parsed after the header and before any client
// exists; it goes out as the params themselves, unwrapped. Its faults are
// the system's and the JSON reader's own messages.
void run_steps(const HashCmd& c) {
    print_header("IVMS101 \u2014 Canonical Hash");
    const std::string text = c.from_file == "-" ? read_stdin_text() : read_file_text(c.from_file);
    ordered_json envelope = parse_json_option(text);
    frame::run(c.rpc, {.method = "velkor_ivms101Hash", .params = std::move(envelope)});
}

void run_ivms101(const Ivms101Command& command) { frame::run_calls(command); }

VELKOR_COMMAND_WORD(Ivms101Command, run_ivms101)

}  // namespace velkor::cli::ivms101
