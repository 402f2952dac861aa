#pragma once
// Runs the independent implementations (python cryptography, @noble in node)
// as child processes: a JSON job goes in on standard input, a JSON answer
// comes back on standard output. A missing interpreter, module or package
// makes the child fail, and that fails the test; nothing is skipped.
#include <gtest/gtest.h>

#include <map>
#include <nlohmann/json.hpp>
#include <stdexcept>
#include <string>

#include "support/run_velkor.hpp"

extern char** environ;

namespace velkor::test {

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
