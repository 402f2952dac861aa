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
#include <optional>
#include <string>
#include <string_view>

#include "cli/grammar/grammar.hpp"

namespace velkor::cli::args {

namespace detail {
inline std::optional<std::string> non_empty_path(std::string_view raw) {
    if (raw.empty()) return std::string("a path is required but none was supplied");
    return std::nullopt;
}
}  // namespace detail

// `--<long> <ID>` naming a file-system path: any bytes but none at all; the
// file itself is not examined while parsing.
template <auto M>
constexpr grammar::ArgSpec path(std::string_view id, std::string_view long_name) {
    grammar::ArgSpec a = grammar::opt<M>(id, long_name).path_bytes();
    a.validate = &detail::non_empty_path;
    return a;
}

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

// `--admin-token ADMIN_TOKEN`, falling back to VELKOR_ADMIN_TOKEN, whose
// value help never shows. Required when the field is a plain text; chain
// `.help(...)` for the record's text.
template <auto M>
constexpr grammar::ArgSpec admin_token() {
    return grammar::opt<M>("admin_token", "admin-token").env_var("VELKOR_ADMIN_TOKEN");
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
