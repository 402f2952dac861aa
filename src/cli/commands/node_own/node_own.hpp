#pragma once
// `node own`: machines with a TPM keep, share and use the 32-byte roots from
// which the identities of chipless machines they own are derived. Nothing
// here talks to the network: the TPM, the root store on disk and the console.
#include <optional>
#include <string>
#include <variant>

#include "cli/grammar/grammar.hpp"

namespace velkor::cli::node_own {

struct OwnAdoptCmd {
    std::string subject;
    std::optional<std::string> sealed;
    std::string data_dir;
    std::string store;
};

struct OwnTransportKeyCmd {};

struct OwnShareCmd {
    std::string subject;
    std::string to;
    std::string data_dir;
    std::string store;
};

struct OwnPubkeyCmd {
    std::string subject;
    std::string scope;
    std::string data_dir;
    std::string store;
};

struct OwnListCmd {
    std::string data_dir;
    std::string store;
};

using NodeOwnCommand = std::variant<OwnAdoptCmd, OwnTransportKeyCmd, OwnShareCmd, OwnPubkeyCmd, OwnListCmd>;

VELKOR_DECLARE_GRAMMAR(NodeOwnCommand);

void run_node_own(const NodeOwnCommand& command);

}  // namespace velkor::cli::node_own
