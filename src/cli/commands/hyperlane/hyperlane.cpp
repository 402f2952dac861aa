/*
 * Turns the `hyperlane` subcommands into node requests. The grammar part describes the options,
 * and the two dispatch forms share one option table. After parsing, run_hyperlane hands the
 * command variant to the shared runner, with a call_of overload here giving the method, params and
 * header of a command. The chain listing has no call_of here, because its method and title are
 * part of its type.
 */
#include "cli/commands/hyperlane/hyperlane.hpp"

#include <string>

#include "cli/args.hpp"
#include "cli/commands/words.hpp"
#include "cli/frame.hpp"

namespace velkor::cli::hyperlane {

namespace {

// A template, because the member pointers need the concrete record type; each of the two records
// gets its own table. The array is static since the spec is made from a span over it and is
// returned by reference: a local array would be gone by the time the parser reads it.
template <class Self>
const grammar::CommandSpec& dispatch_spec() {
    using namespace grammar;
    static constexpr ArgSpec args_[] = {
        opt<&Self::origin_domain>("origin_domain", "origin-domain").value_name("ORIGIN_DOMAIN"),
        opt<&Self::destination_domain>("destination_domain", "destination-domain").value_name("DESTINATION_DOMAIN"),
        opt<&Self::recipient>("recipient", "recipient").value_name("RECIPIENT"),
        opt<&Self::body_hex>("body_hex", "body-hex").value_name("BODY_HEX"),
        opt<&Self::sender>("sender", "sender").value_name("SENDER"),
        opt<&Self::interchain_gas_payment>("interchain_gas_payment", "interchain-gas-payment")
            .value_name("INTERCHAIN_GAS_PAYMENT"),
        args::rpc_bare<&Self::rpc>()};
    static constexpr CommandSpec spec_ = record<Self>(std::span<const ArgSpec>(args_));
    return spec_;
}

}  // namespace

VELKOR_GRAMMAR_FN(QuoteDispatchCmd) { return dispatch_spec<QuoteDispatchCmd>(); }
VELKOR_GRAMMAR_FN(DispatchCmd) { return dispatch_spec<DispatchCmd>(); }

VELKOR_ARGS(GetMessageCmd,
    opt<&Self::message_id>("message_id", "message-id").value_name("MESSAGE_ID"),
    args::rpc_bare<&Self::rpc>())

VELKOR_SUBCOMMANDS(HyperlaneCommand,
    {"list-chains", "List supported Hyperlane chains and their canonical domain ids"},
    {"quote-dispatch", "Quote the interchain gas payment for a dispatch"},
    {"dispatch", "Dispatch a Hyperlane message"},
    {"get-message", "Look up a Hyperlane message by id"})

namespace {

// A dispatch or its quote: the header names the method sent.
template <bool Quote>
frame::Call dispatch_call(const DispatchRecord<Quote>& c, std::string_view method) {
    // The values go out as parsed, with no check here of the recipient or the hex body. A quote is
    // headed "Hyperlane — velkor_hyperlaneQuoteDispatch", and a dispatch the same way with its own
    // method.
    return {.method = method,
            .params = frame::Params()
                          .add("origin_domain", c.origin_domain)
                          .add("destination_domain", c.destination_domain)
                          .add("recipient", c.recipient)
                          .add("body_hex", c.body_hex)
                          .add_opt("sender", c.sender)
                          .add_opt("interchain_gas_payment", c.interchain_gas_payment),
            .header = "Hyperlane \u2014 " + std::string(method)};
}

}  // namespace

frame::Call call_of(const QuoteDispatchCmd& c) { return dispatch_call(c, "velkor_hyperlaneQuoteDispatch"); }

frame::Call call_of(const DispatchCmd& c) { return dispatch_call(c, "velkor_hyperlaneDispatch"); }

frame::Call call_of(const GetMessageCmd& c) {
    return {.method = "velkor_hyperlaneGetMessage",
            .params = frame::Params().add("message_id", c.message_id),
            .header = "Hyperlane \u2014 Get Message"};
}

void run_hyperlane(const HyperlaneCommand& command) { frame::run_calls(command); }

VELKOR_COMMAND_WORD(HyperlaneCommand, run_hyperlane)

}  // namespace velkor::cli::hyperlane
