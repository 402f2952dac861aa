/*
 * Pins the exact text of canonical JSON, of a credential's canonical bytes and of the
 * IdentityError messages. One table of values goes through canonical_json and is compared
 * character by character. The credential test then shows the same key order in
 * credential_canonical_bytes, which takes either an id with claims or a whole CredentialSubject,
 * and shows an encoding failure arriving as an IdentityError. The tests share no state and can run
 * in any order.
 */
#include "identity/canonical.hpp"

#include <gtest/gtest.h>

#include <limits>

#include "types/json_number.hpp"

using namespace velkor::identity;
using oj = nlohmann::ordered_json;

namespace {

TEST(CanonicalJson, Values) {
    struct Case {
        oj value;
        std::string text;
    };
    // Keys are ordered by their UTF-8 bytes, in nested objects too, while arrays keep their order:
    // the empty key, then Z (0x5a), z (0x7a) and the two-byte key starting 0xc3. Doubles stay
    // distinguishable from integers, so 1.0 keeps its ".0" beside a plain 1. In these rows 1e15
    // and 0.00001 are written out in full, while 1e16 and 0.000001 take an exponent.
    const Case cases[] = {
        {oj::parse(R"({"b":1,"a":2,"aa":3})"), R"({"a":2,"aa":3,"b":1})"},
        {oj::object(), "{}"},
        {oj::array(), "[]"},
        {oj::parse(R"({"\u00e9":1,"z":2,"Z":3,"":4})"), "{\"\":4,\"Z\":3,\"z\":2,\"\xc3\xa9\":1}"},
        {oj::parse(R"([{"b":[3,{"d":1,"c":2}],"a":null},true,false])"), R"([{"a":null,"b":[3,{"c":2,"d":1}]},true,false])"},
        {oj(1), "1"},
        {oj(1.0), "1.0"},
        {oj(-7), "-7"},
        {oj(std::numeric_limits<std::uint64_t>::max()), "18446744073709551615"},
        {oj(std::numeric_limits<std::int64_t>::min()), "-9223372036854775808"},
        {oj(0.0), "0.0"},
        {oj(-0.0), "-0.0"},
        {oj(100.0), "100.0"},
        {oj(12.5), "12.5"},
        {oj(-12.5), "-12.5"},
        {oj(1e15), "1000000000000000.0"},
        {oj(1e16), "1e+16"},
        {oj(0.00001), "0.00001"},
        {oj(0.000001), "1e-6"},
        {oj(1.5e-7), "1.5e-7"},
        {oj(2.5e100), "2.5e+100"},
        {oj(0.1), "0.1"},
        {oj(123456789.125), "123456789.125"},
        {oj(1.7976931348623157e308), "1.7976931348623157e+308"},
        // Integers beyond 64 bits are numbers; other binary values are bytes.
        {velkor::types::json_integer_from_text("340282366920938463463374607431768211455"),
         "340282366920938463463374607431768211455"},
        {oj::array({velkor::types::json_integer_from_text("-9223372036854775809")}), "[-9223372036854775809]"},
        {oj::binary({1, 2, 255}), "[1,2,255]"},
        {oj("q\"b\\/\x7f\xc3\xa9\b\t\n\f\r\x01\x1f"), "\"q\\\"b\\\\/\x7f\xc3\xa9\\b\\t\\n\\f\\r\\u0001\\u001f\""},
    };
    for (const auto& c : cases) EXPECT_EQ(canonical_json(c.value), c.text) << c.value.dump();
    // The unordered JSON type gives the same text.
    EXPECT_EQ(canonical_json(nlohmann::json::parse(R"({"b":1,"a":[1.0,2]})")), R"({"a":[1.0,2],"b":1})");
}

TEST(CanonicalJson, CredentialBytes) {
    auto text = [](const Bytes& b) { return std::string(b.begin(), b.end()); };
    EXPECT_EQ(text(credential_canonical_bytes("c1", {})), R"({"claims":{},"id":"c1"})");
    EXPECT_EQ(text(credential_canonical_bytes("c1", {})).size(), 23u);
    CredentialSubject s{"did:velkor:alice", {{"name", "Alice"}, {"age", 30}, {"nested", oj::parse(R"({"y":1,"x":[2]})")}}};
    EXPECT_EQ(text(credential_canonical_bytes(s)),
              R"({"claims":{"age":30,"name":"Alice","nested":{"x":[2],"y":1}},"id":"did:velkor:alice"})");
    try {
        // The byte 0xff cannot occur in UTF-8, so this id has no JSON text and the call must throw
        // instead of returning bytes.
        credential_canonical_bytes("c\xff", {});
        FAIL() << "expected IdentityError";
    } catch (const IdentityError& e) {
        EXPECT_EQ(e.kind(), IdentityError::Kind::Serialization);
        // Calling rfind with position 0 tests for a prefix only, so the detail after it is left
        // open.
        EXPECT_EQ(e.message().rfind("serialization error: ", 0), 0u);
    }
}

TEST(IdentityError, DisplayTexts) {
    using K = IdentityError::Kind;
    EXPECT_EQ(IdentityError(K::InvalidDid, "x").message(), "invalid DID format: x");
    EXPECT_EQ(IdentityError(K::NoTrustRoot).message(), "trust chain did not reach a recognized trust root");
    EXPECT_EQ(IdentityError::trust_chain_broken("did:a", "expired").message(), "trust chain broken at issuer did:a: expired");
    EXPECT_EQ(IdentityError::trust_chain_too_deep(8).message(), "trust chain exceeded max depth of 8");
    EXPECT_EQ(IdentityError(K::NoHardwareRoot).message().rfind("no hardware root: this machine has no TPM", 0), 0u);
    EXPECT_EQ(IdentityError(K::ResolutionBackend, "down").message(), "resolution backend error: down");
}

}  // namespace
