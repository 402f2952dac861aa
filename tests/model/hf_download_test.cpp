// Hub transfers and model downloads against a local hub with a separate
// content host: completeness, digests, refusals, tokens and redirects, shards
// and projectors, and what is left on disk after each failure.
#include <gtest/gtest.h>

#include <fstream>
#include <thread>

#include "log_capture.hpp"
#include "model/error.hpp"
#include "model/hf_download.hpp"
#include "model/log.hpp"
#include "support/fake_hub.hpp"
#include "support/scoped_env.hpp"
#include "support/temp_dir.hpp"
#include "types/digest.hpp"
#include "types/encoding.hpp"

namespace velkor::model {
namespace {

namespace fs = std::filesystem;
using test::FakeHub;
using test::HubFile;
using test::ScopedEnv;
using test::TempDir;

// The digest is taken over the string's bytes as given, so a test derives the expected value from
// the same body the hub serves and no digest literal has to be kept in step.
std::string sha256_hex(const std::string& s) { return types::hex_encode(types::sha256(types::as_bytes(s))); }

// Binary mode keeps every byte as stored. A missing file reads as "" and so looks like an empty
// one; comparing with a non-empty body still tells them apart.
std::string read_all(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    // The empty braces become a default iterator, which marks the end of the stream, so the string
    // takes everything up to end of file.
    return {std::istreambuf_iterator<char>(in), {}};
}

// Creates the missing parent folders first, since opening a stream for writing does not create
// them. An existing file is truncated.
void write_file(const fs::path& p, const std::string& s) {
    fs::create_directories(p.parent_path());
    // The stream is a temporary that closes at the end of this statement, so the bytes are on disk
    // before the helper returns and a test can read them at once.
    std::ofstream(p, std::ios::binary) << s;
}

// Members are initialised in declaration order, and that order matters: env takes its values from
// home and hub, and models is built from home. Moving env above either one would read an object
// that does not exist yet.
class HubTest : public ::testing::Test {
protected:
    TempDir home{"velkor-hub"};
    FakeHub hub;
    // Points the downloader at the local hub and both token lookups on disk at the temporary
    // folder, so a token on the developer's machine cannot change a result. Both token variables
    // start out unset; tests that need one nest another ScopedEnv.
    ScopedEnv env{{"HF_ENDPOINT", hub.url()},
                  {"HF_TOKEN", std::nullopt},
                  {"HUGGING_FACE_HUB_TOKEN", std::nullopt},
                  {"VELKOR_HOME", (home / "data").string()},
                  {"HOME", home.path().string()}};
    // Only the path is made here, not the folder. Downloads have to create it, and tests that need
    // a file in place beforehand go through write_file.
    fs::path models = home / "models";
    ProgressChannel progress = make_progress_channel();

    // Runs one transfer of org/repo's "m.gguf" into MODELS/m.gguf; the error text or "".
    std::string fetch(std::uint64_t expected = 0) {
        // Only ModelError becomes text. An exception of another type escapes and fails the test
        // instead of passing for a download error.
        try {
            download_hub_file("m", "org/repo", "m.gguf", models / "m.gguf", models / "m.gguf.tmp", expected, progress);
            return "";
        } catch (const ModelError& e) {
            return e.what();
        }
    }
};

// 300000 bytes that cycle through a to z: index 25 is 'z', index 26 is 'a' again. The
// size-mismatch case below spells out 300000 and 300001 in its expected text, so a change of
// length has to be made there too.
const std::string kBody = [] {
    std::string s;
    for (int i = 0; i < 300000; ++i) s += static_cast<char>('a' + i % 26);
    return s;
}();

// Each case pairs one way of serving the file with the error it must give and the files it may
// leave. An error while streaming keeps the temporary file; a complete stream that then fails a
// size or digest check leaves neither file.
TEST_F(HubTest, TransfersCheckTheWholeFileAndLeaveNothingBehindOnFailure) {
    struct Case {
        const char* name;
        HubFile file;
        // Passed to fetch as the caller's expected size; 0 means the caller has none.
        std::uint64_t expected;
        std::string error;  // "" for success; else a prefix of the error text
        bool temp_left;     // a failed stream keeps its partial file for the next attempt to truncate
    };
    // 999 bytes, one short of the 1000 that two cases announce, so the truncation check has to
    // catch a gap of a single byte.
    const std::string half(kBody.substr(0, 999));
    // The sizes have a ranking. A length sent by the server beats the caller's number, so an
    // expectation of 5 does not spoil a 300000-byte file. Without a length, the caller's 1000 or
    // the hub's linked_size of 1000 is what exposes a 999-byte body. With neither, the body is
    // accepted as it comes.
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
        // All cases share one fixture. Without this, a target or partial file from the previous
        // case would decide the existence checks of this one.
        fs::remove_all(models);
        hub.add_file("org/repo", "m.gguf", c.file);
        const std::string error = fetch(c.expected);
        if (c.error.empty()) {
            EXPECT_EQ(error, "");
            EXPECT_EQ(read_all(models / "m.gguf"), c.file.bytes);
            EXPECT_FALSE(fs::exists(models / "m.gguf.tmp"));
            // The last snapshot must count the bytes received, not those expected: in the case
            // that expects 5, bytes_done still has to be 300000.
            const DownloadProgress last = progress->borrow();
            EXPECT_EQ(last.phase, DownloadPhase::Complete);
            EXPECT_EQ(last.bytes_done, c.file.bytes.size());
            EXPECT_EQ(last.percent, 100.0);
        } else {
            // Compares only the prefix, because stream errors end in text that depends on the
            // transport. An error shorter than the prefix is compared whole and fails, and the
            // full text is printed.
            EXPECT_EQ(error.substr(0, c.error.size()), c.error) << error;
            EXPECT_FALSE(fs::exists(models / "m.gguf"));
            EXPECT_EQ(fs::exists(models / "m.gguf.tmp"), c.temp_left);
        }
    }
}

// A second thread records the snapshots while the download runs, then the record is checked in
// order. The exact-length case must show the total once bytes arrive; the unknown-length case must
// show 0 until the end.
TEST_F(HubTest, ProgressSnapshotsFollowTheTransfer) {
    struct Case {
        HubFile::Length length;
        std::uint64_t total;  // what every Downloading snapshot carries
    };
    for (const Case c : {Case{HubFile::Length::Exact, kBody.size()}, Case{HubFile::Length::Unknown, 0}}) {
        hub.add_file("org/repo", "m.gguf", {.bytes = kBody, .length = c.length});
        // Each case needs a fresh channel: a Complete left over from the first case could end the
        // second observer before its transfer started.
        auto channel = make_progress_channel();
        // Written by the observer alone and read only after the join, so it needs no lock.
        std::vector<DownloadProgress> seen;
        std::thread observer([&] {
            // v holds the last version seen, so each wait asks for a change newer than the
            // snapshot already recorded.
            for (std::uint64_t v = 0;;) {
                auto [version, p] = channel->wait_changed(v);
                v = version;
                seen.push_back(p);
                if (p.phase == DownloadPhase::Complete) return;
            }
        });
        download_hub_file("m", "org/repo", "m.gguf", models / "m.gguf", models / "m.gguf.tmp", 0, channel);
        // Must come before the first read of seen. The observer returns once it has recorded
        // Complete, so the join also guarantees that the final snapshot is there.
        observer.join();
        std::uint64_t done = 0;
        // Stops one short of the end because the last entry is the Complete snapshot, checked
        // separately below. Writing i + 1 on the left avoids the unsigned wrap that size() - 1
        // would give on an empty list.
        for (std::size_t i = 0; i + 1 < seen.size(); ++i) {
            EXPECT_EQ(seen[i].label, "m");
            EXPECT_EQ(seen[i].phase, DownloadPhase::Downloading);
            // Before the answer the total is the caller's expectation (none here).
            EXPECT_EQ(seen[i].bytes_total, seen[i].bytes_done == 0 ? 0 : c.total);
            // Equal counts are allowed, as several snapshots may carry the same number of bytes;
            // going backwards is not.
            EXPECT_GE(seen[i].bytes_done, done);
            done = seen[i].bytes_done;
            // With no total there is nothing to divide by, so the percentage stays at 0 until the
            // transfer completes.
            if (c.total == 0) {
                EXPECT_EQ(seen[i].percent, 0.0);
            }
            EXPECT_LE(seen[i].percent, 100.0);
        }
        // Completion fills in the total even where the server gave no length: bytes_total goes
        // from 0 to 300000 and the percentage from 0 to 100.
        EXPECT_EQ(seen.back(), (DownloadProgress{"m", DownloadPhase::Complete, 100.0, kBody.size(), kBody.size()}));
    }
}

// A file already at the target does not count as a finished download. Comparing the whole content
// also rules out new bytes appended to the old ones.
TEST_F(HubTest, ReplacesAnExistingFile) {
    write_file(models / "m.gguf", "old");
    hub.add_file("org/repo", "m.gguf", {.bytes = "new bytes", .length = HubFile::Length::Unknown});
    EXPECT_EQ(fetch(), "");
    EXPECT_EQ(read_all(models / "m.gguf"), "new bytes");
}

TEST_F(HubTest, RefusalsExplainThemselves) {
    // The page named in the messages is built from the configured endpoint, so the expected text
    // has to use the local hub's address too.
    const std::string page = hub.url() + "/org/repo";
    struct Case {
        int status;
        std::optional<std::string> token;
        std::string text;
    };
    // The advice depends on both status and token. A 401 without a token asks for one; 401 and 403
    // with a token point to the account's permissions instead, since another login would not help.
    // The escaped bytes in the 404 text are a UTF-8 em dash.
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
        // Lasts for one round and lies over the fixture's unset HF_TOKEN, so a token from one case
        // does not reach the next.
        ScopedEnv token("HF_TOKEN", c.token);
        hub.add_file("org/repo", "m.gguf", {.bytes = "x", .status = c.status});
        EXPECT_EQ(fetch(), c.text);
        // The refusal comes with the body "x", which must end up in neither the target nor the
        // temporary file.
        EXPECT_FALSE(fs::exists(models / "m.gguf"));
        EXPECT_FALSE(fs::exists(models / "m.gguf.tmp"));
    }
}

TEST_F(HubTest, TheTokenGoesToTheHubOnlyAndSkipsTheGatedCheck) {
    ScopedEnv token("HF_TOKEN", "hf_secret");
    hub.add_file("org/repo", "m.gguf", {.bytes = kBody, .redirect = true});
    // Asserted rather than expected, as the request checks below mean nothing if the transfer
    // failed.
    ASSERT_EQ(fetch(), "");
    const auto hub_requests = hub.hub_requests();
    ASSERT_EQ(hub_requests.size(), 1U);  // no metadata request with a token
    EXPECT_EQ(hub_requests[0].path, "/org/repo/resolve/main/m.gguf");
    EXPECT_EQ(hub_requests[0].header("Authorization"), "Bearer hf_secret");
    EXPECT_FALSE(hub_requests[0].has_header("User-Agent"));
    const auto content = hub.content_requests();
    ASSERT_EQ(content.size(), 1U);
    // The redirect leads to another host, and the bearer token must not travel there with it.
    EXPECT_FALSE(content[0].has_header("Authorization"));
}

// Model files are taken byte for byte: no request of a download (the
// metadata, the file, its redirect to the content host) asks for a
// compressed reply.
TEST_F(HubTest, NoRequestAsksForCompression) {
    hub.add_file("org/repo", "m.gguf", {.bytes = kBody, .redirect = true});
    ASSERT_EQ(fetch(), "");
    EXPECT_EQ(read_all(models / "m.gguf"), kBody);
    // A mutable copy, because the content host keeps its own list and its requests are appended
    // here to be checked in one loop.
    auto requests = hub.hub_requests();
    const auto content = hub.content_requests();
    requests.insert(requests.end(), content.begin(), content.end());
    // Metadata, file and content host make three. The metadata request is among them only because
    // the fixture sets no token; the exact count keeps the loop below from passing on an empty
    // list.
    ASSERT_EQ(requests.size(), 3U);
    for (const auto& r : requests) EXPECT_FALSE(r.has_header("Accept-Encoding")) << r.path;
}

TEST_F(HubTest, GatedRepositoriesStopBeforeTheFileWithoutAToken) {
    struct Case {
        std::optional<std::string> metadata;  // nothing: the metadata endpoint answers 404
        bool stops;
    };
    // Only true and strings other than "false" stop the download here. A false value, a missing
    // field, a number or unparsable text lets the file request go ahead, so odd metadata does not
    // block an open repository.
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
        // The hub's request list grows over all the rounds, so the count taken here is also the
        // index of this round's first request.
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

// The order is HF_TOKEN, HUGGING_FACE_HUB_TOKEN, the file in the data directory, then the file in
// the user's cache. A source that is blank after trimming counts as absent and the next one is
// tried.
TEST_F(HubTest, TokenSourcesInOrder) {
    write_file(home / "data" / "hf" / "token", "  \n\t");
    write_file(home / ".cache" / "huggingface" / "token", "hf_cli\n");
    {
        // HF_TOKEN is set but blank, so the second variable wins over both files, and its
        // surrounding spaces are dropped.
        ScopedEnv e({{"HF_TOKEN", "   "}, {"HUGGING_FACE_HUB_TOKEN", " hf_second "}});
        EXPECT_EQ(hf_token(), "hf_second");
    }
    EXPECT_EQ(hf_token(), "hf_cli");  // the blank data-directory file is skipped
    write_file(home / "data" / "hf" / "token", "hf_data");
    EXPECT_EQ(hf_token(), "hf_data");
    ScopedEnv e("HF_TOKEN", "hf_first");
    EXPECT_EQ(hf_token(), "hf_first");
}

// Leaves size_bytes at 0 where a test makes no claim about size, and sets no projector; the test
// that needs one fills in mmproj itself.
catalog::CatalogEntry entry(std::string id, std::string file, std::uint64_t size = 0) {
    catalog::CatalogEntry e;
    e.id = std::move(id);
    e.hf_repo = "org/repo";
    e.file = std::move(file);
    e.size_bytes = size;
    return e;
}

TEST_F(HubTest, ShardedModelsArriveWholeOrNotAtAll) {
    hub.add_file("org/repo", "Q4/big-00001-of-00002.gguf", {.bytes = "first", .redirect = true});
    hub.add_file("org/repo", "Q4/big-00002-of-00002.gguf", {.bytes = "second"});
    const ModelStore store{models, nullptr};
    // The catalog size covers all the shards: "first" is 5 bytes and "second" is 6, which gives
    // 11. The entry names only the first shard, and the other name follows from its
    // "00001-of-00002" part.
    const auto e = entry("big", "Q4/big-00001-of-00002.gguf", 11);
    const fs::path first = download_model(store, e, std::nullopt, progress, SourcePolicy::HubOnly);
    // The shards go into a folder named after the model id, and the hub's "Q4/" prefix is dropped.
    EXPECT_EQ(first, models / "big" / "big-00001-of-00002.gguf");
    EXPECT_EQ(read_all(models / "big" / "big-00002-of-00002.gguf"), "second");
    EXPECT_FALSE(fs::exists(models / "big.tmp"));
    EXPECT_EQ(store.size_on_disk("big"), 11U);
    EXPECT_EQ(resolve_model_path(models, "big"), first);

    // A failing second shard of three leaves the earlier copy as it was.
    hub.add_file("org/repo", "Q4/big-00001-of-00003.gguf", {.bytes = "one"});
    // The third shard is not registered, as the 500 on the second already fails the model. The
    // first has been served by then, so there is something to clean up.
    hub.add_file("org/repo", "Q4/big-00002-of-00003.gguf", {.bytes = "two", .status = 500});
    EXPECT_THROW(download_model(store, entry("big", "Q4/big-00001-of-00003.gguf"), std::nullopt, progress,
                                SourcePolicy::NetworkFirst),
                 ModelError);
    EXPECT_FALSE(fs::exists(models / "big.tmp"));
    EXPECT_EQ(read_all(first), "first");
    EXPECT_FALSE(fs::exists(models / "big" / "big-00001-of-00003.gguf"));
}

TEST_F(HubTest, SourcePoliciesAndProjectors) {
    const ModelStore store{models, nullptr};
    // The second name takes the sharded route, so both routes must refuse, and the request check
    // after the loop shows that neither contacted the hub first.
    for (const char* file : {"m.gguf", "m-00001-of-00002.gguf"}) {
        try {
            download_model(store, entry("m", file), std::nullopt, progress, SourcePolicy::NetworkOnly);
            ADD_FAILURE() << "network-only must refuse the hub";
        } catch (const ModelError& e) {
            EXPECT_EQ(e.kind(), ModelError::Kind::NoVerifiedProvider);
            EXPECT_EQ(std::string(e.what()),
                      "No verified network provider holds 'm' and the source policy forbids HuggingFace");
        }
    }
    EXPECT_TRUE(hub.hub_requests().empty());

    // A projector that fails leaves a text-only model; a catalog size far off only warns.
    testing::LogCapture log(kLogHfDownload);
    hub.add_file("org/repo", "m.gguf", {.bytes = kBody});
    auto with_projector = entry("m", "m.gguf", 1000);
    // This file is not registered with the hub, which is what makes the projector's download fail
    // while the model's succeeds.
    with_projector.mmproj = "mmproj-f16.gguf";
    const fs::path path = download_model(store, with_projector, std::nullopt, progress, SourcePolicy::NetworkFirst);
    EXPECT_EQ(path, models / "m.gguf");
    EXPECT_TRUE(store.has_model_file("m"));
    EXPECT_FALSE(fs::exists(mmproj_path(models, "m")));
    EXPECT_TRUE(log.contains("warning m: mmproj projector download failed ("));
    EXPECT_TRUE(log.contains("; model will serve text-only"));
    EXPECT_TRUE(log.contains("warning m: on-disk size disagrees with the catalog (Checksum mismatch: expected 1000 bytes"));

    // Present projectors are not fetched again.
    write_file(mmproj_path(models, "m"), "proj");
    const auto before = hub.hub_requests().size();
    download_mmproj(models, with_projector, progress, SourcePolicy::HubOnly);
    EXPECT_EQ(hub.hub_requests().size(), before);
}


// Stands in for the peer network: fetch returns the same bytes whatever the address, and publish
// only records the path, so a test can see what was offered to others.
class FakePeers : public PeerStore {
public:
    std::vector<std::uint8_t> fetch(const types::ContentUri&) override { return {bytes.begin(), bytes.end()}; }
    types::ContentUri publish(const fs::path& file) override {
        published.push_back(file);
        return types::ContentUri{types::ResourceUri::Blob{"abc", std::nullopt}};
    }
    std::string bytes = "peer bytes";
    std::vector<fs::path> published;
};

TEST_F(HubTest, VerifiedProvidersServeMatchingCopiesOnly) {
    auto peers = std::make_shared<FakePeers>();
    const ModelStore store{models, peers};
    const types::ContentUri uri{types::ResourceUri::Blob{"abc", std::nullopt}};
    // An upper-case digest must still match, which shows that the comparison ignores the case of
    // the hex letters.
    std::string upper = sha256_hex(peers->bytes);
    for (auto& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    const fs::path path =
        download_model(store, entry("m", "m.gguf"), VerifiedSource{upper, uri}, progress, SourcePolicy::NetworkOnly);
    EXPECT_EQ(read_all(path), "peer bytes");
    EXPECT_TRUE(hub.hub_requests().empty());
    EXPECT_TRUE(peers->published.empty());  // a provider's copy is not published again

    testing::LogCapture log(kLogPeerFetch);
    hub.add_file("org/repo", "m.gguf", {.bytes = "hub bytes"});
    // The peers still return "peer bytes", which does not hash to this digest. NetworkFirst then
    // falls back to the hub, and the result replaces the m.gguf left by the first half of the
    // test.
    const fs::path from_hub = download_model(store, entry("m", "m.gguf"), VerifiedSource{sha256_hex("other"), uri},
                                             progress, SourcePolicy::NetworkFirst);
    EXPECT_EQ(read_all(from_hub), "hub bytes");
    EXPECT_TRUE(log.contains("warning m: verified-provider fetch SHA-256 mismatch (got " + sha256_hex("peer bytes") + ")"));
    // Exactly one entry: the copy from the hub is published, and the rejected peer copy is not.
    EXPECT_EQ(peers->published, std::vector<fs::path>{models / "m.gguf"});
}

}  // namespace
}  // namespace velkor::model
