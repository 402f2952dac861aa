#pragma once
// Argument declarations that nearly every command record repeats, so that a
// record's grammar table states only what is particular to it.
//
//   VELKOR_ARGS(GetChallengeCmd,
//       pos<&Self::challenge_id>("challenge_id").help("Challenge id (UUID)"),
//       args::format<&Self::format>(),
//       args::rpc<&Self::rpc>())
//
// All of them are constexpr ArgSpec values; chain further builder calls on
// them when a record needs something else (`args::rpc<&Self::rpc>().help("RPC endpoint to query")`).
#include "cli/grammar/grammar.hpp"

namespace velkor::cli::args {

// `--rpc RPC`, default "http://127.0.0.1:8545", help "RPC endpoint".
template <auto M>
constexpr grammar::ArgSpec rpc() {
    return grammar::opt<M>("rpc", "rpc").def(grammar::kDefaultRpc).help("RPC endpoint");
}

// `--rpc RPC` with the same default and no help text.
template <auto M>
constexpr grammar::ArgSpec rpc_bare() {
    return grammar::opt<M>("rpc", "rpc").def(grammar::kDefaultRpc);
}

// `--format FORMAT`, default "text", help "Output format (text, json)". Any
// text is accepted; the run operation compares it with "json" exactly.
template <auto M>
constexpr grammar::ArgSpec format() {
    return grammar::opt<M>("format", "format").def("text").help("Output format (text, json)");
}

// `--model MODEL`, required, with the given help text (none when empty).
template <auto M>
constexpr grammar::ArgSpec model(std::string_view help = {}) {
    return grammar::opt<M>("model", "model").help(help);
}

}  // namespace velkor::cli::args
