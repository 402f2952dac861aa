/*
 * Builds, signs where needed, and prints the calls behind the ten compliance sub-commands. For
 * nine of them a call_of overload maps the parsed record to a frame::Call through compliance_call,
 * with a printer that runs on the node's reply. Adding a claim takes the other path: run_steps
 * frames the claim as bytes, hashes and signs them, and only then makes the call. The printers
 * mostly prefer the node's values and fall back to what was typed, and they hold references to the
 * command record, which must therefore outlive the call.
 */
#include "cli/commands/compliance/compliance.hpp"

#include <charconv>

#include "cli/args.hpp"
#include "cli/commands/words.hpp"
#include "cli/frame.hpp"
#include "cli/output.hpp"
#include "cli/readers.hpp"
#include "cli/shared.hpp"
#include "types/case_map.hpp"
#include "types/digest.hpp"
#include "types/encoding.hpp"

namespace velkor::cli::compliance {

// The default text "1" for the KYC tier repeats the initializer of min_kyc_tier in the struct, so
// change both together. Further down, the names in VELKOR_SUBCOMMANDS stand in the same order as
// the alternatives of ComplianceCommand; a new sub-command has to take the same position in both.
VELKOR_ARGS(ComplianceRegisterCmd,
    opt<&Self::token>("token", "token").help("Token ID (hex)"),
    flag<&Self::require_kyc>("require_kyc", "require-kyc").help("Require KYC verification for holders"),
    opt<&Self::min_kyc_tier>("min_kyc_tier", "min-kyc-tier").def("1").help("Minimum KYC tier required (0-3)"),
    flag<&Self::require_accreditation>("require_accreditation", "require-accreditation")
        .help("Require accredited investor status"),
    opt<&Self::max_holders>("max_holders", "max-holders").help("Maximum number of token holders"),
    opt<&Self::max_transfer_amount>("max_transfer_amount", "max-transfer-amount")
        .help("Maximum transfer amount per transaction"),
    flag<&Self::country_check>("country_check", "country-check").help("Enable country-based transfer restrictions"),
    flag<&Self::require_whitelist>("require_whitelist", "require-whitelist")
        .help("Require explicit whitelist approval for holders"),
    args::rpc<&Self::rpc>())
VELKOR_ARGS(ComplianceCheckCmd,
    opt<&Self::token>("token", "token").help("Token ID (hex)"),
    opt<&Self::from>("from", "from").help("Sender address (hex)"),
    opt<&Self::to>("to", "to").help("Recipient address (hex)"),
    opt<&Self::amount>("amount", "amount").help("Transfer amount"),
    args::rpc<&Self::rpc>())
VELKOR_ARGS(ComplianceFreezeCmd,
    opt<&Self::token>("token", "token").help("Token ID (hex)"),
    opt<&Self::address>("address", "address").help("Address to freeze (hex)"),
    opt<&Self::reason>("reason", "reason").help("Reason for freezing"),
    args::rpc<&Self::rpc>())
VELKOR_ARGS(ComplianceUnfreezeCmd,
    opt<&Self::token>("token", "token").help("Token ID (hex)"),
    opt<&Self::address>("address", "address").help("Address to unfreeze (hex)"),
    args::rpc<&Self::rpc>())
VELKOR_ARGS(ComplianceRecoverCmd,
    opt<&Self::token>("token", "token").help("Token ID (hex)"),
    opt<&Self::from>("from", "from").help("Source address to recover from (hex)"),
    opt<&Self::to>("to", "to").help("Destination address to recover to (hex)"),
    opt<&Self::amount>("amount", "amount").help("Amount to recover"),
    opt<&Self::reason>("reason", "reason").help("Reason for recovery"),
    args::rpc<&Self::rpc>())
VELKOR_ARGS(ComplianceAddClaimCmd,
    opt<&Self::address>("address", "address").help("Address to add claim to (hex)"),
    opt<&Self::topic>("topic", "topic").help("Claim topic (e.g. 1=KYC, 2=ACCREDITED, 3=COUNTRY, 4=QUALIFIED_INVESTOR)"),
    opt<&Self::issuer>("issuer", "issuer").help("Issuer DID (e.g. did:velkor:human:...)"),
    opt<&Self::data>("data", "data").help("Claim data (hex-encoded)"),
    opt<&Self::valid_from>("valid_from", "valid-from").help("Valid from (ISO 8601 date, e.g. 2026-01-01T00:00:00Z)"),
    opt<&Self::valid_to>("valid_to", "valid-to").help("Valid to (ISO 8601 date, e.g. 2027-01-01T00:00:00Z)"),
    opt<&Self::signing_key>("signing_key", "signing-key")
        .help("Issuer Ed25519 signing key (32-byte hex seed) \u2014 the issuer must be a registered active trusted "
              "issuer for the claim topic"),
    args::rpc<&Self::rpc>())
VELKOR_ARGS(ComplianceAddIssuerCmd,
    opt<&Self::issuer_did>("issuer_did", "issuer-did").help("Issuer DID (e.g. did:velkor:human:...)"),
    opt<&Self::name>("name", "name").help("Issuer display name"),
    opt<&Self::topics>("topics", "topics").help("Comma-separated claim topics this issuer is trusted for (e.g. \"1,2\")"),
    args::rpc<&Self::rpc>())
VELKOR_ARGS(ComplianceListIssuersCmd, args::rpc<&Self::rpc>())
VELKOR_ARGS(ComplianceWhitelistCmd,
    opt<&Self::token>("token", "token").help("Token ID (hex)"),
    opt<&Self::address>("address", "address").help("Address to whitelist (hex)"),
    args::rpc<&Self::rpc>())
VELKOR_ARGS(ComplianceSetCountryCmd,
    opt<&Self::token>("token", "token").help("Token ID (hex)"),
    opt<&Self::country>("country", "country").help("ISO 3166-1 numeric country code (e.g. 840 for US, 826 for UK)"),
    flag<&Self::allowed>("allowed", "allowed").help("Whether the country is allowed (true) or blocked (false)"),
    args::rpc<&Self::rpc>())

VELKOR_SUBCOMMANDS(ComplianceCommand,
    {"register", "Register compliance rules for a token"},
    {"check", "Check if a transfer is compliant"},
    {"freeze", "Freeze an address for a token"},
    {"unfreeze", "Unfreeze an address for a token"},
    {"recover", "Force-recover tokens for compliance"},
    {"add-claim", "Add an identity claim to an address"},
    {"add-issuer", "Register a trusted claim issuer"},
    {"list-issuers", "List registered trusted claim issuers"},
    {"whitelist", "Add address to whitelist for a token"},
    {"set-country", "Set country restriction for a token"})

// ------------------------------------------------------------------ claim bytes

namespace {

// These bytes open each signed claim and set it apart from other signed messages. They are part of
// what is hashed, so changing them changes every claim's digest.
constexpr std::string_view kIdentityClaimDomain = "velkor/identity/claim";
// The label is written without a length in front, so its size is part of the format. An edit that
// changes the length stops the build here; one that keeps 21 bytes does not.
static_assert(kIdentityClaimDomain.size() == 21);

// The length prefix keeps neighbouring texts apart: "ab" then "c" and "a" then "bc" would
// otherwise give the same bytes and so the same digest.
void put_text(types::Bytes& out, std::string_view text) { types::put_len_prefixed(out, types::as_bytes(text)); }

// Reads one piece as a whole number or gives nothing, never a partial value. "+7" gives 7, while
// "++7", "-1", "12a" and an empty piece give nothing.
std::optional<std::uint64_t> read_u64_piece(std::string_view piece) {
    // std::from_chars does not accept a leading plus sign, so one is taken off first.
    if (!piece.empty() && piece.front() == '+') piece.remove_prefix(1);
    // Tested after the sign is removed, so that a lone "+" is turned away as well.
    if (piece.empty()) return std::nullopt;
    for (char c : piece) {
        if (c < '0' || c > '9') return std::nullopt;
    }
    std::uint64_t value = 0;
    const auto [end, ec] = std::from_chars(piece.data(), piece.data() + piece.size(), value);
    // Only digits are left at this point, so what can still fail is the range:
    // 18446744073709551615 is read, and one more overflows and gives nothing.
    if (ec != std::errc() || end != piece.data() + piece.size()) return std::nullopt;
    return value;
}

}  // namespace

// The order of the fields is part of the signed form, so moving one changes the digest. The label,
// the topic and the five length prefixes take 21 + 8 + 20 = 49 bytes, and the texts add their own
// lengths. Data and dates go in as the text given, neither decoded nor parsed, so two spellings of
// the same moment sign differently.
types::Bytes identity_claim_message(std::string_view address, std::uint64_t topic, std::string_view issuer,
                                    std::string_view data, std::string_view valid_from, std::string_view valid_to) {
    types::Bytes out;
    types::put_bytes(out, types::as_bytes(kIdentityClaimDomain));
    put_text(out, address);
    types::put_u64_be(out, topic);
    put_text(out, issuer);
    put_text(out, data);
    put_text(out, valid_from);
    put_text(out, valid_to);
    return out;
}

// Brings spellings of one address to a single form before signing: "0xABcd" and "abCD" both give
// "abcd". Only one prefix goes, and the test comes before the lower-casing, so "0XAB" keeps its
// prefix and gives "0xab".
std::string claim_address(std::string_view address) {
    if (address.size() >= 2 && address.substr(0, 2) == "0x") address.remove_prefix(2);
    return types::unicode_lower(address);
}

// "1, 2,x,+3" gives 1, 2, 3. Repeated numbers stay, and a text with nothing readable gives an
// empty list rather than an error.
std::vector<std::uint64_t> parse_comma_u64_list(std::string_view text) {
    std::vector<std::uint64_t> out;
    for (const std::string& piece : split_commas(text, CommaPieces::Trimmed)) {
        if (auto v = read_u64_piece(piece)) out.push_back(*v);
    }
    return out;
}

// ------------------------------------------------------------------ the run

namespace {

// Every compliance call: its header and spinner, the node's error unchanged.
frame::Call compliance_call(std::string_view header, std::string_view spinner, std::string_view method,
                            ordered_json params, frame::Printer print) {
    // The header, spinner and method arrive as views and are passed on as such; the callers here
    // give string literals, which live for the whole run. A text built at run time would need an
    // owner that outlasts the call.
    return {.method = method, .params = std::move(params), .header = header, .spinner = spinner,
            .print = std::move(print)};
}

// The separator goes in before an item once there is text, so none trails at the end. An empty
// list gives an empty string.
std::string joined(const std::vector<std::string>& items) {
    std::string out;
    for (const auto& item : items) {
        if (!out.empty()) out += ", ";
        out += item;
    }
    return out;
}

// Describes the rules from the command, not from the node's reply. With --require-kyc, the default
// tier and --max-holders 500 it gives "KYC required (min tier 1), Max holders: 500".
std::string rules_summary(const ComplianceRegisterCmd& c) {
    std::vector<std::string> items;
    // std::to_string widens the 8-bit tier to int, so it prints as a number; appending the field
    // itself would add a character. The tier appears only when KYC is required, although it is
    // sent in either case.
    if (c.require_kyc) items.push_back("KYC required (min tier " + std::to_string(c.min_kyc_tier) + ")");
    if (c.require_accreditation) items.emplace_back("Accredited investor required");
    // Tests whether the limit was given, not its value, so a limit of 0 is still listed.
    if (c.max_holders) items.push_back("Max holders: " + std::to_string(*c.max_holders));
    if (c.max_transfer_amount) items.push_back("Max transfer: " + *c.max_transfer_amount);
    if (c.country_check) items.emplace_back("Country restrictions enabled");
    if (c.require_whitelist) items.emplace_back("Whitelist required");
    if (items.empty()) items.emplace_back("No restrictions");
    return joined(items);
}

// The string elements of an array member, in order (none for another kind).
std::vector<std::string> string_elements(const ordered_json& object, std::string_view key) {
    std::vector<std::string> out;
    const ordered_json* list = json_member(object, key);
    if (list == nullptr || !list->is_array()) return out;
    for (const auto& e : *list) {
        // Elements of other kinds are skipped, because get<std::string>() throws on a value that
        // is not a string.
        if (e.is_string()) out.push_back(e.get<std::string>());
    }
    return out;
}

void print_check(const ordered_json& r) {
    // Only an explicit true counts as compliant. A reply without a usable `compliant` value is
    // reported as not compliant, so an unclear answer never reads as approval.
    const bool compliant = json_member_bool(r, "compliant").value_or(false);
    if (compliant) print_success("Transfer is COMPLIANT");
    else print_error("Transfer is NOT COMPLIANT");
    print_field("Compliant", compliant ? "Yes" : "No");
    if (!r.is_object()) return;
    // The heading depends on the array having elements, while the lines below it come from its
    // strings alone: a text and a number give the heading and one line.
    if (const ordered_json* v = json_member(r, "violations"); v && v->is_array() && !v->empty()) {
        print_field("Violations", "");
        for (const auto& s : string_elements(r, "violations")) print_field("  -", s);
    }
    // Filtered before the test, so the field is left out when the list holds no strings.
    if (const auto rules = string_elements(r, "checked_rules"); !rules.empty()) {
        print_field("Checked Rules", joined(rules));
    }
}

// The four names match those in the help of --topic. Other numbers are valid too and print bare,
// so 7 gives "7"; a new name belongs in both places.
std::string topic_label(std::uint64_t topic) {
    switch (topic) {
        case 1: return "KYC (1)";
        case 2: return "ACCREDITED (2)";
        case 3: return "COUNTRY (3)";
        case 4: return "QUALIFIED_INVESTOR (4)";
        default: return std::to_string(topic);
    }
}

// Gives "1, 2" for the numbers 1 and 2, the form in which both the registered and the listed
// topics are shown.
std::string numbers_text(const std::vector<std::uint64_t>& numbers) {
    std::vector<std::string> items;
    for (auto n : numbers) items.push_back(std::to_string(n));
    return joined(items);
}

void print_issuers(const ordered_json& r) {
    const ordered_json* issuers = json_member(r, "issuers");
    // A missing list, a value of another kind and an empty array all end in the same message, and
    // the total at the bottom is not printed.
    if (issuers == nullptr || !issuers->is_array() || issuers->empty()) {
        write_stdout("No trusted issuers registered.\n");
        return;
    }
    for (const auto& issuer : *issuers) {
        std::vector<std::uint64_t> topics;
        if (const ordered_json* t = json_member(issuer, "topics"); t && t->is_array()) {
            for (const auto& e : *t) {
                // Leaves out fractions and texts. json_as_u64 may still give nothing for an
                // integer, and that entry is skipped as well.
                if (e.is_number_integer()) {
                    if (auto n = json_as_u64(e)) topics.push_back(*n);
                }
            }
        }
        print_field("Issuer DID", text_or(issuer, "issuer_did"));
        print_field("Name", text_or(issuer, "name"));
        // An issuer that comes without topics is shown as "unrestricted" instead of with an empty
        // field.
        print_field("Topics", topics.empty() ? "unrestricted" : numbers_text(topics));
        // Without a usable `active` value the issuer is shown as not active.
        print_field("Active", json_member_bool(issuer, "active").value_or(false) ? "yes" : "no");
        print_blank_line();
    }
    // Counts the entries of the array, each of which was printed above.
    write_stdout(std::to_string(issuers->size()) + " issuer(s)\n");
}

}  // namespace

// The first six values are always added, so a switch left off goes out as an explicit false. The
// two limits are optional and go through add_opt. The printer keeps a reference to `c` because the
// rules it shows come from the command.
frame::Call call_of(const ComplianceRegisterCmd& c) {
    frame::Params params;
    params.add("token_id", c.token)
        .add("require_kyc", c.require_kyc)
        .add("min_kyc_tier", c.min_kyc_tier)
        .add("require_accreditation", c.require_accreditation)
        .add("country_check", c.country_check)
        .add("require_whitelist", c.require_whitelist)
        .add_opt("max_holders", c.max_holders)
        .add_opt("max_transfer_amount", c.max_transfer_amount);
    return compliance_call("Register Compliance Rules", "Registering compliance rules...", "velkor_registerCompliance",
                           params.take(), [&c](const ordered_json& r) {
                               print_success("Compliance rules registered successfully!");
                               print_field("Token", text_or(r, "token_id", c.token));
                               print_field("Rules", rules_summary(c));
                           });
}

// The amount stays text from the command line to the params, so no integer type here limits its
// size.
frame::Call call_of(const ComplianceCheckCmd& c) {
    return compliance_call(
        "Compliance Check", "Checking compliance...", "velkor_checkCompliance",
        frame::Params().add("token_id", c.token).add("from", c.from).add("to", c.to).add("amount", c.amount),
        print_check);
}

// The reply's address, reason and status are shown where present. The typed values, and the word
// "frozen", stand in for those it lacks.
frame::Call call_of(const ComplianceFreezeCmd& c) {
    return compliance_call("Freeze Address", "Freezing address...", "velkor_freezeAddress",
                           frame::Params().add("token_id", c.token).add("address", c.address).add("reason", c.reason),
                           [&c](const ordered_json& r) {
                               print_success("Address frozen successfully!");
                               print_field("Address", text_or(r, "address", c.address));
                               print_field("Reason", text_or(r, "reason", c.reason));
                               print_field("Status", text_or(r, "status", "frozen"));
                           });
}

frame::Call call_of(const ComplianceUnfreezeCmd& c) {
    return compliance_call("Unfreeze Address", "Unfreezing address...", "velkor_unfreezeAddress",
                           frame::Params().add("token_id", c.token).add("address", c.address),
                           [&c](const ordered_json& r) {
                               print_success("Address unfrozen successfully!");
                               print_field("Address", text_or(r, "address", c.address));
                               print_field("Status", text_or(r, "status", "unfrozen"));
                           });
}

// Both addresses and the amount are shown again from the reply where it has them, so a value the
// node reports differently is the one the user sees.
frame::Call call_of(const ComplianceRecoverCmd& c) {
    return compliance_call("Recover Tokens", "Recovering tokens...", "velkor_recoverTokens",
                           frame::Params()
                               .add("token_id", c.token)
                               .add("from", c.from)
                               .add("to", c.to)
                               .add("amount", c.amount)
                               .add("reason", c.reason),
                           [&c](const ordered_json& r) {
                               print_success("Tokens recovered successfully!");
                               print_field("From", text_or(r, "from", c.from));
                               print_field("To", text_or(r, "to", c.to));
                               print_field("Amount", text_or(r, "amount", c.amount));
                               print_field("Reason", text_or(r, "reason", c.reason));
                               print_field("Status", text_or(r, "status", "recovered"));
                           });
}

// The claim is signed before anything else: a bad key ends the run after
// the header, with no spinner and nothing sent.
void run_steps(const ComplianceAddClaimCmd& c) {
    // Printed by hand because signing comes before the call. The call below sets no header of its
    // own for that reason.
    print_header("Add Identity Claim");
    // The address is normalized for the digest only; the params below carry it as typed. With or
    // without "0x", and in either letter case, the same address gives the same digest.
    const auto digest = types::sha256(
        identity_claim_message(claim_address(c.address), c.topic, c.issuer, c.data, c.valid_from, c.valid_to));
    // The envelope is made from the issuer, the method name, the digest and the key. The method
    // name is repeated in the call below, and the two must stay the same. The key is used here and
    // is not among the params.
    const std::string envelope = build_did_envelope(c.issuer, "velkor_addIdentityClaim", digest, c.signing_key);
    // Topic, issuer, data and dates must be the very values that were hashed. Reformatting a date
    // here alone would send a claim other than the one signed.
    frame::run(c.rpc, {.method = "velkor_addIdentityClaim",
                       .params = frame::Params()
                                     .add("address", c.address)
                                     .add("topic", c.topic)
                                     .add("issuer", c.issuer)
                                     .add("data", c.data)
                                     .add("valid_from", c.valid_from)
                                     .add("valid_to", c.valid_to)
                                     .add("envelope", envelope),
                       .spinner = "Adding identity claim...",
                       .print = [&c](const ordered_json& r) {
                           print_success("Identity claim added successfully!");
                           print_field("Address", text_or(r, "address", c.address));
                           print_field("Topic", topic_label(c.topic));
                           print_field("Issuer", text_or(r, "issuer", c.issuer));
                           print_field("Valid From", text_or(r, "valid_from", c.valid_from));
                           print_field("Valid To", text_or(r, "valid_to", c.valid_to));
                       }});
}

// The text is parsed once, and the same numbers are sent and shown. For "1,2,x" the params carry 1
// and 2 and the user reads "1, 2", which reveals the dropped piece.
frame::Call call_of(const ComplianceAddIssuerCmd& c) {
    std::vector<std::uint64_t> topics = parse_comma_u64_list(c.topics);
    frame::Params params;
    // Must come before the move into the printer, which leaves `topics` empty.
    params.add("issuer_did", c.issuer_did).add("name", c.name).add("topics", topics);
    // The printer owns the list, since the local one ends with this function; `c` belongs to the
    // caller and can be held by reference.
    return compliance_call("Add Trusted Claim Issuer", "Registering trusted issuer...", "velkor_addTrustedIssuer",
                           params.take(), [&c, topics = std::move(topics)](const ordered_json& r) {
                               print_success("Trusted issuer registered successfully!");
                               print_field("Issuer DID", text_or(r, "issuer_did", c.issuer_did));
                               print_field("Name", text_or(r, "name", c.name));
                               print_field("Topics", numbers_text(topics));
                           });
}

// The call takes no arguments, but a default-constructed ordered_json would be null, so an empty
// object is made explicitly.
frame::Call call_of(const ComplianceListIssuersCmd&) {
    return compliance_call("Trusted Claim Issuers", "Fetching trusted issuers...", "velkor_listTrustedIssuers",
                           ordered_json::object(), print_issuers);
}

// Takes the same fields as unfreezing, but its record is a distinct instance of the template,
// which is what lets both overloads exist.
frame::Call call_of(const ComplianceWhitelistCmd& c) {
    return compliance_call("Whitelist Address", "Adding to whitelist...", "velkor_whitelistAddress",
                           frame::Params().add("token_id", c.token).add("address", c.address),
                           [&c](const ordered_json& r) {
                               print_success("Address whitelisted successfully!");
                               print_field("Address", text_or(r, "address", c.address));
                               print_field("Token", text_or(r, "token_id", c.token));
                               print_field("Status", text_or(r, "status", "whitelisted"));
                           });
}

// Leaving out --allowed means blocking: country 840 without the switch sends `allowed` as false
// and prints "Blocked". The code and the status are shown from the command; only the token is
// looked up in the reply.
frame::Call call_of(const ComplianceSetCountryCmd& c) {
    return compliance_call(
        "Set Country Restriction", "Setting country restriction...", "velkor_setCountryRestriction",
        frame::Params().add("token_id", c.token).add("country_code", c.country).add("allowed", c.allowed),
        [&c](const ordered_json& r) {
            print_success("Country restriction updated!");
            print_field("Token", text_or(r, "token_id", c.token));
            print_field("Country Code", std::to_string(c.country));
            print_field("Status", c.allowed ? "Allowed" : "Blocked");
        });
}

// No sub-command is picked here. A new alternative needs its own call_of, or a run_steps when work
// has to happen before the call.
void run_compliance(const ComplianceCommand& command) { frame::run_calls(command); }

VELKOR_COMMAND_WORD(ComplianceCommand, run_compliance)

}  // namespace velkor::cli::compliance
