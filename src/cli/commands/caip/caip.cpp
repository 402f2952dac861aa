/*
 * Turns the `caip10` and `caip19` arguments into one node call each and leaves the work on the
 * identifier to the node. The grammar blocks describe how the records are filled, a call_of
 * overload maps the members to params of the same names, and frame::run_calls takes the whole
 * variant. `caip2` has no overload here, since its record is a shared template that carries method
 * and title as parameters.
 */
#include "cli/commands/caip/caip.hpp"

#include "cli/args.hpp"
#include "cli/commands/words.hpp"
#include "cli/frame.hpp"

namespace velkor::cli::caip {

VELKOR_ARGS(Caip10Cmd,
    opt<&Self::address>("address", "address").value_name("ADDRESS"),
    args::rpc_bare<&Self::rpc>())

VELKOR_ARGS(Caip19Cmd,
    opt<&Self::kind>("kind", "kind").value_name("KIND").help("One of `slip44`, `token`, `nft`"),
    opt<&Self::token_id>("token_id", "token-id").value_name("TOKEN_ID")
        .help("32-byte token registry id (hex) \u2014 required for kind=token, kind=nft (as collection)"),
    opt<&Self::collection_id>("collection_id", "collection-id").value_name("COLLECTION_ID")
        .help("NFT collection id (hex) \u2014 alias for kind=nft"),
    opt<&Self::nft_token_id>("nft_token_id", "nft-token-id").value_name("NFT_TOKEN_ID")
        .help("NFT token id (decimal or hex) \u2014 required for kind=nft"),
    args::rpc_bare<&Self::rpc>())

VELKOR_SUBCOMMANDS(CaipCommand,
    {"caip2", "CAIP-2 chain identifier for the connected node"},
    {"caip10", "CAIP-10 account identifier for a Velkor address"},
    {"caip19", "CAIP-19 asset identifier"})

frame::Call call_of(const Caip10Cmd& c) {
    return {.method = "velkor_caip10", .params = frame::Params().add("address", c.address), .header = "CAIP-10"};
}

frame::Call call_of(const Caip19Cmd& c) {
    // Which ids a kind needs is stated only in the help texts; this function passes on what was
    // given without matching it against the kind.
    return {.method = "velkor_caip19",
            .params = frame::Params()
                          .add("kind", c.kind)
                          .add_opt("token_id", c.token_id)
                          .add_opt("collection_id", c.collection_id)
                          .add_opt("nft_token_id", c.nft_token_id),
            .header = "CAIP-19"};
}

void run_caip(const CaipCommand& command) { frame::run_calls(command); }

VELKOR_COMMAND_WORD(CaipCommand, run_caip)

}  // namespace velkor::cli::caip
