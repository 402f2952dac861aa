// The self-custody hybrid key through the real binary: the key file opens
// with an independent Argon2id and AES-GCM, a locally signed send verifies
// with independent Ed25519 and ML-DSA-65 over an independently recomputed
// transaction digest, and failures leave the file as it was.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "wallet_support.hpp"

namespace {

using namespace velkor::test;
using namespace velkor::test::wallet;
namespace fs = std::filesystem;

// RFC 8032, test 1.
constexpr const char* kRfcSecret = "9d61b19deffd5a60ba844af492ec2cc44449c5697b326919703bac031cae7f60";
constexpr const char* kRfcAddress = "0xd75a980182b10ab7d54bfed3c964073a0ee172f3daa62325af021a68f707511a";

TEST(WalletSelfCustody, CreatedKeyOpensIndependently) {
    auto home = std::make_shared<TempHome>();
    const std::string address = create_local_key(home, "correct horse");
    ASSERT_EQ(address.size(), 66u);
    const fs::path file = anonymous_key_file(*home);

    const json opened = wallet_check({"keystore", file.string(), "correct horse"});
    EXPECT_EQ(opened["address"], address);

    struct stat st {};
    ASSERT_EQ(::stat(file.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    // Written beside its place and renamed: nothing else is left in the folder.
    std::size_t entries = 0;
    for ([[maybe_unused]] const auto& e : fs::directory_iterator(file.parent_path())) ++entries;
    EXPECT_EQ(entries, 1u);
}

TEST(WalletSelfCustody, ImportKeepsTheSecretAndDrawsAFreshPostQuantumLeg) {
    auto home = std::make_shared<TempHome>();
    const fs::path file = anonymous_key_file(*home);
    json first_seed;
    for (const std::string& secret : {std::string(kRfcSecret), "0x" + std::string(kRfcSecret)}) {
        // The second run replaces the first key: the question is answered yes.
        const auto out = pty_run({"wallet", "import-local", secret}, {{"VELKOR_KEYSTORE_PASSWORD", "pw"}}, *home,
                                 first_seed.is_null()
                                     ? std::vector<std::pair<std::string, std::string>>{}
                                     : std::vector<std::pair<std::string, std::string>>{
                                           {"A local key already exists. Overwrite it?", "y"}});
        ASSERT_EQ(out.status, 0) << out.output;
        EXPECT_NE(out.output.find("Address (Ed25519 pubkey) " + std::string(kRfcAddress)), std::string::npos)
            << out.output;
        const json opened = wallet_check({"keystore", file.string(), "pw"});
        EXPECT_EQ(opened["address"], kRfcAddress);
        EXPECT_EQ(opened["ed25519_seed"], kRfcSecret);
        if (!first_seed.is_null()) {
            EXPECT_NE(opened["ml_dsa_seed"], first_seed) << "a fresh ML-DSA-65 leg each time";
        }
        first_seed = opened["ml_dsa_seed"];
    }
}

TEST(WalletSelfCustody, ImportRefusesBadSecrets) {
    struct Case {
        std::string secret;
        std::string error;
    };
    const std::string hex62(62, 'a');
    for (const auto& c : {Case{hex62, "Error: Ed25519 secret key must be 32 bytes, got 31"},
                          Case{std::string(63, 'a'), "Error: invalid secret key hex: Odd number of digits"},
                          Case{"0X" + hex62, "Error: invalid secret key hex: Invalid character 'X' at position 1"}}) {
        auto r = run_velkor({"wallet", "import-local", c.secret}, {.env = {{"VELKOR_KEYSTORE_PASSWORD", "pw"}}});
        EXPECT_EQ(r.status, 1) << r;
        EXPECT_EQ(r.err.rfind(c.error, 0), 0u) << r;
        EXPECT_FALSE(fs::exists(anonymous_key_file(*r.home)));
    }
}

TEST(WalletSelfCustody, SendSignsBothLegsOverTheTransactionDigest) {
    auto home = std::make_shared<TempHome>();
    const std::string address = create_local_key(home, "pw");
    FakeNode node;
    node.on("eth_getTransactionCount").result("0x1a");
    node.on("eth_chainId").result("0x539");
    node.on("eth_sendRawTransaction").result(json{{"tx_hash", "0xfeed"}});

    const std::string recipient = "0x" + std::string(40, 'b');  // 20 bytes, padded to 32 when signed
    const auto out = pexpect_run({"wallet", "send", recipient, "1.1", "--rpc", node.url()}, {}, *home,
                             {{"Self-custody key password", "pw"}, {"Do you want to send this transaction?", "y"}});
    EXPECT_EQ(out.missing, "") << out.output;
    ASSERT_EQ(out.status, 0) << out.output;
    EXPECT_NE(out.output.find("From (self-custody)  " + address.substr(0, 8) + "..." + address.substr(58)),
              std::string::npos)
        << out.output;
    EXPECT_NE(out.output.find("Transaction signed locally and sent!"), std::string::npos) << out.output;
    EXPECT_NE(out.output.find("Transaction Hash     0xfeed"), std::string::npos) << out.output;

    const auto nonce_calls = node.requests_for("eth_getTransactionCount");
    ASSERT_EQ(nonce_calls.size(), 1u);
    EXPECT_EQ(*nonce_calls[0].rpc_params, json::array({address, "latest"}));
    const auto sends = node.requests_for("eth_sendRawTransaction");
    ASSERT_EQ(sends.size(), 1u);
    const json& p = *sends[0].rpc_params;
    EXPECT_EQ(p["from"], address);
    EXPECT_EQ(p["to"], recipient);
    EXPECT_EQ(p["value"], "1100000000000000000") << "1.1 is converted exactly";
    EXPECT_EQ(p["gas_limit"], 21000);
    EXPECT_EQ(p["gas_price"], 5000000000ULL);
    EXPECT_EQ(p["nonce"], 26);
    EXPECT_EQ(p["chain_id"], 1337);

    const fs::path body = home->path() / "send-body.json";
    write_fixture(body, sends[0].body);
    const json verified = wallet_check({"signed-tx", body.string()});
    EXPECT_EQ(verified["digest"].get<std::string>().size(), 64u);
}

TEST(WalletSelfCustody, WrongPasswordLeavesTheFileUntouched) {
    auto home = std::make_shared<TempHome>();
    create_local_key(home, "right");
    const fs::path file = anonymous_key_file(*home);
    const std::string before = read_file(file);
    FakeNode node;
    auto r = run_velkor({"wallet", "send", "0xab", "1", "--rpc", node.url()},
                        {.env = {{"VELKOR_KEYSTORE_PASSWORD", "wrong"}}, .home = home});
    EXPECT_EQ(r.status, 1) << r;
    EXPECT_EQ(r.err, "Error: failed to decrypt Ed25519 seed (wrong password?)\n") << r;
    EXPECT_EQ(read_file(file), before);
    EXPECT_TRUE(node.requests().empty());
}

TEST(WalletSelfCustody, DamagedFilesAreReported) {
    auto home = std::make_shared<TempHome>();
    create_local_key(home, "pw");
    const fs::path file = anonymous_key_file(*home);
    const std::string good = read_file(file);
    json doc = json::parse(good);

    struct Case {
        std::string name;
        std::string text;
        std::string error;  // the start of standard error
    };
    json short_salt = doc;
    short_salt["salt"].erase(0);
    json big_number = doc;
    big_number["ed25519_public_key"][0] = 256;
    json missing = doc;
    missing.erase("ml_dsa_verifying_key");
    json swapped = doc;
    std::swap(swapped["encrypted_ed25519_seed"], swapped["encrypted_ml_dsa_seed"]);
    json changed_vk = doc;
    changed_vk["ml_dsa_verifying_key"][7] = (changed_vk["ml_dsa_verifying_key"][7].get<int>() + 1) % 256;
    json extra = doc;
    extra["comment"] = "ignored";

    FakeNode node;
    for (const auto& c : {
             Case{"truncated", good.substr(0, good.size() / 2), "Error: corrupt hybrid keystore: "},
             Case{"short_salt", short_salt.dump(2), "Error: corrupt hybrid keystore: salt must be 32 bytes\n"},
             Case{"number_256", big_number.dump(2), "Error: corrupt hybrid keystore: "},
             Case{"missing_member", missing.dump(2), "Error: corrupt hybrid keystore: missing field `ml_dsa_verifying_key`"},
             Case{"trailing_text", good + "x", "Error: corrupt hybrid keystore: "},
             Case{"swapped_seeds", swapped.dump(), "Error: hybrid keystore integrity: Ed25519 public key mismatch\n"},
             Case{"changed_vk", changed_vk.dump(), "Error: hybrid keystore integrity: ML-DSA-65 verifying key mismatch\n"},
             Case{"extra_member_ignored", extra.dump(), "Error: cannot ask"},  // opens; stops at the question
         }) {
        SCOPED_TRACE(c.name);
        write_fixture(file, c.text);
        auto r = run_velkor_without_terminal({"wallet", "send", "0xab", "1", "--rpc", node.url()},
                                             {{"VELKOR_KEYSTORE_PASSWORD", "pw"}}, home);
        EXPECT_EQ(r.status, 1) << r;
        EXPECT_EQ(r.err.rfind(c.error, 0), 0u) << r;
        EXPECT_EQ(read_file(file), c.text);
    }
    EXPECT_TRUE(node.requests().empty());
}

TEST(WalletSelfCustody, MissingKeyFileWithTheFlagNamesThePath) {
    auto home = std::make_shared<TempHome>();
    auto r = run_velkor({"wallet", "send", "0xab", "1", "--self-custody"},
                        {.env = {{"VELKOR_KEYSTORE_PASSWORD", "pw"}}, .home = home});
    EXPECT_EQ(r.status, 1) << r;
    EXPECT_EQ(r.err, "Error: no local self-custody key at " + anonymous_key_file(*home).string() + "\n");
}

TEST(WalletSelfCustody, RecipientTooLongIsRefusedBeforeTheQuestion) {
    auto home = std::make_shared<TempHome>();
    create_local_key(home, "pw");
    auto r = run_velkor({"wallet", "send", "0x" + std::string(66, 'c'), "1"},
                        {.env = {{"VELKOR_KEYSTORE_PASSWORD", "pw"}}, .home = home});
    EXPECT_EQ(r.status, 1) << r;
    EXPECT_EQ(r.err, "Error: recipient address exceeds 32 bytes\n");
}

TEST(WalletSelfCustody, CreateLocalAsksBeforeReplacingAndForAPasswordTwice) {
    auto home = std::make_shared<TempHome>();
    create_local_key(home, "pw");
    const fs::path file = anonymous_key_file(*home);
    const std::string before = read_file(file);

    // The default answer keeps the key.
    auto out = pty_run({"wallet", "create-local"}, {}, *home, {{"Overwrite the existing local key?", ""}});
    EXPECT_EQ(out.status, 0) << out.output;
    EXPECT_NE(out.output.find("A local key already exists at " + file.string()), std::string::npos) << out.output;
    EXPECT_NE(out.output.find("Cancelled"), std::string::npos) << out.output;
    EXPECT_EQ(read_file(file), before);

    // Yes, then an empty VELKOR_KEYSTORE_PASSWORD: the password is asked, and
    // asked again when the confirmation differs.
    out = pty_run({"wallet", "create-local"}, {{"VELKOR_KEYSTORE_PASSWORD", ""}}, *home,
                  {{"Overwrite the existing local key?", "yes"},
                   {"New key password", "one"},
                   {"Confirm password", "two"},
                   {"New key password", "three"},
                   {"Confirm password", "three"}});
    EXPECT_EQ(out.missing, "") << out.output;
    ASSERT_EQ(out.status, 0) << out.output;
    EXPECT_NE(out.output.find("Passwords do not match"), std::string::npos) << out.output;
    EXPECT_NE(read_file(file), before);
    const json opened = wallet_check({"keystore", file.string(), "three"});
    EXPECT_NE(out.output.find(opened["address"].get<std::string>()), std::string::npos) << out.output;
}

TEST(WalletSelfCustody, KeyFileFollowsTheConfiguredIdentity) {
    auto home = std::make_shared<TempHome>();
    write_fixture(home->velkor_home() / "config.json", R"({"did": "did:velkor:alice"})");
    const std::string address = create_local_key(home, "pw");
    const fs::path file =
        home->velkor_home() / "identities" / velkor::types::identity_dir_name("did:velkor:alice") / "hybrid_key.json";
    EXPECT_TRUE(fs::exists(file));
    EXPECT_FALSE(fs::exists(anonymous_key_file(*home)));
    EXPECT_EQ(wallet_check({"keystore", file.string(), "pw"})["address"], address);
}

// Two runs at once on a machine without a key, both past the check for one:
// the first to finish puts its key in place; the other ends with an error
// and overwrites nothing, so the one address shown as created is the key's.
TEST(WalletSelfCustody, TwoRunsAtOnceNeverLoseAKey) {
    struct Row {
        std::vector<std::string> first, second;
    };
    const std::vector<std::string> create = {"wallet", "create-local"};
    const std::vector<std::string> import = {"wallet", "import-local", kRfcSecret};
    const Row rows[] = {{create, create}, {import, create}, {create, import}};
    for (const Row& row : rows) {
        SCOPED_TRACE(row.first[1] + " then " + row.second[1]);
        TempHome home;
        const auto env = make_env({{"VELKOR_NO_BANNER", "1"}}, &home);
        const auto start = [&](const std::vector<std::string>& args) {
            std::vector<std::string> argv{VELKOR_BINARY};
            argv.insert(argv.end(), args.begin(), args.end());
            return std::make_unique<PtySession>(argv, env, fs::path{}, 200);
        };
        // Both ask for the password only after finding no key.
        auto first = start(row.first);
        auto second = start(row.second);
        ASSERT_TRUE(first->expect("New key password")) << first->output();
        ASSERT_TRUE(second->expect("New key password")) << second->output();
        first->send("pw\n");
        ASSERT_TRUE(first->expect("Confirm password")) << first->output();
        first->send("pw\n");
        const RunResult done = first->wait();
        ASSERT_EQ(done.status, 0) << done;
        const std::string shown = plain(done.out);
        const auto at = shown.find("Address (Ed25519 pubkey) ");
        ASSERT_NE(at, std::string::npos) << shown;
        const std::string address = shown.substr(at + 25, 66);
        const fs::path file = anonymous_key_file(home);
        const std::string kept = read_file(file);

        second->send("other\n");
        ASSERT_TRUE(second->expect("Confirm password")) << second->output();
        second->send("other\n");
        const RunResult refused = second->wait();
        EXPECT_EQ(refused.status, 1) << refused;
        const std::string said = plain(refused.out);
        EXPECT_NE(said.find("Error: a local key was stored at " + file.string() +
                            " while this one was being made; that key is kept and this one was not stored"),
                  std::string::npos)
            << said;
        EXPECT_EQ(said.find("hybrid key created!"), std::string::npos) << said;
        EXPECT_EQ(said.find("hybrid key imported!"), std::string::npos) << said;
        EXPECT_EQ(read_file(file), kept);
        EXPECT_EQ(wallet_check({"keystore", file.string(), "pw"})["address"], address);
        std::size_t entries = 0;
        for ([[maybe_unused]] const auto& e : fs::directory_iterator(file.parent_path())) ++entries;
        EXPECT_EQ(entries, 1u);
    }
}

}  // namespace
