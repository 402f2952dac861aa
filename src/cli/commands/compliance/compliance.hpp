#pragma once
// `compliance` (the ERC-3643 state the node keeps for regulated tokens),
// `urwa` (ERC-7943 kill switch and frozen amounts), `ivms101` (travel-rule
// envelope hashes), `institution` (LEI validation) and `approval` (requests
// that delegated machines park for their controller).
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "cli/grammar/grammar.hpp"
#include "types/bytes.hpp"

namespace velkor::cli::compliance {

struct ComplianceRegisterCmd {
    std::string token;
    bool require_kyc = false;
    std::uint8_t min_kyc_tier = 1;
    bool require_accreditation = false;
    std::optional<std::uint64_t> max_holders;
    std::optional<std::string> max_transfer_amount;
    bool country_check = false;
    bool require_whitelist = false;
    std::string rpc;
};
struct ComplianceCheckCmd {
    std::string token;
    std::string from;
    std::string to;
    std::string amount;
    std::string rpc;
};
struct ComplianceFreezeCmd {
    std::string token;
    std::string address;
    std::string reason;
    std::string rpc;
};
// `unfreeze` and `whitelist` share their fields; each has its own
// alternative so the run operation tells them apart.
template <int Kind>
struct TokenAddressCmd {
    std::string token;
    std::string address;
    std::string rpc;
};
using ComplianceUnfreezeCmd = TokenAddressCmd<0>;
using ComplianceWhitelistCmd = TokenAddressCmd<1>;
struct ComplianceRecoverCmd {
    std::string token;
    std::string from;
    std::string to;
    std::string amount;
    std::string reason;
    std::string rpc;
};
struct ComplianceAddClaimCmd {
    std::string address;
    std::uint64_t topic = 0;
    std::string issuer;
    std::string data;
    std::string valid_from;
    std::string valid_to;
    std::string signing_key;
    std::string rpc;
};
struct ComplianceAddIssuerCmd {
    std::string issuer_did;
    std::string name;
    std::string topics;
    std::string rpc;
};
struct ComplianceListIssuersCmd {
    std::string rpc;
};
struct ComplianceSetCountryCmd {
    std::string token;
    std::uint16_t country = 0;
    bool allowed = false;
    std::string rpc;
};

using ComplianceCommand =
    std::variant<ComplianceRegisterCmd, ComplianceCheckCmd, ComplianceFreezeCmd, ComplianceUnfreezeCmd,
                 ComplianceRecoverCmd, ComplianceAddClaimCmd, ComplianceAddIssuerCmd, ComplianceListIssuersCmd,
                 ComplianceWhitelistCmd, ComplianceSetCountryCmd>;
VELKOR_DECLARE_GRAMMAR(ComplianceCommand);

void run_compliance(const ComplianceCommand& command);

// The signed form of an identity claim: the label "velkor/identity/claim",
// then the address, the topic (8 bytes big-endian), the issuer, the data and
// the two validity texts; each text as its 4-byte big-endian byte length and
// its UTF-8 bytes. `address` is framed as given (see claim_address).
types::Bytes identity_claim_message(std::string_view address, std::uint64_t topic, std::string_view issuer,
                                    std::string_view data, std::string_view valid_from, std::string_view valid_to);

// The address as a claim frames it: one leading "0x" (lower-case x) dropped,
// the rest lower-cased by the Unicode rules.
std::string claim_address(std::string_view address);

// The topic numbers of a comma-separated text, in order: each piece trimmed
// of white space and read as an unsigned 64-bit decimal ("+" allowed);
// pieces that do not read are left out.
std::vector<std::uint64_t> parse_comma_u64_list(std::string_view text);

}  // namespace velkor::cli::compliance

namespace velkor::cli::urwa {

struct IsKillSwitchedCmd {
    std::string token_id;
    std::string rpc;
};
struct GetFrozenCmd {
    std::string token_id;
    std::string account;
    std::string rpc;
};
struct SetFrozenCmd {
    std::string token_id;
    std::string account;
    std::string amount;
    std::optional<std::string> reason;
    std::string rpc;
    std::string admin_token;
};
struct TriggerKillSwitchCmd {
    std::string token_id;
    std::optional<std::string> triggered_by_did;
    std::optional<std::string> reason;
    std::string rpc;
    std::string admin_token;
};
struct ClearKillSwitchCmd {
    std::string token_id;
    std::string rpc;
    std::string admin_token;
};

using UrwaCommand =
    std::variant<IsKillSwitchedCmd, GetFrozenCmd, SetFrozenCmd, TriggerKillSwitchCmd, ClearKillSwitchCmd>;
VELKOR_DECLARE_GRAMMAR(UrwaCommand);

void run_urwa(const UrwaCommand& command);

}  // namespace velkor::cli::urwa

namespace velkor::cli::ivms101 {

struct HashCmd {
    std::string from_file;
    std::string rpc;
};

using Ivms101Command = std::variant<HashCmd>;
VELKOR_DECLARE_GRAMMAR(Ivms101Command);

void run_ivms101(const Ivms101Command& command);

}  // namespace velkor::cli::ivms101

namespace velkor::cli::institution {

struct ValidateLeiCmd {
    std::string rpc;
    std::string lei;
};

using InstitutionCommand = std::variant<ValidateLeiCmd>;
VELKOR_DECLARE_GRAMMAR(InstitutionCommand);

void run_institution(const InstitutionCommand& command);

}  // namespace velkor::cli::institution

namespace velkor::cli::approval {

struct ApprovalListCmd {
    std::string approver_did;
    std::string rpc;
};
struct ApprovalGetCmd {
    std::string approval_id;
    std::string rpc;
};
struct ApprovalDecideCmd {
    std::string approval_id;
    std::string decision;
    std::optional<std::string> approver_did;
    std::optional<std::string> deny_reason;
    std::string rpc;
};

using ApprovalCommand = std::variant<ApprovalListCmd, ApprovalGetCmd, ApprovalDecideCmd>;
VELKOR_DECLARE_GRAMMAR(ApprovalCommand);

void run_approval(const ApprovalCommand& command);

}  // namespace velkor::cli::approval
