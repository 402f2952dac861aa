/*
 * Carries one parsed `passkey` sub-command from the command line to its handler. Each sub-command
 * is a plain struct, PasskeyCommand holds exactly one of them, and run_passkey visits it and turns
 * the fields into the params of a node call. Optional members are the arguments a user may leave
 * out. The recovery structs form a chain: the id returned for InitiateRecoveryCmd is what
 * SubmitRecoverySignatureCmd and FinalizeRecoveryCmd carry. A new sub-command needs a struct, a
 * place in the variant and a handler.
 */
#pragma once
// `passkey`: passkey-secured smart accounts. Sign-in, added devices and
// approvals run as browser ceremonies; the rest are one node call each.
#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "cli/grammar/grammar.hpp"

namespace velkor::cli::passkey {

struct LoginCmd {
    std::optional<std::string> display_name;
    // Sent with the request even when the user gives none, as 0.
    std::uint64_t salt = 0;
    std::optional<std::string> web_url;
};
struct AddCmd {
    std::string account_address;
    std::optional<std::string> label;
    std::optional<std::string> web_url;
};
struct ListCmd {
    std::string account_address;
};
struct RemoveCmd {
    std::string account_address;
    std::string credential_id_hex;
};
struct SetPolicyCmd {
    std::string account_address;
    std::string second_factor;
};
struct GetPolicyCmd {
    std::string account_address;
};
struct SignCmd {
    std::string account_address;
    std::string op_hash_hex;
    // Path of a file with the seed as hex. When set, the op hash is also signed locally with
    // ML-DSA; when empty, the request carries no such signature.
    std::optional<std::string> ml_dsa_seed_file;
    std::optional<std::string> web_url;
};
struct EnrollCmd {
    std::string passkey_pubkey_hex;
    std::string credential_id_hex;
    std::string ml_dsa_pubkey_hex;
    std::optional<std::string> display_name;
    std::uint64_t salt = 0;
};
struct AddGuardianCmd {
    std::string account_address;
    std::string guardian_ed25519_hex;
    std::string guardian_ml_dsa_hex;
    std::optional<std::string> label;
    std::optional<std::uint32_t> threshold;
};
struct InitiateRecoveryCmd {
    std::string account_address;
    std::string new_passkey_pubkey_hex;
    std::string new_credential_id_hex;
    std::string new_ml_dsa_pubkey_hex;
    std::optional<std::uint64_t> ttl_secs;
};
struct SubmitRecoverySignatureCmd {
    std::string recovery_id;
    std::uint32_t guardian_index = 0;
    std::string composite_signature_hex;
};
struct FinalizeRecoveryCmd {
    std::string recovery_id;
};
struct GrantSessionKeyCmd {
    std::string account_address;
    std::string session_pubkey_hex;
    std::vector<std::string> selectors;
    std::vector<std::string> targets;
    // Amounts are texts, so values above the 64-bit limit pass through without rounding or
    // overflow. An empty limit is still named in the request.
    std::optional<std::string> max_per_call;
    std::optional<std::string> max_total;
    std::uint64_t valid_after = 0;
    std::uint64_t valid_until = 0;
    std::optional<std::string> label;
};
struct RevokeSessionKeyCmd {
    std::string account_address;
};
struct SetSpendingLimitCmd {
    std::string account_address;
    std::string per_tx_cap_wei;
    std::string daily_cap_wei;
    std::string authenticator_pubkey_hex;
};
struct AddHardwareSignerCmd {
    std::string account_address;
    std::string device_kind;
    std::string public_key_hex;
    bool required_always = false;
    std::optional<std::string> required_above_wei;
    std::optional<std::string> label;
};
struct GetSmartAccountCmd {
    std::string account_address;
};
// Has no arguments but must exist as a type, so that the variant can tell this command from the
// others.
struct ListSmartAccountsCmd {};
struct ListPendingRecoveriesCmd {
    std::string account_address;
};

using PasskeyCommand =
    std::variant<LoginCmd, AddCmd, ListCmd, RemoveCmd, SetPolicyCmd, GetPolicyCmd, SignCmd, EnrollCmd, AddGuardianCmd,
                 InitiateRecoveryCmd, SubmitRecoverySignatureCmd, FinalizeRecoveryCmd, GrantSessionKeyCmd,
                 RevokeSessionKeyCmd, SetSpendingLimitCmd, AddHardwareSignerCmd, GetSmartAccountCmd,
                 ListSmartAccountsCmd, ListPendingRecoveriesCmd>;

VELKOR_DECLARE_GRAMMAR(PasskeyCommand);

// Runs the one command held by the variant, with a client made for this call.
void run_passkey(const PasskeyCommand& command);

}  // namespace velkor::cli::passkey
