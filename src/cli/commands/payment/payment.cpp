// `payment`: grammar and run operation.
#include "cli/commands/payment/payment.hpp"

#include <string>
#include <vector>

#include "cli/args.hpp"
#include "cli/commands/words.hpp"
#include "cli/frame.hpp"
#include "cli/output.hpp"
#include "cli/readers.hpp"
#include "cli/rpc.hpp"
#include "types/case_map.hpp"

namespace velkor::cli::payment {

namespace {
// Shared by the challenge and pay commands, so both describe the option in the same words.
constexpr std::string_view kProtocolHelp = "Protocol: mpp or x402";
constexpr std::string_view kCardUrlHelp = "Resource URL";
}  // namespace

// Binds each argument to a struct field. With asset and protocol left out, the command runs with
// "USDC" and "mpp" from the def() values, so the run function can use both fields without testing
// for absence.
VELKOR_ARGS(PaymentChallengeCmd,
    pos<&Self::resource>("resource").help("Resource URI (e.g. /api/inference/gemma4-9b)"),
    opt<&Self::amount>("amount", "amount").help("Amount in smallest unit"),
    opt<&Self::asset>("asset", "asset").def("USDC").help("Asset (e.g. USDC, VLKR)"),
    opt<&Self::protocol>("protocol", "protocol").def("mpp").help(kProtocolHelp),
    opt<&Self::recipient>("recipient", "recipient").help("Recipient DID or address"),
    args::rpc<&Self::rpc>())

VELKOR_ARGS(PaymentPayCmd,
    pos<&Self::url>("url").help("Resource URL to pay for"),
    opt<&Self::payer_did>("payer_did", "payer-did").help("Payer DID"),
    opt<&Self::wallet>("wallet", "wallet").help("Wallet ID to use for payment"),
    opt<&Self::protocol>("protocol", "protocol").def("mpp").help(kProtocolHelp),
    opt<&Self::max_amount>("max_amount", "max-amount").help("Maximum amount willing to pay"),
    args::rpc<&Self::rpc>())

VELKOR_ARGS(PaymentSessionsCmd,
    flag<&Self::all>("all", "all").help("Show closed sessions too"),
    args::rpc<&Self::rpc>())

VELKOR_ARGS(PaymentReceiptCmd,
    pos<&Self::receipt_id>("receipt_id").help("Receipt ID"),
    args::rpc<&Self::rpc>())

VELKOR_ARGS(PaymentInfoCmd, args::rpc<&Self::rpc>())

VELKOR_ARGS(PaymentProtocolsCmd, args::rpc<&Self::rpc>())

VELKOR_ARGS(PaymentVerifyCmd,
    opt<&Self::challenge_id>("challenge_id", "challenge-id").help("Challenge ID"),
    opt<&Self::credential>("credential", "credential").help("Payment credential (JSON or hex)"),
    args::rpc<&Self::rpc>())

VELKOR_ARGS(PaymentSettleCmd,
    opt<&Self::payment_id>("payment_id", "payment-id").help("Payment or session ID"),
    args::rpc<&Self::rpc>())

VELKOR_ARGS(PaymentVisaTapCmd,
    pos<&Self::url>("url").help(kCardUrlHelp),
    opt<&Self::amount>("amount", "amount").help("Amount"),
    args::rpc<&Self::rpc>())

VELKOR_ARGS(PaymentMastercardCmd,
    pos<&Self::url>("url").help(kCardUrlHelp),
    opt<&Self::amount>("amount", "amount").help("Amount"),
    args::rpc<&Self::rpc>())

VELKOR_SUBCOMMANDS(PaymentCommand,
    {"challenge", "Create a payment challenge for a resource"},
    {"pay", "Pay for a resource using MPP or x402"},
    {"sessions", "List active MPP sessions"},
    {"receipt", "Show payment receipt details"},
    {"info", "Show supported payment protocols and configuration"},
    {"protocols", "List supported payment protocols"},
    {"verify", "Verify a payment credential"},
    {"settle", "Settle a payment on-chain"},
    {"visa-tap", "Pay via Visa tap-to-pay"},
    {"mastercard", "Pay via Mastercard"})

namespace {

// Protocol names are shown in capitals ("mpp" as MPP, "ßx" as SSX).
std::string upper(std::string_view text) { return types::unicode_upper(text); }

// A field line for a text member of the answer; none when it is missing or
// no text.
void print_text(const ordered_json& answer, std::string_view key, std::string_view label) {
    if (auto text = json_member_text(answer, key)) print_field(label, *text);
}

// The node supplies the challenge id; the other lines repeat the command's arguments. The print
// callback holds `c` by reference, which works because the command outlives the frame::run call.
void run(const PaymentChallengeCmd& c) {
    frame::run(c.rpc, {.method = "velkor_createPaymentChallenge",
                       .params = frame::Params()
                                     .add("resource", c.resource)
                                     .add("amount", c.amount)
                                     .add("asset", c.asset)
                                     .add("protocol", c.protocol)
                                     .add_or_null("recipient", c.recipient)
                                     .in_array(),
                       .header = "Create Payment Challenge",
                       .spinner = "Creating challenge...",
                       .print = [&](const ordered_json& a) {
                           print_success("Payment challenge created!");
                           write_stdout("\n");
                           // Printed from the reply, and left out when the node sends no such
                           // text.
                           print_text(a, "challenge_id", "Challenge ID");
                           print_field("Protocol", upper(c.protocol));
                           print_field("Resource", c.resource);
                           // The number is shown unscaled, in the asset's smallest unit: 1000 with
                           // the default asset prints "1000 USDC".
                           print_field("Amount", std::to_string(c.amount) + " " + c.asset);
                           // The recipient is optional, so its line appears when one was given and
                           // not as an empty field.
                           if (c.recipient) print_field("Recipient", *c.recipient);
                           // What the resource's own 402 answer looks like under the protocol.
                           if (c.protocol == "mpp") {
                               print_field("HTTP Status", "402 Payment Required");
                               print_field("Content-Type", "application/json");
                           } else {
                               print_field("Header", "X-PAYMENT-REQUIRED");
                           }
                       }});
}

// Drives the spinner, client and request itself instead of handing a description to frame::run,
// because the waiting message changes along the way and the node method depends on the protocol.
void run(const PaymentPayCmd& c) {
    print_header("Pay for Resource");
    frame::Waiting spinner("Negotiating payment...");
    const RpcClient client = frame::client(c.rpc);
    // An exact match, taken once and used twice: it picks the node method and later decides
    // whether session lines are printed. Other protocol texts take the x402 method.
    const bool mpp = c.protocol == "mpp";
    // The stage messages are display text. The payment as a whole is the single request sent
    // below.
    spinner.set_message("Fetching 402 challenge...");
    spinner.set_message("Signing payment credential...");
    const ordered_json answer = frame::send(client, mpp ? "velkor_payMpp" : "velkor_payX402",
                                            frame::Params()
                                                .add("url", c.url)
                                                .add_or_null("payer_did", c.payer_did)
                                                .add_or_null("wallet", c.wallet)
                                                .add_or_null("max_amount", c.max_amount)
                                                .in_array());
    spinner.set_message("Submitting payment...");
    // Cleared before the first result line, so the waiting text does not mix with the output.
    spinner.clear();
    print_success("Payment successful!");
    write_stdout("\n");
    print_field("URL", c.url);
    print_field("Protocol", upper(c.protocol));
    print_text(answer, "amount_paid", "Amount Paid");
    print_text(answer, "receipt_id", "Receipt ID");
    // The session id belongs to the MPP method, so the x402 path ends after the receipt.
    if (mpp) {
        print_text(answer, "session_id", "Session ID");
        print_info("MPP session established for streaming micropayments");
    }
}

// Asks for the list itself rather than through frame::run, since the answer is wanted as a vector
// of rows and an empty one gets its own message.
void run(const PaymentSessionsCmd& c) {
    print_header("Payment Sessions");
    frame::Waiting spinner("Loading sessions...");
    const RpcClient client = frame::client(c.rpc);
    const std::vector<ordered_json> sessions = client.call_list(
        "velkor_listPaymentSessions", frame::Params().add("include_closed", c.all).in_array());
    // Comes before the empty check, so the spinner is gone on both ways out.
    spinner.clear();
    // Returns early so that an empty result gives one plain sentence and not a table with headings
    // alone.
    if (sessions.empty()) {
        print_info("No payment sessions found");
        return;
    }
    std::vector<std::vector<std::string>> rows;
    for (const ordered_json& s : sessions) {
        // The cells follow the order of the headings passed to print_table below, so a change to
        // one needs the same change in the other. Gaps are filled to keep five cells per row: "0"
        // for the amount spent, "unknown" elsewhere. The protocol default goes through upper as
        // well and shows as "UNKNOWN".
        rows.push_back({text_or(s, "session_id", "unknown"), upper(text_or(s, "protocol", "unknown")),
                        text_or(s, "resource", "unknown"), text_or(s, "spent", "0"), text_or(s, "status", "unknown")});
    }
    print_table({"Session ID", "Protocol", "Resource", "Spent", "Status"}, rows);
}

// The id shown is the one asked for. The remaining lines come from the reply and drop out one by
// one when missing, so a sparse receipt still prints.
void run(const PaymentReceiptCmd& c) {
    frame::run(c.rpc, {.method = "velkor_getPaymentReceipt",
                       .params = frame::in_array(c.receipt_id),
                       .header = "Payment Receipt",
                       .spinner = "Fetching receipt...",
                       .print = [&](const ordered_json& a) {
                           write_stdout("\n");
                           print_field("Receipt ID", c.receipt_id);
                           // Looked up by hand because print_text shows a text unchanged and the
                           // protocol has to be put in capitals first.
                           if (auto protocol = json_member_text(a, "protocol")) print_field("Protocol", upper(*protocol));
                           print_text(a, "amount", "Amount");
                           print_text(a, "payer_did", "Payer DID");
                           print_text(a, "recipient", "Recipient");
                           print_text(a, "resource", "Resource");
                           print_text(a, "timestamp", "Timestamp");
                           print_text(a, "settlement", "Settlement");
                       }});
}

// A built-in line for print_section. It holds views and no text of its own, so the text must
// outlive the call; the rows below use string literals, which do.
struct FixedRow {
    std::string_view label;
    std::string_view value;
};

// One section of the gateway's readout: the node's list under `key` (each
// element's `name_key` and description), or the built-in rows when the node
// sends no list.
void print_section(const ordered_json& answer, std::string_view heading, std::string_view key,
                   std::string_view name_key, std::initializer_list<FixedRow> fixed) {
    write_stdout("\n  " + painted(style::bold, heading) + "\n");
    const ordered_json* list = json_member(answer, key);
    // An empty array still counts as the node's answer: the heading is then printed with no rows
    // below it. The built-in rows appear when the member is missing or no array.
    if (list != nullptr && list->is_array()) {
        for (const ordered_json& e : *list) {
            // Elements without a name are skipped. The two spaces in front match the indent that
            // the built-in labels carry in their own text.
            if (auto name = json_member_text(e, name_key)) print_field("  " + *name, text_or(e, "description"));
        }
        return;
    }
    for (const FixedRow& row : fixed) print_field(row.label, row.value);
}

// Each section falls back by itself, so a reply with networks but no protocols mixes the node's
// rows with built-in ones. A missing status prints as "active".
void print_gateway(const ordered_json& a) {
    write_stdout("\n");
    print_field("Gateway Status", text_or(a, "status", "active"));
    print_section(a, "Supported Protocols:", "protocols", "name",
                  {{"  MPP", "Machine Payments Protocol (Stripe/Tempo)"},
                   {"  x402", "HTTP 402 Payment Protocol (Coinbase)"},
                   {"  Direct", "Direct on-chain settlement"}});
    print_section(a, "Settlement Networks:", "networks", "name",
                  {{"  Velkor", "Native chain settlement"}, {"  Tempo", "Chain ID 42431 (TIP-20 stablecoins)"}});
    // Assets are named by their "symbol" member, where the two sections above use "name"; this is
    // why print_section takes the name key as an argument.
    print_section(a, "Supported Assets:", "assets", "symbol",
                  {{"  USDC", "USD Coin (TIP-20 on Tempo)"},
                   {"  USDT", "Tether USD (TIP-20 on Tempo)"},
                   {"  VLKR", "Velkor Network Token"}});
}

// The printer needs nothing from the command, so a plain function is passed where others use a
// capturing lambda.
void run(const PaymentInfoCmd& c) {
    frame::run(c.rpc, {.method = "velkor_paymentGatewayInfo",
                       .params = ordered_json::array(),
                       .header = "Payment Gateway Info",
                       .spinner = "Fetching payment info...",
                       .print = print_gateway});
}

// An answer that is no array is shown as raw JSON, so an unexpected shape still reaches the user
// instead of giving an empty list.
void print_protocols(const ordered_json& a) {
    if (!a.is_array()) {
        frame::print_json(a);
        return;
    }
    // A nameless entry keeps its line under the label "?", unlike in print_section, where it would
    // be dropped.
    for (const ordered_json& e : a) print_field(text_or(e, "name", "?"), text_or(e, "description"));
}

void run(const PaymentProtocolsCmd& c) {
    frame::run(c.rpc, {.method = "velkor_listPaymentProtocols",
                       .params = ordered_json::array(),
                       .header = "Payment Protocols",
                       .spinner = "Fetching...",
                       .print = print_protocols});
}

// Sends its params as the named object itself, while the challenge and pay requests go through
// in_array first. The settle and card requests below do the same.
void run(const PaymentVerifyCmd& c) {
    frame::run(c.rpc, {.method = "velkor_verifyPayment",
                       .params = frame::Params().add("challenge_id", c.challenge_id).add("credential", c.credential),
                       .header = "Verify Payment",
                       .spinner = "Verifying...",
                       .print = [](const ordered_json& a) {
                           // Success needs an explicit true. A reply with a false flag or with
                           // none at all is reported as failed.
                           if (json_member_bool(a, "valid") == true) print_success("Payment verified!");
                           else print_error("Verification failed.");
                       }});
}

void run(const PaymentSettleCmd& c) {
    frame::run(c.rpc, {.method = "velkor_settlePayment",
                       .params = frame::Params().add("payment_id", c.payment_id),
                       .header = "Settle Payment",
                       .spinner = "Settling...",
                       .print = [](const ordered_json& a) {
                           // Printed whenever the printer is reached, without looking at the
                           // reply. The transaction hash is added when the node sends one.
                           print_success("Payment settled!");
                           print_text(a, "tx_hash", "Tx Hash");
                       }});
}

// Shared by both card commands, whose replies are read the same way: a fixed success line, then
// the receipt id when there is one.
void print_card_payment(const ordered_json& a) {
    print_success("Payment processed!");
    print_text(a, "receipt_id", "Receipt");
}

// Differs from the other card command in node method and header alone, so a change to the request
// or output usually belongs in both.
void run(const PaymentVisaTapCmd& c) {
    frame::run(c.rpc, {.method = "velkor_payVisaTap",
                       .params = frame::Params().add("url", c.url).add("amount", c.amount),
                       .header = "Visa Tap-to-Pay",
                       .spinner = "Processing...",
                       .print = print_card_payment});
}

void run(const PaymentMastercardCmd& c) {
    frame::run(c.rpc, {.method = "velkor_payMastercard",
                       .params = frame::Params().add("url", c.url).add("amount", c.amount),
                       .header = "Mastercard Payment",
                       .spinner = "Processing...",
                       .print = print_card_payment});
}

}  // namespace

// The generic lambda lets overload resolution pick the run() for the held type. A command added to
// the variant without its own run() stops the build here.
void run_payment(const PaymentCommand& command) {
    std::visit([](const auto& c) { run(c); }, command);
}

VELKOR_COMMAND_WORD(PaymentCommand, run_payment)

}  // namespace velkor::cli::payment
