// `keri build-inception`: the two key lists and the thresholds go to the
// node, which builds the inception event; the event is printed as it came.
#include "cli/commands/keri/keri.hpp"

#include "cli/args.hpp"
#include "cli/commands/words.hpp"
#include "cli/frame.hpp"
#include "cli/readers.hpp"

namespace velkor::cli::keri {

VELKOR_ARGS(BuildInceptionCmd,
    args::rpc_bare<&Self::rpc>(),
    opt<&Self::signing_keys_hex>("signing_keys_hex", "signing-keys-hex")
        .help("Comma-separated hex-encoded signing-key public bytes"),
    opt<&Self::next_key_digests_hex>("next_key_digests_hex", "next-key-digests-hex")
        .help("Comma-separated hex-encoded SHA-256 digests of next signing keys"),
    opt<&Self::signing_threshold>("signing_threshold", "signing-threshold")
        .help("Signing threshold (default = number of keys)"),
    opt<&Self::next_threshold>("next_threshold", "next-threshold")
        .help("Next-key threshold (default = number of digests)"))

VELKOR_SUBCOMMANDS(KeriCommand, {"build-inception", "Build a KERI inception event"})

void run_keri(const KeriCommand& command) {
    const BuildInceptionCmd& c = std::get<BuildInceptionCmd>(command);
    // Absent thresholds are left to the node (the number of keys, of digests).
    frame::run(c.rpc, {.method = "velkor_keriBuildInception",
                       .params = frame::Params()
                                     .add("signing_keys_hex", split_commas(c.signing_keys_hex, CommaPieces::TrimmedNonEmpty))
                                     .add("next_key_digests_hex",
                                          split_commas(c.next_key_digests_hex, CommaPieces::TrimmedNonEmpty))
                                     .add_opt("signing_threshold", c.signing_threshold)
                                     .add_opt("next_threshold", c.next_threshold),
                       .header = "KERI Inception"});
}

VELKOR_COMMAND_WORD(KeriCommand, run_keri)

}  // namespace velkor::cli::keri
