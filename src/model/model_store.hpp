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
//
// A download holds a lock on its temporary file (or its shards' folder) from
// its start until that file is in place or given up, so that two downloads of
// one model never write into one file: the second waits for the first.
#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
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

// The name a file downloads under until it is complete: `dest` with its
// extension replaced by "gguf.tmp" (MODELS/ID.gguf.tmp, MODELS/ID.mmproj.gguf.tmp).
std::filesystem::path download_temp_path(const std::filesystem::path& dest);
// The folder the shards of a sharded model collect in: MODELS/ID.tmp.
std::filesystem::path shard_staging_dir(const std::filesystem::path& models_dir, const std::string& id);

// One download's hold on its temporary file or shard folder, for the whole
// download. Taking it creates the file (or the folder, whose parent must
// exist) when missing; while another download holds it, one line says so on
// the log and the taker waits. The lock goes with the object; whatever was
// written stays. When the holder put its file in place or removed it, the
// taker locks what is at the path afterwards, so a lock is always on the
// file the path names at that moment. The path is the store's own name: a
// symbolic link there, live or dangling, is removed and the file (or folder)
// made in its place, never followed. Throws ModelError::download when the
// file cannot be created or opened, when what is at the path is no regular
// file (no folder), and when the path keeps changing under it (a bounded
// number of rounds). On a file system without locks, a warning says so and
// the download goes on unlocked.
class DownloadLock {
public:
    enum class Kind { File, Directory };
    DownloadLock(std::filesystem::path path, Kind kind, const std::string& label);
    ~DownloadLock();
    DownloadLock(const DownloadLock&) = delete;
    DownloadLock& operator=(const DownloadLock&) = delete;

    // The open file (or folder) under the lock.
    int fd() const { return fd_; }
    // Whether the path still names the locked file: no one removed or replaced it.
    bool holds_path() const;
    // Throws ModelError::download unless the path still names the locked
    // file, which is about to be renamed to `dest`.
    void check_held(const std::filesystem::path& dest) const;
    // Whether a download this one waited for moved the file it held to
    // `dest`: that download finished, and `dest` is its verified result.
    bool finished_by_other(const std::filesystem::path& dest) const;
    // Removes the path when it still names the locked file (a folder only
    // when empty). The lock stays until the object goes.
    void remove() const;
    // The same, only when this download created the file: a download that
    // wrote nothing leaves nothing.
    void remove_if_created() const;

private:
    std::filesystem::path path_;
    Kind kind_;
    int fd_ = -1;
    bool created_ = false;
    std::vector<std::pair<dev_t, ino_t>> waited_for_;  // files held by the downloads waited for
};

// Whether a download running now holds `partial` (a temporary file or shard folder).
bool download_under_way(const std::filesystem::path& partial);

// Checks the model's main file after a download against the catalog's size
// (0: no size). Throws ModelError (Download, ChecksumMismatch).
void verify_download(const std::filesystem::path& models_dir, const std::string& id,
                     std::uint64_t expected_bytes);

struct ModelStore {
    std::filesystem::path models_dir;
    std::shared_ptr<PeerStore> peer_store;

    bool has_model_file(const std::string& id) const;
    // Whether an unfinished download left files behind (ID.gguf.tmp, ID.tmp/,
    // ID.mmproj.gguf.tmp): whatever is at those names, a link included.
    bool has_partial_download(const std::string& id) const;
    std::optional<std::uint64_t> size_on_disk(const std::string& id) const;
    // Removes the model's files, partial downloads included (a link at a
    // partial download's name is removed, never followed); finding nothing
    // is no error. Throws ModelError, also before anything is removed when a
    // download of the model is under way.
    void delete_model(const std::string& id) const;
};

// Whether a model id can name files under the models directory: not empty,
// no path separator, not "." or "..", no NUL.
bool is_safe_model_id(std::string_view id);

}  // namespace velkor::model
