#pragma once
// A token transfer through one of the node's bridge adapters (`ccip bridge`,
// `wormhole bridge`): the same six-member request and the same refusal rule.
#include <string_view>

#include "cli/frame.hpp"
#include "cli/json.hpp"

namespace velkor::cli::adapter_bridge {

// {source_chain, dest_chain, asset, amount, sender, recipient}: every value
// the typed text.
template <class Record>
ordered_json request(const Record& c) {
    return frame::Params()
        .add("source_chain", c.source_chain)
        .add("dest_chain", c.dest_chain)
        .add("asset", c.asset)
        .add("amount", c.amount)
        .add("sender", c.sender)
        .add("recipient", c.recipient);
}

// An answer whose `status` is a string, whatever it says, is the adapter's
// refusal: "Transfer <status>: <error>" in the error style, the registered
// adapters when the answer lists them, and the run fails.
void fail_if_refused(const ordered_json& answer);

}  // namespace velkor::cli::adapter_bridge
