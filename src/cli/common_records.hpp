#pragma once
// Argument records that many command groups share field for field, with the
// call they make. Each use is its own type, named by the JSON-RPC method it
// calls, so that a group's variant keeps one alternative per sub-command and
// the whole sub-command is one line:
//
//   using EmbedImageCatalogCmd = RpcOnlyCmd<Method<"velkor_listVisionCatalog">>;   // sends {}
//   using EmbedImageUnloadCmd = ModelRpcCmd<Method<"velkor_unloadVisionModel">>;   // {"model_id": --model}
//
// The grammars and the `call_of` overloads below are templates found by
// argument-dependent lookup, like the functions VELKOR_ARGS defines; a
// group runs them with `frame::run_calls`.
#include <algorithm>
#include <cstddef>
#include <span>
#include <string>
#include <string_view>

#include "cli/args.hpp"
#include "cli/frame.hpp"
#include "cli/grammar/grammar.hpp"

namespace velkor::cli {

// A method name as a template argument.
template <std::size_t N>
struct MethodName {
    char text[N];
    constexpr MethodName(const char (&name)[N]) { std::copy_n(name, N, text); }  // NOLINT: implicit by design
};

template <MethodName Name>
struct Method {
    static constexpr std::string_view method{Name.text, sizeof(Name.text) - 1};
};

// Only `--rpc` (default endpoint, no help text).
template <class Calls>
struct RpcOnlyCmd {
    std::string rpc;
};

// `--model MODEL` (required, no help text) and `--rpc` (no help text).
template <class Calls>
struct ModelRpcCmd {
    std::string model;
    std::string rpc;
};

template <class Calls>
const grammar::CommandSpec& command_spec(std::type_identity<RpcOnlyCmd<Calls>>) {
    using Self = RpcOnlyCmd<Calls>;
    static constexpr grammar::ArgSpec args_[] = {args::rpc_bare<&Self::rpc>()};
    static constexpr grammar::CommandSpec spec_ = grammar::record<Self>(std::span<const grammar::ArgSpec>(args_));
    return spec_;
}

template <class Calls>
const grammar::CommandSpec& command_spec(std::type_identity<ModelRpcCmd<Calls>>) {
    using Self = ModelRpcCmd<Calls>;
    static constexpr grammar::ArgSpec args_[] = {args::model<&Self::model>(), args::rpc_bare<&Self::rpc>()};
    static constexpr grammar::CommandSpec spec_ = grammar::record<Self>(std::span<const grammar::ArgSpec>(args_));
    return spec_;
}

template <class Calls>
frame::Call call_of(const RpcOnlyCmd<Calls>&) {
    return {.method = Calls::method};
}

template <class Calls>
frame::Call call_of(const ModelRpcCmd<Calls>& c) {
    return {.method = Calls::method, .params = frame::Params().add("model_id", c.model)};
}

}  // namespace velkor::cli
