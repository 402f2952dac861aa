// `ccip`: one request per sub-command. Fee, wei and selector texts are read
// as strings (a number prints as an empty value); gas limits, states and
// arrival estimates as non-negative integers (otherwise the line is left out).
#include "cli/answer_lines.hpp"
#include "cli/commands/ccip/adapter_bridge.hpp"
#include "cli/commands/ccip/ccip.hpp"
#include "cli/frame.hpp"
#include "cli/output.hpp"

namespace velkor::cli::ccip {

namespace {

using Kind = frame::Labelled::Kind;

// The six members of a fee quote; a send adds its gas limit after them.
template <class Record>
frame::Params fee_params(const Record& c) {
    // A template because the quote and send records share no base type, just these member names.
    // Renaming a field in one of them breaks that instantiation at compile time.
    frame::Params params;
    // `token_amounts` is an empty array whatever was typed, so a quote or a send describes a data
    // message that moves no tokens; an asset and amount are taken by the `bridge` sub-command. The
    // member is still sent, which keeps the request at six members.
    params.add("source_chain", c.source_chain)
        .add("dest_chain", c.dest_chain)
        .add("receiver", c.receiver)
        .add("data_hex", c.data_hex)
        .add("token_amounts", ordered_json::array())
        .add_or_null("fee_token", c.fee_token);
    return params;
}

}  // namespace

// CcipCommand has nine alternatives and each has its own call_of overload, chosen by the
// argument's type. A new sub-command therefore needs a struct, a grammar entry and an overload
// here. The `rpc` text is not placed in the parameters of any of them, because it says where to
// send the request, not what it asks.
frame::Call call_of(const CcipGetFeeCmd& c) {
    return {.method = "velkor_ccipGetFee",
            .params = fee_params(c),
            .header = "CCIP Fee Quote",
            .print = [](const ordered_json& answer) {
                // Each row gives the answer's member, the printed label, how to read it and the
                // text shown in place of an unreadable value. Wei stays text because it outgrows
                // 64 bits: 20 ether is 20000000000000000000 wei, above the unsigned 64-bit limit
                // of 18446744073709551615.
                print_answer_lines(answer, {{"source_chain", "Source", Kind::Text, ""},
                                            {"router_address", "Router", Kind::Text, ""},
                                            {"dest_chain_selector", "Dest selector", Kind::Text, ""},
                                            {"fee_wei", "Fee (wei)", Kind::Text, ""},
                                            {"fee_native", "Fee (native)", Kind::Text, ""}});
            }};
}

frame::Call call_of(const CcipSendCmd& c) {
    // Building on fee_params makes a send describe the same message as a quote with the same
    // options. With `--gas-limit 300000` the request is those six members followed by the number
    // 300000 as the seventh.
    return {.method = "velkor_ccipSend",
            .params = fee_params(c).add_or_null("gas_limit", c.gas_limit),
            .header = "CCIP Send Envelope",
            .print = [](const ordered_json& answer) {
                // The two kinds fail differently: a `msg_value_wei` sent as a number leaves its
                // label with an empty value, while a `gas_limit_destination` sent as the text
                // "200000" loses its whole line.
                print_answer_lines(answer, {{"status", "Status", Kind::Text, ""},
                                            {"router_address", "Router", Kind::Text, ""},
                                            {"dest_chain_selector", "Dest selector", Kind::Text, ""},
                                            {"msg_value_wei", "msg.value (wei)", Kind::Text, ""},
                                            {"gas_limit_destination", "Dest gas limit", Kind::Unsigned},
                                            {"calldata", "Calldata", Kind::Text, ""},
                                            {"note", "Note"}});
            }};
}

frame::Call call_of(const CcipTrackCmd& c) {
    return {.method = "velkor_ccipTrack",
            .params = frame::Params()
                          .add("message_id", c.message_id)
                          .add("dest_chain", c.dest_chain)
                          .add("offramp_address", c.offramp_address),
            .header = "CCIP Execution State",
            .print = [](const ordered_json& answer) {
                // State 0 is a non-negative integer and keeps its line. Name and Description are
                // read from members of their own, so they still print when the numeric state
                // cannot be read.
                print_answer_lines(answer, {{"message_id", "Message id", Kind::Text, ""},
                                            {"dest_chain", "Dest", Kind::Text, ""},
                                            {"execution_state", "State", Kind::Unsigned},
                                            {"state_name", "Name", Kind::Text, ""},
                                            {"description", "Description", Kind::Text, ""}});
            }};
}

frame::Call call_of(const CcipSupportedChainsCmd& c) {
    // No `.print` is given, so that member keeps the default set by frame::Call, and the
    // catalogue's layout is decided there. The tokens, lanes and rate-limits calls do the same.
    return {.method = "velkor_ccipSupportedChains",
            .params = frame::Params().add("environment", c.environment),
            .header = "CCIP Supported Chains"};
}

frame::Call call_of(const CcipSupportedTokensCmd& c) {
    return {.method = "velkor_ccipSupportedTokens",
            .params = frame::Params().add("environment", c.environment),
            .header = "CCIP Supported Tokens"};
}

frame::Call call_of(const CcipLanesCmd& c) {
    // Selectors travel as text because they are 64-bit numbers, often of 19 digits, and a JSON
    // reader that uses doubles is exact only up to 9007199254740992. Either side may be omitted on
    // its own, which allows filtering by source, by destination, by both or by neither.
    return {.method = "velkor_ccipLanes",
            .params = frame::Params()
                          .add("environment", c.environment)
                          .add_or_null("source_chain_selector", c.source_chain_selector)
                          .add_or_null("dest_chain_selector", c.dest_chain_selector),
            .header = "CCIP Lanes"};
}

frame::Call call_of(const CcipTokenPoolCmd& c) {
    return {.method = "velkor_ccipTokenPool",
            .params = frame::Params().add("chain", c.chain).add("pool_address", c.pool_address),
            .header = "CCIP Token Pool",
            .print = [](const ordered_json& answer) {
                // The lambda captures nothing, so the chain and pool shown are those the node
                // answered with, not the typed ones, and printing does not depend on the command
                // record staying alive.
                print_answer_lines(answer, {{"chain", "Chain", Kind::Text, ""},
                                            {"pool_address", "Pool", Kind::Text, ""},
                                            {"token_address", "Token", Kind::Text, ""},
                                            {"note", "Note"}});
            }};
}

frame::Call call_of(const CcipRateLimitsCmd& c) {
    // The remote chain is part of the key: a pool keeps separate limiter state for each remote
    // chain, so chain and pool address alone would not select one.
    return {.method = "velkor_ccipRateLimits",
            .params = frame::Params()
                          .add("chain", c.chain)
                          .add("pool_address", c.pool_address)
                          .add("remote_chain", c.remote_chain),
            .header = "CCIP Rate Limits"};
}

frame::Call call_of(const CcipBridgeCmd& c) {
    return {.method = "velkor_ccipBridge",
            .params = adapter_bridge::request(c),
            .header = "CCIP Bridge Transfer",
            .spinner = "Submitting CCIP transfer...",
            .print = [](const ordered_json& answer) {
                // A refusal arrives as an ordinary answer, not as a failed call, so it has to be
                // checked before anything is printed. The check ends the run by failing; placed
                // any later, a refused transfer would first be announced as submitted.
                adapter_bridge::fail_if_refused(answer);
                print_success("Transfer submitted via Chainlink CCIP");
                print_answer_lines(answer, {{"transfer_id", "Transfer ID", Kind::Text, ""},
                                            {"source_chain", "Source", Kind::Text, ""},
                                            {"dest_chain", "Dest", Kind::Text, ""},
                                            {"tx_hash", "Tx Hash", Kind::Text, ""},
                                            {"fee_paid", "Fee Paid", Kind::Text, ""},
                                            {"estimated_arrival_ms", "ETA (ms)", Kind::Unsigned},
                                            {"adapter", "Adapter", Kind::Text, ""}});
            }};
}

void run_ccip(const CcipCommand& command) { frame::run_calls(command); }

}  // namespace velkor::cli::ccip
