#include "cli/config.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>

#include "cli/output.hpp"
#include "cli/readers.hpp"
#include "types/error.hpp"
#include "types/file_write.hpp"
#include "types/paths.hpp"
#include "types/unique_fd.hpp"

namespace velkor::cli {

namespace {

constexpr std::string_view kFileName = "config.json";
constexpr std::string_view kLockName = "config.json.lock";

Error os_error(int err) { return Error(os_error_text(err)); }

ordered_json optional_text(const std::optional<std::string>& v) {
    return v ? ordered_json(*v) : ordered_json(nullptr);
}

// ---- reading

std::optional<std::string> read_opt_text(JsonReader& r) {
    if (r.try_null()) return std::nullopt;
    return r.read_string();
}

std::optional<bool> read_opt_bool(JsonReader& r) {
    if (r.try_null()) return std::nullopt;
    return r.read_bool();
}

std::optional<std::uint64_t> read_opt_u64(JsonReader& r) {
    if (r.try_null()) return std::nullopt;
    return r.read_u64();
}

std::vector<std::string> read_text_list(JsonReader& r) {
    std::vector<std::string> out;
    r.begin_array("a sequence");
    while (r.has_element()) out.push_back(r.read_string());
    return out;
}

std::optional<ProviderPricing> read_opt_pricing(JsonReader& r) {
    if (r.try_null()) return std::nullopt;
    static constexpr std::string_view names[] = {"input_price_per_token_wei", "output_price_per_token_wei",
                                                 "network_max_input_wei", "network_max_output_wei"};
    ProviderPricing p;
    std::string* fields[4] = {&p.input_price_per_token_wei, &p.output_price_per_token_wei,
                              &p.network_max_input_wei, &p.network_max_output_wei};
    read_record(r, {"struct ProviderPricing", names, 4, 4}, [&](std::size_t i) { *fields[i] = r.read_string(); });
    return p;
}

constexpr std::array<std::string_view, 19> kFields = {
    "endpoint",      "wallet_id",     "wallet_address", "did",
    "display_name",  "username",      "role",           "machine_name",
    "public",        "operator_mode", "roles",          "access_models",
    "schedule",      "pricing",       "served_models",  "access_token",
    "refresh_token", "access_token_expires_at",         "dpop_bound"};

void read_config_field(JsonReader& r, PersistedConfig& c, std::size_t i) {
    switch (i) {
        case 0: c.endpoint = read_opt_text(r); break;
        case 1: c.wallet_id = read_opt_text(r); break;
        case 2: c.wallet_address = read_opt_text(r); break;
        case 3: c.did = read_opt_text(r); break;
        case 4: c.display_name = read_opt_text(r); break;
        case 5: c.username = read_opt_text(r); break;
        case 6: c.role = read_opt_text(r); break;
        case 7: c.machine_name = read_opt_text(r); break;
        case 8: c.public_ = read_opt_bool(r); break;
        case 9: c.operator_mode = read_opt_text(r); break;
        case 10: c.roles = read_opt_text(r); break;
        case 11: c.access_models = read_opt_text(r); break;
        case 12: c.schedule = read_stored_provider_schedule(r); break;
        case 13: c.pricing = read_opt_pricing(r); break;
        case 14: c.served_models = read_text_list(r); break;
        case 15: c.access_token = read_opt_text(r); break;
        case 16: c.refresh_token = read_opt_text(r); break;
        case 17: c.access_token_expires_at = read_opt_u64(r); break;
        case 18: c.dpop_bound = read_opt_bool(r); break;
    }
}

// No configuration comes near this size; a larger file is not one.
constexpr std::size_t kMaxConfigBytes = std::size_t{1} << 20;

bool usable_kind(const struct stat& st) {
    return S_ISREG(st.st_mode) && static_cast<std::uint64_t>(st.st_size) <= kMaxConfigBytes;
}

// The whole file, or nothing when it cannot serve as the configuration: there
// is none, it cannot be read, it is not a regular file or it is larger than
// any configuration. Only a regular file is opened: opening a FIFO could block
// the program or disturb its writer, and a link to /dev/zero would never end.
std::optional<std::string> read_file(const std::filesystem::path& path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0 || !usable_kind(st)) return std::nullopt;
    // Non-blocking and checked again, in case something else took its place.
    const types::UniqueFd file(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY));
    if (!file.valid()) return std::nullopt;
    const int fd = file.get();
    if (::fstat(fd, &st) != 0 || !usable_kind(st)) return std::nullopt;
    std::string out;
    char buf[16384];
    for (;;) {
        const ssize_t n = ::read(fd, buf, sizeof buf);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return std::nullopt;
        if (n == 0) break;
        out.append(buf, static_cast<std::size_t>(n));
        if (out.size() > kMaxConfigBytes) return std::nullopt;
    }
    return out;
}

std::optional<PersistedConfig> read_config(const std::filesystem::path& path) {
    const auto text = read_file(path);
    if (!text || !is_valid_utf8(*text)) return std::nullopt;
    try {
        return deserialize_persisted_config(*text);
    } catch (const JsonError&) {
        return std::nullopt;
    }
}

// Gives `from` the name `to` unless that name exists (then false). Works
// for whatever `from` is (a file, a FIFO, a directory) without opening it.
bool move_unless_taken(const std::filesystem::path& from, const std::filesystem::path& to) {
    if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return true;
    if (errno == EEXIST) return false;
    if (errno != EINVAL && errno != ENOSYS) throw os_error(errno);
    // A file system without that kind of rename: a second name, then the
    // first goes (not for a directory, which then stays where it is).
    if (::link(from.c_str(), to.c_str()) == 0) {
        ::unlink(from.c_str());
        return true;
    }
    if (errno == EEXIST) return false;
    throw os_error(errno);
}

// Moves whatever is at the configuration's path and does not read as a
// configuration (a damaged file, one too large, a directory, a FIFO) out of
// the way, whole, under a name that does not exist yet. A symbolic link
// stays: the save replaces the link, never what it points to.
void move_aside_if_unreadable(const std::filesystem::path& path) {
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0) return;  // nothing there
    if (S_ISLNK(st.st_mode)) return;
    if (S_ISREG(st.st_mode) && read_config(path)) return;
    const auto stamp = std::chrono::duration_cast<std::chrono::seconds>(
                           std::chrono::system_clock::now().time_since_epoch())
                           .count();
    for (int n = 0; n < 1000; ++n) {
        std::string name = std::string(kFileName) + ".unreadable-" + std::to_string(stamp);
        if (n) name += "-" + std::to_string(n);
        const auto target = path.parent_path() / name;
        if (move_unless_taken(path, target)) {
            write_stderr(warning_line(path.string() + " could not be read; it was kept as " + target.string()));
            return;
        }
    }
    throw Error("could not find a free name to keep the unreadable " + path.string());
}

std::string shown(const std::filesystem::path& path) { return types::path_display_text(path); }

// Why `dir` could not be made (mkdir's error `err`), naming the folder and
// what stands in its way: the first part of the path that is no folder, a
// symlink that leads nowhere or round in a loop, or the part that could not
// be created.
Error data_folder_error(const std::filesystem::path& dir, int err) {
    std::filesystem::path current;
    for (const auto& part : dir) {
        if (part.empty()) continue;
        current /= part;
        struct stat st {};
        if (::lstat(current.c_str(), &st) != 0) {
            if (errno == ENOENT) break;  // the part mkdir could not create
            return types::PathsError::create(current, os_error_text(errno));
        }
        std::string what = "the data folder " + shown(dir);
        if (current != dir) what += " cannot be made: " + shown(current);
        if (S_ISLNK(st.st_mode)) {
            std::error_code ec;
            what += " is a symlink to " + shown(std::filesystem::read_symlink(current, ec));
            if (::stat(current.c_str(), &st) != 0) {
                if (errno == ENOENT) return Error(what + ", which does not exist");
                if (errno == ELOOP) return Error(what + ", which leads round in a loop of symlinks");
                return types::PathsError::create(current, os_error_text(errno));
            }
            if (!S_ISDIR(st.st_mode)) return Error(what + ", which is not a folder");
        } else if (!S_ISDIR(st.st_mode)) {
            return Error(what + " is not a folder");
        }
    }
    return types::PathsError::create(current.empty() ? dir : current, os_error_text(err));
}

// Makes the data folder as every save does (0700 for each folder created).
void make_data_folder(const std::filesystem::path& dir) {
    std::error_code ec;
    types::create_private_directories(dir, ec);
    if (ec) throw data_folder_error(dir, ec.value());
}

// The directory of config.json in the data root. Without a data root there
// is no configuration to fall back on: the run stops with the data root's
// message, also where the caller would take a failed load or save in its
// stride.
std::filesystem::path data_root_config_dir() {
    try {
        return types::config_path().parent_path();
    } catch (const types::PathsError& e) {
        throw StopRun(e);
    }
}

// What stands at the lock file's name, when it is no regular file.
std::string not_a_regular_file(const struct stat& st) {
    const char* kind = S_ISDIR(st.st_mode)    ? "a directory"
                       : S_ISLNK(st.st_mode)  ? "a symlink"
                       : S_ISFIFO(st.st_mode) ? "a FIFO"
                       : S_ISSOCK(st.st_mode) ? "a socket"
                                              : "a device";
    return std::string("not a regular file: it is ") + kind;
}

// How every open of the lock file goes: never through a symlink, never
// waiting (a FIFO put there meanwhile), never as the controlling terminal.
constexpr int kLockOpen = O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK | O_NOCTTY;

bool same_file(const struct stat& a, const struct stat& b) { return a.st_dev == b.st_dev && a.st_ino == b.st_ino; }

// The lock file at `path`, open when what is there can serve, else nothing:
// the name changed between looking and opening (removed, or something else
// put there), and the caller looks again. `st` is what lstat found there, a
// regular file.
//
// An flock needs no more than a descriptor open for reading, so a lock file
// of the user's own serves whatever its mode: read-only when writing is
// refused, and one its owner may not even read is given back 0600 (which
// the owner may always do). That chmod goes through a handle on the inode
// itself, so that nothing put at the name meanwhile is changed, and the
// reopened name must be that inode. Another user's file that this one may
// not open is refused, saying whose it is. Every other refusal (an
// immutable file, a read-only mount) is the system's.
std::optional<types::UniqueFd> open_existing_lock(const std::filesystem::path& path, const struct stat& st) {
    types::UniqueFd file(::open(path.c_str(), O_RDWR | kLockOpen));
    if (file.valid()) return file;
    if (errno == ENOENT || errno == ELOOP) return std::nullopt;
    if (errno != EACCES) throw os_error(errno);
    if (st.st_uid != ::geteuid()) {
        const std::string owner = types::user_name(st.st_uid);
        throw Error(shown(path) + " belongs to " + owner + ": remove it, or run as " + owner);
    }
    types::UniqueFd reading(::open(path.c_str(), O_RDONLY | kLockOpen));
    if (reading.valid()) {
        struct stat now {};
        if (::fstat(reading.get(), &now) != 0) throw os_error(errno);
        if (now.st_uid != ::geteuid()) return std::nullopt;  // not the file looked at
        return reading;
    }
    if (errno == ENOENT || errno == ELOOP) return std::nullopt;
    if (errno != EACCES) throw os_error(errno);

    const types::UniqueFd handle(::open(path.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC));
    if (!handle.valid()) {
        if (errno == ENOENT) return std::nullopt;
        throw os_error(errno);
    }
    struct stat held {};
    if (::fstat(handle.get(), &held) != 0) throw os_error(errno);
    if (!S_ISREG(held.st_mode) || held.st_uid != ::geteuid()) return std::nullopt;
    const std::string inode = "/proc/self/fd/" + std::to_string(handle.get());
    if (::chmod(inode.c_str(), 0600) != 0) throw os_error(errno);
    types::UniqueFd reopened(::open(path.c_str(), O_RDWR | kLockOpen));
    if (!reopened.valid()) {
        if (errno == ENOENT || errno == ELOOP) return std::nullopt;
        throw os_error(errno);
    }
    struct stat now {};
    if (::fstat(reopened.get(), &now) != 0) throw os_error(errno);
    if (!same_file(now, held)) return std::nullopt;
    return reopened;
}

// The folder cannot take the lock file as a new file: no room or inode left,
// a read-only file system, or a folder this user may not write in. Its
// refusal is the folder's.
class NoNewFile : public Error {
public:
    using Error::Error;
};

// The lock file of config.json in `dir`, open: made when missing, 0600
// whatever the umask (it is the program's own, and a mode the umask left
// without the owner's write would shut out the user's next command), or
// opened as open_existing_lock says. Nothing but a regular file is opened:
// a directory, a symlink, a FIFO, a socket or a device at its name is
// refused. A failure names why; one of the folder's is NoNewFile.
types::UniqueFd open_lock_file(const std::filesystem::path& path) {
    for (int attempt = 0; attempt < 100; ++attempt) {
        struct stat st {};
        if (::lstat(path.c_str(), &st) != 0) {
            if (errno != ENOENT) throw os_error(errno);
            types::UniqueFd made(::open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | kLockOpen, 0600));
            if (!made.valid()) {
                const int err = errno;
                if (err == EEXIST) continue;  // made by another command meanwhile
                if (err == ENOSPC || err == EDQUOT || err == EROFS || err == EACCES || err == EPERM) {
                    throw NoNewFile("making " + shown(path) + ": " + os_error(err).message());
                }
                throw os_error(err);
            }
            // The umask may have narrowed 0600. A file system that keeps no
            // modes of its own may refuse the change: the lock serves as it
            // is, as every lock of the user's own does.
            (void)::fchmod(made.get(), 0600);
            return made;
        }
        if (!S_ISREG(st.st_mode)) throw Error(not_a_regular_file(st));
        std::optional<types::UniqueFd> file = open_existing_lock(path, st);
        if (!file) continue;
        if (::fstat(file->get(), &st) != 0) throw os_error(errno);
        if (!S_ISREG(st.st_mode)) throw Error(not_a_regular_file(st));
        return std::move(*file);
    }
    throw Error("the lock file is replaced as fast as it is opened");
}

// A step on the lock file at `path` failed: one line that names the lock
// file and why.
Error lock_refusal(const std::filesystem::path& path, const Error& e) {
    return Error("locking " + shown(path) + ": " + error_chain_text(e));
}

// Runs `f`, a step on the lock file at `path`; its failure is the lock's
// refusal.
template <class F>
decltype(auto) lock_step(const std::filesystem::path& path, F&& f) {
    try {
        return std::forward<F>(f)();
    } catch (const Error& e) {
        throw lock_refusal(path, e);
    }
}

// The exclusive lock of every change to config.json in `dir`: an flock on
// config.json.lock there. The file is opened when the object is made, so
// that a lock that cannot be had is known before a command asks its node
// anything; it is locked only by take(), for the change alone, and let go
// with the object. The lock file is never removed, as a command that waits
// for it would then hold a lock on a name nobody else finds; one removed or
// replaced by hand while a command held it open is found at take(), which
// locks what the name names then. A failure is one line that names the lock
// file and the cause: "locking <dir>/config.json.lock: not a regular file:
// it is a directory".
class ConfigLock {
public:
    explicit ConfigLock(const std::filesystem::path& dir) : path_(dir / kLockName) {
        try {
            file_ = open_lock_file(path_);
        } catch (const NoNewFile& e) {
            // A folder that cannot take a new file says so first.
            throw Error("cannot write in the data folder " + shown(dir), {e.message()});
        } catch (const Error& e) {
            throw lock_refusal(path_, e);
        }
    }

    void take() {
        lock_step(path_, [&] {
            for (int attempt = 0; attempt < 100; ++attempt) {
                while (::flock(file_.get(), LOCK_EX) != 0) {
                    if (errno != EINTR) throw os_error(errno);
                }
                // Whoever saves next opens the name: the file it names now
                // is the one all of them lock.
                struct stat held {};
                struct stat named {};
                if (::fstat(file_.get(), &held) != 0) throw os_error(errno);
                if (::lstat(path_.c_str(), &named) == 0 && same_file(held, named)) return;
                file_ = open_lock_file(path_);
            }
            throw Error("the lock file is replaced as fast as it is locked");
        });
    }

private:
    std::filesystem::path path_;
    types::UniqueFd file_;  // closing it releases the lock
};

// Under `lock`, taken here: reads config.json in `dir` as it is now (having
// moved aside what is there and does not read as a configuration), applies
// `change` and writes the result through `put` (given the text). Gives back
// the record written. A failure names the file.
template <class Put>
PersistedConfig change_config(const std::filesystem::path& dir, ConfigLock& lock, const ConfigChange& change,
                              Put&& put) {
    lock.take();
    const auto path = dir / kFileName;
    return with_context("writing " + shown(path), [&] {
        move_aside_if_unreadable(path);
        PersistedConfig config = read_config(path).value_or(PersistedConfig{});
        change(config);
        put(serialize_persisted_config(config));
        return config;
    });
}

}  // namespace

std::string serialize_persisted_config(const PersistedConfig& c) {
    ordered_json o = ordered_json::object();
    o["endpoint"] = optional_text(c.endpoint);
    o["wallet_id"] = optional_text(c.wallet_id);
    o["wallet_address"] = optional_text(c.wallet_address);
    o["did"] = optional_text(c.did);
    o["display_name"] = optional_text(c.display_name);
    o["username"] = optional_text(c.username);
    o["role"] = optional_text(c.role);
    if (c.machine_name) o["machine_name"] = *c.machine_name;
    if (c.public_) o["public"] = *c.public_;
    if (c.operator_mode) o["operator_mode"] = *c.operator_mode;
    if (c.roles) o["roles"] = *c.roles;
    if (c.access_models) o["access_models"] = *c.access_models;
    if (c.schedule) {
        ProviderSchedule stored = *c.schedule;
        stored.windows.clear();  // the file never carries the node's windows
        o["schedule"] = serialize_provider_schedule(stored);
    } else {
        o["schedule"] = nullptr;
    }
    if (c.pricing) {
        ordered_json p = ordered_json::object();
        p["input_price_per_token_wei"] = c.pricing->input_price_per_token_wei;
        p["output_price_per_token_wei"] = c.pricing->output_price_per_token_wei;
        p["network_max_input_wei"] = c.pricing->network_max_input_wei;
        p["network_max_output_wei"] = c.pricing->network_max_output_wei;
        o["pricing"] = std::move(p);
    } else {
        o["pricing"] = nullptr;
    }
    o["served_models"] = c.served_models;
    if (c.access_token) o["access_token"] = *c.access_token;
    if (c.refresh_token) o["refresh_token"] = *c.refresh_token;
    if (c.access_token_expires_at) o["access_token_expires_at"] = *c.access_token_expires_at;
    if (c.dpop_bound) o["dpop_bound"] = *c.dpop_bound;
    return to_pretty(o);
}

PersistedConfig deserialize_persisted_config(std::string_view text) {
    JsonReader r(text);
    PersistedConfig c;
    // Every member may be left out of the object; the positional form needs
    // the members before `served_models`.
    read_record(r, {"struct PersistedConfig", kFields, 0, 14},
                [&](std::size_t i) { read_config_field(r, c, i); });
    r.finish();
    return c;
}

PersistedConfig load_cli_config() { return load_cli_config_from(data_root_config_dir()); }

PersistedConfig load_cli_config_from(const std::filesystem::path& dir) {
    return read_config(dir / kFileName).value_or(PersistedConfig{});
}

PersistedConfig update_cli_config(const ConfigChange& change) {
    return update_cli_config_in(data_root_config_dir(), change);
}

PersistedConfig update_cli_config_in(const std::filesystem::path& dir, const ConfigChange& change) {
    make_data_folder(dir);
    const auto path = dir / kFileName;
    ConfigLock lock(dir);
    return change_config(dir, lock, change,
                         [&](std::string_view text) { types::replace_file_contents(path, text, 0600); });
}

struct ConfigSave::Held {
    std::filesystem::path file;
    types::ReservedFile reserved;
    ConfigLock lock;
};

ConfigSave::ConfigSave(std::unique_ptr<Held> held) : held_(std::move(held)) {}
ConfigSave::~ConfigSave() = default;
ConfigSave::ConfigSave(ConfigSave&&) noexcept = default;
ConfigSave& ConfigSave::operator=(ConfigSave&&) noexcept = default;

ConfigSave reserve_config_save(std::size_t growth) { return reserve_config_save_in(data_root_config_dir(), growth); }

ConfigSave reserve_config_save_in(const std::filesystem::path& dir, std::size_t growth) {
    make_data_folder(dir);
    // The save writes the record loaded now with the command's additions:
    // the record's own text is the size it starts from, not the file's (a
    // damaged file is moved aside, one written by hand may have another
    // layout).
    const std::size_t room = serialize_persisted_config(load_cli_config_from(dir)).size() + growth;
    auto file = dir / kFileName;
    // The room first: a full disk says so as such. Then the lock file,
    // which may take the last inode the room left, and whose refusal is its
    // own.
    types::ReservedFile reserved = with_context("cannot write in the data folder " + shown(dir),
                                                [&] { return types::ReservedFile(file, room); });
    ConfigLock lock(dir);
    return ConfigSave(std::make_unique<ConfigSave::Held>(ConfigSave::Held{file, std::move(reserved), std::move(lock)}));
}

PersistedConfig ConfigSave::save(const ConfigChange& change, std::string_view lost) {
    if (!held_) throw std::logic_error("a configuration save was made twice");
    // Spent from here: the lock is let go with the save, whatever its outcome.
    const std::unique_ptr<Held> held = std::move(held_);
    try {
        return change_config(held->file.parent_path(), held->lock, change,
                             [&](std::string_view text) { held->reserved.replace(text, 0600); });
    } catch (const Error& e) {
        if (lost.empty()) throw;
        throw e.context(std::string(lost));
    }
}

}  // namespace velkor::cli
