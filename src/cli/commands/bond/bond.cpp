// `bond`: grammar and run operation.
#include "cli/commands/bond/bond.hpp"

#include <string>

#include "cli/args.hpp"
#include "cli/commands/words.hpp"
#include "cli/frame.hpp"
#include "cli/output.hpp"
#include "cli/readers.hpp"
#include "cli/rpc.hpp"

namespace velkor::cli::bond {

namespace {
// Shared by the three commands that send a transaction. The two reads take no `from`, since
// nothing is signed for them.
constexpr std::string_view kFromHelp = "Controller wallet address (hex; must match the signing key)";
}  // namespace

// The amount is a u128 because wei outgrow 64 bits quickly: 20 VLKR are 20000000000000000000 wei,
// while a 64-bit unsigned integer ends at 18446744073709551615. `post` alone asks for the
// controller DID; `increase` and `withdraw` find the bond by its agent DID.
VELKOR_ARGS(BondPostCmd,
    opt<&Self::from>("from", "from").value_name("FROM").help(kFromHelp),
    opt<&Self::agent_did>("agent_did", "agent-did").value_name("AGENT_DID")
        .help("Agent DID (e.g. `did:velkor:machine:...`) the bond is posted against"),
    opt<&Self::controller_did>("controller_did", "controller-did").value_name("CONTROLLER_DID")
        .help("Controller DID (e.g. `did:velkor:human:...`)"),
    opt<&Self::amount>("amount", "amount").value_name("AMOUNT").help("Bond amount in wei (1 VLKR = 10^18 wei)"),
    args::rpc<&Self::rpc>())

VELKOR_ARGS(BondIncreaseCmd,
    opt<&Self::from>("from", "from").value_name("FROM").help(kFromHelp),
    opt<&Self::agent_did>("agent_did", "agent-did").value_name("AGENT_DID")
        .help("Agent DID whose bond is being increased"),
    opt<&Self::amount>("amount", "amount").value_name("AMOUNT").help("Additional bond amount in wei"),
    args::rpc<&Self::rpc>())

VELKOR_ARGS(BondWithdrawCmd,
    opt<&Self::from>("from", "from").value_name("FROM").help(kFromHelp),
    opt<&Self::agent_did>("agent_did", "agent-did").value_name("AGENT_DID")
        .help("Agent DID whose bond is being withdrawn"),
    args::rpc<&Self::rpc>())

VELKOR_ARGS(BondGetCmd,
    pos<&Self::agent_did>("agent_did").value_name("AGENT_DID").help("Agent DID"),
    args::rpc<&Self::rpc>())

VELKOR_ARGS(BondListCmd,
    pos<&Self::controller_did>("controller_did").value_name("CONTROLLER_DID").help("Controller DID"),
    args::rpc<&Self::rpc>())

VELKOR_SUBCOMMANDS(BondCommand,
    {"post", "Post a new AgentBond (signed PostAgentBond transaction)"},
    {"increase", "Increase an existing AgentBond (signed IncreaseAgentBond transaction)"},
    {"withdraw", "Initiate cooldown / withdrawal of an AgentBond (signed WithdrawAgentBond transaction)"},
    {"get", "Inspect a single AgentBond by agent DID (read-only)"},
    {"list", "List AgentBonds by controller DID (read-only)"})

namespace {

// The three transactions: a kind built here, sent to the zero address for
// the node to sign; the amount travels as decimal text.
std::string send_bond_tx(std::string_view rpc, std::string_view from, std::string_view kind_name,
                         std::uint64_t gas_limit, ordered_json kind) {
    const RpcClient client = frame::client(rpc);
    // Kept in a named local so that the text outlives the send below, whatever way signing_message
    // holds it.
    const std::string signing = "Signing " + std::string(kind_name) + " transaction...";
    // The kind name becomes the single key around the payload, as in {"IncreaseAgentBond":
    // {"agent_did": "...", "amount": "500"}}. The same name appears in the progress line, so the
    // two cannot drift apart.
    ordered_json tx_type = ordered_json::object();
    tx_type[std::string(kind_name)] = std::move(kind);
    return frame::send_node_signed(client, {.from = from,
                                            .to = frame::kZeroAddress,
                                            .gas_limit = gas_limit,
                                            .tx_type = std::move(tx_type),
                                            .signing_message = signing});
}

void run(const BondPostCmd& cmd) {
    print_header("Post AgentBond");
    // Converted once and used both in the transaction and in the printed field, so the user sees
    // exactly the text that was sent. As text the value keeps all its digits, where a JSON reader
    // that uses doubles would round above 2^53.
    const std::string amount = u128_to_string(cmd.amount);
    const std::string hash = send_bond_tx(cmd.rpc, cmd.from, "PostAgentBond", 80000,
                                          frame::Params()
                                              .add("agent_did", cmd.agent_did)
                                              .add("controller_did", cmd.controller_did)
                                              .add("amount", amount));
    // Reached only when the send has returned a hash; a thrown error leaves the header as the last
    // thing this function printed. Submitted does not mean included in a block.
    print_success("PostAgentBond transaction submitted");
    write_stdout("\n");
    print_field("Agent DID", cmd.agent_did);
    print_field("Controller DID", cmd.controller_did);
    print_field("Amount (wei)", amount);
    print_field("Transaction Hash", hash);
}

void run(const BondIncreaseCmd& cmd) {
    print_header("Increase AgentBond");
    const std::string amount = u128_to_string(cmd.amount);
    // The payload carries the additional amount, not the new total: raising a bond of 300 wei to
    // 500 takes an amount of 200.
    const std::string hash = send_bond_tx(cmd.rpc, cmd.from, "IncreaseAgentBond", 60000,
                                          frame::Params().add("agent_did", cmd.agent_did).add("amount", amount));
    print_success("IncreaseAgentBond transaction submitted");
    write_stdout("\n");
    print_field("Agent DID", cmd.agent_did);
    print_field("Additional Amount (wei)", amount);
    print_field("Transaction Hash", hash);
}

void run(const BondWithdrawCmd& cmd) {
    print_header("Withdraw AgentBond");
    // The payload has no amount, so a part of the bond cannot be asked for here.
    const std::string hash = send_bond_tx(cmd.rpc, cmd.from, "WithdrawAgentBond", 50000,
                                          frame::Params().add("agent_did", cmd.agent_did));
    print_success("WithdrawAgentBond transaction submitted (cooldown started)");
    write_stdout("\n");
    print_field("Agent DID", cmd.agent_did);
    print_field("Transaction Hash", hash);
    // Printed last because the hash alone could be taken for a finished payout, while the
    // principal comes back only after the cooldown.
    print_warning(
        "Bond enters Cooldown lifecycle; principal returns to controller after the configured cooldown window "
        "finalizes.");
}

void run(const BondGetCmd& cmd) {
    const ordered_json reply = frame::call(cmd.rpc, {.method = "velkor_getAgentBond",
                                                     .params = frame::Params().add("agent_did", cmd.agent_did),
                                                     .header = "AgentBond Details"});
    write_stdout("\n");
    frame::print_member_lines(reply);
}

void run(const BondListCmd& cmd) {
    const ordered_json reply =
        frame::call(cmd.rpc, {.method = "velkor_listAgentBondsByController",
                              .params = frame::Params().add("controller_did", cmd.controller_did),
                              .header = "AgentBonds by Controller"});
    write_stdout("\n");
    const ordered_json* bonds = json_member(reply, "bonds");
    // The null test must come first, as the other two dereference the pointer. A missing member,
    // one that is not an array and an empty array all end in the same warning, and the aggregate
    // line is then left out too.
    if (bonds == nullptr || !bonds->is_array() || bonds->empty()) {
        print_warning("No bonds found for this controller.");
        return;
    }
    frame::print_numbered_blocks("Bond", *bonds);
    // The total is the node's own aggregate_bond member and is not summed from the blocks above.
    // Its label limits it to promotion-eligible bonds, so it need not equal their sum.
    frame::print_labelled(reply, {{"aggregate_bond", "Aggregate Bond (promotion-eligible, wei)"}});
}

}  // namespace

void run_bond(const BondCommand& command) {
    // Overload resolution picks the run for the alternative held. A new alternative in BondCommand
    // does not compile until a matching run exists. `bond` visits the variant itself because its
    // commands print fields of their own around the call.
    std::visit([](const auto& c) { run(c); }, command);
}

VELKOR_COMMAND_WORD(BondCommand, run_bond)

}  // namespace velkor::cli::bond
