/*
 * Parses the `identity` subcommands and runs them against the node. The option tables come first,
 * then one run_one overload for each command, and run_identity picks the overload that fits the
 * parsed variant. A handler builds its params, sends them through ask or frame::send, and prints
 * the outcome after the reply is in. Adding a credential or a service also hashes and signs
 * locally before sending, while the CAR commands carry a bundle between a file and base64 text in
 * JSON. The handlers share no mutable state, and a failed local check leaves by a thrown Error.
 */
#include "cli/commands/identity/identity.hpp"

#include <string>
#include <variant>
#include <vector>

#include "cli/args.hpp"
#include "cli/commands/words.hpp"
#include "cli/frame.hpp"
#include "cli/json.hpp"
#include "cli/output.hpp"
#include "cli/readers.hpp"
#include "cli/shared.hpp"
#include "identity/canonical.hpp"
#include "identity/signed_payloads.hpp"
#include "types/digest.hpp"
#include "types/encoding.hpp"
#include "types/error.hpp"
#include "types/file_write.hpp"

namespace velkor::cli::identity {

namespace {
// One text for the four commands that take --admin-token, so that their help cannot drift apart.
constexpr std::string_view kAdminTokenHelp =
    "Operator admin token (sent as X-Velkor-Admin-Token; falls back to the VELKOR_ADMIN_TOKEN env var when omitted)";
}  // namespace

VELKOR_ARGS(IdentityRegisterCmd,
    opt<&Self::name>("name", "name").help("Display name for the identity"),
    opt<&Self::identity_type>("identity_type", "identity-type").def("human").help("Identity type: human or machine"),
    opt<&Self::controller>("controller", "controller").help("Controller DID (required for machine identities)"),
    args::rpc<&Self::rpc>())

VELKOR_ARGS(IdentityResolveCmd,
    pos<&Self::did>("did").value_name("DID").help("The DID to resolve (e.g. did:velkor:human:abc123)"),
    args::rpc<&Self::rpc>())

VELKOR_ARGS(IdentityListCmd,
    opt<&Self::identity_type>("identity_type", "identity-type").def("all")
        .help("Filter by type: human, machine, or all"),
    flag<&Self::detailed>("detailed", "detailed").help("Show detailed information"),
    args::rpc<&Self::rpc>())

VELKOR_ARGS(IdentityDocumentCmd,
    pos<&Self::did>("did").value_name("DID").help("The DID to get the document for"),
    args::rpc<&Self::rpc>())

VELKOR_ARGS(IdentityAddCredentialCmd,
    pos<&Self::did>("did").value_name("DID").help("The DID to add the credential to"),
    opt<&Self::credential_type>("credential_type", "credential-type")
        .help("Credential type (e.g. KycVerification, ModelAttestation)"),
    opt<&Self::issuer>("issuer", "issuer").help("Issuer DID"),
    opt<&Self::claims>("claims", "claims").def("{}").help("Claim set as a JSON object, e.g. '{\"kyc_tier\":2}'"),
    opt<&Self::signing_key>("signing_key", "signing-key")
        .help("Issuer Ed25519 signing key (32-byte hex seed) \u2014 signs both the authorization envelope and the "
              "durable credential proof"),
    args::rpc<&Self::rpc>())

VELKOR_ARGS(IdentityAddServiceCmd,
    pos<&Self::did>("did").value_name("DID").help("The DID to add the service to"),
    opt<&Self::service_type>("service_type", "service-type")
        .help("Service type (e.g. InferenceEndpoint, MessagingService)"),
    opt<&Self::endpoint>("endpoint", "endpoint").help("Service endpoint URL"),
    opt<&Self::signer_did>("signer_did", "signer-did")
        .help("DID that signs the authorization envelope \u2014 the subject itself or its controller. Defaults to the "
              "subject DID"),
    opt<&Self::signing_key>("signing_key", "signing-key").help("Ed25519 signing key (32-byte hex seed) for the signer DID"),
    args::rpc<&Self::rpc>())

VELKOR_ARGS(IdentityResolveDidCmd,
    pos<&Self::did>("did").value_name("DID").help("DID to resolve"),
    args::rpc<&Self::rpc>())

VELKOR_ARGS(IdentityResolveDocumentCmd,
    pos<&Self::did>("did").value_name("DID").help("DID to resolve"),
    args::rpc<&Self::rpc>())

VELKOR_ARGS(IdentitySetDelegationCmd,
    pos<&Self::did>("did").value_name("DID").help("Machine DID"),
    opt<&Self::max_tx_value>("max_tx_value", "max-tx-value")
        .help("Max transaction value, in whole VLKR (e.g. \"1.5\"). Converted to wei"),
    opt<&Self::max_daily_spend>("max_daily_spend", "max-daily-spend")
        .help("Max daily spend, in whole VLKR (e.g. \"10\"). Converted to wei"),
    opt<&Self::allowed_ops>("allowed_ops", "allowed-ops").help("Allowed operations (comma-separated)"),
    opt<&Self::allowed_chains>("allowed_chains", "allowed-chains").help("Allowed chains (comma-separated)"),
    args::rpc<&Self::rpc>())

VELKOR_ARGS(IdentityRegisterMachineCmd,
    opt<&Self::name>("name", "name").help("Machine name"),
    opt<&Self::controller>("controller", "controller").help("Controller DID"),
    opt<&Self::capabilities>("capabilities", "capabilities").help("Capabilities (comma-separated)"),
    args::rpc<&Self::rpc>())

VELKOR_ARGS(IdentityJwksCmd,
    flag<&Self::json>("json", "json").help("Emit raw JSON (the JWK Set object) instead of a human-readable table"),
    args::rpc<&Self::rpc>())

VELKOR_ARGS(IdentityJwksGetCmd,
    pos<&Self::keyid>("keyid").value_name("KEYID").help("The `kid` to look up \u2014 typically `<did>#<key_fragment>`"),
    flag<&Self::json>("json", "json").help("Emit raw JSON (the JWK object) instead of a human-readable table"),
    args::rpc<&Self::rpc>())

VELKOR_ARGS(IdentityRevokeCmd,
    pos<&Self::did>("did").value_name("DID").help("The DID to revoke"),
    opt<&Self::reason>("reason", "reason").help("Optional reason for revocation (recorded in audit log)"),
    opt<&Self::revoked_by>("revoked_by", "revoked-by")
        .help("DID recorded as the revoker inside the signed revocation entry (defaults to "
              "`did:velkor:system:velkor-network` on the node). An audit annotation, not a credential \u2014 see "
              "--did-envelope"),
    opt<&Self::did_envelope>("did_envelope", "did-envelope")
        .help("Hex DID envelope proving control of the DID being revoked, or of its controller when the DID names a "
              "machine. Must be bound to method `velkor_revokeDid` with the DID string as the params hash"),
    opt<&Self::admin_token>("admin_token", "admin-token").def("").help(kAdminTokenHelp),
    args::rpc<&Self::rpc>())

VELKOR_ARGS(IdentityRevokeJwtCmd,
    pos<&Self::jti>("jti").value_name("JTI").help("The JWT id (`jti`) to revoke"),
    opt<&Self::reason>("reason", "reason").help("Optional reason for revocation (recorded in the audit log)"),
    opt<&Self::did_envelope>("did_envelope", "did-envelope")
        .help("Hex DID envelope proving control of the token's bearer DID or of the controller DID that authorized "
              "it. Must be bound to method `velkor_revokeJwt` with the jti as the params hash"),
    opt<&Self::admin_token>("admin_token", "admin-token").def("").help(kAdminTokenHelp),
    args::rpc<&Self::rpc>())

VELKOR_ARGS(IdentityAddTrustedIssuerCmd,
    pos<&Self::issuer_did>("issuer_did").value_name("ISSUER_DID").help("The issuer DID to trust"),
    opt<&Self::name>("name", "name").def("").help("Human-readable label for the issuer (shown in the registry)"),
    opt<&Self::topics>("topics", "topics")
        .help("Topic ids this issuer is trusted for (comma-separated u64 list). Empty means trusted for all topics"),
    opt<&Self::admin_token>("admin_token", "admin-token").def("").help(kAdminTokenHelp),
    args::rpc<&Self::rpc>())

VELKOR_ARGS(IdentityForgetCmd,
    pos<&Self::did>("did").value_name("DID").help("The DID to erase. Must already be in `Revoked` status"),
    opt<&Self::admin_token>("admin_token", "admin-token").def("").help(kAdminTokenHelp),
    args::rpc<&Self::rpc>())

VELKOR_ARGS(IdentityExportCarCmd,
    pos<&Self::did>("did").value_name("DID").help("The DID to export"),
    args::path<&Self::output>("output", "output").help("Output path for the CAR file"),
    args::rpc<&Self::rpc>())

VELKOR_ARGS(IdentityImportCarCmd,
    args::path<&Self::input>("input", "input").help("Path to the CAR file to import"),
    args::rpc<&Self::rpc>())

VELKOR_SUBCOMMANDS(IdentityCommand,
    {"register", "Register a new VDIP identity"},
    {"resolve", "Resolve a DID to its identity or W3C DID Document"},
    {"list", "List locally known identities"},
    {"document", "Show W3C DID Document for a DID"},
    {"add-credential", "Add a verifiable credential to an identity"},
    {"add-service", "Add a service endpoint to an identity"},
    {"resolve-did", "Resolve a DID to identity info (alias for resolve)"},
    {"resolve-document", "Resolve a DID to its W3C DID Document"},
    {"set-delegation", "Set delegation scope for a machine identity"},
    {"register-machine", "Register a new machine identity"},
    {"jwks", "List the public JWK Set published by this node (RFC 7517)"},
    {"jwks-get", "Look up a single JWK by `keyid` (RFC 9421 keyid resolution)"},
    {"revoke", "Revoke an identity by DID (logical delete, cascades through act-chain)"},
    {"revoke-jwt", "Revoke a single JWT by its `jti` (cascades through the act-chain)"},
    {"add-trusted-issuer", "Register a trusted credential/claim issuer (admin-token-gated)"},
    {"forget", "Hard-delete a revoked identity (VDIP/GDPR Article 17 right-to-erasure)"},
    {"export-car", "Export a portable CARv1 identity bundle (DID + credentials + encrypted keystore files)"},
    {"import-car", "Import a portable CARv1 identity bundle produced by `export-car`"})

namespace {

using Kind = frame::Labelled::Kind;

void blank_line() { write_stdout("\n"); }

// The frame's call: a header, a spinner, one request, the spinner cleared.
ordered_json ask(const frame::Endpoint& endpoint, std::string_view header, std::string_view spinner,
                 std::string_view method, ordered_json params) {
    // Handlers that do local work under their header print it themselves and pass an empty header
    // here, so that it is not asked for twice.
    return frame::call(endpoint, {.method = method, .params = std::move(params), .header = header, .spinner = spinner});
}
ordered_json ask(std::string_view rpc, std::string_view header, std::string_view spinner, std::string_view method,
                 ordered_json params) {
    // For commands without an admin token. Those with one pass a braced Endpoint with named
    // fields, which cannot turn into a string_view and so selects the overload above.
    return ask(frame::Endpoint{rpc}, header, spinner, method, std::move(params));
}

std::vector<std::string> trimmed_pieces(const std::optional<std::string>& text) {
    // The optional is read without a test, so a caller must check that it holds a value first, as
    // the machine registration and the delegation handler do.
    return split_commas(*text, CommaPieces::Trimmed);
}

// ------------------------------------------------------------------ registration and resolution

void run_one(const IdentityRegisterCmd& c) {
    // An absent controller is sent as null; whether the identity type calls for one is not decided
    // here.
    const ordered_json r = ask(c.rpc, "Register Identity", "Registering identity...", "velkor_registerIdentity",
                                frame::Params()
                                    .add("display_name", c.name)
                                    .add("identity_type", c.identity_type)
                                    .add_or_null("controller", c.controller)
                                    .in_array());
    print_success("Identity registered successfully!");
    blank_line();
    // The reply is printed in three parts so that its fields fall between the typed ones: DID,
    // name, type, status, controller, hash. The name and type shown are the ones typed, not read
    // back from the node.
    frame::print_labelled(r, {{"did", "DID"}});
    print_field("Display Name", c.name);
    print_field("Type", c.identity_type);
    frame::print_labelled(r, {{"status", "Status"}});
    if (c.controller) print_field("Controller", *c.controller);
    frame::print_labelled(r, {{"transaction_hash", "Transaction Hash"}});
}

void run_one(const IdentityResolveCmd& c) {
    // These params go without in_array(), while registration uses it. The form differs from method
    // to method in these handlers, so keep it when copying one.
    const ordered_json r = ask(c.rpc, "Resolve Identity", "Resolving DID...", "velkor_resolveIdentity",
                                frame::Params().add("did", c.did));
    blank_line();
    print_field("DID", c.did);
    frame::print_labelled(r, {{"identity_type", "Type"},
                             {"status", "Status"},
                             {"display_name", "Display Name"},
                             {"key_count", "Key Count", Kind::Unsigned},
                             {"credential_count", "Credential Count", Kind::Unsigned},
                             {"service_count", "Service Count", Kind::Unsigned}});
}

// Gives the text for one table column. The fallback fills in when the member yields no text, which
// keeps a row at four columns: a record holding just a DID becomes that DID, "unknown", "unnamed",
// "unknown".
std::string cell(const ordered_json& item, std::string_view key, std::string_view fallback) {
    return json_member_text(item, key).value_or(std::string(fallback));
}

void run_one(const IdentityListCmd& c) {
    // "all" is this command's word for no filter and becomes JSON null, while "machine" goes out
    // as the string "machine". The comparison is exact, so "All" would be sent as a type name.
    const ordered_json type = c.identity_type == "all" ? ordered_json(nullptr) : ordered_json(c.identity_type);
    const ordered_json r = ask(c.rpc, "Identities", "Loading identities...", "velkor_listIdentities",
                                frame::Params().add("identity_type", type).in_array());
    // A failed request is reported, never shown as an empty registry.
    if (!r.is_array()) throw Error("velkor_listIdentities did not answer with a list");
    // This test must follow the array check. The JSON library's empty() is also true for null, so
    // in the other order a null reply would be reported as a registry without identities.
    if (r.empty()) {
        print_info("No identities found. Register one with: velkor-cli identity register --name <name>");
        return;
    }
    if (c.detailed) {
        for (const ordered_json& item : r) {
            blank_line();
            frame::print_labelled(item, {{"did", "DID"},
                                        {"display_name", "Name"},
                                        {"identity_type", "Type"},
                                        {"controller", "Controller"},
                                        {"status", "Status"},
                                        {"key_count", "Keys", Kind::Unsigned},
                                        {"credential_count", "Credentials", Kind::Unsigned}});
        }
        blank_line();
    } else {
        // The rows are gathered in full before the table is printed, in the order the node gave
        // the records; nothing is sorted or merged here.
        std::vector<std::vector<std::string>> rows;
        for (const ordered_json& item : r)
            rows.push_back({cell(item, "did", "unknown"), cell(item, "identity_type", "unknown"),
                            cell(item, "display_name", "unnamed"), cell(item, "status", "unknown")});
        print_table({"DID", "Type", "Name", "Status"}, rows);
    }
    // Reached by both layouts and not by an empty list, which returned earlier. The number counts
    // the records in this reply.
    write_stdout("Total: " + std::to_string(r.size()) + " identities\n");
}

void run_one(const IdentityResolveDidCmd& c) {
    // The method gets a bare string in an array, such as ["did:velkor:human:abc123"], where
    // `resolve` passes a member named did.
    ordered_json params = ordered_json::array({c.did});
    const ordered_json r = ask(c.rpc, "Resolve DID", "Resolving...", "velkor_resolveDid", std::move(params));
    print_field("DID", c.did);
    frame::print_labelled(r, {{"identity_type", "Type"},
                             {"status", "Status"},
                             {"display_name", "Name"},
                             {"wallet_address", "Wallet"}});
}

void run_one(const IdentityResolveDocumentCmd& c) {
    const ordered_json r = ask(c.rpc, "Resolve DID Document", "Resolving...", "velkor_resolveDidDocument",
                                frame::Params().add("did", c.did));
    // The node's document is printed as received, in contrast to the `document` command below,
    // which builds one from the identity record.
    blank_line();
    frame::print_json(r);
}

void run_one(const IdentityRegisterMachineCmd& c) {
    // The params are kept in a variable because capabilities are added on a condition. Without the
    // option the name is not added at all, which differs from registration, where a missing
    // controller is sent as null.
    frame::Params params;
    params.add("display_name", c.name).add("identity_type", "machine").add("controller", c.controller);
    if (c.capabilities) params.add("capabilities", trimmed_pieces(c.capabilities));
    const ordered_json r = ask(c.rpc, "Register Machine Identity", "Registering...",
                                "velkor_registerMachineIdentity", params.in_array());
    print_success("Machine identity registered!");
    frame::print_labelled(r, {{"did", "DID"}});
    print_field("Controller", c.controller);
    frame::print_labelled(r, {{"wallet_address", "Wallet"}});
}

// ------------------------------------------------------------------ the local DID document

constexpr std::string_view kDidCoreContext = "https://www.w3.org/ns/did/v1";
// This context defines the Ed25519VerificationKey2020 type used in the document below, so a change
// of key type needs a matching change here.
constexpr std::string_view kEd25519SuiteContext = "https://w3id.org/security/suites/ed25519-2020/v1";
// Stands in for a record without a public key; not a usable key.
constexpr std::string_view kMissingKeyPlaceholder = "z6Mkf5rGMoatrSj1f...";

// Builds the W3C document locally from the identity record, so it asks for the identity and not
// for a document. It describes a single verification method, which the authentication list then
// refers to by id.
void run_one(const IdentityDocumentCmd& c) {
    const ordered_json r = ask(c.rpc, "W3C DID Document", "Resolving DID Document...", "velkor_resolveIdentity",
                                frame::Params().add("did", c.did));
    // For did:velkor:human:abc123 this gives did:velkor:human:abc123#key-1. The same string serves
    // as the method's id and as the authentication entry; if the two differed, the reference would
    // point to nothing.
    const std::string key_id = c.did + "#key-1";
    ordered_json method = ordered_json::object();
    method["id"] = key_id;
    method["type"] = "Ed25519VerificationKey2020";
    method["controller"] = c.did;
    method["publicKeyMultibase"] = json_member_text(r, "public_key").value_or(std::string(kMissingKeyPlaceholder));
    // ordered_json keeps members in the order they are set, so the order of these assignments is
    // the order printed, with @context first.
    ordered_json doc = ordered_json::object();
    doc["@context"] = ordered_json::array({kDidCoreContext, kEd25519SuiteContext});
    doc["id"] = c.did;
    // The method object is moved in here, so it must be complete by now and is not to be read
    // afterwards.
    doc["verificationMethod"] = ordered_json::array({std::move(method)});
    doc["authentication"] = ordered_json::array({key_id});
    // Services are copied as the node gives them. A record without the member gets an empty array,
    // so the document has a service entry in both cases.
    const ordered_json* services = json_member(r, "services");
    doc["service"] = services != nullptr ? *services : ordered_json::array();
    blank_line();
    frame::print_json(doc);
}

// ------------------------------------------------------------------ credentials and services

void run_one(const IdentityAddCredentialCmd& c) {
    // Printed here and not by ask, since parsing and signing come before the request and may fail;
    // their errors then appear below the header.
    print_header("Add Verifiable Credential");
    // The node rebuilds the claims text and the canonical subject from the
    // claims it receives, reading an integer beyond 64 bits as a double; the
    // claims are read the same way here, so that the text, the params and
    // the proof all hold the number the node will hash and verify.
    ordered_json claims;
    try {
        claims = parse_json(c.claims, BigIntegers::AsDoubles);
    } catch (const std::exception& e) {
        throw Error("invalid --claims JSON: " + std::string(e.what()));
    }
    // Valid JSON is not enough: [1,2] parses but has no claim names, and the loop below needs
    // names to build the subject.
    if (!claims.is_object()) throw Error("--claims must be a JSON object");
    // The text is written from the parsed value and not taken as typed, so spacing does not reach
    // the hash: { "kyc_tier": 2 } becomes {"kyc_tier":2}.
    const std::string claims_text = to_compact(claims);
    const auto digest = types::sha256(
        velkor::identity::credential_signing_bytes(c.did, c.credential_type, c.issuer, claims_text));
    // The first of two signatures made with the same key. The envelope authorizes this call: it is
    // built for the issuer, the method name and the digest, so the name given here must stay the
    // same as the method requested below. The proof made further down covers the credential
    // subject instead. Since the issuer is named as signer, the key has to be the issuer's.
    const std::string envelope = build_did_envelope(c.issuer, "velkor_addCredential", digest, c.signing_key);

    // The map puts the claim names in byte order, so {"b":1,"a":2} is handed over as a, then b.
    // This sorts the top level; a nested object keeps its own order in the copy. The claims
    // variable is left alone, because the text hashed above and the params sent below use its
    // order.
    std::map<std::string, nlohmann::ordered_json> sorted;
    for (const auto& [k, v] : claims.items()) sorted[k] = v;
    types::Bytes canonical;
    try {
        canonical = velkor::identity::credential_canonical_bytes(c.did, sorted);
    } catch (const std::exception& e) {
        throw Error("failed to canonicalize subject: " + std::string(e.what()));
    }
    std::string proof;
    {
        // The signer lives in this block and is destroyed before the request goes out. Reading the
        // key stands outside the inner try, so an error from a malformed key keeps its own message
        // and is not labelled as a signing failure.
        const crypto::Ed25519Signer signer = ed25519_signer_from_hex(c.signing_key);
        try {
            // The canonical bytes are signed directly, without the SHA-256 step used for the
            // envelope. An Ed25519 signature has 64 bytes, so its hex form has 128 digits.
            proof = types::hex_encode(crypto::ed25519_sign(signer, canonical).bytes);
        } catch (const std::exception& e) {
            throw Error("proof signing failed: " + std::string(e.what()));
        }
    }
    // The claims go out as the parsed value that both signatures were made from. Passing the typed
    // text instead would send a JSON string where the node expects an object.
    const ordered_json r = ask(c.rpc, "", "Adding credential...", "velkor_addCredential",
                                frame::Params()
                                    .add("did", c.did)
                                    .add("type", c.credential_type)
                                    .add("issuer", c.issuer)
                                    .add("claims", claims)
                                    .add("envelope", envelope)
                                    .add("proof_value", proof)
                                    .add("proof_type", "Ed25519Signature2020")
                                    .in_array());
    print_success("Credential added successfully!");
    blank_line();
    print_field("Subject DID", c.did);
    print_field("Type", c.credential_type);
    print_field("Issuer", c.issuer);
    frame::print_labelled(r, {{"credential_id", "Credential ID"}, {"transaction_hash", "Transaction Hash"}});
}

void run_one(const IdentityAddServiceCmd& c) {
    print_header("Add Service Endpoint");
    // A reference is enough, as both choices are strings held by the command, which outlives this
    // call.
    const std::string& signer = c.signer_did ? *c.signer_did : c.did;
    // The signed bytes name the subject DID even when its controller signs. The signer's DID goes
    // to the envelope builder alone, so the two roles stay apart.
    const auto digest = types::sha256(velkor::identity::service_signing_bytes(c.did, c.service_type, c.endpoint));
    // The method name here and the one in the request must change together, since the envelope is
    // bound to the name it was built with.
    const std::string envelope = build_did_envelope(signer, "velkor_addService", digest, c.signing_key);
    const ordered_json r = ask(c.rpc, "", "Adding service...", "velkor_addService",
                                frame::Params()
                                    .add("did", c.did)
                                    .add("type", c.service_type)
                                    .add("endpoint", c.endpoint)
                                    .add("envelope", envelope)
                                    .in_array());
    print_success("Service endpoint added!");
    blank_line();
    print_field("DID", c.did);
    print_field("Service Type", c.service_type);
    print_field("Endpoint", c.endpoint);
    frame::print_labelled(r, {{"service_id", "Service ID"}, {"transaction_hash", "Transaction Hash"}});
}

// ------------------------------------------------------------------ delegation scope

void run_one(const IdentitySetDelegationCmd& c) {
    print_header("Set Delegation Scope");
    frame::Waiting waiting("Setting delegation...");
    // The DID is added in every case, but a limit or list just when its option was typed. An
    // omitted option is therefore missing from the request, not sent as null or zero, and is not
    // the same as setting that limit to 0.
    frame::Params params;
    params.add("did", c.did);
    if (c.max_tx_value) params.add("max_transaction_value", parse_amount_wei(*c.max_tx_value));
    if (c.max_daily_spend) params.add("max_daily_spend", parse_amount_wei(*c.max_daily_spend));
    if (c.allowed_ops) params.add("allowed_operations", trimmed_pieces(c.allowed_ops));
    if (c.allowed_chains) params.add("allowed_chains", trimmed_pieces(c.allowed_chains));
    // The amounts were parsed above, so one that cannot be read throws before a client is made or
    // a request is sent. The reply is not used: the DID printed below is the one typed.
    frame::send(frame::client(c.rpc), "velkor_setDelegationScope", params.in_array());
    waiting.clear();
    print_success("Delegation scope updated!");
    print_field("DID", c.did);
}

// ------------------------------------------------------------------ revocation and trusted issuers

void run_one(const IdentityRevokeCmd& c) {
    // Nothing is signed here, unlike the credential and service commands: the envelope is prepared
    // beforehand and passed on as typed. It travels among the params, while the admin token
    // belongs to the endpoint and stays out of the request body.
    const ordered_json r = ask({.rpc = c.rpc, .admin_token = c.admin_token}, "Revoke Identity", "Revoking DID...",
                                "velkor_revokeDid",
                                frame::Params()
                                    .add("did", c.did)
                                    .add("did_envelope", c.did_envelope)
                                    .add_opt("reason", c.reason)
                                    .add_opt("revoked_by", c.revoked_by));
    print_success("Identity revoked");
    blank_line();
    print_field("DID", c.did);
    // These fields come from the reply and report how far the revocation reached; the DID above
    // them is the one typed.
    frame::print_labelled(r, {{"affected_jti_count", "Affected JTIs", Kind::Unsigned},
                             {"identity_registry", "Registry"},
                             {"cascade", "Cascade"}});
}

void run_one(const IdentityRevokeJwtCmd& c) {
    // Has the shape of the DID revocation, but its envelope must be bound to this method and to
    // the jti. An envelope made for revoking a DID names another method and does not fit here.
    const ordered_json r = ask({.rpc = c.rpc, .admin_token = c.admin_token}, "Revoke JWT", "Revoking token...",
                                "velkor_revokeJwt",
                                frame::Params()
                                    .add("jti", c.jti)
                                    .add("did_envelope", c.did_envelope)
                                    .add_opt("reason", c.reason));
    print_success("Token revoked");
    blank_line();
    print_field("JTI", c.jti);
    frame::print_labelled(r, {{"status", "Status"}, {"cascade", "Cascade"}});
}

// Comma-separated topic ids; empty pieces are skipped.
std::vector<std::uint64_t> topic_ids(const std::optional<std::string>& text) {
    std::vector<std::uint64_t> ids;
    // No option gives an empty list, the same result as a text with nothing but commas.
    if (!text) return ids;
    for (const std::string& piece : split_commas(*text, CommaPieces::TrimmedNonEmpty)) {
        // Ids are kept in the order typed, repeats included: "5, 1,,5" gives 5, 1, 5.
        if (auto id = read_plain_u64(piece, 10)) {
            ids.push_back(*id);
            continue;
        }
        // The piece has already been refused, and the rest works out which reason to give. One
        // leading plus sign is stepped over. 18446744073709551616, one above the largest 64-bit
        // value, is all digits and so is called too large; "7x" is an invalid digit, and so is a
        // lone "+", which leaves no digits at all.
        const std::string_view digits = std::string_view(piece).substr(piece.starts_with('+') ? 1 : 0);
        const bool all_digits = !digits.empty() && digits.find_first_not_of("0123456789") == std::string_view::npos;
        // A single bad piece rejects the whole list, so an issuer is not registered with part of
        // the topics asked for.
        throw Error("invalid topic id '" + piece + "': " +
                    (all_digits ? "number too large to fit in target type" : "invalid digit found in string"));
    }
    return ids;
}

void run_one(const IdentityAddTrustedIssuerCmd& c) {
    print_header("Add Trusted Issuer");
    // The topics are read before the request, so a bad id stops the command with nothing sent. The
    // header is printed first for that reason, and ask is given an empty one.
    const std::vector<std::uint64_t> topics = topic_ids(c.topics);
    const ordered_json r = ask({.rpc = c.rpc, .admin_token = c.admin_token}, "", "Registering issuer...",
                                "velkor_addTrustedIssuer",
                                frame::Params().add("issuer_did", c.issuer_did).add("name", c.name).add("topics", topics));
    print_success("Trusted issuer registered");
    blank_line();
    print_field("Issuer DID", c.issuer_did);
    if (!c.name.empty()) print_field("Name", c.name);
    std::string shown;
    // The comma goes in front of an id when something is already there. Topics 1 and 5 build up as
    // "1", then "1,5".
    for (std::uint64_t t : topics) shown += (shown.empty() ? "" : ",") + std::to_string(t);
    // An empty list widens the trust and does not remove it, as the option's help says, so it is
    // shown as "all" and not as a blank.
    print_field("Topics", topics.empty() ? "all" : shown);
    frame::print_labelled(r, {{"status", "Status"}});
}

// ------------------------------------------------------------------ agent keys

void run_one(const IdentityJwksCmd& c) {
    // Sent without ask, because at this point the header must wait: with --json the reply is to be
    // printed alone, so that another program can parse it.
    const ordered_json r = frame::send(frame::client(c.rpc), "velkor_listAgentJwks", ordered_json::array());
    if (c.json) return frame::print_json(r);
    print_header("Public JWK Set");
    const ordered_json* keys = json_member(r, "keys");
    // A missing member, one that is not an array and an empty array give the same message. The
    // null test must stay first, since the other two read through the pointer.
    if (keys == nullptr || !keys->is_array() || keys->empty()) {
        print_info("No published keys.");
        return;
    }
    for (const ordered_json& key : *keys) {
        blank_line();
        frame::print_labelled(key, {{"kid", "kid"}, {"kty", "kty"}, {"alg", "alg"}, {"crv", "crv"}, {"use", "use"}});
    }
    blank_line();
    // Counts the entries of the array, whatever fields they hold.
    print_field("Total keys", std::to_string(keys->size()));
}

void run_one(const IdentityJwksGetCmd& c) {
    // The key id is passed whole, including the part after the # sign, as one string in an array.
    // As with the key set, the header waits until the --json case has returned.
    const ordered_json r =
        frame::send(frame::client(c.rpc), "velkor_getAgentJwk", ordered_json::array({c.keyid}));
    if (c.json) return frame::print_json(r);
    print_header("JWK");
    // The list spans several kinds of key. By the JWK standards an RSA key has n and e, an
    // elliptic-curve key has crv, x and y, and an Ed25519 key has crv and x, so one key is not
    // expected to fill all the rows.
    frame::print_labelled(r, {{"kid", "kid"}, {"kty", "kty"}, {"alg", "alg"}, {"crv", "crv"}, {"use", "use"},
                             {"x", "x"}, {"y", "y"}, {"n", "n"}, {"e", "e"}});
}

// ------------------------------------------------------------------ erasure and bundles

void run_one(const IdentityForgetCmd& c) {
    // Needs neither an envelope nor a reason, in contrast to revocation; the DID and the admin
    // token are what this request carries. The identity must have been revoked beforehand, and
    // that status is not looked up here first.
    const ordered_json r = ask({.rpc = c.rpc, .admin_token = c.admin_token}, "Forget Identity (Article 17)",
                                "Erasing identity record...", "velkor_forgetIdentity",
                                frame::Params().add("did", c.did));
    print_success("Identity erased");
    blank_line();
    print_field("DID", c.did);
    frame::print_labelled(r, {{"status", "Status"}, {"note", "Note"}});
}

void run_one(const IdentityExportCarCmd& c) {
    // Made before the header and kept until the function ends, so that it spans the lines printed
    // beside the data written to the output path. Moving it below the header would leave that
    // first line outside it.
    const LinesBesideData lines(c.output);
    print_header("Export Identity (CARv1)");
    frame::Waiting waiting("Building bundle...");
    const ordered_json r =
        frame::send(frame::client(c.rpc), "velkor_exportIdentityCar", frame::Params().add("did", c.did));
    // The reply is checked and decoded in memory before the output path is opened for writing. A
    // missing field or bad base64 therefore ends the command with an existing file unchanged.
    const auto encoded = json_member_text(r, "car_base64");
    if (!encoded) throw Error("RPC response missing car_base64");
    types::Bytes bytes;
    try {
        bytes = types::base64_decode(*encoded);
    } catch (const std::exception& e) {
        throw Error("base64 decode failed: " + std::string(e.what()));
    }
    // The bundle carries the wallet's keystore files: a new file is made
    // 0600 (as the umask leaves it), and an existing one open to others is
    // narrowed to its owner before the keys go in, or left as it is and
    // refused when it cannot be; so is a file the shell opened for us
    // (`--output /dev/stdout > f`, `--output /dev/fd/3 3>> f`). A descriptor
    // given only for reading (`3< f`) is refused with its file unchanged.
    std::optional<types::ModeNarrowed> narrowed;
    // Handlers are tried in the order written, so the two specific errors stand before the general
    // one. The general handler puts the path in front of the message, which an error that already
    // names it does not need.
    try {
        narrowed = types::write_user_file(
            c.output, std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()), 0600,
            types::ExistingMode::Narrow);
    } catch (const types::ModeNotNarrowed& e) {
        throw Error("the bundle carries keys, and " + e.message());
    } catch (const types::NotOpenForWriting&) {
        throw;  // names the path already
    } catch (const Error& e) {
        throw Error("write " + c.output + ": " + e.message());
    }
    waiting.clear();
    // Holds a value when the mode of an existing file was changed. That change outlasts the
    // command, so the user is told the old and the new mode, on stderr and apart from the result
    // fields.
    if (narrowed)
        write_stderr(warning_line("The bundle carries keys: the mode of " + c.output + " was narrowed from " +
                                  types::octal_mode(narrowed->from) + " to " + types::octal_mode(narrowed->to)));
    print_success("Bundle written");
    blank_line();
    print_field("DID", c.did);
    print_field("Output", c.output);
    // This is the decoded size, the number of bytes handed to the file, and not the length of the
    // base64 text: 4000 characters without padding decode to 3000 bytes.
    print_field("Size (bytes)", std::to_string(bytes.size()));
    frame::print_labelled(r, {{"wallet_id", "Wallet ID"}});
}

void run_one(const IdentityImportCarCmd& c) {
    print_header("Import Identity (CARv1)");
    frame::Waiting waiting("Restoring bundle...");
    std::string bytes;
    try {
        // The whole file is read into memory before the client is made, so an unreadable path
        // fails without a request. The path is added to the message because the user may have
        // mistyped it.
        bytes = read_file_bytes(c.input);
    } catch (const Error& e) {
        throw Error("read " + c.input + ": " + e.message());
    }
    // A CAR file is binary and a JSON string must be valid Unicode text, so the bytes travel as
    // base64, the reverse of the export. The content is not inspected here; a file that is no
    // bundle is sent all the same.
    const ordered_json r = frame::send(frame::client(c.rpc), "velkor_importIdentityCar",
                                       frame::Params().add("car_base64", types::base64_encode(types::as_bytes(bytes))));
    waiting.clear();
    print_success("Identity restored");
    blank_line();
    // Unlike the export, this command is given no DID, so the identity shown is the one the node
    // reports after restoring it.
    frame::print_labelled(r, {{"did", "DID"},
                             {"wallet_id", "Wallet ID"},
                             {"wallet_address", "Wallet Address"},
                             {"credential_count", "Credentials", Kind::Unsigned},
                             {"imported_wallet_files", "Wallet Files", Kind::Unsigned}});
}

}  // namespace

// The overload is chosen at compile time for each alternative of the variant. A new command type
// therefore needs its own run_one above this point, or this visit does not compile.
void run_identity(const IdentityCommand& command) {
    std::visit([](const auto& c) { run_one(c); }, command);
}

VELKOR_COMMAND_WORD(IdentityCommand, run_identity)

}  // namespace velkor::cli::identity
