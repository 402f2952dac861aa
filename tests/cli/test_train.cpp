// `train` against the fake node: per sub-command the exact request and what
// is printed, answers of odd shapes read with their fallbacks, documents
// forwarded as they are or refused before anything is sent, and the parser's
// refusals.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "command_case.hpp"
#include "support/file_util.hpp"

namespace velkor::test {
namespace {

namespace fs = std::filesystem;

// The post-task rows fix an order of steps. The spec is read first, so a missing file gives an
// error and no header; the header is printed before the call, so a node error still leaves it on
// the output. Params keep their own order: --syncer-address typed before --spec still lands after
// task_spec. An option not given leaves its key out, while one given as an empty string is sent as
// such.
TEST(Train, TasksAndRuns) {
    // Must live until the rows have run: a command opens its fixture by path when its row is
    // checked, not when the table is built.
    TempHome files;
    const fs::path spec = files.path() / "spec.json";
    // An array at the top level shows that the spec need not be an object: the rows expect it
    // parsed and placed under task_spec as [1,2].
    write_fixture(spec, "[1, 2]\n");

    // The list-runs row mixes one full run with odd ones. The round 18446744073709551615 is the
    // largest unsigned 64-bit value and must print digit for digit, which a trip through a double
    // would spoil. A round of 3.0 or -1 is no unsigned integer and reads as 0; trainers counts
    // only as an array, so {} gives 0. The bare 7 still gets its line, with "?" for id and status,
    // so the number of lines equals the number of elements.
    const CommandCase rows[] = {
        {.name = "post-task: only the task text",
         .args = {"train", "post-task", "--spec", spec.string()},
         .method = "velkor_training_postTask",
         .params = R"({"task_spec":[1,2]})",
         .reply = json::parse(R"({"task_id":"t1","status":"open"})"),
         .out = header("Post Training Task") + success("Task posted!") + field("Task ID", "t1") +
                field("Status", "open")},
        {.name = "post-task: the syncer options in their places; an answer that is no object",
         .args = {"train", "post-task", "--syncer-address", "0x00", "--spec", spec.string()},
         .method = "velkor_training_postTask",
         .params = R"({"task_spec":[1,2],"syncer_address":"0x00"})",
         .reply = "x",
         .out = header("Post Training Task") + success("Task posted!") + field("Task ID", "") + field("Status", "")},
        {.name = "post-task: both syncer options",
         .args = {"train", "post-task", "--spec", spec.string(), "--syncer-did", "d", "--syncer-address", ""},
         .method = "velkor_training_postTask",
         .params = R"({"task_spec":[1,2],"syncer_did":"d","syncer_address":""})",
         .reply = json::object(),
         .out = header("Post Training Task") + success("Task posted!") + field("Task ID", "") + field("Status", "")},
        {.name = "post-task: a failed call leaves the header",
         .args = {"train", "post-task", "--spec", spec.string()},
         .method = "velkor_training_postTask",
         .params = R"({"task_spec":[1,2]})",
         .error = kNodeBoom,
         .out = header("Post Training Task"),
         .status = 1,
         .err = "Error: RPC error [-32000]: boom\n"},
        {.name = "post-task: a missing spec prints nothing",
         .args = {"train", "post-task", "--spec", "no/spec.json"},
         .status = 1,
         .err = "Error: read spec file 'no/spec.json': No such file or directory (os error 2)\n"},
        {.name = "list-runs: counts, fallbacks and a long task id",
         .args = {"train", "list-runs"},
         .method = "velkor_training_listRuns",
         .params = "{}",
         .reply = json::parse(R"({"runs":[
             {"task_id":"a-task-id-longer-than-twenty","status":"syncing","current_round":18446744073709551615,
              "trainers":["a","b","c"]},
             {"current_round":3.0,"trainers":{}},
             {"current_round":-1},
             7]})"),
         .out = header("Training Runs") +
                field("a-task-id-longer-than-twenty", "status=syncing, round=18446744073709551615, trainers=3") +
                field("?", "status=?, round=0, trainers=0") + field("?", "status=?, round=0, trainers=0") +
                field("?", "status=?, round=0, trainers=0")},
        {.name = "list-runs: JSON in upper case is text; no runs",
         .args = {"train", "list-runs", "--format", "JSON"},
         .method = "velkor_training_listRuns",
         .params = "{}",
         .reply = json::parse(R"({"runs":[]})"),
         .out = header("Training Runs") + info("No active training runs.")},
        {.name = "list-runs: json prints the answer only",
         .args = {"train", "list-runs", "--format", "json"},
         .method = "velkor_training_listRuns",
         .params = "{}",
         .reply = json::parse(R"({"runs":[]})"),
         .out = "{\n  \"runs\": []\n}\n"},
        {.name = "get-run",
         .args = {"train", "get-run", "--task-id", "t1"},
         .method = "velkor_training_getRun",
         .params = R"({"task_id":"t1"})",
         .reply = json::parse(R"({"b":1,"a":2})"),
         .out = "{\n  \"b\": 1,\n  \"a\": 2\n}\n"},
        {.name = "get-receipt",
         .args = {"train", "get-receipt", "--task-id", "t1"},
         .method = "velkor_training_getReceipt",
         .params = R"({"task_id":"t1"})",
         .reply = json::object(),
         .out = "{}\n"},
        {.name = "get-receipt: a null answer is an empty response",
         .args = {"train", "get-receipt", "--task-id", "t1"},
         .method = "velkor_training_getReceipt",
         .params = R"({"task_id":"t1"})",
         .reply = nullptr,
         .status = 1,
         .err = "Error: Empty RPC response\n"},
    };
    // Rows with JSON output expect the answer alone, indented by two spaces and with its keys in
    // the order received (b before a), because a header would stop the output from being parsed.
    // An empty object is a valid answer and prints {}, whereas null counts as no answer and fails
    // with status 1.
    for (const auto& row : rows) check(row);
}

// Documents named by path are read and parsed before the request is made, so the params hold their
// content and a missing file ends the command with no output. In finalize-round the hashes come as
// JSON text on the command line instead and are parsed too: {"0": "ab", "1":"cd"} arrives as an
// object, not as a quoted string, and abc is refused.
TEST(Train, TrainersRoundsAndChallenges) {
    TempHome files;
    const fs::path attestation = files.path() / "att.json";
    write_fixture(attestation, R"({"report":"ab","z":0})");
    const fs::path gradient = files.path() / "g.json";
    write_fixture(gradient, R"({"round":1})");
    const fs::path recomputed = files.path() / "c.json";
    write_fixture(recomputed, "{}");
    // Two rows share this command line so that only the node's answer differs between them. The
    // round 4294967295 is the largest unsigned 32-bit value, and the fragment 0 the smallest, so
    // both ends of the range have to pass the parser.
    const std::vector<std::string> challenge = {"train", "challenge-commitment", "--task-id", "t", "--round", "4294967295",
                                                "--fragment", "0", "--trainer-did", "d", "--recomputed",
                                                recomputed.string()};
    // Round and fragment are expected as JSON numbers, and recomputed as the document's content
    // {}, not the path that was typed.
    const std::string challenge_params =
        R"({"task_id":"t","round":4294967295,"fragment":0,"trainer_did":"d","recomputed":{}})";

    // For decide-round the decision chooses the second line. With wait it is the remaining window,
    // so 1500 is printed and the round 3 beside it is ignored; 1.5 is no integer and leaves the
    // line out. With finalize it is the round, 7. The comparison heeds case: No_quorum is echoed
    // as it came and its round is not shown. An array has no members to read, so the decision
    // becomes "?".
    const CommandCase rows[] = {
        {.name = "enroll-trainer: no attestation key without the option",
         .args = {"train", "enroll-trainer", "--task-id", "t", "--trainer-did", "did:velkor:machine:m"},
         .method = "velkor_training_enrollTrainer",
         .params = R"({"task_id":"t","trainer_did":"did:velkor:machine:m"})",
         .reply = json::object(),
         .out = success("Trainer enrolled!") + field("Trainer count", "0") + field("Status", "")},
        {.name = "enroll-trainer: the attestation last",
         .args = {"train", "enroll-trainer", "--attestation", attestation.string(), "--task-id", "t", "--trainer-did",
                  "d"},
         .method = "velkor_training_enrollTrainer",
         .params = R"({"task_id":"t","trainer_did":"d","attestation":{"report":"ab","z":0}})",
         .reply = json::parse(R"({"trainer_count":2,"status":"ok"})"),
         .out = success("Trainer enrolled!") + field("Trainer count", "2") + field("Status", "ok")},
        {.name = "enroll-trainer: a missing attestation",
         .args = {"train", "enroll-trainer", "--task-id", "t", "--trainer-did", "d", "--attestation", "none.json"},
         .status = 1,
         .err = "Error: read attestation file 'none.json': No such file or directory (os error 2)\n"},
        {.name = "submit-gradient",
         .args = {"train", "submit-gradient", "--gradient", gradient.string()},
         .method = "velkor_training_submitOuterGradient",
         .params = R"({"gradient":{"round":1}})",
         .reply = json::parse(R"({"task_id":"t"})"),
         .out = success("Gradient submitted!") + field("Task ID", "t")},
        {.name = "finalize-round: the hashes parsed; a string root in quotes",
         .args = {"train", "finalize-round", "--task-id", "t", "--round", "4294967295", "--post-step-hashes",
                  R"({"0": "ab", "1":"cd"})"},
         .method = "velkor_training_finalizeRound",
         .params = R"({"task_id":"t","round":4294967295,"post_step_hashes":{"0":"ab","1":"cd"}})",
         .reply = json::parse(R"({"state_root":"00ff"})"),
         .out = success("Round finalized!") + field("State root", "\"00ff\"")},
        {.name = "finalize-round: a null root prints null; no root, no line",
         .args = {"train", "finalize-round", "--task-id", "t", "--round", "0", "--post-step-hashes", "{}"},
         .method = "velkor_training_finalizeRound",
         .params = R"({"task_id":"t","round":0,"post_step_hashes":{}})",
         .reply = json::parse(R"({"state_root":null})"),
         .out = success("Round finalized!") + field("State root", "null")},
        {.name = "finalize-round: hashes that are not JSON",
         .args = {"train", "finalize-round", "--task-id", "t", "--round", "0", "--post-step-hashes", "abc"},
         .status = 1,
         .err = "Error: parse post_step_hashes JSON: "},
        {.name = "decide-round: wait with the remaining window",
         .args = {"train", "decide-round", "--task-id", "t"},
         .method = "velkor_training_decideRound",
         .params = R"({"task_id":"t"})",
         .reply = json::parse(R"({"decision":"wait","remaining_ms":1500,"round":3})"),
         .out = field("Decision", "wait") + field("Grace window remaining (ms)", "1500")},
        {.name = "decide-round: wait without the window",
         .args = {"train", "decide-round", "--task-id", "t"},
         .method = "velkor_training_decideRound",
         .params = R"({"task_id":"t"})",
         .reply = json::parse(R"({"decision":"wait","remaining_ms":1.5})"),
         .out = field("Decision", "wait")},
        {.name = "decide-round: finalize with its round",
         .args = {"train", "decide-round", "--task-id", "t"},
         .method = "velkor_training_decideRound",
         .params = R"({"task_id":"t"})",
         .reply = json::parse(R"({"decision":"finalize","round":7})"),
         .out = field("Decision", "finalize") + field("Round", "7")},
        {.name = "decide-round: a decision in another case, and none at all",
         .args = {"train", "decide-round", "--task-id", "t"},
         .method = "velkor_training_decideRound",
         .params = R"({"task_id":"t"})",
         .reply = json::parse(R"({"decision":"No_quorum","round":7})"),
         .out = field("Decision", "No_quorum")},
        {.name = "decide-round: no decision",
         .args = {"train", "decide-round", "--task-id", "t"},
         .method = "velkor_training_decideRound",
         .params = R"({"task_id":"t"})",
         .reply = json::array(),
         .out = field("Decision", "?")},
        {.name = "challenge-commitment: passed, every measure",
         .args = challenge,
         .method = "velkor_training_challengeCommitment",
         .params = challenge_params,
         .reply = json::parse(R"({"passed":true,"shape_match":true,"mean_loss_rel_delta":0.1234567,
                                   "probe_index_overlap":1,"mean_probe_rel_delta":2,"evicted":true})"),
         .out = header("Challenge Activation Commitment") +
                success("Challenge failed to prove fraud \u2014 commitment verified.") + field("Passed", "true") +
                field("Shape match", "true") + field("Mean loss rel delta", "0.123457") +
                field("Probe index overlap", "1.0000") + field("Mean probe rel delta", "2.000000") +
                field("Evicted", "true")},
        {.name = "challenge-commitment: a text verdict is not passed; odd kinds leave lines out",
         .args = challenge,
         .method = "velkor_training_challengeCommitment",
         .params = challenge_params,
         .reply = json::parse(R"({"passed":"true","shape_match":1,"mean_loss_rel_delta":"0.1"})"),
         .out = header("Challenge Activation Commitment") + success("Challenge succeeded \u2014 trainer evicted.") +
                field("Passed", "false")},
        {.name = "challenge-commitment: a missing document prints nothing",
         .args = {"train", "challenge-commitment", "--task-id", "t", "--round", "1", "--fragment", "2",
                  "--trainer-did", "d", "--recomputed", "gone.json"},
         .status = 1,
         .err = "Error: read recomputed file 'gone.json': No such file or directory (os error 2)\n"},
    };
    // The challenge rows fix number formats and strictness about kinds. The two deltas print with
    // six decimals, so 0.1234567 rounds to 0.123457 and the integer 2 becomes 2.000000; the
    // overlap has four, so 1 becomes 1.0000. Only the boolean true means passed: the string "true"
    // takes the eviction message and prints false. A shape_match of 1 or a delta sent as text
    // drops its line instead of being converted.
    for (const auto& row : rows) check(row);
}

// The manifest hash is printed as JSON text, so a string keeps its quotes: ab12 shows as "ab12".
// The envelope line needs an array, whose length it prints: two empty objects give 2, while the
// plain number 2 gives no line at all.
TEST(Train, SealedManifestsAndTheDaemon) {
    TempHome files;
    const fs::path manifest = files.path() / "m.json";
    write_fixture(manifest, R"({"dataset_ref":"tee://ab"})");
    const fs::path broken = files.path() / "broken.json";
    // An object cut off after its first character exists as a file but fails to parse, which
    // separates this case from a missing file. Its row spells out only the command's own part of
    // the message, up to the colon, and leaves the JSON parser's wording open.
    write_fixture(broken, "{");

    // In daemon-status the running flag decides what follows: false leads to the note about the
    // [training] section, true to the details. Of these only live_trainers has a fallback, 0; a
    // missing trainer_did or a negative maximum such as -2 simply has no line. Unlike post-task,
    // the header waits for the answer, so the node error row expects no output. With --format json
    // even a running value of "yes" passes through untouched.
    const CommandCase rows[] = {
        {.name = "install-sealed-manifest: the hash as JSON text, the envelope count",
         .args = {"train", "install-sealed-manifest", "--manifest", manifest.string()},
         .method = "velkor_training_installSealedManifest",
         .params = R"({"manifest":{"dataset_ref":"tee://ab"}})",
         .reply = json::parse(R"({"manifest_hash":"ab12","envelopes":[{},{}]})"),
         .out = success("Sealed manifest installed!") + field("Manifest hash", "\"ab12\"") + field("Envelopes", "2")},
        {.name = "install-sealed-manifest: no hash, envelopes that are no array",
         .args = {"train", "install-sealed-manifest", "--manifest", manifest.string()},
         .method = "velkor_training_installSealedManifest",
         .params = R"({"manifest":{"dataset_ref":"tee://ab"}})",
         .reply = json::parse(R"({"envelopes":2})"),
         .out = success("Sealed manifest installed!")},
        {.name = "install-sealed-manifest: a manifest that does not parse",
         .args = {"train", "install-sealed-manifest", "--manifest", broken.string()},
         .status = 1,
         .err = "Error: parse manifest JSON: "},
        {.name = "get-sealed-manifest",
         .args = {"train", "get-sealed-manifest", "--task-id", "t"},
         .method = "velkor_training_getSealedManifest",
         .params = R"({"task_id":"t"})",
         .reply = json::parse(R"({"a":1})"),
         .out = "{\n  \"a\": 1\n}\n"},
        {.name = "daemon-status: not running",
         .args = {"train", "daemon-status"},
         .method = "velkor_getTrainerDaemonStatus",
         .params = "{}",
         .reply = json::parse(R"({"running":false})"),
         .out = header("Trainer Daemon") + field("running", "false") +
                info("No [training] section (or enabled=false) on this node.")},
        {.name = "daemon-status: running with nothing else",
         .args = {"train", "daemon-status"},
         .method = "velkor_getTrainerDaemonStatus",
         .params = "{}",
         .reply = json::parse(R"({"running":true,"max_concurrent_trainers":-2})"),
         .out = header("Trainer Daemon") + field("running", "true") + field("live_trainers", "0")},
        {.name = "daemon-status: running with everything",
         .args = {"train", "daemon-status"},
         .method = "velkor_getTrainerDaemonStatus",
         .params = "{}",
         .reply = json::parse(R"({"running":true,"trainer_did":"d","live_trainers":3,"max_concurrent_trainers":4})"),
         .out = header("Trainer Daemon") + field("running", "true") + field("trainer_did", "d") +
                field("live_trainers", "3") + field("max_concurrent_trainers", "4")},
        {.name = "daemon-status: json",
         .args = {"train", "daemon-status", "--format", "json"},
         .method = "velkor_getTrainerDaemonStatus",
         .params = "{}",
         .reply = json::parse(R"({"running":"yes"})"),
         .out = "{\n  \"running\": \"yes\"\n}\n"},
        {.name = "daemon-status: a node error",
         .args = {"train", "daemon-status"},
         .method = "velkor_getTrainerDaemonStatus",
         .params = "{}",
         .error = kNodeBoom,
         .status = 1,
         .err = "Error: RPC error [-32000]: boom\n"},
    };
    for (const auto& row : rows) check(row);

    check_dead_node({"train", "list-runs"});
}

// Usage errors are a class of their own: they come from the arguments alone, so no node reply is
// set up for these rows.
TEST(Train, TheParserRefusesBeforeAnythingIsSent) {
    struct Row {
        std::vector<std::string> args;
        // A fragment that the error text must contain: the option at fault, the rejected value, or
        // a few words of the reason.
        std::string err_holds;
    };
    // The numeric rows sit just outside what is accepted: 4294967296 is one above the round that
    // passes in the finalize-round row. -1 is written as --round=-1 so that it is taken as the
    // option's value and not as an option itself. The post-task row gives both optional syncer
    // options to show that they do not make up for the required --spec. The file r need not exist,
    // as 1.5 is refused before it would be opened.
    const Row rows[] = {
        {{"train", "post-task", "--syncer-did", "d", "--syncer-address", "a"}, "--spec"},
        {{"train", "get-run"}, "--task-id"},
        {{"train", "get-receipt", "--task-id", "a", "--task-id", "b"}, "cannot be used multiple times"},
        {{"train", "finalize-round", "--task-id", "t", "--round", "4294967296", "--post-step-hashes", "{}"},
         "4294967296"},
        {{"train", "finalize-round", "--task-id", "t", "--round=-1", "--post-step-hashes", "{}"}, "-1"},
        {{"train", "challenge-commitment", "--task-id", "t", "--round", "1", "--fragment", "1.5", "--trainer-did", "d",
          "--recomputed", "r"},
         "1.5"},
        {{"train", "challenge-commitment", "--task-id", "t", "--round", "1", "--fragment", "1", "--trainer-did", "d"},
         "--recomputed"},
        {{"train", "install-sealed-manifest"}, "--manifest"},
        {{"train", "daemon-status", "--json"}, "--json"},
    };
    for (const auto& row : rows) {
        // Element 0 is "train" in each row, so element 1, the sub-command, is what tells failures
        // apart. A row holding the group word alone would make at() throw, which is why that case
        // is run separately below.
        SCOPED_TRACE(row.args.at(1));
        check_usage_error(row.args, row.err_holds);
    }
    const RunResult empty = run_velkor({"train"});
    // Status 2 marks a usage error, as against status 1 for a command that was understood but
    // failed.
    EXPECT_EQ(empty.status, 2) << empty;
    // The help goes to the error stream. Finding one sub-command's name there is enough to show
    // that the list was printed.
    EXPECT_NE(empty.err.find("daemon-status"), std::string::npos) << empty;
}

}  // namespace
}  // namespace velkor::test
