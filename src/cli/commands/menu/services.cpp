// Menu categories on the service side: AI models and inference, agents and
// swarms, identity, security, developer registries.
#include <fmt/format.h>

#include "cli/commands/menu/menu.hpp"
#include "cli/frame.hpp"
#include "cli/output.hpp"
#include "cli/prompt.hpp"
#include "cli/readers.hpp"
#include "types/ai_prefix.hpp"

namespace velkor::cli::menu {

namespace {

using frame::in_array;
using frame::Params;

// A registry listing of the developer category: ten entries at most.
Action listing(std::string_view item, std::string_view method, std::string_view label_key,
               std::string_view value_key, std::string_view empty_message) {
    // The capture copies string_views, not their characters, so the method, keys and message must
    // outlive the Action, which the literals in menu_developer do. The request is sent when the
    // item is picked, not while the menu is being built.
    return {item, [=](const RpcClient& c) {
                // The chain ends in in_array() here, while calls such as velkor_chat and
                // velkor_discoverModels pass Params without it. Keep the form each method already
                // uses when editing a call.
                const ordered_json r = c.call(method, Params().add("limit", 10).in_array());
                print_pairs(r, label_key, value_key, empty_message);
            }};
}

// A single exchange with no memory: the history sent is an empty array, so picking the item again
// starts afresh. Both prompts come before the call, so a prompt that fails means nothing is sent.
// The token limit of 512 and the temperature of 0.7 are fixed here and not asked for.
void chat_once(const RpcClient& c) {
    const std::string model_id = ask("Model ID");
    const std::string message = ask("Message");
    const ordered_json r = c.call("velkor_chat", Params()
                                                     .add("model_id", model_id)
                                                     .add("message", message)
                                                     .add("history", ordered_json::array())
                                                     .add("max_tokens", 512)
                                                     .add("temperature", 0.7));
    if (const auto output = json_member_text(r, "output")) {
        // The prefix goes on before terminal_text, so the complete line passes through that step
        // and not just the model's words.
        write_stdout("\n" + terminal_text(types::ensure_ai_prefix(*output)) + "\n");
    } else {
        // An answer without a text `output` is shown whole, so the user still sees what the node
        // returned.
        print_pretty(r);
    }
}

}  // namespace

// The actions are built as a temporary vector that lives until run_category returns, long enough
// for the chosen one to finish. The lambdas capture nothing and get the client as an argument.
void menu_models(const RpcClient& client) {
    run_category(
        client, "AI Models & Inference",
        {{"List available models",
          [](const RpcClient& c) {
              const ordered_json r = c.call("velkor_listModels", ordered_json::object());
              // The table needs a list of entries, so any other answer is printed as JSON instead.
              // An empty array still goes on to the table.
              if (!r.is_array()) return print_pretty(r);
              frame::print_member_table(r, {{"Model ID", "model_id"}, {"Name", "name"}, {"Status", "status", "available"}});
          }},
         {"Chat with a model", &chat_once},
         {"Download a model",
          [](const RpcClient& c) {
              const std::string model_id = ask("Model ID to download");
              // The request goes to the node behind the client. This action prints one status from
              // the answer and does not follow the progress of the download.
              const ordered_json r = c.call("velkor_downloadModel", Params().add("model_id", model_id).in_array());
              // "requested" stands in when the answer carries no text status.
              print_field("Status", text_or(r, "status", "requested"));
          }},
         {"List model endpoints",
          [](const RpcClient& c) {
              // call_list gives a vector, while print_pairs takes JSON and tests is_array(), so
              // the vector is turned back into an array. Parentheses matter: with braces the JSON
              // library would wrap the list in a second array. An empty vector becomes an empty
              // array, which brings out the message on the next line.
              const ordered_json list(c.call_list("velkor_listModelEndpoints", ordered_json::array()));
              print_pairs(list, "model_name", "api_endpoint", "No endpoints registered.");
          }},
         {"Discover models on network", [](const RpcClient& c) {
              // No message is passed for an empty list, so finding no models prints nothing.
              print_pairs(c.call("velkor_discoverModels", Params().add("limit", 10)), "model_id", "name");
          }}});
}

// The actions that create or send something follow one order: all prompts, then the call, then the
// success line and the new ID. Giving up at a prompt therefore leaves the node untouched.
void menu_agents(const RpcClient& client) {
    run_category(
        client, "Agents & Swarms",
        {{"Register an agent",
          [](const RpcClient& c) {
              const std::string name = ask("Agent name");
              const std::string creator = ask("Creator address");
              // The capabilities are fixed to the one-element list ["general"]; only the name and
              // the creator come from the user.
              const ordered_json r =
                  c.call("velkor_registerAgent", Params()
                                                     .add("name", name)
                                                     .add("creator", creator)
                                                     .add("capabilities", ordered_json::array({"general"})));
              // Reached only when the call has returned. A failed call throws past this line to
              // the main loop, so success is not reported for it.
              print_success("Agent registered!");
              print_field("Agent ID", text_or(r, "agent_id"));
          }},
         {"List agents",
          [](const RpcClient& c) {
              const std::vector<ordered_json> list = c.call_list("velkor_listAgents", ordered_json::array());
              // The empty case is handled here because print_member_table is given no message for
              // it. Returning the void call ends the lambda in one statement.
              if (list.empty()) return print_info("No agents registered.");
              frame::print_member_table(list, {{"Agent ID", "agent_id"}, {"Name", "name"}, {"Status", "status"}});
          }},
         {"Send message to agent",
          [](const RpcClient& c) {
              // The sender is typed in as well, since the menu keeps no agent of its own between
              // actions. Neither ID is checked here before the call.
              const std::string from = ask("From agent ID");
              const std::string to = ask("To agent ID");
              const std::string message = ask("Message");
              const ordered_json r = c.call("velkor_sendAgentMessage",
                                            Params().add("from", from).add("to", to).add("message", message));
              print_success("Message sent!");
              print_field("Message ID", text_or(r, "message_id"));
          }},
         {"Discover agents",
          [](const RpcClient& c) {
              print_pairs(c.call("velkor_discoverAgents", Params().add("limit", 10)), "agent_id", "name");
          }},
         {"Create a swarm", [](const RpcClient& c) {
              const std::string orchestrator = ask("Orchestrator agent ID");
              // The swarm is requested with an empty member list; the orchestrator is the only
              // agent named.
              const ordered_json r = c.call(
                  "velkor_createSwarm",
                  Params().add("orchestrator_id", orchestrator).add("members", ordered_json::array()).in_array());
              print_success("Swarm created!");
              // Without a third argument, text_or gives an empty value when the answer has no text
              // `swarm_id`, so the field is still printed.
              print_field("Swarm ID", text_or(r, "swarm_id"));
          }}});
}

void menu_identity(const RpcClient& client) {
    run_category(
        client, "Identity & Credentials",
        {{"Register identity",
          [](const RpcClient& c) {
              const std::string name = ask("Display name");
              // The identity type is always "human" from this menu; the user is asked only for the
              // display name.
              const ordered_json r = c.call(
                  "velkor_registerIdentity",
                  Params().add("display_name", name).add("identity_type", "human").in_array());
              print_success("Identity registered!");
              print_field("DID", text_or(r, "did"));
          }},
         {"Resolve DID",
          [](const RpcClient& c) {
              const std::string did = ask("DID to resolve");
              const ordered_json r = c.call("velkor_resolveIdentity", Params().add("did", did));
              // These are the keys that "Register identity" sends, display_name and identity_type,
              // read back together with the status.
              frame::print_text_fields(r, {{"Name", "display_name"}, {"Type", "identity_type"}, {"Status", "status"}});
          }},
         {"List identities",
          [](const RpcClient& c) {
              // in_array is the free function from frame here, applied to an empty object, and not
              // the member of Params. The vector then becomes a JSON array again for print_pairs,
              // as in "List model endpoints".
              const ordered_json list(c.call_list("velkor_listIdentities", in_array(ordered_json::object())));
              print_pairs(list, "did", "display_name", "No identities found.");
          }},
         hint("Set delegation scope", "Use the full CLI: velkor identity set-delegation <DID> --max-tx-value <V>")});
}

void menu_security(const RpcClient& client) {
    // Shared by the two hints below. Their lambdas keep a view of this text, which stays valid
    // after the function returns because it points at a string literal.
    constexpr std::string_view kSignHint = "Use the full CLI: velkor crypto sign/verify";
    run_category(
        client, "Security (Crypto, TEE, ZK)",
        {{"Generate keypair",
          [](const RpcClient& c) {
              // The order of the options and the comparison with 0 belong together: index 0 gives
              // "ed25519" and index 1 gives "secp256k1". A third key type would need more than
              // this two-way choice. The result is a std::string so that the success line can
              // append to it.
              const std::string key_type =
                  prompt::select("Key type", {"ed25519", "secp256k1"}, 0) == 0 ? "ed25519" : "secp256k1";
              const ordered_json r = c.call("velkor_generateKeypair", Params().add("key_type", key_type));
              print_success(key_type + " keypair generated!");
              print_field("Public Key", text_or(r, "public_key"));
              print_field("Address", text_or(r, "address"));
          }},
         hint("Sign message", kSignHint),
         hint("Verify signature", kSignHint),
         {"Detect TEE hardware",
          [](const RpcClient& c) {
              const ordered_json r = c.call("velkor_detectTee", ordered_json::array());
              // Comparing with true treats a missing `available` like false: an empty object leads
              // to the message about no hardware. Testing only whether the member exists would
              // accept an explicit false.
              if (json_member_bool(r, "available") != true)
                  return print_info("No TEE hardware detected. Simulation mode available.");
              print_success("TEE hardware detected!");
              print_field("Provider", text_or(r, "provider", "unknown"));
          }},
         hint("Create ZK proof", "Use the full CLI: velkor zk prove --circuit <name> --inputs <json>")});
}

// The title here is shorter than the label in kCategories; the two strings are separate, and
// changing one does not change the other. The three listings differ only in method, keys and
// message, so a further registry needs one more listing row.
void menu_developer(const RpcClient& client) {
    run_category(
        client, "Developer",
        {hint("Deploy contract",
              "Use the full CLI: velkor contract deploy --vm evm --bytecode <hex> --deployer <addr>"),
         listing("List skills", "velkor_listSkills", "skill_id", "name", "No skills registered."),
         listing("List tools", "velkor_listTools", "tool_id", "name", "No tools registered."),
         listing("Task marketplace", "velkor_listTasks", "title", "status", "No tasks in marketplace."),
         hint("Register a skill",
              "Use the full CLI: velkor skill register --name <name> --description <desc> --capabilities <caps>")});
}

}  // namespace velkor::cli::menu
