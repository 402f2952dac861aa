#pragma once
// `erc8004` (alias `8004`): the ERC-8004 agent registries (identity,
// reputation, validation). Each sub-command asks the node for the ABI
// calldata of one registry function, or to decode one function's return
// data; nothing is encoded, decoded or checked here. The one local rule is
// the KEY=HEX_VALUE form of `--entry`.
#include <cstdint>
#include <string>
#include <variant>
#include <vector>

#include "cli/answer_lines.hpp"
#include "cli/grammar/grammar.hpp"
#include "cli/json.hpp"

namespace velkor::cli::erc8004 {

// Sub-commands that send the same fields and differ only in their call:
// each its own type, named by its method and header.
template <class Calls>
struct AgentIdCmd {
    std::string agent_id;
    std::string rpc;
};
template <class Calls>
struct AgentFeedbackCmd {
    std::string agent_id;
    std::string feedback_id;
    std::string rpc;
};

using EncodeGetAgentCmd = AgentIdCmd<TitledMethod<"velkor_erc8004EncodeGetAgent", "Encode ERC-8004 getAgent">>;
using EncodeGetAgentUriCmd =
    AgentIdCmd<TitledMethod<"velkor_erc8004EncodeGetAgentURI", "Encode ERC-8004 getAgentURI">>;
using EncodeGetAgentWalletCmd =
    AgentIdCmd<TitledMethod<"velkor_erc8004EncodeGetAgentWallet", "Encode ERC-8004 getAgentWallet">>;
using EncodeRevokeFeedbackCmd =
    AgentFeedbackCmd<TitledMethod<"velkor_erc8004EncodeRevokeFeedback", "Encode ERC-8004 revokeFeedback">>;
using EncodeIsFeedbackRevokedCmd =
    AgentFeedbackCmd<TitledMethod<"velkor_erc8004EncodeIsFeedbackRevoked", "Encode ERC-8004 isFeedbackRevoked">>;
using EncodeGetFeedbackResponsesCmd = AgentFeedbackCmd<
    TitledMethod<"velkor_erc8004EncodeGetFeedbackResponses", "Encode ERC-8004 getFeedbackResponses">>;

struct EncodeRegisterCmd {
    std::string rpc;
};
struct EncodeRegisterWithUriCmd {
    std::string agent_uri;
    std::string rpc;
};
struct EncodeRegisterWithMetadataCmd {
    std::string agent_uri;
    std::vector<std::string> entries;  // KEY=HEX_VALUE, in command-line order
    std::string rpc;
};
struct DecodeGetAgentCmd {
    std::string return_data;
    std::string rpc;
};
struct EncodeFeedbackCmd {
    std::string subject_agent_id;
    std::int64_t rating = 0;
    std::string context_uri;
    std::string rpc;
};
struct EncodeValidationRequestCmd {
    std::string validator_address;
    std::string agent_id;
    std::string request_uri;
    std::string request_hash;
    std::string rpc;
};
struct EncodeValidationResponseCmd {
    std::string request_hash;
    std::uint8_t response = 0;
    std::string response_uri;
    std::string response_hash;
    std::string tag;
    std::string rpc;
};
struct EncodeSetAgentUriCmd {
    std::string agent_id;
    std::string metadata_uri;
    std::string rpc;
};
struct EncodeSetAgentWalletCmd {
    std::string agent_id;
    std::string new_wallet;
    std::uint64_t deadline = 0;
    std::string signature;
    std::string rpc;
};
struct EncodeSetMetadataCmd {
    std::string agent_id;
    std::string metadata_key;
    std::string metadata_value;
    std::string rpc;
};
struct EncodeGetMetadataCmd {
    std::string agent_id;
    std::string metadata_key;
    std::string rpc;
};
struct DecodeGetMetadataCmd {
    std::string return_data;
    std::string rpc;
};
struct EncodeAppendResponseCmd {
    std::string agent_id;
    std::string feedback_id;
    std::string response_uri;
    std::string rpc;
};
struct EncodeGetFeedbackCmd {
    std::string subject_agent_id;
    std::uint64_t index = 0;
    std::string rpc;
};
struct EncodeGetFeedbackCountCmd {
    std::string subject_agent_id;
    std::string rpc;
};
struct EncodeGetValidationCmd {
    std::string request_hash;
    std::string rpc;
};

using Erc8004Command =
    std::variant<EncodeRegisterCmd, EncodeRegisterWithUriCmd, EncodeRegisterWithMetadataCmd, EncodeGetAgentCmd,
                 DecodeGetAgentCmd, EncodeFeedbackCmd, EncodeValidationRequestCmd, EncodeValidationResponseCmd,
                 EncodeSetAgentUriCmd, EncodeSetAgentWalletCmd, EncodeSetMetadataCmd, EncodeGetMetadataCmd,
                 DecodeGetMetadataCmd, EncodeGetAgentUriCmd, EncodeGetAgentWalletCmd, EncodeRevokeFeedbackCmd,
                 EncodeAppendResponseCmd, EncodeIsFeedbackRevokedCmd, EncodeGetFeedbackResponsesCmd,
                 EncodeGetFeedbackCmd, EncodeGetFeedbackCountCmd, EncodeGetValidationCmd>;

VELKOR_DECLARE_GRAMMAR(Erc8004Command);

// The `--entry` texts as metadata objects {key, value}, in order: each split
// at its first "=" (either side may be empty, the value may hold more "=").
// An entry without "=" fails with "--entry must be KEY=HEX_VALUE, got: <entry>".
ordered_json parse_metadata_entries(const std::vector<std::string>& entries);

// Runs one sub-command (under either command word, `erc8004` or `8004`);
// failures are thrown as velkor::Error.
void run_erc8004(const Erc8004Command& command);

}  // namespace velkor::cli::erc8004
