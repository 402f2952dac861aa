#pragma once
// `workflow`: the node's multi-party saga workflows. Open one from a JSON
// body, move its steps through execution, verification and compensation,
// finalize it into an on-chain receipt, mirror it to a Canton synchronizer
// (an operator's call, with the admin token), verify DID-signed step
// envelopes, and read records, sagas, lifecycles, receipts, metrics and
// lists. Every answer is printed as pretty JSON.
#include <cstdint>
#include <optional>
#include <string>
#include <variant>

#include "cli/common_records.hpp"
#include "cli/grammar/grammar.hpp"

namespace velkor::cli::workflow {

struct WorkflowOpenCmd {
    std::string body;  // JSON text
    std::string rpc;
};

// The three step transitions share one record; `Calls` names the method.
template <class Calls>
struct WorkflowStepCmd {
    std::string workflow_id;
    std::uint32_t step_index = 0;
    std::optional<std::string> payload;  // JSON text
    std::string rpc;
};

// Finalize and the five readers share one record.
template <class Calls>
struct WorkflowIdCmd {
    std::string workflow_id;
    std::string rpc;
};

struct WorkflowMirrorCmd {
    std::string workflow_id;
    std::string synchronizer_id;
    std::optional<std::string> admin_token;
    std::optional<std::string> canton_network;
    std::string rpc;
};

struct WorkflowVerifyEnvelopeCmd {
    std::string envelope;  // JSON text
    std::string rpc;
};

// The two DID lists share one record.
template <class Calls>
struct WorkflowByDidCmd {
    std::string did;
    std::string rpc;
};

struct WorkflowByStatusCmd {
    std::string status;
    std::string rpc;
};

struct WorkflowListCmd {
    std::uint32_t limit = 50;
    std::string rpc;
};

using WorkflowCommand = std::variant<
    WorkflowOpenCmd, WorkflowStepCmd<Method<"velkor_workflowStepExecute">>,
    WorkflowStepCmd<Method<"velkor_workflowStepVerify">>, WorkflowStepCmd<Method<"velkor_workflowStepCompensate">>,
    WorkflowIdCmd<Method<"velkor_workflowFinalize">>, WorkflowMirrorCmd, WorkflowVerifyEnvelopeCmd,
    WorkflowIdCmd<Method<"velkor_getWorkflow">>, WorkflowIdCmd<Method<"velkor_getWorkflowSaga">>,
    WorkflowIdCmd<Method<"velkor_getWorkflowLifecycle">>, WorkflowIdCmd<Method<"velkor_getWorkflowReceipt">>,
    WorkflowIdCmd<Method<"velkor_getWorkflowOperationalMetrics">>,
    WorkflowByDidCmd<Method<"velkor_listWorkflowsByCreator">>,
    WorkflowByDidCmd<Method<"velkor_listWorkflowsByParticipant">>, WorkflowByStatusCmd, WorkflowListCmd>;

VELKOR_DECLARE_GRAMMAR(WorkflowCommand);

void run_workflow(const WorkflowCommand& command);

}  // namespace velkor::cli::workflow
