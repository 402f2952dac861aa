#pragma once
// `interop`: the node's agent-interop service: multi-party saga workflows
// (open, execute, verify, compensate, finalize, read) and the verification
// of DID envelopes. All saga logic is the node's; the client parses only the
// steps JSON and the participant list of `workflow-open`.
#include <cstdint>
#include <optional>
#include <string>
#include <variant>

#include "cli/grammar/grammar.hpp"

namespace velkor::cli::interop {

struct WorkflowOpenCmd {
    std::string workflow_id;
    std::string orchestrator_did;
    std::string steps_json;
    std::optional<std::string> participants;  // comma-separated DIDs
    std::string rpc;
};

struct WorkflowExecuteCmd {
    std::string workflow_id;
    std::uint64_t step_idx = 0;
    std::optional<std::string> proof;
    std::optional<std::string> escrow_amount;  // smallest units, as typed
    std::optional<std::string> payer;
    std::optional<std::string> payee;
    std::string rpc;
};

struct WorkflowVerifyCmd {
    std::string workflow_id;
    std::uint64_t step_idx = 0;
    std::optional<std::uint64_t> outcome_score;
    std::string rpc;
};

struct WorkflowCompensateCmd {
    std::string workflow_id;
    std::uint64_t step_idx = 0;
    bool cascade = false;
    std::string rpc;
};

struct WorkflowFinalizeCmd {
    std::string workflow_id;
    std::string rpc;
};

struct WorkflowGetCmd {
    std::string workflow_id;
    std::string rpc;
};

struct VerifyEnvelopeCmd {
    std::string envelope;  // hex header value
    std::string rpc;
};

using InteropCommand = std::variant<WorkflowOpenCmd, WorkflowExecuteCmd, WorkflowVerifyCmd, WorkflowCompensateCmd,
                                    WorkflowFinalizeCmd, WorkflowGetCmd, VerifyEnvelopeCmd>;

VELKOR_DECLARE_GRAMMAR(InteropCommand);

// Runs one `interop` sub-command; failures are thrown as velkor::Error.
void run_interop(const InteropCommand& command);

}  // namespace velkor::cli::interop
