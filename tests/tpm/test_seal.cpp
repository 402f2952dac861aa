// Sealing with the TPM tools against a real TPM 2.0 (swtpm): the round trip,
// the sealing parent, the refusals, and the tool runner itself.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>

#include "support/file_util.hpp"
#include "types/paths.hpp"
#include "support/run_velkor.hpp"
#include "support/swtpm.hpp"
#include "types/encoding.hpp"
#include "tpm/seal.hpp"
#include "tpm/transport.hpp"

namespace {

namespace fs = std::filesystem;
using velkor::test::read_file;
using velkor::test::ScopedEnv;
using velkor::test::ScopedSwtpm;
using velkor::test::TempHome;
using velkor::types::Bytes;
using velkor::tpm::TeeError;

// Copies by iterator range, so a NUL byte does not cut the text short. The result is an ordinary
// string, which suits test data only.
std::string text(const velkor::types::SecureBytes& b) { return std::string(b.begin(), b.end()); }

// The unnamed stream is destroyed at the end of its statement, so the contents are flushed and the
// file closed before the mode is set. A script must be closed for writing before it can be
// executed. The given mode replaces the old one; pass owner_all for a file that has to run.
void write_text(const fs::path& p, const std::string& s, fs::perms mode = fs::perms::owner_read | fs::perms::owner_write) {
    std::ofstream(p, std::ios::binary) << s;
    fs::permissions(p, mode);
}

// Runs the callable and turns its refusal into text that can be compared. A wrong error kind is
// recorded as a failure, but the message is still returned. Exceptions of other types pass through
// to the test framework, and a call that succeeds gives "<no error>", which matches none of the
// expected messages.
template <class F>
std::string error_of(F&& f) {
    try {
        f();
    } catch (const TeeError& e) {
        EXPECT_EQ(e.kind(), TeeError::Kind::NotAvailable) << e.what();
        return e.what();
    }
    return "<no error>";
}

// A TPM, the tools' variable pointed at it, and a temporary directory that
// also serves as TMPDIR so that left-over context files show.
struct SealFixture {
    ScopedSwtpm tpm;
    TempHome dir;
    // Must stay below dir: members are initialised in declaration order and this one reads dir's
    // path. Destruction runs in reverse, so the variable's guard goes before the directory does.
    ScopedEnv tmp{"TMPDIR", (dir.path()).string()};

    std::vector<std::string> leftovers() const {
        std::vector<std::string> names;
        for (const auto& e : fs::directory_iterator(dir.path())) {
            std::string n = e.path().filename().string();
            // rfind with position 0 can match only at the start, so this is a prefix test. Other
            // files the tests put here, such as args.log or signing.ctx, are not counted.
            if (n.rfind("velkor-tpm", 0) == 0) names.push_back(n);
        }
        return names;
    }
    // Runs a tool directly, not through the code under test, to get an independent view of the
    // TPM. The address comes from this fixture's own simulator, not from the variable of the test
    // process, which a test may have changed.
    velkor::test::RunResult tool(const std::vector<std::string>& argv) const {
        auto env = velkor::test::make_env({}, nullptr);
        env["TPM2TOOLS_TCTI"] = tpm.tcti();
        return velkor::test::run_process(argv, env);
    }
};

TEST(TpmTool, RunnerPassesInputOutputAndFailures) {
    // Input through the pipe, output unchanged; a megabyte each way does
    // not dead-lock the runner.
    std::string big(1 << 20, 'x');
    // Marks the start of each 4096-byte block with a letter: block 0 gets 'a', block 25 'z', block
    // 26 'a' again, over 256 blocks. A lost block or two swapped neighbours then break the
    // comparison, which plain x's would hide.
    for (std::size_t i = 0; i < big.size(); i += 4096) big[i] = static_cast<char>('a' + (i / 4096) % 26);
    auto out = velkor::tpm::run_tpm_tool("cat", {}, velkor::types::as_bytes(big));
    EXPECT_EQ(text(out), big);
    EXPECT_EQ(text(velkor::tpm::run_tpm_tool("printf", {" a \\n"})), " a \n");
    // Without input, standard input is the null device.
    EXPECT_EQ(text(velkor::tpm::run_tpm_tool("cat", {})), "");
    // Arguments are passed as they are: no shell reads them.
    EXPECT_EQ(text(velkor::tpm::run_tpm_tool("printf", {"%s", "$(id) ; `x` 'q'"})), "$(id) ; `x` 'q'");

    struct Case {
        std::string program;
        std::vector<std::string> args;
        std::string error;
    };
    // The message holds the tool's standard error with outer whitespace trimmed and invalid UTF-8
    // replaced: "  broken \377 pipe \n" becomes "broken", U+FFFD, "pipe". The exit status is not
    // part of it, so a silent failure such as that of false ends right after the colon and space.
    std::vector<Case> cases = {
        {"false", {}, "TEE hardware not available: false failed: "},
        {"sh", {"-c", "printf '  broken \\377 pipe \\n' >&2; exit 3"}, "TEE hardware not available: sh failed: broken \xEF\xBF\xBD pipe"},
        // A cut multi-byte sequence is one invalid sequence: one replacement.
        {"sh", {"-c", "printf '\\342\\202 cut' >&2; exit 1"}, "TEE hardware not available: sh failed: \xEF\xBF\xBD cut"},
        {"velkor-no-such-tool", {}, "TEE hardware not available: velkor-no-such-tool could not be started: No such file or directory"},
    };
    for (const auto& c : cases) EXPECT_EQ(error_of([&] { (void)velkor::tpm::run_tpm_tool(c.program, c.args); }), c.error);

    // A child that exits without reading its input is no crash.
    std::string msg = error_of([&] { (void)velkor::tpm::run_tpm_tool("sh", {"-c", "exit 4"}, velkor::types::as_bytes(big)); });
    // Two outcomes are accepted because they depend on timing: the runner may meet the closed pipe
    // while writing, or see the failed exit first. For the write error only the start is compared.
    EXPECT_TRUE(msg.rfind("TEE hardware not available: writing to sh: ", 0) == 0 ||
                msg == "TEE hardware not available: sh failed: ")
        << msg;
}

TEST(TpmTool, FindOnPath) {
    TempHome a, b;
    write_text(a.path() / "tool", "", fs::perms::owner_all);
    fs::create_directory(b.path() / "tool");  // a directory of that name does not count
    write_text(b.path() / "other", "", fs::perms::owner_all);
    fs::create_symlink(a.path() / "tool", b.path() / "linked");
    {
        // The directory b is searched first. Its "tool" is a directory, so the search has to go on
        // to a instead of stopping at the first matching name.
        ScopedEnv path("PATH", b.path().string() + ":" + a.path().string());
        EXPECT_EQ(velkor::types::find_on_path("tool"), a.path() / "tool");
        EXPECT_EQ(velkor::types::find_on_path("other"), b.path() / "other");
        // The path of the link itself is returned, not the target it resolves to.
        EXPECT_EQ(velkor::types::find_on_path("linked"), b.path() / "linked");
        EXPECT_FALSE(velkor::types::find_on_path("missing").has_value());
    }
    ScopedEnv no_path("PATH", std::nullopt);
    EXPECT_FALSE(velkor::types::find_on_path("tool").has_value());
}

TEST(TpmSeal, ReadpublicAttributes) {
    struct Case {
        const char* name;
        const char* output;
        bool usable;
    };
    // Only a raw line inside the attributes block counts, so the 0xb under name-alg is passed
    // over. 0x300F2 is 0x30072 with the extra bit 0x80 and is refused. 0x100030072 needs more than
    // 32 bits; cut to 32 it would read 0x30072 and wrongly pass, whereas leading zeros leave the
    // value unchanged.
    std::vector<Case> cases = {
        {"restricted decrypt", "name-alg:\n  value: sha256\n  raw: 0xb\nattributes:\n  value: fixedtpm|restricted|decrypt\n  raw: 0x30072\ntype:\n", true},
        {"CRLF lines", "attributes:\r\n  value: x\r\n  raw: 0x30072\r\n", true},
        {"without value line", "attributes:\n  raw: 0x30072\n", true},
        {"upper case and plus", "attributes:\n raw: +0X30072\n", false},
        {"plus after 0x", "attributes:\n raw: 0x+30072\n", true},
        {"adminWithPolicy too", "attributes:\n  value: x\n  raw: 0x300F2\n", false},
        {"signing key", "attributes:\n  value: sign\n  raw: 0x40072\n", false},
        {"raw outside the block", "name-alg:\n  raw: 0x30072\n", false},
        {"block closed by another line", "attributes:\n  value: x\n  type: rsa\n  raw: 0x30072\n", false},
        {"not hex", "attributes:\n  raw: 0xzz\n", false},
        {"overflow", "attributes:\n  raw: 0x100030072\n", false},
        {"leading zeros fit", "attributes:\n  raw: 0x000000030072\n", true},
        {"nothing", "", false},
    };
    for (const auto& c : cases) EXPECT_EQ(velkor::tpm::sealing_attributes_usable(c.output), c.usable) << c.name;
}

TEST(TpmSeal, DeviceUsableNeedsATpmAndTheTools) {
    TempHome home;
    // An ordinary empty file stands in for the device node.
    write_text(home.path() / "node", "");
    struct Case {
        std::optional<std::string> tcti;
        std::optional<std::string> path;
        bool usable;
    };
    // Copied into a string before the loop, since the pointer from getenv may not survive the
    // changes to PATH below.
    const std::string real_path = std::getenv("PATH");
    // No simulator is started in this test, so the first case shows that the check does not need
    // an answer from a TPM. A device path, in contrast, has to exist.
    std::vector<Case> cases = {
        {"swtpm:port=1", real_path, true},
        {"device:" + (home.path() / "node").string(), real_path, true},
        {"device:/nonexistent/tpm", real_path, false},
        {"swtpm:port=1", home.path().string(), false},  // no tools there
    };
    for (const auto& c : cases) {
        ScopedEnv tcti("TPM2TOOLS_TCTI", c.tcti);
        ScopedEnv path("PATH", c.path);
        EXPECT_EQ(velkor::tpm::tpm_device_usable(), c.usable) << c.tcti.value_or("-") << " " << c.path.value_or("-");
    }
}

TEST(TpmSeal, RoundTripThroughTheTools) {
    SealFixture f;
    // A wrapper in front of the real tpm2_create records its arguments: the
    // secret must not be among them.
    fs::path bin = f.dir.path() / "bin";
    fs::create_directories(bin);
    // Looked up before PATH is changed; afterwards the search would find the wrapper, which would
    // then execute itself without end.
    auto real = velkor::types::find_on_path("tpm2_create");
    ASSERT_TRUE(real);
    // Logs one argument per line, then uses exec, so the real tool takes over the process with its
    // input, output and exit status untouched.
    write_text(bin / "tpm2_create", "#!/bin/sh\nprintf '%s\\n' \"$@\" >> '" + (f.dir.path() / "args.log").string() +
                                        "'\nexec '" + real->string() + "' \"$@\"\n",
               fs::perms::owner_all);
    ScopedEnv path("PATH", bin.string() + ":" + std::getenv("PATH"));

    const std::string secret = "s3cret\n\0bytes with a NUL and trailing newline\n";
    const std::string secret_bytes(secret.data(), secret.size());
    // The keys directory does not exist yet, so sealing has to create the missing parents too.
    fs::path sealed = f.dir.path() / "keys" / "validator_key.sealed";
    velkor::tpm::tpm2_seal(sealed, velkor::types::as_bytes(secret_bytes));
    EXPECT_TRUE(velkor::tpm::tpm2_sealed_present(sealed));
    EXPECT_FALSE(velkor::tpm::se_sealed_present(sealed));
    EXPECT_EQ(text(velkor::tpm::tpm2_unseal(sealed)), secret_bytes);

    std::string args = read_file(f.dir.path() / "args.log");
    // Proves that the wrapper really ran and logged. Without this, the search for the secret below
    // would also succeed on an empty log.
    EXPECT_NE(args.find("sealed.pub"), std::string::npos);
    EXPECT_EQ(args.find("s3cret"), std::string::npos) << args;

    // The parent was made persistent with the expected attributes.
    EXPECT_TRUE(velkor::tpm::sealing_parent_ok());
    // Asks the TPM through the tool as well, so the result does not rest on sealing_parent_ok
    // alone.
    auto r = f.tool({"tpm2_readpublic", "-c", "0x81010020"});
    ASSERT_EQ(r.status, 0) << r;
    EXPECT_NE(r.out.find("raw: 0x30072"), std::string::npos) << r.out;

    // Sealing again replaces the blobs; no context file is left behind and
    // no object stays loaded in the simulator.
    velkor::tpm::tpm2_seal(sealed, velkor::types::as_bytes("second"));
    EXPECT_EQ(text(velkor::tpm::tpm2_unseal(sealed)), "second");
    EXPECT_TRUE(f.leftovers().empty());
    auto loaded = velkor::tpm::tpm_loaded_handles(0x80000000);
    ASSERT_TRUE(loaded);
    EXPECT_TRUE(loaded->empty());
}

TEST(TpmSeal, Refusals) {
    SealFixture f;
    fs::path sealed = f.dir.path() / "k.sealed";
    // The refusal must come before anything is written, hence the check that the path still does
    // not exist.
    EXPECT_EQ(error_of([&] { velkor::tpm::tpm2_seal(sealed, {}); }),
              "TEE hardware not available: refusing to seal an empty secret");
    EXPECT_FALSE(fs::exists(sealed));

    fs::create_directories(sealed);
    // One file alone does not make a sealed key: presence and unsealing both treat this directory
    // as having none.
    write_text(sealed / "sealed.pub", "x");
    EXPECT_EQ(error_of([&] { (void)velkor::tpm::tpm2_unseal(sealed); }),
              "TEE hardware not available: no sealed key under " + sealed.string());
    EXPECT_FALSE(velkor::tpm::tpm2_sealed_present(sealed));

    {
        ScopedEnv none("TPM2TOOLS_TCTI", "device:/nonexistent/tpm");
        // The secret is empty here as well, yet the message is about the TPM: that check comes
        // before the one for an empty secret.
        EXPECT_EQ(error_of([&] { velkor::tpm::tpm2_seal(sealed, {}); }),
                  "TEE hardware not available: this machine has no usable TPM, so it cannot hold its own key. Run "
                  "it as a delegated machine under a human or institution controller instead");
        EXPECT_EQ(error_of([&] { (void)velkor::tpm::tpm2_unseal(sealed); }),
                  "TEE hardware not available: no usable TPM on this host, so a sealed key cannot be recovered here");
    }

    // Blobs sealed on one TPM do not load under another TPM's parent.
    velkor::tpm::tpm2_seal(sealed, velkor::types::as_bytes("abc"));
    // Started while the fixture's simulator is still alive. The blobs on disk stay the same; only
    // the TPM that is asked to load them changes.
    ScopedSwtpm other;
    EXPECT_EQ(error_of([&] { (void)velkor::tpm::tpm2_unseal(sealed); }),
              "TEE hardware not available: sealed key under " + sealed.string() +
                  " could not be loaded under the current parent 0x81010020");
    EXPECT_TRUE(f.leftovers().empty());
}

TEST(TpmSeal, OccupiedHandleIsLeftAlone) {
    SealFixture f;
    const std::string ctx = (f.dir.path() / "signing.ctx").string();
    // Builds a signing key and, in the next step, makes it persistent at the handle the sealing
    // parent would use. This has to happen before any sealing, which would otherwise take the free
    // handle.
    auto r = f.tool({"tpm2_createprimary", "-C", "o", "-G", "rsa2048:rsassa-sha256:null", "-a",
                     "fixedtpm|fixedparent|sensitivedataorigin|userwithauth|sign", "-c", ctx});
    ASSERT_EQ(r.status, 0) << r;
    r = f.tool({"tpm2_evictcontrol", "-C", "o", "-c", ctx, "0x81010020"});
    ASSERT_EQ(r.status, 0) << r;

    EXPECT_FALSE(velkor::tpm::sealing_parent_ok());
    EXPECT_EQ(error_of([&] { velkor::tpm::tpm2_seal(f.dir.path() / "k.sealed", velkor::types::as_bytes("abc")); }),
              "TEE hardware not available: persistent handle 0x81010020 is already occupied by an object this node "
              "cannot use as a sealing parent — it is not a userWithAuth restricted decryption key. Refusing to "
              "evict it, because it belongs to another subsystem. Either clear it deliberately with "
              "`tpm2_evictcontrol -C o -c 0x81010020` if it really is stale — evict always takes owner auth, "
              "whichever hierarchy the object was derived under — or point this node at a free handle in the "
              "endorsement range with VELKOR_TPM_PARENT_HANDLE.");
    // The object must still be the signing key: 0x40072, where a sealing parent would show
    // 0x30072.
    r = f.tool({"tpm2_readpublic", "-c", "0x81010020"});
    ASSERT_EQ(r.status, 0) << r;
    EXPECT_NE(r.out.find("raw: 0x40072"), std::string::npos) << r.out;
    // The refused seal must clean up its temporary files just as a successful one does.
    EXPECT_TRUE(f.leftovers().empty());
}

}  // namespace
