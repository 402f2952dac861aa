// `da` against the fake node: each sub-command's params, the verdict line,
// the counted lists with their lenient counts, the member lines as the node
// sent them, usage errors and a failed node.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "command_case.hpp"

namespace velkor::test {
namespace {

// Runs the da commands against a fake node and compares the request sent and the text printed with
// a table of rows. Two loops extend the table with outcomes that come close to passing and counts
// of the wrong kind, and then check takes the rows in turn. The printed parts are mostly
// independent of each other: a count may disagree with its list, and an odd answer still gives a
// heading and a total.
TEST(Da, EachSubCommandSendsItsParamsAndPrintsTheAnswer) {
    const std::string challenge_title = header("DA Possession Challenge");
    std::vector<CommandCase> rows = {
        {.name = "challenge: passed; every member printed, outcome included",
         .args = {"da", "challenge", "--commitment", "abc", "--target-index", "3"},
         .method = "velkor_daChallenge",
         .params = R"({"commitment":"abc","target_index":3})",
         .reply = json::parse(R"({"outcome":"passed","latency_ms":12,"ok":true,"proof":null,"path":[1,"a"],"x":{"k":"v"},"e":""})"),
         .out = challenge_title + success("Challenge passed \u2014 member proved possession") + "\n" +
                field("outcome", "passed") + field("latency_ms", "12") + field("ok", "true") + field("proof", "null") +
                field("path", R"([1,"a"])") + field("x", R"({"k":"v"})") + field("e", "")},
        {.name = "challenge: the largest index; quotes at the ends of a text",
         .args = {"da", "challenge", "--commitment", "0xc", "--target-index", "18446744073709551615"},
         .method = "velkor_daChallenge",
         .params = R"({"commitment":"0xc","target_index":18446744073709551615})",
         .reply = json::parse(R"({"outcome":"failed","why":"said \"no\"","a_key_of_twenty_five_chars":1})"),
         .out = challenge_title + warning("Challenge outcome: failed") + "\n" + field("outcome", "failed") +
                field("why", R"(said \"no\)") + field("a_key_of_twenty_five_chars", "1")},
        {.name = "challenges: the default limit; a count with no list",
         .args = {"da", "challenges"},
         .method = "velkor_daListChallenges",
         .params = R"({"limit":100})",
         .reply = json::parse(R"({"count":2,"challenges":[]})"),
         .out = header("DA Possession Challenges") + field("Total", "2") + "\n" + warning("No challenges recorded.")},
        {.name = "challenges: a list with no count; an element that is no object",
         .args = {"da", "challenges", "--limit", "4294967295"},
         .method = "velkor_daListChallenges",
         .params = R"({"limit":4294967295})",
         .reply = json::parse(R"({"challenges":[{"member":"m1"},"odd"]})"),
         .out = header("DA Possession Challenges") + field("Total", "0") + "\n" + "Challenge #1\n" +
                field("member", "m1") + "\n" + "Challenge #2\n\n"},
        {.name = "availability: all members",
         .args = {"da", "availability"},
         .method = "velkor_daAvailability",
         .params = "{}",
         .reply = json::parse(R"({"count":1,"scores":[{"address":"0xa","score":0.5}]})"),
         .out = header("DA Availability Scores") + field("Scored members", "1") + "\n" + "Member #1\n" +
                field("address", "0xa") + field("score", "0.5") + "\n"},
        {.name = "availability: one member, even an empty address",
         .args = {"da", "availability", "--address", ""},
         .method = "velkor_daAvailability",
         .params = R"({"address":""})",
         .reply = json::parse(R"({"score":1})"),
         .out = header("DA Availability Scores") + field("score", "1")},
        {.name = "committee: the local address, the count and the members",
         .args = {"da", "committee"},
         .method = "velkor_daCommittee",
         .params = "{}",
         .reply = json::parse(R"({"local_address":"0xl","count":2,"members":[{"i":0},{"i":1}]})"),
         .out = header("DA Committee") + field("Local address", "0xl") + field("Members", "2") + "\n" + field("i", "0") +
                "\n" + field("i", "1") + "\n"},
        {.name = "committee: an answer that is no object",
         .args = {"da", "committee"},
         .method = "velkor_daCommittee",
         .params = "{}",
         .reply = "x",
         .out = header("DA Committee") + field("Members", "0") + "\n"},
        {.name = "blobs: none",
         .args = {"da", "blobs"},
         .method = "velkor_daListBlobs",
         .params = "{}",
         .reply = json::parse(R"({"count":-1})"),
         .out = header("DA Blob Commitments") + field("Known blobs", "0") + "\n" +
                warning("No blob commitments in the local store.")},
        {.name = "a node error after the header",
         .args = {"da", "blobs"},
         .method = "velkor_daListBlobs",
         .params = "{}",
         .error = kNodeBoom,
         .out = header("DA Blob Commitments"),
         .status = 1,
         .err = "Error: RPC error [-32000]: boom\n"},
    };
    // Only "passed" exactly passes; a count that is no plain integer is 0.
    for (const auto& [outcome, shown] : std::vector<std::pair<json, std::string>>{
             {"Passed", "Passed"}, {"pass", "pass"}, {"passed ", "passed "}, {5, "unknown"}}) {
        // The verdict and the member line read the outcome separately: the number 5 gives unknown
        // in the verdict but 5 below it. dump() keeps the quotes in the row's name, which makes
        // the trailing space of "passed " visible in a failure report.
        rows.push_back({.name = "outcome " + outcome.dump(),
                        .args = {"da", "challenge", "--commitment", "c", "--target-index", "0"},
                        .method = "velkor_daChallenge",
                        .params = R"({"commitment":"c","target_index":0})",
                        .reply = json{{"outcome", outcome}},
                        .out = challenge_title + warning("Challenge outcome: " + shown) + "\n" +
                               field("outcome", outcome.is_string() ? outcome.get<std::string>() : "5")});
    }
    // The count is joined in as raw JSON, so 2.0 arrives as a float and the quoted 2 as a string.
    // Both show 0, and the warning follows because the answer has no list.
    for (const std::string count : {"2.0", "\"2\""}) {
        rows.push_back({.name = "count " + count,
                        .args = {"da", "blobs"},
                        .method = "velkor_daListBlobs",
                        .params = "{}",
                        .reply = json::parse(R"({"count":)" + count + "}"),
                        .out = header("DA Blob Commitments") + field("Known blobs", "0") + "\n" +
                               warning("No blob commitments in the local store.")});
    }
    for (const auto& row : rows) check(row);

    // The arguments are complete, so the command reaches the connection step and has printed its
    // title by then.
    check_dead_node({"da", "challenge", "--commitment", "c", "--target-index", "1"}, challenge_title);
    // The limit 4294967296 is one above the largest 32-bit value that the table accepts. Neither a
    // negative index nor a missing commitment gets as far as a request.
    check_usage_errors({
        {{"da", "challenge", "--commitment", "c", "--target-index", "-1"}, "--target-index"},
        {{"da", "challenge", "--target-index", "1"}, "--commitment"},
        {{"da", "challenges", "--limit", "4294967296"}, "--limit"},
        {{"da"}, "Usage"},
    });
}

}  // namespace
}  // namespace velkor::test
