#pragma once
// Helpers of the setup wizard's tests.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "support/run_velkor.hpp"
#include "wallet_support.hpp"

namespace velkor::test::setup {

using json = nlohmann::ordered_json;
using wallet::error_of;
using wallet::plain;
using velkor::test::read_file;
using wallet::script;
using velkor::test::write_fixture;

// Runs a python checker of tests/cli with `input` as JSON on standard input;
// its JSON answer, or null after failing the test.
inline json run_checker(const char* name, const json& input) {
    RunOptions options;
    options.input = input.dump();
    auto r = run_process({"python3", script(name)}, make_env({}, nullptr), options);
    EXPECT_EQ(r.status, 0) << r;
    if (r.status != 0) return nullptr;
    return json::parse(r.out);
}

// The public halves of the validator keys stored in `dir` and the node's peer
// id for `dir`, read back by a process of their own on the TPM `tcti`.
inline json stored_validator_keys(const std::filesystem::path& dir, const std::string& tcti) {
    auto env = make_env({}, nullptr);
    env["TPM2TOOLS_TCTI"] = tcti;
    auto r = run_process({SETUP_PROBE, "keys", dir.string()}, env);
    EXPECT_EQ(r.status, 0) << r;
    if (r.status != 0) return nullptr;
    return json::parse(r.out);
}

// The text of `out` from the first `marker` on (empty when it is absent).
inline std::string from_marker(const std::string& out, std::string_view marker) {
    const auto at = out.find(marker);
    return at == std::string::npos ? std::string() : out.substr(at);
}

// The value of a field row "│    Label  ...  value" of the wizard's track.
inline std::string field_value(const std::string& out, const std::string& label) {
    const std::string head = "│    " + label;
    std::size_t at = out.find(head);
    if (at == std::string::npos) return "<no field " + label + ">";
    at += std::string("│    ").size() + 18 + 1;
    return out.substr(at, out.find('\n', at) - at);
}

}  // namespace velkor::test::setup
