// The command-line grammar of `wallet`, `key` and `pq-hybrid`: what the
// records hold after a parse, and what the parser refuses.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <optional>
#include <string>
#include <vector>

#include "cli/commands/key/key.hpp"
#include "cli/commands/pq_hybrid/pq_hybrid.hpp"
#include "cli/commands/wallet/wallet.hpp"
#include "cli/commands/words.hpp"
#include "support/run_velkor.hpp"
#include "support/scoped_env.hpp"

namespace {

using namespace velkor::cli;

// The records of the command word `Group` after a parse.
template <class Group>
std::optional<Group> parse_ok(const std::vector<std::string>& args) {
    auto result = grammar::parse(program_spec(), args);
    EXPECT_TRUE(result.ok()) << result.err;
    if (!result.ok()) return std::nullopt;
    auto [name, sub] = result.matches->take_sub();
    return grammar::read<Group>(*sub);
}

template <class Group, class Record>
Record record_of(const std::vector<std::string>& args) {
    const auto group = parse_ok<Group>(args);
    EXPECT_TRUE(group.has_value());
    if (!group) return {};
    const auto* rec = std::get_if<Record>(&*group);
    EXPECT_NE(rec, nullptr);
    return rec ? *rec : Record{};
}

TEST(WalletGrammar, RecordsHoldDefaultsAndTypedText) {
    auto create = record_of<wallet::WalletCommand, wallet::WalletCreateCmd>({"wallet", "create"});
    EXPECT_FALSE(create.name);
    EXPECT_EQ(create.threshold, 2);
    EXPECT_EQ(create.total_shares, 3);
    EXPECT_EQ(create.rpc, "http://127.0.0.1:8545");
    create = record_of<wallet::WalletCommand, wallet::WalletCreateCmd>(
        {"wallet", "create", "--threshold", "5", "--total-shares", "65535"});
    EXPECT_EQ(create.threshold, 5);
    EXPECT_EQ(create.total_shares, 65535);

    auto send = record_of<wallet::WalletCommand, wallet::WalletSendCmd>({"wallet", "send", "0xab", "1.5"});
    EXPECT_EQ(send.to, "0xab");
    EXPECT_EQ(send.amount, "1.5");
    EXPECT_EQ(send.asset, "VLKR");
    EXPECT_FALSE(send.from);
    EXPECT_FALSE(send.self_custody);
    send = record_of<wallet::WalletCommand, wallet::WalletSendCmd>(
        {"wallet", "send", "0xab", "2", "--asset", "USDC", "--self-custody", "--from", "0xme"});
    EXPECT_EQ(send.asset, "USDC");
    EXPECT_TRUE(send.self_custody);
    EXPECT_EQ(send.from, "0xme");

    auto import = record_of<wallet::WalletCommand, wallet::WalletImportCmd>({"wallet", "import", "abcd", "--key-type", "rsa"});
    EXPECT_EQ(import.source, "abcd");
    EXPECT_EQ(import.key_type, "rsa");
    EXPECT_FALSE(import.name);

    auto history = record_of<wallet::WalletCommand, wallet::WalletHistoryCmd>({"wallet", "history", "0xa", "--limit", "4294967295"});
    EXPECT_EQ(history.limit, 4294967295u);
    EXPECT_EQ((record_of<wallet::WalletCommand, wallet::WalletHistoryCmd>({"wallet", "history", "0xa"}).limit), 20u);
    EXPECT_EQ((record_of<wallet::WalletCommand, wallet::WalletImportLocalCmd>({"wallet", "import-local", "0xABC"}).secret),
              "0xABC");

    auto pq = record_of<pq_hybrid::PqHybridCommand, pq_hybrid::PqHybridSendCmd>(
        {"pq-hybrid", "send", "--from", "a", "--to", "b", "--value", "1.5", "--pq-public-key", "not hex"});
    EXPECT_EQ(pq.value, "1.5");
    EXPECT_EQ(pq.pq_public_key, "not hex");
    EXPECT_FALSE(pq.pq_signature);
    EXPECT_EQ(pq.gas_limit, 21000u);
    EXPECT_EQ(pq.gas_price, 1000000000u);
}

TEST(WalletGrammar, ApiKeyFallsBackToTheEnvironment) {
    velkor::test::ScopedEnv none("VELKOR_API_KEY", std::nullopt);
    auto list = record_of<key::KeyCommand, key::KeyListMineCmd>({"key", "list-mine"});
    EXPECT_FALSE(list.api_key);
    EXPECT_EQ(list.rpc, "http://127.0.0.1:8545");
    velkor::test::ScopedEnv key("VELKOR_API_KEY", "vlk_env");
    EXPECT_EQ((record_of<key::KeyCommand, key::KeyListMineCmd>({"key", "list-mine"}).api_key), "vlk_env");
    EXPECT_EQ((record_of<key::KeyCommand, key::KeyRevokeMineCmd>({"key", "revoke-mine", "--key-id", "zz", "--api-key", "vlk_opt"})
                   .api_key),
              "vlk_opt");
}

TEST(WalletGrammar, RefusalsAndGroupHelp) {
    struct Case {
        std::vector<std::string> args;
        std::vector<std::string> in_stderr;
    };
    for (const auto& c : {
             Case{{"wallet"}, {"Wallet management commands", "create-local    Generate a local self-custody hybrid key "
                                                             "(node never holds the secret)"}},
             Case{{"key"}, {"Self-managed API keys: list-mine / revoke-mine (subject-gated via `X-Velkor-Api-Key`)"}},
             Case{{"pq-hybrid"}, {"PQ-hybrid signing helpers: info / send / inspect (Ed25519 + ML-DSA-65 composite)"}},
             Case{{"wallet", "nope"}, {"unrecognized subcommand 'nope'"}},
             Case{{"wallet", "import"}, {"the following required arguments were not provided:", "<SOURCE>"}},
             Case{{"wallet", "send", "0xab"}, {"the following required arguments were not provided:", "<AMOUNT>"}},
             Case{{"wallet", "token-balance", "0xa"}, {"--token <TOKEN>"}},
             Case{{"wallet", "create", "--total-shares", "65536"}, {"--total-shares"}},
             Case{{"wallet", "create", "--threshold", "-1"}, {}},
             Case{{"wallet", "history", "0xa", "--limit", "ten"}, {"--limit"}},
             Case{{"wallet", "list", "--detailed=true"}, {"--detailed"}},
             Case{{"wallet", "send", "0xab", "1", "--self-custody=yes"}, {"--self-custody"}},
             Case{{"wallet", "create-local", "--rpc", "http://x"}, {"unexpected argument '--rpc'"}},
             Case{{"wallet", "import-local"}, {"<SECRET>"}},
             Case{{"key", "revoke-mine"}, {"the following required arguments were not provided:", "--key-id <KEY_ID>"}},
             Case{{"pq-hybrid", "send"}, {"--from <FROM>", "--to <TO>", "--value <VALUE>"}},
             Case{{"pq-hybrid", "send", "--from", "a", "--to", "b", "--value", "1", "--gas-limit", "18446744073709551616"},
                  {"--gas-limit"}},
             Case{{"pq-hybrid", "send", "--from", "a", "--to", "b", "--value", "1", "--gas-price", "2.5"}, {"--gas-price"}},
             Case{{"pq-hybrid", "inspect"}, {"--tx-hash <TX_HASH>"}},
         }) {
        auto r = velkor::test::run_velkor(c.args);
        EXPECT_EQ(r.status, 2) << r;
        EXPECT_EQ(r.out, "") << r;
        for (const auto& text : c.in_stderr) EXPECT_NE(r.err.find(text), std::string::npos) << text << "\n" << r;
    }
}

TEST(WalletGrammar, HelpShowsTheGroupsTexts) {
    struct Case {
        std::vector<std::string> args;
        std::string shown;
        std::string not_shown;
    };
    for (const auto& c : {
             Case{{"wallet", "send", "--help"}, "Send tokens or stablecoins", "Send tokens\n"},
             Case{{"wallet", "import", "--help"}, "Import a wallet from a private key\n", "velkor_importIdentity"},
             Case{{"wallet", "create-local", "--help"},
                  "Generate a local self-custody hybrid key (node never holds the secret)", "--rpc"},
             Case{{"key", "list-mine", "--help"}, "List every API key belonging to your subject (active + revoked)",
                  "that belongs"},
             Case{{"key", "revoke-mine", "--help"}, "Revoke an API key belonging to your subject", "subject`-class"},
             Case{{"pq-hybrid", "send", "--help"}, "[default: 21000]", "PQ-hybrid signing helper commands"},
         }) {
        auto r = velkor::test::run_velkor(c.args);
        EXPECT_EQ(r.status, 0) << r;
        EXPECT_NE(r.out.find(c.shown), std::string::npos) << r;
        EXPECT_EQ(r.out.find(c.not_shown), std::string::npos) << r;
    }
}

}  // namespace
