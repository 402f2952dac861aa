#include "cli/args.hpp"
#include "cli/commands/compliance/compliance.hpp"
#include "cli/frame.hpp"
#include "cli/commands/words.hpp"

namespace velkor::cli::institution {

VELKOR_ARGS(ValidateLeiCmd,
    args::rpc_bare<&Self::rpc>(),
    opt<&Self::lei>("lei", "lei").help("20-character LEI to validate"))

VELKOR_SUBCOMMANDS(InstitutionCommand, {"validate-lei", "Validate a 20-character ISO 17442 LEI via Mod 97-10"})

// The check is the node's: the LEI goes out as typed, the verdict is shown
// as it came.
frame::Call call_of(const ValidateLeiCmd& c) {
    return {.method = "velkor_validateLei",
            .params = frame::Params().add("lei", c.lei),
            .header = "LEI Mod 97-10 Validation"};
}

void run_institution(const InstitutionCommand& command) { frame::run_calls(command); }

VELKOR_COMMAND_WORD(InstitutionCommand, run_institution)

}  // namespace velkor::cli::institution
