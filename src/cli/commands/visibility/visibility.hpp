#pragma once
// `visibility`: what this node advertises to the network: shown, hidden or
// published again, one capability at a time or all at once.
#include <optional>
#include <string>
#include <variant>

#include "cli/grammar/grammar.hpp"

namespace velkor::cli::visibility {

struct ShowCmd {
    std::string rpc;
};

// `hide` and `publish` take the same arguments; the tag tells them apart.
template <bool Publish>
struct SetCmd {
    std::optional<std::string> capability;
    bool all = false;
    std::string rpc;
    std::optional<std::string> admin_token;
};
using HideCmd = SetCmd<false>;
using PublishCmd = SetCmd<true>;

using VisibilityCommand = std::variant<ShowCmd, HideCmd, PublishCmd>;

VELKOR_DECLARE_GRAMMAR(VisibilityCommand);

// Runs one `visibility` sub-command; failures are thrown as velkor::Error.
void run_visibility(const VisibilityCommand& command);

}  // namespace velkor::cli::visibility
