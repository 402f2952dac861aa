// `token`: grammar and run operation.
#include "cli/commands/token/token.hpp"

#include <string>
#include <vector>

#include "cli/args.hpp"
#include "cli/commands/words.hpp"
#include "cli/frame.hpp"
#include "cli/output.hpp"
#include "cli/readers.hpp"

namespace velkor::cli::token {

// Sends one JSON-RPC request for each `token` sub-command and prints the answer as labelled lines
// or a table. The argument tables describe how the records are filled, run_token picks the run
// overload by the type held in the variant, and that overload hands frame::run a bundle of method,
// parameters, header, spinner and print function. Amounts remain text from the command line to the
// request, with no scaling or unit conversion on the way. The print functions mostly read the
// answer and fall back to placeholder texts; balance and swap also use the command record, which
// they capture by reference.
VELKOR_ARGS(TokenCreateCmd,
    opt<&Self::name>("name", "name").help("Token name (e.g. \"My Token\")"),
    opt<&Self::symbol>("symbol", "symbol").help("Token symbol (e.g. \"MTK\")"),
    opt<&Self::creator>("creator", "creator").help("Creator address (hex)"),
    opt<&Self::supply>("supply", "supply").help("Initial supply (in smallest units)"),
    opt<&Self::decimals>("decimals", "decimals").def("18").help("Token decimals (default: 18)"),
    flag<&Self::mintable>("mintable", "mintable").help("Make token mintable"),
    flag<&Self::burnable>("burnable", "burnable").help("Make token burnable"),
    args::rpc<&Self::rpc>())

VELKOR_ARGS(TokenInfoCmd,
    opt<&Self::symbol>("symbol", "symbol").help("Token symbol (e.g. \"VLKR\")"),
    opt<&Self::address>("address", "address").help("EVM contract address"),
    opt<&Self::id>("id", "id").help("Token ID (hex)"),
    args::rpc<&Self::rpc>())

VELKOR_ARGS(TokenListCmd,
    opt<&Self::vm>("vm", "vm").help("Filter by VM type: evm, svm, daml, native"),
    opt<&Self::limit>("limit", "limit").def("50").help("Maximum tokens to list"),
    args::rpc<&Self::rpc>())

VELKOR_ARGS(TokenBalanceCmd,
    opt<&Self::address>("address", "address").help("Address to query (hex)"),
    opt<&Self::token>("token", "token").def("VLKR").help("Token symbol (default: VLKR)"),
    args::rpc<&Self::rpc>())

VELKOR_ARGS(TokenWrapCmd,
    opt<&Self::address>("address", "address").help("Address (hex)"),
    opt<&Self::amount>("amount", "amount").help("Amount in native units"),
    opt<&Self::vm>("vm", "vm").help("Target VM: evm, svm, or daml"),
    args::rpc<&Self::rpc>())

VELKOR_ARGS(TokenTransferCmd,
    opt<&Self::token>("token", "token").def("VLKR").help("Token symbol (e.g. \"VLKR\")"),
    opt<&Self::amount>("amount", "amount").help("Amount in native units"),
    opt<&Self::from_vm>("from_vm", "from-vm").help("Source VM"),
    opt<&Self::to_vm>("to_vm", "to-vm").help("Destination VM"),
    opt<&Self::from>("from", "from").help("Source address (hex)"),
    opt<&Self::to>("to", "to").help("Destination address (hex)"),
    args::rpc<&Self::rpc>())

VELKOR_ARGS(TokenSwapCmd,
    opt<&Self::from_token>("from_token", "from-token").help("Token to sell (symbol)"),
    opt<&Self::to_token>("to_token", "to-token").help("Token to buy (symbol)"),
    opt<&Self::amount>("amount", "amount").help("Amount to swap"),
    opt<&Self::sender>("sender", "sender").help("Sender address (hex)"),
    opt<&Self::slippage>("slippage", "slippage").def("0.5").help("Slippage tolerance (percentage, e.g. \"0.5\")"),
    args::rpc<&Self::rpc>())

VELKOR_ARGS(TokenBurnQuotaCmd, args::rpc<&Self::rpc>())

VELKOR_SUBCOMMANDS(TokenCommand,
    {"create", "Create a new ERC-20 token via the token factory"},
    {"info", "Get information about a token"},
    {"list", "List registered tokens"},
    {"balance", "Get token balance across all VMs"},
    {"wrap", "Wrap native VLKR to a VM representation"},
    {"transfer", "Transfer tokens between VMs"},
    {"swap", "Swap tokens via DEX"},
    {"burn-quota", "Inspect the dual-rail gas burn quota (Agent-Swarm Spec 3)"})

namespace {

// Marks a member the answer does not have. It differs from a member that is present but null,
// which prints as "null".
constexpr std::string_view kDash = "\u2014";

// A member as a field shows it: a string without its quotes, any other
// value as compact JSON ("null" too); "—" when there is no such member.
std::string field_text(const ordered_json& a, std::string_view key) {
    // A null pointer means the member is missing. For {"cap": "1000"} the result is 1000 without
    // quotes. kDash needs the explicit std::string because a string_view does not convert to one
    // implicitly.
    const ordered_json* m = json_member(a, key);
    return m == nullptr ? std::string(kDash) : frame::plain_form(*m);
}

// A member as compact JSON, strings with their quotes; "—" when missing.
std::string json_text(const ordered_json& a, std::string_view key) {
    // Unlike field_text, the string "1000" keeps its quotes here, while numbers and booleans look
    // the same from both. It therefore suits members where the JSON type is worth seeing.
    const ordered_json* m = json_member(a, key);
    return m == nullptr ? std::string(kDash) : frame::json_form(*m);
}

// Asks the token factory for a new token. The supply is sent as typed, in smallest units: with 18
// decimals, one whole token has to be given as 1000000000000000000. Both flags are sent even when
// they are false.
void run(const TokenCreateCmd& c) {
    frame::run(c.rpc, {.method = "velkor_createToken",
                       .params = frame::Params()
                                     .add("name", c.name)
                                     .add("symbol", c.symbol)
                                     .add("creator", c.creator)
                                     .add("initial_supply", c.supply)
                                     .add("decimals", c.decimals)
                                     .add("mintable", c.mintable)
                                     .add("burnable", c.burnable),
                       .header = "Create Token",
                       .spinner = "Creating token...",
                       .print = [](const ordered_json& a) {
                           // The report is built from the answer and captures nothing from the
                           // command, so it shows what the node says it registered.
                           print_success("Token created successfully!");
                           print_field("Token ID", text_or(a, "token_id", "unknown"));
                           print_field("Name", text_or(a, "name"));
                           print_field("Symbol", text_or(a, "symbol"));
                           // The fallback is the same 18 that the --decimals option defaults to;
                           // keep the two in step if the default changes.
                           print_field("Decimals", count_text_or(a, "decimals", "18"));
                           print_field("Supply", text_or(a, "initial_supply", "0"));
                           print_field("EVM Address", text_or(a, "evm_address"));
                       }});
}

// Looks a token up by symbol, EVM address or token ID. The three are optional and independent:
// nothing here picks between them, so how a combination is resolved is up to the node. Note the
// renaming, as `address` is sent as "evm_address" and `id` as "token_id".
void run(const TokenInfoCmd& c) {
    frame::run(c.rpc, {.method = "velkor_getToken",
                       .params = frame::Params()
                                     .add_opt("symbol", c.symbol)
                                     .add_opt("evm_address", c.address)
                                     .add_opt("token_id", c.id),
                       .header = "Token Info",
                       .spinner = "Querying token...",
                       .print = [](const ordered_json& a) {
                           print_field("Token ID", text_or(a, "token_id", "unknown"));
                           print_field("Name", text_or(a, "name"));
                           print_field("Symbol", text_or(a, "symbol"));
                           print_field("Decimals", count_text_or(a, "decimals", "0"));
                           print_field("Total Supply", text_or(a, "total_supply", "0"));
                           print_field("Type", text_or(a, "token_type"));
                           // The per-VM identifiers fall back to "N/A", so a token without a form
                           // on one VM still prints the same set of lines.
                           print_field("EVM Address", text_or(a, "evm_address", "N/A"));
                           print_field("SVM Mint", text_or(a, "svm_mint", "N/A"));
                           print_field("DAML Template", text_or(a, "daml_template_id", "N/A"));
                           print_field("Tempo Address", text_or(a, "tempo_address", "N/A"));
                           print_field("Creator", text_or(a, "creator"));
                       }});
}

// Lists tokens as a table. The VM filter goes through add_opt because it may be absent, while the
// limit always has a value.
void run(const TokenListCmd& c) {
    frame::run(c.rpc, {.method = "velkor_listTokens",
                       .params = frame::Params().add("limit", c.limit).add_opt("vm_type", c.vm),
                       .header = "Registered Tokens",
                       .spinner = "Loading tokens...",
                       .print = [](const ordered_json& a) {
                           // Two cases are kept apart: an answer with no "tokens" array prints
                           // nothing below the header, while an empty array gets an explicit
                           // message and no bare table heading.
                           const ordered_json* tokens = json_member(a, "tokens");
                           if (tokens == nullptr || !tokens->is_array()) return;
                           if (tokens->empty()) {
                               print_info("No tokens registered.");
                               return;
                           }
                           // Rows are gathered first because the table printer takes them all at
                           // once.
                           std::vector<std::vector<std::string>> rows;
                           for (const ordered_json& t : *tokens) {
                               // The five cells must stay in the order of the column titles passed
                               // to print_table below. A token with only symbol "MTK", name "My
                               // Token" and decimals 6 gives the row MTK, My Token, 6, 0, N/A.
                               rows.push_back({text_or(t, "symbol"), text_or(t, "name"), count_text_or(t, "decimals", ""),
                                               text_or(t, "total_supply", "0"), text_or(t, "evm_address", "N/A")});
                           }
                           print_table({"Symbol", "Name", "Decimals", "Supply", "EVM Address"}, rows);
                       }});
}

// One holding of the balance readout: shown when the answer names it, with
// the member `value_key` of its object, else "0".
void print_holding(const ordered_json& a, std::string_view key, std::string_view label, std::string_view value_key) {
    // Absence and zero are told apart: with no "evm_wvlkr" member the line is left out, with
    // {"evm_wvlkr": {}} it reads "0", and with {"evm_wvlkr": {"balance": "25"}} it reads "25".
    const ordered_json* holding = json_member(a, key);
    if (holding != nullptr) print_field(label, text_or(*holding, value_key, "0"));
}

// Shows one token's holdings on the different VMs. The print function captures the command by
// reference to show the address, so it relies on being called before frame::run returns and must
// not be stored for later.
void run(const TokenBalanceCmd& c) {
    frame::run(c.rpc, {.method = "velkor_getTokenBalance",
                       .params = frame::Params().add("address", c.address).add("token", c.token),
                       .header = "Token Balance (Cross-VM)",
                       .spinner = "Querying balances...",
                       .print = [&](const ordered_json& a) {
                           print_field("Address", c.address);
                           // Each holding keeps its value under its own member name, hence the
                           // last argument. The labels state the decimals because nothing is
                           // scaled here: 1000000000 smallest units are one whole coin at 9
                           // decimals but a billionth of one at 18.
                           print_holding(a, "native", "Native (18 dec)", "display");
                           print_holding(a, "evm_wvlkr", "EVM wVLKR (18 dec)", "balance");
                           print_holding(a, "svm_wvlkr", "SVM wVLKR (9 dec)", "balance");
                           print_holding(a, "daml_holding", "DAML Holding", "amount");
                       }});
}

// Requests a wrapped form of native VLKR on the chosen VM. The target is sent as "to_vm" but read
// back as "target_vm", so the two names must not be merged. The VM name is not checked on this
// side.
void run(const TokenWrapCmd& c) {
    frame::run(c.rpc, {.method = "velkor_wrapVlkr",
                       .params = frame::Params().add("address", c.address).add("amount", c.amount).add("to_vm", c.vm),
                       .header = "Wrap VLKR",
                       .spinner = "Wrapping...",
                       .print = [](const ordered_json& a) {
                           print_success("VLKR wrapped successfully!");
                           print_field("Target VM", text_or(a, "target_vm"));
                           print_field("Representation", text_or(a, "representation"));
                           print_field("Status", text_or(a, "status"));
                           // The note is optional in the answer; its line is left out when there
                           // is none, with no placeholder.
                           if (auto note = json_member_text(a, "note")) print_info(*note);
                       }});
}

// Moves tokens from one VM to another. The `from` and `to` fields hold addresses and are sent as
// "from_address" and "to_address", which keeps them apart from "from_vm" and "to_vm". Swapping a
// pair would still compile, since these fields are all strings.
void run(const TokenTransferCmd& c) {
    frame::run(c.rpc, {.method = "velkor_crossVmTransfer",
                       .params = frame::Params()
                                     .add("token", c.token)
                                     .add("amount", c.amount)
                                     .add("from_vm", c.from_vm)
                                     .add("to_vm", c.to_vm)
                                     .add("from_address", c.from)
                                     .add("to_address", c.to),
                       .header = "Cross-VM Token Transfer",
                       .spinner = "Transferring...",
                       .print = [](const ordered_json& a) {
                           // The lines below repeat the node's account of the transfer and not the
                           // typed values, so a member missing from the answer shows as missing
                           // even though the user supplied it.
                           print_success("Transfer completed!");
                           print_field("Token", text_or(a, "token"));
                           print_field("Amount", text_or(a, "amount"));
                           print_field("From VM", text_or(a, "from_vm"));
                           print_field("To VM", text_or(a, "to_vm"));
                           print_field("Status", text_or(a, "status"));
                       }});
}

// Sells one token for another. Slippage is sent as the typed percentage, not as a fraction: "0.5"
// means half a percent and is not divided by 100 here.
void run(const TokenSwapCmd& c) {
    frame::run(c.rpc, {.method = "velkor_swapToken",
                       .params = frame::Params()
                                     .add("from_token", c.from_token)
                                     .add("to_token", c.to_token)
                                     .add("amount", c.amount)
                                     .add("sender", c.sender)
                                     .add("slippage", c.slippage),
                       .header = "Token Swap",
                       .spinner = "Executing swap...",
                       .print = [&](const ordered_json& a) {
                           print_success("Swap executed!");
                           // The sold side comes from the command and the bought amount from the
                           // answer. Selling 100 VLKR for MTK with a "received_amount" of "250"
                           // prints "100 VLKR" and "250 MTK"; without that member the second line
                           // reads "? MTK".
                           print_field("From", c.amount + " " + c.from_token);
                           print_field("To", text_or(a, "received_amount", "?") + " " + c.to_token);
                           if (auto hash = json_member_text(a, "tx_hash")) print_field("Tx Hash", *hash);
                       }});
}

// Reads the gas burn quota, which takes no arguments, so the parameters are JSON null. Missing
// members show as a dash, which keeps an unknown balance from looking like a zero one.
void run(const TokenBurnQuotaCmd& c) {
    frame::run(c.rpc, {.method = "velkor_getBurnQuota",
                       .params = nullptr,
                       .header = "Burn Quota (Dual-Rail Gas)",
                       .spinner = "Querying quota state...",
                       .print = [](const ordered_json& a) {
                           // Amounts marked 1e18 go through field_text, which drops the quotes of
                           // large numbers sent as strings. They are printed unscaled, so
                           // 2500000000000000000 stands for 2.5.
                           print_field("Balance (1e18)", field_text(a, "balance"));
                           print_field("Cap (1e18)", field_text(a, "cap"));
                           print_field("Daily target (1e18)", field_text(a, "daily_target"));
                           print_field("Min reserve (1e18)", field_text(a, "min_reserve"));
                           // Basis points are hundredths of a percent, so 250 here means 2.5%.
                           // This member and the other json_text ones keep their exact JSON form.
                           print_field("Min reserve bps", json_text(a, "min_reserve_bps"));
                           print_field("Last refill (ms)", json_text(a, "last_refill"));
                           print_field("Total drained (1e18)", field_text(a, "total_drained"));
                           print_field("Total refilled (1e18)", field_text(a, "total_refilled"));
                           print_field("Deficit", json_text(a, "deficit"));
                           print_field("Can drain \u2265 1?", json_text(a, "can_drain_one"));
                       }});
}

}  // namespace

// Each alternative of TokenCommand needs a run overload declared above this point, or the lambda
// does not compile. The command is only borrowed; it outlives the visit, which keeps the
// references captured by the balance and swap printers valid while they run.
void run_token(const TokenCommand& command) {
    std::visit([](const auto& c) { run(c); }, command);
}

VELKOR_COMMAND_WORD(TokenCommand, run_token)

}  // namespace velkor::cli::token
