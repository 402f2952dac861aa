// ML-DSA-65 against two implementations we did not write: python
// cryptography (OpenSSL) for key derivation and cross-verification, and
// @noble/post-quantum for byte-exact deterministic signatures.
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "crypto/mldsa65.hpp"
#include "test_bls_mldsa65_child.hpp"
#include "types/encoding.hpp"

namespace velkor::crypto {
namespace {

using Bytes = std::vector<std::uint8_t>;
using types::hex_decode;
using types::hex_encode;

// Tests ML-DSA-65 key derivation, signing and verification against Python and Node checkers, then
// probes the size checks and the signature decoder with altered inputs. Shared seeds and messages
// are signed here and sent as one job, and the answers are matched by index. The helpers that turn
// an exception into a text or a kind let a test tell a signature that cannot be decoded from one
// that decodes but does not match. The byte patterns are computed modulo 256, so with start 0x5a
// and step 37 the sixth byte is 275 - 256 = 19.
Bytes pattern(std::size_t n, std::uint8_t start, std::uint8_t step) {
    Bytes out(n);
    for (std::size_t i = 0; i < n; ++i) out[i] = static_cast<std::uint8_t>(start + i * step);
    return out;
}

// The list covers uniform, regular and irregular seeds. Both cross-checks walk it in this order.
std::vector<Bytes> test_seeds() {
    return {
        Bytes(32, 0x00),
        Bytes(32, 0xff),
        pattern(32, 0, 1),
        pattern(32, 0x5a, 37),
        hex_decode("7c9935a0b07694aa0c6d10e4db6b1add2fd81a25ccb148032dcd739936737f2d"),
        hex_decode("d71361c000f9a7bc99dfb425bcb6bb27c32c36ab444ff3708b2d93b4e66d5b5b"),
        // One secret polynomial of this seed (ExpandS index 9) needs a third
        // SHAKE256 block of half-bytes, the rarely taken refill path.
        hex_decode("4f27000000000000000000000000000000000000000000000000000000000000"),
    };
}

// The lengths are 0, 5, 32 and 1000 bytes. A test below derives a byte offset from the message
// index, so a longer list also moves that offset further into the signature.
std::vector<Bytes> test_messages() {
    return {
        Bytes{},
        Bytes{'h', 'e', 'l', 'l', 'o'},
        pattern(32, 1, 3),  // a transaction hash
        pattern(1000, 7, 11),
    };
}

// Gives the text of a CryptoError, or a marker that equals no expected text when the call
// succeeds. Other exceptions pass through.
std::string what_of(const std::function<void()>& f) {
    try {
        f();
    } catch (const CryptoError& e) {
        return e.what();
    }
    return "(no error)";
}

// An empty result means that nothing was thrown, and it compares unequal to any kind, so an
// unexpected success fails the check.
std::optional<CryptoError::Kind> kind_of(const std::function<void()>& f) {
    try {
        f();
    } catch (const CryptoError& e) {
        return e.kind();
    }
    return std::nullopt;
}

// Runs both directions: Python checks our keys and signatures, and we verify Python's. Signatures
// made under another context must fail on both sides.
TEST(MlDsa65, AgreesWithPythonCryptography) {
    nlohmann::json job;
    std::vector<MlDsa65KeyPair> pairs;
    for (const auto& seed : test_seeds()) {
        // The pairs are kept because their verifying keys are needed again once the answer is
        // back.
        pairs.push_back(ml_dsa65_from_seed(seed));
        nlohmann::json c;
        c["seed"] = hex_encode(seed);
        for (const auto& m : test_messages()) {
            c["messages"].push_back(hex_encode(m));
            // Pushed together with the message, so that index i means the same message in both
            // arrays.
            c["signatures"].push_back(hex_encode(ml_dsa65_sign(pairs.back(), m)));
        }
        job["cases"].push_back(c);
    }
    const auto answer = test::run_checker("python3", "mldsa65_check.py", job);

    const auto messages = test_messages();
    for (std::size_t k = 0; k < pairs.size(); ++k) {
        SCOPED_TRACE("seed " + job["cases"][k]["seed"].get<std::string>());
        const auto& theirs = answer["cases"][k];
        EXPECT_EQ(hex_encode(pairs[k].verifying_key), theirs["public_key"].get<std::string>());
        for (std::size_t i = 0; i < messages.size(); ++i) {
            SCOPED_TRACE("message " + std::to_string(i));
            EXPECT_TRUE(theirs["ours_verify"][i].get<bool>()) << "our signature refused by OpenSSL";
            EXPECT_FALSE(theirs["ours_verify_other_context"][i].get<bool>());

            // Python's signature is verified and not compared with ours; byte equality is left to
            // the Noble test.
            const Bytes sig = hex_decode(theirs["theirs"][i].get<std::string>());
            EXPECT_NO_THROW(ml_dsa65_verify(pairs[k].verifying_key, messages[i], sig));

            // OpenSSL's signature over the same message but another context.
            const Bytes other = hex_decode(theirs["theirs_other_context"][i].get<std::string>());
            // This signature is well formed, so the refusal has to come from the final check and
            // not from decoding.
            EXPECT_EQ(kind_of([&] { ml_dsa65_verify(pairs[k].verifying_key, messages[i], other); }),
                      CryptoError::Kind::VerificationFailed);

            // One flipped bit in the signature body or in the message.
            Bytes flipped = sig;
            // The offsets are 100, 800, 1500 and 2200, all within z, which fills bytes 48 to 3247.
            // There 0x04 is bit 18 of a stored coefficient. The change may push it out of range or
            // leave it decodable, so the next line asks only for a CryptoError of whatever kind.
            flipped[100 + i * 700] ^= 0x04;
            EXPECT_THROW(ml_dsa65_verify(pairs[k].verifying_key, messages[i], flipped), CryptoError);
            Bytes message = messages[i];
            // Appending first gives the empty message a byte to flip: it becomes the single byte
            // 0x01.
            message.push_back(0);
            message[0] ^= 0x01;
            EXPECT_EQ(kind_of([&] { ml_dsa65_verify(pairs[k].verifying_key, message, sig); }),
                      CryptoError::Kind::VerificationFailed);
        }
    }
}

// Signing uses no randomness, so one seed and message must give the same bytes here, on a second
// call and in Node.
TEST(MlDsa65, DeterministicSignaturesMatchNobleByteForByte) {
    nlohmann::json job;
    std::vector<std::vector<std::string>> ours;
    for (const auto& seed : test_seeds()) {
        const auto pair = ml_dsa65_from_seed(seed);
        nlohmann::json c;
        c["seed"] = hex_encode(seed);
        // Opens the row for this seed, which the inner loop then fills through back().
        ours.emplace_back();
        for (const auto& m : test_messages()) {
            c["messages"].push_back(hex_encode(m));
            const Bytes first = ml_dsa65_sign(pair, m);
            EXPECT_EQ(first, ml_dsa65_sign(pair, m)) << "signing is not reproducible";
            ASSERT_EQ(first.size(), kMlDsa65SignatureBytes);
            ours.back().push_back(hex_encode(first));
        }
        // The key travels in the job, so it can be compared from there later without a second
        // list.
        c["public_key"] = hex_encode(pair.verifying_key);
        job["cases"].push_back(c);
    }
    const auto answer = test::run_checker("node", "mldsa65_noble.mjs", job);
    for (std::size_t k = 0; k < ours.size(); ++k) {
        SCOPED_TRACE("seed " + job["cases"][k]["seed"].get<std::string>());
        EXPECT_EQ(job["cases"][k]["public_key"], answer["cases"][k]["public_key"]);
        for (std::size_t i = 0; i < ours[k].size(); ++i) {
            EXPECT_EQ(ours[k][i], answer["cases"][k]["signatures"][i].get<std::string>()) << "message " << i;
        }
    }
}

// Checks the exact sizes: 32 bytes for a seed, 1952 for a verifying key and 3309 for a signature,
// mostly with lengths one off.
TEST(MlDsa65, SizeChecksAndTheirMessages) {
    const auto pair = ml_dsa65_from_seed(Bytes(32, 1));
    const Bytes msg{'m'};
    const Bytes sig = ml_dsa65_sign(pair, msg);

    struct Case {
        std::string name;
        std::function<void()> call;
        CryptoError::Kind kind;
        std::string text;
    };
    // The lambdas hold pair, msg and sig by reference, so these must outlive the table and stay
    // unchanged.
    const std::vector<Case> cases = {
        {"seed of 31", [] { ml_dsa65_from_seed(Bytes(31, 1)); }, CryptoError::Kind::InvalidSecretKey,
         "Invalid secret key: ML-DSA-65 seed must be 32 bytes, got 31"},
        {"seed of 33", [] { ml_dsa65_from_seed(Bytes(33, 1)); }, CryptoError::Kind::InvalidSecretKey,
         "Invalid secret key: ML-DSA-65 seed must be 32 bytes, got 33"},
        {"empty seed", [] { ml_dsa65_from_seed(Bytes{}); }, CryptoError::Kind::InvalidSecretKey,
         "Invalid secret key: ML-DSA-65 seed must be 32 bytes, got 0"},
        // Both wrong: the key is tested first.
        {"key 1951, sig 3308",
         [&] { ml_dsa65_verify(Bytes(1951, 0), msg, Bytes(3308, 0)); },
         CryptoError::Kind::InvalidPublicKey,
         "Invalid public key: ML-DSA-65 verifying key must be 1952 bytes, got 1951"},
        {"key 32", [&] { ml_dsa65_verify(Bytes(32, 0), msg, sig); }, CryptoError::Kind::InvalidPublicKey,
         "Invalid public key: ML-DSA-65 verifying key must be 1952 bytes, got 32"},
        {"sig 3310",
         [&] {
             // Works on a copy, because the original signature is used by other rows and by the
             // last check.
             Bytes longer = sig;
             longer.push_back(0);
             ml_dsa65_verify(pair.verifying_key, msg, longer);
         },
         CryptoError::Kind::InvalidSignature, "Invalid signature: ML-DSA-65 signature must be 3309 bytes, got 3310"},
        {"sig 3308",
         [&] { ml_dsa65_verify(pair.verifying_key, msg, Bytes(sig.begin(), sig.end() - 1)); },
         CryptoError::Kind::InvalidSignature, "Invalid signature: ML-DSA-65 signature must be 3309 bytes, got 3308"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The call runs twice, once for the text and once for the kind, so it must not change what
        // it uses.
        EXPECT_EQ(what_of(c.call), c.text);
        EXPECT_EQ(kind_of(c.call), c.kind);
    }
    // The untouched inputs still verify, so the refusals above come from the altered sizes.
    EXPECT_NO_THROW(ml_dsa65_verify(pair.verifying_key, msg, sig));
}

// Tampering with the encoded signature: the hint section (55 position bytes,
// then one running count per row of 6) and the z coefficients (20 bits each,
// stored as gamma1 - z).
TEST(MlDsa65, MalformedSignaturesAreRefusedAtDecoding) {
    const auto pair = ml_dsa65_from_seed(pattern(32, 9, 5));
    const Bytes msg = pattern(32, 3, 1);
    const Bytes sig = ml_dsa65_sign(pair, msg);
    // The signature is 48 bytes of c~, five z polynomials of 256 * 20 / 8 = 640 bytes, then the
    // hints. The hints start at 3248 and the counts at 3303, and six counts end at 3309, the full
    // length.
    constexpr std::size_t kHint = 48 + 5 * 640;
    constexpr std::size_t kCounts = kHint + 55;
    // The two texts show how far verification got: the first means that the bytes could not be
    // decoded, the second that they decoded but did not match.
    const std::string kDecode = "Invalid signature: ML-DSA-65 signature failed to decode";
    const std::string kFailed = "Signature verification failed";

    // Replaces the whole hint section and leaves c~ and z as signed. Positions not listed become
    // zero, the padding a valid encoding needs. At most 55 positions and 6 counts fit.
    auto with_hints = [&](std::vector<std::uint8_t> positions, std::vector<std::uint8_t> counts) {
        Bytes s = sig;
        std::fill(s.begin() + kHint, s.end(), 0);
        std::copy(positions.begin(), positions.end(), s.begin() + kHint);
        std::copy(counts.begin(), counts.end(), s.begin() + kCounts);
        return s;
    };
    // Sets the first coefficient of z (row 0) to the 20-bit stored value u.
    auto with_first_z = [&](std::uint32_t u) {
        Bytes s = sig;
        s[48] = static_cast<std::uint8_t>(u);
        s[49] = static_cast<std::uint8_t>(u >> 8);
        // The byte is shared: its low half holds the top four bits of u, and its high half begins
        // the next coefficient and must be kept.
        s[50] = static_cast<std::uint8_t>((s[50] & 0xF0) | ((u >> 16) & 0x0F));
        return s;
    };
    Bytes last_count_56 = sig;
    // This is the last byte of the signature. There is room for 55 positions, so a total of 56 is
    // one too many.
    last_count_56[kCounts + 5] = 56;

    struct Case {
        std::string name;
        Bytes signature;
        std::string text;
    };
    // Counts are running totals, so {3, 3} with counts of 2 puts both positions in row 0, where
    // they must strictly increase. The z rows use z = 2^19 - u: u = 196 gives 524092, the first
    // refused value, and u = 197 gives 524091, the largest accepted. In the {5, 1, 2} row, 5
    // belongs to row 0 and 1, 2 to row 1; the order starts afresh in each row, so it decodes.
    const std::vector<Case> cases = {
        {"last count above omega", last_count_56, kDecode},
        {"count of 56 in every row", with_hints({}, {56, 56, 56, 56, 56, 56}), kDecode},
        {"repeated position in a row", with_hints({3, 3}, {2, 2, 2, 2, 2, 2}), kDecode},
        {"decreasing positions in a row", with_hints({7, 3}, {2, 2, 2, 2, 2, 2}), kDecode},
        {"count going down", with_hints({3, 4}, {2, 1, 2, 2, 2, 2}), kDecode},
        {"non-zero byte past the last count", with_hints({0, 9}, {1, 1, 1, 1, 1, 1}), kDecode},
        {"z = gamma1 - beta", with_first_z(196), kDecode},
        {"z = -(gamma1 - beta)", with_first_z((1u << 19) + 524092), kDecode},
        {"z = gamma1", with_first_z(0), kDecode},
        // Well-formed but wrong: decoding passes, the commitment does not match.
        {"z = gamma1 - beta - 1", with_first_z(197), kFailed},
        {"valid hint encoding, wrong hints", with_hints({5, 1, 2}, {1, 3, 3, 3, 3, 3}), kFailed},
        {"flipped bit in c~",
         [&] {
             // The lambda is called on the spot, so the row stores the finished bytes. c~ has no
             // format to violate, so only the final comparison can notice the change.
             Bytes s = sig;
             s[0] ^= 0x80;
             return s;
         }(),
         kFailed},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(what_of([&] { ml_dsa65_verify(pair.verifying_key, msg, c.signature); }), c.text);
    }
    EXPECT_NO_THROW(ml_dsa65_verify(pair.verifying_key, msg, sig));
}

// Rebuilding from the stored seed gives the same verifying key, so the seed is enough to restore a
// generated pair.
TEST(MlDsa65, GeneratedPairsAreFreshAndWork) {
    const auto a = ml_dsa65_generate();
    const auto b = ml_dsa65_generate();
    EXPECT_NE(a.seed, b.seed);
    EXPECT_EQ(a.verifying_key, ml_dsa65_from_seed(a.seed).verifying_key);
    const Bytes msg{'x'};
    EXPECT_NO_THROW(ml_dsa65_verify(a.verifying_key, msg, ml_dsa65_sign(a, msg)));
    // The key of b is well formed but belongs to another pair, so the result is a failed
    // verification and not an invalid key.
    EXPECT_EQ(kind_of([&] { ml_dsa65_verify(b.verifying_key, msg, ml_dsa65_sign(a, msg)); }),
              CryptoError::Kind::VerificationFailed);
}

}  // namespace
}  // namespace velkor::crypto
