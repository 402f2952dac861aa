#pragma once
// `validator`: registration of a validator candidate (signed by the node, or
// here with the self-custody hybrid key), exit, added self-stake, metadata,
// key rotation, and the read-only views of the validator set and of this
// node's genesis entry.
#include <cstdint>
#include <optional>
#include <string>
#include <variant>

#include "cli/grammar/grammar.hpp"
#include "cli/json.hpp"

namespace velkor::cli::validator {

struct ValidatorRegisterCmd {
    std::string from;
    std::string consensus_pubkey;
    std::string pq_pubkey;
    std::string bls_pubkey;
    std::string withdrawal_address;
    u128 self_stake = 0;  // wei
    std::string metadata_uri;
    bool self_custody = false;
    std::string rpc;
};

struct ValidatorExitCmd {
    std::string from;
    std::string rpc;
};

struct ValidatorIncreaseStakeCmd {
    std::string from;
    u128 additional = 0;  // wei
    std::string rpc;
};

struct ValidatorUpdateMetadataCmd {
    std::string from;
    std::optional<std::string> metadata_uri;
    std::optional<std::string> tee_attestation_hash;
    std::string rpc;
};

struct ValidatorRotateKeysCmd {
    std::string address;
    std::string new_consensus_pubkey;
    std::string new_pq_pubkey;
    std::string new_bls_pubkey;
    std::uint64_t nonce = 0;
    std::string signature;
    std::string rpc;
};

struct ValidatorGetCmd {
    std::string address;
    std::string rpc;
};

struct ValidatorListCmd {
    std::optional<std::string> status;
    std::string rpc;
};

struct ValidatorListActiveCmd {
    std::string rpc;
};

struct ValidatorKeysCmd {
    std::uint64_t stake = 0;  // whole VLKR
    std::optional<std::string> name;
    std::string rpc;
};

using ValidatorCommand =
    std::variant<ValidatorRegisterCmd, ValidatorExitCmd, ValidatorIncreaseStakeCmd, ValidatorUpdateMetadataCmd,
                 ValidatorRotateKeysCmd, ValidatorGetCmd, ValidatorListCmd, ValidatorListActiveCmd, ValidatorKeysCmd>;

VELKOR_DECLARE_GRAMMAR(ValidatorCommand);

// Runs one `validator` sub-command; failures are thrown as velkor::Error.
void run_validator(const ValidatorCommand& command);

// `validator register`, on either road.
void register_validator(const ValidatorRegisterCmd& cmd);

}  // namespace velkor::cli::validator
