#pragma once
// `set-username`: a validated username kept in config.json and registered
// with the node.
#include <string>
#include <string_view>

#include "cli/grammar/grammar.hpp"

namespace velkor::cli::username {

struct SetUsernameCmd {
    std::string username;
    std::string rpc;
};

VELKOR_DECLARE_GRAMMAR(SetUsernameCmd);

// The name as stored: leading "@"s removed, lower-cased. Throws the rule it
// breaks.
std::string normalize_username(std::string_view input);

void run_set_username(const SetUsernameCmd& cmd);

}  // namespace velkor::cli::username
