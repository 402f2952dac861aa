// `dispute`, `reputation` and `provenance` against the fake node: the one
// request of each, the whole or partial reply printed, and the error policy
// of each group.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "command_case.hpp"

namespace velkor::test {
namespace {

// Checks three read-only command groups against a fake node, one request per run, with tables of
// rows that pair a command line and a canned reply with the expected output. The tests differ
// mainly in how they treat failure: the dispute and reputation commands wrap an error in a line
// naming the RPC method, while provenance prints it bare and treats one error code as a normal
// result. Odd replies are covered too, since a missing or mistyped member must not make a command
// fail.
TEST(Dispute, StatusAndListByChannel) {
    // The printed count is the node's own: 3 is shown although two disputes follow, each printed
    // as a separate JSON value. A count of 2.0 is not a whole number and becomes 0, and a disputes
    // member that is an object prints no entries. The channel line also comes from the reply, so
    // it is blank when the reply has no channel_id, even though C1 was asked for. A null answer is
    // an error, worded like a node error under the method's name.
    const CommandCase rows[] = {
        {.name = "status: the record whole, pretty",
         .args = {"dispute", "status", "D1"},
         .method = "velkor_getDispute",
         .params = R"({"dispute_id":"D1"})",
         .reply = json::parse(R"({"status":"Open","evidence":[1]})"),
         .out = header("Channel Dispute") + "{\n  \"status\": \"Open\",\n  \"evidence\": [\n    1\n  ]\n}\n"},
        {.name = "status: a string answer in its quotes",
         .args = {"dispute", "status", "D1"},
         .method = "velkor_getDispute",
         .params = R"({"dispute_id":"D1"})",
         .reply = "closed",
         .out = header("Channel Dispute") + "\"closed\"\n"},
        {.name = "status: a null answer",
         .args = {"dispute", "status", "D1"},
         .method = "velkor_getDispute",
         .params = R"({"dispute_id":"D1"})",
         .reply = nullptr,
         .out = header("Channel Dispute"),
         .status = 1,
         .err = "Error: calling velkor_getDispute\n\nCaused by:\n    Empty RPC response\n"},
        {.name = "list-by-channel: the node's count, not the length",
         .args = {"dispute", "list-by-channel", "--channel-id", "C1"},
         .method = "velkor_listDisputesByChannel",
         .params = R"({"channel_id":"C1"})",
         .reply = json::parse(R"({"channel_id":"C1","count":3,"disputes":[{"a":1},2]})"),
         .out = header("Channel Disputes") + field("Channel", "C1") + field("Count", "3") + "{\n  \"a\": 1\n}\n2\n"},
        {.name = "list-by-channel: counts that are not whole numbers",
         .args = {"dispute", "list-by-channel", "--channel-id", "C1"},
         .method = "velkor_listDisputesByChannel",
         .params = R"({"channel_id":"C1"})",
         .reply = json::parse(R"({"count":2.0,"disputes":{}})"),
         .out = header("Channel Disputes") + field("Channel", "") + field("Count", "0")},
        {.name = "list-by-channel: a node error",
         .args = {"dispute", "list-by-channel", "--channel-id", "C1"},
         .method = "velkor_listDisputesByChannel",
         .params = R"({"channel_id":"C1"})",
         .error = NodeError{-32602, "bad channel"},
         .out = header("Channel Disputes"),
         .status = 1,
         .err = "Error: calling velkor_listDisputesByChannel\n\nCaused by:\n    RPC error [-32602]: bad channel\n"},
    };
    for (const auto& row : rows) check(row);
    // The dispute id is a required positional argument, just as --channel-id is required in the
    // next check.
    check_usage_error({"dispute", "status"}, "");
    check_usage_error({"dispute", "list-by-channel"}, "");
}

TEST(Reputation, Get) {
    // The score is printed as received and is not capped, so 1200 gives "1200 / 1000", but a
    // negative one such as -5 falls back to 0. The provider line shows the node's spelling, 0xabc,
    // not the 0xABC that was typed, and stays blank when the reply lacks it.
    const CommandCase rows[] = {
        {.name = "the node's echo and the score as sent",
         .args = {"reputation", "get", "0xABC"},
         .method = "velkor_getProviderReputation",
         .params = R"({"provider":"0xABC"})",
         .reply = json{{"provider", "0xabc"}, {"reputation", 1200}},
         .out = header("Provider Reputation") + field("Provider", "0xabc") + field("Score", "1200 / 1000")},
        {.name = "no usable members",
         .args = {"reputation", "get", "abc"},
         .method = "velkor_getProviderReputation",
         .params = R"({"provider":"abc"})",
         .reply = json{{"reputation", -5}},
         .out = header("Provider Reputation") + field("Provider", "") + field("Score", "0 / 1000")},
        {.name = "a node error under its method",
         .args = {"reputation", "get", "abc"},
         .method = "velkor_getProviderReputation",
         .params = R"({"provider":"abc"})",
         .error = NodeError{-32000, "x"},
         .out = header("Provider Reputation"),
         .status = 1,
         .err = "Error: calling velkor_getProviderReputation\n\nCaused by:\n    RPC error [-32000]: x\n"},
    };
    for (const auto& row : rows) check(row);
    check_usage_error({"reputation", "get"}, "");
}

TEST(Provenance, Get) {
    // Byte arrays are printed as two lower-case hex digits per element with no prefix: 1, 2, 255
    // becomes 0102ff, where the leading zero must be kept, and 171, 205 becomes abcd.
    const json manifest = json::parse(R"({"assertion":"c2pa.created","model_id":"m1","provider":[1,2,255],
        "signed_at":1700000000,"algorithm":"Ed25519","content_hash":[171,205]})");
    // A missing member loses its line, except the content hash, which falls back to the argument.
    // The four odd provider elements yield just two bytes, 0010, the last being 16 in hex. A
    // signed_at of 18446744073709551615, beyond the signed 64-bit range, is left out, while -5 is
    // printed. With --format json the header and notes go to standard error, so standard output
    // holds only JSON or nothing; the spelling JSON still gives text. Error -32004 means no
    // manifest and is not a failure, but -32602 and a null answer exit with 1.
    const CommandCase rows[] = {
        {.name = "text: the labelled members, bytes as hex",
         .args = {"provenance", "get", "0xAB12"},
         .method = "velkor_getContentProvenance",
         .params = R"({"content_hash":"0xAB12"})",
         .reply = manifest,
         .out = header("Provenance Manifest") + field("Assertion", "c2pa.created") + field("Model", "m1") +
                field("Provider", "0102ff") + field("Signed at", "1700000000") +
                field("Signature algorithm", "Ed25519") + field("Content hash", "abcd")},
        {.name = "text: odd members; the argument stands in for a missing hash",
         .args = {"provenance", "get", "h"},
         .method = "velkor_getContentProvenance",
         .params = R"({"content_hash":"h"})",
         .reply = json::parse(R"({"provider":[256,-1,"x",16],"signed_at":18446744073709551615})"),
         .out = header("Provenance Manifest") + field("Provider", "0010") + field("Content hash", "h")},
        {.name = "text: a hash sent as a string keeps its quotes; a null one is null",
         .args = {"provenance", "get", "h"},
         .method = "velkor_getContentProvenance",
         .params = R"({"content_hash":"h"})",
         .reply = json::parse(R"({"signed_at":-5,"provider":[],"content_hash":"ab"})"),
         .out = header("Provenance Manifest") + field("Provider", "") + field("Signed at", "-5") +
                field("Content hash", "\"ab\"")},
        {.name = "json: the whole reply alone on standard output",
         .args = {"provenance", "get", "h", "--format", "json"},
         .method = "velkor_getContentProvenance",
         .params = R"({"content_hash":"h"})",
         .reply = json{{"b", 1}, {"a", nullptr}},
         .out = "{\n  \"b\": 1,\n  \"a\": null\n}\n",
         .err = header("Provenance Manifest")},
        {.name = "a reply that is no object",
         .args = {"provenance", "get", "h", "--format", "JSON"},
         .method = "velkor_getContentProvenance",
         .params = R"({"content_hash":"h"})",
         .reply = json::array(),
         .out = header("Provenance Manifest") + field("Content hash", "h")},
        {.name = "no manifest recorded is an ordinary outcome",
         .args = {"provenance", "get", "abc", "--format", "json"},
         .method = "velkor_getContentProvenance",
         .params = R"({"content_hash":"abc"})",
         .error = NodeError{-32004, "not found"},
         .err = header("Provenance Manifest") + info("No provenance manifest recorded for abc")},
        {.name = "no manifest recorded, as text",
         .args = {"provenance", "get", "abc"},
         .method = "velkor_getContentProvenance",
         .params = R"({"content_hash":"abc"})",
         .error = NodeError{-32004, "not found"},
         .out = header("Provenance Manifest") + info("No provenance manifest recorded for abc")},
        {.name = "any other error is the command's, unchanged",
         .args = {"provenance", "get", "abc"},
         .method = "velkor_getContentProvenance",
         .params = R"({"content_hash":"abc"})",
         .error = NodeError{-32602, "bad hash"},
         .out = header("Provenance Manifest"),
         .status = 1,
         .err = "Error: RPC error [-32602]: bad hash\n"},
        {.name = "a null answer",
         .args = {"provenance", "get", "abc"},
         .method = "velkor_getContentProvenance",
         .params = R"({"content_hash":"abc"})",
         .reply = nullptr,
         .out = header("Provenance Manifest"),
         .status = 1,
         .err = "Error: Empty RPC response\n"},
    };
    for (const auto& row : rows) check(row);
    check_usage_error({"provenance", "get"}, "");
    // A group name without a subcommand is a usage error, which exits with 2, distinct from the 1
    // used for failed calls.
    for (const char* group : {"dispute", "reputation", "provenance"}) {
        const RunResult r = run_velkor({group});
        // EXPECT_EQ lets the loop go on to the other groups after a mismatch, and streaming r adds
        // the run's result to the failure message.
        EXPECT_EQ(r.status, 2) << r;
    }
}

}  // namespace
}  // namespace velkor::test
