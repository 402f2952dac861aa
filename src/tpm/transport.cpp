#include "tpm/transport.hpp"

#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <chrono>
#include <cstdlib>

#include "types/http.hpp"

namespace velkor::tpm {

using namespace types;

namespace {

constexpr std::uint32_t kCcFlushContext = 0x00000165;
constexpr std::uint32_t kCcGetCapability = 0x0000017A;
constexpr std::uint32_t kCapHandles = 0x00000001;
constexpr std::uint16_t kStNoSessions = 0x8001;
// A socket peer announcing more than this is not a TPM; the channel stops
// reading rather than draining an endless stream.
constexpr std::uint32_t kMaxDrain = 1u << 20;

// Commands whose success response carries a new transient object handle
// at offset 10: CreatePrimary, Load, ContextLoad, LoadExternal, CreateLoaded.
bool creates_transient(std::uint32_t code) {
    return code == 0x131 || code == 0x157 || code == 0x161 || code == 0x167 || code == 0x191;
}

[[noreturn]] void open_failed(int code) {
    throw TeeError::key_generation("Tbsi_Context_Create failed: 0x" + tpm_code_hex(static_cast<std::uint32_t>(code)));
}
[[noreturn]] void submit_failed(int code) {
    throw TeeError::key_generation("Tbsip_Submit_Command failed: 0x" + tpm_code_hex(static_cast<std::uint32_t>(code)));
}

bool path_exists(const char* path) {
    struct stat st {};
    return ::stat(path, &st) == 0;
}

// Connects to host:port; returns the descriptor or -errno.
int connect_socket(const std::string& host, std::uint16_t port) {
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* list = nullptr;
    std::string service = std::to_string(port);
    if (::getaddrinfo(host.c_str(), service.c_str(), &hints, &list) != 0 || list == nullptr) return -EHOSTUNREACH;
    int err = ECONNREFUSED;
    int fd = -1;
    for (addrinfo* ai = list; ai != nullptr; ai = ai->ai_next) {
        fd = ::socket(ai->ai_family, ai->ai_socktype | SOCK_CLOEXEC, ai->ai_protocol);
        if (fd < 0) {
            err = errno;
            continue;
        }
        int rc;
        do rc = ::connect(fd, ai->ai_addr, ai->ai_addrlen);
        while (rc != 0 && errno == EINTR);
        if (rc == 0) break;
        err = errno;
        ::close(fd);
        fd = -1;
    }
    ::freeaddrinfo(list);
    if (fd < 0) return -err;
    int one = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    return fd;
}

// Writes all bytes; returns 0 or errno.
int write_all(int fd, bool socket, const std::uint8_t* data, std::size_t size) {
    while (size > 0) {
        ssize_t n = socket ? ::send(fd, data, size, MSG_NOSIGNAL) : ::write(fd, data, size);
        if (n < 0) {
            if (errno == EINTR) continue;
            return errno;
        }
        if (n == 0) return EIO;
        data += n;
        size -= static_cast<std::size_t>(n);
    }
    return 0;
}

// Waits until `fd` has something to read (or its end); false when nothing
// came within `silence`.
bool readable_within(int fd, std::chrono::milliseconds silence) {
    using Clock = std::chrono::steady_clock;
    const auto until = Clock::now() + silence;
    while (true) {
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(until - Clock::now());
        if (left.count() <= 0) return false;
        pollfd p{fd, POLLIN, 0};
        const int rc = ::poll(&p, 1, static_cast<int>(std::min<std::chrono::milliseconds::rep>(left.count(), 60000)));
        if (rc > 0) return true;
        if (rc < 0 && errno != EINTR) return true;  // the read reports the fault
    }
}

// Reads up to `size` bytes, stopping early only at end of stream or, when
// `silence` is given, once nothing has arrived for that long (`stalled` is
// then set); returns the count read or -errno.
ssize_t read_full(int fd, std::uint8_t* data, std::size_t size,
                  std::optional<std::chrono::milliseconds> silence = std::nullopt, bool* stalled = nullptr) {
    std::size_t got = 0;
    while (got < size) {
        if (silence && !readable_within(fd, *silence)) {
            *stalled = true;
            break;
        }
        ssize_t n = ::read(fd, data + got, size - got);
        if (n < 0) {
            if (errno == EINTR) continue;
            return -errno;
        }
        if (n == 0) break;
        got += static_cast<std::size_t>(n);
    }
    return static_cast<ssize_t>(got);
}

// A command without sessions: header, then the 32-bit parameters.
Bytes plain_command(std::uint32_t code, std::initializer_list<std::uint32_t> params) {
    Bytes cmd = begin_tpm_command(kStNoSessions, code);
    for (std::uint32_t p : params) put_u32_be(cmd, p);
    finish_tpm_command(cmd);
    return cmd;
}

Bytes flush_command(std::uint32_t handle) { return plain_command(kCcFlushContext, {handle}); }

}  // namespace

Bytes begin_tpm_command(std::uint16_t tag, std::uint32_t code) {
    Bytes cmd;
    put_u16_be(cmd, tag);
    put_u32_be(cmd, 0);  // commandSize, written by finish_tpm_command
    put_u32_be(cmd, code);
    return cmd;
}

void finish_tpm_command(Bytes& command) {
    const auto size = static_cast<std::uint32_t>(command.size());
    for (int i = 0; i < 4; ++i) command[2 + i] = static_cast<std::uint8_t>(size >> (24 - 8 * i));
}

bool TpmEndpoint::resource_managed() const {
    return kind == Kind::Device && device.rfind("/dev/tpmrm", 0) == 0;
}

TpmEndpoint parse_tcti(std::string_view text) {
    TpmEndpoint ep;
    ep.config = std::string(text);
    std::string_view name = text;
    std::string_view options;
    if (auto colon = text.find(':'); colon != std::string_view::npos) {
        name = text.substr(0, colon);
        options = text.substr(colon + 1);
    }
    if (name == "device") {
        ep.kind = TpmEndpoint::Kind::Device;
        ep.device = options.empty() ? "/dev/tpm0" : std::string(options);
        return ep;
    }
    if (name == "swtpm") {
        ep.kind = TpmEndpoint::Kind::Socket;
        ep.host = "localhost";
        ep.port = 2321;
        while (!options.empty()) {
            auto comma = options.find(',');
            std::string_view item = options.substr(0, comma);
            options = comma == std::string_view::npos ? std::string_view() : options.substr(comma + 1);
            if (item.empty()) continue;
            auto eq = item.find('=');
            if (eq == std::string_view::npos) {
                ep.kind = TpmEndpoint::Kind::Unsupported;
                return ep;
            }
            std::string_view key = item.substr(0, eq), value = item.substr(eq + 1);
            if (key == "host" && !value.empty()) {
                ep.host = std::string(value);
            } else if (key == "port") {
                unsigned port = 0;
                auto [end, ec] = std::from_chars(value.data(), value.data() + value.size(), port);
                if (ec != std::errc() || end != value.data() + value.size() || port == 0 || port > 65535) {
                    ep.kind = TpmEndpoint::Kind::Unsupported;
                    return ep;
                }
                ep.port = static_cast<std::uint16_t>(port);
            } else {
                ep.kind = TpmEndpoint::Kind::Unsupported;
                return ep;
            }
        }
        return ep;
    }
    ep.kind = TpmEndpoint::Kind::Unsupported;
    return ep;
}

TpmEndpoint tpm_endpoint() {
    const char* tcti = std::getenv("TPM2TOOLS_TCTI");
    if (tcti != nullptr && *tcti != '\0') return parse_tcti(tcti);
    TpmEndpoint ep;
    ep.kind = TpmEndpoint::Kind::Device;
    ep.device = (!path_exists("/dev/tpmrm0") && path_exists("/dev/tpm0")) ? "/dev/tpm0" : "/dev/tpmrm0";
    ep.config = "device:" + ep.device;
    return ep;
}

TpmContext::TpmContext(TpmContext&& other) noexcept
    : fd_(other.fd_),
      socket_(other.socket_),
      broken_(other.broken_),
      peer_(std::move(other.peer_)),
      transients_(std::move(other.transients_)) {
    other.fd_ = -1;
    other.transients_.clear();
}

TpmContext& TpmContext::operator=(TpmContext&& other) noexcept {
    if (this != &other) {
        close();
        fd_ = other.fd_;
        socket_ = other.socket_;
        broken_ = other.broken_;
        peer_ = std::move(other.peer_);
        transients_ = std::move(other.transients_);
        other.fd_ = -1;
        other.transients_.clear();
    }
    return *this;
}

TpmContext::~TpmContext() { close(); }

void TpmContext::close() noexcept {
    if (fd_ < 0) return;
    // Release the objects this channel created; a failure here changes
    // nothing for the caller, whose operation is over.
    for (std::uint32_t handle : transients_) {
        if (broken_) break;
        try {
            (void)tbs_submit(*this, flush_command(handle));
        } catch (...) {
            break;
        }
    }
    transients_.clear();
    ::close(fd_);
    fd_ = -1;
}

TpmContext open_tpm_context() {
    TpmEndpoint ep = tpm_endpoint();
    TpmContext ctx;
    switch (ep.kind) {
        case TpmEndpoint::Kind::Device: {
            int fd = ::open(ep.device.c_str(), O_RDWR | O_CLOEXEC);
            if (fd < 0) open_failed(errno);
            ctx.fd_ = fd;
            ctx.socket_ = false;
            // The resource manager flushes on close; only a raw node needs
            // the channel's own bookkeeping, but flushing twice is harmless.
            break;
        }
        case TpmEndpoint::Kind::Socket: {
            int fd = connect_socket(ep.host, ep.port);
            if (fd < 0) open_failed(-fd);
            ctx.fd_ = fd;
            ctx.socket_ = true;
            const bool v6 = ep.host.find(':') != std::string::npos;
            ctx.peer_ = (v6 ? "[" + ep.host + "]" : ep.host) + ":" + std::to_string(ep.port);
            break;
        }
        case TpmEndpoint::Kind::Unsupported:
            open_failed(EPROTONOSUPPORT);
    }
    return ctx;
}

void close_tpm_context(TpmContext&& context) noexcept {
    TpmContext owned(std::move(context));
    owned.close();
}

bool tpm_available() {
    try {
        TpmContext ctx = open_tpm_context();
        close_tpm_context(std::move(ctx));
        return true;
    } catch (...) {
        return false;
    }
}

Bytes TpmContext::exchange_once(TpmContext& context, ByteView command) {
    if (context.fd_ < 0) submit_failed(EBADF);
    if (context.broken_) submit_failed(EPROTO);
    if (int err = write_all(context.fd_, context.socket_, command.data(), command.size()); err != 0) submit_failed(err);

    Bytes response(kTpmResponseBufferBytes, 0);
    std::size_t length = 0;
    if (!context.socket_) {
        // A TPM device node hands back one whole response per read.
        ssize_t n;
        do n = ::read(context.fd_, response.data(), response.size());
        while (n < 0 && errno == EINTR);
        if (n < 0) submit_failed(errno);
        length = static_cast<std::size_t>(n);
    } else {
        // A stream: the header's size field frames the response. A simulator
        // may stay silent only so long, before its first byte or between two
        // pieces; the channel is then given up, since a late answer would be
        // taken for the next command's.
        const std::chrono::milliseconds silence = tpm_silence_limit();
        bool stalled = false;
        std::size_t got = 0;
        auto stop_if_stalled = [&] {
            if (!stalled) return;
            context.broken_ = true;
            const std::string who = "TPM simulator at " + context.peer_;
            if (got == 0) throw TeeError::key_generation(who + " did not answer within " + duration_text(silence));
            throw TeeError::key_generation(who + " stopped in the middle of its response: nothing arrived for " +
                                           duration_text(silence));
        };
        ssize_t n = read_full(context.fd_, response.data(), kTpmHeaderBytes, silence, &stalled);
        if (n < 0) submit_failed(static_cast<int>(-n));
        length = static_cast<std::size_t>(n);
        got = length;
        stop_if_stalled();
        if (length < kTpmHeaderBytes) {
            context.broken_ = true;
        } else {
            std::uint32_t reported = read_u32_be(response.data() + 2);
            if (reported < kTpmHeaderBytes) {
                // Fewer bytes than its own header: framing is lost.
                length = reported;
                context.broken_ = true;
            } else {
                std::size_t want = std::min<std::size_t>(reported, kTpmResponseBufferBytes);
                ssize_t m = read_full(context.fd_, response.data() + kTpmHeaderBytes, want - kTpmHeaderBytes, silence,
                                      &stalled);
                if (m < 0) submit_failed(static_cast<int>(-m));
                length += static_cast<std::size_t>(m);
                got = length;
                stop_if_stalled();
                if (length < want) {
                    context.broken_ = true;
                } else if (reported > kTpmResponseBufferBytes) {
                    if (reported > kMaxDrain) {
                        context.broken_ = true;
                    } else {
                        std::vector<std::uint8_t> sink(reported - kTpmResponseBufferBytes);
                        ssize_t d = read_full(context.fd_, sink.data(), sink.size(), silence, &stalled);
                        if (d > 0) got += static_cast<std::size_t>(d);
                        stop_if_stalled();
                        if (d < 0 || static_cast<std::size_t>(d) < sink.size()) context.broken_ = true;
                    }
                }
            }
        }
    }
    response.resize(length);

    if (command.size() >= kTpmHeaderBytes && creates_transient(read_u32_be(command.data() + 6)) && response.size() >= 14 &&
        read_u32_be(response.data() + 6) == 0) {
        std::uint32_t handle = read_u32_be(response.data() + 10);
        if ((handle >> 24) == 0x80) context.transients_.push_back(handle);
    }
    return response;
}

namespace {

constexpr std::uint32_t kRcRetry = 0x00000922;
constexpr std::uint32_t kRcTesting = 0x0000090A;

}  // namespace

Bytes tbs_submit(TpmContext& context, ByteView command) {
    // The kernel's TPM driver resubmits a command that the TPM answered with
    // "retry" or "still testing", waiting 20 ms and doubling the wait up to
    // two seconds, for every command that goes through a device node. A
    // socket has no such driver below it, so the channel does the same.
    unsigned delay_ms = 20;
    while (true) {
        Bytes response = TpmContext::exchange_once(context, command);
        if (!context.socket_ || context.broken_ || response.size() < kTpmHeaderBytes) return response;
        std::uint32_t rc = read_u32_be(response.data() + 6);
        if ((rc != kRcRetry && rc != kRcTesting) || delay_ms > 2000) return response;
        ::usleep(delay_ms * 1000);
        delay_ms *= 2;
    }
}

std::optional<std::vector<std::uint32_t>> tpm_loaded_handles(std::uint32_t handle_type) {
    try {
        TpmContext ctx = open_tpm_context();
        std::vector<std::uint32_t> handles;
        std::uint32_t property = handle_type;
        for (int round = 0; round < 64; ++round) {
            Bytes r = tbs_submit(ctx, plain_command(kCcGetCapability, {kCapHandles, property, 64}));
            // header, moreData (1), capability (4), count (4), handles
            if (r.size() < 19 || read_u32_be(r.data() + 6) != 0) return std::nullopt;
            bool more = r[10] != 0;
            std::uint32_t count = read_u32_be(r.data() + 15);
            if (r.size() < 19 + std::size_t{count} * 4) return std::nullopt;
            for (std::uint32_t i = 0; i < count; ++i) {
                std::uint32_t h = read_u32_be(r.data() + 19 + i * 4);
                if ((h >> 24) != (handle_type >> 24)) {
                    more = false;
                    break;
                }
                handles.push_back(h);
            }
            if (!more || count == 0) break;
            property = handles.back() + 1;
        }
        return handles;
    } catch (...) {
        return std::nullopt;
    }
}

namespace {
constexpr std::uint32_t kToolHandleTypes[] = {0x80000000u, 0x02000000u, 0x03000000u};

std::vector<std::uint32_t> all_tool_handles(bool& ok) {
    std::vector<std::uint32_t> all;
    ok = true;
    for (std::uint32_t type : kToolHandleTypes) {
        auto handles = tpm_loaded_handles(type);
        if (!handles) {
            ok = false;
            return all;
        }
        all.insert(all.end(), handles->begin(), handles->end());
    }
    return all;
}
}  // namespace

ToolRunTransients::ToolRunTransients() {
    if (tpm_endpoint().resource_managed()) return;
    bool ok = false;
    before_ = all_tool_handles(ok);
    active_ = ok;
}

ToolRunTransients::~ToolRunTransients() {
    if (!active_) return;
    bool ok = false;
    std::vector<std::uint32_t> after = all_tool_handles(ok);
    if (!ok) return;
    try {
        TpmContext ctx = open_tpm_context();
        for (std::uint32_t h : after) {
            if (std::find(before_.begin(), before_.end(), h) != before_.end()) continue;
            (void)tbs_submit(ctx, flush_command(h));
        }
    } catch (...) {
        // Nothing to report: the tool's own outcome is what the caller sees.
    }
}

}  // namespace velkor::tpm
