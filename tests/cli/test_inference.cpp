// `inference` against the fake node: per sub-command the command line, the
// exact request body, and the printed output; then the parser's refusals and
// the interactive `request`.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "command_case.hpp"
#include "support/file_util.hpp"
#include "support/pty_driver.hpp"

namespace velkor::test {
namespace {

namespace fs = std::filesystem;

// Runs the `inference` commands as a user would and compares the JSON sent to a fake node and the
// text printed. The commands that ask nothing form one table of cases handed to a shared checker,
// followed by command lines the parser must refuse and by the help texts. `request` asks for
// confirmation, so it is run in two ways: without a terminal, to see what is printed before the
// question, and on a pseudo-terminal, to answer it. `kBoom` is the one node failure that the
// failing rows of the table share.
const NodeError kBoom{-32000, "boom"};

// Two-space indentation and a closing newline, the layout expected of a JSON answer. It serves the
// row with a whole nested answer; the other rows spell their text out, so that indentation and
// member order can be read there directly.
std::string pretty(const json& v) { return v.dump(2) + "\n"; }

// Pins how options that are not given are sent, which differs by command. `stream` and `route`
// leave the member out, while `file-challenge` sends `"reason":null` and `list-challenges` sends
// both filters as null. An option given as an empty text still counts as given: `--channel ""` is
// sent as `"channel_id":""` and `--reason ""` as `"reason":""`. The default for `max_tokens` also
// differs, 1024 for `stream` and 256 for `route --message`. A change that unifies any of these
// breaks the exact bodies below.
TEST(Inference, EachSubCommandSendsItsParamsAndPrintsTheAnswer) {
    // Also expected in the row where the call fails, so the heading and the model line have to be
    // printed before the answer is known. The `Channel` line follows it when `--channel` is given,
    // even with an empty value.
    const std::string stream_head = header("Streaming Inference") + field("Model", "m1");
    // The lines after this heading depend on strict JSON types. With `"steps_total":8.0` and
    // `"steps_passed":7` the line reads `7/0 passed`, because 8.0 is not an integer and falls back
    // to 0. `"pass":"true"` is a text, not a boolean, so it gives the failure warning. A
    // `model_id` that is the number 7 gives no line at all.
    const std::string verify_head = header("Commitment Verification");
    // Belongs to the text form only. `--format json` drops it, but `--format JSON` keeps it,
    // because the format word is compared in its exact case and anything else here falls back to
    // text.
    const std::string metrics_head = header("Inference Router Metrics");
    // Shared by the `route` rows, where the `fallback_chain` line has three cases. `["a",1,"b"]`
    // joins just its texts to `a → b`, `[1]` has no text and leaves a line with an empty value,
    // and `[]` gives no line. Members that are null, such as `reason` and `endpoint`, give no line
    // either.
    const std::string selected = header("Selected Model");
    // What follows this heading depends on `enabled` being the boolean true. In the row with
    // figures, a cluster entry without a number keeps its line with an empty label, and the
    // element 3, which is no object, gives a line with both parts empty. The outcomes heading
    // takes its name from the answer, not from `--model-id`: an answer without `model_id` reads
    // `Outcomes for model`, one with it `Outcomes for m`.
    const std::string difficulty = header("Difficulty Index");
    // Expected for `"enabled":"true"` as well, since a text is not the boolean; the
    // `cluster_count` of 3 in that answer is then not shown.
    const std::string no_index =
        "No embedding model is loaded \u2014 this node routes on declared metadata alone.\n";

    // The number rows pin the width of each value. `--optimize 0.7` goes out as 0.699999988079071,
    // which is 0.7 in single precision widened to double, so parsing it as a double would change
    // the body. 1 goes out as 1.0, and `nan` or `-inf` as null, since JSON has no such numbers.
    // 18446744073709551615 and 4294967295 are the largest unsigned 64-bit and 32-bit values and
    // must arrive unrounded. `--budget 0.5` stays a text, `"0.5"`, so it is not rounded at all.
    const CommandCase rows[] = {
        // stream
        {.name = "stream: three members; the reply marked, usage pretty",
         .args = {"inference", "stream", "m1", "hello"},
         .method = "velkor_chatStream",
         .params = R"({"model_id":"m1","message":"hello","max_tokens":1024})",
         .reply = json::parse(R"({"result":{"response":"hello"},"usage":{"input_tokens":3}})"),
         .out = stream_head + "\n[AI] hello\n\n" + header("Usage") + "{\n  \"input_tokens\": 3\n}\n"},
        {.name = "stream: options around the positionals; empty channel; a marked reply unchanged",
         .args = {"inference", "stream", "--max-tokens", "0", "m1", "hi", "--channel", "", "--jurisdiction", "de,EU"},
         .method = "velkor_chatStream",
         .params = R"({"model_id":"m1","message":"hi","max_tokens":0,"channel_id":"","jurisdiction":"de,EU"})",
         .reply = json::parse(R"({"result":{"response":"  [AI] x"}})"),
         .out = stream_head + field("Channel", "") + "\n  [AI] x\n"},
        {.name = "stream: usage without result",
         .args = {"inference", "stream", "m1", "hi"},
         .method = "velkor_chatStream",
         .params = R"({"model_id":"m1","message":"hi","max_tokens":1024})",
         .reply = json::parse(R"({"usage":null})"),
         .out = stream_head + "\n" + header("Usage") + "null\n"},
        {.name = "stream: an empty reply text and a non-object answer print nothing more",
         .args = {"inference", "stream", "m1", "hi"},
         .method = "velkor_chatStream",
         .params = R"({"model_id":"m1","message":"hi","max_tokens":1024})",
         .reply = json::parse(R"({"result":{"response":""}})"),
         .out = stream_head},
        {.name = "stream: a failed call carries the method as context",
         .args = {"inference", "stream", "m1", "hi"},
         .method = "velkor_chatStream",
         .params = R"({"model_id":"m1","message":"hi","max_tokens":1024})",
         .error = kBoom,
         .out = stream_head,
         .status = 1,
         .err = "Error: calling velkor_chatStream\n\nCaused by:\n    RPC error [-32000]: boom\n"},
        // router-metrics
        {.name = "router-metrics: members in the node's order, values as compact JSON",
         .args = {"inference", "router-metrics"},
         .method = "velkor_getRouterMetrics",
         .params = "{}",
         .reply = json::parse(
             R"({"requests_routed":3,"name":"r1","nested":{"a":[1,2]},"deadline_exceeded_requests":0.5})"),
         .out = metrics_head + field("requests_routed", "3") + field("name", "\"r1\"") +
                field("nested", R"({"a":[1,2]})") + field("deadline_exceeded_requests", "0.5")},
        {.name = "router-metrics: json prints only the answer",
         .args = {"inference", "router-metrics", "--format", "json"},
         .method = "velkor_getRouterMetrics",
         .params = "{}",
         .reply = json::parse(R"({"b":1,"a":2})"),
         .out = "{\n  \"b\": 1,\n  \"a\": 2\n}\n"},
        {.name = "router-metrics: JSON in capitals is text; a non-object answer pretty",
         .args = {"inference", "router-metrics", "--format", "JSON"},
         .method = "velkor_getRouterMetrics",
         .params = "{}",
         .reply = json::array({1}),
         .out = metrics_head + "[\n  1\n]\n"},
        {.name = "router-metrics: a failed call is returned unchanged, nothing printed",
         .args = {"inference", "router-metrics"},
         .method = "velkor_getRouterMetrics",
         .params = "{}",
         .error = kBoom,
         .status = 1,
         .err = "Error: RPC error [-32000]: boom\n"},
        // commitments
        {.name = "get-commitment: the hash as typed; the answer pretty",
         .args = {"inference", "get-commitment", "0xAB"},
         .method = "velkor_getInferenceCommitment",
         .params = R"({"commitment_hash":"0xAB"})",
         .reply = json::parse(R"({"z":1,"a":"x"})"),
         .out = "{\n  \"z\": 1,\n  \"a\": \"x\"\n}\n"},
        {.name = "get-commitment: a string answer stays quoted",
         .args = {"inference", "get-commitment", "zz"},
         .method = "velkor_getInferenceCommitment",
         .params = R"({"commitment_hash":"zz"})",
         .reply = "str",
         .out = "\"str\"\n"},
        {.name = "get-commitment: a null result is the RPC layer's empty response",
         .args = {"inference", "get-commitment", "zz"},
         .method = "velkor_getInferenceCommitment",
         .params = R"({"commitment_hash":"zz"})",
         .reply = nullptr,
         .status = 1,
         .err = "Error: Empty RPC response\n"},
        {.name = "verify-commitment: an empty answer",
         .args = {"inference", "verify-commitment", "h", "p q"},
         .method = "velkor_verifyInferenceCommitment",
         .params = R"({"commitment_hash":"h","prompt":"p q"})",
         .reply = json::object(),
         .out = verify_head + field("steps", "0/0 passed") + warning("Commitment FAILED verification")},
        {.name = "verify-commitment: passed; a number model_id shows no line",
         .args = {"inference", "verify-commitment", "h", ""},
         .method = "velkor_verifyInferenceCommitment",
         .params = R"({"commitment_hash":"h","prompt":""})",
         .reply = json::parse(
             R"({"commitment_hash":"h","model_id":7,"provider":"pv","steps_total":8,"steps_passed":8,"pass":true})"),
         .out = verify_head + field("commitment_hash", "h") + field("provider", "pv") + field("steps", "8/8 passed") +
                success("Commitment verified: provider output matches re-execution")},
        {.name = "verify-commitment: 8.0 is no count, \"true\" no pass, failing steps compact",
         .args = {"inference", "verify-commitment", "h", "p", "--format", "JSON"},
         .method = "velkor_verifyInferenceCommitment",
         .params = R"({"commitment_hash":"h","prompt":"p"})",
         .reply = json::parse(R"({"steps_total":8.0,"steps_passed":7,"pass":"true","failing_steps":[3,5]})"),
         .out = verify_head + field("steps", "7/0 passed") + warning("Commitment FAILED verification") +
                field("failing_steps", "[3,5]")},
        {.name = "verify-commitment: null failing steps give no line",
         .args = {"inference", "verify-commitment", "h", "p"},
         .method = "velkor_verifyInferenceCommitment",
         .params = R"({"commitment_hash":"h","prompt":"p"})",
         .reply = json::parse(R"({"failing_steps":null})"),
         .out = verify_head + field("steps", "0/0 passed") + warning("Commitment FAILED verification")},
        {.name = "verify-commitment: the global --format before the sub-command fills the record's",
         .args = {"inference", "--format", "json", "verify-commitment", "h", "p"},
         .method = "velkor_verifyInferenceCommitment",
         .params = R"({"commitment_hash":"h","prompt":"p"})",
         .reply = json::parse(R"({"pass":false})"),
         .out = "{\n  \"pass\": false\n}\n"},
        // challenges
        {.name = "file-challenge: no reason goes out as null; null and unknown keys leave no line",
         .args = {"inference", "file-challenge", "h", "did:x"},
         .method = "velkor_fileInferenceChallenge",
         .params = R"({"commitment_hash":"h","challenger":"did:x","reason":null})",
         .reply = json::parse(
             R"({"challenge_id":"c1","status":"voting_commit","reason":null,"filed_at":1700000000,"extra":1})"),
         .out = success("Challenge filed") + field("challenge_id", "c1") + field("status", "voting_commit") +
                field("filed_at", "1700000000")},
        {.name = "file-challenge: an empty reason is sent as an empty text",
         .args = {"inference", "file-challenge", "h", "0xC", "--reason", ""},
         .method = "velkor_fileInferenceChallenge",
         .params = R"({"commitment_hash":"h","challenger":"0xC","reason":""})",
         .reply = json::parse(R"({"status":"voting_commit"})"),
         .out = success("Challenge filed") + field("status", "voting_commit")},
        {.name = "get-challenge: the record, then the node's verification",
         .args = {"inference", "get-challenge", "c1"},
         .method = "velkor_getInferenceChallenge",
         .params = R"({"challenge_id":"c1"})",
         .reply = json::parse(R"({"challenge_id":"c1","model_id":"m","resolved_at":null,"verification":{"ok":true}})"),
         .out = header("Inference Challenge") + field("challenge_id", "c1") + field("model_id", "m") + "\n" +
                header("Verification") + "{\n  \"ok\": true\n}\n"},
        {.name = "get-challenge: json",
         .args = {"inference", "get-challenge", "c1", "--format", "json"},
         .method = "velkor_getInferenceChallenge",
         .params = R"({"challenge_id":"c1"})",
         .reply = json::parse(R"({"challenge_id":"c1"})"),
         .out = "{\n  \"challenge_id\": \"c1\"\n}\n"},
        {.name = "list-challenges: filters null; the count as sent; a blank line before each element",
         .args = {"inference", "list-challenges"},
         .method = "velkor_listInferenceChallenges",
         .params = R"({"status":null,"provider":null})",
         .reply = json::parse(
             R"({"count":5,"challenges":[{"challenge_id":"a"},7,{"challenge_id":"b","provider":{"k":1}}]})"),
         .out = header("Inference Challenges (5)") + field("challenge_id", "a") + "\n\n" + field("challenge_id", "b") +
                field("provider", R"({"k":1})")},
        {.name = "list-challenges: filters as typed; a count that is no count reads 0",
         .args = {"inference", "list-challenges", "--status", "weird", "--provider", "pp"},
         .method = "velkor_listInferenceChallenges",
         .params = R"({"status":"weird","provider":"pp"})",
         .reply = json::parse(R"({"count":-1})"),
         .out = header("Inference Challenges (0)")},
        {.name = "commit-vote: texts byte for byte",
         .args = {"inference", "commit-vote", "c1", "--voter", "0xV", "--commit-hash", "0XAbC"},
         .method = "velkor_commitChallengeVote",
         .params = R"({"challenge_id":"c1","voter":"0xV","commit_hash":"0XAbC"})",
         .reply = json::parse(R"({"challenge_id":"c1","status":"voting_commit"})"),
         .out = success("Vote committed") + field("challenge_id", "c1") + field("status", "voting_commit")},
        {.name = "reveal-vote: no --verdict is false",
         .args = {"inference", "reveal-vote", "c1", "--voter", "v", "--salt", "s"},
         .method = "velkor_revealChallengeVote",
         .params = R"({"challenge_id":"c1","voter":"v","verdict":false,"salt":"s"})",
         .reply = json::parse(R"({"status":"voting_reveal"})"),
         .out = success("Vote revealed") + field("status", "voting_reveal")},
        {.name = "reveal-vote: --verdict is true; json",
         .args = {"inference", "reveal-vote", "c1", "--verdict", "--voter", "v", "--salt", "s", "--format", "json"},
         .method = "velkor_revealChallengeVote",
         .params = R"({"challenge_id":"c1","voter":"v","verdict":true,"salt":"s"})",
         .reply = json::parse(R"({"status":"voting_reveal"})"),
         .out = "{\n  \"status\": \"voting_reveal\"\n}\n"},
        {.name = "finalize-challenge: dismissed; only booleans give yes/no lines",
         .args = {"inference", "finalize-challenge", "c1"},
         .method = "velkor_finalizeChallenge",
         .params = R"({"challenge_id":"c1","force":false})",
         .reply = json::parse(
             R"({"status":"dismissed","challenge_id":"c1","reputation_penalized":"true","bond_failure_recorded":false})"),
         .out = success("Challenge dismissed") + field("challenge_id", "c1") + field("status", "dismissed") +
                field("bond_failure_recorded", "no")},
        {.name = "finalize-challenge: upheld with the tally",
         .args = {"inference", "finalize-challenge", "c1", "--force"},
         .method = "velkor_finalizeChallenge",
         .params = R"({"challenge_id":"c1","force":true})",
         .reply = json::parse(R"({"status":"upheld","reputation_penalized":true,"verification":{"upheld":2}})"),
         .out = warning("Challenge UPHELD \u2014 provider penalties applied") + field("status", "upheld") +
                field("reputation_penalized", "yes") + "\n" + header("Tally") + "{\n  \"upheld\": 2\n}\n"},
        {.name = "finalize-challenge: no status",
         .args = {"inference", "finalize-challenge", "c1"},
         .method = "velkor_finalizeChallenge",
         .params = R"({"challenge_id":"c1","force":false})",
         .reply = json::object(),
         .out = warning("Challenge status: ")},
        {.name = "finalize-challenge: only the exact lower-case words are recognised",
         .args = {"inference", "finalize-challenge", "c1"},
         .method = "velkor_finalizeChallenge",
         .params = R"({"challenge_id":"c1","force":false})",
         .reply = json::parse(R"({"status":"UPHELD"})"),
         .out = warning("Challenge status: UPHELD") + field("status", "UPHELD")},
        // routing
        {.name = "route: use case alone",
         .args = {"inference", "route", "--use-case", "chat"},
         .method = "velkor_routeIntent",
         .params = R"({"use_case":"chat"})",
         .reply = json::parse(R"({"model_id":"m","tier":"strong","cluster":4,"reason":null,"fallback_chain":["a",1,"b"]})"),
         .out = selected + field("model_id", "m") + field("tier", "strong") + field("cluster", "4") +
                field("fallback_chain", "a \u2192 b")},
        {.name = "route: message-only options change nothing without --message",
         .args = {"inference", "route", "--use-case", "chat", "--max-tokens", "9", "--jurisdiction", "DE",
                  "--require-jurisdiction-receipt"},
         .method = "velkor_routeIntent",
         .params = R"({"use_case":"chat"})",
         .reply = json::parse(R"({"fallback_chain":[1]})"),
         .out = selected + field("fallback_chain", "")},
        {.name = "route: every routing option, in order, as typed",
         .args = {"inference", "route", "--prompt", "pp", "--use-case", "code", "--budget", "0.5", "--optimize", "0.7",
                  "--quality-floor", "medium", "--est-input-tokens", "18446744073709551615", "--est-output-tokens", "0",
                  "--payer-did", "did:x", "--payer-address", "0xP"},
         .method = "velkor_routeIntent",
         .params = R"({"use_case":"code","budget":"0.5","optimize":0.699999988079071,"quality_floor":"medium",)"
                   R"("est_input_tokens":18446744073709551615,"est_output_tokens":0,"payer_did":"did:x",)"
                   R"("payer_address":"0xP","prompt":"pp"})",
         .reply = json::parse(R"({"fallback_chain":[],"estimated_cost":0.25,"endpoint":null})"),
         .out = selected + field("estimated_cost", "0.25")},
        {.name = "route: a not-a-number knob goes out as null",
         .args = {"inference", "route", "--use-case", "c", "--optimize", "nan"},
         .method = "velkor_routeIntent",
         .params = R"({"use_case":"c","optimize":null})",
         .reply = json::object(),
         .out = selected},
        {.name = "route: an infinite knob goes out as null",
         .args = {"inference", "route", "--use-case", "c", "--optimize=-inf"},
         .method = "velkor_routeIntent",
         .params = R"({"use_case":"c","optimize":null})",
         .reply = json::object(),
         .out = selected},
        {.name = "route: 1 goes out as 1.0",
         .args = {"inference", "route", "--use-case", "c", "--optimize=1"},
         .method = "velkor_routeIntent",
         .params = R"({"use_case":"c","optimize":1.0})",
         .reply = json::object(),
         .out = selected},
        {.name = "route: a negative value joined by '='",
         .args = {"inference", "route", "--use-case", "c", "--optimize=-0.25"},
         .method = "velkor_routeIntent",
         .params = R"({"use_case":"c","optimize":-0.25})",
         .reply = json::object(),
         .out = selected},
        {.name = "route --message: decision then the marked answer",
         .args = {"inference", "route", "--use-case", "chat", "--message", "hi"},
         .method = "velkor_chatByIntent",
         .params = R"({"use_case":"chat","message":"hi","max_tokens":256})",
         .reply = json::parse(R"({"route":{"model_id":"m"},"response":"hello"})"),
         .out = selected + field("model_id", "m") + "\n" + header("Response") + "[AI] hello\n"},
        {.name = "route --message: empty message, receipt, jurisdiction; null route; nested answer",
         .args = {"inference", "route", "--use-case", "chat", "--message", "", "--require-jurisdiction-receipt",
                  "--jurisdiction", "de"},
         .method = "velkor_chatByIntent",
         .params = R"({"use_case":"chat","message":"","max_tokens":256,"jurisdiction":"de",)"
                   R"("jurisdiction_receipt":"required"})",
         .reply = json::parse(R"({"route":null,"result":{"response":" [AI] x"}})"),
         .out = selected + "\n" + header("Response") + " [AI] x\n"},
        {.name = "route --message: a top-level response that is no text hides the nested one",
         .args = {"inference", "route", "--use-case", "chat", "--message", "hi"},
         .method = "velkor_chatByIntent",
         .params = R"({"use_case":"chat","message":"hi","max_tokens":256})",
         .reply = json::parse(R"({"response":5,"result":{"response":"hidden"}})"),
         .out = ""},
        {.name = "route --message: json is the whole answer, unmarked",
         .args = {"inference", "route", "--use-case", "chat", "--message", "hi", "--format", "json"},
         .method = "velkor_chatByIntent",
         .params = R"({"use_case":"chat","message":"hi","max_tokens":256})",
         .reply = json::parse(R"({"route":{"model_id":"m"},"response":"hello"})"),
         .out = pretty(json::parse(R"({"route":{"model_id":"m"},"response":"hello"})"))},
        {.name = "route: a failed call carries the method as context",
         .args = {"inference", "route", "--use-case", "chat"},
         .method = "velkor_routeIntent",
         .params = R"({"use_case":"chat"})",
         .error = kBoom,
         .status = 1,
         .err = "Error: calling velkor_routeIntent\n\nCaused by:\n    RPC error [-32000]: boom\n"},
        {.name = "record-outcome: any outcome word; discarded report",
         .args = {"inference", "record-outcome", "--model-id", "m", "--cluster", "4294967295", "--outcome", "weird"},
         .method = "velkor_recordRouteOutcome",
         .params = R"({"model_id":"m","cluster":4294967295,"outcome":"weird"})",
         .reply = json::parse(R"({"model_id":"m","cluster":4294967295,"outcome":"weird","retained":false})"),
         .out = header("Route Outcome Recorded") + field("model_id", "m") + field("cluster", "4294967295") +
                field("outcome", "weird") + field("retained", "false") +
                "\nThis node has no difficulty index, so the report was discarded.\n"},
        {.name = "record-outcome: retained true says nothing more",
         .args = {"inference", "record-outcome", "--model-id", "", "--cluster", "0", "--outcome", "escalated"},
         .method = "velkor_recordRouteOutcome",
         .params = R"({"model_id":"","cluster":0,"outcome":"escalated"})",
         .reply = json::parse(R"({"retained":true,"outcome":null})"),
         .out = header("Route Outcome Recorded") + field("retained", "true")},
        {.name = "record-outcome: a failed call carries the method as context",
         .args = {"inference", "record-outcome", "--model-id", "m", "--cluster", "1", "--outcome", "failed"},
         .method = "velkor_recordRouteOutcome",
         .params = R"({"model_id":"m","cluster":1,"outcome":"failed"})",
         .error = kBoom,
         .status = 1,
         .err = "Error: calling velkor_recordRouteOutcome\n"},
        {.name = "difficulty-stats: empty params; enabled must be exactly true",
         .args = {"inference", "difficulty-stats"},
         .method = "velkor_routeDifficultyStats",
         .params = "{}",
         .reply = json::parse(R"({"enabled":"true","cluster_count":3})"),
         .out = difficulty + no_index},
        {.name = "difficulty-stats: figures, clusters and a model's outcomes",
         .args = {"inference", "difficulty-stats", "--model-id", "m"},
         .method = "velkor_routeDifficultyStats",
         .params = R"({"model_id":"m"})",
         .reply = json::parse(
             R"({"enabled":true,"cluster_count":2,"capacity":null,"embedding_dim":384,"split_threshold":0.5,)"
             R"("clusters":[{"cluster":2,"prompts":15},{"prompts":"x"},3],)"
             R"("model_clusters":[{"cluster":0,"resolved":3,"escalated":1,"failed":0,"error_rate":0.25}]})"),
         .out = difficulty + field("cluster_count", "2") + field("embedding_dim", "384") +
                field("split_threshold", "0.5") + "\n" + header("Prompts per Cluster") + field("cluster 2", "15") +
                field("cluster ", "\"x\"") + field("cluster ", "") + "\n" + header("Outcomes for model") +
                field("cluster 0", "resolved 3, escalated 1, failed 0, error rate 0.25")},
        {.name = "difficulty-stats: empty lists",
         .args = {"inference", "difficulty-stats", "--model-id", "m"},
         .method = "velkor_routeDifficultyStats",
         .params = R"({"model_id":"m"})",
         .reply = json::parse(R"({"enabled":true,"clusters":[],"model_id":"m","model_clusters":[]})"),
         .out = difficulty + "\n" + header("Outcomes for m") +
                "No observations yet \u2014 selection rests on declared metadata.\n"},
        {.name = "difficulty-stats: a failed call carries the method as context",
         .args = {"inference", "difficulty-stats"},
         .method = "velkor_routeDifficultyStats",
         .params = "{}",
         .error = kBoom,
         .status = 1,
         .err = "Error: calling velkor_routeDifficultyStats\n"},
    };
    // A fatal assertion inside `check` leaves only that call, so the rows after a failing one
    // still run.
    for (const auto& row : rows) check(row);
}

// No fake node is started and no `--rpc` is passed, because each of these command lines has to end
// in the parser. A row whose arguments became valid would get past it, so a rule that is loosened
// on purpose means moving its row to the table of accepted commands.
TEST(Inference, TheParserRefusesBeforeAnythingIsSent) {
    struct Row {
        std::vector<std::string> args;
        // A piece of the error text that identifies the culprit: the name of the missing argument
        // or option, or the word that was refused. It keeps a row from passing on some other usage
        // error.
        std::string err_holds;
    };
    // Names match exactly, so neither `Stream` nor the shortened `str` is accepted. The large
    // numbers are one above a limit: 18446744073709551616 is 2^64 and 4294967296 is 2^32.
    // `--max-tokens` is therefore 64 bits wide for `stream` but 32 for `request`. A negative
    // number as a separate word is taken for an option, so `--optimize -0.5` is refused although
    // `--optimize=-0.25` is accepted. `--est-output-tokens=-1` does reach the number check and is
    // refused there, as the value is unsigned.
    const Row rows[] = {
        {{"inference", "Stream", "m", "x"}, "Stream"},
        {{"inference", "str", "m", "x"}, "str"},
        {{"inference", "get-commitment"}, "<COMMITMENT_HASH>"},
        {{"inference", "verify-commitment", "h"}, "<PROMPT>"},
        {{"inference", "file-challenge", "h"}, "<CHALLENGER>"},
        {{"inference", "get-challenge"}, "<CHALLENGE_ID>"},
        {{"inference", "commit-vote", "c", "--voter", "v"}, "--commit-hash"},
        {{"inference", "commit-vote", "c", "--commit-hash", "h"}, "--voter"},
        {{"inference", "reveal-vote", "c", "--voter", "v"}, "--salt"},
        {{"inference", "finalize-challenge", "c", "--force", "yes"}, "yes"},
        {{"inference", "route"}, "--use-case"},
        {{"inference", "route", "--use-case", "c", "--optimize", "abc"}, "abc"},
        {{"inference", "route", "--use-case", "c", "--optimize", "-0.5"}, "--optimize"},
        {{"inference", "route", "--use-case", "c", "--est-input-tokens", "18446744073709551616"}, "18446744073709551616"},
        {{"inference", "route", "--use-case", "c", "--est-output-tokens", "-1"}, "--est-output-tokens"},
        {{"inference", "route", "--use-case", "c", "--est-output-tokens=-1"}, "-1"},
        {{"inference", "route", "--use-case", "c", "--max-tokens", "2.5"}, "2.5"},
        {{"inference", "route", "--use-case", "c", "--require-jurisdiction-receipt", "yes"}, "yes"},
        {{"inference", "record-outcome", "--model-id", "m", "--cluster", "4294967296", "--outcome", "x"}, "4294967296"},
        {{"inference", "record-outcome", "--model-id", "m", "--cluster", "1.5", "--outcome", "x"}, "1.5"},
        {{"inference", "record-outcome", "--model-id", "m", "--outcome", "x"}, "--cluster"},
        {{"inference", "stream", "m", "x", "--max-tokens", "18446744073709551616"}, "18446744073709551616"},
        {{"inference", "stream", "m", "-x"}, "-x"},
        {{"inference", "request", "m", "x", "--max-tokens", "4294967296"}, "4294967296"},
        {{"inference", "request", "m", "x", "--temperature", "abc"}, "abc"},
    };
    for (const auto& row : rows) {
        // The sub-command alone would not tell the many `route` rows apart, so the last word is
        // added. `at(1)` needs at least two words in each row; with exactly two, as for
        // `get-commitment`, the same word is shown twice.
        SCOPED_TRACE(row.args.at(1) + " " + row.args.back());
        check_usage_error(row.args, row.err_holds);
    }
}

TEST(Inference, GroupAndSubCommandHelp) {
    // A bare group counts as a usage error: status 2, the help on stderr and nothing on stdout, so
    // a script that reads stdout does not take the help for an answer.
    const RunResult bare = run_velkor({"inference"});
    EXPECT_EQ(bare.status, 2);
    EXPECT_EQ(bare.out, "");
    // `rfind` with position 0 can match at the very start only, which makes this a prefix test.
    // The lines below use the same form.
    EXPECT_EQ(bare.err.rfind("Inference commands\n", 0), 0u) << bare;

    // Just the first line is compared for both spellings, which leaves `-h` free to be shorter
    // than `--help`.
    const RunResult short_help = run_velkor({"inference", "stream", "-h"});
    const RunResult long_help = run_velkor({"inference", "stream", "--help"});
    EXPECT_EQ(short_help.status, 0);
    EXPECT_EQ(short_help.out.rfind("Stream a chat completion, optionally billed against a payment channel\n", 0), 0u);
    EXPECT_EQ(long_help.out.rfind("Stream a chat completion, optionally billed against a payment channel\n", 0), 0u);

    // The two ways to ask for help must give the same text byte for byte, so a change to one that
    // misses the other fails here. The last check looks for a sentence from the longer
    // description, which shows that this description is printed and not just the one-line summary.
    const RunResult via_help = run_velkor({"inference", "help", "route"});
    const RunResult via_flag = run_velkor({"inference", "route", "--help"});
    EXPECT_EQ(via_help.status, 0);
    EXPECT_EQ(via_help.out, via_flag.out);
    EXPECT_NE(via_flag.out.find("Discovery only \u2014 dispatches nothing"), std::string::npos);
}

// ------------------------------------------------------------------ request

// Runs without a controlling terminal, so the confirmation cannot be asked.
RunResult run_without_terminal(std::vector<std::string> args, const std::string& rpc) {
    // Held by a shared pointer because the run options below take it too, so the directory does
    // not depend on this local variable alone.
    auto home = std::make_shared<TempHome>();
    // `setsid` starts the program in a new session, and a new session has no controlling terminal,
    // so the program cannot reach the terminal of whoever runs the tests. `-w` makes `setsid` wait
    // and pass on the program's exit status; without it, it may return early and the status
    // checked by the callers would not be the program's.
    std::vector<std::string> argv = {"setsid", "-w", VELKOR_BINARY};
    argv.insert(argv.end(), args.begin(), args.end());
    argv.push_back("--rpc");
    argv.push_back(rpc);
    // Running inside the fresh home fixes what relative paths mean: the input `.` exists there,
    // and a plain word such as `hi` names no file.
    return run_process(argv, make_env({}, home.get()), {.home = home, .cwd = home->path()});
}

// Pins the order of the steps in `request`: heading, price check, details, question. A bad price
// stops after the heading, so those rows expect `head` alone. The other rows print all the details
// and then fail at the question, as there is no terminal to ask on. Moving the price check behind
// the details, or the call before the question, would break the expected text or the final check
// on the node.
TEST(InferenceRequest, LocalChecksAndDisplayComeBeforeThePrompt) {
    FakeNode node;
    const std::string head = header("Inference Request");
    // The blank line that closes the details, the last thing on stdout before the question fails.
    const std::string tail = "\n";
    // One character over the limit. A text of 100 characters is shown whole, while 101 are cut to
    // 97 plus three dots, which makes 100 again.
    const std::string long_text(101, 'a');
    // 20 characters of address plus 150 make 170, well over the limit for plain text. The row that
    // uses it expects the address uncut, so the cut must not be applied to URLs.
    const std::string long_url = "https://example.com/" + std::string(150, 'u');
    struct Row {
        std::vector<std::string> args;
        std::string out;
        std::string err;
    };
    const Row rows[] = {
        {{"inference", "request", "m", "hi", "--max-price", "abc"}, head, "Error: invalid float literal\n"},
        {{"inference", "request", "m", "hi", "--max-price", ""}, head, "Error: cannot parse float from empty string\n"},
        {{"inference", "request", "m", "https://x/y", "--max-price", "2.5e-3", "--temperature", "0.7", "--max-tokens",
          "+5", "--require-tee"},
         head + "\n" + field("Model", "m") + field("Input", "URL: https://x/y") + field("Max Price", "2.5e-3 VLKR") +
             field("TEE Required", "Yes") + field("Temperature", "0.70") + field("Max Tokens", "5") + tail,
         "Error: IO error: not a terminal\n"},
        {{"inference", "request", "m", "HTTPS://X", "--temperature", "nan"},
         head + "\n" + field("Model", "m") + field("Input", "HTTPS://X") + field("Max Price", "1.0 VLKR") +
             field("Temperature", "NaN") + tail,
         "Error: IO error: not a terminal\n"},
        {{"inference", "request", "m", std::string(100, 'a')},
         head + "\n" + field("Model", "m") + field("Input", std::string(100, 'a')) + field("Max Price", "1.0 VLKR") +
             tail,
         "Error: IO error: not a terminal\n"},
        {{"inference", "request", "m", long_text},
         head + "\n" + field("Model", "m") + field("Input", std::string(97, 'a') + "...") +
             field("Max Price", "1.0 VLKR") + tail,
         "Error: IO error: not a terminal\n"},
        {{"inference", "request", "m", long_url},
         head + "\n" + field("Model", "m") + field("Input", "URL: " + long_url) + field("Max Price", "1.0 VLKR") +
             tail,
         "Error: IO error: not a terminal\n"},
        // The working directory is the run's home: ".velkor" does not exist,
        // "." does.
        {{"inference", "request", "m", "."},
         head + "\n" + field("Model", "m") + field("Input", "File: .") + field("Max Price", "1.0 VLKR") + tail,
         "Error: IO error: not a terminal\n"},
    };
    for (const auto& row : rows) {
        // Word 3 is the input text in each row; the cut to 20 characters keeps the long inputs
        // from filling the failure message.
        SCOPED_TRACE(row.args.at(3).substr(0, 20));
        const RunResult r = run_without_terminal(row.args, node.url());
        EXPECT_EQ(r.status, 1) << r;
        EXPECT_EQ(r.out, row.out) << r;
        EXPECT_EQ(r.err, row.err) << r;
    }
    // One node serves all the rows, so this single check after the loop shows that none of them
    // sent a request.
    EXPECT_TRUE(node.requests().empty());
}

// The long input cut keeps whole characters: 96 ASCII bytes then a
// three-byte character across byte 97.
TEST(InferenceRequest, TheInputCutKeepsWholeCharacters) {
    FakeNode node;
    // The input has 96 + 3 + 10 = 109 bytes, enough to be cut. A plain cut at 97 bytes would keep
    // the first of the three bytes of the euro sign and print invalid UTF-8, so the text must
    // shrink to 96 before the dots are added. A cut counted in characters would keep the whole
    // sign as number 97, so the expected text also fixes that bytes are counted.
    const std::string input = std::string(96, 'a') + "\u20ac" + std::string(10, 'b');
    const RunResult r = run_without_terminal({"inference", "request", "m", input}, node.url());
    EXPECT_NE(r.out.find(field("Input", std::string(96, 'a') + "...")), std::string::npos) << r;
}

// The output stands beside the full result so that callers can unpack both in one line and use
// `out` in searches and failure messages. It is a copy of `result.out`, not a second stream.
struct Interaction {
    std::string out;
    RunResult result;
};

// Runs `request` on a terminal and answers the confirmation with `answer`.
Interaction answer_prompt(const std::vector<std::string>& args, const std::string& answer, TempHome& home) {
    // Unlike `run_without_terminal`, this adds no `--rpc`, so callers must put the node's address
    // among their own arguments.
    std::vector<std::string> argv = {VELKOR_BINARY};
    argv.insert(argv.end(), args.begin(), args.end());
    // The program works inside the caller's home. That home is passed in by reference because the
    // tests read or look for the output file there after this function has returned.
    PtySession s(argv, make_env({}, &home), home.path());
    // Waiting for the question first means the answer is typed only once the program has asked.
    // The check is not fatal because a fatal one needs a function that returns void; after a
    // timeout the run goes on and the later checks fail as well.
    EXPECT_TRUE(s.expect("Submit inference request?")) << s.output();
    // Sent as given, so callers include the newline that ends the line.
    s.send(answer);
    RunResult r = s.wait();
    return {r.out, r};
}

// One accepted request with members of mixed quality in its answer. Usable ones get a line:
// `latency` 2 becomes `2.00 seconds`, and the provider keeps its first and last eight characters,
// `0x123456...cdef1234`. An `input_tokens` of -1 and an `enclave_id` that is a number must leave
// no line, yet must not stop the rest from being shown.
TEST(InferenceRequest, ConfirmedRequestSendsTheTextsAsTypedAndShowsTheAnswer) {
    FakeNode node;
    TempHome home;
    node.on("velkor_inferenceRequest")
        .result(json::parse(R"({"response":"Hello","request_id":"r1","provider":"0x1234567890abcdef1234",)"
                            R"("latency":2,"input_tokens":-1,"output_tokens":7,"actual_price":"0.5",)"
                            R"("attestation":{"vendor":"intel","enclave_id":7}})"));
    // No `in.txt` is created in the home, so the word names no file and has to reach the node as
    // the input text itself. `out.txt` is relative and ends up in the same home.
    const auto [out, r] = answer_prompt({"inference", "request", "m", "in.txt", "--require-tee", "--output-file",
                                         "out.txt", "--max-price", "2.5e-3", "--rpc", node.url()},
                                        "y\n", home);
    EXPECT_EQ(r.status, 0) << out;
    const auto sent = node.requests_for("velkor_inferenceRequest");
    // Fatal, because the next check indexes the first request.
    ASSERT_EQ(sent.size(), 1u);
    // The price travels as the text that was typed, `"2.5e-3"`, so no conversion can change it.
    // `temperature` and `max_tokens` were not given and are sent as null; leaving them out would
    // change the body.
    EXPECT_EQ(sent[0].body, rpc_body("velkor_inferenceRequest",
                                     R"({"model_id":"m","input":"in.txt","max_price":"2.5e-3","require_tee":true,)"
                                     R"("temperature":null,"max_tokens":null})"));
    // Searches for pieces in sequence, since terminal output also holds the question and other
    // text that this test does not pin. The attestation wording matters: it has to say that the
    // claim comes from the node and was not checked by the client.
    EXPECT_TRUE(in_order(out, {success("Inference completed successfully!"), "\n" + header("Response") + "\nHello\n",
                               "\n" + header("Metadata") + "\n", field("Request ID", "r1"),
                               field("Provider", "0x123456...cdef1234"), field("Latency", "2.00 seconds"),
                               field("Output Tokens", "7"), field("Actual Price", "0.5"),
                               "\n" + info("TEE Attestation verified (as reported by the node; not checked by this "
                                           "client)"),
                               field("Vendor", "intel"), "\n" + success("Response saved to: out.txt")}));
    // `in_order` cannot show that something is missing, so the two members with unusable values
    // are checked separately.
    EXPECT_EQ(out.find("Input Tokens"), std::string::npos);
    EXPECT_EQ(out.find("Enclave ID"), std::string::npos);
    // The file holds the bare response, without the newline that follows it on the screen.
    EXPECT_EQ(read_file(home.path() / "out.txt"), "Hello");
}

// Covers the forms an answer can take and when the output file is written. Just a text response is
// saved, including an empty one; an answer shown as JSON is not, even with `--output-file`. Each
// row is checked from four sides: exit status, request, screen and file.
TEST(InferenceRequest, AnswerShapesAndTheOutputFile) {
    struct Row {
        std::string name;
        std::vector<std::string> extra;  // after "inference request m hi"
        std::string answer;              // typed at the prompt
        // Set on the node for each row, also for the cancelled one, so that an unwanted request
        // there would be answered and then caught by the check that nothing was sent.
        json reply;
        std::string params;              // expected; empty: nothing sent
        std::vector<std::string> shown;  // in this order
        std::vector<std::string> absent;
        // An empty text is not the same as no value here: `std::string()` requires a file of zero
        // length, `std::nullopt` requires that no file exists.
        std::optional<std::string> file;  // the output file's content; none: not written
        // Last with a default, so that just the row with the write failure has to name it.
        // Declining the question therefore counts as success, with status 0.
        int status = 0;
    };
    // The start of the body that the sending rows share. It ends in a comma, so each row must
    // append `temperature`, `max_tokens` and the closing brace, in that order, because the bodies
    // are compared exactly.
    const std::string base = R"({"model_id":"m","input":"hi","max_price":"1.0","require_tee":false,)";
    // A bare newline accepts, so yes is the default answer. In the first row 0.7 is again sent in
    // its widened single-precision form, and a token limit of 0 is sent as 0, not treated as
    // missing. The attestation in the third row is not shown, because `--require-tee` was not
    // given. The last row names a directory that does not exist: the request is already answered
    // by then, so the metadata must still appear before the error and the status is 1.
    const Row rows[] = {
        {"the default answer is yes; temperature widened; output as JSON; no file for it",
         {"--temperature", "0.7", "--max-tokens", "0", "--output-file", "o.txt"},
         "\n",
         json::parse(R"({"output":{"k":1}})"),
         base + R"("temperature":0.699999988079071,"max_tokens":0})",
         {header("Response") + "\n{\n  \"k\": 1\n}\n"},
         {"Model inference completed", "Response saved"},
         std::nullopt},
        {"an answer that is no object",
         {},
         "y\n",
         json::array({1}),
         base + R"("temperature":null,"max_tokens":null})",
         {header("Response") + "\nModel inference completed. Response data received.\n", header("Metadata")},
         {"Request ID"},
         std::nullopt},
        {"an empty response writes an empty file; attestation ignored without --require-tee",
         {"--output-file", "o.txt"},
         "yes\n",
         json::parse(R"({"response":"","attestation":{"vendor":"v"}})"),
         base + R"("temperature":null,"max_tokens":null})",
         {header("Response") + "\n\n", success("Response saved to: o.txt")},
         {"Attestation", "Vendor"},
         std::string()},
        {"no: cancelled, nothing sent",
         {},
         "n\n",
         json::object(),
         "",
         {warning("Request cancelled")},
         {"Inference completed"},
         std::nullopt},
        {"a file that cannot be written fails after everything else is shown",
         {"--output-file", "missing/o.txt"},
         "y\n",
         json::parse(R"({"response":"x","request_id":"r"})"),
         base + R"("temperature":null,"max_tokens":null})",
         {field("Request ID", "r"), "Error: cannot write missing/o.txt\n\nCaused by:\n    No such file or directory (os error 2)"},
         {"Response saved"},
         std::nullopt,
         1},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        // A fresh node and home for each row. With shared ones the request count would add up, and
        // an `o.txt` left by one row would make the next row's check for a missing file fail.
        FakeNode node;
        TempHome home;
        node.on("velkor_inferenceRequest").result(row.reply);
        std::vector<std::string> args = {"inference", "request", "m", "hi", "--rpc", node.url()};
        args.insert(args.end(), row.extra.begin(), row.extra.end());
        const auto [out, r] = answer_prompt(args, row.answer, home);
        EXPECT_EQ(r.status, row.status) << out;
        const auto sent = node.requests();
        // Stands for the row where the user says no: the test asks for all requests, not those of
        // one method, so a call of another kind would be caught too.
        if (row.params.empty()) {
            EXPECT_TRUE(sent.empty());
        } else {
            // More than one request is an error too, so a call that was repeated for a single
            // confirmation would fail here.
            ASSERT_EQ(sent.size(), 1u);
            EXPECT_EQ(sent[0].body, rpc_body("velkor_inferenceRequest", row.params));
        }
        EXPECT_TRUE(in_order(out, row.shown)) << out;
        // A piece that must not appear is searched in the whole output, including what was printed
        // before the question.
        for (const auto& a : row.absent) EXPECT_EQ(out.find(a), std::string::npos) << a;
        // The same path is checked for each row, whatever it asked for. For the row that names
        // `missing/o.txt` this shows that the program does not fall back to writing in the working
        // directory.
        const fs::path file = home.path() / "o.txt";
        if (row.file) {
            EXPECT_EQ(read_file(file), *row.file);
        } else {
            EXPECT_FALSE(fs::exists(file));
        }
    }
}

}  // namespace
}  // namespace velkor::test
