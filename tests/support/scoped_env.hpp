// Sets (or, with nullopt, removes) environment variables of this process
// for the holder's lifetime; the previous state is restored afterwards.
//
//   velkor::test::ScopedEnv env("VELKOR_GPU_LAYERS", "0");
//   velkor::test::ScopedEnv several({{"HOME", "/home/u"}, {"VELKOR_HOME", std::nullopt}});
#pragma once

#include <initializer_list>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace velkor::test {

class ScopedEnv {
 public:
  using Setting = std::pair<std::string, std::optional<std::string>>;

  ScopedEnv(std::string name, std::optional<std::string> value);
  // Applied in order; restored in reverse order.
  ScopedEnv(std::initializer_list<Setting> settings);
  ~ScopedEnv();
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

 private:
  void set(const std::string& name, const std::optional<std::string>& value);

  std::vector<Setting> previous_;  // each name with the value it had before
};

}  // namespace velkor::test
