#pragma once
// `discover`: what a node knows of its own place in the network (its
// reachability tier, its serving profile, the peers on its local segment).
#include <string>
#include <variant>

#include "cli/grammar/grammar.hpp"

namespace velkor::cli::discover {

struct LocalPeersCmd {
    std::string rpc;
};
struct ReachabilityCmd {
    std::string rpc;
};
struct ProfileCmd {
    std::string rpc;
};

using DiscoverCommand = std::variant<LocalPeersCmd, ReachabilityCmd, ProfileCmd>;

VELKOR_DECLARE_GRAMMAR(DiscoverCommand);

void run_discover(const DiscoverCommand& command);

}  // namespace velkor::cli::discover
