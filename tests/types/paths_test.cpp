/*
 * Pins how the data root and the paths built on it follow from four environment variables, and how
 * free text becomes a single directory name. The fixture tests set those variables through `env`,
 * which rewrites all four on each call, so the calls within a test do not build on one another.
 * The last test only passes strings to the naming functions and needs no fixture.
 */
#include "types/paths.hpp"

#include <gtest/gtest.h>

#include <cstdlib>

#include "support/swtpm.hpp"

using namespace velkor::types;
namespace fs = std::filesystem;

namespace {

// The variables the paths read, unset for each test and restored after it.
class PathsEnv : public ::testing::Test {
protected:
    // nullptr unsets.
    void env(const char* home, const char* userprofile, const char* velkor_home, const char* models = nullptr) {
        // The third argument of setenv makes it overwrite, and a null value removes the variable,
        // so nothing from an earlier `env` call lingers. These writes bypass the ScopedEnv members
        // below, which put the old values back.
        auto set = [](const char* k, const char* v) { v ? setenv(k, v, 1) : unsetenv(k); };
        set("HOME", home);
        set("USERPROFILE", userprofile);
        set("VELKOR_HOME", velkor_home);
        set("VELKOR_MODELS_DIR", models);
    }
    velkor::test::ScopedEnv velkor_home_{"VELKOR_HOME", std::nullopt};
    velkor::test::ScopedEnv home_{"HOME", std::nullopt};
    velkor::test::ScopedEnv userprofile_{"USERPROFILE", std::nullopt};
    velkor::test::ScopedEnv models_{"VELKOR_MODELS_DIR", std::nullopt};
};

TEST_F(PathsEnv, DataRootResolution) {
    struct Case {
        const char *home, *userprofile, *velkor_home, *expected;
    };
    // An empty HOME falls through to USERPROFILE, and ".velkor" is joined with "/" even after a
    // backslash path. Only a default root gets ".velkor"; a VELKOR_HOME value is used without it.
    const Case cases[] = {
        {"/home/u", nullptr, "~/vk", "/home/u/vk"},
        {"/home/u", nullptr, "~", "/home/u"},          // no ".velkor" appended
        {nullptr, nullptr, "~", "~"},                  // stays relative
        {nullptr, nullptr, "~/vk", "~/vk"},
        {"/home/u", nullptr, "", "/home/u/.velkor"},   // empty counts as unset
        {"/home/u", nullptr, nullptr, "/home/u/.velkor"},
        {"", "C:\\Users\\u", nullptr, "C:\\Users\\u/.velkor"},
        {"/home/u", nullptr, "rel/dir", "rel/dir"},    // relative stays relative
        {"/home/u", nullptr, "~user/x", "~user/x"},    // not expanded
        {"/home/u", nullptr, "/srv/vk", "/srv/vk"},
    };
    for (const auto& c : cases) {
        env(c.home, c.userprofile, c.velkor_home);
        SCOPED_TRACE(c.expected);
        // Comparing strings pins the exact text; path equality would let "a//b" pass for "a/b".
        EXPECT_EQ(data_root().string(), c.expected);
    }
}

TEST_F(PathsEnv, NoHomeFailsWithItsMessage) {
    // USERPROFILE is empty rather than unset here, so an empty value must not count as a home
    // either.
    env(nullptr, "", "");
    try {
        data_root();
        FAIL() << "expected PathsError";
    } catch (const PathsError& e) {
        EXPECT_EQ(e.kind(), PathsError::Kind::NoHome);
        EXPECT_EQ(e.message(),
                  "cannot locate the Velkor root: neither $VELKOR_HOME nor $HOME is set. Set VELKOR_HOME to the "
                  "directory Velkor should keep its models, keys, and data in.");
        EXPECT_EQ(e.debug_string(), "NoHome");
    }
    EXPECT_THROW(config_path(), PathsError);
    // A missing home is reported here as an empty optional, not as the exception config_path
    // throws.
    EXPECT_FALSE(hf_cli_token_path().has_value());
    // The models directory from its own variable needs no root.
    env(nullptr, nullptr, nullptr, "/models");
    EXPECT_EQ(models_dir(), fs::path("/models"));
}

TEST_F(PathsEnv, LayoutUnderTheRoot) {
    env("/home/u", nullptr, "/r", "~/m");
    EXPECT_EQ(models_dir(), fs::path("/home/u/m"));
    // Leaving out the fourth argument unsets VELKOR_MODELS_DIR, so the models directory falls back
    // to the root.
    env("/home/u", nullptr, "/r");
    EXPECT_EQ(models_dir(), fs::path("/r/models"));
    EXPECT_EQ(config_path(), fs::path("/r/config.json"));
    EXPECT_EQ(hf_token_path(), fs::path("/r/hf/token"));
    // This path hangs off the home directory and ignores the /r root.
    EXPECT_EQ(hf_cli_token_path(), fs::path("/home/u/.cache/huggingface/token"));
    // ".." loses its leading dots, leaving nothing, and becomes "default"; inner dots stay, but
    // each slash turns into "_", so the result is one component.
    EXPECT_EQ(network_dir(".."), fs::path("/r/networks/default"));
    EXPECT_EQ(network_dir("dev net/1"), fs::path("/r/networks/dev_net_1"));
    EXPECT_EQ(instance_dir("a/../b"), fs::path("/r/instances/a_.._b"));
    EXPECT_EQ(hybrid_key_path("anonymous"), fs::path("/r/identities/anonymous-2f183a4e/hybrid_key.json"));
    EXPECT_EQ(chat_history_path("did:velkor:alice"), fs::path("/r/identities/did_velkor_alice-c7ddef18/chat-history"));
}

TEST(Paths, SanitizeAndIdentityNames) {
    struct Case {
        std::string in, out;
    };
    // Replacement goes by character, not by byte: the two-byte \xc3\xa9 and the four-byte emoji
    // each give one "_". Leading dots are dropped, while trailing ones stay.
    const Case sanitize[] = {
        {"h\xc3\xa9llo w\xc3\xb6rld", "h_llo_w_rld"}, {"a/b", "a_b"}, {"..hidden", "hidden"}, {".", "default"},
        {"", "default"}, {"v1.2-rc_3", "v1.2-rc_3"}, {"a.b.", "a.b."}, {"\xf0\x9f\x98\x80", "_"}, {"...", "default"},
    };
    for (const auto& c : sanitize) EXPECT_EQ(sanitize_path_component(c.in), c.out) << c.in;

    const Case ids[] = {
        {"anonymous", "anonymous-2f183a4e"},
        {"did:velkor:alice", "did_velkor_alice-c7ddef18"},
        {"", "default-e3b0c442"},
        {"..hidden", "hidden-27b2a250"},
    };
    for (const auto& c : ids) EXPECT_EQ(identity_dir_name(c.in), c.out) << c.in;

    std::string long_name(200, 'a');
    std::string dir = identity_dir_name(long_name);
    // 105 is 96 characters of the cut name, a dash and an 8-digit suffix.
    EXPECT_EQ(dir.size(), 105u);
    EXPECT_EQ(dir.substr(0, 97), std::string(96, 'a') + "-");
    // Names that sanitise alike still get different directories.
    EXPECT_NE(identity_dir_name("a:b"), identity_dir_name("a/b"));
}

}  // namespace
