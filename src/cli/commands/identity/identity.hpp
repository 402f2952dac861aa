/*
 * Carries each `identity` sub-command from the command line to its execution as a plain struct of
 * arguments, with no behaviour of its own. The variant gathers those structs, so a parsed command
 * is exactly one alternative, and run_identity receives it without knowing how it was typed. A
 * std::optional field keeps an argument that was left out distinct from one typed as empty text,
 * and a bool left out stays false. Every struct carries its own `rpc` text, so no connection state
 * is shared between commands.
 */
#pragma once
// `identity`: the node's identity registry. Registration and resolution,
// credentials and service endpoints signed here with an Ed25519 seed given
// on the command line, delegation scopes, revocations and trusted issuers,
// a DID document assembled from the node's record, the published agent
// keys, erasure, and identity bundles moved between a CAR file and the node
// as the bytes they are.
#include <optional>
#include <string>
#include <variant>

#include "cli/grammar/grammar.hpp"

namespace velkor::cli::identity {

struct IdentityRegisterCmd {
    std::string name;
    std::string identity_type;
    std::optional<std::string> controller;
    std::string rpc;
};

struct IdentityResolveCmd {
    std::string did;
    std::string rpc;
};

struct IdentityListCmd {
    std::string identity_type;
    bool detailed = false;
    std::string rpc;
};

struct IdentityDocumentCmd {
    std::string did;
    std::string rpc;
};

struct IdentityAddCredentialCmd {
    std::string did;
    std::string credential_type;
    std::string issuer;
    std::string claims;
    std::string signing_key;
    std::string rpc;
};

struct IdentityAddServiceCmd {
    std::string did;
    std::string service_type;
    std::string endpoint;
    std::optional<std::string> signer_did;
    std::string signing_key;
    std::string rpc;
};

// Has the same two fields as the structs for resolve, document and resolve-document, yet must stay
// a separate type: the variant's active alternative is what tells these commands apart.
struct IdentityResolveDidCmd {
    std::string did;
    std::string rpc;
};

struct IdentityResolveDocumentCmd {
    std::string did;
    std::string rpc;
};

struct IdentitySetDelegationCmd {
    std::string did;
    // The limits stay text here, so no digits are lost to a numeric type, and a limit left out
    // differs from one typed as "0".
    std::optional<std::string> max_tx_value;
    std::optional<std::string> max_daily_spend;
    std::optional<std::string> allowed_ops;
    std::optional<std::string> allowed_chains;
    std::string rpc;
};

struct IdentityRegisterMachineCmd {
    std::string name;
    std::string controller;
    std::optional<std::string> capabilities;
    std::string rpc;
};

struct IdentityJwksCmd {
    bool json = false;
    std::string rpc;
};

struct IdentityJwksGetCmd {
    std::string keyid;
    bool json = false;
    std::string rpc;
};

struct IdentityRevokeCmd {
    std::string did;
    std::optional<std::string> reason;
    std::optional<std::string> revoked_by;
    // A plain string, unlike the optional `reason` and `revoked_by`, so it has no state of its own
    // for "not given".
    std::string did_envelope;
    std::string admin_token;
    std::string rpc;
};

struct IdentityRevokeJwtCmd {
    std::string jti;
    std::optional<std::string> reason;
    std::string did_envelope;
    std::string admin_token;
    std::string rpc;
};

struct IdentityAddTrustedIssuerCmd {
    std::string issuer_did;
    std::string name;
    std::optional<std::string> topics;
    std::string admin_token;
    std::string rpc;
};

struct IdentityForgetCmd {
    std::string did;
    std::string admin_token;
    std::string rpc;
};

struct IdentityExportCarCmd {
    std::string did;
    std::string output;
    std::string rpc;
};

struct IdentityImportCarCmd {
    std::string input;
    std::string rpc;
};

using IdentityCommand =
    std::variant<IdentityRegisterCmd, IdentityResolveCmd, IdentityListCmd, IdentityDocumentCmd,
                 IdentityAddCredentialCmd, IdentityAddServiceCmd, IdentityResolveDidCmd, IdentityResolveDocumentCmd,
                 IdentitySetDelegationCmd, IdentityRegisterMachineCmd, IdentityJwksCmd, IdentityJwksGetCmd,
                 IdentityRevokeCmd, IdentityRevokeJwtCmd, IdentityAddTrustedIssuerCmd, IdentityForgetCmd,
                 IdentityExportCarCmd, IdentityImportCarCmd>;

VELKOR_DECLARE_GRAMMAR(IdentityCommand);

// Takes the whole variant, so a new sub-command needs its struct added to IdentityCommand before
// it can reach this call.
void run_identity(const IdentityCommand& command);

}  // namespace velkor::cli::identity
