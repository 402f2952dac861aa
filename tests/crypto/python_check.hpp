#pragma once
// Runs tests/crypto/independent.py with one JSON request and returns its
// JSON answer. Any failure of the script (python3 or a module missing, an
// exception) fails the calling test with the script's output.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

#include <nlohmann/json.hpp>

namespace velkor::test {

inline nlohmann::json run_independent(const nlohmann::json& request) {
    namespace fs = std::filesystem;
    static int counter = 0;
    fs::path input = fs::temp_directory_path() /
                     ("velkor-crypto-" + std::to_string(getpid()) + "-" + std::to_string(++counter) + ".json");
    std::ofstream(input) << request.dump();
    std::string cmd = "python3 '" VELKOR_TEST_DIR "/independent.py' '" + input.string() + "' 2>&1";
    FILE* pipe = popen(cmd.c_str(), "r");
    std::string out;
    if (pipe != nullptr) {
        char buf[4096];
        std::size_t n;
        while ((n = fread(buf, 1, sizeof buf, pipe)) > 0) out.append(buf, n);
    }
    int status = pipe != nullptr ? pclose(pipe) : -1;
    fs::remove(input);
    if (status != 0) {
        ADD_FAILURE() << "independent check failed (status " << status << "):\n" << out;
        return nullptr;
    }
    try {
        return nlohmann::json::parse(out);
    } catch (const std::exception& e) {
        ADD_FAILURE() << "independent check printed no JSON: " << e.what() << "\n" << out;
        return nullptr;
    }
}

}  // namespace velkor::test
