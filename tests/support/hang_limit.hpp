// How long a test waits for something that must happen (a program to end, a
// prompt to show, a server to come up, a file to appear) before it calls it a
// hang. Every wait ends as soon as its event happens; this bound only turns a
// wait that would never end into a failure. It is minutes, not seconds: on a
// busy machine (CI builds two trees and runs many tests side by side) a step
// that takes two seconds on a quiet one can take a minute.
//
//   ASSERT_TRUE(velkor::test::eventually([&] { return fs::exists(marker); }));
#pragma once

#include <chrono>
#include <functional>
#include <thread>

namespace velkor::test {

inline constexpr std::chrono::minutes kHangLimit{5};

// Checks `holds` every `every` until it is true (then true) or until
// kHangLimit has passed (then false).
inline bool eventually(const std::function<bool()>& holds,
                       std::chrono::milliseconds every = std::chrono::milliseconds(20)) {
  const auto deadline = std::chrono::steady_clock::now() + kHangLimit;
  for (;;) {
    if (holds()) return true;
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(every);
  }
}

}  // namespace velkor::test
