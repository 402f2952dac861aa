// Whole models from the hub or from verified providers: shards, source
// policies, projectors, and what is left on disk after each failure.
#include <gtest/gtest.h>

#include <cctype>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "hub_fixture.hpp"
#include "log_capture.hpp"
#include "model/error.hpp"
#include "model/hf_download.hpp"
#include "model/log.hpp"

namespace velkor::model {
namespace {

namespace fs = std::filesystem;
using testing::HubTest;
using testing::kBody;
using testing::read_all;
using testing::sha256_hex;
using testing::write_file;

// The repository is fixed because the tests register their files under org/repo. A size left at 0
// makes no claim about the model's length.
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
    // 11 is the sum of both shards, 5 and 6 bytes, and is compared with size_on_disk below.
    const auto e = entry("big", "Q4/big-00001-of-00002.gguf", 11);
    const fs::path first = download_model(store, e, std::nullopt, progress, SourcePolicy::HubOnly);
    EXPECT_EQ(first, models / "big" / "big-00001-of-00002.gguf");
    EXPECT_EQ(read_all(models / "big" / "big-00002-of-00002.gguf"), "second");
    EXPECT_FALSE(fs::exists(models / "big.tmp"));
    EXPECT_EQ(store.size_on_disk("big"), 11U);
    // Looking the model up by id must give the same path as the download returned: the first
    // shard, not the folder.
    EXPECT_EQ(resolve_model_path(models, "big"), first);

    // A failing second shard of three leaves the earlier copy as it was.
    hub.add_file("org/repo", "Q4/big-00001-of-00003.gguf", {.bytes = "one"});
    hub.add_file("org/repo", "Q4/big-00002-of-00003.gguf", {.bytes = "two", .status = 500});
    // With no verified source, NetworkFirst goes on to the hub, where the second shard's 500 fails
    // the whole model.
    EXPECT_THROW(download_model(store, entry("big", "Q4/big-00001-of-00003.gguf"), std::nullopt, progress,
                                SourcePolicy::NetworkFirst),
                 ModelError);
    EXPECT_FALSE(fs::exists(models / "big.tmp"));
    EXPECT_EQ(read_all(first), "first");
    // The first of the three shards was available, yet it must not show up beside the older set,
    // where two incomplete models would mix.
    EXPECT_FALSE(fs::exists(models / "big" / "big-00001-of-00003.gguf"));
}

// The shards' folder and the sharded model's own folder are the store's
// names: a link at either, live or dangling, is replaced and never followed;
// the shards arrive whole and what a link pointed to stays as it was.
TEST_F(HubTest, LinksAtTheShardsNamesAreReplacedNotFollowed) {
    hub.add_file("org/repo", "Q4/big-00001-of-00002.gguf", {.bytes = "first"});
    hub.add_file("org/repo", "Q4/big-00002-of-00002.gguf", {.bytes = "second"});
    const ModelStore store{models, nullptr};
    struct Case {
        const char* name;
        fs::path at;  // in the models folder
        bool live;    // the link points to a folder that holds "inside"
    };
    const Case cases[] = {
        {"a link to a folder at the shards' folder", "big.tmp", true},
        {"a dangling link at the shards' folder", "big.tmp", false},
        {"a dangling link at the model's folder", "big", false},
    };
    // Lies outside the models folder, so anything written through a link would show up here and
    // not among the store's own files.
    const fs::path target = home / "elsewhere";
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove_all(models);
        // Needs its own call: removing the models folder deletes a link inside it but not what the
        // link points to, so the target of the live case would survive into the dangling ones.
        fs::remove_all(target);
        fs::create_directories(models);
        // Writing the file also creates the target folder. Without it the target does not exist,
        // and the same link dangles.
        if (c.live) write_file(target / "inside", "keep");
        fs::create_symlink(target, models / c.at);

        const fs::path first =
            download_model(store, entry("big", "Q4/big-00001-of-00002.gguf"), std::nullopt, progress, SourcePolicy::HubOnly);
        EXPECT_EQ(first, models / "big" / "big-00001-of-00002.gguf");
        // symlink_status looks at the entry itself. A plain status call would follow a link to a
        // folder and report a directory, hiding a link that was kept.
        EXPECT_EQ(fs::symlink_status(models / "big").type(), fs::file_type::directory);
        EXPECT_EQ(read_all(first), "first");
        EXPECT_EQ(read_all(models / "big" / "big-00002-of-00002.gguf"), "second");
        // The plain exists check on a path follows links and answers false for a dangling one, so
        // a leftover link would pass unseen. Asking for the link's own status catches it.
        EXPECT_FALSE(fs::exists(fs::symlink_status(models / "big.tmp")));
        if (c.live) {
            EXPECT_EQ(read_all(target / "inside"), "keep");
            // A count of 1 means that only "inside" is there: no shard was written into the linked
            // folder, not even under another name.
            EXPECT_EQ(std::distance(fs::directory_iterator(target), {}), 1);
        }
        // A dangling link must not cause its target to be created, which would happen if the
        // folder were made at the place the link names.
        if (!c.live) { EXPECT_FALSE(fs::exists(target)); }
    }
}

TEST_F(HubTest, SourcePoliciesAndProjectors) {
    const ModelStore store{models, nullptr};
    // Covers the single-file and the sharded route with one expected message, as the policy has to
    // be applied before either asks the hub for anything.
    for (const char* file : {"m.gguf", "m-00001-of-00002.gguf"}) {
        try {
            download_model(store, entry("m", file), std::nullopt, progress, SourcePolicy::NetworkOnly);
            // Reached only if no exception was thrown. It records a failure without throwing, so
            // the handler below does not swallow it.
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
    // The catalog claims 1000 bytes while the hub serves 300000. The download still succeeds, and
    // the mismatch appears only in the log.
    auto with_projector = entry("m", "m.gguf", 1000);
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
    // The count is taken after the projector is put in place, so an equal count afterwards shows
    // that its presence alone was enough to skip the hub.
    const auto before = hub.hub_requests().size();
    download_mmproj(models, with_projector, progress, SourcePolicy::HubOnly);
    EXPECT_EQ(hub.hub_requests().size(), before);
}


// Serves fixed bytes for any address and keeps a list of published paths, so whether a peer copy
// is accepted depends only on the digest the test asks for.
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
    // The test keeps its own reference to the peers next to the store's, so it can read published
    // after each download.
    auto peers = std::make_shared<FakePeers>();
    const ModelStore store{models, peers};
    const types::ContentUri uri{types::ResourceUri::Blob{"abc", std::nullopt}};
    std::string upper = sha256_hex(peers->bytes);
    // toupper is undefined for negative values, so the character passes through unsigned char
    // first. The digits stay as they are.
    for (auto& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    const fs::path path =
        download_model(store, entry("m", "m.gguf"), VerifiedSource{upper, uri}, progress, SourcePolicy::NetworkOnly);
    EXPECT_EQ(read_all(path), "peer bytes");
    EXPECT_TRUE(hub.hub_requests().empty());
    EXPECT_TRUE(peers->published.empty());  // a provider's copy is not published again

    testing::LogCapture log(kLogPeerFetch);
    hub.add_file("org/repo", "m.gguf", {.bytes = "hub bytes"});
    // The digest belongs to other content, so the peer copy is refused and the hub's "hub bytes"
    // must replace the file from the first download.
    const fs::path from_hub = download_model(store, entry("m", "m.gguf"), VerifiedSource{sha256_hex("other"), uri},
                                             progress, SourcePolicy::NetworkFirst);
    EXPECT_EQ(read_all(from_hub), "hub bytes");
    // The warning carries the digest of what arrived, not the one asked for.
    EXPECT_TRUE(log.contains("warning m: verified-provider fetch SHA-256 mismatch (got " + sha256_hex("peer bytes") + ")"));
    EXPECT_EQ(peers->published, std::vector<fs::path>{models / "m.gguf"});
}

}  // namespace
}  // namespace velkor::model
