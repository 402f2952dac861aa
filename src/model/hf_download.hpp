#pragma once
// Model acquisition from the model hub: one repository file streamed to disk
// (token, gated check, progress, length and SHA-256 checks, atomic rename),
// and a whole catalog model with its shards and projector.
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "catalog/catalog.hpp"
#include "model/model_store.hpp"
#include "model/watch.hpp"

namespace velkor::model {

enum class DownloadPhase : std::uint8_t { Pending = 0, Downloading = 1, Complete = 2 };

struct DownloadProgress {
    std::string label;
    DownloadPhase phase = DownloadPhase::Pending;
    double percent = 0.0;
    std::uint64_t bytes_done = 0;
    std::uint64_t bytes_total = 0;  // 0: no total

    bool operator==(const DownloadProgress&) const = default;
};

using ProgressChannel = std::shared_ptr<Watch<DownloadProgress>>;
inline ProgressChannel make_progress_channel() {
    return std::make_shared<Watch<DownloadProgress>>(DownloadProgress{});
}

enum class SourcePolicy : std::uint8_t { NetworkFirst = 0, NetworkOnly = 1, HubOnly = 2 };

struct VerifiedSource {
    std::optional<std::string> expected_sha256;  // hex, either case
    types::ContentUri uri;
};

// The hub's origin: HF_ENDPOINT (trailing "/" removed) when set, else the
// public hub.
std::string hub_base_url();

// HF_TOKEN, HUGGING_FACE_HUB_TOKEN, the token file under the data directory,
// then the hub client's own token file: the first non-blank one, trimmed.
std::optional<std::string> hf_token();

std::string hub_error_message(std::uint16_t status, const std::string& repo, bool token_sent);

// Streams one repository file into `temp_path` and renames it to `dest`,
// holding the lock on `temp_path` all along (see DownloadLock): a download of
// the same file under way elsewhere is waited for, and when it put the file
// in place, that file is the result and nothing is fetched. Only a file
// whose size is what the answer and the hub announced, and whose SHA-256 is
// the one the hub gives (when it gives one), takes the name `dest`.
// `expected_bytes` is the caller's idea of the size (0: none). Throws
// ModelError (Download, or ChecksumMismatch when the hub's SHA-256 differs).
void download_hub_file(const std::string& label, const std::string& repo, const std::string& file,
                       const std::filesystem::path& dest, const std::filesystem::path& temp_path,
                       std::uint64_t expected_bytes, const ProgressChannel& progress);

// Brings a catalog model onto disk; gives the path of its main file (the
// file, or its first shard). A sharded model's download holds the lock on
// its staging folder as a file's does on its temporary file. Throws ModelError.
std::filesystem::path download_model(const ModelStore& store, const catalog::CatalogEntry& entry,
                                     const std::optional<VerifiedSource>& source,
                                     const ProgressChannel& progress, SourcePolicy policy);

// The model's projector when the catalog names one; never fails (a failure
// is a warning and the model serves text only).
void download_mmproj(const std::filesystem::path& models_dir, const catalog::CatalogEntry& entry,
                     const ProgressChannel& progress, SourcePolicy policy);

}  // namespace velkor::model
