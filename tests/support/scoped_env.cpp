/*
 * Changes environment variables of the running process and puts them back on destruction, by
 * recording each old value before applying the new one.
 */
#include "support/scoped_env.hpp"

#include <cstdlib>

namespace velkor::test {

namespace {

void apply(const std::string& name, const std::optional<std::string>& value) {
  if (value) ::setenv(name.c_str(), value->c_str(), 1);
  else ::unsetenv(name.c_str());
}

}  // namespace

ScopedEnv::ScopedEnv(std::string name, std::optional<std::string> value) { set(name, value); }

ScopedEnv::ScopedEnv(std::initializer_list<Setting> settings) {
  for (const auto& [name, value] : settings) set(name, value);
}

void ScopedEnv::set(const std::string& name, const std::optional<std::string>& value) {
  const char* old = std::getenv(name.c_str());
  previous_.emplace_back(name, old ? std::optional<std::string>(old) : std::nullopt);
  apply(name, value);
}

ScopedEnv::~ScopedEnv() {
  // Reverse order matters when a name was set twice: the oldest record, holding the original
  // value, is applied last.
  for (auto it = previous_.rbegin(); it != previous_.rend(); ++it) apply(it->first, it->second);
}

}  // namespace velkor::test
