// `payment`, `x402` and `ap2` against the fake node: each sub-command's
// exact request (array or object params, null or absent members, key order),
// its printout, the local failures that send nothing, the parser's refusals,
// and the error policy on a node error and a dead node.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "command_case.hpp"
#include "support/file_util.hpp"
#include "support/temp_dir.hpp"

namespace velkor::test {
namespace {

// Builds the exact bytes of a section heading: an empty line, two spaces, the bold code, the text,
// the reset code and a newline. The reset comes before the newline, so bold does not reach the
// rows below. For "Supported Assets:" the result is "\n  \x1b[1mSupported Assets:\x1b[0m\n". The
// hex escape ends at `[`, which is no hex digit.
std::string heading(const std::string& text) { return "\n  \x1b[1m" + text + "\x1b[0m\n"; }

// Both `payment info` rows expect this section, and neither reply has a member for networks. It
// therefore has to appear beside the node's own protocols as well as beside the fixed ones.
std::string fixed_networks() {
    // The two leading spaces are part of each label, which sets these rows below their heading.
    // Labels such as "Gateway Status" have none, so dropping the spaces here would change the
    // expected text.
    return heading("Settlement Networks:") + field("  Velkor", "Native chain settlement") +
           field("  Tempo", "Chain ID 42431 (TIP-20 stablecoins)");
}
// Expected where the reply has no `assets` member. An empty list is a different case: with
// `"assets":[]` the heading is printed and no row follows, so absent and empty must not be treated
// alike.
std::string fixed_assets() {
    return heading("Supported Assets:") + field("  USDC", "USD Coin (TIP-20 on Tempo)") +
           field("  USDT", "Tether USD (TIP-20 on Tempo)") + field("  VLKR", "Velkor Network Token");
}
// Stands in when the reply has no `protocols` member. A list from the node replaces these rows as
// a whole and is not merged with them: the second `info` row expects MPP with the node's text "m",
// nothing for the entry without a name, and X with an empty description.
std::string fixed_protocols() {
    return heading("Supported Protocols:") + field("  MPP", "Machine Payments Protocol (Stripe/Tempo)") +
           field("  x402", "HTTP 402 Payment Protocol (Coinbase)") + field("  Direct", "Direct on-chain settlement");
}

// The sub-commands do not share one shape of params. `challenge`, `pay` and `sessions` send an
// array holding one object, `receipt` an array holding the bare id, `info` and `protocols` an
// empty array, and `verify`, `settle`, `visa-tap` and `mastercard` a bare object. The order of the
// options must not leak into the request: the two `verify` rows give them in opposite order and
// both expect `challenge_id` first.
TEST(Payment, RequestsAndPrintouts) {
    // The largest unsigned 64-bit value, 2^64 - 1. The x402 challenge row passes it with a leading
    // plus and expects the plain number in the request and in the printout, so the value may not
    // pass through a signed or floating type. One more, 18446744073709551616, is among the
    // parser's refusals below.
    const std::string max64 = "18446744073709551615";
    // The initialisers name their members, which must stay in the order of the type's declaration;
    // a member left out takes its default. For `pay`, the protocol is matched by exact case:
    // without the option the request is `velkor_payMpp`, while "MPP" in capitals goes to
    // `velkor_payX402` although the printout still says MPP. Upper-casing for print may lengthen
    // the text, as one sharp s becomes SS. Members of the wrong type count as absent:
    // `"amount_paid":"5"` is printed, the number 5 is not, and a session's `"spent":3` falls back
    // to 0.
    const CommandCase rows[] = {
        {.name = "challenge: defaults, recipient null, the mpp sample",
         .args = {"payment", "challenge", "/api/x", "--amount", "1000"},
         .method = "velkor_createPaymentChallenge",
         .params = R"([{"resource":"/api/x","amount":1000,"asset":"USDC","protocol":"mpp","recipient":null}])",
         .reply = "not an object",
         .out = header("Create Payment Challenge") + success("Payment challenge created!") + "\n" +
                field("Protocol", "MPP") + field("Resource", "/api/x") + field("Amount", "1000 USDC") +
                field("HTTP Status", "402 Payment Required") + field("Content-Type", "application/json")},
        {.name = "challenge: x402 with a recipient",
         .args = {"payment", "challenge", "/r", "--amount", "+" + max64, "--protocol", "x402", "--recipient", "did:r",
                  "--asset", "VLKR"},
         .method = "velkor_createPaymentChallenge",
         .params = R"([{"resource":"/r","amount":18446744073709551615,"asset":"VLKR","protocol":"x402","recipient":"did:r"}])",
         .reply = json{{"challenge_id", "ch1"}},
         .out = header("Create Payment Challenge") + success("Payment challenge created!") + "\n" +
                field("Challenge ID", "ch1") + field("Protocol", "X402") + field("Resource", "/r") +
                field("Amount", max64 + " VLKR") + field("Recipient", "did:r") + field("Header", "X-PAYMENT-REQUIRED")},
        {.name = "pay: only a URL goes to payMpp with nulls",
         .args = {"payment", "pay", "https://r/x"},
         .method = "velkor_payMpp",
         .params = R"([{"url":"https://r/x","payer_did":null,"wallet":null,"max_amount":null}])",
         .reply = json{{"amount_paid", "5"}, {"receipt_id", "rc"}, {"session_id", "s1"}},
         .out = header("Pay for Resource") + success("Payment successful!") + "\n" + field("URL", "https://r/x") +
                field("Protocol", "MPP") + field("Amount Paid", "5") + field("Receipt ID", "rc") +
                field("Session ID", "s1") + info("MPP session established for streaming micropayments")},
        {.name = "pay: MPP in capitals is x402, the limit a number",
         .args = {"payment", "pay", "u", "--protocol", "MPP", "--max-amount", "7", "--payer-did", "did:p", "--wallet",
                  "w1"},
         .method = "velkor_payX402",
         .params = R"([{"url":"u","payer_did":"did:p","wallet":"w1","max_amount":7}])",
         .reply = json{{"amount_paid", 5}, {"session_id", "s1"}},
         .out = header("Pay for Resource") + success("Payment successful!") + "\n" + field("URL", "u") +
                field("Protocol", "MPP")},
        {.name = "pay: the protocol in full upper case",
         .args = {"payment", "pay", "u", "--protocol", "\u00dfx"},
         .method = "velkor_payX402",
         .params = R"([{"url":"u","payer_did":null,"wallet":null,"max_amount":null}])",
         .reply = json::object(),
         .out = header("Pay for Resource") + success("Payment successful!") + "\n" + field("URL", "u") +
                field("Protocol", "SSX")},
        {.name = "sessions: closed ones too, fallbacks in the row",
         .args = {"payment", "sessions", "--all"},
         .method = "velkor_listPaymentSessions",
         .params = R"([{"include_closed":true}])",
         .reply = json::array({json{{"session_id", "s1"}, {"spent", 3}}, json{{"session_id", "s2"}, {"protocol", "x402"},
                                                                             {"resource", "/r"}, {"spent", "9"},
                                                                             {"status", "open"}}}),
         .out = header("Payment Sessions") + table({"Session ID", "Protocol", "Resource", "Spent", "Status"},
                                                   {{"s1", "UNKNOWN", "unknown", "0", "unknown"},
                                                    {"s2", "X402", "/r", "9", "open"}})},
        {.name = "sessions: none",
         .args = {"payment", "sessions"},
         .method = "velkor_listPaymentSessions",
         .params = R"([{"include_closed":false}])",
         .reply = json::array(),
         .out = header("Payment Sessions") + info("No payment sessions found")},
        {.name = "sessions: an object is no list",
         .args = {"payment", "sessions"},
         .method = "velkor_listPaymentSessions",
         .params = R"([{"include_closed":false}])",
         .reply = json::object(),
         .out = header("Payment Sessions"),
         .status = 1,
         .err = "Error: error decoding response body"},
        {.name = "receipt: the id alone in an array",
         .args = {"payment", "receipt", "r1"},
         .method = "velkor_getPaymentReceipt",
         .params = R"(["r1"])",
         .reply = json{{"protocol", "mpp"}, {"amount", "5"}, {"payer_did", 1}, {"settlement", "0xs"}},
         .out = header("Payment Receipt") + "\n" + field("Receipt ID", "r1") + field("Protocol", "MPP") +
                field("Amount", "5") + field("Settlement", "0xs")},
        {.name = "info: only a status, every fixed row",
         .args = {"payment", "info"},
         .method = "velkor_paymentGatewayInfo",
         .params = "[]",
         .reply = json{{"status", "degraded"}},
         .out = header("Payment Gateway Info") + "\n" + field("Gateway Status", "degraded") + fixed_protocols() +
                fixed_networks() + fixed_assets()},
        {.name = "info: the node's protocols, an empty list of assets",
         .args = {"payment", "info"},
         .method = "velkor_paymentGatewayInfo",
         .params = "[]",
         .reply = json::parse(R"({"protocols":[{"name":"MPP","description":"m"},{"description":"no name"},{"name":"X"}],"assets":[]})"),
         .out = header("Payment Gateway Info") + "\n" + field("Gateway Status", "active") +
                heading("Supported Protocols:") + field("  MPP", "m") + field("  X", "") + fixed_networks() +
                heading("Supported Assets:")},
        {.name = "protocols: a list, one without a name",
         .args = {"payment", "protocols"},
         .method = "velkor_listPaymentProtocols",
         .params = "[]",
         .reply = json::parse(R"([{"name":"mpp","description":"d"},7])"),
         .out = header("Payment Protocols") + field("mpp", "d") + field("?", "")},
        {.name = "protocols: an object is printed whole",
         .args = {"payment", "protocols"},
         .method = "velkor_listPaymentProtocols",
         .params = "[]",
         .reply = json{{"a", 1}},
         .out = header("Payment Protocols") + "{\n  \"a\": 1\n}\n"},
        {.name = "verify: valid",
         .args = {"payment", "verify", "--credential", R"({"x":1})", "--challenge-id", "c1"},
         .method = "velkor_verifyPayment",
         .params = R"({"challenge_id":"c1","credential":"{\"x\":1}"})",
         .reply = json{{"valid", true}},
         .out = header("Verify Payment") + success("Payment verified!")},
        {.name = "verify: the text true is no verdict, status 0",
         .args = {"payment", "verify", "--challenge-id", "c1", "--credential", "ab"},
         .method = "velkor_verifyPayment",
         .params = R"({"challenge_id":"c1","credential":"ab"})",
         .reply = json{{"valid", "true"}},
         .out = header("Verify Payment"),
         .err = "Verification failed."},
        {.name = "settle",
         .args = {"payment", "settle", "--payment-id", "sess-1"},
         .method = "velkor_settlePayment",
         .params = R"({"payment_id":"sess-1"})",
         .reply = json{{"tx_hash", "0xt"}},
         .out = header("Settle Payment") + success("Payment settled!") + field("Tx Hash", "0xt")},
        {.name = "visa-tap: the amount as text",
         .args = {"payment", "visa-tap", "--amount", "1.5", "https://shop"},
         .method = "velkor_payVisaTap",
         .params = R"({"url":"https://shop","amount":"1.5"})",
         .reply = json{{"receipt_id", "rv"}},
         .out = header("Visa Tap-to-Pay") + success("Payment processed!") + field("Receipt", "rv")},
        {.name = "mastercard: the same object",
         .args = {"payment", "mastercard", "https://shop", "--amount", "1.5"},
         .method = "velkor_payMastercard",
         .params = R"({"url":"https://shop","amount":"1.5"})",
         .reply = json::object(),
         .out = header("Mastercard Payment") + success("Payment processed!")},
        {.name = "a node error",
         .args = {"payment", "info"},
         .method = "velkor_paymentGatewayInfo",
         .params = "[]",
         .error = kNodeBoom,
         .out = header("Payment Gateway Info"),
         .status = 1,
         .err = "Error: RPC error [-32000]: boom\n"},
    };
    // The heading belongs to the expected output even in the rows that fail, so it must be printed
    // before the outcome of the request is known. A negative verdict is not a failure:
    // `"valid":"true"` is text, not the boolean, so `verify` reports on standard error and keeps
    // status 0. A reply that cannot be decoded, such as an object in place of the session list,
    // gives status 1.
    for (const auto& row : rows) check(row);
    // `info` takes no further argument, so neither the parser nor a local check can stop this run
    // before it tries to reach the node.
    check_dead_node({"payment", "info"}, header("Payment Gateway Info"));

    // Each entry pairs a command line with the text that identifies its refusal. The cases sit at
    // the edges of what is accepted: -1 and 2^64 fall just outside the unsigned range, and
    // `--max-amount 1.5` is refused because that limit is a whole number, while `visa-tap` takes
    // 1.5 as text. `--all` is a bare switch and takes no value, and sub-command names are matched
    // by exact case, so `Info` is unknown.
    check_usage_errors({
        {{"payment", "challenge", "/r"}, "--amount"},
        {{"payment", "challenge", "/r", "--amount", "18446744073709551616"}, "--amount"},
        {{"payment", "challenge", "/r", "--amount", "-1"}, "--amount"},
        {{"payment", "pay", "u", "--max-amount", "1.5"}, "--max-amount"},
        {{"payment", "sessions", "--all=yes"}, "--all"},
        {{"payment", "receipt"}, "RECEIPT_ID"},
        {{"payment", "verify", "--credential", "c"}, "--challenge-id"},
        {{"payment", "visa-tap", "u"}, "--amount"},
        {{"payment", "Info"}, "Info"},
    });
    // `payment` without a sub-command has nothing to run. It must end like a usage error and still
    // tell the user what exists, so the name of one sub-command is looked for in the text on
    // standard error.
    const RunResult bare = run_velkor({"payment"});
    // Status 2 marks a command line that was not usable; the failures in the table above, which
    // come after parsing, end with 1. Scripts can tell the two apart.
    EXPECT_EQ(bare.status, 2) << bare;
    EXPECT_NE(bare.err.find("mastercard"), std::string::npos) << bare;
}

// Here the params are bare objects, down to `{}` where `payment info` sends `[]`, and an option
// not given is left out instead of being sent as null. Presence decides, not the value: `--limit
// 0` and an empty `--listing-id` are both sent. The replies are printed as JSON indented by two
// spaces below the heading, whatever their type, so a plain 1 or true is a valid result too.
TEST(X402, RequestsAndFailures) {
    // The fixture paths below point into this directory, so it has to outlive the runs that read
    // them. As the first local it is destroyed last.
    TempDir dir;
    // The blanks around the object show that white space outside the document is accepted. `z`
    // stands before `a` on purpose: the request must carry them in that order, so a parser that
    // sorts its keys would break the row.
    const std::string challenge = write_fixture(dir / "challenge.json", R"( {"z":1,"a":[true]} )").string();
    // The quotes are part of the file, which makes it a JSON document consisting of one string. It
    // must arrive as `"payload":"signed"`, so a document need not be an object and must not be
    // sent with its quotes escaped.
    const std::string payload = write_fixture(dir / "payload.json", "\"signed\"").string();
    // Serves `verify-offer`, `payment-id` and the node error row. The empty `extra` object has to
    // survive the trip and may not be dropped as if it were absent.
    const std::string requirement = write_fixture(dir / "req.json", R"({"scheme":"exact","extra":{}})").string();
    // A complete object followed by a stray `x`. The parser must go on to the end of the file to
    // notice it; stopping after the closing brace would accept the file.
    const std::string broken = write_fixture(dir / "broken.json", R"({"a":1} x)").string();
    // Never created. The row that uses it passes the broken file as the payload, and the expected
    // error is about this path, so the challenge has to be read before the payload is parsed.
    const std::string missing = (dir / "missing.json").string();
    // Tags are split at commas, trimmed, and dropped when empty: " a , ,b," becomes `["a","b"]`.
    // With " , " nothing is left, yet `"tags":[]` is still sent because the option was given. The
    // amount stays text, "1000", while the timeout is sent as the number -5; it is written with
    // `=` to keep the minus sign attached to its option. The rows without a method expect no
    // request.
    const CommandCase rows[] = {
        {.name = "list-schemes: an empty object",
         .args = {"x402", "list-schemes"},
         .method = "velkor_listX402Schemes",
         .params = "{}",
         .reply = json::array({"exact"}),
         .out = header("x402 Schemes") + "[\n  \"exact\"\n]\n"},
        {.name = "pay: both documents as parsed, keys in file order",
         .args = {"x402", "pay", "--challenge-file", challenge, "--payload-file", payload},
         .method = "velkor_payX402",
         .params = R"({"challenge":{"z":1,"a":[true]},"payload":"signed"})",
         .reply = json{{"settled", true}},
         .out = header("x402 Pay") + "{\n  \"settled\": true\n}\n"},
        {.name = "register-resource: required members, amount as text, tags trimmed",
         .args = {"x402", "register-resource", "--seller-did", "did:s", "--resource", "/r", "--scheme", "exact",
                  "--network", "velkor", "--asset", "USDC", "--pay-to", "0xp", "--max-amount-required", "1000",
                  "--max-timeout-seconds=-5", "--tags", " a , ,b,", "--mime-type", "text/plain"},
         .method = "velkor_x402RegisterResource",
         .params = R"({"sellerDid":"did:s","resource":"/r","scheme":"exact","network":"velkor","asset":"USDC","payTo":"0xp","maxAmountRequired":"1000","mimeType":"text/plain","maxTimeoutSeconds":-5,"tags":["a","b"]})",
         .reply = json{{"listingId", "l1"}},
         .out = header("x402 Register Resource") + "{\n  \"listingId\": \"l1\"\n}\n"},
        {.name = "register-resource: commas only give an empty list, still sent",
         .args = {"x402", "register-resource", "--seller-did", "d", "--resource", "r", "--scheme", "s", "--network",
                  "n", "--asset", "a", "--pay-to", "p", "--max-amount-required", "1.5", "--tags", " , ",
                  "--description", "desc"},
         .method = "velkor_x402RegisterResource",
         .params = R"({"sellerDid":"d","resource":"r","scheme":"s","network":"n","asset":"a","payTo":"p","maxAmountRequired":"1.5","description":"desc","tags":[]})",
         .reply = 1,
         .out = header("x402 Register Resource") + "1\n"},
        {.name = "discover-resources: no filter",
         .args = {"x402", "discover-resources"},
         .method = "velkor_x402DiscoverResources",
         .params = "{}",
         .reply = json::array(),
         .out = header("x402 Discover Resources") + "[]\n"},
        {.name = "discover-resources: every filter in order, zeros sent",
         .args = {"x402", "discover-resources", "--limit", "0", "--min-reputation", "0", "--tags", "x", "--seller-did",
                  "d", "--asset", "a", "--network", "n", "--scheme", "s"},
         .method = "velkor_x402DiscoverResources",
         .params = R"({"scheme":"s","network":"n","asset":"a","sellerDid":"d","tags":["x"],"minReputation":0,"limit":0})",
         .reply = json::array(),
         .out = header("x402 Discover Resources") + "[]\n"},
        {.name = "deregister-resource",
         .args = {"x402", "deregister-resource", "--seller-did", "d", "--listing-id", ""},
         .method = "velkor_x402DeregisterResource",
         .params = R"({"listingId":"","sellerDid":"d"})",
         .reply = true,
         .out = header("x402 Deregister Resource") + "true\n"},
        {.name = "verify-offer",
         .args = {"x402", "verify-offer", "--requirement-file", requirement},
         .method = "velkor_x402VerifyOffer",
         .params = R"({"requirement":{"scheme":"exact","extra":{}}})",
         .reply = json{{"valid", true}},
         .out = header("x402 Verify Offer") + "{\n  \"valid\": true\n}\n"},
        {.name = "payment-id: the commitment unchanged",
         .args = {"x402", "payment-id", "--payer-did", "did:p", "--offer-commitment", "0xABC"},
         .method = "velkor_x402PaymentId",
         .params = R"({"payerDid":"did:p","offerCommitment":"0xABC"})",
         .reply = "pay_1",
         .out = header("x402 Payment Id") + "\"pay_1\"\n"},
        {.name = "payment-id: from a requirement",
         .args = {"x402", "payment-id", "--payer-did", "did:p", "--requirement-file", requirement},
         .method = "velkor_x402PaymentId",
         .params = R"({"payerDid":"did:p","requirement":{"scheme":"exact","extra":{}}})",
         .reply = "pay_2",
         .out = header("x402 Payment Id") + "\"pay_2\"\n"},
        {.name = "a node error is wrapped",
         .args = {"x402", "verify-offer", "--requirement-file", requirement},
         .method = "velkor_x402VerifyOffer",
         .params = R"({"requirement":{"scheme":"exact","extra":{}}})",
         .error = kNodeBoom,
         .out = header("x402 Verify Offer"),
         .status = 1,
         .err = "Error: calling velkor_x402VerifyOffer\n\nCaused by:\n    RPC error [-32000]: boom\n"},
        // Refused before anything is sent.
        {.name = "pay: a missing challenge",
         .args = {"x402", "pay", "--challenge-file", missing, "--payload-file", broken},
         .out = header("x402 Pay"),
         .status = 1,
         .err = "Error: reading " + missing + "\n\nCaused by:\n    No such file or directory (os error 2)\n"},
        {.name = "pay: a payload that is no JSON",
         .args = {"x402", "pay", "--challenge-file", challenge, "--payload-file", broken},
         .out = header("x402 Pay"),
         .status = 1,
         .err = "Error: parsing payload JSON\n\nCaused by:\n    trailing characters"},
        {.name = "payment-id: neither source",
         .args = {"x402", "payment-id", "--payer-did", "did:p"},
         .out = header("x402 Payment Id"),
         .status = 1,
         .err = "Error: one of --requirement-file or --offer-commitment is required\n"},
    };
    // A node error is wrapped here: the first line names the method called and the node's message
    // follows under "Caused by:". `payment` and `ap2` expect the bare "Error: RPC error" line for
    // the same reply, so the commands cannot share one way of reporting it.
    for (const auto& row : rows) check(row);
    {
        // A node that is gone: the failure is wrapped like any other.
        const std::string dead = refused_url();
        // Run by hand, since the expected text names the method, which sets it apart from the
        // dead-node checks of the other two commands.
        const RunResult r = run_velkor({"x402", "list-schemes", "--rpc", dead});
        EXPECT_EQ(r.status, 1) << r;
        // The heading goes out before the connection is tried, so it is there although no reply
        // ever came.
        EXPECT_EQ(r.out, header("x402 Schemes")) << r;
        // The start alone is compared. The causes are numbered from 0 when there is more than one,
        // and the deeper ones depend on the system's own connection error. The node error in the
        // table has a single cause and so carries no number.
        EXPECT_TRUE(starts_with(r.err, "Error: calling velkor_listX402Schemes\n\nCaused by:\n    0: error sending request"))
            << r;
    }

    // The two sources of `payment-id` exclude each other, which is tried in both orders so that
    // the result does not hang on which comes first. Giving both is refused by the parser, whereas
    // giving neither passes the parser and fails later with status 1, after the heading. The
    // values `r` and `c` name no fixture; they need not, since the command line is refused before
    // a file would be opened.
    check_usage_errors({
        {{"x402", "pay", "--payload-file", payload}, "--challenge-file"},
        {{"x402", "payment-id", "--payer-did", "d", "--offer-commitment", "c", "--requirement-file", "r"},
         "cannot be used with"},
        {{"x402", "payment-id", "--requirement-file", "r", "--payer-did", "d", "--offer-commitment", "c"},
         "cannot be used with"},
        {{"x402", "register-resource", "--seller-did", "d", "--resource", "r", "--scheme", "s", "--network", "n",
          "--asset", "a", "--max-amount-required", "1"},
         "--pay-to"},
        {{"x402", "discover-resources", "--min-reputation", "-1"}, "--min-reputation"},
        {{"x402", "discover-resources", "--limit", "18446744073709551616"}, "--limit"},
        {{"x402", "verify-offer"}, "--requirement-file"},
        {{"x402", "Payment-Id"}, "Payment-Id"},
    });
}

// `sign-mandate` reads a mandate, has the node sign it, then prints or writes the result; the
// other file-based commands wrap what they read and report the node's verdict. Only the boolean
// true counts as valid. Anything else, the text "true" or a reply that is no object included, is
// reported as INVALID with the node's `error` text, or "unknown" without one, and the status stays
// 0.
TEST(Ap2, RequestsFilesAndVerdicts) {
    TempDir dir;
    // Used both as a mandate and as a signed document. It has no signature, which shows that the
    // command does not look inside but leaves the judgement to the node. The keys are out of
    // alphabetical order so that sorting them would be noticed.
    const std::string mandate = write_fixture(dir / "mandate.json", R"({"z":"last","a":1})").string();
    // An array where an object would be usual. It must be passed on unchanged as `[1,2]`, both as
    // a mandate to sign and as the payment half of a pair.
    const std::string listed = write_fixture(dir / "list.json", "[1,2]").string();
    // The same fault is reported in two ways: `sign-mandate` puts "parsing mandate JSON" above the
    // cause, while `validate-pair` gives the parser's message alone.
    const std::string trailing = write_fixture(dir / "trailing.json", R"({"a":1} tail)").string();
    // In the `validate-pair` row this is the payment file next to a checkout file that does not
    // parse. The expected error concerns the checkout file, so reading must stop at the first
    // failure.
    const std::string missing = (dir / "nope.json").string();
    // The file exists before the run, so the row that names it tests writing over a file and not
    // creating one. Nothing of this text may remain afterwards.
    const std::string out_file = write_fixture(dir / "vdc.json", "old content that is longer").string();
    // The user's file keeps its own mode when written over.
    std::filesystem::permissions(out_file, static_cast<std::filesystem::perms>(0640));
    // The directory `no` is not created, so opening the file fails. The row still expects the
    // request: the failure comes after the node has signed, and no success line may be printed.
    const std::string no_dir = (dir / "no" / "vdc.json").string();
    // The reply used for signing. The printed "Mandate ID" comes from inside `payload`, here m1,
    // while "Signer DID" comes from the top level, so moving either member would empty its line.
    const json signed_vdc = json::parse(R"({"payload":{"mandate_id":"m1"},"signer_did":"did:a","sig":"ab"})");
    // Shared by the three rows that sign the same mandate and differ in where the result goes:
    // printed, sent to /dev/stdout, or written into a directory that does not exist. The
    // destination must not affect the request.
    const std::string signed_params = R"({"mandate_kind":"payment","mandate":{"z":"last","a":1},"signer_did":"did:a"})";
    // With `--out /dev/stdout` the heading and the success lines move to standard error, so that
    // standard output holds nothing but JSON and can be piped. Absent or non-text members are
    // printed as empty fields, as with the numeric `agent_did`. In `info`, non-text entries of a
    // list are skipped, so checkout, 3, payment becomes "checkout, payment", and a member that is
    // text instead of a list loses its line altogether.
    const CommandCase rows[] = {
        {.name = "sign-mandate: printed",
         .args = {"ap2", "sign-mandate", "--kind", "payment", "--mandate-file", mandate, "--signer-did", "did:a"},
         .method = "velkor_ap2SignMandate",
         .params = signed_params,
         .reply = signed_vdc,
         .out = header("Sign AP2 Mandate") + success("Signed VDC:") + signed_vdc.dump(2) + "\n"},
        {.name = "sign-mandate: an array is sent as it is, written over a file",
         .args = {"ap2", "sign-mandate", "--kind", "checkout", "--mandate-file", listed, "--signer-did", "did:a",
                  "--out", out_file},
         .method = "velkor_ap2SignMandate",
         .params = R"({"mandate_kind":"checkout","mandate":[1,2],"signer_did":"did:a"})",
         .reply = signed_vdc,
         .out = header("Sign AP2 Mandate") + success("VDC written to " + out_file) + field("Mandate ID", "m1") +
                field("Signer DID", "did:a")},
        {.name = "sign-mandate: to standard output by name, the VDC alone there and the lines on standard error",
         .args = {"ap2", "sign-mandate", "--kind", "payment", "--mandate-file", mandate, "--signer-did", "did:a",
                  "--out", "/dev/stdout"},
         .method = "velkor_ap2SignMandate",
         .params = signed_params,
         .reply = signed_vdc,
         .out = signed_vdc.dump(2),
         .err = header("Sign AP2 Mandate") + success("VDC written to /dev/stdout") + field("Mandate ID", "m1") +
                field("Signer DID", "did:a")},
        {.name = "sign-mandate: a directory that does not exist, after the node signed",
         .args = {"ap2", "sign-mandate", "--kind", "payment", "--mandate-file", mandate, "--signer-did", "did:a",
                  "--out", no_dir},
         .method = "velkor_ap2SignMandate",
         .params = signed_params,
         .reply = json{{"x", 1}},
         .out = header("Sign AP2 Mandate"),
         .status = 1,
         .err = "Error: writing " + no_dir + "\n\nCaused by:\n"},
        {.name = "verify-mandate: valid with no members",
         .args = {"ap2", "verify-mandate", "--vdc-file", mandate},
         .method = "velkor_ap2VerifyMandate",
         .params = R"({"vdc":{"z":"last","a":1}})",
         .reply = json{{"valid", true}},
         .out = header("Verify AP2 Mandate") + success("Mandate signature is valid") + field("Mandate ID", "") +
                field("Kind", "") + field("Signer DID", "") + field("Algorithm", "")},
        {.name = "verify-mandate: invalid with a reason, status 0",
         .args = {"ap2", "verify-mandate", "--vdc-file", mandate},
         .method = "velkor_ap2VerifyMandate",
         .params = R"({"vdc":{"z":"last","a":1}})",
         .reply = json{{"valid", "true"}, {"error", "bad sig"}},
         .out = header("Verify AP2 Mandate"),
         .err = "Mandate INVALID: bad sig"},
        {.name = "validate-pair: valid",
         .args = {"ap2", "validate-pair", "--payment-file", listed, "--checkout-file", mandate},
         .method = "velkor_ap2ValidateMandatePair",
         .params = R"({"checkout_vdc":{"z":"last","a":1},"payment_vdc":[1,2]})",
         .reply = json{{"valid", true}, {"checkout_mandate_id", "c"}, {"payment_mandate_id", "p"},
                       {"principal_did", "did:h"}, {"agent_did", 5}},
         .out = header("Validate AP2 Mandate Pair") + success("Mandate pair is valid") + field("Checkout ID", "c") +
                field("Payment ID", "p") + field("Principal DID", "did:h") + field("Agent DID", "")},
        {.name = "validate-pair: an answer that is no object",
         .args = {"ap2", "validate-pair", "--checkout-file", mandate, "--payment-file", listed},
         .method = "velkor_ap2ValidateMandatePair",
         .params = R"({"checkout_vdc":{"z":"last","a":1},"payment_vdc":[1,2]})",
         .reply = "yes",
         .out = header("Validate AP2 Mandate Pair"),
         .err = "Mandate pair INVALID: unknown"},
        {.name = "list-mandates",
         .args = {"ap2", "list-mandates", "--controller-did", "did:c"},
         .method = "velkor_listMandates",
         .params = R"({"controller_did":"did:c"})",
         .reply = json::array(),
         .out = header("AP2 Persisted Mandates") + "[]\n"},
        {.name = "info: kinds joined, a text list left out",
         .args = {"ap2", "info"},
         .method = "velkor_ap2ProtocolInfo",
         .params = "{}",
         .reply = json::parse(R"({"version":"0.2","mandate_kinds":["checkout",3,"payment"],"presence_modes":"x","position":"p"})"),
         .out = header("AP2 Protocol Info") + field("Version", "0.2") + field("Signing Algorithm", "") +
                field("Mandate Kinds", "checkout, payment") + field("Position", "p")},
        {.name = "a node error leaves no file",
         .args = {"ap2", "list-mandates", "--controller-did", "did:c"},
         .method = "velkor_listMandates",
         .params = R"({"controller_did":"did:c"})",
         .error = kNodeBoom,
         .out = header("AP2 Persisted Mandates"),
         .status = 1,
         .err = "Error: RPC error [-32000]: boom\n"},
        // Refused before anything is sent.
        {.name = "sign-mandate: trailing text",
         .args = {"ap2", "sign-mandate", "--kind", "payment", "--mandate-file", trailing, "--signer-did", "d"},
         .out = header("Sign AP2 Mandate"),
         .status = 1,
         .err = "Error: parsing mandate JSON\n\nCaused by:\n    trailing characters"},
        {.name = "verify-mandate: a missing file",
         .args = {"ap2", "verify-mandate", "--vdc-file", missing},
         .out = header("Verify AP2 Mandate"),
         .status = 1,
         .err = "Error: reading " + missing + "\n"},
        {.name = "validate-pair: the reader's error alone; the payment file is not read",
         .args = {"ap2", "validate-pair", "--checkout-file", trailing, "--payment-file", missing},
         .out = header("Validate AP2 Mandate Pair"),
         .status = 1,
         .err = "Error: trailing characters"},
    };
    // These runs must come before the block below, which inspects the file that the checkout row
    // writes. No other row names that file.
    for (const auto& row : rows) check(row);
    {
        std::ifstream in(out_file);
        // The extra parentheses around the first iterator keep the line from being parsed as a
        // function declaration. Stream buffer iterators do not skip white space, so the
        // indentation and newlines are compared too.
        const std::string written((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        // The file ends with the closing brace. The newline that follows the JSON when it is
        // printed under "Signed VDC:" belongs to the printout and not to the document.
        EXPECT_EQ(written, signed_vdc.dump(2));
        // 0640 lets the owner read and write and the group read. Replacing the file by a newly
        // created one would show here: under the common umask of 022 it would end up as 0644. The
        // mask limits the comparison to the permission bits.
        EXPECT_EQ(std::filesystem::status(out_file).permissions() & std::filesystem::perms::all,
                  static_cast<std::filesystem::perms>(0640));
    }
    check_dead_node({"ap2", "info"}, header("AP2 Protocol Info"));

    // `--kind` takes its values in lower case, so "Checkout" is refused although "checkout" is
    // used above. A sub-command cannot be shortened either: `verify` does not stand for
    // `verify-mandate`.
    check_usage_errors({
        {{"ap2", "sign-mandate", "--kind", "Checkout", "--mandate-file", "m", "--signer-did", "d"}, "Checkout"},
        {{"ap2", "sign-mandate", "--kind", "payment", "--mandate-file", "m"}, "--signer-did"},
        {{"ap2", "validate-pair", "--checkout-file", "c"}, "--payment-file"},
        {{"ap2", "list-mandates"}, "--controller-did"},
        {{"ap2", "verify"}, "verify"},
    });
}

}  // namespace
}  // namespace velkor::test
