/*
 * Pins down the bytes a transaction is hashed over and the JSON text of its payload, which is part
 * of those bytes. One fixed transaction with a known hash, input size and offsets serves as the
 * base, and the hash tests change copies of it one field at a time. A table then pairs payloads
 * with their expected text, and a single loop runs it through both tx_type_json_text and
 * serialize_tx_type. The two differ for amounts of 2^64 and above, which the first writes as bare
 * digits and the second as a quoted string.
 */
#include "types/transaction.hpp"

#include <gtest/gtest.h>

#include <set>

#include "types/encoding.hpp"

using namespace velkor::types;
using TT = TransactionType;

namespace {

// Gives each address its own repeated byte, so a swapped or shifted field shows up at once in the
// hash input.
Bytes32 filled(std::uint8_t b) {
    Bytes32 a;
    a.fill(b);
    return a;
}

// "[b,b,...]" with 32 entries.
std::string arr32(int b) {
    std::string s = "[";
    // The comma goes before each entry except the first, so the text has no trailing comma and no
    // spaces, matching the compact form expected.
    for (int i = 0; i < 32; ++i) s += (i ? "," : "") + std::to_string(b);
    return s + "]";
}

// Base for the hash tests. Its values are tied to the expected digest, sizes and offsets below, so
// changing one means working those out again.
Transaction worked_example() {
    Transaction tx = Transaction::create(1337, filled(0x11), filled(0x22), 7, TT::Transfer{1000}, 21000, 5000000000ULL, {});
    // create stamps the current time, and the timestamp is hashed, so it is overwritten here;
    // otherwise the digest would differ from run to run.
    tx.timestamp = 1700000000000;
    return tx;
}

// Checks the payload text first, then the size, then the digest, so a failure points to the stage
// that changed. The 28 characters of the text end at offset 132, followed by the four length bytes
// of the key, which makes 136.
TEST(Transaction, HashReproducesWorkedExample) {
    Transaction tx = worked_example();
    EXPECT_EQ(tx_type_json_text(tx.tx_type), R"({"Transfer":{"amount":1000}})");
    Bytes input = tx.hash_input();
    // ASSERT rather than EXPECT, because the checks below read at fixed offsets and must not run
    // on a shorter buffer.
    ASSERT_EQ(input.size(), 136u);
    EXPECT_EQ(hex_encode(tx.hash()), "03cebf5d92b41660a24b4616bf6ba4a539c60be1e676b955ff936bfc7085c030");
    // Layout spot checks: little-endian chain id, then the addresses, and an
    // empty key still contributes its four zero length bytes at the end.
    EXPECT_EQ(hex_encode(ByteView(input.data(), 8)), "3905000000000000");
    // The chain id fills bytes 0 to 7 (1337 is 0x0539, hence 39 05 first), so the first address
    // begins at 8 and the second 32 bytes later, at 40.
    EXPECT_EQ(input[8], 0x11);
    EXPECT_EQ(input[40], 0x22);
    EXPECT_EQ(hex_encode(ByteView(input.data() + 132, 4)), "00000000");
}

// Each variant starts from a fresh copy of base and alters one field, so a hash equal to the base
// hash would mean that field is left out of the input.
TEST(Transaction, HashCoversTimestampSignatureAndKey) {
    const Transaction base = worked_example();
    std::set<std::string> hashes{hex_encode(base.hash())};

    Transaction later = base;
    later.timestamp += 1;
    hashes.insert(hex_encode(later.hash()));

    Transaction signed_tx = base;
    // Three signature bytes raise the size from 136 to 139 and push the key's length field from
    // offset 132 to 135.
    signed_tx.signature = Bytes{1, 2, 3};
    Bytes in = signed_tx.hash_input();
    ASSERT_EQ(in.size(), 139u);
    // The signature bytes follow the payload text with no length before them.
    EXPECT_EQ(hex_encode(ByteView(in.data() + 132, 3)), "010203");
    hashes.insert(hex_encode(signed_tx.hash()));

    Transaction keyed = base;
    // With no signature, the key's length stays at offset 132 and the key bytes follow it. 1952 is
    // 0x07a0, so the four bytes read a0 07 00 00.
    keyed.pq_public_key = Bytes(1952, 0xab);
    Bytes kin = keyed.hash_input();
    ASSERT_EQ(kin.size(), 136u + 1952u);
    EXPECT_EQ(hex_encode(ByteView(kin.data() + 132, 4)), "a0070000");  // 1952 little-endian
    hashes.insert(hex_encode(keyed.hash()));

    // The set drops duplicates, so four entries prove that the base, later, signed and keyed
    // hashes all differ.
    EXPECT_EQ(hashes.size(), 4u);
    EXPECT_EQ(base.hash(), worked_example().hash());  // hashing is repeatable
}

TEST(Transaction, CreateStampsCurrentTimeWithoutSignature) {
    // The clock is read on both sides of create, so the stamp must fall between the readings, ends
    // included, without the test knowing its exact value. A clock set back in between would break
    // the bounds.
    std::int64_t before = now_unix_millis();
    Transaction tx = Transaction::create(1, filled(1), filled(2), 0, TT::ExitValidator{}, 200000, 1, Bytes{9});
    std::int64_t after = now_unix_millis();
    EXPECT_GE(tx.timestamp, before);
    EXPECT_LE(tx.timestamp, after);
    EXPECT_FALSE(tx.signature.has_value());
    EXPECT_EQ(tx.gas_limit, 200000u);
    EXPECT_EQ(tx.pq_public_key, Bytes{9});
}

// text is compared byte for byte, member order and lack of spaces included, because it feeds the
// hash: an equivalent but differently written JSON text would give another hash.
struct KindCase {
    TransactionType kind;
    std::string text;
};

// Every variant's tagged text, with the edge cases of each value encoding.
std::vector<KindCase> kind_cases() {
    // 2^64, or 18446744073709551616, is the smallest amount that no longer fits in 64 bits.
    const u128 two64 = u128{1} << 64;
    // The quotation mark inside the condition must come out escaped. Custom is written as an
    // object holding its condition, whereas Timeout, further down, is a bare string.
    ReleaseCondition custom{ReleaseCondition::Kind::Custom, "a\"b"};
    // The attestation here is present but empty and must be written as [], unlike the Oracle row,
    // where it is absent and written as null.
    EscrowProof proof{ProofType::ZeroKnowledge, {1, 2}, {ProofSignature{filled(3), {4}, SignerRole::Verifier}}, Bytes{}};
    // The metadata keys are listed as b, a, B but must come out as B, a, b, which is byte order:
    // capitals sort before small letters. The text must not depend on the order in which entries
    // were given.
    TT::RegisterIdentity reg{"did:v:a", "human", "Al", {1}, "ed25519", "w1", filled(0), {}, {2}, {{"b", "2"}, {"a", "1"}, {"B", "0"}}};
    // Absent optionals follow two conventions: fields such as reason_text, until and app_wallet
    // are written as null, while exposed_prefixes in the alias payloads is left out with its key.
    // An empty exposed_prefixes list is still written as [], so absent and empty stay distinct.
    // Payloads with such cases have more than one row.
    return {
        {TT::Transfer{two64}, R"({"Transfer":{"amount":18446744073709551616}})"},
        {TT::ContractDeploy{{}, {}}, R"({"ContractDeploy":{"code":[],"args":[]}})"},
        {TT::ContractCall{"f", {0, 255}}, R"({"ContractCall":{"function":"f","args":[0,255]}})"},
        {TT::AgentRegister{{7}}, R"({"AgentRegister":{"config":[7]}})"},
        {TT::AgentExecute{{}}, R"({"AgentExecute":{"task":[]}})"},
        {TT::ModelInference{"m/1", {1}}, R"({"ModelInference":{"model_id":"m/1","input":[1]}})"},
        {TT::TeeProviderRegister{{1}, {2}}, R"({"TeeProviderRegister":{"attestation":[1],"info":[2]}})"},
        {TT::ProviderStake{5, "gpu"}, R"({"ProviderStake":{"amount":5,"provider_type":"gpu"}})"},
        {TT::ProviderUnstake{0}, R"({"ProviderUnstake":{"amount":0}})"},
        {TT::GovernancePropose{{1}}, R"({"GovernancePropose":{"proposal":[1]}})"},
        {TT::GovernanceVote{"p1", true}, R"({"GovernanceVote":{"proposal_id":"p1","vote":true}})"},
        {TT::GovernanceVeto{"p2"}, R"({"GovernanceVeto":{"proposal_id":"p2"}})"},
        {TT::GovernancePause{false}, R"({"GovernancePause":{"paused":false}})"},
        {TT::GovernanceExecute{"p3"}, R"({"GovernanceExecute":{"proposal_id":"p3"}})"},
        {TT::BridgeTransfer{"eth", "0xab", 9}, R"({"BridgeTransfer":{"target_chain":"eth","target_address":"0xab","amount":9}})"},
        {TT::CreateEscrow{filled(1), 2, "VLKR", 3, custom},
         R"({"CreateEscrow":{"payee":)" + arr32(1) + R"(,"amount":2,"asset_id":"VLKR","expires_at":3,"release_conditions":{"Custom":{"condition":"a\"b"}}}})"},
        {TT::CreateEscrow{filled(0), 0, "", 0, {ReleaseCondition::Kind::Timeout, ""}},
         R"({"CreateEscrow":{"payee":)" + arr32(0) + R"(,"amount":0,"asset_id":"","expires_at":0,"release_conditions":"Timeout"}})"},
        {TT::ReleaseEscrow{filled(2), proof},
         R"({"ReleaseEscrow":{"escrow_id":)" + arr32(2) + R"(,"proof":{"proof_type":"ZeroKnowledge","proof_data":[1,2],"signatures":[{"signer":)" +
             arr32(3) + R"(,"signature":[4],"role":"Verifier"}],"attestation":[]}}})"},
        {TT::ReleaseEscrow{filled(2), EscrowProof{ProofType::Oracle, {}, {}, std::nullopt}},
         R"({"ReleaseEscrow":{"escrow_id":)" + arr32(2) + R"(,"proof":{"proof_type":"Oracle","proof_data":[],"signatures":[],"attestation":null}}})"},
        {TT::RefundEscrow{filled(255)}, R"({"RefundEscrow":{"escrow_id":)" + arr32(255) + "}}"},
        {TT::PauseAgent{"a", "c", 7, std::nullopt, -5}, R"({"PauseAgent":{"agent_did":"a","controller_did":"c","reason_code":7,"reason_text":null,"until":-5}})"},
        {TT::PauseAgent{"a", "c", 65535, "why", std::nullopt}, R"({"PauseAgent":{"agent_did":"a","controller_did":"c","reason_code":65535,"reason_text":"why","until":null}})"},
        {TT::QuarantineAgent{"a", "c", 1, std::nullopt, filled(9)},
         R"({"QuarantineAgent":{"agent_did":"a","controller_did":"c","reason_code":1,"reason_text":null,"evidence_hash":)" + arr32(9) + "}}"},
        {TT::TerminateAgent{"a", "c", 2, 500, true}, R"({"TerminateAgent":{"agent_did":"a","controller_did":"c","reason_code":2,"slash_bps":500,"cascade":true}})"},
        {TT::PostAgentBond{"a", "c", 1}, R"({"PostAgentBond":{"agent_did":"a","controller_did":"c","amount":1}})"},
        {TT::IncreaseAgentBond{"a", 2}, R"({"IncreaseAgentBond":{"agent_did":"a","amount":2}})"},
        {TT::WithdrawAgentBond{"a"}, R"({"WithdrawAgentBond":{"agent_did":"a"}})"},
        {TT::PostComputeBond{"p", 3}, R"({"PostComputeBond":{"provider_did":"p","amount":3}})"},
        {TT::IncreaseComputeBond{"p", 4}, R"({"IncreaseComputeBond":{"provider_did":"p","amount":4}})"},
        {TT::WithdrawComputeBond{"p"}, R"({"WithdrawComputeBond":{"provider_did":"p"}})"},
        {TT::FinalizeComputeBondWithdrawal{"p"}, R"({"FinalizeComputeBondWithdrawal":{"provider_did":"p"}})"},
        {TT::PayInsuranceClaim{"c0ffee", filled(4), 5}, R"({"PayInsuranceClaim":{"claim_id_hex":"c0ffee","claimant":)" + arr32(4) + R"(,"amount":5}})"},
        {TT::X402Settle{filled(1), filled(2), 3, "pay-1", std::nullopt, 4294967295u},
         R"({"X402Settle":{"payer":)" + arr32(1) + R"(,"payee":)" + arr32(2) + R"(,"amount":3,"payment_id":"pay-1","app_wallet":null,"margin_bps":4294967295}})"},
        {TT::TreasuryDeposit{~u128{0}}, R"({"TreasuryDeposit":{"amount":340282366920938463463374607431768211455}})"},
        {TT::IncreaseValidatorStake{6}, R"({"IncreaseValidatorStake":{"additional":6}})"},
        {TT::RegisterValidator{{1}, {2}, {3}, filled(5), u128{1000000000000000000ULL} * 1000, "ipfs://x"},
         R"({"RegisterValidator":{"consensus_pubkey":[1],"pq_pubkey":[2],"bls_pubkey":[3],"withdrawal_address":)" + arr32(5) +
             R"(,"self_stake":1000000000000000000000,"metadata_uri":"ipfs://x"}})"},
        {TT::ExitValidator{}, R"("ExitValidator")"},
        {TT::ClaimNodeAlias{"box", "did:o", std::nullopt}, R"({"ClaimNodeAlias":{"name":"box","owner_did":"did:o"}})"},
        {TT::ClaimNodeAlias{"box", "did:o", std::vector<std::string>{}}, R"({"ClaimNodeAlias":{"name":"box","owner_did":"did:o","exposed_prefixes":[]}})"},
        {TT::BindNodeAlias{"box", "did:m", "e1", {8}, std::vector<std::string>{"/v1", "/v2"}},
         R"({"BindNodeAlias":{"name":"box","machine_did":"did:m","endpoint_id":"e1","machine_consent":[8],"exposed_prefixes":["/v1","/v2"]}})"},
        {TT::BindNodeAlias{"box", "did:m", "e1", {}, std::nullopt}, R"({"BindNodeAlias":{"name":"box","machine_did":"did:m","endpoint_id":"e1","machine_consent":[]}})"},
        {TT::ReleaseNodeAlias{"box"}, R"({"ReleaseNodeAlias":{"name":"box"}})"},
        {TT::UpdateValidatorMetadata{std::nullopt, std::nullopt}, R"({"UpdateValidatorMetadata":{"metadata_uri":null,"tee_attestation_hash":null}})"},
        {TT::UpdateValidatorMetadata{"u", filled(6)}, R"({"UpdateValidatorMetadata":{"metadata_uri":"u","tee_attestation_hash":)" + arr32(6) + "}}"},
        {reg, R"({"RegisterIdentity":{"did":"did:v:a","identity_type":"human","display_name":"Al","controller_pubkey":[1],"key_type":"ed25519","wallet_id":"w1","wallet_address":)" +
                  arr32(0) + R"(,"pq_verifying_key":[],"bls_verifying_key":[2],"metadata":{"B":"0","a":"1","b":"2"}}})"},
        {TT::RegisterIdentity{}, R"({"RegisterIdentity":{"did":"","identity_type":"","display_name":"","controller_pubkey":[],"key_type":"","wallet_id":"","wallet_address":)" +
                                     arr32(0) + R"(,"pq_verifying_key":[],"bls_verifying_key":[],"metadata":{}}})"},
        // Texts: only the quotation mark, the backslash and controls are escaped.
        {TT::GovernanceVeto{"q\"b\\n\n\x01\x1f/\x7f\xc3\xa9\b\t\f\r"}, "{\"GovernanceVeto\":{\"proposal_id\":\"q\\\"b\\\\n\\n\\u0001\\u001f/\x7f\xc3\xa9\\b\\t\\f\\r\"}}"},
    };
}

// Runs each row through both writers: the exact text is checked for all rows, the JSON value only
// where the two forms are expected to agree.
TEST(Transaction, PayloadTextOfEveryVariant) {
    std::set<std::string> seen;
    for (const auto& c : kind_cases()) {
        SCOPED_TRACE(c.kind.name());
        EXPECT_EQ(tx_type_json_text(c.kind), c.text);
        seen.insert(c.kind.name());
        // The JSON value sent to the node has the same shape; it differs only
        // where an amount does not fit in 64 bits.
        std::string dumped = serialize_tx_type(c.kind).dump();
        // Four rows are skipped: the three with amounts of 2^64 or more, recognised by their
        // digits, and the one with a raw DEL byte. A new row with another large amount needs its
        // digits added here, or the quoted form will fail the comparison.
        if (c.text.find("18446744073709551616") == std::string::npos &&
            c.text.find("340282366920938463463374607431768211455") == std::string::npos &&
            c.text.find("1000000000000000000000") == std::string::npos && c.text.find('\x7f') == std::string::npos) {
            EXPECT_EQ(dumped, c.text);
        }
    }
    // Repeated rows count once by name, so this holds only if every alternative of the variant has
    // at least one row. Adding a payload type without a row in kind_cases fails here.
    EXPECT_EQ(seen.size(), std::variant_size_v<TransactionType::Variant>);
}

// Checks the switch from number to string at its edge: 2^64 - 1 is still a JSON number, and 2^64
// is the first amount to be quoted.
TEST(Transaction, SerializedValueWritesLargeAmountsAsText) {
    const u128 two64 = u128{1} << 64;
    EXPECT_EQ(serialize_tx_type(TT::Transfer{two64 - 1}).dump(), R"({"Transfer":{"amount":18446744073709551615}})");
    EXPECT_EQ(serialize_tx_type(TT::Transfer{two64}).dump(), R"({"Transfer":{"amount":"18446744073709551616"}})");
    // The stake is 10^21, too large for a 64-bit literal, so it is built as 10^18 times 1000 in
    // u128 arithmetic.
    auto rv = serialize_tx_type(TT::RegisterValidator{{1}, {2}, {3}, filled(5), u128{1000000000000000000ULL} * 1000, "m"});
    EXPECT_EQ(rv["RegisterValidator"]["self_stake"], "1000000000000000000000");
    std::vector<std::string> keys;
    for (auto& [k, v] : rv["RegisterValidator"].items()) keys.push_back(k);
    // Members must keep this field order. Sorted keys would put bls_pubkey first, and the dump
    // would no longer match the payload text.
    EXPECT_EQ(keys, (std::vector<std::string>{"consensus_pubkey", "pq_pubkey", "bls_pubkey", "withdrawal_address", "self_stake", "metadata_uri"}));
    // A payload without fields is a plain string, not an object with an empty body.
    EXPECT_EQ(serialize_tx_type(TT::ExitValidator{}), "ExitValidator");
}

}  // namespace
