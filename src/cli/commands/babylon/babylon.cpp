/*
 * Maps each `babylon` sub-command to one call of the node. Options are read into a command struct,
 * call_of builds the method, parameters and title from it, and run_babylon passes the variant to
 * frame::run_calls. The three reads keyed by a validator share one grammar template and one
 * call_of template, told apart by their method type. The sub-command entries follow the order of
 * BabylonCommand, where those reads are the second, fourth and sixth alternatives, so a new entry
 * needs the same place in both lists.
 */
#include "cli/commands/babylon/babylon.hpp"

#include <string>

#include "cli/args.hpp"
#include "cli/commands/words.hpp"
#include "cli/frame.hpp"

namespace velkor::cli::babylon {

// commission_bps is the one value here held as a number, a 32-bit unsigned integer; the others
// stay text.
VELKOR_ARGS(RegisterCmd,
    opt<&Self::validator>("validator", "validator").value_name("VALIDATOR"),
    opt<&Self::btc_pk>("btc_pk", "btc-pk").value_name("BTC_PK"),
    opt<&Self::commission_bps>("commission_bps", "commission-bps").value_name("COMMISSION_BPS"),
    args::rpc_bare<&Self::rpc>())

template <class Calls>
const grammar::CommandSpec& command_spec(std::type_identity<ValidatorCmd<Calls>>) {
    using Self = ValidatorCmd<Calls>;
    // Each ValidatorCmd instantiation gets its own args_ and spec_, because the member pointers
    // belong to that type. Both must be static: spec_ is built on a span over args_ and is
    // returned by reference, so locals would leave the caller with dangling data.
    static constexpr grammar::ArgSpec args_[] = {
        grammar::opt<&Self::validator>("validator", "validator").value_name("VALIDATOR"),
        args::rpc_bare<&Self::rpc>()};
    static constexpr grammar::CommandSpec spec_ = grammar::record<Self>(std::span<const grammar::ArgSpec>(args_));
    return spec_;
}

VELKOR_ARGS(SubmitFinalityCmd,
    opt<&Self::validator>("validator", "validator").value_name("VALIDATOR"),
    opt<&Self::block_hash>("block_hash", "block-hash").value_name("BLOCK_HASH"),
    opt<&Self::eots_signature>("eots_signature", "eots-signature").value_name("EOTS_SIGNATURE"),
    args::rpc_bare<&Self::rpc>())

VELKOR_SUBCOMMANDS(BabylonCommand,
    {"register-finality-provider", "Register a Velkor validator as a Babylon finality provider"},
    {"get-finality-provider", "Read the registration record for a validator"},
    {"list-finality-providers", "List every registered finality provider"},
    {"total-stake-for-provider", "Sum BTC delegations for a finality provider"},
    {"submit-finality-signature", "Submit an EOTS over a Velkor block hash"},
    {"list-delegations", "List BTC delegations for a finality provider"})

frame::Call call_of(const RegisterCmd& c) {
    return {.method = "velkor_babylonRegisterFinalityProvider",
            .params = frame::Params()
                          .add("validator", c.validator)
                          .add("btc_pk", c.btc_pk)
                          .add("commission_bps", c.commission_bps),
            .header = "Babylon \u2014 Register Finality Provider"};
}

// A read keyed by a validator: the header names the method sent.
template <class Calls>
frame::Call call_of(const ValidatorCmd<Calls>& c) {
    return {.method = Calls::method,
            .params = frame::Params().add("validator", c.validator),
            .header = "Babylon \u2014 " + std::string(Calls::method)};
}

frame::Call call_of(const SubmitFinalityCmd& c) {
    return {.method = "velkor_babylonSubmitFinalitySignature",
            .params = frame::Params()
                          .add("validator", c.validator)
                          .add("block_hash", c.block_hash)
                          .add("eots_signature", c.eots_signature),
            .header = "Babylon \u2014 Submit Finality Signature"};
}

void run_babylon(const BabylonCommand& command) { frame::run_calls(command); }

VELKOR_COMMAND_WORD(BabylonCommand, run_babylon)

}  // namespace velkor::cli::babylon
