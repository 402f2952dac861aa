#pragma once
// `hyperlane`: the node's Hyperlane messaging service: chains and their
// domain ids, a dispatch's gas quote, dispatch, and message lookup. Domains
// go out as numbers, every other value as typed; replies as pretty JSON.
#include <cstdint>
#include <optional>
#include <string>
#include <variant>

#include "cli/answer_lines.hpp"
#include "cli/grammar/grammar.hpp"

namespace velkor::cli::hyperlane {

using ListChainsCmd =
    RpcOnlyCmd<TitledMethod<"velkor_hyperlaneListChains", "Hyperlane \u2014 velkor_hyperlaneListChains">>;

// `quote-dispatch` and `dispatch` take the same options, so that a quote is
// asked with exactly the options of the dispatch it prices.
template <bool Quote>
struct DispatchRecord {
    std::uint32_t origin_domain = 0;
    std::uint32_t destination_domain = 0;
    std::string recipient;
    std::string body_hex;
    std::optional<std::string> sender;
    std::optional<std::string> interchain_gas_payment;  // as typed, never a number
    std::string rpc;
};
using QuoteDispatchCmd = DispatchRecord<true>;
using DispatchCmd = DispatchRecord<false>;

struct GetMessageCmd {
    std::string message_id;
    std::string rpc;
};

using HyperlaneCommand = std::variant<ListChainsCmd, QuoteDispatchCmd, DispatchCmd, GetMessageCmd>;

VELKOR_DECLARE_GRAMMAR(HyperlaneCommand);

void run_hyperlane(const HyperlaneCommand& command);

}  // namespace velkor::cli::hyperlane
