// The written form of a delegation, byte for byte, and the strict reader:
// accepted forms and the error texts of refused ones.
#include <gtest/gtest.h>

#include "network/delegation.hpp"

namespace {

using namespace velkor::network;

// The values are chosen to be awkward to write, not to be valid: 255 is the largest byte an
// element may hold, not_after lies before issued_at, and the keys are empty or a few bytes long.
// The reader accepts them because times and key sizes are the business of verify_node_delegation.
NodeDelegation sample() {
    NodeDelegation d;
    d.node_pubkey = {1, 255};
    d.controllers.push_back({"did:velkor:alice", ControllerKind{ControllerKind::Passkey{{7}, {}}}});
    // The tab, quotes and backslash must be escaped in JSON, while é and the slash are written
    // unchanged, so this one string covers both sides of the escaping rule.
    d.controllers.push_back({"did:velkor:box\t\"1\"\\é/", ControllerKind{ControllerKind::Machine{{2, 3}, {4}}}});
    d.signed_by = 1;
    d.not_after = -5;
    d.issued_at = 1700000000;
    d.scope = "/srv/node\n\x01";
    d.proof.value = DelegationProof::Machine{{9}, {}};
    return d;
}

const char* kSampleText = R"({
  "node_pubkey": [
    1,
    255
  ],
  "controllers": [
    {
      "did": "did:velkor:alice",
      "kind": {
        "kind": "passkey",
        "credential_id": [
          7
        ],
        "passkey_pubkey_xy": []
      }
    },
    {
      "did": "did:velkor:box\t\"1\"\\é/",
      "kind": {
        "kind": "machine",
        "node_pubkey": [
          2,
          3
        ],
        "pq_pubkey": [
          4
        ]
      }
    }
  ],
  "signed_by": 1,
  "not_after": -5,
  "issued_at": 1700000000,
  "scope": "/srv/node\n\u0001",
  "proof": {
    "proof": "machine",
    "signature": [
      9
    ],
    "pq_signature": []
  }
})";

TEST(DelegationJson, WrittenFormAndRoundTrip) {
    const NodeDelegation d = sample();
    const std::string text = serialize_node_delegation(d);
    EXPECT_EQ(text, kSampleText);
    const NodeDelegation back = parse_node_delegation(text);
    EXPECT_EQ(back, d);
    EXPECT_EQ(serialize_node_delegation(back), text);

    // signed_by stays 1 although the list is now empty; the reader does not check the index
    // against the list, so the record still round-trips.
    NodeDelegation empty = d;
    empty.controllers.clear();
    empty.proof.value = DelegationProof::Passkey{"https://example.com", false, {}, {0x7B, 0x7D}, {}};
    const std::string empty_text = serialize_node_delegation(empty);
    EXPECT_NE(empty_text.find("\n  \"controllers\": [],\n"), std::string::npos);
    EXPECT_NE(empty_text.find("    \"proof\": \"passkey\",\n    \"relying_party\": \"https://example.com\",\n    "
                              "\"relying_party_is_rp_id\": false,\n    \"authenticator_data\": [],\n"),
              std::string::npos)
        << empty_text;
    EXPECT_EQ(parse_node_delegation(empty_text), empty);

    EXPECT_EQ(serialize_controller_ref(d.controllers[0]),
              "{\n  \"did\": \"did:velkor:alice\",\n  \"kind\": {\n    \"kind\": \"passkey\",\n    \"credential_id\": "
              "[\n      7\n    ],\n    \"passkey_pubkey_xy\": []\n  }\n}");
}

TEST(DelegationJson, AcceptedForms) {
    const NodeDelegation d = sample();
    // Members in another order, tags after the fields, unknown members
    // anywhere, white space after the value.
    const std::string reordered = R"(  {"proof": {"pq_signature": [], "x": {"proof": 1}, "signature": [9], "proof": "machine"},
      "scope": "/srv/node\n\u0001", "extra": [1, {"a": null}],
      "controllers": [
        {"kind": {"passkey_pubkey_xy": [], "credential_id": [7], "kind": "passkey", "more": true}, "did": "did:velkor:alice", "note": "x"},
        ["did:velkor:box\t\"1\"\\\u00e9\/", ["machine", [2, 3], [4]]]
      ],
      "issued_at": 1700000000, "not_after": -5, "signed_by": 1, "node_pubkey": [1, 255]}
    )";
    EXPECT_EQ(parse_node_delegation(reordered), d);

    // The array form of the whole record.
    const std::string array_form = R"([[1,255],[["did:velkor:alice",{"kind":"passkey","credential_id":[7],"passkey_pubkey_xy":[]}],{"did":"did:velkor:box\t\"1\"\\é/","kind":{"kind":"machine","node_pubkey":[2,3],"pq_pubkey":[4]}}],1,-5,1700000000,"/srv/node\n\u0001",["machine",[9],[]]]
)";
    // In array form position replaces the names, so the order is fixed: node_pubkey, controllers,
    // signed_by, not_after, issued_at, scope, proof. A tagged value starts with its tag, as in
    // ["machine",[9],[]], and objects and arrays may nest in one another.
    EXPECT_EQ(parse_node_delegation(array_form), d);

    // A bare list of controllers takes the same forms: after the tag, [] fills credential_id and
    // [1] fills passkey_pubkey_xy.
    auto refs = deserialize_controller_refs(R"([{"did":"a","kind":["passkey",[],[1]]}])");
    ASSERT_EQ(refs.size(), 1u);
    EXPECT_EQ(refs[0].kind, (ControllerKind{ControllerKind::Passkey{{}, {1}}}));
}

// The reader's errors. The expectation texts ("struct NodeDelegation ...")
// are the records' own; the rest is the reader's wording.
TEST(DelegationJson, ReaderErrors) {
    // Valid values for the members after controllers, so that a case fails because of the part it
    // replaces and not because of these.
    const std::string base_tail =
        R"("signed_by":0,"not_after":1,"issued_at":0,"scope":"s","proof":{"proof":"machine","signature":[],"pq_signature":[]})";
    // Makes the given text the sole element of controllers. The text before it is 33 bytes long,
    // which is the base for the columns in those cases: ["d"] adds 5 bytes and is refused at
    // column 38.
    auto with_controller = [&](const std::string& controller) {
        return R"({"node_pubkey":[],"controllers":[)" + controller + "]," + base_tail + "}";
    };
    // Replaces one member's value in a valid record. For signed_by the quoted name starts at
    // offset 35, so end is 35 + 9 + 3 = 47, the scan stops at the comma at 48, and the 0 between
    // them is swapped. The name must occur in the text; for proof the first match is the outer
    // member, not the tag inside it.
    auto with_field = [&](const std::string& name, const std::string& value) {
        std::string text = R"({"node_pubkey":[],"controllers":[],)" + base_tail + "}";
        auto at = text.find("\"" + name + "\":");
        auto end = at + name.size() + 3;
        std::size_t depth = 0, i = end;
        // The old value ends at a comma at depth 0, or at the record's closing brace for the last
        // member. Commas inside the proof object have depth 1 and are passed over.
        for (; i < text.size(); ++i) {
            char c = text[i];
            if (c == '[' || c == '{') ++depth;
            if (c == ']' || c == '}') {
                // Tested before the decrement, as depth is unsigned and would wrap below 0.
                if (depth == 0) break;
                --depth;
            }
            if (c == ',' && depth == 0) break;
        }
        return text.substr(0, end) + value + text.substr(i);
    };
    // error is the whole what() text, position included. For tagged arrays a short count leaves
    // the tag out, so ["machine",[]] has length 1 of 2, while an overlong one counts it, so three
    // fields after the tag give length 4.
    struct Case {
        std::string input;
        std::string error;
    };
    // The column counts the bytes read on that line. A wrong type or range is reported just before
    // the value, so -1 for signed_by gives 47, and a missing field after the closing brace. A
    // repeated pq_pubkey is reported at its object's closing brace, 116, but a repeated tag right
    // after the first one, 68. 2^64 and 2^63 are the first integers too large for u64 and i64. The
    // nesting case stops at 131: 5 bytes plus 126 brackets.
    std::vector<Case> cases = {
        {"{}", "missing field `node_pubkey` at line 1 column 2"},
        {R"({"node_pubkey":[]})", "missing field `controllers` at line 1 column 18"},
        {with_field("scope", R"("a","scope":"b")"), "duplicate field `scope` at line 1 column 88"},
        {"[[],[],0,1,0,\"s\"]", "invalid length 6, expected struct NodeDelegation with 7 elements at line 1 column 17"},
        {R"([[],[],0,1,0,"s",["machine",[],[]],1])", "trailing characters at line 1 column 35"},
        {R"([[],[],0,1,0,"s",["machine",[],[]],])", "trailing comma at line 1 column 35"},
        {"\"x\"", "invalid type: string \"x\", expected struct NodeDelegation at line 1 column 0"},
        {with_field("node_pubkey", "[256]"), "invalid value: integer `256`, expected u8 at line 1 column 16"},
        {with_field("node_pubkey", "[-1]"), "invalid value: integer `-1`, expected u8 at line 1 column 16"},
        {with_field("node_pubkey", "[1.0]"), "invalid type: floating point `1.0`, expected u8 at line 1 column 16"},
        {with_field("node_pubkey", "[\"1\"]"), "invalid type: string \"1\", expected u8 at line 1 column 16"},
        {with_field("node_pubkey", "\"0102\""), "invalid type: string \"0102\", expected a sequence at line 1 column 15"},
        {with_field("node_pubkey", "null"), "invalid type: null, expected a sequence at line 1 column 15"},
        {with_field("signed_by", "-1"), "invalid value: integer `-1`, expected u64 at line 1 column 47"},
        {with_field("signed_by", "18446744073709551616"),
         "invalid value: integer `18446744073709551616`, expected u64 at line 1 column 47"},
        {with_field("not_after", "1.5"), "invalid type: floating point `1.5`, expected i64 at line 1 column 61"},
        {with_field("not_after", "9223372036854775808"),
         "invalid value: integer `9223372036854775808`, expected i64 at line 1 column 61"},
        {with_field("scope", "7"), "invalid type: integer `7`, expected a string at line 1 column 85"},
        {with_controller(R"({"did":"d","kind":"passkey","credential_id":[],"passkey_pubkey_xy":[]})"),
         "invalid type: string \"passkey\", expected internally tagged enum ControllerKind at line 1 column 51"},
        {with_controller(R"({"did":"d"})"), "missing field `kind` at line 1 column 44"},
        {with_controller(R"({"did":"d","kind":{"credential_id":[],"passkey_pubkey_xy":[]}})"),
         "missing field `kind` at line 1 column 94"},
        {with_controller(R"({"did":"d","kind":{"kind":"Passkey","credential_id":[],"passkey_pubkey_xy":[]}})"),
         "unknown variant `Passkey`, expected `passkey` or `machine` at line 1 column 59"},
        {with_controller(R"({"did":"d","kind":{"kind":1}})"),
         "invalid type: integer `1`, expected variant identifier at line 1 column 59"},
        {with_controller(R"({"did":"d","kind":{"kind":"machine","kind":"machine"}})"),
         "duplicate field `kind` at line 1 column 68"},
        {with_controller(R"({"did":"d","kind":{"kind":"machine","node_pubkey":[]}})"),
         "missing field `pq_pubkey` at line 1 column 86"},
        {with_controller(R"({"did":"d","kind":{"kind":"machine","pq_pubkey":[],"node_pubkey":[],"pq_pubkey":[]}})"),
         "duplicate field `pq_pubkey` at line 1 column 116"},
        {with_controller(R"({"did":"d","kind":[]})"), "missing field `kind` at line 1 column 53"},
        {with_controller(R"({"did":"d","kind":["machine",[]]})"),
         "invalid length 1, expected struct variant ControllerKind::Machine with 2 elements at line 1 column 65"},
        {with_controller(R"({"did":"d","kind":["machine",[],[],[]]})"),
         "invalid length 4, expected 3 elements in sequence at line 1 column 71"},
        {with_controller(R"({"did":"d","kind":7})"),
         "invalid type: integer `7`, expected internally tagged enum ControllerKind at line 1 column 51"},
        {with_controller(R"(["d"])"), "invalid length 1, expected struct ControllerRef with 2 elements at line 1 column 38"},
        {with_field("proof", R"({"kind":"machine","signature":[],"pq_signature":[]})"),
         "missing field `proof` at line 1 column 148"},
        {with_field("proof", R"({"proof":"passkey","relying_party":"r","relying_party_is_rp_id":1,"authenticator_data":[],"client_data_json":[],"signature":[]})"),
         "invalid type: integer `1`, expected a boolean at line 1 column 161"},
        {with_field("proof", R"(["passkey","r",true,[],[]])"),
         "invalid length 4, expected struct variant DelegationProof::Passkey with 5 elements at line 1 column 123"},
        {with_field("proof", "[]"), "missing field `proof` at line 1 column 99"},
        {with_field("proof", "null"), "invalid type: null, expected internally tagged enum DelegationProof at line 1 column 97"},
        {std::string(kSampleText) + " x", "trailing characters at line 42 column 2"},
        {"{\"node_pubkey\":[1,]}", "trailing comma at line 1 column 18"},
        {"", "EOF while parsing a value at line 1 column 0"},
        {"{\"node_pubkey\":[1}", "expected `,` or `]` at line 1 column 17"},
        {"{\"a\":\"\x01\"}", "control character (\\u0000-\\u001F) found while parsing a string at line 1 column 6"},
        {"{\"a\":\"\xff\"}", "invalid unicode code point at line 1 column 8"},
        {"{\"a\":01}", "invalid number at line 1 column 6"},
        {"{\"x\":" + std::string(200, '[') + std::string(200, ']') + "}", "recursion limit exceeded at line 1 column 131"},
    };
    for (const auto& c : cases) {
        try {
            (void)parse_node_delegation(c.input);
            // Reached when nothing was thrown; without it an input that parses would pass
            // unnoticed. The failure is not fatal, so the remaining cases still run.
            ADD_FAILURE() << "accepted: " << c.input;
        } catch (const JsonReadError& e) {
            EXPECT_EQ(std::string(e.what()), c.error) << c.input;
        }
    }
}

}  // namespace
