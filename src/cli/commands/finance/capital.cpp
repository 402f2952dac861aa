/*
 * Turns each `capital` sub-command into one JSON-RPC call to the node named by `--rpc`. The
 * argument tables fill the records, and run_capital passes the chosen one to frame::run_calls.
 * Records made of plain values have a call_of that only describes the call. The three with a JSON
 * argument have a run_steps instead, because their argument must be read between the header and
 * the request. No state is kept between the steps; what a call needs comes from its record.
 */
#include "cli/args.hpp"
#include "cli/commands/finance/finance.hpp"
#include "cli/frame.hpp"
#include "cli/readers.hpp"
#include "cli/commands/words.hpp"

namespace velkor::cli::capital {

// The capital records give `--rpc` no help text.
template <auto M>
constexpr grammar::ArgSpec bare_rpc() {
    return args::rpc_bare<M>();
}

// The tables bind command-line words to record fields through member pointers. Defaults are given
// as text and parsed like typed input, so a quote without options carries an empty plan, price 0
// and eta 0. Fields held in std::optional have no default here, which keeps "not given" distinct
// from an empty value.
VELKOR_ARGS(CapitalOpenCmd,
    pos<&Self::intent>("intent").help("CapitalIntent JSON (inline or `@file.json`)"),
    bare_rpc<&Self::rpc>())
VELKOR_ARGS(CapitalQuoteCmd,
    pos<&Self::intent_id>("intent_id"),
    pos<&Self::solver_did>("solver_did"),
    opt<&Self::plan>("plan", "plan").def(""),
    opt<&Self::price>("price", "price").def("0"),
    opt<&Self::eta_secs>("eta_secs", "eta-secs").def("0"),
    bare_rpc<&Self::rpc>())
VELKOR_ARGS(CapitalAssignCmd,
    pos<&Self::intent_id>("intent_id"),
    pos<&Self::solver_did>("solver_did").help("Explicit solver DID. Omit (with --auto) to auto-rank received quotes"),
    flag<&Self::auto_>("auto", "auto")
        .help("Auto-select the best quote by ERC-8004 reputation, then price, then eta"),
    opt<&Self::payer>("payer", "payer").help("Principal funding address (locks escrow up to the authorized ceiling)"),
    opt<&Self::payee>("payee", "payee"),
    bare_rpc<&Self::rpc>())
VELKOR_ARGS(CapitalExecuteCmd,
    pos<&Self::intent_id>("intent_id"),
    pos<&Self::leg>("leg").help(
        "Leg JSON (inline or `@file.json`): {venue, asset_id, side, quantity, unit_price, settlement_ref?, proof?}"),
    bare_rpc<&Self::rpc>())
VELKOR_ARGS(CapitalVerifyCmd, pos<&Self::intent_id>("intent_id"), bare_rpc<&Self::rpc>())
VELKOR_ARGS(CapitalCompensateCmd, pos<&Self::intent_id>("intent_id"), bare_rpc<&Self::rpc>())
VELKOR_ARGS(CapitalGetCmd, pos<&Self::intent_id>("intent_id"), bare_rpc<&Self::rpc>())
VELKOR_ARGS(CapitalSettleCmd,
    pos<&Self::intent_id>("intent_id"),
    opt<&Self::payee>("payee", "payee"),
    bare_rpc<&Self::rpc>())
VELKOR_ARGS(CapitalReserveSubmitCmd,
    pos<&Self::attestation>("attestation").help("ReserveAttestation JSON (inline or `@file.json`)"),
    bare_rpc<&Self::rpc>())
VELKOR_ARGS(CapitalMintCmd,
    pos<&Self::token_id>("token_id").help("32-byte token id (hex)"),
    pos<&Self::to>("to").help("Recipient address"),
    pos<&Self::amount>("amount").help("Amount to mint (decimal, smallest unit)"),
    pos<&Self::caller>("caller").help("Caller (must be the token creator)"),
    bare_rpc<&Self::rpc>())
VELKOR_ARGS(CapitalGetReserveCmd, pos<&Self::asset_id>("asset_id").help("Tokenized-asset id"), bare_rpc<&Self::rpc>())

VELKOR_SUBCOMMANDS(CapitalCommand,
    {"open", "Open a signed Capital Intent from a JSON object (inline or @file)"},
    {"quote", "Submit a solver bid to fulfil an intent"},
    {"assign", "Assign a solver (optionally locking the principal escrow)"},
    {"execute", "Record one executed settlement leg"},
    {"verify", "Verify proofs (requires all legs settled)"},
    {"settle", "Settle: release escrow to the solver + finalize"},
    {"compensate", "Compensate: refund the principal escrow and fail the intent"},
    {"get", "Read a capital intent record"},
    {"reserve-submit", "Submit a Proof-of-Reserve attestation backing a tokenized asset"},
    {"mint", "Attested mint \u2014 mint only if backed by attested reserves (1:1)"},
    {"get-reserve", "Read the current reserve attestation"})

namespace {

// Every capital call: a header, one call whose failure names the method,
// the answer as pretty JSON.
frame::Call capital_call(std::string header, std::string_view method, ordered_json params) {
    // The parameters and header are moved into the result. `method` is only a view, which is fine
    // because the callers pass string literals. No print function is set, so the answer takes the
    // frame's own output form.
    return {.method = method, .params = std::move(params), .header = std::move(header),
            .errors = frame::Errors::CallingMethod};
}

// The sub-commands with a JSON argument: the header, then the argument read
// (its faults follow the header), then the call.
template <class Build>
void run_with_json_arg(const std::string& rpc, std::string_view header, std::string_view method,
                       std::string_view arg, Build params_of) {
    // Printed here and therefore left out of the call below, which would otherwise show it a
    // second time.
    print_header(header);
    // If the text or the `@file` cannot be read as JSON, the failure leaves from this line and no
    // request is sent.
    ordered_json value = read_json_arg(arg);
    // `params_of` is what differs between the three users: it wraps the parsed value under the
    // member name its method expects.
    frame::run(rpc, {.method = method, .params = params_of(std::move(value)), .errors = frame::Errors::CallingMethod});
}

// Kind is deduced from the record, so one body serves all three id-only types. The label completes
// the header: "Verify" gives "Capital Intent: Verify".
template <int Kind>
frame::Call id_call(const CapitalIdCmd<Kind>& c, std::string_view method, std::string_view label) {
    return capital_call("Capital Intent: " + std::string(label), method, frame::Params().add("intent_id", c.intent_id));
}

}  // namespace

frame::Call call_of(const CapitalQuoteCmd& c) {
    // All five members are sent each time, defaults included: a bare quote still carries `"plan":
    // ""`, `"price": 0` and `"eta_secs": 0`.
    return capital_call("Capital Intent: Quote", "velkor_capitalIntentQuote",
                        frame::Params()
                            .add("intent_id", c.intent_id)
                            .add("solver_did", c.solver_did)
                            .add("plan", c.plan)
                            .add("price", c.price)
                            .add("eta_secs", c.eta_secs));
}

frame::Call call_of(const CapitalAssignCmd& c) {
    // Built in steps and not as one chain because `auto` is added conditionally. The order of the
    // calls is the order of the members in the request.
    frame::Params params;
    params.add("intent_id", c.intent_id).add_opt("solver_did", c.solver_did);
    // The member is left out when the flag is absent, so the node never sees `"auto": false`. A
    // solver and the flag are not checked against each other here; both go out if both were given.
    if (c.auto_) params.add("auto", true);
    params.add_opt("payer", c.payer).add_opt("payee", c.payee);
    // `take()` hands over the finished object, after which `params` is not used again.
    return capital_call("Capital Intent: Assign", "velkor_capitalIntentAssign", params.take());
}

// These three overloads can coexist because each alias is a different instance of CapitalIdCmd;
// their only differences are the method and the label.
frame::Call call_of(const CapitalVerifyCmd& c) { return id_call(c, "velkor_capitalIntentVerify", "Verify"); }
frame::Call call_of(const CapitalCompensateCmd& c) {
    return id_call(c, "velkor_capitalIntentCompensate", "Compensate");
}
// The label repeats the fixed prefix, so the header reads "Capital Intent: Capital Intent".
frame::Call call_of(const CapitalGetCmd& c) { return id_call(c, "velkor_getCapitalIntent", "Capital Intent"); }

frame::Call call_of(const CapitalSettleCmd& c) {
    // The payee goes through add_opt and not add because the user may leave it out.
    return capital_call("Capital Intent: Settle", "velkor_capitalIntentSettle",
                        frame::Params().add("intent_id", c.intent_id).add_opt("payee", c.payee));
}

frame::Call call_of(const CapitalMintCmd& c) {
    // The amount is sent as the text the user typed. It is not turned into a number here, so its
    // digits arrive unchanged whatever their count.
    return capital_call("Attested Mint (1:1 backed)", "velkor_attestedMint",
                        frame::Params().add("token_id", c.token_id).add("to", c.to).add("amount", c.amount).add(
                            "caller", c.caller));
}

frame::Call call_of(const CapitalGetReserveCmd& c) {
    return capital_call("Reserve: Get", "velkor_getReserve", frame::Params().add("asset_id", c.asset_id));
}

void run_steps(const CapitalOpenCmd& c) {
    // The lambda needs nothing from the record, since the whole request is the parsed intent under
    // one member.
    run_with_json_arg(c.rpc, "Capital Intent: Open", "velkor_capitalIntentOpen", c.intent,
                      [](ordered_json v) { return frame::Params().add("intent", std::move(v)).take(); });
}

void run_steps(const CapitalExecuteCmd& c) {
    // Captures by reference because the intent id is needed next to the leg. That is sound as the
    // lambda is used only while run_with_json_arg runs, during which `c` is alive.
    run_with_json_arg(c.rpc, "Capital Intent: Execute Leg", "velkor_capitalIntentExecute", c.leg, [&](ordered_json v) {
        return frame::Params().add("intent_id", c.intent_id).add("leg", std::move(v)).take();
    });
}

void run_steps(const CapitalReserveSubmitCmd& c) {
    // The attestation is parsed only as JSON; its members are passed on to the node without being
    // looked at here.
    run_with_json_arg(c.rpc, "Reserve: Submit Attestation", "velkor_submitReserveAttestation", c.attestation,
                      [](ordered_json v) { return frame::Params().add("attestation", std::move(v)).take(); });
}

// Both kinds of record go through here. Each alternative has either a call_of or a run_steps in
// this file, and a new one needs one of them too.
void run_capital(const CapitalCommand& command) { frame::run_calls(command); }

VELKOR_COMMAND_WORD(CapitalCommand, run_capital)

}  // namespace velkor::cli::capital
