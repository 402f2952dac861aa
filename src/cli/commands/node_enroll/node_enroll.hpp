#pragma once
// `node enroll`: a machine without a TPM of its own runs under a delegation
// that one of its controllers (a person's passkey or a TPM-rooted machine)
// signs for a limited time. These commands record the request, print
// controller entries, sign a request as a controlling machine, install the
// signed delegation and report it. None of them talks to the network.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "cli/grammar/grammar.hpp"
#include "network/delegation.hpp"
#include "types/bytes.hpp"

namespace velkor::cli::node_enroll {

struct EnrollBeginCmd {
    std::string data_dir;
    std::string controllers;
    std::uint32_t days = 30;
    std::string node_pubkey;
};

struct EnrollCompleteCmd {
    std::string data_dir;
    std::optional<std::string> assertion;
    std::optional<std::string> node_pubkey;
    std::optional<std::string> delegation;
};

struct EnrollStatusCmd {
    std::string data_dir;
};

struct ControllerRefMachineCmd {
    std::string did;
    std::optional<std::string> data_dir;
};

struct ControllerRefPasskeyCmd {
    std::string did;
    std::string credential_id;
    std::string public_key_xy;
};

using ControllerRefCommand = std::variant<ControllerRefMachineCmd, ControllerRefPasskeyCmd>;

// `controller-ref` is a group of its own inside `enroll`.
struct EnrollControllerRefCmd {
    ControllerRefCommand command;
};

struct EnrollAuthorizeCmd {
    std::string request;
    std::optional<std::string> data_dir;
    std::string out;
};

using NodeEnrollCommand =
    std::variant<EnrollBeginCmd, EnrollCompleteCmd, EnrollStatusCmd, EnrollControllerRefCmd, EnrollAuthorizeCmd>;

VELKOR_DECLARE_GRAMMAR(NodeEnrollCommand);

void run_node_enroll(const NodeEnrollCommand& command);

// ------------------------------------------------------------------ the request file

struct PasskeyChallenge {
    std::uint64_t signer = 0;
    std::string did;
    std::string challenge_b64url;
    bool operator==(const PasskeyChallenge&) const = default;
};

struct EnrollmentRequest {
    std::string node_pubkey_hex;
    std::string scope;
    std::int64_t issued_at = 0;
    std::int64_t not_after = 0;
    std::vector<network::ControllerRef> controllers;
    std::vector<PasskeyChallenge> passkey_challenges;
    bool operator==(const EnrollmentRequest&) const = default;
};

// Pretty JSON (the delegation records' layout), no line break at the end.
std::string serialize_enrollment_request(const EnrollmentRequest& request);
// Strict reader; throws the reader's JsonError.
EnrollmentRequest parse_enrollment_request(std::string_view text);

// ------------------------------------------------------------------ shared pieces

// Trimmed of white space, then base64url without padding, else standard
// base64 with padding. Throws "`<name>` is not valid base64" with the
// standard decoder's complaint as cause.
types::Bytes decode_base64_field(std::string_view text, std::string_view name);

}  // namespace velkor::cli::node_enroll
