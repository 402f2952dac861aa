// Amount and quantity parsers, wei readers, "~" expansion, hex arguments,
// DID-envelope signing and the provider schedule record.
#include <gtest/gtest.h>

#include <array>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include "cli/json.hpp"
#include "cli/shared.hpp"
#include "support/scoped_env.hpp"
#include "types/encoding.hpp"
#include "support/run_velkor.hpp"
#include "test_rpc_env.hpp"

namespace velkor::cli {
namespace {

using velkor::test::ScopedEnv;

std::string message_of(std::string_view amount) {
    // The "ok:" prefix lets one table hold results and error messages without confusing the two.
    try {
        return "ok:" + parse_amount_wei(amount);
    } catch (const Error& e) {
        // Amount errors carry their whole text in the message and no chain of causes.
        EXPECT_TRUE(e.causes().empty());
        return e.message();
    }
}

TEST(ParseAmountWei, ValuesAndTheSixMessages) {
    // One VLKR is 10^18 wei, so 18 decimal places are the finest an amount can have.
    const std::string W = "1000000000000000000";
    // This is 2^128 - 1 wei written in VLKR, the largest amount that fits; the next constant is a
    // single wei more.
    const std::string max_amount = "340282366920938463463.374607431768211455";
    const std::string one_more = "340282366920938463463.374607431768211456";
    struct Case {
        std::string in;
        std::string out;
    };
    // Surrounding white space goes first, then one leading "+", so "+-1" is reported as negative.
    // The messages quote the input untouched, which is why " -0.5" leaves two spaces after the
    // colon. An "e" or "E" anywhere selects the scientific-notation message, even in "ten", while
    // " abc " has none and is merely invalid. Decimal places are counted, not weighed: 19 zeros
    // after the point are refused although the value would fit.
    const Case cases[] = {
        {"1", "ok:" + W},
        {"1.5", "ok:15" + std::string(17, '0')},
        {"0.000000000000000001", "ok:1"},
        {" +2.25 ", "ok:225" + std::string(16, '0')},
        {"\xe2\x80\x83" "3\t", "ok:3" + std::string(18, '0')},  // EM SPACE and a tab are trimmed
        {"0", "ok:0"},
        {"0.0", "ok:0"},
        {"000", "ok:0"},
        {"0.000", "ok:0"},
        {".5", "ok:5" + std::string(17, '0')},
        {"5.", "ok:5" + std::string(18, '0')},
        {"1.000000000000000000", "ok:" + W},
        {max_amount, "ok:340282366920938463463374607431768211455"},
        // empty amount
        {"", "empty amount"},
        {"   ", "empty amount"},
        {"+", "empty amount"},
        {" + ", "empty amount"},
        // negative amount
        {"-1", "negative amount: -1"},
        {"+-1", "negative amount: +-1"},
        {" -0.5", "negative amount:  -0.5"},
        // scientific notation
        {"1e18", "scientific notation not supported: 1e18 (use plain decimal)"},
        {"ten", "scientific notation not supported: ten (use plain decimal)"},
        {"2E3", "scientific notation not supported: 2E3 (use plain decimal)"},
        // invalid amount
        {".", "invalid VLKR amount: ."},
        {"1,000", "invalid VLKR amount: 1,000"},
        {"1 000", "invalid VLKR amount: 1 000"},
        {"1.2.3", "invalid VLKR amount: 1.2.3"},
        {"0x10", "invalid VLKR amount: 0x10"},
        {" abc ", "invalid VLKR amount:  abc "},
        // too many decimal places
        {"1.0000000000000000000", "too many decimal places (max 18): 1.0000000000000000000"},
        {"0.0000000000000000001", "too many decimal places (max 18): 0.0000000000000000001"},
        // overflow
        {one_more, "amount overflows u128: " + one_more},
        {"1" + std::string(30, '0'), "amount overflows u128: 1" + std::string(30, '0')},
    };
    // The brackets make leading and trailing blanks of the input visible in a failure message.
    for (const auto& c : cases) EXPECT_EQ(message_of(c.in), c.out) << "[" << c.in << "]";
}

TEST(ParseHex, QuantitiesWithOptionalPrefix) {
    using U64 = std::optional<std::uint64_t>;
    struct Case {
        const char* in;
        U64 one;       // read_hex_u64: one leading "0x" at most
        U64 repeated;  // read_hex_u64 with HexPrefix::Repeated
    };
    // An empty pair of braces means no value. The prefix is a lowercase "0x"; a "+" is accepted
    // after it but not before it. Range is judged by value and not by length: twenty digits ending
    // in 1 give 1, while 2^64 is refused. With a doubled prefix the default mode is left with
    // "0x1f", which is not a number, and the repeated mode strips both and reads 31.
    const Case cases[] = {
        {"0x1f", 31, 31},
        {"1F", 31, 31},
        {"0x", {}, {}},
        {"", {}, {}},
        {"0X1f", {}, {}},
        {" 0x1f", {}, {}},
        {"0x+1f", 31, 31},
        {"+0x1f", {}, {}},
        {"0x-1", {}, {}},
        {"0xffffffffffffffff", 0xffffffffffffffffULL, 0xffffffffffffffffULL},
        {"0x10000000000000000", {}, {}},
        {"0x00000000000000000001", 1, 1},
        {"0x0", 0, 0},
        {"0x539", 1337, 1337},
        {"zz", {}, {}},
        {"0x0x1f", {}, 31},
        {"0x0x10", {}, 16},
        {"0x0x", {}, {}},
        {"x", {}, {}},
    };
    for (const auto& c : cases) {
        // The default mode must stay strict about a second prefix; callers that want to accept it
        // ask for it with HexPrefix::Repeated.
        EXPECT_EQ(read_hex_u64(c.in), c.one) << c.in;
        EXPECT_EQ(read_hex_u64(c.in, HexPrefix::Repeated), c.repeated) << c.in;
        // The lenient reader gives 0 where the strict one gives nothing.
        EXPECT_EQ(parse_hex_u64(c.in), c.one.value_or(0)) << c.in;
    }

    // The digits are 10^18, one VLKR in wei.
    EXPECT_EQ(parse_hex_u128("0xde0b6b3a7640000"), u128{1000000000000000000ULL});
    // The lenient reader turns a failure into 0, so its result cannot tell a bad text from a true
    // zero. The read_ form on the next line can, because it returns nothing.
    EXPECT_EQ(parse_hex_u128("0x0x0de0b6b3a7640000"), u128{0});
    EXPECT_FALSE(read_hex_u128("0x0x0de0b6b3a7640000"));
    EXPECT_EQ(read_hex_u128("0x0x0de0b6b3a7640000", HexPrefix::Repeated), u128{1000000000000000000ULL});
    // 32 digits of "f" are exactly 128 bits, the largest value there is; a 33rd digit overflows
    // and is reported as a failure, not cut down.
    EXPECT_EQ(parse_hex_u128(std::string(32, 'f')), ~u128{0});
    EXPECT_EQ(parse_hex_u128(std::string(33, 'f')), u128{0});
    EXPECT_FALSE(read_hex_u128("0x" + std::string(33, 'f')));
    EXPECT_FALSE(read_hex_u128("0xzz"));
}

TEST(WeiReaders, AmountWeiAndJsonValueToU128) {
    struct Case {
        std::string json;
        std::optional<std::string> amount;  // read_amount_wei of {"amount_wei": json}
        std::optional<std::string> value;   // json_value_to_u128 of json
    };
    const std::string max = "340282366920938463463374607431768211455";
    const std::string over = "340282366920938463463374607431768211456";
    // The raw strings are JSON source, so "1000" with quotes is a JSON text and 1000 without is a
    // number. read_amount_wei takes texts alone, and json_value_to_u128 takes non-negative
    // integers too. Neither trims blanks, unlike the amount parser, and 7.0 is refused although it
    // is whole. In a text the limit is 2^128 - 1.
    const Case cases[] = {
        {R"("1000")", "1000", "1000"},
        {"1000", std::nullopt, "1000"},
        {R"(" 1000")", std::nullopt, std::nullopt},
        {R"("+7")", "7", "7"},
        {R"("-7")", std::nullopt, std::nullopt},
        {R"("0x7")", std::nullopt, std::nullopt},
        {R"("1.5")", std::nullopt, std::nullopt},
        {R"("")", std::nullopt, std::nullopt},
        {"7.0", std::nullopt, std::nullopt},
        {"-7", std::nullopt, std::nullopt},
        {"null", std::nullopt, std::nullopt},
        {"true", std::nullopt, std::nullopt},
        {"18446744073709551615", std::nullopt, "18446744073709551615"},
        {"18446744073709551616", std::nullopt, std::nullopt},  // integers above 64 bits come as texts
        {"\"" + max + "\"", max, max},
        {"\"" + over + "\"", std::nullopt, std::nullopt},
    };
    // Turning the 128-bit values into decimal text lets the table be compared as strings and gives
    // readable failures.
    auto text = [](std::optional<u128> v) -> std::optional<std::string> {
        if (!v) return std::nullopt;
        return u128_to_string(*v);
    };
    for (const auto& c : cases) {
        ordered_json v = parse_json(c.json);
        ordered_json obj = ordered_json::object();
        // The same parsed value is tested twice, once as the amount_wei member of an object and
        // once on its own.
        obj["amount_wei"] = v;
        EXPECT_EQ(text(read_amount_wei(obj)), c.amount) << c.json;
        EXPECT_EQ(text(json_value_to_u128(v)), c.value) << c.json;
    }
    // A reply that is no object, or lacks the member, gives nothing instead of throwing.
    EXPECT_FALSE(read_amount_wei(parse_json(R"("1000")")));
    EXPECT_FALSE(read_amount_wei(parse_json(R"({"amount":"1000"})")));
}

TEST(FormatVlkr, WholeOrSixDecimals) {
    const u128 W = 1000000000000000000ULL;
    EXPECT_EQ(format_vlkr(0), "0 VLKR");
    // The decimals depend on whether there is a remainder, not on whether it shows: a single wei
    // prints as 0.000000, while a true zero prints as plain 0.
    EXPECT_EQ(format_vlkr(1), "0.000000 VLKR");
    EXPECT_EQ(format_vlkr(W * 1000), "1000 VLKR");
    EXPECT_EQ(format_vlkr(W * 10), "10 VLKR");
    // One and a half VLKR leaves a remainder, so all six places are written, trailing zeros
    // included.
    EXPECT_EQ(format_vlkr(W + W / 2), "1.500000 VLKR");
    EXPECT_EQ(format_vlkr(W / 3), "0.333333 VLKR");
    // Exact from the integer, never through a double.
    EXPECT_EQ(format_vlkr(~u128{0}), "340282366920938463463.374607 VLKR");
    EXPECT_EQ(format_vlkr(W + 1), "1.000000 VLKR");
    // The remainder is 999999.5 millionths, which rounds to 1000000 and has to carry: 7 becomes 8
    // and the fraction 000000. The decimals stay, because the amount was not whole before
    // rounding.
    EXPECT_EQ(format_vlkr(W * 7 + 999999500000000000ULL), "8.000000 VLKR");   // rounds up into the whole part
    EXPECT_EQ(format_vlkr(500000000000ULL), "0.000000 VLKR");                 // a tie goes to the even digit
    // 1.5 millionths lies halfway between 1 and 2 and goes to the even 2, just as 0.5 above goes
    // to 0.
    EXPECT_EQ(format_vlkr(1500000000000ULL), "0.000002 VLKR");
    EXPECT_EQ(format_vlkr(u128{123456789} * W), "123456789 VLKR");
}

TEST(ExpandTilde, HomeDirectoryRules) {
    {
        ScopedEnv home({{"HOME", "/home/u"}});
        EXPECT_EQ(expand_tilde("~"), "/home/u");
        EXPECT_EQ(expand_tilde("~/models"), "/home/u/models");
        // Expansion needs "~" alone or followed by a forward slash. A backslash, a name directly
        // after the tilde, or a tilde further along leaves the text as it is.
        EXPECT_EQ(expand_tilde("~\\models"), "~\\models");
        EXPECT_EQ(expand_tilde("~models"), "~models");
        EXPECT_EQ(expand_tilde("models/~"), "models/~");
        EXPECT_EQ(expand_tilde(""), "");
        EXPECT_EQ(expand_tilde_owned(std::string("~/x")), "/home/u/x");
    }
    {
        // USERPROFILE is the fallback when HOME is not set.
        ScopedEnv env({{"HOME", std::nullopt}, {"USERPROFILE", "/profile"}});
        EXPECT_EQ(expand_tilde("~/a"), "/profile/a");
    }
    {
        // An empty HOME counts as no home. The text then comes back unchanged; joining it to an
        // empty directory would turn "~/models" into "/models".
        ScopedEnv env({{"HOME", ""}, {"USERPROFILE", std::nullopt}});
        EXPECT_EQ(expand_tilde("~"), "~");
        EXPECT_EQ(expand_tilde("~/models"), "~/models");
    }
}

TEST(HexArgument, DecodeAndComplaints) {
    EXPECT_EQ(decode_hex_arg("x", "0x0aFF"), (std::vector<std::uint8_t>{0x0a, 0xff}));
    // A bare prefix is valid and means zero bytes, so a caller that needs a certain length must
    // check it.
    EXPECT_TRUE(decode_hex_arg("x", "0x").empty());
    struct Case {
        const char* text;
        const char* cause;
    };
    // Positions are counted after one "0x" has been removed: "0x0x0a" leaves "0x0a", whose "x" is
    // at 1. An uppercase "0X" is not removed, so its "X" is reported at 1 as well. Control
    // characters are shown escaped.
    const Case cases[] = {
        {"abc", "Odd number of digits"},
        {"0X0a", "Invalid character 'X' at position 1"},
        {"0x0x0a", "Invalid character 'x' at position 1"},
        {"0ag0", "Invalid character 'g' at position 2"},
        {"0a\t0", "Invalid character '\\t' at position 2"},
    };
    for (const auto& c : cases) {
        try {
            // Reaching the line after this call means no error was thrown, and ADD_FAILURE reports
            // that.
            decode_hex_arg("signing key", c.text);
            ADD_FAILURE() << c.text;
        } catch (const Error& e) {
            // The label of the argument goes into the message, and the detail about the digits
            // goes into a separate cause.
            EXPECT_EQ(e.message(), "invalid signing key hex");
            // Fatal on failure, because the next line reads the first cause.
            ASSERT_EQ(e.causes().size(), 1u);
            EXPECT_EQ(e.causes()[0], c.cause) << c.text;
        }
    }
}

// The command-line hex readers of addresses, keys and hashes: what is
// trimmed, which prefixes go, and the messages users see.
TEST(HexArgument, Hex32AndHexBytesAndReplyMembers) {
    // The digits are uppercase in the first half and lowercase in the second, so both are covered
    // by one value.
    const std::string d64 = "00112233445566778899AABBCCDDEEFF00112233445566778899aabbccddeeff";
    std::array<std::uint8_t, 32> want{};
    // The expected bytes run 00, 11, 22 up to ff and then start over: i = 10 gives 0xaa, and i =
    // 17 gives 0x11 again.
    for (std::size_t i = 0; i < 32; ++i) want[i] = static_cast<std::uint8_t>(((i % 16) * 0x11) & 0xff);
    struct Case {
        std::string text;
        std::string outcome;  // "ok" or the message
    };
    // This reader is more forgiving than decode_hex_arg: it trims white space, Unicode spaces
    // included, and drops repeated "0x" prefixes. Positions refer to what is left, so the "g"
    // after " 0x" is at 0. Bad digits are reported before the length is judged, and an empty text
    // is a length error with 0 bytes. The lone byte 0xc3 is shown as the character with that code.
    const Case cases[] = {
        {"0x" + d64 + "\n", "ok"},
        {"\u00a0\u3000 0x0x" + d64 + "\t", "ok"},
        {"0X" + d64.substr(0, 62), "invalid hex for address: Invalid character 'X' at position 1"},
        {d64 + "0", "invalid hex for address: Odd number of digits"},
        {d64 + "00", "address must be 32 bytes (64 hex chars), got 33"},
        {d64.substr(0, 62), "address must be 32 bytes (64 hex chars), got 31"},
        {" 0xg" + d64.substr(1), "invalid hex for address: Invalid character 'g' at position 0"},
        {"0x", "address must be 32 bytes (64 hex chars), got 0"},
        {"", "address must be 32 bytes (64 hex chars), got 0"},
        {"\xc3" + d64.substr(1), "invalid hex for address: Invalid character '\u00c3' at position 0"},
    };
    for (const auto& c : cases) {
        std::string got = "ok";
        try {
            EXPECT_EQ(parse_hex32(c.text, "address"), want) << c.text;
        } catch (const Error& e) {
            // Unlike decode_hex_arg, this reader puts the detail into the message itself and adds
            // no causes.
            EXPECT_TRUE(e.causes().empty());
            got = e.message();
        }
        EXPECT_EQ(got, c.outcome) << c.text;
    }
    // parse_hex_bytes expects no particular length, so an empty text is a valid empty result.
    EXPECT_TRUE(parse_hex_bytes("", "pq_pubkey").empty());
    EXPECT_EQ(parse_hex_bytes(" 0x0a0B ", "pq_pubkey"), (std::vector<std::uint8_t>{0x0a, 0x0b}));

    const ordered_json member = ordered_json{{"k", "0x0xAbCd"}, {"n", 5}, {"e", "0x"}, {"u", "0X1"}};
    // The member is returned as text with its prefixes removed and its letter case kept. The
    // digits are not checked: "0X1" comes back whole, because an uppercase prefix is not one to
    // remove.
    EXPECT_EQ(json_hex_field(member, "k"), "AbCd");
    EXPECT_EQ(json_hex_field(member, "e"), "");
    EXPECT_EQ(json_hex_field(member, "u"), "0X1");
    // A member of the wrong type, a missing one, a null reply and an array reply all give the same
    // message. A member holding just "0x" is different: above, it counts as present and empty.
    for (const auto& [reply, key] : {std::pair{member, "n"}, std::pair{member, "missing"}, std::pair{ordered_json(nullptr), "k"},
                                     std::pair{ordered_json::array({"0x1"}), "k"}}) {
        try {
            json_hex_field(reply, key);
            ADD_FAILURE() << key;
        } catch (const Error& e) {
            EXPECT_EQ(e.message(), std::string("node did not return `") + key + "`");
        }
    }
}

// RFC 8032, section 7.1, test 1.
constexpr const char* kSeed = "9d61b19deffd5a60ba844af492ec2cc44449c5697b326919703bac031cae7f60";
// The public half of kSeed. The signer test must derive it from the seed, and the Python verifier
// receives it to check the envelopes.
constexpr const char* kPublic = "d75a980182b10ab7d54bfed3c964073a0ee172f3daa62325af021a68f707511a";

TEST(Ed25519SignerFromHex, KeysAndErrors) {
    auto plain = ed25519_signer_from_hex(kSeed);
    // The "0x" prefix is optional and must not change the key.
    auto prefixed = ed25519_signer_from_hex(std::string("0x") + kSeed);
    EXPECT_EQ(types::hex_encode(plain.public_key()), kPublic);
    EXPECT_EQ(plain.public_key(), prefixed.public_key());
    // RFC 8032 test 1 signs the empty message.
    auto sig = crypto::ed25519_sign(plain, types::ByteView{});
    // Ed25519 signatures are deterministic, so the result can be compared with a fixed value.
    EXPECT_EQ(types::hex_encode(sig.bytes),
              "e5564300c360ac729086e2cc806e828a84877f1eb8e5d974d873e06522490155"
              "5fb8821590a33bacc61e39701cf9b46bd25bf5f0595bbe24655141438e7a100b");

    struct Case {
        std::string key;
        std::string message;
    };
    // 62 digits decode to 31 bytes and 66 to 33, so the first two keys are sound hex of the wrong
    // length, and the message names the length found. The last fails earlier, while decoding, and
    // so gets the message of decode_hex_arg.
    const Case cases[] = {
        {std::string(kSeed).substr(0, 62),
         "invalid Ed25519 signing key: Invalid secret key: Invalid Ed25519 secret key length: "
         "expected 32, got 31"},
        {std::string(kSeed) + "00",
         "invalid Ed25519 signing key: Invalid secret key: Invalid Ed25519 secret key length: "
         "expected 32, got 33"},
        {std::string("0X") + kSeed, "invalid signing key hex"},
    };
    for (const auto& c : cases) {
        try {
            ed25519_signer_from_hex(c.key);
            ADD_FAILURE() << c.key;
        } catch (const Error& e) {
            EXPECT_EQ(e.message(), c.message);
        }
    }
}

// Runs the independent verifier on one header; its output, or "exit N: ..."
// when it refuses.
std::string verify_with_python(const std::string& header) {
    const std::string script = std::string(VELKOR_TEST_DIR) + "/did_envelope_check.py";
    // The signing domain is passed from the library's own constant, so the script checks against
    // the same text the envelope was built with.
    auto r = velkor::test::run_process(
        {"python3", script, kPublic, header, std::string(identity::kDidEnvelopeDomain)},
        velkor::test::make_env({}, nullptr));
    // A refusal is returned as text and not as a test failure, because the tampered header below
    // is expected to be refused.
    if (r.status != 0) return "exit " + std::to_string(r.status) + ": " + r.out + r.err;
    return r.out;
}

TEST(DidEnvelope, BuildsHeadersThatAnIndependentVerifierAccepts) {
    std::array<std::uint8_t, 32> hash{};
    for (std::size_t i = 0; i < hash.size(); ++i) hash[i] = static_cast<std::uint8_t>(i);
    const std::string did = "did:velkor:alice";
    const std::string method = "velkor_registerApp";
    // Taken before the envelopes are built, this is the lower bound for the timestamps inside
    // them.
    const auto before = std::chrono::duration_cast<std::chrono::milliseconds>(
                            std::chrono::system_clock::now().time_since_epoch())
                            .count();
    const std::string a = build_did_envelope(did, method, hash, kSeed);
    // The same inputs again, with the key prefixed: the verifier must accept both, so the prefix
    // is no part of the key.
    const std::string b = build_did_envelope(did, method, hash, std::string("0x") + kSeed);

    // Each byte takes two hex digits. Here the DID has 16 bytes and the method 18, so the envelope
    // is 132 + 16 + 18 = 166 bytes, or 332 digits.
    EXPECT_EQ(a.size(), 2 * (132 + did.size() + method.size()));
    EXPECT_EQ(a.find_first_not_of("0123456789abcdef"), std::string::npos);
    // Equal inputs must not give equal headers. The comparison of the nonces further down shows
    // that the nonce differs, since two quick calls could share a timestamp.
    EXPECT_NE(a, b);

    std::vector<ordered_json> verified;
    for (const auto& header : {a, b}) {
        ordered_json fields = parse_json(verify_with_python(header));
        EXPECT_EQ(fields["did"], did);
        EXPECT_EQ(fields["method"], method);
        EXPECT_EQ(fields["params_hash"], types::hex_encode(hash));
        EXPECT_EQ(fields["signature_len"], 64);
        EXPECT_GE(fields["timestamp_ms"].get<std::int64_t>(), before);
        verified.push_back(std::move(fields));
    }
    EXPECT_NE(verified[0]["nonce"], verified[1]["nonce"]);
    // A header whose signature was tampered with is refused by the verifier.
    std::string tampered = a;
    // The last digit is swapped for a different one that is still valid hex. The header keeps its
    // length and form, so the refusal has to come from the signature check.
    tampered[tampered.size() - 1] = tampered.back() == '0' ? '1' : '0';
    EXPECT_TRUE(verify_with_python(tampered).starts_with("exit 1: signature does not verify"));

    // A wrong key text fails before anything is signed.
    try {
        build_did_envelope(did, method, hash, "zz");
        ADD_FAILURE();
    } catch (const Error& e) {
        EXPECT_EQ(e.message(), "invalid signing key hex");
    }
}

TEST(ProviderScheduleReader, ObjectArrayAndFaults) {
    const std::string days = "[true,true,true,true,true,false,false]";
    // The extra text is placed right before the closing brace, so it has to bring its own leading
    // comma.
    auto base = [&](const std::string& extra) {
        return R"({"enabled":true,"start_hour":9,"end_hour":17,"timezone":"UTC","days_of_week":)" +
               days + extra + "}";
    };
    auto s = deserialize_provider_schedule(base(""));
    ASSERT_TRUE(s);
    EXPECT_TRUE(s->enabled);
    EXPECT_EQ(s->start_hour, 9);
    EXPECT_EQ(s->end_hour, 17);
    EXPECT_EQ(s->timezone, "UTC");
    EXPECT_TRUE(s->windows.empty());
    // A member the schedule does not know is skipped, and the result equals the plain one.
    EXPECT_EQ(deserialize_provider_schedule(base(R"(,"other":{"x":[1]})")), s);
    // Members are written in a fixed order, and an empty list of windows is left out instead of
    // being written as [].
    EXPECT_EQ(to_compact(serialize_provider_schedule(*s)),
              R"({"enabled":true,"start_hour":9,"end_hour":17,"timezone":"UTC","days_of_week":)" +
                  days + "}");
    // With a window present the list is written last, its entries unchanged.
    auto w = deserialize_provider_schedule(base(R"(,"windows":[{"name":"day"}])"));
    ASSERT_TRUE(w);
    EXPECT_EQ(to_compact(serialize_provider_schedule(*w)),
              R"({"enabled":true,"start_hour":9,"end_hour":17,"timezone":"UTC","days_of_week":)" +
                  days + R"(,"windows":[{"name":"day"}]})");
    // The array form goes by position. The sixth element, the windows, may be left out, although
    // the length error below speaks of 6 elements.
    EXPECT_EQ(deserialize_provider_schedule("[true,9,17,\"UTC\"," + days + "]"), s);
    // JSON null means there is no schedule; it is a valid answer and not an error.
    EXPECT_FALSE(deserialize_provider_schedule(" null"));

    struct Case {
        std::string text;
        std::string message;
    };
    // Leaving out "windows" is fine, but an explicit null is refused. A repeated member is an
    // error, not a case of the last one winning. Hours have to fit an unsigned byte, so 256 and -1
    // fail. A list that is too short reports its length, while one with an element too many, seven
    // fields or eight days, is reported as trailing characters.
    const Case cases[] = {
        {R"({"enabled":true,"start_hour":9,"end_hour":17,"days_of_week":)" + days + "}",
         "missing field `timezone`"},
        {R"({"start_hour":9,"end_hour":17,"days_of_week":)" + days + "}", "missing field `enabled`"},
        {"[true,9,17]", "invalid length 3, expected struct ProviderSchedule with 6 elements"},
        {"[true,9,17,\"UTC\"," + days + ",[],1]", "trailing characters"},
        {base(R"(,"windows":null)"), "invalid type: null, expected a sequence"},
        {base(R"(,"enabled":false)"), "duplicate field `enabled`"},
        {R"({"enabled":true,"start_hour":256,"end_hour":17,"timezone":"UTC","days_of_week":)" + days + "}",
         "invalid value: integer `256`, expected u8"},
        {R"({"enabled":true,"start_hour":-1,"end_hour":17,"timezone":"UTC","days_of_week":)" + days + "}",
         "invalid value: integer `-1`, expected u8"},
        {R"({"enabled":true,"start_hour":1,"end_hour":17,"timezone":"UTC","days_of_week":[true]})",
         "invalid length 1, expected an array of length 7"},
        {R"({"enabled":true,"start_hour":1,"end_hour":17,"timezone":"UTC","days_of_week":[true,true,true,true,true,true,true,true]})",
         "trailing characters"},
        {"\"x\"", "invalid type: string \"x\", expected struct ProviderSchedule"},
    };
    for (const auto& c : cases) {
        try {
            deserialize_provider_schedule(c.text);
            ADD_FAILURE() << c.text;
        } catch (const JsonError& e) {
            // Each text is a single line, so the line number is fixed at 1. The column is left
            // open, and the table does not depend on the exact place where the reader stops.
            EXPECT_TRUE(e.message().starts_with(c.message + " at line 1 column "))
                << e.message() << " / " << c.text;
        }
    }
}

}  // namespace
}  // namespace velkor::cli
