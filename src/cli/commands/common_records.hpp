#pragma once
// Argument records that many command groups share field for field. Each use
// names its own type through a tag, so that a group's variant keeps one
// alternative per sub-command:
//
//   using EmbedImageCatalogCmd = RpcOnlyCmd<struct EmbedImageCatalogTag>;
//   using EmbedImageUnloadCmd = ModelRpcCmd<struct EmbedImageUnloadTag>;
//
// The grammars below are templates found by argument-dependent lookup like
// the ones the VELKOR_ARGS macro defines.
#include <span>
#include <string>

#include "cli/commands/args.hpp"
#include "cli/grammar/grammar.hpp"

namespace velkor::cli {

// Only `--rpc` (default endpoint, no help text).
template <class Tag>
struct RpcOnlyCmd {
    std::string rpc;
};

// `--model MODEL` (required, no help text) and `--rpc` (no help text).
template <class Tag>
struct ModelRpcCmd {
    std::string model;
    std::string rpc;
};

template <class Tag>
const grammar::CommandSpec& command_spec(std::type_identity<RpcOnlyCmd<Tag>>) {
    using Self = RpcOnlyCmd<Tag>;
    static constexpr grammar::ArgSpec args_[] = {args::rpc_bare<&Self::rpc>()};
    static constexpr grammar::CommandSpec spec_ = grammar::record<Self>(std::span<const grammar::ArgSpec>(args_));
    return spec_;
}

template <class Tag>
const grammar::CommandSpec& command_spec(std::type_identity<ModelRpcCmd<Tag>>) {
    using Self = ModelRpcCmd<Tag>;
    static constexpr grammar::ArgSpec args_[] = {args::model<&Self::model>(), args::rpc_bare<&Self::rpc>()};
    static constexpr grammar::CommandSpec spec_ = grammar::record<Self>(std::span<const grammar::ArgSpec>(args_));
    return spec_;
}

}  // namespace velkor::cli
