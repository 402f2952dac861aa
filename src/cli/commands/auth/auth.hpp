#pragma once
// `auth` (also `aap`): the client's access tokens and their DPoP binding.
// `refresh` and `link-wallet` obtain a token from the node and store it in
// config.json, where every later call of the program takes it from;
// `dpop-key` and `dpop-proof` show the machine's TPM-rooted DPoP key and sign
// a proof by hand, without talking to a node.
#include <cstdint>
#include <optional>
#include <string>
#include <variant>

#include "cli/grammar/grammar.hpp"

namespace velkor::cli::auth {

struct RefreshArgs {
    std::string rpc;
    std::optional<std::string> refresh_token;
    std::optional<std::string> dpop_jkt;
};

struct LinkWalletArgs {
    std::string rpc;
    std::optional<std::string> wallet_id;
    std::optional<std::string> dpop_jkt;
    std::optional<std::string> display_name;
    std::optional<std::uint64_t> ttl_secs;
};

struct DpopKeyCmd {};

struct DpopProofArgs {
    std::string method;
    std::string url;
    std::optional<std::string> token;
};

using AuthCommand = std::variant<RefreshArgs, LinkWalletArgs, DpopKeyCmd, DpopProofArgs>;

VELKOR_DECLARE_GRAMMAR(AuthCommand);

void run_auth(const AuthCommand& command);

}  // namespace velkor::cli::auth
