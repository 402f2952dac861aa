#pragma once
// `siwv`: sign-in messages of the EIP-4361 shape, built and parsed by the node.
#include <string>
#include <variant>

#include "cli/grammar/grammar.hpp"

namespace velkor::cli::siwv {

struct BuildCmd {
    std::string rpc;
    std::string json;  // any JSON value, sent as the params
};

struct ParseCmd {
    std::string rpc;
    std::string message;  // line breaks kept
};

using SiwvCommand = std::variant<BuildCmd, ParseCmd>;

VELKOR_DECLARE_GRAMMAR(SiwvCommand);

void run_siwv(const SiwvCommand& command);

}  // namespace velkor::cli::siwv
