// `node own` on software TPMs: adopting, sharing a root between two owners
// and the keys they then agree on, with the shared envelope opened and the
// sub-identity derived by Python's cryptography library; and the refusals
// that come before the TPM or the disk is touched.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "command_case.hpp"
#include "support/file_util.hpp"
#include "support/swtpm.hpp"
#include "types/encoding.hpp"

namespace velkor::test {
namespace {

namespace fs = std::filesystem;

std::string trimmed(std::string s) {
    while (!s.empty() && (s.back() == '\n' || s.back() == ' ')) s.pop_back();
    return s;
}

std::vector<std::string> python(const std::vector<std::string>& args) {
    std::vector<std::string> argv = {"python3", std::string(VELKOR_TEST_DIR) + "/own_check.py"};
    argv.insert(argv.end(), args.begin(), args.end());
    const RunResult r = run_process(argv, make_env({}, nullptr));
    EXPECT_EQ(r.status, 0) << r;
    std::vector<std::string> words;
    std::string w;
    for (char c : r.out) {
        if (c == ' ' || c == '\n') {
            if (!w.empty()) words.push_back(w);
            w.clear();
        } else {
            w += c;
        }
    }
    return words;
}

// A sealed root (hex of the envelope's JSON object) rewritten as the hex of
// the array of its three values in field order.
std::string as_positional_envelope(const std::string& sealed_hex) {
    const auto bytes = types::hex_decode(sealed_hex);
    const json object = json::parse(std::string(bytes.begin(), bytes.end()));
    const std::string text =
        json::array({object["encrypted_key"], object["encrypted_data"], object["sender_public_key"]}).dump();
    return types::hex_encode(types::as_bytes(text));
}

// One owner: its own TPM and its own home (the root store lives there).
struct Owner {
    Swtpm tpm;
    std::shared_ptr<TempHome> home = std::make_shared<TempHome>();
    RunResult run(std::vector<std::string> args) const {
        args.insert(args.begin(), {"node", "own"});
        RunOptions o{.home = home};
        o.env["TPM2TOOLS_TCTI"] = tpm.tcti();
        return run_velkor(args, o);
    }
};

TEST(NodeOwn, RootsTravelBetweenOwnersAndGiveTheSameKeys) {
    Owner a, b;
    RunResult r = a.run({"adopt", "--subject", "did:x"});
    ASSERT_EQ(r.status, 0) << r;
    const fs::path root_file = fs::path("./data/default") / "owned" /
                               (python({"sha256", "did:x"}).at(0) + ".root");
    EXPECT_EQ(r.out, "Adopted: did:x\nRoot:    " + root_file.string() +
                         " (wrapped under this machine's TPM)\n\nThis is the only copy. A machine with one owner "
                         "comes back only while\nthat owner is up — add a second with `node own share`.\n");
    EXPECT_EQ(read_file_bytes(a.home->path() / root_file).size(), 60u);
    EXPECT_EQ(fs::status(a.home->path() / root_file).permissions() & fs::perms::all,
              fs::perms::owner_read | fs::perms::owner_write);

    // Adopting again is refused before --sealed is looked at; the file stays.
    const auto before = read_file_bytes(a.home->path() / root_file);
    r = a.run({"adopt", "--subject", "did:x", "--sealed", "zz"});
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("Error: this owner already holds a root for did:x."), std::string::npos) << r;
    EXPECT_EQ(read_file_bytes(a.home->path() / root_file), before);

    // A's root sealed to a key held by Python opens there, and the key
    // derived from it is the one `pubkey` prints.
    const auto pair = python({"keygen"});
    ASSERT_EQ(pair.size(), 2u);
    r = a.run({"share", "--subject", "did:x", "--to", " " + pair[1] + " "});
    ASSERT_EQ(r.status, 0) << r;
    const std::string sealed_for_python = trimmed(r.out);
    const RunResult pub_a = a.run({"pubkey", "--subject", "did:x", "--scope", "/srv/node"});
    ASSERT_EQ(pub_a.status, 0) << pub_a;
    EXPECT_EQ(pub_a.err, "did:x at /srv/node\n");
    EXPECT_EQ(python({"open", pair[0], sealed_for_python, "did:x", "/srv/node"}).at(0), trimmed(pub_a.out));

    // Owner B: its transport key, a root sealed to it, adopted, same keys.
    r = b.run({"transport-key"});
    ASSERT_EQ(r.status, 0) << r;
    const std::string b_key = trimmed(r.out);
    EXPECT_EQ(b_key.size(), 64u);
    EXPECT_EQ(trimmed(b.run({"transport-key"}).out), b_key);
    const std::string sealed1 = trimmed(a.run({"share", "--subject", "did:x", "--to", b_key}).out);
    const std::string sealed2 = trimmed(a.run({"share", "--subject", "did:x", "--to", b_key}).out);
    EXPECT_NE(sealed1, sealed2);
    // Sealed to B, it does not open on A.
    r = a.run({"adopt", "--subject", "did:y", "--sealed", sealed1});
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("Error: this root was sealed to a different owner."), std::string::npos) << r;
    r = b.run({"adopt", "--subject", "did:x", "--sealed", sealed2 + "\n"});
    ASSERT_EQ(r.status, 0) << r;
    EXPECT_EQ(r.out, "Adopted: did:x\nRoot:    " + root_file.string() + " (wrapped under this machine's TPM)\n");
    // The same envelope with its three values as an array, in field order.
    r = b.run({"adopt", "--subject", "did:x-array", "--sealed", as_positional_envelope(sealed1)});
    ASSERT_EQ(r.status, 0) << r;
    EXPECT_EQ(r.out.rfind("Adopted: did:x-array\n", 0), 0u) << r;
    for (const char* scope : {"/srv/node", "/srv/other"}) {
        EXPECT_EQ(trimmed(b.run({"pubkey", "--subject", "did:x", "--scope", scope}).out),
                  trimmed(a.run({"pubkey", "--subject", "did:x", "--scope", scope}).out));
    }
    EXPECT_NE(trimmed(b.run({"pubkey", "--subject", "did:x", "--scope", "/srv/other"}).out), trimmed(pub_a.out));

    r = b.run({"list"});
    EXPECT_EQ(r.out, "This node holds 2 roots, in ./data/default/owned.\n\nWhich machines these are is "
                     "`sub_identity.serve` in the node config;\na root is filed under a hash of its subject so a DID "
                     "cannot steer a path.\n");
}

TEST(NodeOwn, RefusalsAndListing) {
    Owner a;
    struct Case {
        std::vector<std::string> args;
        std::string error;
    };
    const std::vector<Case> cases = {
        {{"share", "--subject", "s", "--to", std::string(62, 'a')},
         "Error: `--to` is the 32-byte key `node own transport-key` prints\n"},
        {{"share", "--subject", "s", "--to", "0x" + std::string(64, 'a')},
         "Error: `--to` is the 32-byte key `node own transport-key` prints\n"},
        {{"adopt", "--subject", "s", "--sealed", "0xab"},
         "Error: `--sealed` is the hex output of `node own share`\n"},
        {{"adopt", "--subject", "s", "--sealed", "abc"},
         "Error: `--sealed` is the hex output of `node own share`\n"},
        {{"adopt", "--subject", "s", "--sealed", ""}, "Error: `--sealed` is not a sealed root from `node own share`\n"},
        {{"pubkey", "--subject", "  ", "--scope", "x"},
         "Error: no hardware root of trust for the node identity: a sub-identity must name the machine it is for."},
    };
    for (const auto& c : cases) {
        const RunResult r = a.run(c.args);
        EXPECT_EQ(r.status, 1) << r;
        EXPECT_EQ(r.err.substr(0, c.error.size()), c.error) << r;
    }
    // Nothing was written by any refusal.
    EXPECT_FALSE(fs::exists(a.home->path() / "data"));
    RunResult r = a.run({"list"});
    EXPECT_EQ(r.out, "This node owns no machines (./data/default/owned does not exist).\n");
    const fs::path store = a.home->path() / "srv" / "store";
    fs::create_directories(store);
    r = a.run({"list", "--data-dir", (a.home->path() / "srv").string(), "--store", "store"});
    EXPECT_EQ(r.out, "This node owns no machines.\n");
    for (const char* name : {"a.root", "b.root", ".root", "c.ROOT", "d.root.bak"}) std::ofstream(store / name) << "x";
    r = a.run({"list", "--data-dir", (a.home->path() / "srv").string(), "--store", "store"});
    EXPECT_EQ(r.out.substr(0, r.out.find('\n')), "This node holds 2 roots, in " + store.string() + ".");
    EXPECT_EQ(a.run({"transport-key", "--data-dir", "x"}).status, 2);
}

// The second paragraph of an option's help stays in the options table.
TEST(NodeOwn, HelpParagraphsStartAtTheHelpColumn) {
    const RunResult r = run_velkor({"node", "own", "adopt", "--help"});
    EXPECT_EQ(r.status, 0) << r;
    const std::string column(29, ' ');
    EXPECT_NE(r.out.find("      --subject <SUBJECT>    The owned machine's DID.\n\n" + column +
                         "This is what the identity derives under, so it is not a label: changing it changes the "
                         "machine's identity. Use the same string on every owner.\n      --sealed <SEALED>      A "
                         "root sealed by another owner, from `node own share`.\n\n" + column + "Omit to generate"),
              std::string::npos)
        << r;
}

}  // namespace
}  // namespace velkor::test
