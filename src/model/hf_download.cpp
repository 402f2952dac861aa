/*
 * Brings a catalog model into the models folder from a provider's copy or from the Hub, as one
 * file or as a set of shards, with its projector file where the entry names one. download_model
 * picks the route: shards go to a staging folder, a single file is tried at the provider first if
 * the policy allows, then at the Hub. Both routes write to a temporary path under a DownloadLock
 * and take the final name by a rename, after their checks. FileSink receives the Hub's body and
 * feeds BackgroundSha256 beside the disk write. A projector that fails to download is logged and
 * leaves the model usable.
 */
#include "model/hf_download.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>
#include <fstream>
#include <sstream>

#include <fmt/format.h>

#include "model/error.hpp"
#include "model/log.hpp"
#include "types/digest.hpp"
#include "types/encoding.hpp"
#include "types/env.hpp"
#include "types/error.hpp"
#include "types/file_write.hpp"
#include "types/http.hpp"
#include "types/paths.hpp"
#include "types/thread_start.hpp"
#include "types/utf8.hpp"

namespace velkor::model {

namespace fs = std::filesystem;

namespace {

constexpr const char* kPublicHub = "https://huggingface.co";

std::string os_text(const std::error_code& ec) { return os_error_text(ec.value()); }

// Trims the text and turns a blank one into nothing, so a variable set to spaces counts as unset
// and hf_token goes on to its next source.
std::optional<std::string> nonblank(std::optional<std::string> text) {
    if (!text) return std::nullopt;
    const std::string_view t = types::trim(*text);
    if (t.empty()) return std::nullopt;
    return std::string(t);
}

// Yields nothing for a file that cannot be opened or read, is not UTF-8 or holds only blanks;
// hf_token then tries the next place. Trimming matters because editors end a file with a newline,
// which must not get into the Authorization header.
std::optional<std::string> read_token_file(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return std::nullopt;
    std::ostringstream all;
    all << in.rdbuf();
    if (in.bad()) return std::nullopt;
    std::string text = all.str();
    if (!types::is_valid_utf8(text)) return std::nullopt;
    return nonblank(std::move(text));
}

// A SHA-256 in hexadecimal the hub gave for the file: the linked ETag of an
// LFS file, on the hub's answer or on any redirect leading to the file.
std::optional<std::string> announced_sha256(const types::HttpHeaders& headers,
                                            const std::vector<types::HttpHeaders>& redirects) {
    // Reduces one ETag to its bare digits: W/"ab...", with 64 digits between the quotes, loses the
    // two characters of W/, then both quotes, and is returned in lower case so that it compares
    // equal to the digest computed here. A tag of another length, or with a character that is not
    // hexadecimal, gives nothing, and the download then goes without a digest check.
    auto from = [](const types::HttpHeaders& h) -> std::optional<std::string> {
        auto v = types::find_header(h, "x-linked-etag");
        if (!v) return std::nullopt;
        std::string_view t = types::trim(*v);
        if (t.starts_with("W/")) t.remove_prefix(2);
        if (t.size() >= 2 && t.front() == '"' && t.back() == '"') t = t.substr(1, t.size() - 2);
        if (t.size() != 64) return std::nullopt;
        // The cast keeps a byte above 127 from reaching isxdigit as a negative value, which it is
        // not defined for.
        for (char c : t)
            if (!std::isxdigit(static_cast<unsigned char>(c))) return std::nullopt;
        return types::ascii_lower(t);
    };
    // Redirects come first, and the first one with a usable digest wins; the final answer's
    // headers are the fallback, since a content host need not repeat the hub's header.
    for (const auto& r : redirects)
        if (auto s = from(r)) return s;
    return from(headers);
}

std::optional<std::uint64_t> header_u64(const types::HttpHeaders& headers, std::string_view name) {
    if (auto v = types::find_header(headers, name)) return types::parse_unsigned(*v);
    return std::nullopt;
}

// Hashes a stream of bytes on a thread of its own, so that the digest costs
// the transfer no time: pieces are gathered into blocks and handed over
// through a short queue (a bounded amount of memory).
class BackgroundSha256 {
public:
    // The thread starts inside the constructor and uses the other members at once, so worker_ must
    // stay the last member declared: members are built in order of declaration, and an earlier
    // place would let run() touch a mutex or queue that does not exist yet.
    BackgroundSha256() : worker_(types::start_thread<std::thread>([this] { run(); })) {}
    // Covers a download given up before finish(): a thread still joinable when its object is
    // destroyed would end the process. Blocks already queued are hashed before the join returns;
    // the block being gathered is dropped. After finish() the thread is already joined and nothing
    // happens here.
    ~BackgroundSha256() {
        if (worker_.joinable()) {
            close();
            worker_.join();
        }
    }
    // The worker holds a pointer to this object, so it must stay where it was built.
    BackgroundSha256(const BackgroundSha256&) = delete;
    BackgroundSha256& operator=(const BackgroundSha256&) = delete;

    // Called from the transfer's thread. block_ belongs to that thread alone and needs no lock;
    // the mutex is taken once per full block, not once per piece.
    void update(std::string_view piece) {
        block_.append(piece);
        if (block_.size() >= kBlock) flush();
    }
    // The digest of everything given, in lower-case hexadecimal.
    std::string finish() {
        // The order matters: flush hands over the last, partly filled block, close tells the
        // worker that no more will come, and after the join sha_ can be read here without a lock.
        // It can be called once, as a thread cannot be joined twice.
        flush();
        close();
        worker_.join();
        return types::hex_encode(sha_.finish());
    }

private:
    // 4 << 20 is 4 MiB. With four blocks queued, one being hashed and one being gathered, the
    // hasher holds about 24 MiB at its fullest.
    static constexpr std::size_t kBlock = 4 << 20;
    static constexpr std::size_t kQueued = 4;

    void flush() {
        if (block_.empty()) return;
        std::unique_lock lock(mutex_);
        // Where hashing is slower than the network, the transfer waits here until the worker takes
        // a block, which is what bounds the memory.
        room_.wait(lock, [&] { return queue_.size() < kQueued; });
        queue_.push_back(std::move(block_));
        // A moved-from string has a valid but unspecified content, so it is cleared before the
        // next piece is appended.
        block_.clear();
        ready_.notify_one();
    }
    void close() {
        std::lock_guard lock(mutex_);
        closed_ = true;
        ready_.notify_one();
    }
    void run() {
        for (;;) {
            std::string block;
            {
                std::unique_lock lock(mutex_);
                // Waiting on the condition and not on the bare signal means that a notification
                // sent before the worker got here is not lost.
                ready_.wait(lock, [&] { return !queue_.empty() || closed_; });
                // The queue is looked at before closed_ counts: a closed hasher with two blocks
                // left still hashes both and returns on the round after them.
                if (queue_.empty()) return;
                block = std::move(queue_.front());
                queue_.pop_front();
                room_.notify_one();
            }
            // Hashed outside the lock, so that the transfer can queue the next block meanwhile.
            // This thread alone touches sha_ until it is joined.
            sha_.update(types::as_bytes(block));
        }
    }

    types::Sha256 sha_;
    std::string block_;
    std::mutex mutex_;
    std::condition_variable ready_;
    std::condition_variable room_;
    std::deque<std::string> queue_;
    bool closed_ = false;
    std::thread worker_;
};

// Receives the file's body into the temporary file (open under the
// download's lock), hashing it when the hub announced a digest, and publishes
// a snapshot per piece.
class FileSink : public types::HttpBodySink {
public:
    FileSink(const std::string& label, int temp_fd, std::uint64_t expected, const ProgressChannel& progress)
        : label_(label), temp_fd_(temp_fd), expected_(expected), progress_(progress) {}
    // Closes the descriptor when an error ended the download before finish() did.
    ~FileSink() override {
        if (fd_ >= 0) ::close(fd_);
    }

    void on_response(long status, const types::HttpHeaders& headers,
                     const std::vector<types::HttpHeaders>& redirects) override {
        status_ = status;
        // An error status leaves opened_ false, which makes download_hub_file drop a temporary
        // file it created, and leaves the content of an older one alone.
        if (status < 200 || status > 299) return;
        // total_ is the first non-zero of the answer's length, the caller's expected size and the
        // hub's recorded size. If all are missing it stays 0: the percentage is then reported as 0
        // and the length check after the transfer is skipped.
        total_ = header_u64(headers, "content-length").value_or(0);
        if (total_ == 0) total_ = expected_;
        // The hub's own record of the file's size, on its answer or on a
        // redirect to the content host.
        linked_size_ = header_u64(headers, "x-linked-size");
        for (const auto& r : redirects)
            if (auto n = header_u64(r, "x-linked-size")) linked_size_ = *n;
        if (total_ == 0 && linked_size_) total_ = *linked_size_;
        sha256_ = announced_sha256(headers, redirects);
        if (sha256_) hasher_ = std::make_unique<BackgroundSha256>();
        // A descriptor of its own, so that closing it keeps the lock; the
        // file starts again from its first byte.
        fd_ = ::fcntl(temp_fd_, F_DUPFD_CLOEXEC, 0);
        // The duplicate shares its file offset with the lock's descriptor, so both the length and
        // the offset are set back to 0: bytes of an earlier attempt would otherwise stay behind a
        // shorter body. A failure is noted in failure_, as this callback has no result to stop the
        // transfer with.
        if (fd_ < 0 || ::ftruncate(fd_, 0) != 0 || ::lseek(fd_, 0, SEEK_SET) != 0)
            failure_ = "Failed to create temp file: " + os_error_text(errno);
        opened_ = true;
    }

    bool on_data(std::string_view piece) override {
        if (status_ < 200 || status_ > 299) return true;  // an error page: only its status counts
        if (fd_ < 0) return false;
        // A write error is kept in failure_ and the transfer stopped by returning false, so that
        // the caller can report the disk's error in place of the client's account of an aborted
        // transfer.
        try {
            types::write_all(fd_, piece);
        } catch (const Error& e) {
            failure_ = "Write error: " + e.message();
            return false;
        }
        if (hasher_) hasher_->update(piece);
        // Counted after the write, so done_ is the number of bytes handed to the file and can be
        // compared with its size on disk. With 50 of 200 bytes done the percentage sent is 25.
        done_ += piece.size();
        const double percent =
            total_ == 0 ? 0.0 : static_cast<double>(done_) / static_cast<double>(total_) * 100.0;
        if (progress_) progress_->send({label_, DownloadPhase::Downloading, percent, done_, total_});
        return true;
    }

    // Closes the file; "Flush error" when the system reports one.
    void finish() {
        if (fd_ < 0) return;
        const int rc = ::close(fd_);
        // Cleared before the result is looked at, so the destructor cannot close the same number
        // again, which by then may belong to another file.
        fd_ = -1;
        if (rc != 0 && errno != EINTR) throw ModelError::download("Flush error: " + os_error_text(errno));
    }

    long status() const { return status_; }
    bool opened() const { return opened_; }
    const std::optional<std::string>& failure() const { return failure_; }
    std::uint64_t done() const { return done_; }
    std::uint64_t total() const { return total_; }
    const std::optional<std::uint64_t>& linked_size() const { return linked_size_; }
    const std::optional<std::string>& sha256() const { return sha256_; }
    // Needs sha256() to hold a value, because the hasher is made only then, and can be called
    // once, as it ends the hasher's thread.
    std::string digest() { return hasher_->finish(); }

private:
    std::string label_;
    int temp_fd_;
    std::uint64_t expected_;
    ProgressChannel progress_;
    long status_ = 0;
    int fd_ = -1;
    bool opened_ = false;
    std::optional<std::string> failure_;
    std::uint64_t done_ = 0;
    std::uint64_t total_ = 0;
    std::optional<std::uint64_t> linked_size_;
    std::optional<std::string> sha256_;
    std::unique_ptr<BackgroundSha256> hasher_;
};

// An empty channel means that nobody follows the progress.
void send(const ProgressChannel& progress, DownloadProgress p) {
    if (progress) progress->send(std::move(p));
}

// Whether the repository's metadata marks it gated; nothing when it can't tell.
std::optional<bool> repository_gated(types::HttpClient& client, const std::string& repo) {
    types::HttpRequest req;
    req.url = hub_base_url() + "/api/models/" + repo;
    req.kind = types::CallKind::Query;  // a short answer, bounded as every query is
    types::HttpResponse resp;
    // A failed query says nothing about the repository, so it gives no answer rather than an
    // error; the caller then goes on and lets the download's own status decide.
    try {
        resp = client.send(req);
    } catch (const std::exception&) {
        return std::nullopt;
    }
    // Parsed without exceptions: a body that is not JSON comes back as discarded. The status is
    // not looked at, since an error answer without the field ends as "can't tell" below.
    const auto body = nlohmann::json::parse(resp.body, nullptr, false);
    if (body.is_discarded() || !body.is_object()) return std::nullopt;
    const auto it = body.find("gated");
    if (it == body.end()) return std::nullopt;
    // The field may be a boolean or a string naming the kind of gate: "auto" gives true, the text
    // "false" gives false.
    if (it->is_string()) return it->get<std::string>() != "false";
    if (it->is_boolean()) return it->get<bool>();
    return std::nullopt;
}

}  // namespace

// Trailing slashes are removed because callers append "/" and a path. A value that is blank, or
// nothing but slashes, ends up empty and gives the public hub.
std::string hub_base_url() {
    if (auto v = types::env_nonempty_text("HF_ENDPOINT")) {
        std::string url(types::trim(*v));
        while (url.ends_with('/')) url.pop_back();
        if (!url.empty()) return url;
    }
    return kPublicHub;
}

// The first source with a token that is not blank wins: HF_TOKEN, HUGGING_FACE_HUB_TOKEN, the
// program's own token file, then the hub client's. It is read again for each file, so a token set
// between two downloads is picked up by the next.
std::optional<std::string> hf_token() {
    if (auto t = nonblank(types::env_text("HF_TOKEN"))) return t;
    if (auto t = nonblank(types::env_text("HUGGING_FACE_HUB_TOKEN"))) return t;
    try {
        if (auto t = read_token_file(types::hf_token_path())) return t;
    } catch (const types::PathsError&) {
        // No data directory: only the hub client's own file remains.
    }
    if (auto cli = types::hf_cli_token_path()) {
        if (auto t = read_token_file(*cli)) return t;
    }
    return std::nullopt;
}

// token_sent separates two cases that share a status: with a token, the account has no access;
// without one, a token has to be set first. download_hub_file also passes 401 for a gated
// repository before it has asked for the file, to get the same text.
std::string hub_error_message(std::uint16_t status, const std::string& repo, bool token_sent) {
    const std::string page = hub_base_url() + "/" + repo;
    if (status == 401 || status == 403) {
        if (token_sent) {
            return fmt::format(
                "HuggingFace returned {} for {} even with a token. The token is being sent, so this is an "
                "authorization decision: accept the model's terms at {} with the same account, or use a "
                "token that has.",
                status, repo, page);
        }
        return fmt::format(
            "HuggingFace returned {} for {}, which is a gated repository and this node has no token. "
            "Accept its terms at {}, then set HF_TOKEN (or run `huggingface-cli login`) and retry.",
            status, repo, page);
    }
    if (status == 404) {
        return fmt::format(
            "HuggingFace returned 404 for {}. Either the repository or the file within it does not exist "
            "\xE2\x80\x94 check the catalog entry against the Hub.",
            repo);
    }
    return fmt::format("HTTP {} from HuggingFace for {}", status, repo);
}

void download_hub_file(const std::string& label, const std::string& repo, const std::string& file,
                       const fs::path& dest, const fs::path& temp_path, std::uint64_t expected_bytes,
                       const ProgressChannel& progress) {
    auto log = model_logger(kLogHfDownload);
    log->info("Starting download: {} from {}/{}", label, repo, file);
    if (const fs::path parent = dest.parent_path(); !parent.empty()) {
        std::error_code ec;
        fs::create_directories(parent, ec);
        if (ec) throw ModelError::download(fmt::format("Failed to create dest parent {}: {}", parent.string(), os_text(ec)));
    }
    // Held until the file is in place or given up: a second download of the
    // same file waits here for the first.
    const DownloadLock lock(temp_path, DownloadLock::Kind::File, label);
    // The download waited for may have failed, so its end alone proves nothing; only when the lock
    // reports dest as finished is the transfer skipped. Complete is still sent, as this caller's
    // listener has seen none of the other's progress.
    if (lock.finished_by_other(dest)) {
        lock.remove_if_created();
        std::error_code ec;
        std::uint64_t length = expected_bytes;
        if (const auto n = fs::file_size(dest, ec); !ec) length = n;
        send(progress, {label, DownloadPhase::Complete, 100.0, length, length});
        log->info("Download completed by the download waited for: {} ({} bytes) -> {}", label, length, dest.string());
        return;
    }
    send(progress, {label, DownloadPhase::Downloading, 0.0, 0, expected_bytes});
    const std::string url = hub_base_url() + "/" + repo + "/resolve/main/" + file;
    log->info("Downloading from: {}", url);

    // Declared after the lock and before the guard below: locals are destroyed in reverse order,
    // so the guard's destructor still finds both alive, on each throw as well as on a normal
    // return.
    FileSink sink(label, lock.fd(), expected_bytes, progress);
    // A transfer that ends before the file's first byte leaves no temporary
    // file it made itself.
    struct BeforeTheBody {
        const DownloadLock& lock;
        const FileSink& sink;
        ~BeforeTheBody() {
            if (!sink.opened()) lock.remove_if_created();
        }
    } before_the_body{lock, sink};

    types::HttpClient client;
    const std::optional<std::string> token = hf_token();
    // Without a token, a gated repository is refused before the file is asked for. An unknown
    // answer counts as not gated.
    if (!token && repository_gated(client, repo).value_or(false)) {
        throw ModelError::download(hub_error_message(401, repo, false));
    }

    types::HttpRequest req;
    req.url = url;
    req.kind = types::CallKind::Stream;  // a download may pause between pieces as a stream does
    req.sink = &sink;
    // Dropped by the client on a redirect to another origin (the content host).
    if (token) req.headers.emplace_back("Authorization", "Bearer " + *token);
    try {
        (void)client.send(req);
    } catch (const Error& e) {
        // The sink's own failure comes first, since the client's error is then just the result of
        // the sink stopping the transfer. After that, opened() tells a transfer that broke in the
        // body from a request that never got a good answer.
        if (sink.failure()) throw ModelError::download(*sink.failure());
        if (sink.opened()) throw ModelError::download("Download stream error: " + error_chain_text(e));
        log->error("HTTP download request failed for {}: {}", label, error_chain_text(e));
        throw ModelError::download("HTTP request failed: " + error_chain_text(e));
    } catch (const std::exception& e) {
        throw ModelError::download(std::string("Failed to create HTTP client: ") + e.what());
    }
    if (sink.status() < 200 || sink.status() > 299) {
        throw ModelError::download(hub_error_message(static_cast<std::uint16_t>(sink.status()), repo, token.has_value()));
    }
    // Reached when on_response could not prepare the file and yet the client returned without an
    // error, as it can for an empty body.
    if (sink.failure()) throw ModelError::download(*sink.failure());
    // Closed before the checks, so that an error the system reports late, at close, fails the
    // download before the file can take its name.
    sink.finish();

    // Only a whole file takes the name: the length the answer announced,
    // the size the hub records, what the file on disk holds, and the digest
    // where the hub gives one.
    if (sink.total() != 0 && sink.done() != sink.total()) {
        lock.remove();
        throw ModelError::download(fmt::format("Truncated download for {}: received {} of {} bytes the server advertised",
                                               label, sink.done(), sink.total()));
    }
    if (sink.linked_size() && *sink.linked_size() != sink.done()) {
        lock.remove();
        throw ModelError::download(fmt::format("Size mismatch for {}: received {} bytes, the hub announced {}", label,
                                               sink.done(), *sink.linked_size()));
    }
    struct stat on_disk {};
    // Asked through the lock's descriptor, as the sink's is closed by now; both refer to the same
    // open file.
    if (::fstat(lock.fd(), &on_disk) != 0 || static_cast<std::uint64_t>(on_disk.st_size) != sink.done()) {
        lock.remove();
        throw ModelError::download(fmt::format("Size mismatch for {}: {} holds {} bytes, {} were received", label,
                                               temp_path.string(), on_disk.st_size, sink.done()));
    }
    if (sink.sha256()) {
        // Waits for the blocks still queued, so it comes after the cheap size checks. Both sides
        // are lower-case hexadecimal, which lets a plain comparison do.
        const std::string got = sink.digest();
        if (got != *sink.sha256()) {
            lock.remove();
            throw ModelError::checksum_mismatch("sha256 " + *sink.sha256(), "sha256 " + got + " for " + label);
        }
    }
    std::error_code ec;
    lock.check_held(dest);
    // On one filesystem a rename swaps the name in a single step, so a reader of dest sees the old
    // file or the whole new one. The temporary path must therefore lie on the same filesystem as
    // dest.
    fs::rename(temp_path, dest, ec);
    if (ec) {
        throw ModelError::download(
            fmt::format("Failed to rename {} -> {}: {}", temp_path.string(), dest.string(), os_text(ec)));
    }
    std::uint64_t length = expected_bytes;
    if (const auto n = fs::file_size(dest, ec); !ec) length = n;
    send(progress, {label, DownloadPhase::Complete, 100.0, length, length});
    log->info("Download completed: {} ({} bytes) -> {}", label, length, dest.string());
}

namespace {

// A provider's copy, when one is allowed and delivers matching bytes.
std::optional<fs::path> fetch_from_provider(const ModelStore& store, const catalog::CatalogEntry& entry,
                                            const VerifiedSource& source, const fs::path& dest,
                                            const fs::path& temp, const ProgressChannel& progress) {
    auto peer_log = model_logger(kLogPeerFetch);
    const std::string uri = source.uri.to_string();
    peer_log->debug("{}: trying verified-provider fetch via {}", entry.id, uri);
    std::vector<std::uint8_t> bytes;
    try {
        // Needs a non-null peer_store, which download_model checks. The whole file is held in
        // memory, and no lock is taken and nothing written until it has arrived and passed the
        // check below.
        bytes = store.peer_store->fetch(source.uri);
    } catch (const std::exception& e) {
        peer_log->warn("{}: verified-provider fetch failed ({})", entry.id, e.what());
        // A failed fetch or a digest that differs returns nothing, and the caller may turn to the
        // hub. Errors in writing or renaming throw instead and end the download, as the hub's copy
        // would have to go to the same disk.
        return std::nullopt;
    }
    if (source.expected_sha256) {
        const std::string got = types::hex_encode(types::sha256(bytes));
        // The computed digest is in lower case, so the expected one is lowered before they are
        // compared.
        if (types::ascii_lower(*source.expected_sha256) != got) {
            peer_log->warn("{}: verified-provider fetch SHA-256 mismatch (got {})", entry.id, got);
            return std::nullopt;
        }
    }
    std::error_code ec;
    if (const fs::path parent = dest.parent_path(); !parent.empty()) {
        fs::create_directories(parent, ec);
        if (ec) throw ModelError::download(fmt::format("Failed to create dest parent {}: {}", parent.string(), os_text(ec)));
    }
    const std::uint64_t n = bytes.size();
    const DownloadLock lock(temp, DownloadLock::Kind::File, entry.id);
    if (lock.finished_by_other(dest)) {
        lock.remove_if_created();
        // If the finished file's size cannot be read, the size of the fetched bytes is reported in
        // its place.
        const auto length = fs::file_size(dest, ec);
        send(progress, {entry.id, DownloadPhase::Complete, 100.0, ec ? n : length, ec ? n : length});
        return dest;
    }
    send(progress, {entry.id, DownloadPhase::Downloading, 0.0, 0, n});
    const std::string_view payload(reinterpret_cast<const char*>(bytes.data()), bytes.size());
    try {
        // An earlier attempt may have left a longer file: writing 6 bytes over 10 without the
        // truncation would leave 4 old ones at the end.
        if (::ftruncate(lock.fd(), 0) != 0 || ::lseek(lock.fd(), 0, SEEK_SET) != 0) throw Error(os_error_text(errno));
        types::write_all(lock.fd(), payload);
    } catch (const Error& e) {
        throw ModelError::download(fmt::format("Failed to write peer payload to {}: {}", temp.string(), e.message()));
    }
    lock.check_held(dest);
    fs::rename(temp, dest, ec);
    if (ec) throw ModelError::download(fmt::format("Failed to rename {} -> {}: {}", temp.string(), dest.string(), os_text(ec)));
    send(progress, {entry.id, DownloadPhase::Complete, 100.0, n, n});
    model_logger(kLogHfDownload)->info("{}: served from verified provider ({} bytes via {})", entry.id, n, uri);
    return dest;
}

fs::path download_shards(const ModelStore& store, const catalog::CatalogEntry& entry, const ShardPattern& pattern,
                         const ProgressChannel& progress, SourcePolicy policy) {
    // Shards are not looked for at a provider, so a policy that forbids the hub leaves no source.
    if (policy == SourcePolicy::NetworkOnly) throw ModelError::no_verified_provider(entry.id);
    const fs::path& models = store.models_dir;
    const auto slash = entry.file.rfind('/');
    // The folder inside the repository, with its slash: "q4/m-00001-of-00003.gguf" gives "q4/",
    // and a name without a folder gives an empty prefix. It goes before each shard's name in the
    // request, while the local files lie directly in the staging folder.
    const std::string repo_dir = slash == std::string::npos ? "" : entry.file.substr(0, slash + 1);
    const fs::path shard_dir = models / entry.id;
    const fs::path staging = shard_staging_dir(models, entry.id);
    std::error_code ec;
    fs::create_directories(models, ec);
    if (ec) throw ModelError::download(fmt::format("Failed to create shard tmp dir {}: {}", staging.string(), os_text(ec)));
    // Held until the shards are in place or given up: a second download of
    // the model waits here for the first.
    const DownloadLock lock(staging, DownloadLock::Kind::Directory, entry.id);
    if (lock.finished_by_other(shard_dir)) {
        lock.remove_if_created();
        send(progress, {entry.id, DownloadPhase::Complete, 100.0, entry.size_bytes, entry.size_bytes});
        model_logger(kLogHfDownload)
            ->info("Sharded download completed by the download waited for: {} ({} shards in {})", entry.id,
                   pattern.count, shard_dir.string());
        download_mmproj(models, entry, progress, policy);
        return shard_dir / pattern.shard_name(1);
    }
    // Whatever an unfinished download left in the folder goes.
    for (fs::directory_iterator it(staging, ec), end; !ec && it != end; it.increment(ec)) {
        std::error_code ignored;
        fs::remove_all(it->path(), ignored);
    }
    // An even share that serves until a shard's answer gives its own length: 1000 bytes in 3
    // shards make 333 each, the rest dropped. The pattern's count must be above 0.
    const std::uint64_t per_shard = entry.size_bytes / pattern.count;
    // Shards are numbered from 1. Each reports progress, its own Complete included, under
    // "id/name"; the Complete under the bare id follows once the whole set is in place.
    for (std::uint32_t i = 1; i <= pattern.count; ++i) {
        const std::string name = pattern.shard_name(i);
        try {
            download_hub_file(entry.id + "/" + name, entry.hf_repo, repo_dir + name, staging / name,
                              staging / (name + ".tmp"), per_shard, progress);
        } catch (...) {
            // A failure at shard 3 of 5 also discards shards 1 and 2, so the next attempt starts
            // at the first. The cleanup has an error code of its own so that it cannot throw in
            // place of the error being passed on.
            std::error_code ignored;
            fs::remove_all(staging, ignored);
            throw;
        }
    }
    lock.check_held(shard_dir);
    ec.clear();
    // Whatever holds the name goes, a link too (not what it points to).
    if (fs::exists(fs::symlink_status(shard_dir, ec))) {
        fs::remove_all(shard_dir, ec);
        if (ec) throw ModelError::download(fmt::format("Failed to clear existing shard dir {}: {}", shard_dir.string(), os_text(ec)));
    }
    fs::rename(staging, shard_dir, ec);
    if (ec) {
        throw ModelError::download(fmt::format("Failed to finalize shard dir {} -> {}: {}", staging.string(),
                                               shard_dir.string(), os_text(ec)));
    }
    send(progress, {entry.id, DownloadPhase::Complete, 100.0, entry.size_bytes, entry.size_bytes});
    model_logger(kLogHfDownload)
        ->info("Sharded download completed: {} ({} shards in {})", entry.id, pattern.count, shard_dir.string());
    // Comes after the model's Complete, so a listener can still receive progress labelled
    // "id/mmproj" afterwards. Its failure does not undo the shards.
    download_mmproj(models, entry, progress, policy);
    return shard_dir / pattern.shard_name(1);
}

}  // namespace

fs::path download_model(const ModelStore& store, const catalog::CatalogEntry& entry,
                        const std::optional<VerifiedSource>& source, const ProgressChannel& progress,
                        SourcePolicy policy) {
    // Checked before anything else because the id becomes part of the paths that are created,
    // renamed and, for shards, removed with all they hold.
    if (!is_safe_model_id(entry.id)) throw ModelError::invalid_model("model id cannot name a file: " + entry.id);
    if (auto pattern = parse_shard_pattern(entry.file)) return download_shards(store, entry, *pattern, progress, policy);

    auto log = model_logger(kLogHfDownload);
    const fs::path& models = store.models_dir;
    const fs::path dest = resolve_model_path(models, entry.id);
    const fs::path temp = download_temp_path(dest);
    // HubOnly skips the provider, NetworkOnly ends with an error if the provider gave nothing, and
    // any other policy goes on to the hub.
    if (policy != SourcePolicy::HubOnly && source && store.peer_store) {
        if (auto path = fetch_from_provider(store, entry, *source, dest, temp, progress)) {
            download_mmproj(models, entry, progress, policy);
            return *path;
        }
    }
    if (policy == SourcePolicy::NetworkOnly) throw ModelError::no_verified_provider(entry.id);
    download_hub_file(entry.id, entry.hf_repo, entry.file, dest, temp, entry.size_bytes, progress);
    // A size that differs from the catalog's is only logged: the file is already in place and has
    // passed the checks of download_hub_file.
    try {
        verify_download(models, entry.id, entry.size_bytes);
    } catch (const ModelError& e) {
        log->warn(
            "{}: on-disk size disagrees with the catalog ({}). The download itself was verified against the "
            "server's Content-Length; this points at a stale catalog entry, not a corrupt file.",
            entry.id, e.what());
    }
    // Offers the file fetched from the hub to other nodes. The model is complete by now, so a
    // failure is logged and the path still returned. A copy that came from a provider returned
    // earlier and is not published here.
    if (store.peer_store) {
        auto peer_log = model_logger(kLogPeerFetch);
        try {
            const auto uri = store.peer_store->publish(dest);
            peer_log->debug("{}: published to peer store as {}", entry.id, uri.to_string());
        } catch (const std::exception& e) {
            peer_log->debug("{}: opportunistic publish failed ({}), not fatal", entry.id, e.what());
        }
    }
    download_mmproj(models, entry, progress, policy);
    return dest;
}

void download_mmproj(const fs::path& models_dir, const catalog::CatalogEntry& entry, const ProgressChannel& progress,
                     SourcePolicy policy) {
    if (!entry.mmproj) return;
    auto log = model_logger(kLogHfDownload);
    if (policy == SourcePolicy::NetworkOnly) {
        log->debug("{}: skipping mmproj projector (source policy forbids HuggingFace); model serves text-only", entry.id);
        return;
    }
    const fs::path dest = mmproj_path(models_dir, entry.id);
    std::error_code ec;
    // A projector already there is kept as it is, without a look at its size or content. The test
    // follows links, so a link whose target is gone counts as absent.
    if (fs::exists(fs::status(dest, ec))) return;
    try {
        // No size is passed (0), so the total comes from the server's headers, and the percentage
        // stays 0 if they give none.
        download_hub_file(entry.id + "/mmproj", entry.hf_repo, *entry.mmproj, dest, download_temp_path(dest), 0, progress);
    } catch (const std::exception& e) {
        log->warn("{}: mmproj projector download failed ({}); model will serve text-only", entry.id, e.what());
    }
}

}  // namespace velkor::model
