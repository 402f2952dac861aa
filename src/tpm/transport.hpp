#pragma once
// The channel to the machine's TPM 2.0: open, exchange one command for one
// response, close. On this platform the TPM is the kernel's character device
// ("/dev/tpmrm0", the resource-managed node) or, when the environment names
// one in the TPM tools' convention (TPM2TOOLS_TCTI), a software TPM's socket
// or another device node. The TPM tools read the same variable, so the
// commands sent from here and the tool runs reach the same TPM.
//
// A channel releases on close every transient object created through it
// (the kernel's resource manager would do that for "/dev/tpmrm0"; a socket or
// a raw device has no such manager, so the channel flushes them itself).
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "types/bytes.hpp"
#include "tpm/error.hpp"

namespace velkor::tpm {

// The size of the response buffer: longer responses are cut to this length.
inline constexpr std::size_t kTpmResponseBufferBytes = 4096;

// Every command and response opens with a 10-byte header: tag, total size
// and command or response code, big-endian like the rest of the wire form.
inline constexpr std::size_t kTpmHeaderBytes = 10;

// A command's header with its size left open: append the parameters, then
// finish_tpm_command writes the final length into it.
Bytes begin_tpm_command(std::uint16_t tag, std::uint32_t code);
void finish_tpm_command(Bytes& command);

// Where the TPM is.
struct TpmEndpoint {
    enum class Kind { Device, Socket, Unsupported };
    Kind kind = Kind::Device;
    std::string device;       // Device: the node's path
    std::string host;         // Socket: host name or address
    std::uint16_t port = 0;   // Socket: the command port
    std::string config;       // the configuration text as given

    // Whether something below the channel flushes transient objects when a
    // connection ends (true only for the kernel's "/dev/tpmrm*" nodes).
    bool resource_managed() const;
};

// Reads a TPM configuration in the TPM tools' convention:
//   "device" / "device:PATH"                      a character device
//   "swtpm" / "swtpm:host=H,port=P" (either key optional; defaults
//   localhost and 2321)                           a software TPM's socket
// Any other name, or a malformed option list, is Unsupported.
TpmEndpoint parse_tcti(std::string_view text);

// TPM2TOOLS_TCTI when set and not empty; else "/dev/tpmrm0", or "/dev/tpm0"
// when only that node exists.
TpmEndpoint tpm_endpoint();

// One open channel. Closing (explicitly or by destruction) flushes the
// transient objects created through it and then closes the descriptor;
// it never fails.
class TpmContext {
public:
    TpmContext() = default;
    TpmContext(TpmContext&& other) noexcept;
    TpmContext& operator=(TpmContext&& other) noexcept;
    TpmContext(const TpmContext&) = delete;
    TpmContext& operator=(const TpmContext&) = delete;
    ~TpmContext();

    bool is_open() const noexcept { return fd_ >= 0; }

private:
    friend TpmContext open_tpm_context();
    friend void close_tpm_context(TpmContext&& context) noexcept;
    friend Bytes tbs_submit(TpmContext& context, ByteView command);
    void close() noexcept;
    static Bytes exchange_once(TpmContext& context, ByteView command);

    int fd_ = -1;
    bool socket_ = false;
    bool broken_ = false;  // the response framing was lost; no further exchange
    std::string peer_;     // a socket's "host:port", for messages
    std::vector<std::uint32_t> transients_;
};

// True when a channel to a TPM can be opened; it is closed at once.
bool tpm_available();

// Opens a channel, or fails with KeyGeneration "Tbsi_Context_Create failed:
// 0x" and the platform's error number as eight upper-case hex digits.
TpmContext open_tpm_context();

// Closes the channel. Never fails.
void close_tpm_context(TpmContext&& context) noexcept;

// Sends one command and returns the response: at most 4096 bytes, as many as
// the TPM reported (fewer when the TPM stopped early). The TPM's response
// code is not looked at. A failed exchange fails with KeyGeneration
// "Tbsip_Submit_Command failed: 0x" and eight upper-case hex digits; a
// software TPM that stays silent past `types::tpm_silence_limit()` fails it
// with KeyGeneration "TPM simulator at HOST:PORT did not answer within ..."
// (or, after part of its response, "... stopped in the middle of its
// response: nothing arrived for ..."), and the channel takes no further
// command.
Bytes tbs_submit(TpmContext& context, ByteView command);

// The handles of the given type (0x80000000 transient objects, 0x02000000
// loaded sessions, 0x03000000 saved sessions) that the TPM holds; nothing
// when it cannot be asked.
std::optional<std::vector<std::uint32_t>> tpm_loaded_handles(std::uint32_t handle_type);

// Around a run of the TPM tools on a TPM without a resource manager: the
// tools leave the objects they load behind (the kernel would flush them at
// their exit), so whatever appeared during the run is flushed afterwards.
// With a resource-managed device it does nothing.
class ToolRunTransients {
public:
    ToolRunTransients();
    ~ToolRunTransients();
    ToolRunTransients(const ToolRunTransients&) = delete;
    ToolRunTransients& operator=(const ToolRunTransients&) = delete;

private:
    bool active_ = false;
    std::vector<std::uint32_t> before_;
};

}  // namespace velkor::tpm
