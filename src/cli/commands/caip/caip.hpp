#pragma once
// `caip`: chain-agnostic identifiers computed by the node: the CAIP-2 id of
// its chain, the CAIP-10 id of an address and a CAIP-19 asset id. Values go
// as typed; replies are printed as pretty JSON.
#include <optional>
#include <string>
#include <variant>

#include "cli/answer_lines.hpp"
#include "cli/grammar/grammar.hpp"

namespace velkor::cli::caip {

using Caip2Cmd = RpcOnlyCmd<TitledMethod<"velkor_caip2", "CAIP-2">>;

struct Caip10Cmd {
    std::string address;
    std::string rpc;
};

struct Caip19Cmd {
    std::string kind;
    std::optional<std::string> token_id;
    std::optional<std::string> collection_id;
    std::optional<std::string> nft_token_id;
    std::string rpc;
};

using CaipCommand = std::variant<Caip2Cmd, Caip10Cmd, Caip19Cmd>;

VELKOR_DECLARE_GRAMMAR(CaipCommand);

void run_caip(const CaipCommand& command);

}  // namespace velkor::cli::caip
