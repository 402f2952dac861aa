#pragma once
// `babylon`: the node's Babylon service, through which validators serve as
// finality providers for Bitcoin staking. Keys, hashes and signatures go to
// the node as typed; replies are printed as pretty JSON.
#include <cstdint>
#include <string>
#include <variant>

#include "cli/answer_lines.hpp"
#include "cli/grammar/grammar.hpp"

namespace velkor::cli::babylon {

struct RegisterCmd {
    std::string validator;
    std::string btc_pk;
    std::uint32_t commission_bps = 0;
    std::string rpc;
};

// The reads keyed by one validator; each its own type, named by its method.
template <class Calls>
struct ValidatorCmd {
    std::string validator;
    std::string rpc;
};
using GetFinalityProviderCmd = ValidatorCmd<Method<"velkor_babylonGetFinalityProvider">>;
using TotalStakeCmd = ValidatorCmd<Method<"velkor_babylonTotalStakeForProvider">>;
using ListDelegationsCmd = ValidatorCmd<Method<"velkor_babylonListDelegations">>;

using ListFinalityProvidersCmd =
    RpcOnlyCmd<TitledMethod<"velkor_babylonListFinalityProviders", "Babylon \u2014 List Finality Providers">>;

struct SubmitFinalityCmd {
    std::string validator;
    std::string block_hash;
    std::string eots_signature;
    std::string rpc;
};

using BabylonCommand = std::variant<RegisterCmd, GetFinalityProviderCmd, ListFinalityProvidersCmd, TotalStakeCmd,
                                    SubmitFinalityCmd, ListDelegationsCmd>;

VELKOR_DECLARE_GRAMMAR(BabylonCommand);

void run_babylon(const BabylonCommand& command);

}  // namespace velkor::cli::babylon
