#pragma once
// `erc7683`: the node's ERC-7683 cross-chain intent settler. Orders and fill
// records are read, listed and recorded; every value goes out as typed and
// every answer is printed as pretty JSON.
#include <cstdint>
#include <optional>
#include <string>
#include <variant>

#include "cli/grammar/grammar.hpp"

namespace velkor::cli::erc7683 {

struct Erc7683GetCmd {
    std::string order_id;
    std::string rpc;
};

struct Erc7683ListCmd {
    std::optional<std::string> state;
    std::optional<std::uint32_t> dest_chain;
    std::optional<std::uint64_t> limit;
    std::string rpc;
};

struct Erc7683RecordFillCmd {
    std::string order_id;
    std::uint32_t origin_chain_id = 0;
    std::string origin_settler;
    std::string filler;
    std::string recipient;
    std::string fill_tx_hash;
    std::int64_t filled_at_ms = 0;
    std::string proof_route;
    std::string outputs_json;
    std::string rpc;
};

struct Erc7683GetFillCmd {
    std::string order_id;
    std::uint32_t origin_chain_id = 0;
    std::string rpc;
};

struct Erc7683ListFillsCmd {
    std::string rpc;
};

using Erc7683Command =
    std::variant<Erc7683GetCmd, Erc7683ListCmd, Erc7683RecordFillCmd, Erc7683GetFillCmd, Erc7683ListFillsCmd>;

VELKOR_DECLARE_GRAMMAR(Erc7683Command);

// Runs one `erc7683` sub-command; failures are thrown as velkor::Error.
void run_erc7683(const Erc7683Command& command);

}  // namespace velkor::cli::erc7683
