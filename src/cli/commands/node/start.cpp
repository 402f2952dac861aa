// `node start`: runs the node program `velkor-node` (found on the search
// path, no shell in between) with the roles, addresses and directories in
// its own options, and stays attached until it exits. The child shares the
// console, the environment and the working directory; an interrupt typed at
// the console reaches both.
#include <spawn.h>
#include <sys/wait.h>

#include <cerrno>
#include <string>
#include <vector>

#include "cli/commands/node/node.hpp"
#include "cli/frame.hpp"
#include "cli/output.hpp"
#include "cli/shared.hpp"
#include "types/error.hpp"
#include "types/file_size_signal.hpp"
#include "types/paths.hpp"
#include "types/roles.hpp"

extern char** environ;

namespace velkor::cli::node {

namespace {

constexpr const char* kNodeProgram = "velkor-node";

// Starts the program and gives its pid; throws the launch failure.
pid_t launch(const std::vector<std::string>& args) {
    std::vector<char*> argv;
    argv.push_back(const_cast<char*>(kNodeProgram));
    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    pid_t pid = -1;
    const types::ForeignProgramAttributes attributes;
    const int rc = ::posix_spawnp(&pid, kNodeProgram, nullptr, attributes.get(), argv.data(), environ);
    if (rc != 0) throw Error("Failed to start velkor-node: " + os_error_text(rc) + ". Is it installed?");
    return pid;
}

// Waits for the child; gives its wait status.
int wait_for(pid_t pid) {
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0) {
        if (errno == EINTR) continue;
        throw Error("Failed to start velkor-node: " + os_error_text(errno) + ". Is it installed?");
    }
    return status;
}

}  // namespace

std::string listen_multiaddr(std::string_view p2p_addr) {
    const auto first = p2p_addr.find(':');
    if (first == std::string_view::npos) return "/ip4/" + std::string(p2p_addr) + "/tcp/30333";
    const std::string_view host = p2p_addr.substr(0, first);
    std::string_view rest = p2p_addr.substr(first + 1);
    const auto second = rest.find(':');
    if (second != std::string_view::npos) rest = rest.substr(0, second);
    return "/ip4/" + std::string(host) + "/tcp/" + std::string(rest);
}

void start_node(const NodeStartCmd& cmd) {
    print_header("Starting Velkor Network Node");
    types::NodeRoleSet roles;
    try {
        roles = types::parse_node_roles(cmd.roles);
    } catch (const Error& e) {
        throw Error("Invalid --roles \"" + cmd.roles + "\": " + e.message());
    }
    const std::string role_text = types::format_node_roles(roles);

    {
        frame::Waiting stages("Initializing node...");
        for (const char* m : {"Loading configuration...", "Initializing storage...", "Starting P2P networking...",
                              "Starting RPC server..."})
            stages.set_message(m);
        stages.clear();
    }

    print_field("Roles", role_text);
    const std::string data_dir = cmd.data_dir ? expand_tilde(*cmd.data_dir).string()
                                              : types::instance_dir("default").string();
    print_field("Data Directory", data_dir);
    print_field("RPC Address", cmd.rpc_addr);
    print_field("P2P Address", cmd.p2p_addr);
    print_field("Metrics Enabled", cmd.metrics ? "true" : "false");
    if (cmd.config) print_field("Config File", *cmd.config);
    write_stdout("\n");
    print_info("RPC endpoint: http://" + cmd.rpc_addr);
    print_info("Starting velkor-node binary...");

    std::vector<std::string> args = {"--roles", role_text, "--rpc-addr", cmd.rpc_addr,
                                     "--listen-addr", listen_multiaddr(cmd.p2p_addr), "--data-dir", data_dir};
    if (cmd.config) {
        args.push_back("--config");
        args.push_back(*cmd.config);
    }
    const pid_t pid = launch(args);
    // Only now is there a node program to speak of.
    print_success("Node started successfully!");
    print_info("Node is now running. Press Ctrl+C to stop.");
    write_stdout("\n");

    const int status = wait_for(pid);
    if (WIFEXITED(status) && WEXITSTATUS(status) == 0) {
        print_success("Node exited successfully");
        return;
    }
    if (WIFEXITED(status)) {
        const std::string code = std::to_string(WEXITSTATUS(status));
        print_warning("Node exited with code: " + code);
        throw Error("velkor-node exited with code " + code);
    }
    const std::string sig = std::to_string(WTERMSIG(status));
    print_warning("Node was ended by signal " + sig);
    throw Error("velkor-node was ended by signal " + sig);
}

}  // namespace velkor::cli::node
