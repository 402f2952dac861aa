// One file's transfer from a local hub with a separate content host:
// completeness, digests, progress, refusals, tokens, gating and redirects.
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "hub_fixture.hpp"
#include "model/hf_download.hpp"
#include "support/fake_hub.hpp"
#include "support/scoped_env.hpp"

namespace velkor::model {
namespace {

namespace fs = std::filesystem;
using test::HubFile;
using test::ScopedEnv;
using testing::HubTest;
using testing::kBody;
using testing::read_all;
using testing::sha256_hex;
using testing::write_file;

TEST_F(HubTest, TransfersCheckTheWholeFileAndLeaveNothingBehindOnFailure) {
    struct Case {
        const char* name;
        HubFile file;
        std::uint64_t expected;
        std::string error;  // "" for success; else a prefix of the error text
        bool temp_left;     // a failed stream keeps its partial file for the next attempt to truncate
    };
    const std::string half(kBody.substr(0, 999));
    const std::vector<Case> cases = {
        {"redirected", {.bytes = kBody, .redirect = true}, 0, "", false},
        {"digest matches", {.bytes = kBody, .redirect = true, .linked_etag = sha256_hex(kBody)}, 0, "", false},
        {"no length, no expectation", {.bytes = kBody, .length = HubFile::Length::Unknown}, 0, "", false},
        {"catalog size differs from the server's", {.bytes = kBody}, 5, "", false},
        {"digest differs",
         {.bytes = kBody, .redirect = true, .linked_etag = sha256_hex("other")},
         0,
         "Checksum mismatch: expected sha256 " + sha256_hex("other"),
         false},
        {"connection closes early",
         {.bytes = kBody, .redirect = true, .length = HubFile::Length::Truncated, .send_bytes = 100000},
         0,
         "Download error: Download stream error: ",
         true},
        {"chunked body cut off without a length",
         {.bytes = kBody, .length = HubFile::Length::ChunkedTruncated, .send_bytes = 100000},
         0,
         "Download error: Download stream error: ",
         true},
        {"no length, short of the expectation",
         {.bytes = half, .length = HubFile::Length::Unknown},
         1000,
         "Download error: Truncated download for m: received 999 of 1000 bytes the server advertised",
         false},
        {"no length, short of the hub's size",
         {.bytes = half, .redirect = true, .length = HubFile::Length::Unknown, .linked_size = 1000},
         0,
         "Download error: Truncated download for m: received 999 of 1000 bytes the server advertised",
         false},
        // The content host serves whole what it has, but the hub records another size.
        {"the hub's size differs from the length served",
         {.bytes = kBody, .redirect = true, .linked_size = kBody.size() + 1},
         0,
         "Download error: Size mismatch for m: received 300000 bytes, the hub announced 300001",
         false},
        {"the hub's size matches", {.bytes = kBody, .redirect = true, .linked_size = kBody.size()}, 0, "", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove_all(models);
        hub.add_file("org/repo", "m.gguf", c.file);
        const std::string error = fetch(c.expected);
        if (c.error.empty()) {
            EXPECT_EQ(error, "");
            EXPECT_EQ(read_all(models / "m.gguf"), c.file.bytes);
            EXPECT_FALSE(fs::exists(models / "m.gguf.tmp"));
            const DownloadProgress last = progress->borrow();
            EXPECT_EQ(last.phase, DownloadPhase::Complete);
            EXPECT_EQ(last.bytes_done, c.file.bytes.size());
            EXPECT_EQ(last.percent, 100.0);
        } else {
            EXPECT_EQ(error.substr(0, c.error.size()), c.error) << error;
            EXPECT_FALSE(fs::exists(models / "m.gguf"));
            EXPECT_EQ(fs::exists(models / "m.gguf.tmp"), c.temp_left);
        }
    }
}

TEST_F(HubTest, ProgressSnapshotsFollowTheTransfer) {
    struct Case {
        HubFile::Length length;
        std::uint64_t total;  // what every Downloading snapshot carries
    };
    for (const Case c : {Case{HubFile::Length::Exact, kBody.size()}, Case{HubFile::Length::Unknown, 0}}) {
        hub.add_file("org/repo", "m.gguf", {.bytes = kBody, .length = c.length});
        auto channel = make_progress_channel();
        std::vector<DownloadProgress> seen;
        std::thread observer([&] {
            for (std::uint64_t v = 0;;) {
                auto [version, p] = channel->wait_changed(v);
                v = version;
                seen.push_back(p);
                if (p.phase == DownloadPhase::Complete) return;
            }
        });
        download_hub_file("m", "org/repo", "m.gguf", models / "m.gguf", models / "m.gguf.tmp", 0, channel);
        observer.join();
        std::uint64_t done = 0;
        for (std::size_t i = 0; i + 1 < seen.size(); ++i) {
            EXPECT_EQ(seen[i].label, "m");
            EXPECT_EQ(seen[i].phase, DownloadPhase::Downloading);
            // Before the answer the total is the caller's expectation (none here).
            EXPECT_EQ(seen[i].bytes_total, seen[i].bytes_done == 0 ? 0 : c.total);
            EXPECT_GE(seen[i].bytes_done, done);
            done = seen[i].bytes_done;
            if (c.total == 0) {
                EXPECT_EQ(seen[i].percent, 0.0);
            }
            EXPECT_LE(seen[i].percent, 100.0);
        }
        EXPECT_EQ(seen.back(), (DownloadProgress{"m", DownloadPhase::Complete, 100.0, kBody.size(), kBody.size()}));
    }
}

TEST_F(HubTest, ReplacesAnExistingFile) {
    write_file(models / "m.gguf", "old");
    hub.add_file("org/repo", "m.gguf", {.bytes = "new bytes", .length = HubFile::Length::Unknown});
    EXPECT_EQ(fetch(), "");
    EXPECT_EQ(read_all(models / "m.gguf"), "new bytes");
}

TEST_F(HubTest, RefusalsExplainThemselves) {
    const std::string page = hub.url() + "/org/repo";
    struct Case {
        int status;
        std::optional<std::string> token;
        std::string text;
    };
    const std::vector<Case> cases = {
        {401, std::nullopt,
         "Download error: HuggingFace returned 401 for org/repo, which is a gated repository and this node has no "
         "token. Accept its terms at " + page + ", then set HF_TOKEN (or run `huggingface-cli login`) and retry."},
        {403, "hf_secret",
         "Download error: HuggingFace returned 403 for org/repo even with a token. The token is being sent, so this "
         "is an authorization decision: accept the model's terms at " + page +
             " with the same account, or use a token that has."},
        {401, "hf_secret",
         "Download error: HuggingFace returned 401 for org/repo even with a token. The token is being sent, so this "
         "is an authorization decision: accept the model's terms at " + page +
             " with the same account, or use a token that has."},
        {404, std::nullopt,
         "Download error: HuggingFace returned 404 for org/repo. Either the repository or the file within it does "
         "not exist \xE2\x80\x94 check the catalog entry against the Hub."},
        {500, std::nullopt, "Download error: HTTP 500 from HuggingFace for org/repo"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.status);
        ScopedEnv token("HF_TOKEN", c.token);
        hub.add_file("org/repo", "m.gguf", {.bytes = "x", .status = c.status});
        EXPECT_EQ(fetch(), c.text);
        EXPECT_FALSE(fs::exists(models / "m.gguf"));
        EXPECT_FALSE(fs::exists(models / "m.gguf.tmp"));
    }
}

TEST_F(HubTest, TheTokenGoesToTheHubOnlyAndSkipsTheGatedCheck) {
    ScopedEnv token("HF_TOKEN", "hf_secret");
    hub.add_file("org/repo", "m.gguf", {.bytes = kBody, .redirect = true});
    ASSERT_EQ(fetch(), "");
    const auto hub_requests = hub.hub_requests();
    ASSERT_EQ(hub_requests.size(), 1U);  // no metadata request with a token
    EXPECT_EQ(hub_requests[0].path, "/org/repo/resolve/main/m.gguf");
    EXPECT_EQ(hub_requests[0].header("Authorization"), "Bearer hf_secret");
    EXPECT_FALSE(hub_requests[0].has_header("User-Agent"));
    const auto content = hub.content_requests();
    ASSERT_EQ(content.size(), 1U);
    EXPECT_FALSE(content[0].has_header("Authorization"));
}

// Model files are taken byte for byte: no request of a download (the
// metadata, the file, its redirect to the content host) asks for a
// compressed reply.
TEST_F(HubTest, NoRequestAsksForCompression) {
    hub.add_file("org/repo", "m.gguf", {.bytes = kBody, .redirect = true});
    ASSERT_EQ(fetch(), "");
    EXPECT_EQ(read_all(models / "m.gguf"), kBody);
    auto requests = hub.hub_requests();
    const auto content = hub.content_requests();
    requests.insert(requests.end(), content.begin(), content.end());
    ASSERT_EQ(requests.size(), 3U);
    for (const auto& r : requests) EXPECT_FALSE(r.has_header("Accept-Encoding")) << r.path;
}

TEST_F(HubTest, GatedRepositoriesStopBeforeTheFileWithoutAToken) {
    struct Case {
        std::optional<std::string> metadata;  // nothing: the metadata endpoint answers 404
        bool stops;
    };
    const std::vector<Case> cases = {
        {R"({"gated":"auto"})", true},  {R"({"gated":true})", true},   {R"({"gated":"manual"})", true},
        {R"({"gated":false})", false},  {R"({"gated":"false"})", false}, {R"({"id":"org/repo"})", false},
        {R"({"gated":3})", false},      {"not json", false},           {std::nullopt, false},
    };
    hub.add_file("org/repo", "m.gguf", {.bytes = "abc"});
    for (const auto& c : cases) {
        SCOPED_TRACE(c.metadata.value_or("(none)"));
        fs::remove_all(models);
        if (c.metadata) hub.set_metadata("org/repo", 200, *c.metadata);
        const auto before = hub.hub_requests().size();
        const std::string error = fetch();
        const auto requests = hub.hub_requests();
        EXPECT_EQ(requests.at(before).path, "/api/models/org/repo");
        EXPECT_FALSE(requests.at(before).has_header("Authorization"));
        if (c.stops) {
            EXPECT_NE(error.find("which is a gated repository and this node has no token"), std::string::npos) << error;
            EXPECT_EQ(requests.size(), before + 1);  // the file was never asked for
        } else {
            EXPECT_EQ(error, "");
        }
    }
}

TEST_F(HubTest, TokenSourcesInOrder) {
    write_file(home / "data" / "hf" / "token", "  \n\t");
    write_file(home / ".cache" / "huggingface" / "token", "hf_cli\n");
    {
        ScopedEnv e({{"HF_TOKEN", "   "}, {"HUGGING_FACE_HUB_TOKEN", " hf_second "}});
        EXPECT_EQ(hf_token(), "hf_second");
    }
    EXPECT_EQ(hf_token(), "hf_cli");  // the blank data-directory file is skipped
    write_file(home / "data" / "hf" / "token", "hf_data");
    EXPECT_EQ(hf_token(), "hf_data");
    ScopedEnv e("HF_TOKEN", "hf_first");
    EXPECT_EQ(hf_token(), "hf_first");
}

}  // namespace
}  // namespace velkor::model
