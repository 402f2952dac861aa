// A software TPM 2.0 for tests: swtpm in socket mode on a free loopback
// port pair (commands on N, control on N+1), its state in a temporary
// directory, stopped and removed when the holder dies.
//
//   velkor::test::Swtpm tpm;                 // a fresh TPM (new seeds)
//   tpm.tcti();                              // where to reach it
//   tpm.restart();                           // same state: the same TPM
//
//   velkor::test::ScopedSwtpm tpm;           // the same, and TPM2TOOLS_TCTI
//   ... code under test and the tpm2 tools now talk to it ...
//
// A missing or silent swtpm throws std::runtime_error from the constructor:
// the test fails, it is never skipped.
//
// FakeTpm is a stand-in that speaks the same socket framing: it answers each
// command from a handler (any bytes, including short or malformed ones) and
// passes the rest on to a real simulator, counting what went by. After a
// short answer (none at all, or fewer bytes than its size field) it hangs up,
// or, when told so, keeps the connection open and says nothing more.
#pragma once

#include <sys/types.h>

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "support/scoped_env.hpp"  // ScopedEnv, for the TCTI setting

namespace velkor::test {

class Swtpm {
 public:
  // A fresh TPM in a new temporary state directory.
  Swtpm();
  // A TPM over an existing state directory (kept when the holder dies).
  explicit Swtpm(std::filesystem::path state_dir);
  ~Swtpm();
  Swtpm(const Swtpm&) = delete;
  Swtpm& operator=(const Swtpm&) = delete;

  std::uint16_t port() const { return port_; }
  // "swtpm:host=127.0.0.1,port=N", the TPM tools' form.
  std::string tcti() const;
  const std::filesystem::path& state_dir() const { return state_dir_; }

  // Stops the process (its state stays) and starts it again, possibly on
  // another port.
  void restart();
  void stop();

 private:
  void start();

  std::filesystem::path state_dir_;
  bool own_state_ = false;
  std::uint16_t port_ = 0;
  pid_t pid_ = -1;
};

// A fresh TPM that TPM2TOOLS_TCTI points at while the holder lives. Not for
// restart(): the port may change and the variable would not follow.
class ScopedSwtpm : public Swtpm {
 public:
  ScopedSwtpm() : tcti_env_("TPM2TOOLS_TCTI", tcti()) {}

 private:
  ScopedEnv tcti_env_;
};

using TpmBytes = std::vector<std::uint8_t>;

class FakeTpm {
 public:
  // Returns the response to send for a command, or nullopt to pass it to the
  // upstream simulator (without one, the connection is dropped instead).
  using Handler = std::function<std::optional<TpmBytes>(const TpmBytes& command)>;

  enum class AfterShort { HangUp, StaySilent };

  explicit FakeTpm(Handler handler, std::optional<std::uint16_t> upstream_port = std::nullopt,
                   AfterShort after_short = AfterShort::HangUp);
  ~FakeTpm();
  FakeTpm(const FakeTpm&) = delete;
  FakeTpm& operator=(const FakeTpm&) = delete;

  std::uint16_t port() const { return port_; }
  std::string tcti() const;

  // Every command received, in order.
  std::vector<TpmBytes> commands() const;
  // How many commands with this command code (offset 6) were received.
  std::size_t count(std::uint32_t command_code) const;
  std::size_t connections() const { return connections_.load(); }

 private:
  void serve();
  void serve_connection(int fd);
  void stay_silent(int fd);

  Handler handler_;
  std::optional<std::uint16_t> upstream_;
  AfterShort after_short_;
  int listen_fd_ = -1;
  std::uint16_t port_ = 0;
  std::atomic<bool> stop_{false};
  std::atomic<std::size_t> connections_{0};
  mutable std::mutex mu_;
  std::vector<TpmBytes> commands_;
  std::thread thread_;
};

// Command codes and helpers for building responses.
inline constexpr std::uint32_t kTpmCcCreatePrimary = 0x131;
inline constexpr std::uint32_t kTpmCcSign = 0x15D;
inline constexpr std::uint32_t kTpmCcFlushContext = 0x165;
std::uint32_t tpm_command_code(const TpmBytes& command);
// A response header (tag 0x8001/0x8002, the given size field and code)
// followed by `body`; `size` defaults to the real total length.
TpmBytes tpm_response(std::uint32_t code, const TpmBytes& body = {}, std::optional<std::uint32_t> size = std::nullopt);

}  // namespace velkor::test
