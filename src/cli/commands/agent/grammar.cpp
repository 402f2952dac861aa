// The command-line grammar of `agent`.
#include "cli/commands/agent/agent.hpp"

#include "cli/args.hpp"
#include "cli/commands/words.hpp"

namespace velkor::cli::agent {

VELKOR_ARGS(AgentRegisterCmd,
    opt<&Self::name>("name", "name").help("Agent name"),
    opt<&Self::creator>("creator", "creator").help("Creator address (hex, e.g. 0x...)"),
    opt<&Self::capabilities>("capabilities", "capabilities").delim(',')
        .help("Agent capabilities (comma-separated: nlp,vision,code,data,blockchain)"),
    args::rpc<&Self::rpc>())

VELKOR_ARGS(AgentListCmd,
    flag<&Self::detailed>("detailed", "detailed").help("Show detailed information"),
    args::rpc<&Self::rpc>())

VELKOR_ARGS(AgentSendCmd,
    opt<&Self::from>("from", "from").help("Sending agent ID (UUID)"),
    opt<&Self::to>("to", "to").help("Receiving agent ID (UUID)"),
    pos<&Self::message>("message").value_name("MESSAGE").help("Message content"),
    args::rpc<&Self::rpc>())

VELKOR_ARGS(AgentSpawnCmd,
    opt<&Self::parent_id>("parent_id", "parent-id").help("Parent agent ID (UUID)"),
    opt<&Self::name>("name", "name").help("Name for the new child agent"),
    opt<&Self::capabilities>("capabilities", "capabilities").delim(',').help("Agent capabilities (comma-separated)"),
    args::rpc<&Self::rpc>())

VELKOR_ARGS(AgentRunTaskCmd,
    opt<&Self::agent_id>("agent_id", "agent-id").help("Agent ID to run the task"),
    pos<&Self::task>("task").value_name("TASK").help("Task description"),
    opt<&Self::inference_url>("inference_url", "inference-url").help("Inference endpoint URL (optional)"),
    args::rpc<&Self::rpc>())

VELKOR_ARGS(AgentCreateSwarmCmd,
    opt<&Self::orchestrator_id>("orchestrator_id", "orchestrator-id").help("Orchestrator agent ID"),
    opt<&Self::members>("members", "members")
        .help("Member specs as JSON array: '[{\"name\":\"analyst\",\"capabilities\":[\"data\"]}]'"),
    opt<&Self::max_members>("max_members", "max-members").help("Maximum number of swarm members"),
    opt<&Self::task_timeout_secs>("task_timeout_secs", "task-timeout-secs").help("Task timeout in seconds"),
    opt<&Self::parallel>("parallel", "parallel").possible_values("true,false")
        .help("Dispatch tasks in parallel (default: true)"),
    args::rpc<&Self::rpc>())

VELKOR_ARGS(AgentGetSwarmCmd,
    opt<&Self::swarm_id>("swarm_id", "swarm-id").help("Swarm ID"),
    args::rpc<&Self::rpc>())

VELKOR_ARGS(AgentTerminateSwarmCmd,
    opt<&Self::swarm_id>("swarm_id", "swarm-id").help("Swarm ID to terminate"),
    args::rpc<&Self::rpc>())

VELKOR_ARGS(AgentListTemplatesCmd,
    opt<&Self::tag>("tag", "tag").help("Filter by tag"),
    args::rpc<&Self::rpc>())

VELKOR_ARGS(AgentGetTemplateCmd,
    opt<&Self::id>("id", "id").help("Template ID"),
    args::rpc<&Self::rpc>())

VELKOR_ARGS(AgentSpawnTemplateCmd,
    opt<&Self::template_id>("template_id", "template-id").help("Template ID to spawn"),
    opt<&Self::display_name>("display_name", "display-name").def("CLI User").help("Controller display name"),
    opt<&Self::parent_machine_did>("parent_machine_did", "parent-machine-did")
        .help("Optional parent machine DID. When set, the spawned agent's effective delegation scope is the strict "
              "intersection of the parent's scope and the template's spec \u2014 the child can never be broader than "
              "its parent on any axis (numeric ceilings, allow-lists, time bound)"),
    args::rpc<&Self::rpc>())

VELKOR_ARGS(AgentRunTemplateCmd,
    opt<&Self::agent_id>("agent_id", "agent-id").help("Agent ID (from spawn-template output)"),
    opt<&Self::max_iterations>("max_iterations", "max-iterations").def("1").help("Maximum iterations"),
    flag<&Self::dry_run>("dry_run", "dry-run").help("Dry-run mode (no real dispatches)"),
    args::rpc<&Self::rpc>())

VELKOR_ARGS(AgentDelegateCmd,
    opt<&Self::agent_id>("agent_id", "agent-id").help("Agent ID to delegate to"),
    opt<&Self::task>("task", "task").help("Task description"),
    opt<&Self::budget>("budget", "budget").help("Maximum budget (VLKR)"),
    args::rpc<&Self::rpc>())

VELKOR_ARGS(AgentDiscoverCmd,
    opt<&Self::capability>("capability", "capability").help("Filter by capability"),
    opt<&Self::limit>("limit", "limit").def("20").help("Maximum results"),
    args::rpc<&Self::rpc>())

VELKOR_ARGS(AgentFundCmd,
    opt<&Self::agent_id>("agent_id", "agent-id").help("Agent ID to fund"),
    opt<&Self::amount>("amount", "amount").help("Amount to fund (VLKR)"),
    args::rpc<&Self::rpc>())

VELKOR_ARGS(AgentSpawnFromTemplateCmd,
    opt<&Self::template_id>("template_id", "template-id").help("Template ID to spawn from"),
    opt<&Self::name>("name", "name").def("CLI Agent").help("Display name for the agent"),
    args::rpc<&Self::rpc>())

VELKOR_ARGS(AgentSpawnWithSkillCmd,
    opt<&Self::skill_id>("skill_id", "skill-id").help("Skill ID to equip the agent with"),
    opt<&Self::name>("name", "name").def("Skilled Agent").help("Agent name"),
    args::rpc<&Self::rpc>())

VELKOR_ARGS(AgentPayForInferenceCmd,
    opt<&Self::agent_id>("agent_id", "agent-id").help("Agent ID"),
    opt<&Self::model_id>("model_id", "model-id").help("Model ID to use"),
    opt<&Self::max_amount>("max_amount", "max-amount").help("Maximum amount to pay (VLKR)"),
    args::rpc<&Self::rpc>())

VELKOR_ARGS(AgentPruneCmd,
    args::rpc<&Self::rpc>().help("RPC endpoint (default: http://127.0.0.1:8545)"),
    args::format<&Self::format>())

VELKOR_ARGS(AgentPauseCmd,
    opt<&Self::controller>("controller", "controller").help("Controller address (hex, must match the signing key)"),
    opt<&Self::controller_did>("controller_did", "controller-did")
        .help("Controller DID (e.g. `did:velkor:human:...`)"),
    opt<&Self::agent_did>("agent_did", "agent-did").help("Agent DID to pause (`did:velkor:machine:...`)"),
    opt<&Self::reason_code>("reason_code", "reason-code").def("0")
        .help("Reason code (canonical kill-switch spec \u00a7\"Reason codes\")"),
    opt<&Self::reason_text>("reason_text", "reason-text").help("Optional human reason text (capped at 256 bytes)"),
    opt<&Self::until>("until", "until").help("Optional pause expiry as Unix timestamp in milliseconds"),
    args::rpc<&Self::rpc>())

VELKOR_ARGS(AgentQuarantineCmd,
    opt<&Self::controller>("controller", "controller").help("Controller address (hex, must match the signing key)"),
    opt<&Self::controller_did>("controller_did", "controller-did").help("Controller DID"),
    opt<&Self::agent_did>("agent_did", "agent-did").help("Agent DID to quarantine"),
    opt<&Self::reason_code>("reason_code", "reason-code").def("0").help("Reason code"),
    opt<&Self::reason_text>("reason_text", "reason-text").help("Optional human reason text"),
    opt<&Self::evidence_hash>("evidence_hash", "evidence-hash").help("Optional 32-byte SHA-256 evidence hash (hex)"),
    args::rpc<&Self::rpc>())

VELKOR_ARGS(AgentTerminateCmd,
    opt<&Self::controller>("controller", "controller").help("Controller address (hex, must match the signing key)"),
    opt<&Self::controller_did>("controller_did", "controller-did").help("Controller DID"),
    opt<&Self::agent_did>("agent_did", "agent-did").help("Agent DID to terminate"),
    opt<&Self::reason_code>("reason_code", "reason-code").def("0").help("Reason code"),
    opt<&Self::slash_bps>("slash_bps", "slash-bps").def("0").help("Basis points of stake to slash (0..=10000)"),
    flag<&Self::cascade>("cascade", "cascade").help("Recursively terminate descendants under children:<parent_id>"),
    opt<&Self::reason_text>("reason_text", "reason-text").help("Optional human reason text"),
    args::rpc<&Self::rpc>())

VELKOR_ARGS(AgentSuspendCmd,
    opt<&Self::agent_id>("agent_id", "agent-id").help("Agent ID (from registration; not the DID)"),
    opt<&Self::reason>("reason", "reason").def("Operator suspend").help("Reason text (free-form, audit only)"),
    args::rpc<&Self::rpc>(),
    args::format<&Self::format>())

VELKOR_ARGS(AgentResumeCmd,
    opt<&Self::agent_id>("agent_id", "agent-id").help("Agent ID (from registration; not the DID)"),
    args::rpc<&Self::rpc>(),
    args::format<&Self::format>())

VELKOR_ARGS(AgentHeartbeatCmd,
    opt<&Self::agent_id>("agent_id", "agent-id").help("Agent ID (from registration; not the DID)"),
    args::rpc<&Self::rpc>(),
    args::format<&Self::format>())

VELKOR_SUBCOMMANDS(AgentCommand,
    {"register", "Register a new AI agent"},
    {"list", "List registered agents"},
    {"send", "Send a message to an agent"},
    {"spawn", "Spawn a child agent under a parent agent"},
    {"run-task", "Run an agentic task loop for an agent"},
    {"create-swarm", "Create a swarm of member agents"},
    {"get-swarm", "Get the status of a swarm"},
    {"terminate-swarm", "Terminate a swarm and all its member agents"},
    {"list-templates", "List agent templates from the registry"},
    {"get-template", "Get details of an agent template"},
    {"spawn-template", "Spawn an agent from a template (provisions identity + wallet + delegation)"},
    {"run-template", "Run a spawned agent's execution spec"},
    {"delegate", "Delegate a task to an agent"},
    {"discover", "Discover agents on the network"},
    {"fund", "Fund an agent's wallet"},
    {"spawn-from-template", "Spawn an agent from a template with skill"},
    {"spawn-with-skill", "Spawn an agent with a specific skill"},
    {"pay-for-inference", "Pay for inference on behalf of an agent"},
    {"prune", "Reconcile the agent registry \u2014 auto-suspend idle agents (1h TTL)"},
    {"pause", "Pause an agent via kill-switch (reversible). Freezes payments, allows reward distribution + stake "
              "withdrawals"},
    {"quarantine", "Quarantine an agent via kill-switch (reversible). Freezes payments, reward distribution, and "
                   "stake withdrawals; stake remains intact"},
    {"terminate", "Terminate an agent via kill-switch (irreversible). Slashes stake by `slash_bps`, optionally "
                  "cascades to descendants"},
    {"suspend", "Operational suspend (Active \u2192 Suspended). Manual analogue of the heartbeat-monitor "
                "auto-suspend. Reversible via `resume`. Distinct from kill-switch `pause`/`quarantine` (different "
                "axis)"},
    {"resume", "Recover a Suspended agent back to Active. Used to recover from auto-suspend (missed heartbeats) or "
               "manual `suspend`"},
    {"heartbeat", "Send a liveness heartbeat for an agent. Refreshes `last_heartbeat` so the heartbeat monitor does "
                  "not auto-suspend on the next sweep"})

VELKOR_COMMAND_WORD(AgentCommand, run_agent)

}  // namespace velkor::cli::agent
