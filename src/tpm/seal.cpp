/*
 * Seals a secret to the TPM, and recovers it, by running the tpm2 command-line tools as child
 * processes. tpm2_seal and tpm2_unseal both check for a usable TPM, then have
 * ensure_sealing_parent find or create the persistent parent key, and then work on sealed.pub and
 * sealed.priv in the given directory. Tool runs go through run_tpm_tool, which feeds input and
 * collects output over pipes and turns a failed run into a TeeError. The parent handle is read
 * once per process, and the same parent must be in place for sealing and unsealing.
 */
#include "tpm/seal.hpp"
#include "types/paths.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include "types/encoding.hpp"
#include "types/error.hpp"
#include "tpm/transport.hpp"
#include "types/utf8.hpp"
#include "types/file_size_signal.hpp"
#include "types/file_write.hpp"
#include "types/unique_fd.hpp"

// Handed to execve, so the tools see this process's own environment settings.
extern char** environ;

namespace velkor::tpm {

using namespace types;

namespace fs = std::filesystem;

namespace {

constexpr const char* kDefaultParentHandle = "0x81010020";

[[noreturn]] void fail(std::string text) { throw TeeError::not_available(std::move(text)); }

// Any stat failure, including a lack of permission on a parent directory, counts as absent.
bool path_exists(const fs::path& p) {
    struct stat st {};
    return ::stat(p.c_str(), &st) == 0;
}

std::string errno_text(int err) { return std::strerror(err); }

bool make_pipe(types::UniqueFd& read_end, types::UniqueFd& write_end) {
    int fds[2];
    // Close-on-exec keeps the original pipe ends out of the tool. If the tool inherited the write
    // end of its own input, it would not see that input end.
    if (::pipe2(fds, O_CLOEXEC) != 0) return false;
    read_end.reset(fds[0]);
    write_end.reset(fds[1]);
    return true;
}

// A temporary file named prefix + 6 random characters in the system's
// temporary directory, removed when the holder goes.
class TempFile {
public:
    explicit TempFile(const char* prefix) {
        fs::path dir;
        std::error_code ec;
        dir = fs::temp_directory_path(ec);
        if (ec) fail("temp file: " + ec.message());
        std::string tmpl = (dir / (std::string(prefix) + "XXXXXX")).string();
        // mkstemp fills in the six X characters in place and creates the file for this user only.
        // Just the name is needed, since the tools open the file by path.
        int fd = ::mkstemp(tmpl.data());
        if (fd < 0) fail("temp file: " + errno_text(errno));
        ::close(fd);
        path_ = tmpl;
    }
    ~TempFile() {
        std::error_code ec;
        // The error_code form does not report a failed removal by throwing, which matters in a
        // destructor.
        fs::remove(path_, ec);
    }
    // A copy would remove the same file a second time, possibly while the other holder still needs
    // it.
    TempFile(const TempFile&) = delete;
    TempFile& operator=(const TempFile&) = delete;
    const fs::path& path() const { return path_; }

private:
    fs::path path_;
};

// Writes to a pipe whose reader may have gone without raising SIGPIPE for
// the whole process: the signal is blocked in this thread and a pending one
// is consumed before it is unblocked.
ssize_t write_no_sigpipe(int fd, const std::uint8_t* data, std::size_t size) {
    sigset_t pipe_set, old;
    sigemptyset(&pipe_set);
    sigaddset(&pipe_set, SIGPIPE);
    sigset_t pending;
    sigemptyset(&pending);
    sigpending(&pending);
    // A SIGPIPE that was already pending belongs to someone else and must not be consumed below.
    bool was_pending = sigismember(&pending, SIGPIPE) == 1;
    pthread_sigmask(SIG_BLOCK, &pipe_set, &old);
    ssize_t n = ::write(fd, data, size);
    int err = errno;
    if (n < 0 && err == EPIPE && !was_pending) {
        timespec zero{0, 0};
        // The zero timeout takes the signal if it is there and does not wait for one.
        while (sigtimedwait(&pipe_set, nullptr, &zero) < 0 && errno == EINTR) {
        }
    }
    pthread_sigmask(SIG_SETMASK, &old, nullptr);
    // The calls above may have changed errno, and the caller reads it to judge the write.
    errno = err;
    return n;
}

}  // namespace

// Forks and executes the tool, serves its three standard streams from one poll loop, then reaps it
// and returns its standard output. Secrets belong in input, not in args, because command lines can
// be visible to other processes. The input is borrowed, so it must stay alive until the call
// returns.
SecureBytes run_tpm_tool(std::string_view program, const std::vector<std::string>& args,
                         std::optional<ByteView> input) {
    const std::string name(program);
    auto found = find_on_path(program);
    if (!found) fail(name + " could not be started: " + errno_text(ENOENT));

    // Everything execve needs is made before fork: the child of a threaded
    // process may only make async-signal-safe calls.
    std::string exe = found->native();
    std::vector<char*> argv;
    // argv holds pointers into name and args, which outlive the fork; execve does not modify the
    // strings despite the cast.
    argv.push_back(const_cast<char*>(name.c_str()));
    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);

    types::UniqueFd in_r, in_w, out_r, out_w, err_r, err_w, exec_r, exec_w;
    if (input) {
        if (!make_pipe(in_r, in_w)) fail(name + " could not be started: " + errno_text(errno));
    } else {
        // Without input the tool reads an immediate end of file instead of sharing this process's
        // standard input.
        in_r.reset(::open("/dev/null", O_RDONLY | O_CLOEXEC));
        if (!in_r.valid()) fail(name + " could not be started: " + errno_text(errno));
    }
    if (!make_pipe(out_r, out_w) || !make_pipe(err_r, err_w) || !make_pipe(exec_r, exec_w))
        fail(name + " could not be started: " + errno_text(errno));

    ToolRunTransients transients;

    pid_t pid = ::fork();
    if (pid < 0) fail(name + " could not be started: " + errno_text(errno));
    if (pid == 0) {
        // A blocked signal mask survives both fork and execve, so the tool would otherwise start
        // with the calling thread's blocked signals.
        sigset_t none;
        sigemptyset(&none);
        pthread_sigmask(SIG_SETMASK, &none, nullptr);
        types::give_back_file_size_signal();
        // The descriptors made by dup2 do not carry the close-on-exec flag, so the tool keeps them
        // as its standard streams.
        if (::dup2(in_r.get(), 0) < 0 || ::dup2(out_w.get(), 1) < 0 || ::dup2(err_w.get(), 2) < 0) {
            int e = errno;
            (void)!::write(exec_w.get(), &e, sizeof e);
            ::_exit(127);
        }
        ::execve(exe.c_str(), argv.data(), environ);
        // execve returns only on failure; the error number goes to the parent through the exec
        // pipe.
        int e = errno;
        (void)!::write(exec_w.get(), &e, sizeof e);
        ::_exit(127);
    }
    // The parent must drop its copies of the child's ends. While it held the write ends, the reads
    // below would not reach end of file.
    in_r.reset();
    out_w.reset();
    err_w.reset();
    exec_w.reset();

    int exec_errno = 0;
    ssize_t got;
    // A successful execve closes the write end, so this read returns 0 bytes. A full int means
    // that the tool did not start.
    do got = ::read(exec_r.get(), &exec_errno, sizeof exec_errno);
    while (got < 0 && errno == EINTR);
    if (got == static_cast<ssize_t>(sizeof exec_errno)) {
        int status;
        // The failed child still has to be reaped, or it would remain as a zombie.
        while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
        }
        fail(name + " could not be started: " + errno_text(exec_errno));
    }

    SecureBytes out;
    std::string err;
    std::string failure;  // the first I/O fault, reported after the child is reaped
    const std::uint8_t* pending = input ? input->data() : nullptr;
    std::size_t left = input ? input->size() : 0;
    // An empty input closes the pipe at once; the loop closes it only after a write.
    if (input && left == 0) in_w.reset();

    // Input and both outputs are served together, because a tool blocked on a full output pipe
    // would stop reading its input.
    while (out_r.valid() || err_r.valid() || in_w.valid()) {
        pollfd fds[3];
        int n = 0;
        int idx_in = -1, idx_out = -1, idx_err = -1;
        if (in_w.valid()) { idx_in = n; fds[n++] = {in_w.get(), POLLOUT, 0}; }
        if (out_r.valid()) { idx_out = n; fds[n++] = {out_r.get(), POLLIN, 0}; }
        if (err_r.valid()) { idx_err = n; fds[n++] = {err_r.get(), POLLIN, 0}; }
        int rc = ::poll(fds, static_cast<nfds_t>(n), -1);
        if (rc < 0) {
            if (errno == EINTR) continue;
            if (failure.empty()) failure = name + " did not complete: " + errno_text(errno);
            break;
        }
        // Any event counts, not just POLLOUT: when the reader has gone, poll reports an error, and
        // the write then fails with EPIPE and closes the pipe.
        if (idx_in >= 0 && fds[idx_in].revents != 0) {
            ssize_t w = write_no_sigpipe(in_w.get(), pending, std::min<std::size_t>(left, 65536));
            if (w < 0) {
                if (errno != EINTR && errno != EAGAIN) {
                    // Only the first fault is kept, and the loop goes on so that the tool's output
                    // is still drained.
                    if (failure.empty()) failure = "writing to " + name + ": " + errno_text(errno);
                    in_w.reset();
                }
            } else {
                pending += w;
                left -= static_cast<std::size_t>(w);
                if (left == 0) in_w.reset();  // the child sees the end of its input
            }
        }
        // Does one read of up to 4096 bytes per ready stream. A hang-up also triggers a read,
        // which returns 0 at the end and closes the descriptor.
        auto drain = [&](int idx, types::UniqueFd& fd, auto& sink) {
            if (idx < 0 || fds[idx].revents == 0) return;
            std::uint8_t buf[4096];
            ssize_t r = ::read(fd.get(), buf, sizeof buf);
            if (r < 0) {
                if (errno == EINTR || errno == EAGAIN) return;
                if (failure.empty()) failure = name + " did not complete: " + errno_text(errno);
                fd.reset();
            } else if (r == 0) {
                fd.reset();
            } else {
                sink.insert(sink.end(), buf, buf + r);
            }
            // Standard output may carry an unsealed secret, so the stack copy is cleared.
            secure_zero(buf, sizeof buf);
        };
        drain(idx_out, out_r, out);
        drain(idx_err, err_r, err);
    }
    // After a poll failure these may still be open. Closing them before the wait keeps a tool from
    // blocking forever on a full pipe.
    in_w.reset();
    out_r.reset();
    err_r.reset();

    int status = 0;
    pid_t w;
    do w = ::waitpid(pid, &status, 0);
    while (w < 0 && errno == EINTR);
    if (w < 0) fail(name + " did not complete: " + errno_text(errno));
    // An I/O fault takes precedence over the exit status, since the output may be incomplete even
    // if the tool reports success.
    if (!failure.empty()) fail(failure);
    // Death by a signal counts as failure too; the trimmed error output becomes the message.
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        std::string text = utf8_lossy(err);
        fail(name + " failed: " + std::string(trim(text)));
    }
    return out;
}

// Looks only for the presence of the device node and the tools; it does not talk to the TPM.
bool tpm_device_usable() {
    // A socket, or a configuration only the tools understand, is tried by
    // the tools themselves; a device node has to be there.
    const TpmEndpoint ep = tpm_endpoint();
    if (ep.kind == TpmEndpoint::Kind::Device && !path_exists(ep.device)) return false;
    for (const char* tool : {"tpm2_create", "tpm2_createprimary", "tpm2_unseal", "tpm2_load"}) {
        if (!find_on_path(tool)) return false;
    }
    return true;
}

const std::string& sealing_parent_handle() {
    static std::once_flag once;
    static std::string handle;
    // The variable is read on the first call only, so later changes to it have no effect. A blank
    // value or invalid UTF-8 leaves the default in place. The static string keeps the returned
    // reference valid.
    std::call_once(once, [] {
        handle = kDefaultParentHandle;
        if (const char* v = std::getenv("VELKOR_TPM_PARENT_HANDLE"); v != nullptr && is_valid_utf8(v)) {
            std::string_view trimmed = trim(v);
            if (!trimmed.empty()) handle = std::string(trimmed);
        }
    });
    return handle;
}

// Scans the tpm2_readpublic output line by line for the attributes block and lets its raw number
// decide. Output without such a number counts as unusable.
bool sealing_attributes_usable(std::string_view output) {
    std::string text = utf8_lossy(output);
    std::string_view rest(text);
    bool in_block = false;
    while (!rest.empty()) {
        auto nl = rest.find('\n');
        std::string_view line = rest.substr(0, nl);
        rest = nl == std::string_view::npos ? std::string_view() : rest.substr(nl + 1);
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        line = trim(line);
        if (line.rfind("attributes:", 0) == 0) {
            in_block = true;
            continue;
        }
        if (!in_block) continue;
        if (line.rfind("value:", 0) == 0) continue;
        if (line.rfind("raw:", 0) == 0) {
            std::string_view number = trim(line.substr(4));
            while (number.rfind("0x", 0) == 0) number.remove_prefix(2);
            if (!number.empty() && number.front() == '+') number.remove_prefix(1);
            if (number.empty()) return false;
            std::uint64_t value = 0;
            for (char c : number) {
                const int d = hex_digit_value(c);
                if (d < 0) return false;
                value = (value << 4) | static_cast<std::uint64_t>(d);
                // Checking after each digit keeps the value within 32 bits before the next shift,
                // so the 64-bit accumulator cannot overflow.
                if (value > 0xFFFFFFFFu) return false;
            }
            // Requires restricted, decrypt and userWithAuth to be set and adminWithPolicy to be
            // clear. For example, 0x30072 masks to 0x30040 and passes, while the signing
            // attributes 0x40072 mask to 0x40 and fail.
            return (value & 0x000300C0u) == 0x00030040u;
        }
        // Any other line, even a blank one, ends the block, so a raw line of a later section is
        // not taken for the attributes.
        in_block = false;
    }
    return false;
}

bool sealing_parent_ok() {
    try {
        SecureBytes out = run_tpm_tool("tpm2_readpublic", {"-c", sealing_parent_handle()});
        return sealing_attributes_usable(std::string_view(reinterpret_cast<const char*>(out.data()), out.size()));
    } catch (const TeeError&) {
        // False covers an empty handle, an unsuitable object and a tool failure alike, which is
        // why ensure_sealing_parent reads the handle again.
        return false;
    }
}

void ensure_sealing_parent() {
    if (sealing_parent_ok()) return;
    const std::string& handle = sealing_parent_handle();
    // A successful read here means that the handle holds an object that failed the attribute
    // check. A failed read is taken to mean that the handle is free.
    bool occupied = true;
    try {
        (void)run_tpm_tool("tpm2_readpublic", {"-c", handle});
    } catch (const TeeError&) {
        occupied = false;
    }
    if (occupied) {
        fail("persistent handle " + handle +
             " is already occupied by an object this node cannot use as a sealing parent — it is not a "
             "userWithAuth restricted decryption key. Refusing to evict it, because it belongs to another "
             "subsystem. Either clear it deliberately with `tpm2_evictcontrol -C o -c " +
             handle +
             "` if it really is stale — evict always takes owner auth, whichever hierarchy the object was "
             "derived under — or point this node at a free handle in the endorsement range with "
             "VELKOR_TPM_PARENT_HANDLE.");
    }
    // Holds the context of the new primary key between the two tool runs and is removed on return.
    TempFile ctx("velkor-tpm-parent");
    const std::string ctx_path = ctx.path().native();
    (void)run_tpm_tool("tpm2_createprimary", {"-C", "e", "-g", "sha256", "-G", "ecc", "-c", ctx_path});
    std::optional<TeeError> evict_error;
    try {
        (void)run_tpm_tool("tpm2_evictcontrol", {"-C", "o", "-c", ctx_path, handle});
    } catch (const TeeError& e) {
        // The error is kept, not thrown, because the check below decides the outcome. If two
        // processes start together, the slower one's evictcontrol can fail although a suitable
        // parent now exists.
        evict_error = e;
    }
    // Another process may have made the parent in the meantime.
    if (sealing_parent_ok()) return;
    if (evict_error) throw *evict_error;
    fail("sealing parent could not be made persistent at " + handle);
}

void tpm2_seal(const fs::path& dir, ByteView secret) {
    if (!tpm_device_usable())
        fail("this machine has no usable TPM, so it cannot hold its own key. Run it as a delegated machine under a "
             "human or institution controller instead");
    // Checked before the parent is set up, so an empty secret does not change the TPM.
    if (secret.empty()) fail("refusing to seal an empty secret");
    ensure_sealing_parent();
    std::error_code ec;
    create_private_directories(dir, ec);
    if (ec) fail("creating " + path_display_text(dir) + ": " + ec.message());
    // The tools get the path's own bytes, so a name that is not valid text
    // still names this directory.
    (void)run_tpm_tool("tpm2_create",
                       {"-C", sealing_parent_handle(), "-g", "sha256", "-u", (dir / "sealed.pub").native(), "-r",
                        (dir / "sealed.priv").native(), "-i", "-"},
                       secret);
    // The tools create their files under the umask; the sealed blobs are the
    // user's alone.
    for (const char* name : {"sealed.pub", "sealed.priv"}) {
        // Runs after tpm2_create has finished, since the files must exist before their mode can be
        // set.
        const fs::path file = dir / name;
        if (::chmod(file.c_str(), 0600) != 0)
            fail("restricting " + path_display_text(file) + ": " + os_error_text(errno));
    }
}

// Loads the two blobs under the parent and unseals the loaded object. This needs the parent they
// were sealed under, so pointing VELKOR_TPM_PARENT_HANDLE at a different key makes the load fail.
SecureBytes tpm2_unseal(const fs::path& dir) {
    if (!tpm_device_usable()) fail("no usable TPM on this host, so a sealed key cannot be recovered here");
    const fs::path pub = dir / "sealed.pub";
    const fs::path priv = dir / "sealed.priv";
    // Half a pair is treated like none, and the check comes before a missing parent would be
    // created.
    if (!path_exists(pub) || !path_exists(priv)) fail("no sealed key under " + path_display_text(dir));
    ensure_sealing_parent();
    // Must live until tpm2_unseal has run, because that tool reads the loaded object from this
    // file.
    TempFile ctx("velkor-tpm-sealed");
    try {
        (void)run_tpm_tool("tpm2_load", {"-C", sealing_parent_handle(), "-u", pub.native(), "-r", priv.native(),
                                         "-c", ctx.path().native()});
    } catch (const TeeError&) {
        fail("sealed key under " + path_display_text(dir) + " could not be loaded under the current parent " +
             sealing_parent_handle());
    }
    return run_tpm_tool("tpm2_unseal", {"-c", ctx.path().native()});
}

// Tells only that both files exist, not that this TPM can unseal them.
bool tpm2_sealed_present(const fs::path& dir) { return path_exists(dir / "sealed.pub") && path_exists(dir / "sealed.priv"); }

bool se_sealed_present(const fs::path& dir) { return path_exists(dir / "se-sealed.bin"); }

}  // namespace velkor::tpm
