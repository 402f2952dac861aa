// Sets (or, with nullopt, removes) one environment variable of this process
// for the holder's lifetime; the previous state is restored afterwards.
//
//   velkor::test::ScopedEnv env("VELKOR_GPU_LAYERS", "0");
#pragma once

#include <optional>
#include <string>

namespace velkor::test {

class ScopedEnv {
 public:
  ScopedEnv(std::string name, std::optional<std::string> value);
  ~ScopedEnv();
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

 private:
  std::string name_;
  std::optional<std::string> previous_;
};

}  // namespace velkor::test
