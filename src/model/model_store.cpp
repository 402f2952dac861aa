#include "model/model_store.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>

#include <fmt/format.h>

#include "model/error.hpp"
#include "model/log.hpp"
#include "types/utf8.hpp"

namespace velkor::model {

namespace fs = std::filesystem;

namespace {

// An entry whose metadata can be read.
bool exists_entry(const fs::path& p) {
    std::error_code ec;
    const auto st = fs::status(p, ec);
    return !ec && fs::exists(st);
}

// An entry of any kind at the path itself: a symbolic link counts, live or
// dangling.
bool present_entry(const fs::path& p) {
    std::error_code ec;
    const auto st = fs::symlink_status(p, ec);
    return !ec && fs::exists(st);
}

// A directory that is not a symbolic link.
bool is_real_dir(const fs::path& p) {
    std::error_code ec;
    const auto st = fs::symlink_status(p, ec);
    return !ec && fs::is_directory(st);
}

std::string os_text(const std::error_code& ec) {
    return ec.category() == std::system_category() || ec.category() == std::generic_category()
               ? os_error_text(ec.value())
               : ec.message();
}

// The file behind a descriptor, and behind a path (links not followed).
std::optional<std::pair<dev_t, ino_t>> identity_of(int fd) {
    struct stat st {};
    if (::fstat(fd, &st) != 0) return std::nullopt;
    return std::pair{st.st_dev, st.st_ino};
}

std::optional<std::pair<dev_t, ino_t>> identity_at(const fs::path& p) {
    struct stat st {};
    if (::lstat(p.c_str(), &st) != 0) return std::nullopt;
    return std::pair{st.st_dev, st.st_ino};
}

// The rounds open_partial and DownloadLock go through while the name they
// work on changes under them (a file removed between two opens, a link put
// back as soon as it is removed, a holder that moved its file away): each
// round follows a change someone else made, and a name that keeps changing
// is given up rather than tried for ever.
constexpr int kNameRounds = 100;

// Whether a symbolic link is at `path` itself.
bool is_link(const fs::path& path) {
    struct stat st {};
    return ::lstat(path.c_str(), &st) == 0 && S_ISLNK(st.st_mode);
}

// Opens a download's file (or folder), creating it when missing; -1 with
// errno on failure. The name is the store's own: a symbolic link there, live
// or dangling, is removed and the file made in its place, never followed.
// Throws ModelError::download when what is there is no regular file, or when
// the name kept changing.
int open_partial(const fs::path& path, DownloadLock::Kind kind, bool& created) {
    created = false;
    // After an open of what was at the name failed with `open_errno`:
    // whether to go round once more (the entry went, or a link there was
    // removed); else false with errno set.
    const auto once_more = [&](int open_errno) {
        if (open_errno == ENOENT) return true;
        if (!is_link(path)) {
            errno = open_errno;
            return false;
        }
        return ::unlink(path.c_str()) == 0 || errno == ENOENT;
    };
    for (int round = 0; round < kNameRounds; ++round) {
        if (kind == DownloadLock::Kind::Directory) {
            if (::mkdir(path.c_str(), 0755) == 0) created = true;
            else if (errno != EEXIST) return -1;
            const int fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
            if (fd >= 0) return fd;
            created = false;
            if (once_more(errno)) continue;
            return -1;
        }
        int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
        if (fd >= 0) {
            created = true;
            return fd;
        }
        if (errno != EEXIST) return -1;
        // Not blocking: whatever is at the name must not hold the download
        // up before it is known to be a regular file.
        fd = ::open(path.c_str(), O_RDWR | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
        if (fd < 0) {
            // Removed between the two opens, or a link in the file's place.
            if (once_more(errno)) continue;
            return -1;
        }
        struct stat st {};
        if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
            ::close(fd);
            throw ModelError::download(fmt::format("Failed to create temp file: {} is not a regular file", path.string()));
        }
        const int flags = ::fcntl(fd, F_GETFL);
        if (flags >= 0) ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
        return fd;
    }
    throw ModelError::download(
        fmt::format("Failed to open {}: it kept changing while it was being opened", path.string()));
}

}  // namespace

fs::path download_temp_path(const fs::path& dest) {
    fs::path t = dest;
    t.replace_extension("gguf.tmp");
    return t;
}

fs::path shard_staging_dir(const fs::path& models_dir, const std::string& id) { return models_dir / (id + ".tmp"); }

DownloadLock::DownloadLock(fs::path path, Kind kind, const std::string& label) : path_(std::move(path)), kind_(kind) {
    auto log = model_logger(kLogHfDownload);
    bool said = false;
    // A round that waited for another download ends with that download; one
    // that did not means the path changed at once under this one.
    int unwaited_rounds = 0;
    for (;;) {
        bool created = false;
        const int fd = open_partial(path_, kind_, created);
        if (fd < 0) {
            const std::string why = os_error_text(errno);
            if (kind_ == Kind::Directory)
                throw ModelError::download(fmt::format("Failed to create shard tmp dir {}: {}", path_.string(), why));
            throw ModelError::download("Failed to create temp file: " + why);
        }
        int rc;
        while ((rc = ::flock(fd, LOCK_EX | LOCK_NB)) != 0 && errno == EINTR) {
        }
        const bool waits = rc != 0 && errno == EWOULDBLOCK;
        if (waits) {
            if (!said) {
                log->info("{}: another download is writing {}; waiting for it to finish", label, path_.string());
                said = true;
            }
            if (const auto held = identity_of(fd)) waited_for_.push_back(*held);
            while ((rc = ::flock(fd, LOCK_EX)) != 0 && errno == EINTR) {
            }
        }
        if (rc != 0) {
            // A file system without locks: the download still runs.
            log->warn("{}: cannot lock {} ({}); a second download of it at the same time would spoil it", label,
                      path_.string(), os_error_text(errno));
        }
        fd_ = fd;
        created_ = created;
        if (rc != 0 || holds_path()) return;
        // The holder moved its file into place or removed it: take the one
        // the path names now.
        ::close(fd);
        fd_ = -1;
        if (!waits && ++unwaited_rounds >= kNameRounds)
            throw ModelError::download(
                fmt::format("Failed to lock {}: it kept changing while it was being locked", path_.string()));
    }
}

DownloadLock::~DownloadLock() {
    if (fd_ >= 0) ::close(fd_);
}

bool DownloadLock::holds_path() const {
    const auto mine = identity_of(fd_);
    return mine && mine == identity_at(path_);
}

void DownloadLock::check_held(const fs::path& dest) const {
    if (holds_path()) return;
    if (kind_ == Kind::Directory)
        throw ModelError::download(fmt::format(
            "Failed to finalize shard dir {} -> {}: the folder was removed or replaced during the download",
            path_.string(), dest.string()));
    throw ModelError::download(
        fmt::format("Failed to rename {} -> {}: the temporary file was removed or replaced during the download",
                    path_.string(), dest.string()));
}

bool DownloadLock::finished_by_other(const fs::path& dest) const {
    const auto there = identity_at(dest);
    return there && std::find(waited_for_.begin(), waited_for_.end(), *there) != waited_for_.end();
}

void DownloadLock::remove() const {
    if (!holds_path()) return;
    if (kind_ == Kind::Directory) ::rmdir(path_.c_str());
    else ::unlink(path_.c_str());
}

void DownloadLock::remove_if_created() const {
    if (created_) remove();
}

bool download_under_way(const fs::path& partial) {
    // Not blocking: a FIFO at the name would hold the open up.
    const int fd = ::open(partial.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return false;
    int rc;
    while ((rc = ::flock(fd, LOCK_SH | LOCK_NB)) != 0 && errno == EINTR) {
    }
    const bool held = rc != 0 && errno == EWOULDBLOCK;
    ::close(fd);
    return held;
}

std::string ShardPattern::shard_name(std::uint32_t i) const {
    return fmt::format("{}-{:05}-of-{:05}{}", prefix, i, count, suffix);
}

std::optional<ShardPattern> parse_shard_pattern(std::string_view file) {
    const auto slash = file.rfind('/');
    const std::string_view base = slash == std::string_view::npos ? file : file.substr(slash + 1);
    constexpr std::string_view kFirst = "-00001-of-";
    const auto at = base.find(kFirst);
    if (at == std::string_view::npos) return std::nullopt;
    const std::string_view rest = base.substr(at + kFirst.size());
    std::size_t digits = 0;
    while (digits < rest.size() && rest[digits] >= '0' && rest[digits] <= '9') ++digits;
    if (digits == 0 || digits == rest.size()) return std::nullopt;
    std::uint64_t count = 0;
    for (std::size_t i = 0; i < digits; ++i) {
        count = count * 10 + static_cast<std::uint64_t>(rest[i] - '0');
        if (count > 0xFFFFFFFFULL) return std::nullopt;
    }
    if (count == 0) return std::nullopt;
    return ShardPattern{std::string(base.substr(0, at)), static_cast<std::uint32_t>(count),
                        std::string(rest.substr(digits))};
}

std::optional<fs::path> find_sharded_model(const fs::path& models_dir, const std::string& id) {
    const fs::path dir = models_dir / id;
    if (!is_real_dir(dir)) return std::nullopt;
    std::error_code ec;
    fs::directory_iterator it(dir, ec), end;
    if (ec) return std::nullopt;
    for (; it != end; it.increment(ec)) {
        if (ec) break;
        const std::string name = it->path().filename().string();
        if (!types::is_valid_utf8(name)) continue;
        if (name.find("-00001-of-") != std::string::npos && name.ends_with(".gguf")) return dir / name;
    }
    return std::nullopt;
}

fs::path resolve_model_path(const fs::path& models_dir, const std::string& id) {
    if (auto shard = find_sharded_model(models_dir, id)) return *shard;
    return models_dir / (id + ".gguf");
}

fs::path mmproj_path(const fs::path& models_dir, const std::string& id) {
    return models_dir / (id + ".mmproj.gguf");
}

void verify_download(const fs::path& models_dir, const std::string& id, std::uint64_t expected) {
    const fs::path path = resolve_model_path(models_dir, id);
    if (!exists_entry(path)) throw ModelError::download("Downloaded file not found: " + path.string());
    std::error_code ec;
    const std::uintmax_t len = fs::file_size(path, ec);
    if (ec) throw ModelError::download("Cannot stat file: " + os_text(ec));
    if (len == 0) throw ModelError::download("Downloaded file is empty: " + path.string());
    if (expected == 0) return;
    const double deviation =
        std::fabs(static_cast<double>(len) - static_cast<double>(expected)) / static_cast<double>(expected) * 100.0;
    if (deviation > 5.0) {
        throw ModelError::checksum_mismatch(fmt::format("{} bytes", expected),
                                            fmt::format("{} bytes ({:.1f}% deviation)", len, deviation));
    }
    model_logger(kLogHfDownload)
        ->info("Download verified: {} ({} bytes, {:.1f}% deviation from catalog)", path.string(), len, deviation);
}

bool ModelStore::has_model_file(const std::string& id) const {
    if (find_sharded_model(models_dir, id)) return true;
    return exists_entry(models_dir / (id + ".gguf"));
}

bool ModelStore::has_partial_download(const std::string& id) const {
    // The names are the store's own: whatever is there, a link included, is
    // what a download left.
    return present_entry(download_temp_path(models_dir / (id + ".gguf"))) ||
           present_entry(shard_staging_dir(models_dir, id)) ||
           present_entry(download_temp_path(mmproj_path(models_dir, id)));
}

std::optional<std::uint64_t> ModelStore::size_on_disk(const std::string& id) const {
    if (find_sharded_model(models_dir, id)) {
        std::error_code ec;
        fs::directory_iterator it(models_dir / id, ec), end;
        if (ec) return std::nullopt;
        std::uint64_t total = 0;
        for (; it != end; it.increment(ec)) {
            if (ec) break;
            std::error_code e2;
            const auto st = it->symlink_status(e2);
            if (e2 || fs::is_directory(st) || fs::is_symlink(st)) continue;
            const auto size = it->file_size(e2);
            if (!e2) total += size;
        }
        return total;
    }
    std::error_code ec;
    const auto size = fs::file_size(models_dir / (id + ".gguf"), ec);
    if (ec) return std::nullopt;
    return size;
}

void ModelStore::delete_model(const std::string& id) const {
    if (!is_safe_model_id(id)) throw ModelError::invalid_model("model id cannot name a file: " + id);
    auto log = model_logger(kLogHfDownload);
    const fs::path shard_dir = models_dir / id;
    const fs::path staging = shard_staging_dir(models_dir, id);
    const fs::path partials[] = {download_temp_path(models_dir / (id + ".gguf")),
                                 download_temp_path(mmproj_path(models_dir, id))};
    // A download under way would put the model back once it ends, over a
    // delete that said it was gone.
    for (const fs::path& p : {staging, partials[0], partials[1]}) {
        if (download_under_way(p))
            throw ModelError::download(fmt::format(
                "a download of {} is under way ({}); delete the model once it has ended", id, p.string()));
    }
    std::error_code ec;
    if (is_real_dir(shard_dir)) {
        fs::remove_all(shard_dir, ec);
        if (ec) throw ModelError::download("Failed to delete shard dir: " + os_text(ec));
        log->info("Deleted sharded model dir: {}", shard_dir.string());
    }
    // What is at the store's own names goes; a link there is removed, not
    // what it points to (remove_all does not follow one).
    if (present_entry(staging)) fs::remove_all(staging, ec);
    const fs::path projector = mmproj_path(models_dir, id);
    if (present_entry(projector)) {
        fs::remove(projector, ec);
        log->info("Deleted mmproj projector: {}", projector.string());
    }
    for (const fs::path& partial : partials) {
        if (!present_entry(partial)) continue;
        fs::remove(partial, ec);
        log->info("Deleted partial download: {}", partial.string());
    }
    const fs::path file = models_dir / (id + ".gguf");
    if (exists_entry(file)) {
        ec.clear();
        fs::remove(file, ec);
        if (ec) throw ModelError::download("Failed to delete model file: " + os_text(ec));
        log->info("Deleted model file: {}", file.string());
    }
}

bool is_safe_model_id(std::string_view id) {
    return !id.empty() && id != "." && id != ".." && id.find('/') == std::string_view::npos &&
           id.find('\\') == std::string_view::npos && id.find('\0') == std::string_view::npos &&
           id.find("..") == std::string_view::npos;
}

}  // namespace velkor::model
