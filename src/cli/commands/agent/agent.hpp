#pragma once
// `agent`: the node's agent registry and the agents' lifecycle. Registration,
// listing, messages, child agents and task loops, swarms, templates,
// delegation, discovery, funding, payment for inference, registry reconcile,
// the suspension axis (suspend, resume, heartbeat), and the kill switch:
// pause, quarantine and terminate as transactions that the node signs.
#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "cli/grammar/grammar.hpp"

namespace velkor::cli::agent {

struct AgentRegisterCmd {
    std::string name;
    std::string creator;
    std::vector<std::string> capabilities;  // empty: not given
    std::string rpc;
};

struct AgentListCmd {
    bool detailed = false;
    std::string rpc;
};

struct AgentSendCmd {
    std::string from;
    std::string to;
    std::string message;
    std::string rpc;
};

struct AgentSpawnCmd {
    std::string parent_id;
    std::string name;
    std::vector<std::string> capabilities;  // empty: not given
    std::string rpc;
};

struct AgentRunTaskCmd {
    std::string agent_id;
    std::string task;
    std::optional<std::string> inference_url;
    std::string rpc;
};

struct AgentCreateSwarmCmd {
    std::string orchestrator_id;
    std::string members;  // one JSON document, parsed when the command runs
    std::optional<std::uint64_t> max_members;
    std::optional<std::uint64_t> task_timeout_secs;
    std::optional<bool> parallel;
    std::string rpc;
};

struct AgentGetSwarmCmd {
    std::string swarm_id;
    std::string rpc;
};

struct AgentTerminateSwarmCmd {
    std::string swarm_id;
    std::string rpc;
};

struct AgentListTemplatesCmd {
    std::optional<std::string> tag;
    std::string rpc;
};

struct AgentGetTemplateCmd {
    std::string id;
    std::string rpc;
};

struct AgentSpawnTemplateCmd {
    std::string template_id;
    std::string display_name;
    std::optional<std::string> parent_machine_did;
    std::string rpc;
};

struct AgentRunTemplateCmd {
    std::string agent_id;
    std::uint32_t max_iterations = 1;
    bool dry_run = false;
    std::string rpc;
};

struct AgentDelegateCmd {
    std::string agent_id;
    std::string task;
    std::optional<std::string> budget;  // VLKR, sent as typed
    std::string rpc;
};

struct AgentDiscoverCmd {
    std::optional<std::string> capability;
    std::uint32_t limit = 20;
    std::string rpc;
};

struct AgentFundCmd {
    std::string agent_id;
    std::string amount;  // VLKR, sent as typed
    std::string rpc;
};

struct AgentSpawnFromTemplateCmd {
    std::string template_id;
    std::string name;
    std::string rpc;
};

struct AgentSpawnWithSkillCmd {
    std::string skill_id;
    std::string name;
    std::string rpc;
};

struct AgentPayForInferenceCmd {
    std::string agent_id;
    std::string model_id;
    std::optional<std::string> max_amount;  // VLKR, sent as typed
    std::string rpc;
};

struct AgentPruneCmd {
    std::string rpc;
    std::string format;
};

struct AgentPauseCmd {
    std::string controller;
    std::string controller_did;
    std::string agent_did;
    std::uint16_t reason_code = 0;
    std::optional<std::string> reason_text;
    std::optional<std::uint64_t> until;  // Unix time in milliseconds
    std::string rpc;
};

struct AgentQuarantineCmd {
    std::string controller;
    std::string controller_did;
    std::string agent_did;
    std::uint16_t reason_code = 0;
    std::optional<std::string> reason_text;
    std::optional<std::string> evidence_hash;  // 32 bytes in hex, checked when run
    std::string rpc;
};

struct AgentTerminateCmd {
    std::string controller;
    std::string controller_did;
    std::string agent_did;
    std::uint16_t reason_code = 0;
    std::uint16_t slash_bps = 0;  // at most 10000, checked when run
    bool cascade = false;
    std::optional<std::string> reason_text;
    std::string rpc;
};

struct AgentSuspendCmd {
    std::string agent_id;
    std::string reason;
    std::string rpc;
    std::string format;
};

struct AgentResumeCmd {
    std::string agent_id;
    std::string rpc;
    std::string format;
};

struct AgentHeartbeatCmd {
    std::string agent_id;
    std::string rpc;
    std::string format;
};

using AgentCommand =
    std::variant<AgentRegisterCmd, AgentListCmd, AgentSendCmd, AgentSpawnCmd, AgentRunTaskCmd, AgentCreateSwarmCmd,
                 AgentGetSwarmCmd, AgentTerminateSwarmCmd, AgentListTemplatesCmd, AgentGetTemplateCmd,
                 AgentSpawnTemplateCmd, AgentRunTemplateCmd, AgentDelegateCmd, AgentDiscoverCmd, AgentFundCmd,
                 AgentSpawnFromTemplateCmd, AgentSpawnWithSkillCmd, AgentPayForInferenceCmd, AgentPruneCmd,
                 AgentPauseCmd, AgentQuarantineCmd, AgentTerminateCmd, AgentSuspendCmd, AgentResumeCmd,
                 AgentHeartbeatCmd>;

VELKOR_DECLARE_GRAMMAR(AgentCommand);

void run_agent(const AgentCommand& command);

}  // namespace velkor::cli::agent
