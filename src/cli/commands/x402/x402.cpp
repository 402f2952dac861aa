// `x402`: grammar and run operation.
#include "cli/commands/x402/x402.hpp"

#include <string>

#include "cli/args.hpp"
#include "cli/commands/words.hpp"
#include "cli/frame.hpp"
#include "cli/output.hpp"
#include "cli/readers.hpp"
#include "types/error.hpp"

namespace velkor::cli::x402 {

// Two of the rules for `payment-id` live in different places: the grammar refuses
// `--requirement-file` together with `--offer-commitment`, while the case of neither being given
// is caught in the `run` overload for `X402PaymentIdCmd`.
VELKOR_ARGS(X402ListSchemesCmd, args::rpc<&Self::rpc>())

VELKOR_ARGS(X402PayCmd,
    opt<&Self::challenge_file>("challenge_file", "challenge-file")
        .help("Path to a JSON file containing the x402 PaymentRequired challenge (the body of the `402` response)"),
    opt<&Self::payload_file>("payload_file", "payload-file")
        .help("Path to a JSON file containing the X-PAYMENT payload (already signed by the principal's wallet)"),
    args::rpc<&Self::rpc>())

VELKOR_ARGS(X402RegisterResourceCmd,
    opt<&Self::seller_did>("seller_did", "seller-did").help("Seller DID that owns this listing"),
    opt<&Self::resource>("resource", "resource").help("The paid resource URL (e.g. an API endpoint or content URI)"),
    opt<&Self::scheme>("scheme", "scheme")
        .help("Payment scheme (e.g. `velkor-hybrid`, `permit2`, `upto`, `batch-settlement`)"),
    opt<&Self::network>("network", "network").help("Settlement network / chain identifier"),
    opt<&Self::asset>("asset", "asset").help("Asset identifier the price is denominated in"),
    opt<&Self::pay_to>("pay_to", "pay-to").help("Address the buyer pays to"),
    opt<&Self::max_amount_required>("max_amount_required", "max-amount-required")
        .help("Maximum amount required, as a base-unit string"),
    opt<&Self::description>("description", "description").help("Human-readable description of the resource"),
    opt<&Self::mime_type>("mime_type", "mime-type").help("MIME type of the resource output"),
    opt<&Self::max_timeout_seconds>("max_timeout_seconds", "max-timeout-seconds")
        .help("Payment validity window in seconds"),
    opt<&Self::tags>("tags", "tags").help("Comma-separated discovery tags"),
    args::rpc<&Self::rpc>())

VELKOR_ARGS(X402DiscoverResourcesCmd,
    opt<&Self::scheme>("scheme", "scheme").help("Filter by payment scheme"),
    opt<&Self::network>("network", "network").help("Filter by settlement network"),
    opt<&Self::asset>("asset", "asset").help("Filter by asset identifier"),
    opt<&Self::seller_did>("seller_did", "seller-did").help("Filter by seller DID"),
    opt<&Self::tags>("tags", "tags").help("Comma-separated tags \u2014 a listing must carry every one"),
    opt<&Self::min_reputation>("min_reputation", "min-reputation")
        .help("Minimum seller reputation (unscored sellers are excluded when set)"),
    opt<&Self::limit>("limit", "limit").help("Maximum listings to return"),
    args::rpc<&Self::rpc>())

VELKOR_ARGS(X402DeregisterResourceCmd,
    opt<&Self::listing_id>("listing_id", "listing-id").help("The listing id returned at registration"),
    opt<&Self::seller_did>("seller_did", "seller-did").help("Seller DID that owns the listing"),
    args::rpc<&Self::rpc>())

VELKOR_ARGS(X402VerifyOfferCmd,
    opt<&Self::requirement_file>("requirement_file", "requirement-file")
        .help("Path to a JSON file containing the full x402 payment requirement (one entry from the `402` "
              "response's `accepts` array)"),
    args::rpc<&Self::rpc>())

VELKOR_ARGS(X402PaymentIdCmd,
    opt<&Self::payer_did>("payer_did", "payer-did").help("The paying identity's DID"),
    opt<&Self::requirement_file>("requirement_file", "requirement-file")
        .conflicts_with("offer_commitment")
        .help("Path to a JSON file containing the full x402 payment requirement. Mutually exclusive with "
              "`--offer-commitment`"),
    opt<&Self::offer_commitment>("offer_commitment", "offer-commitment")
        .help("Pre-computed 32-byte offer commitment, hex-encoded. Mutually exclusive with `--requirement-file`"),
    args::rpc<&Self::rpc>())

VELKOR_SUBCOMMANDS(X402Command,
    {"list-schemes", "List the x402 scheme adapters this facilitator can verify"},
    {"pay", "Submit an x402 payment payload against a challenge"},
    {"register-resource", "Publish a paid resource listing to the Bazaar discovery catalog"},
    {"discover-resources", "Browse Bazaar resource listings (narrowed by scheme/network/etc)"},
    {"deregister-resource", "Remove a Bazaar resource listing you published"},
    {"verify-offer", "Verify a server-signed offer carried in a 402 requirement"},
    {"payment-id", "Derive the deterministic `pay_<hex>` idempotency identifier"})

namespace {

// A JSON document named on the command line: "reading <path>" or
// "parsing <role> JSON", each with the underlying error as cause.
ordered_json read_document(const std::string& path, std::string_view role) {
    // The two texts keep a file that cannot be read apart from one that holds bad JSON. For
    // `c.json` in the role "challenge" they are "reading c.json" and "parsing challenge JSON". The
    // role is copied into a string because `+` does not join a literal and a `string_view`.
    return read_json_file(path, {"reading " + path, "parsing " + std::string(role) + " JSON"});
}

// The tags of a listing: trimmed, empty pieces dropped.
ordered_json tag_list(const std::string& tags) { return frame::Params::to_json(split_commas(tags, CommaPieces::TrimmedNonEmpty)); }

// The one call of every sub-command: a failure is "calling <method>" with
// the node's error as cause; the answer is printed whole.
void call(std::string_view rpc, std::string_view method, ordered_json params, std::string_view spinner = {}) {
    // `params` is taken by value and moved on, so callers can hand over a temporary or their own
    // builder. Only `pay` passes a spinner text.
    frame::run(rpc, {.method = method, .params = std::move(params), .spinner = spinner,
                     .errors = frame::Errors::CallingMethod});
}

// The method gets an empty object, not null, as its params.
void run(const X402ListSchemesCmd& c) {
    print_header("x402 Schemes");
    call(c.rpc, "velkor_listX402Schemes", ordered_json::object());
}

void run(const X402PayCmd& c) {
    print_header("x402 Pay");
    // Both files are read and parsed before the call, so a bad file ends the command with nothing
    // submitted. If both are bad, the error names the challenge, which is read first.
    ordered_json challenge = read_document(c.challenge_file, "challenge");
    ordered_json payload = read_document(c.payload_file, "payload");
    // The documents go in as JSON values under two keys, not as quoted text. The payload is
    // expected to be signed already; nothing is signed here.
    call(c.rpc, "velkor_payX402",
         frame::Params().add("challenge", std::move(challenge)).add("payload", std::move(payload)),
         "Submitting payment to facilitator...");
}

void run(const X402RegisterResourceCmd& c) {
    print_header("x402 Register Resource");
    frame::Params params;
    // The keys are camelCase and differ from the option names: `--pay-to` becomes `payTo`.
    // Renaming an option therefore must not touch the key. `maxAmountRequired` is passed on as the
    // text the user typed, in base units.
    params.add("sellerDid", c.seller_did)
        .add("resource", c.resource)
        .add("scheme", c.scheme)
        .add("network", c.network)
        .add("asset", c.asset)
        .add("payTo", c.pay_to)
        .add("maxAmountRequired", c.max_amount_required)
        .add_opt("description", c.description)
        .add_opt("mimeType", c.mime_type)
        .add_opt("maxTimeoutSeconds", c.max_timeout_seconds);
    // Tags need their own test because the text must first become a list, which `add_opt` would
    // not do. Given "a, ,b" the list is a and b; given only commas it is empty, but the key is
    // still sent.
    if (c.tags) params.add("tags", tag_list(*c.tags));
    call(c.rpc, "velkor_x402RegisterResource", params);
}

// Nothing but the connection is required: each filter is optional, and the options are independent
// of one another.
void run(const X402DiscoverResourcesCmd& c) {
    print_header("x402 Discover Resources");
    frame::Params params;
    params.add_opt("scheme", c.scheme).add_opt("network", c.network).add_opt("asset", c.asset).add_opt("sellerDid", c.seller_did);
    // Goes through the same `tag_list` as registration, so "a , b" here and "a,b" there yield
    // equal tags. Splitting them differently in one place would make listings hard to match.
    if (c.tags) params.add("tags", tag_list(*c.tags));
    // Added after the tags rather than in the first chain, which keeps the params in the order of
    // the options.
    params.add_opt("minReputation", c.min_reputation).add_opt("limit", c.limit);
    call(c.rpc, "velkor_x402DiscoverResources", params);
}

// Both the listing id and the seller DID are sent as typed; the listing is not looked up first.
void run(const X402DeregisterResourceCmd& c) {
    print_header("x402 Deregister Resource");
    call(c.rpc, "velkor_x402DeregisterResource",
         frame::Params().add("listingId", c.listing_id).add("sellerDid", c.seller_did));
}

void run(const X402VerifyOfferCmd& c) {
    print_header("x402 Verify Offer");
    // The file should hold one entry of the `accepts` array, whereas `pay` takes the whole body of
    // the `402` response as its challenge.
    ordered_json requirement = read_document(c.requirement_file, "requirement");
    call(c.rpc, "velkor_x402VerifyOffer", frame::Params().add("requirement", std::move(requirement)));
}

void run(const X402PaymentIdCmd& c) {
    print_header("x402 Payment Id");
    frame::Params params;
    params.add("payerDid", c.payer_did);
    // The params carry the payer plus exactly one source for the offer. With the file, the full
    // requirement is sent and no commitment is computed locally.
    if (c.requirement_file) {
        params.add("requirement", read_document(*c.requirement_file, "requirement"));
    } else if (c.offer_commitment) {
        // The commitment is forwarded unchanged. It is described as 32 bytes in hex, which makes
        // 64 digits, but the length is not checked here.
        params.add("offerCommitment", *c.offer_commitment);
    } else {
        // Thrown before any request is made, though after the header has been printed.
        throw Error("one of --requirement-file or --offer-commitment is required");
    }
    call(c.rpc, "velkor_x402PaymentId", params);
}

}  // namespace

// Unlike words that return a `Call` description, each `run` overload here performs its own
// request, because some must read files or choose between options first. A new alternative in
// `X402Command` needs its own overload, or this does not compile.
void run_x402(const X402Command& command) {
    std::visit([](const auto& c) { run(c); }, command);
}

// In the generated `run_word`, a failure to read the options comes before `ready()`, while an
// unreadable JSON file is found only inside `run_x402`, after it. File problems are thus not
// reported as usage errors.
VELKOR_COMMAND_WORD(X402Command, run_x402)

}  // namespace velkor::cli::x402
