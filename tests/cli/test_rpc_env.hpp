#pragma once
// Small fixtures for in-process tests of the RPC road: scoped environment
// variables, a throw-away data root, and capture of the standard streams.
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "support/fake_node.hpp"

namespace velkor::cli::testing {

// Sets (or, for nullopt, removes) environment variables for one scope.
class ScopedEnv {
public:
    ScopedEnv(std::initializer_list<std::pair<const char*, std::optional<std::string>>> vars) {
        for (const auto& [name, value] : vars) {
            const char* old = std::getenv(name);
            saved_.emplace_back(name, old ? std::optional<std::string>(old) : std::nullopt);
            if (value)
                setenv(name, value->c_str(), 1);
            else
                unsetenv(name);
        }
    }
    ~ScopedEnv() {
        for (auto it = saved_.rbegin(); it != saved_.rend(); ++it) {
            if (it->second)
                setenv(it->first, it->second->c_str(), 1);
            else
                unsetenv(it->first);
        }
    }
    ScopedEnv(const ScopedEnv&) = delete;
    ScopedEnv& operator=(const ScopedEnv&) = delete;

private:
    std::vector<std::pair<const char*, std::optional<std::string>>> saved_;
};

struct Captured {
    std::string out;
    std::string err;
};

// Runs `f` with standard output and standard error sent to temporary files.
// An exception leaving `f` passes on once the streams are back.
inline Captured capture(const std::function<void()>& f) {
    std::fflush(stdout);
    std::fflush(stderr);
    FILE* out = std::tmpfile();
    FILE* err = std::tmpfile();
    int saved_out = dup(1), saved_err = dup(2);
    dup2(fileno(out), 1);
    dup2(fileno(err), 2);
    auto restore = [&] {
        std::fflush(stdout);
        std::fflush(stderr);
        dup2(saved_out, 1);
        dup2(saved_err, 2);
        close(saved_out);
        close(saved_err);
    };
    try {
        f();
    } catch (...) {
        restore();
        std::fclose(out);
        std::fclose(err);
        throw;
    }
    restore();
    auto slurp = [](FILE* file) {
        std::string s;
        std::rewind(file);
        char buf[4096];
        size_t n;
        while ((n = std::fread(buf, 1, sizeof buf, file)) > 0) s.append(buf, n);
        std::fclose(file);
        return s;
    };
    return {slurp(out), slurp(err)};
}

// The URL of a node that has just stopped: connections to it are refused.
inline std::string unreachable_url() {
    velkor::test::FakeNode gone;
    return gone.url();
}

// What print_header writes for `title`.
inline std::string header_text(const std::string& title) {
    std::string rule;
    for (int i = 0; i < 60; ++i) rule += "\u2500";
    return "\n\x1b[1m\x1b[36m" + title + "\x1b[0m:\n" + rule + "\n";
}

}  // namespace velkor::cli::testing
