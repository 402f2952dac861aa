// Runs the TPM helper program (tpm_helper.cc) against a given TPM and reads
// its "ok <text>" / "err <text>" lines.
#pragma once

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "support/run_velkor.hpp"

namespace velkor::test {

// One answer of the helper program. The defaulted comparison lets tests compare whole vectors of
// answers, success flag and text together.
struct HelperLine {
    bool ok = false;
    std::string text;
    bool operator==(const HelperLine&) const = default;
};

// Prints an answer in the helper's own form, so that a failed comparison reads like its output.
inline std::ostream& operator<<(std::ostream& os, const HelperLine& l) {
    return os << (l.ok ? "ok " : "err ") << l.text;
}

inline std::vector<HelperLine> run_tpm_helper(const std::vector<std::string>& args, const std::string& tcti,
                                              const EnvVars& extra = {}) {
    auto env = make_env(extra, nullptr);
    // Set after the extra variables are merged, so the tcti argument wins over a value given in
    // them.
    env["TPM2TOOLS_TCTI"] = tcti;
    std::vector<std::string> argv = {VELKOR_TPM_HELPER};
    argv.insert(argv.end(), args.begin(), args.end());
    RunResult r = run_process(argv, env);
    // A fatal assertion returns without a value and cannot be used in this function, so a bad exit
    // status is recorded and the output is still parsed.
    EXPECT_EQ(r.status, 0) << r;
    std::vector<HelperLine> lines;
    std::istringstream in(r.out);
    std::string line;
    while (std::getline(in, line)) {
        if (line.rfind("ok ", 0) == 0) lines.push_back({true, line.substr(3)});
        else if (line.rfind("err ", 0) == 0) lines.push_back({false, line.substr(4)});
        else ADD_FAILURE() << "helper printed: " << line;
    }
    return lines;
}

inline HelperLine ok(std::string text) { return {true, std::move(text)}; }
inline HelperLine err(std::string text) { return {false, std::move(text)}; }

}  // namespace velkor::test
