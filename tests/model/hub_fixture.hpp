#pragma once
// The hub tests' fixture: a local hub with a separate content host, a home of
// the test's own, and one transfer of org/repo's "m.gguf" into its models.
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>

#include "model/error.hpp"
#include "model/hf_download.hpp"
#include "support/fake_hub.hpp"
#include "support/scoped_env.hpp"
#include "support/temp_dir.hpp"
#include "types/digest.hpp"
#include "types/encoding.hpp"

namespace velkor::model::testing {

namespace fs = std::filesystem;
using test::FakeHub;
using test::ScopedEnv;
using test::TempDir;

inline std::string sha256_hex(const std::string& s) { return types::hex_encode(types::sha256(types::as_bytes(s))); }

inline std::string read_all(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

inline void write_file(const fs::path& p, const std::string& s) {
    fs::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary) << s;
}

class HubTest : public ::testing::Test {
protected:
    TempDir home{"velkor-hub"};
    FakeHub hub;
    ScopedEnv env{{"HF_ENDPOINT", hub.url()},
                  {"HF_TOKEN", std::nullopt},
                  {"HUGGING_FACE_HUB_TOKEN", std::nullopt},
                  {"VELKOR_HOME", (home / "data").string()},
                  {"HOME", home.path().string()}};
    fs::path models = home / "models";
    ProgressChannel progress = make_progress_channel();

    // Runs one transfer of org/repo's "m.gguf" into MODELS/m.gguf; the error text or "".
    std::string fetch(std::uint64_t expected = 0) {
        try {
            download_hub_file("m", "org/repo", "m.gguf", models / "m.gguf", models / "m.gguf.tmp", expected, progress);
            return "";
        } catch (const ModelError& e) {
            return e.what();
        }
    }
};

inline const std::string kBody = [] {
    std::string s;
    for (int i = 0; i < 300000; ++i) s += static_cast<char>('a' + i % 26);
    return s;
}();

}  // namespace velkor::model::testing
