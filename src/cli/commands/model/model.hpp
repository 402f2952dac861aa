#pragma once
// `model`: the user's handle on AI models. Local sub-commands work on the
// built-in catalog, the models directory and the configuration's list of
// served models (list, info, download and serve without a node, delete);
// node sub-commands send one JSON-RPC request and print the answer
// (download and serve with a node, stop, progress, endpoints, discovery,
// hashes, pruning, sealed models, the territorial policy).
#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "catalog/catalog.hpp"
#include "cli/grammar/grammar.hpp"
#include "cli/json.hpp"

namespace velkor::cli::model {

// `list`
struct ModelListCmd {
    bool downloaded = false;
    bool serving = false;
    std::optional<std::string> family;
    std::string format;
};

// `territory`
struct ModelTerritoryCmd {
    std::string rpc;
};

// `info`
struct ModelInfoCmd {
    std::string model_id;
};

// `download`: without `--rpc` onto this machine, with it on that node.
struct ModelDownloadCmd {
    std::string model_id;
    std::optional<std::string> rpc;
    std::optional<std::string> source;
};

// `serve`: without `--rpc` and `--engine` into this process; otherwise on a node.
struct ModelServeCmd {
    std::string model_id;
    std::optional<std::string> rpc;
    bool cluster = false;
    bool force_single = false;
    bool private_ = false;
    bool gated = false;
    std::optional<std::string> engine;
    std::optional<std::string> base_url;
    std::optional<std::string> upstream_model;
    std::optional<std::string> api_key;
    std::optional<std::string> admin_token;
    bool no_speculative = false;
};

// `stop`
struct ModelStopCmd {
    std::string model_id;
    std::string rpc;
    std::optional<std::string> admin_token;
};

// `delete`
struct ModelDeleteCmd {
    std::string model_id;
    bool yes = false;
};

// `endpoints`
struct ModelEndpointsCmd {
    std::string format;
    std::string rpc;
};

// `endpoint`
struct ModelEndpointCmd {
    std::string id;
    std::string format;
    std::string rpc;
};

// `discover`
struct ModelDiscoverCmd {
    std::optional<std::string> category;
    std::optional<std::string> name;
    std::uint32_t limit = 20;
    std::string rpc;
};

// `progress`
struct ModelProgressCmd {
    std::string model_id;
    std::string rpc;
};

// `get-hash`
struct ModelGetHashCmd {
    std::string model_id;
    std::string rpc;
    std::string format;
};

// `list-hashes`
struct ModelListHashesCmd {
    std::string rpc;
    std::string format;
};

// `record-hash`
struct ModelRecordHashCmd {
    std::string model_id;
    std::string files;
    std::string rpc;
};

// `register-endpoint`
struct ModelRegisterEndpointCmd {
    std::string model_id;
    std::string api_endpoint;
    std::string rpc;
    std::optional<std::string> provider;
};

// `unregister-endpoint`
struct ModelUnregisterEndpointCmd {
    std::string instance_id;
    std::string rpc;
};

// `prune`
struct ModelPruneCmd {
    std::string rpc;
    std::string format;
};

// `seal`
struct ModelSealCmd {
    std::string model_id;
    std::string path;
    std::string owner_did;
    std::vector<std::string> recipients;
    std::optional<std::string> artifact_name;
    std::optional<std::uint64_t> shard_bytes;
    std::string rpc;
    std::optional<std::string> admin_token;
    std::string format;
};

// `install-sealed`
struct ModelInstallSealedCmd {
    std::string recipient_did;
    std::optional<std::string> model_id;
    std::optional<std::string> manifest_file;
    std::string rpc;
    std::optional<std::string> admin_token;
    std::string format;
};

// `sealed-list`
struct ModelSealedListCmd {
    std::string rpc;
    std::string format;
};

// `sealed-get`
struct ModelSealedGetCmd {
    std::string model_id;
    std::optional<std::string> out;
    std::string rpc;
};

// `recipient-key`
struct ModelRecipientKeyCmd {
    std::string rpc;
    std::string format;
};

using ModelCommand =
    std::variant<ModelListCmd, ModelTerritoryCmd, ModelInfoCmd, ModelDownloadCmd, ModelServeCmd, ModelStopCmd,
                 ModelDeleteCmd, ModelEndpointsCmd, ModelEndpointCmd, ModelDiscoverCmd, ModelProgressCmd,
                 ModelGetHashCmd, ModelListHashesCmd, ModelRecordHashCmd, ModelRegisterEndpointCmd,
                 ModelUnregisterEndpointCmd, ModelPruneCmd, ModelSealCmd, ModelInstallSealedCmd,
                 ModelSealedListCmd, ModelSealedGetCmd, ModelRecipientKeyCmd>;

VELKOR_DECLARE_GRAMMAR(ModelCommand);

// Runs the chosen sub-command; throws velkor::Error on failure.
void run_model(const ModelCommand& command);

// A size in decimal units: "4.7 GB", "1.0 MB" (one decimal), whole
// kilobytes rounded down below 1,000,000 bytes ("0 KB" for 999 bytes).
std::string format_model_size(std::uint64_t bytes);

// One catalog model as `list --format json` shows it, with its local state.
ordered_json catalog_row_json(const catalog::CatalogEntry& entry, bool downloaded, bool served);

}  // namespace velkor::cli::model
