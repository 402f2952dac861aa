// Drives an interactive program through a pseudo-terminal: wait for a prompt,
// type an answer, and so on, then collect the result.
//
//   velkor::test::PtySession s({VELKOR_BINARY, "setup"}, velkor::test::make_env({}, home.get()));
//   ASSERT_TRUE(s.expect("Password: ")) << s.output();
//   s.send("secret\n");
//   auto r = s.wait();
//
// Typing before the prompt is shown can be lost: a program that switches
// echo off for a password flushes what was typed ahead. Expect first.
#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <sys/types.h>
#include <vector>

#include "support/run_velkor.hpp"

namespace velkor::test {

class PtySession {
 public:
  // Starts argv (argv[0] looked up in PATH when it has no '/') on a new
  // terminal of `cols` x `rows` with exactly `env`. Echo and output
  // post-processing are off so output() holds exactly what was written.
  PtySession(const std::vector<std::string>& argv, const std::map<std::string, std::string>& env,
             const std::filesystem::path& cwd = {}, unsigned short cols = 80, unsigned short rows = 24);
  // Kills the process group if it still runs.
  ~PtySession();
  PtySession(const PtySession&) = delete;
  PtySession& operator=(const PtySession&) = delete;

  // Reads until `text` appears after the end of the previous match; false on
  // timeout or when the program ended without printing it.
  bool expect(std::string_view text, std::chrono::milliseconds timeout = kHangLimit);
  // Reads until `holds(output())` is true; false on timeout or when the
  // program ended first.
  bool wait_until(const std::function<bool(const std::string&)>& holds,
                  std::chrono::milliseconds timeout = kHangLimit);
  // Types bytes (a line needs its "\n").
  void send(std::string_view bytes);
  // End of input: the terminal's EOF character at the start of a line.
  void send_eof();
  // Waits until the program has switched the terminal to character input
  // (canonical mode off), as a line editor does once it reads keys. A line
  // editor draws its prompt before it switches, and a key such as Ctrl-D
  // typed in between is taken by the terminal's line discipline instead.
  bool wait_for_key_input(std::chrono::milliseconds timeout = kHangLimit);
  // Everything printed so far.
  const std::string& output() const { return out_; }
  // Whether the terminal has closed: every holder of it (the program) ended.
  bool closed() const { return eof_; }
  // The program's process id, until it has been reaped.
  pid_t pid() const { return pid_; }
  // Reads until the program ends (killing its group after `timeout`) and
  // reaps it; `out` of the result is everything printed. Call it once.
  RunResult wait(std::chrono::milliseconds timeout = kHangLimit);

 private:
  bool read_some(std::chrono::steady_clock::time_point deadline);
  int master_ = -1;
  pid_t pid_ = -1;
  bool eof_ = false;
  char last_sent_ = '\n';
  std::string out_;
  std::size_t matched_ = 0;
};

// A run on a terminal whose standard error goes to a file instead (what
// `2>log` does in a shell): `asked` when `question` showed up in that file
// first, so the program was waiting for an answer that nobody was shown (it
// is killed then); otherwise `result` holds what reached the terminal and
// the program's exit status, and `log` what went to the file.
struct ElsewhereRun {
  bool asked = false;
  RunResult result;
  std::string log;
};
ElsewhereRun run_with_stderr_in_file(const std::vector<std::string>& argv,
                                     const std::map<std::string, std::string>& env,
                                     const std::filesystem::path& log, std::string_view question);

}  // namespace velkor::test
