// WebAuthn assertions made with python `cryptography` (as an authenticator
// and a browser would), verified here; every tampered field fails with its
// own message.
#include "crypto/webauthn.hpp"

#include <gtest/gtest.h>

#include "crypto_checks.hpp"
#include "types/encoding.hpp"

using namespace velkor::crypto;
using velkor::types::hex_decode;
using velkor::types::hex_encode;

namespace {

using velkor::test::error_of;
using velkor::test::independent;

// The same text goes into each signed clientDataJSON and into each verify call, and the two must
// be equal as text: TamperedFields shows that one extra '=' is already a mismatch.
const std::string kChallenge = velkor::types::base64url_encode(sha256(velkor::types::as_bytes("delegation digest")));
// The three escaped bytes are one UTF-8 dash. The space after them matters: a hex escape takes
// every hex digit that follows, and the 'b' of "biometric" is one.
const std::string kUv =
    "Invalid signature: authenticatorData User Verification (UV) flag not set \xe2\x80\x94 biometric or PIN required "
    "for this operation";


// Every test reads one shared answer, which holds the public key and the signed assertions by
// name, with binary values as hex. The accessors decode fresh copies, so a test can change what it
// gets without affecting the next.
class WebAuthn : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        // Flags is the authenticatorData flag byte: 0x01 is user present and 0x04 is user
        // verified, so 0x05 sets both. The registration case uses 0x45, which adds 0x40 for
        // attested credential data.
        auto spec = [](const char* type, const char* origin, const char* rp_id, int flags) {
            return nlohmann::json{{"type", type}, {"origin", origin}, {"rp_id", rp_id}, {"flags", flags},
                                  {"challenge", kChallenge}};
        };
        // A brace list whose elements are all pairs starting with a string becomes a JSON object,
        // so "assertions" maps each name to its spec. The tests look results up by these names.
        // Except for the ceremony type and flags, the entries differ in origin and RP ID, and each
        // is signed as given, so a refusal comes from policy and not from a bad signature.
        nlohmann::json request = {
            {"op", "webauthn"},
            {"assertions",
             {{"uv", spec("webauthn.get", "https://login.rp.example", "rp.example", 0x05)},
              {"up_only", spec("webauthn.get", "https://login.rp.example", "rp.example", 0x01)},
              {"no_up", spec("webauthn.get", "https://rp.example", "rp.example", 0x04)},
              {"port", spec("webauthn.get", "https://rp.example:8443/login", "rp.example", 0x05)},
              {"localhost", spec("webauthn.get", "http://localhost:3000", "localhost", 0x05)},
              {"create", spec("webauthn.create", "https://rp.example", "rp.example", 0x45)},
              {"badrp", spec("webauthn.get", "https://badrp.example", "rp.example", 0x05)},
              {"http", spec("webauthn.get", "http://rp.example", "rp.example", 0x05)},
              {"nohost", spec("webauthn.get", "https://", "rp.example", 0x05)}}},
        };
        // An exception must not leave the suite setup; a null pointer carries the failure on to
        // SetUp.
        try {
            answer_ = new nlohmann::json(independent(request));
        } catch (const std::exception&) {
            answer_ = nullptr;  // the failure is already reported; every test of the suite fails in SetUp
        }
    }
    static void TearDownTestSuite() {
        delete answer_;
        answer_ = nullptr;
    }
    // A fatal failure in SetUp makes GoogleTest skip the test body, which keeps the accessors
    // below from dereferencing a null pointer.
    void SetUp() override { ASSERT_TRUE(answer_ != nullptr && answer_->is_object()) << "the independent check did not answer"; }

    static Bytes key() { return hex_decode((*answer_)["public_key"].get<std::string>()); }
    // A misspelled name does not pass as an empty string: operator[] inserts null for it, and
    // get<std::string>() then throws.
    static std::string field(const std::string& name, const char* f) {
        return (*answer_)["assertions"][name][f].get<std::string>();
    }
    // The initialisers follow the member order: authenticator data, client data, signature. The
    // signature is in DER form here; the raw r||s form is built in TamperedFields.
    static WebAuthnAssertion assertion(const std::string& name) {
        return WebAuthnAssertion{hex_decode(field(name, "authenticator_data")), hex_decode(field(name, "client_data_json")),
                                 hex_decode(field(name, "signature_der"))};
    }
    static nlohmann::json* answer_;
};
nlohmann::json* WebAuthn::answer_ = nullptr;

// In this mode the origin's host must be the id or a subdomain of it, compared case-sensitively,
// and the rpIdHash must match as well. Hence "uv" against login.rp.example passes the origin check
// and fails on the hash.
RelyingParty rp_id(const char* id) { return RelyingParty{RelyingParty::RpId{id}}; }
RelyingParty origin(const char* o) { return RelyingParty{RelyingParty::Origin{o}}; }

TEST_F(WebAuthn, RelyingPartyFlagsAndCeremony) {
    struct Case {
        const char* name;
        RelyingParty rp;
        Ceremony ceremony;
        // An empty with_uv means that the second entry point is not tried for that case.
        std::string plain, with_uv;  // expected results of the two entry points
    };
    const std::string inv = "Invalid signature: ";
    // "badrp" ends in the text rp.example but has no dot before it, so it is no subdomain.
    // "up_only" separates the two entry points: flags 0x01 satisfy the plain one and fail where
    // verification is required. "create" and "uv" are each tried under both ceremonies, to show
    // that neither type is accepted in place of the other.
    const Case cases[] = {
        {"uv", rp_id("rp.example"), Ceremony::Assertion, "<ok>", "<ok>"},
        {"up_only", rp_id("rp.example"), Ceremony::Assertion, "<ok>", kUv},
        {"no_up", rp_id("rp.example"), Ceremony::Assertion, inv + "authenticatorData User Present (UP) flag not set",
         inv + "authenticatorData User Present (UP) flag not set"},
        {"port", rp_id("rp.example"), Ceremony::Assertion, "<ok>", "<ok>"},
        {"localhost", rp_id("localhost"), Ceremony::Assertion, "<ok>", "<ok>"},
        {"create", rp_id("rp.example"), Ceremony::Registration, "<ok>", "<ok>"},
        {"create", rp_id("rp.example"), Ceremony::Assertion,
         inv + "clientDataJSON type mismatch: expected webauthn.get, got webauthn.create",
         inv + "clientDataJSON type mismatch: expected webauthn.get, got webauthn.create"},
        {"uv", rp_id("rp.example"), Ceremony::Registration,
         inv + "clientDataJSON type mismatch: expected webauthn.create, got webauthn.get",
         inv + "clientDataJSON type mismatch: expected webauthn.create, got webauthn.get"},
        {"badrp", rp_id("rp.example"), Ceremony::Assertion,
         inv + "clientDataJSON origin https://badrp.example is not rp.example or a subdomain of it", ""},
        {"http", rp_id("rp.example"), Ceremony::Assertion, inv + "clientDataJSON origin must be https (except localhost)", ""},
        {"nohost", rp_id("rp.example"), Ceremony::Assertion, inv + "clientDataJSON origin has no host", ""},
        {"uv", rp_id("RP.example"), Ceremony::Assertion,
         inv + "clientDataJSON origin https://login.rp.example is not RP.example or a subdomain of it", ""},
        {"uv", rp_id("login.rp.example"), Ceremony::Assertion,
         inv + "authenticatorData rpIdHash does not match the configured RP ID", ""},
        // Origin mode compares the text exactly and skips the rpIdHash.
        {"uv", origin("https://login.rp.example"), Ceremony::Assertion, "<ok>", "<ok>"},
        {"http", origin("http://rp.example"), Ceremony::Assertion, "<ok>", "<ok>"},
        {"uv", origin("https://login.rp.example/"), Ceremony::Assertion,
         inv + "clientDataJSON origin mismatch: expected https://login.rp.example/, got https://login.rp.example", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        WebAuthnAssertion a = assertion(c.name);
        EXPECT_EQ(error_of([&] { verify_assertion(a, key(), kChallenge, c.rp, c.ceremony); }), c.plain);
        if (!c.with_uv.empty()) {
            EXPECT_EQ(error_of([&] { verify_assertion_with_uv(a, key(), kChallenge, c.rp, c.ceremony); }), c.with_uv);
        }
    }
}

TEST_F(WebAuthn, TamperedFields) {
    const WebAuthnAssertion good = assertion("uv");
    const RelyingParty rp = rp_id("rp.example");
    const std::string inv = "Invalid signature: ";
    const std::string r = field("uv", "r"), s = field("uv", "s");

    // Each case changes its own copy of the good assertion, so one edit never carries over into
    // another case.
    auto with = [&](auto mutate) {
        WebAuthnAssertion a = good;
        mutate(a);
        return a;
    };
    // The signature stays that of the original text. Replacement text that parses and passes the
    // field checks therefore fails at the signature, while malformed text is refused earlier with
    // a parse message.
    auto cdj = [&](const std::string& text) {
        return with([&](WebAuthnAssertion& a) { a.client_data_json = velkor::types::to_bytes(std::string_view(text)); });
    };
    std::string cd_text = velkor::types::to_string(good.client_data_json);
    std::string cd_changed = cd_text;
    // This needs "crossOrigin" to be present in the signed text. The verifier does not miss the
    // renamed key, so only the signature over the bytes can catch the change.
    cd_changed[cd_changed.find("crossOrigin")] = 'C';  // still valid JSON, other bytes

    // DER with r padded to 33 bytes: a leading 0x00 is stripped, 0x01 overflows.
    auto der_with_r = [&](std::uint8_t lead) {
        Bytes rb = hex_decode(r), sb = hex_decode(s);
        // The SEQUENCE length is 2 + 33 + 2 + 32 = 69: two header bytes for each integer, 33 bytes
        // of r with its lead, and 32 of s. The s bytes go in without a sign byte even if their top
        // bit is set.
        Bytes der{0x30, static_cast<std::uint8_t>(2 + 33 + 2 + 32), 0x02, 33, lead};
        der.insert(der.end(), rb.begin(), rb.end());
        der.push_back(0x02);
        der.push_back(32);
        der.insert(der.end(), sb.begin(), sb.end());
        return der;
    };
    // Layout for the edits below: byte 0 is the SEQUENCE tag, 1 its length, 2 the r tag, 3 the r
    // length, and r starts at 4. The s tag is at 4 + der[3] and its length one further: with a
    // 33-byte r, at 37 and 38.
    Bytes der = good.signature;
    Bytes der_len = der;
    // The extra byte is not counted in the SEQUENCE length, so the two disagree.
    der_len.push_back(0);
    Bytes der_rtag = der;
    der_rtag[2] = 0x03;
    Bytes der_stag = der;
    der_stag[4 + der[3]] = 0x05;
    Bytes der_rlen = der;
    // 127 bytes is more than the whole signature holds.
    der_rlen[3] = 0x7f;
    Bytes der_slen = der;
    // One more than the real length runs a single byte past the end.
    der_slen[5 + der[3]] += 1;

    Bytes off_curve = key();
    // Byte 63 is the last of y, so x stays and the point leaves the curve.
    off_curve[63] ^= 0x01;
    Bytes with_prefix = key();
    // 0x04 is the usual prefix of an uncompressed point; the verifier takes the bare 64 bytes of x
    // and y.
    with_prefix.insert(with_prefix.begin(), 0x04);

    struct Case {
        const char* what;
        WebAuthnAssertion a;
        Bytes key;
        std::string challenge;
        // Either the whole expected message, or a marker: "<parse>" for any JSON parse error,
        // "<any>" for any failure.
        std::string error;
    };
    // Authenticator data starts with a 32-byte hash, 1 flag byte and a 4-byte counter, 37 in all:
    // 36 bytes is one too few, and index 36 is the counter's last byte, which only the signature
    // covers. An s twin is the other s that verifies with the same r, and both are expected to
    // pass. The 7-byte signature does begin with 0x30, yet gets the missing-tag message because of
    // its length.
    const Case cases[] = {
        {"as made", good, key(), kChallenge, "<ok>"},
        {"raw r||s", with([&](auto& a) { a.signature = hex_decode(r + s); }), key(), kChallenge, "<ok>"},
        {"raw s twin", with([&](auto& a) { a.signature = hex_decode(r + field("uv", "s_twin")); }), key(), kChallenge, "<ok>"},
        {"DER s twin", with([&](auto& a) { a.signature = hex_decode(field("uv", "der_twin")); }), key(), kChallenge, "<ok>"},
        {"r 33 bytes, 0x00", with([&](auto& a) { a.signature = der_with_r(0x00); }), key(), kChallenge, "<ok>"},
        {"challenge with '='", good, key(), kChallenge + "=", inv + "clientDataJSON challenge mismatch"},
        {"authData 36 bytes", with([&](auto& a) { a.authenticator_data.resize(36); }), key(), kChallenge,
         inv + "authenticatorData too short: 36 bytes"},
        {"authData rpIdHash", with([&](auto& a) { a.authenticator_data[0] ^= 1; }), key(), kChallenge,
         inv + "authenticatorData rpIdHash does not match the configured RP ID"},
        {"authData counter", with([&](auto& a) { a.authenticator_data[36] ^= 1; }), key(), kChallenge,
         "Signature verification failed"},
        {"clientDataJSON byte", cdj(cd_changed), key(), kChallenge, "Signature verification failed"},
        {"r 33 bytes, 0x01", with([&](auto& a) { a.signature = der_with_r(0x01); }), key(), kChallenge,
         inv + "P-256 integer overflows 32 bytes after sign stripping: 33"},
        {"7-byte signature", with([&](auto& a) { a.signature = Bytes{0x30, 5, 2, 1, 1, 2, 1}; }), key(), kChallenge,
         inv + "DER signature: missing SEQUENCE tag (got len 7 byte0 0x30)"},
        {"empty signature", with([&](auto& a) { a.signature.clear(); }), key(), kChallenge,
         inv + "DER signature: missing SEQUENCE tag (got len 0 byte0 0x00)"},
        {"DER length", with([&](auto& a) { a.signature = der_len; }), key(), kChallenge,
         inv + "DER signature: SEQUENCE length mismatch"},
        {"DER r tag", with([&](auto& a) { a.signature = der_rtag; }), key(), kChallenge,
         inv + "DER signature: missing r INTEGER tag"},
        {"DER r length", with([&](auto& a) { a.signature = der_rlen; }), key(), kChallenge,
         inv + "DER signature: r INTEGER length out of range"},
        {"DER s tag", with([&](auto& a) { a.signature = der_stag; }), key(), kChallenge,
         inv + "DER signature: missing s INTEGER tag"},
        {"DER s length", with([&](auto& a) { a.signature = der_slen; }), key(), kChallenge,
         inv + "DER signature: s INTEGER length out of range"},
        {"r = 0", with([&](auto& a) { a.signature = hex_decode(std::string(64, '0') + s); }), key(), kChallenge,
         inv + "signature error"},
        {"65-byte key", good, with_prefix, kChallenge, "Invalid public key: P-256 raw public key must be 64 bytes, got 65"},
        {"key off the curve", good, off_curve, kChallenge, "Invalid public key: signature error"},
        {"x >= p", good, Bytes(64, 0xff), kChallenge, "Invalid public key: signature error"},
        {"other key", good, hex_decode(field("uv", "r") + field("uv", "s")), kChallenge, "<any>"},
        {"not JSON", cdj("not json"), key(), kChallenge, "<parse>"},
        {"trailing text", cdj(cd_text + "x"), key(), kChallenge, "<parse>"},
        {"array", cdj("[]"), key(), kChallenge, "<parse>"},
        {"missing origin", cdj(R"({"type":"webauthn.get","challenge":")" + kChallenge + R"("})"), key(), kChallenge,
         inv + "clientDataJSON parse: missing field `origin`"},
        {"repeated type",
         cdj(R"({"type":"webauthn.get","type":"webauthn.get","challenge":")" + kChallenge + R"(","origin":"https://rp.example"})"),
         key(), kChallenge, inv + "clientDataJSON parse: duplicate field `type`"},
        {"challenge not text", cdj(R"({"type":"webauthn.get","challenge":5,"origin":"https://rp.example"})"), key(),
         kChallenge, "<parse>"},
    };
    for (const auto& c : cases) {
        // The ceremony is left at its default, which accepts the webauthn.get type of the good
        // assertion.
        std::string got = error_of([&] { verify_assertion(c.a, c.key, c.challenge, rp); });
        if (c.error == "<parse>") {
            // rfind from position 0 can match only at the start, so this is a prefix test; the
            // detail after the prefix is left open.
            EXPECT_EQ(got.rfind(inv + "clientDataJSON parse: ", 0), 0u) << c.what << ": " << got;
        } else if (c.error == "<any>") {
            // The key here is r||s reused as 64 arbitrary bytes. Whether it fails as a key or at
            // the signature is left open.
            EXPECT_NE(got, "<ok>") << c.what;
        } else {
            EXPECT_EQ(got, c.error) << c.what;
        }
    }
}

TEST(WebAuthnSteps, OriginHost) {
    const std::pair<const char*, const char*> cases[] = {
        {"https://rp.example:8443/login", "rp.example"}, {"https://login.rp.example", "login.rp.example"},
        {"rp.example/x", "rp.example"},                  {"https://", ""},
        {"http://[::1]:80", "["},                        {"http://localhost:3000", "localhost"},
    };
    for (const auto& [in, out] : cases) EXPECT_EQ(origin_host(in), out) << in;
}

}  // namespace
