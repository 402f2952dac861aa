#pragma once
// `moe`: a node's expert-parallel serving of mixture-of-experts models: shard
// maps, dispatch plans, the replication policy and catalog topology of a
// model; loading and unloading expert and gate weights; preparing per-expert
// weight blobs; and one layer's forward pass over a local file of hidden
// states. Every sub-command prints a title, makes one call and prints the
// node's answer as pretty JSON.
#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "cli/grammar/grammar.hpp"

namespace velkor::cli::moe {

struct ShardMapCmd {
    std::string rpc;
    std::string model_id;
};

struct PlanDispatchCmd {
    std::string rpc;
    std::string model_id;
    std::string routings_json;  // a local JSON file
    bool allow_cold = false;
};

struct RpcOnly {
    std::string rpc;
};

struct CatalogShapeCmd {
    std::string rpc;
    std::string model_id;
};

struct LoadExpertCmd {
    std::string rpc;
    std::string model_id;
    std::uint32_t layer = 0;
    std::uint32_t expert = 0;
    std::optional<std::string> file;  // a local safetensors file, or
    std::optional<std::string> uri;   // a velkor://blob URI
};

struct LoadGateCmd {
    std::string rpc;
    std::string model_id;
    std::uint32_t layer = 0;
    std::optional<std::string> file;
    std::optional<std::string> uri;
};

struct UnloadExpertCmd {
    std::string rpc;
    std::string model_id;
    std::uint32_t layer = 0;
    std::uint32_t expert = 0;
};

struct UnloadGateCmd {
    std::string rpc;
    std::string model_id;
    std::uint32_t layer = 0;
};

struct StatusCmd {
    std::string rpc;
};

struct PrepareExpertsCmd {
    std::string rpc;
    std::string model_id;
    std::uint32_t layer = 0;
    std::vector<std::uint32_t> experts;  // empty: every expert of the layer
    bool no_gate = false;
    std::optional<std::string> quant;
    std::optional<std::string> quant_json;  // JSON text given inline
};

struct PrepareStatusCmd {
    std::string rpc;
    std::string job_id;
};

struct ForwardCmd {
    std::string rpc;
    std::string model_id;
    std::uint32_t layer = 0;
    std::uint32_t d_model = 0;
    std::string hidden_file;  // raw little-endian f32 values
    std::optional<std::uint32_t> top_k;
    bool allow_cold = false;
    std::optional<std::string> out_file;
};

using MoeCommand = std::variant<ShardMapCmd, PlanDispatchCmd, RpcOnly, CatalogShapeCmd, LoadExpertCmd, LoadGateCmd,
                                UnloadExpertCmd, UnloadGateCmd, StatusCmd, PrepareExpertsCmd, PrepareStatusCmd,
                                ForwardCmd>;

VELKOR_DECLARE_GRAMMAR(MoeCommand);

void run_moe(const MoeCommand& command);

}  // namespace velkor::cli::moe
