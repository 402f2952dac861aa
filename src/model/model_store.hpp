#pragma once
// The models directory as the model host sees it: where a catalog model's
// GGUF file (or its shards) and its projector live, whether it is present,
// its size on disk, its deletion, and the size check after a download.
// Everything is derived from names under the directory; there is no index.
//
//   MODELS/ID.gguf             single-file model (ID.gguf.tmp while it downloads)
//   MODELS/ID.mmproj.gguf      multimodal projector (ID.mmproj.gguf.tmp while it downloads)
//   MODELS/ID/                 sharded model, shards under their hub names
//   MODELS/ID.tmp/             shards of a download in progress
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "types/roles.hpp"

namespace velkor::model {

// Fetches models from, and publishes them to, verified providers of the
// network. This program installs no implementation.
class PeerStore {
public:
    virtual ~PeerStore() = default;
    // The artifact's complete bytes; throws velkor::Error.
    virtual std::vector<std::uint8_t> fetch(const types::ContentUri& uri) = 0;
    // The name under which the file was published; throws velkor::Error.
    virtual types::ContentUri publish(const std::filesystem::path& file) = 0;
};

// The parsed name of a sharded model's first file: prefix-00001-of-NNNNNsuffix.
struct ShardPattern {
    std::string prefix;
    std::uint32_t count = 1;
    std::string suffix;

    // "{prefix}-{i:05}-of-{count:05}{suffix}"
    std::string shard_name(std::uint32_t i) const;
    bool operator==(const ShardPattern&) const = default;
};

std::optional<ShardPattern> parse_shard_pattern(std::string_view file);

// The first shard of a sharded model present on disk.
std::optional<std::filesystem::path> find_sharded_model(const std::filesystem::path& models_dir,
                                                        const std::string& id);
// The first shard when present, else MODELS/ID.gguf (whether or not it exists).
std::filesystem::path resolve_model_path(const std::filesystem::path& models_dir, const std::string& id);
std::filesystem::path mmproj_path(const std::filesystem::path& models_dir, const std::string& id);

// Checks the model's main file after a download against the catalog's size
// (0: no size). Throws ModelError (Download, ChecksumMismatch).
void verify_download(const std::filesystem::path& models_dir, const std::string& id,
                     std::uint64_t expected_bytes);

struct ModelStore {
    std::filesystem::path models_dir;
    std::shared_ptr<PeerStore> peer_store;

    bool has_model_file(const std::string& id) const;
    // Whether an unfinished download left files behind (ID.gguf.tmp, ID.tmp/,
    // ID.mmproj.gguf.tmp).
    bool has_partial_download(const std::string& id) const;
    std::optional<std::uint64_t> size_on_disk(const std::string& id) const;
    // Removes the model's files, partial downloads included; finding nothing
    // is no error. Throws ModelError.
    void delete_model(const std::string& id) const;
};

// Whether a model id can name files under the models directory: not empty,
// no path separator, not "." or "..", no NUL.
bool is_safe_model_id(std::string_view id);

}  // namespace velkor::model
