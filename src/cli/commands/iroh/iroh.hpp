#pragma once
// `iroh`: the node's content-addressed peer transport. Endpoint details,
// the protocols bound on its router, and blobs published from a local file
// or fetched by their velkor:// URI into a file or onto standard output.
#include <optional>
#include <string>
#include <variant>

#include "cli/grammar/grammar.hpp"

namespace velkor::cli::iroh {

struct IrohInfoCmd {
    std::string rpc;
};

struct IrohEndpointIdCmd {
    std::string rpc;
};

struct IrohAlpnsCmd {
    std::string rpc;
};

struct IrohPublishCmd {
    std::string file;
    std::string rpc;
};

struct IrohFetchCmd {
    std::string uri;
    std::optional<std::string> out;
    std::string rpc;
};

using IrohCommand = std::variant<IrohInfoCmd, IrohEndpointIdCmd, IrohAlpnsCmd, IrohPublishCmd, IrohFetchCmd>;

VELKOR_DECLARE_GRAMMAR(IrohCommand);

// Runs one `iroh` sub-command; failures are thrown as velkor::Error.
void run_iroh(const IrohCommand& command);

}  // namespace velkor::cli::iroh
