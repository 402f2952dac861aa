// `cct`: grammar and run. Pool members are read as strings only: a number
// prints as an empty value, never reformatted.
#include "cli/commands/cct/cct.hpp"

#include "cli/answer_lines.hpp"
#include "cli/args.hpp"
#include "cli/commands/words.hpp"
#include "cli/frame.hpp"
#include "cli/output.hpp"

namespace velkor::cli::cct {

// Gives the two `cct` sub-commands their options and turns each into one node call. Listing sends
// no parameters, and its printer shows a count and then hands every listed pool to the single-pool
// printer; asking for one chain hands the whole answer to that same printer. Both commands
// therefore show a pool with the same rows, and a change to the rows reaches both.
VELKOR_ARGS(CctListPoolsCmd, args::rpc<&Self::rpc>())

VELKOR_ARGS(CctGetPoolCmd,
    opt<&Self::chain>("chain", "chain").value_name("CHAIN")
        .help("Chain name (e.g. ethereum, base, arbitrum, optimism, solana)"),
    args::rpc<&Self::rpc>())

VELKOR_SUBCOMMANDS(CctCommand,
    {"list-pools", "List all registered VLKR CCT pools"},
    {"get-pool", "Get a single VLKR CCT pool by chain name"})

namespace {

using Kind = frame::Labelled::Kind;

void print_cct_pool(const ordered_json& pool) {
    print_answer_lines(pool, {{"chain_id", "Chain ID", Kind::Text, ""},
                              {"chain_selector", "Chain Selector", Kind::Text, ""},
                              {"pool_address", "Pool Address", Kind::Text, ""},
                              {"token_address", "Token Address", Kind::Text, ""},
                              {"pool_type", "Pool Type", Kind::Text, ""},
                              {"contract_name", "Contract Name", Kind::Text, ""},
                              {"outbound_capacity", "Outbound Capacity", Kind::Text, ""},
                              {"inbound_capacity", "Inbound Capacity", Kind::Text, ""},
                              {"refill_rate", "Refill Rate", Kind::Text, ""}});
}

void print_pools(const ordered_json& answer) {
    // The count is the node's own figure, not the length of the array, so it still prints when the
    // list below is missing or is not an array.
    print_answer_lines(answer, {{"count", "Pool Count", Kind::Unsigned}});
    const ordered_json* pools = json_member(answer, "pools");
    if (pools == nullptr || !pools->is_array()) return;
    for (const ordered_json& pool : *pools) {
        // Printed before each pool, the first included, so it also parts the list from the count:
        // two pools give count, blank, rows, blank, rows.
        print_blank_line();
        print_cct_pool(pool);
    }
}

}  // namespace

frame::Call call_of(const CctListPoolsCmd&) {
    return {.method = "velkor_cctListPools", .header = "VLKR CCT Pools", .print = print_pools};
}

frame::Call call_of(const CctGetPoolCmd& c) {
    // The printer can be used directly because the pool's members sit at the top level of this
    // answer, not under a `pools` member.
    return {.method = "velkor_cctGetPool",
            .params = frame::Params().add("chain", c.chain),
            .header = "VLKR CCT Pool",
            .print = print_cct_pool};
}

void run_cct(const CctCommand& command) { frame::run_calls(command); }

VELKOR_COMMAND_WORD(CctCommand, run_cct)

}  // namespace velkor::cli::cct
