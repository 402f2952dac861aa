#pragma once
// Runs the independent implementations (python cryptography, @noble in node)
// as child processes: a JSON job goes in on standard input, a JSON answer
// comes back on standard output. A missing interpreter, module or package
// makes the child fail, and that fails the test; nothing is skipped.
#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <nlohmann/json.hpp>
#include <span>
#include <stdexcept>
#include <string>
#include <vector>

#include "support/run_velkor.hpp"

extern char** environ;

namespace velkor::test {

inline std::string to_hex(std::span<const std::uint8_t> bytes) {
    static const char* digits = "0123456789abcdef";
    std::string out;
    out.reserve(bytes.size() * 2);
    for (std::uint8_t b : bytes) {
        out.push_back(digits[b >> 4]);
        out.push_back(digits[b & 15]);
    }
    return out;
}

inline std::vector<std::uint8_t> from_hex(const std::string& hex) {
    std::vector<std::uint8_t> out;
    for (std::size_t i = 0; i + 1 < hex.size(); i += 2) {
        out.push_back(static_cast<std::uint8_t>(std::stoi(hex.substr(i, 2), nullptr, 16)));
    }
    return out;
}

// The checkers run with the test's own environment: the interpreters here
// (a pyenv shim among them) find their modules through it.
inline std::map<std::string, std::string> inherited_environment() {
    std::map<std::string, std::string> env;
    for (char** e = environ; *e != nullptr; ++e) {
        const std::string entry(*e);
        const auto eq = entry.find('=');
        if (eq != std::string::npos) env[entry.substr(0, eq)] = entry.substr(eq + 1);
    }
    return env;
}

// Runs `interpreter script` (the script under this test folder) with `job`
// on standard input and returns its JSON answer. Fails the current test by
// throwing when the child does not exit 0 or prints no JSON.
inline nlohmann::json run_checker(const std::string& interpreter, const std::string& script,
                                  const nlohmann::json& job) {
    RunOptions options;
    options.input = job.dump();
    options.timeout = std::chrono::milliseconds(120000);
    const std::string path = std::string(VELKOR_TEST_DIR) + "/" + script;
    const RunResult r = run_process({interpreter, path}, inherited_environment(), options);
    if (r.status != 0) {
        ADD_FAILURE() << interpreter << " " << path << " failed: " << r;
        throw std::runtime_error("independent checker failed");
    }
    try {
        return nlohmann::json::parse(r.out);
    } catch (const std::exception& e) {
        ADD_FAILURE() << interpreter << " " << path << " printed no JSON (" << e.what() << "): " << r;
        throw;
    }
}

}  // namespace velkor::test
