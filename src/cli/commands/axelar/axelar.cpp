/*
 * Turns the words of `axelar` into requests to the node. A grammar block fills one command struct
 * from the typed options, call_of maps that struct to a method name, named parameters and a title,
 * and run_axelar hands the chosen alternative to frame::run_calls. The sub-command entries name no
 * type, so they stand in the same order as the alternatives of AxelarCommand, and the two lists
 * must change together. `list-chains` needs neither a grammar block nor a call_of here, since its
 * type carries method and title as template arguments.
 */
#include "cli/commands/axelar/axelar.hpp"

#include "cli/args.hpp"
#include "cli/commands/words.hpp"
#include "cli/frame.hpp"

namespace velkor::cli::axelar {

// gas_token and gas_amount are declared with the same opt as the required values; what sets them
// apart is their std::optional member type.
VELKOR_ARGS(CallContractCmd,
    opt<&Self::source_chain>("source_chain", "source-chain").value_name("SOURCE_CHAIN"),
    opt<&Self::destination_chain>("destination_chain", "destination-chain").value_name("DESTINATION_CHAIN"),
    opt<&Self::destination_address>("destination_address", "destination-address").value_name("DESTINATION_ADDRESS"),
    opt<&Self::payload_hex>("payload_hex", "payload-hex").value_name("PAYLOAD_HEX"),
    opt<&Self::gas_token>("gas_token", "gas-token").value_name("GAS_TOKEN"),
    opt<&Self::gas_amount>("gas_amount", "gas-amount").value_name("GAS_AMOUNT"),
    args::rpc_bare<&Self::rpc>())

VELKOR_ARGS(PayGasCmd,
    opt<&Self::payload_hash>("payload_hash", "payload-hash").value_name("PAYLOAD_HASH"),
    opt<&Self::source_chain>("source_chain", "source-chain").value_name("SOURCE_CHAIN"),
    opt<&Self::destination_chain>("destination_chain", "destination-chain").value_name("DESTINATION_CHAIN"),
    opt<&Self::destination_address>("destination_address", "destination-address").value_name("DESTINATION_ADDRESS"),
    opt<&Self::gas_token>("gas_token", "gas-token").value_name("GAS_TOKEN"),
    opt<&Self::gas_amount>("gas_amount", "gas-amount").value_name("GAS_AMOUNT"),
    args::rpc_bare<&Self::rpc>())

VELKOR_ARGS(GetMessageCmd,
    opt<&Self::payload_hash>("payload_hash", "payload-hash").value_name("PAYLOAD_HASH"),
    args::rpc_bare<&Self::rpc>())

VELKOR_SUBCOMMANDS(AxelarCommand,
    {"list-chains", "List supported Axelar chains"},
    {"call-contract", "Dispatch an Axelar `call_contract` GMP message"},
    {"pay-gas", "Pre-pay the Gas Service for a previously-dispatched message"},
    {"get-message", "Look up a Axelar GMP message by payload hash"})

frame::Call call_of(const CallContractCmd& c) {
    // rpc stays out of the parameters, as it says where the request goes and not what it asks. The
    // gas pair goes through add_opt because either value may be absent.
    return {.method = "velkor_axelarCallContract",
            .params = frame::Params()
                          .add("source_chain", c.source_chain)
                          .add("destination_chain", c.destination_chain)
                          .add("destination_address", c.destination_address)
                          .add("payload_hex", c.payload_hex)
                          .add_opt("gas_token", c.gas_token)
                          .add_opt("gas_amount", c.gas_amount),
            .header = "Axelar \u2014 Call Contract"};
}

frame::Call call_of(const PayGasCmd& c) {
    // Here the gas pair is plain strings, hence add and not add_opt. Nothing is kept from an
    // earlier `call-contract`, so the route must be given again beside the payload hash.
    return {.method = "velkor_axelarPayGas",
            .params = frame::Params()
                          .add("payload_hash", c.payload_hash)
                          .add("source_chain", c.source_chain)
                          .add("destination_chain", c.destination_chain)
                          .add("destination_address", c.destination_address)
                          .add("gas_token", c.gas_token)
                          .add("gas_amount", c.gas_amount),
            .header = "Axelar \u2014 Pay Gas"};
}

frame::Call call_of(const GetMessageCmd& c) {
    return {.method = "velkor_axelarGetMessage",
            .params = frame::Params().add("payload_hash", c.payload_hash),
            .header = "Axelar \u2014 Get Message"};
}

// run_calls lives in another namespace and finds call_of through the command's type, so the
// overloads must stay in this namespace and not move into an unnamed one.
void run_axelar(const AxelarCommand& command) { frame::run_calls(command); }

VELKOR_COMMAND_WORD(AxelarCommand, run_axelar)

}  // namespace velkor::cli::axelar
