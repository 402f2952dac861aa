// `erc7683`: grammar and run operation.
#include "cli/commands/erc7683/erc7683.hpp"

#include "cli/args.hpp"
#include "cli/commands/words.hpp"
#include "cli/frame.hpp"

namespace velkor::cli::erc7683 {

namespace {
// Used by record-fill and get-fill, which ask for the same order id. The get command words its own
// help, because it also mentions the optional prefix.
constexpr std::string_view kOrderIdHelp = "32-byte order id (hex)";
// Shared by the same two commands, since a fill is looked up by the order id together with the
// origin chain.
constexpr std::string_view kOriginChainHelp = "CAIP-2 numeric origin chain id";
}  // namespace

// These options are plain texts and numbers to the grammar. The state and proof route names appear
// in help texts only, with no possible_values list, so a misspelt one reaches the node as typed.
VELKOR_ARGS(Erc7683GetCmd,
    opt<&Self::order_id>("order_id", "order-id").help("32-byte order id (hex, with or without 0x prefix)"),
    args::rpc<&Self::rpc>())

VELKOR_ARGS(Erc7683ListCmd,
    opt<&Self::state>("state", "state")
        .help("State filter \u2014 one of: open, awaiting_proof, settled, refunded, force_refund_eligible"),
    opt<&Self::dest_chain>("dest_chain", "dest-chain").help("CAIP-2 numeric destination chain id"),
    opt<&Self::limit>("limit", "limit").help("Maximum number of envelopes to return (default 50)"),
    args::rpc<&Self::rpc>())

VELKOR_ARGS(Erc7683RecordFillCmd,
    opt<&Self::order_id>("order_id", "order-id").help(kOrderIdHelp),
    opt<&Self::origin_chain_id>("origin_chain_id", "origin-chain-id").help(kOriginChainHelp),
    opt<&Self::origin_settler>("origin_settler", "origin-settler").help("Origin settler contract address (hex)"),
    opt<&Self::filler>("filler", "filler").help("Filler address on the destination chain (hex)"),
    opt<&Self::recipient>("recipient", "recipient").help("Recipient address on the destination chain (hex)"),
    opt<&Self::fill_tx_hash>("fill_tx_hash", "fill-tx-hash").help("Destination-chain fill transaction hash (hex)"),
    opt<&Self::filled_at_ms>("filled_at_ms", "filled-at-ms").hyphen_values()
        .help("Wall-clock millis at which the fill landed"),
    opt<&Self::proof_route>("proof_route", "proof-route")
        .help("Proof route \u2014 one of: layerzero, wormhole, debridge, hyperlane"),
    args::path<&Self::outputs_json>("outputs_json", "outputs-json")
        .help("Path to a JSON file holding the outputs array (Vec<Erc7683Output>)"),
    args::rpc<&Self::rpc>())

VELKOR_ARGS(Erc7683GetFillCmd,
    opt<&Self::order_id>("order_id", "order-id").help(kOrderIdHelp),
    opt<&Self::origin_chain_id>("origin_chain_id", "origin-chain-id").help(kOriginChainHelp),
    args::rpc<&Self::rpc>())

VELKOR_ARGS(Erc7683ListFillsCmd, args::rpc<&Self::rpc>())

VELKOR_SUBCOMMANDS(Erc7683Command,
    {"get", "Fetch a single Velkor7683Order by 32-byte order_id (hex)"},
    {"list", "Paginated scan over the 7683_origin: keyspace"},
    {"record-fill", "Destination-side commit of a FillRecord"},
    {"get-fill", "Fetch a single FillRecord by (order_id, origin_chain_id)"},
    {"list-fills", "List every FillRecord in the 7683_dest: keyspace"})

frame::Call call_of(const Erc7683GetCmd& c) {
    // The order id is passed on as text, with or without its prefix; neither its length nor its
    // digits are checked here.
    return {.method = "velkor_get7683Order",
            .params = frame::Params().add("order_id", c.order_id),
            .header = "ERC-7683 \u2014 Order"};
}

frame::Call call_of(const Erc7683ListCmd& c) {
    // Each filter is added only if it was given, so a plain list sends none of the three. The
    // limit of 50 named in the help is not filled in on this side.
    return {.method = "velkor_list7683Orders",
            .params = frame::Params().add_opt("state", c.state).add_opt("dest_chain", c.dest_chain).add_opt("limit", c.limit),
            .header = "ERC-7683 \u2014 Orders"};
}

// The outputs file is read after the header; a fault sends nothing.
void run_steps(const Erc7683RecordFillCmd& c) {
    // This sub-command has steps of its own because a file must be read between the header and the
    // request. The header is printed here, and the Call below therefore carries none; setting one
    // there as well would show it twice.
    print_header("ERC-7683 \u2014 Record Fill");
    // The two texts keep the failures apart: one for a file that cannot be read, which names the
    // path, and one for content that is not JSON.
    ordered_json outputs = read_json_file(c.outputs_json, {"read outputs file " + c.outputs_json, "parse outputs JSON"});
    // The outputs go in as parsed JSON, not as a quoted string, and their shape is not checked
    // here. They are moved because this is their last use. The chain id and the time are sent as
    // numbers, the other options as texts.
    frame::run(c.rpc, {.method = "velkor_recordFill7683",
                       .params = frame::Params()
                                     .add("order_id", c.order_id)
                                     .add("origin_chain_id", c.origin_chain_id)
                                     .add("origin_settler", c.origin_settler)
                                     .add("filler", c.filler)
                                     .add("recipient", c.recipient)
                                     .add("fill_tx_hash", c.fill_tx_hash)
                                     .add("filled_at_ms", c.filled_at_ms)
                                     .add("proof_route", c.proof_route)
                                     .add("outputs", std::move(outputs))});
}

// Both parts of the key are needed, because fills are stored by order id and origin chain: the
// same order id under another chain names another record.
frame::Call call_of(const Erc7683GetFillCmd& c) {
    return {.method = "velkor_getFill7683",
            .params = frame::Params().add("order_id", c.order_id).add("origin_chain_id", c.origin_chain_id),
            .header = "ERC-7683 \u2014 FillRecord"};
}

// The record is unnamed because nothing in it belongs in the request: its one field, rpc, concerns
// the connection.
frame::Call call_of(const Erc7683ListFillsCmd&) {
    return {.method = "velkor_listFills7683", .header = "ERC-7683 \u2014 FillRecords"};
}

// record-fill goes through the same call although it has run_steps in place of a call_of, so each
// record in the variant needs one of the two.
void run_erc7683(const Erc7683Command& command) { frame::run_calls(command); }

VELKOR_COMMAND_WORD(Erc7683Command, run_erc7683)

}  // namespace velkor::cli::erc7683
