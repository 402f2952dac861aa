#pragma once
// Runs the independent implementations (python cryptography, @noble in node)
// as child processes: a JSON job goes in through a file, a JSON answer comes
// back on standard output. A missing interpreter, module or package makes the
// child fail, and that fails the test; nothing is skipped.
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>
#include <span>
#include <string>
#include <sys/wait.h>
#include <vector>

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

inline std::string read_file(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

// Runs `interpreter script job.json` and returns its JSON answer. Fails the
// current test (fatally, by throwing) when the child exits non-zero or its
// output is not JSON.
inline nlohmann::json run_checker(const std::string& interpreter, const std::string& script,
                                  const nlohmann::json& job) {
    static std::atomic<int> counter{0};
    const auto dir = std::filesystem::temp_directory_path() /
                     ("velkor-crypto-" + std::to_string(::getpid()) + "-" + std::to_string(counter++));
    std::filesystem::create_directories(dir);
    const auto job_path = dir / "job.json";
    const auto out_path = dir / "out.json";
    const auto err_path = dir / "err.txt";
    std::ofstream(job_path) << job.dump();
    const std::string command = interpreter + " '" + script + "' '" + job_path.string() + "' > '" +
                                out_path.string() + "' 2> '" + err_path.string() + "'";
    const int status = std::system(command.c_str());
    const std::string out = read_file(out_path);
    const std::string err = read_file(err_path);
    std::filesystem::remove_all(dir);
    const bool ok = status != -1 && WIFEXITED(status) && WEXITSTATUS(status) == 0;
    if (!ok) {
        ADD_FAILURE() << command << " failed (status " << status << ")\nstderr:\n" << err << "\nstdout:\n" << out;
        throw std::runtime_error("independent checker failed");
    }
    try {
        return nlohmann::json::parse(out);
    } catch (const std::exception& e) {
        ADD_FAILURE() << command << " printed no JSON: " << e.what() << "\n" << out << "\n" << err;
        throw;
    }
}

inline std::string checker_path(const std::string& name) {
    return std::string(VELKOR_TEST_DIR) + "/" + name;
}

}  // namespace velkor::test
