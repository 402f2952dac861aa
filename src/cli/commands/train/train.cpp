/*
 * Turns a parsed `train` sub-command into one JSON-RPC call through frame::run and prints the
 * answer. The tables at the top bind option names to record fields, run_train visits the parsed
 * variant, and overload resolution picks the matching `run`. That overload gathers parameters,
 * loading any JSON document first, and hands frame::run a method name, the parameters and usually
 * a print callback. The print helpers read the answer by key and tolerate absent or oddly typed
 * members. No state is shared between commands, so a new one needs a record, a table, a variant
 * alternative and a `run` overload.
 */
#include "cli/commands/train/train.hpp"

#include <cstdio>
#include <string_view>

#include "cli/args.hpp"
#include "cli/commands/words.hpp"
#include "cli/frame.hpp"
#include "cli/output.hpp"
#include "cli/readers.hpp"
#include "types/error.hpp"

namespace velkor::cli::train {

// The defaults named in the help texts are not filled in here. Both syncer fields are
// std::optional and travel unchanged to add_opt in the matching `run`, so this table must not give
// them a default of its own.
VELKOR_ARGS(TrainPostTaskCmd,
    opt<&Self::spec>("spec", "spec").help("Path to a JSON file containing a `TrainingTaskSpec`"),
    opt<&Self::syncer_did>("syncer_did", "syncer-did")
        .help("Optional syncer DID (defaults to a deterministic value derived from task_id)"),
    opt<&Self::syncer_address>("syncer_address", "syncer-address")
        .help("Optional syncer address (32-byte hex; defaults to all-zero)"),
    args::rpc<&Self::rpc>())

VELKOR_ARGS(TrainListRunsCmd,
    args::rpc<&Self::rpc>(),
    args::format<&Self::format>())

VELKOR_ARGS(TrainGetRunCmd,
    opt<&Self::task_id>("task_id", "task-id").help("Task ID to look up"),
    args::rpc<&Self::rpc>())

VELKOR_ARGS(TrainGetReceiptCmd,
    opt<&Self::task_id>("task_id", "task-id").help("Task ID to look up"),
    args::rpc<&Self::rpc>())

VELKOR_ARGS(TrainEnrollCmd,
    opt<&Self::task_id>("task_id", "task-id").help("Task ID to enroll into"),
    opt<&Self::trainer_did>("trainer_did", "trainer-did").help("Trainer DID (`did:velkor:machine:...`)"),
    opt<&Self::attestation>("attestation", "attestation")
        .help("Path to JSON file containing a `TrainingAttestation`. Required for Confidential tier, where the "
              "report is verified against pinned vendor roots and must commit to the enclave key the sponsor "
              "sealed to. The expected key and measurement come from the sealed manifest, so there is nothing "
              "else to pass"),
    args::rpc<&Self::rpc>())

VELKOR_ARGS(TrainSubmitGradientCmd,
    opt<&Self::gradient>("gradient", "gradient").help("Path to a JSON file containing an `OuterGradient`"),
    args::rpc<&Self::rpc>())

VELKOR_ARGS(TrainFinalizeRoundCmd,
    opt<&Self::task_id>("task_id", "task-id").help("Task ID"),
    opt<&Self::round>("round", "round").help("Round number to finalize"),
    opt<&Self::post_step_hashes>("post_step_hashes", "post-step-hashes")
        .help("JSON map: fragment index \u2192 hex hash"),
    args::rpc<&Self::rpc>())

VELKOR_ARGS(TrainDecideRoundCmd,
    opt<&Self::task_id>("task_id", "task-id").help("Task ID to query"),
    args::rpc<&Self::rpc>())

VELKOR_ARGS(TrainChallengeCommitmentCmd,
    opt<&Self::task_id>("task_id", "task-id").help("Task ID of the run"),
    opt<&Self::round>("round", "round").help("Round of the buffered gradient"),
    opt<&Self::fragment>("fragment", "fragment").help("Fragment index of the buffered gradient"),
    opt<&Self::trainer_did>("trainer_did", "trainer-did").help("DID of the trainer being challenged"),
    opt<&Self::recomputed>("recomputed", "recomputed")
        .help("Path to a JSON file containing the recomputed `ActivationCommitment`"),
    args::rpc<&Self::rpc>())

VELKOR_ARGS(TrainInstallSealedManifestCmd,
    opt<&Self::manifest>("manifest", "manifest").help("Path to a JSON file containing a `SealedDatasetManifest`"),
    args::rpc<&Self::rpc>())

VELKOR_ARGS(TrainGetSealedManifestCmd,
    opt<&Self::task_id>("task_id", "task-id").help("Task ID"),
    args::rpc<&Self::rpc>())

VELKOR_ARGS(TrainDaemonStatusCmd,
    args::rpc<&Self::rpc>(),
    args::format<&Self::format>())

VELKOR_SUBCOMMANDS(TrainCommand,
    {"post-task", "Post a new training task spec (sponsor flow)"},
    {"list-runs", "List all active training runs the node is syncing"},
    {"get-run", "Look up a single run by task_id"},
    {"get-receipt", "Look up a sealed receipt by task_id"},
    {"enroll-trainer", "Enroll a trainer DID into a run"},
    {"submit-gradient", "Submit an outer gradient (trainer flow)"},
    {"finalize-round", "Finalize the current round (syncer flow)"},
    {"decide-round",
     "Ask the syncer whether the current round should finalize, wait, or advance on a no-endorsement certificate "
     "given the grace window"},
    {"challenge-commitment",
     "Challenge a buffered gradient's activation commitment against a re-executed one (Open-tier fraud-proof "
     "flow)"},
    {"install-sealed-manifest", "Install a sponsor's sealed-shard manifest for a Confidential-tier run"},
    {"get-sealed-manifest", "Look up the installed sealed-shard manifest for a task"},
    {"daemon-status", "Report the trainer auto-provisioning daemon status on the node"})

namespace {


// A field line of the member as compact JSON, only when the member is there.
void print_json_member(std::string_view label, const ordered_json& answer, std::string_view key) {
    // The member is printed whatever JSON type it has, so the callers showing a state root or a
    // manifest hash need not assume that it is a string.
    if (const ordered_json* v = json_member(answer, key)) print_field(label, frame::json_form(*v));
}

// A field line of the member in fixed-point with `decimals` digits, only
// when the member is a number.
void print_decimal_member(std::string_view label, const ordered_json& answer, std::string_view key, int decimals) {
    // The optional keeps a missing number apart from a real 0, which is still printed, for example
    // as 0.000000 with six decimals.
    const std::optional<double> v = json_member_f64(answer, key);
    if (!v) return;
    // Fixed-point output of a huge double is long: the largest finite value has 309 digits before
    // the point. With a sign, the point, six decimals and the terminator that makes 318 bytes,
    // which fits. Asking for far more decimals would need a larger buffer, since snprintf cuts the
    // text at the buffer's size.
    char buf[400];
    // The `*` takes the precision from `decimals`, and the value is rounded rather than cut:
    // 0.12345678 gives 0.123457 with 6 and 0.1235 with 4.
    std::snprintf(buf, sizeof buf, "%.*f", decimals, *v);
    print_field(label, buf);
}

void print_flag_member(std::string_view label, const ordered_json& answer, std::string_view key) {
    // The condition tests whether a boolean was found, and `*v` is its value. Testing the value
    // instead would drop the line for false, which is a result worth showing.
    if (auto v = json_member_bool(answer, key)) print_field(label, *v ? "true" : "false");
}

// Serves as the text printer that list-runs passes to frame::by_format. One line is printed per
// run, in the order of the answer's array.
void print_runs(const ordered_json& answer) {
    print_header("Training Runs");
    const ordered_json& runs = json_member_or_null(answer, "runs");
    // A missing `runs` member arrives here as a JSON null, so absent, wrongly typed and empty
    // lists all end in the same message. The array test also guards the loop below, which expects
    // run objects as elements.
    if (!runs.is_array() || runs.empty()) {
        print_info("No active training runs.");
        return;
    }
    for (const auto& run : runs) {
        // The trainers are counted here from the array itself; a missing or non-array member
        // counts as 0 and does not stop the listing. A run "t1" with status "active",
        // current_round 3 and two trainers gives the label t1 and the value "status=active,
        // round=3, trainers=2".
        const ordered_json& trainers = json_member_or_null(run, "trainers");
        print_field(text_or(run, "task_id", "?"),
                    "status=" + text_or(run, "status", "?") +
                        ", round=" + std::to_string(count_or(run, "current_round")) +
                        ", trainers=" + std::to_string(trainers.is_array() ? trainers.size() : 0));
    }
}

void print_daemon(const ordered_json& answer) {
    print_header("Trainer Daemon");
    // Comparing the JSON value with `true` accepts nothing but a JSON boolean true. A missing
    // member, a null or the string "true" all count as not running, and no conversion can throw.
    const bool running = json_member_or_null(answer, "running") == true;
    print_field("running", running ? "true" : "false");
    // A daemon that is not running has no trainer figures to show, so the output ends with the
    // hint and the members below are not read.
    if (!running) {
        print_info("No [training] section (or enabled=false) on this node.");
        return;
    }
    // The type is tested before text_or is called, so a missing or null DID leaves the line out
    // instead of showing a fallback text.
    if (json_member_or_null(answer, "trainer_did").is_string()) print_field("trainer_did", text_or(answer, "trainer_did"));
    print_field("live_trainers", std::to_string(count_or(answer, "live_trainers")));
    // Unlike the live count, which is printed for each running daemon, the limit appears only when
    // the answer holds a usable number. A limit of 0 is still shown, because the condition tests
    // presence and not the value.
    if (auto max = json_member_u64(answer, "max_concurrent_trainers")) print_field("max_concurrent_trainers", std::to_string(*max));
}

// The decision word selects which further member is worth reading. With
// {"decision":"wait","remaining_ms":1500} the output is the decision and then 1500 for the grace
// window; a word outside the three handled below, or the fallback "?", prints the decision line
// alone.
void print_decision(const ordered_json& answer) {
    const std::string decision = text_or(answer, "decision", "?");
    print_field("Decision", decision);
    if (decision == "wait") {
        if (auto ms = json_member_u64(answer, "remaining_ms")) print_field("Grace window remaining (ms)", std::to_string(*ms));
    } else if (decision == "finalize" || decision == "no_quorum") {
        // Both outcomes are reported with a round number, so they share a branch. The line is
        // dropped when the answer carries no such number, leaving the decision itself visible.
        if (auto round = json_member_u64(answer, "round")) print_field("Round", std::to_string(*round));
    }
}

void print_challenge(const ordered_json& answer) {
    // `passed` speaks of the commitment and not of the challenger: true means the commitment held
    // up against the recomputed one, so the challenge failed. Keep this direction in mind when
    // changing the two messages.
    const bool passed = json_member_or_null(answer, "passed") == true;
    print_success(passed ? "Challenge failed to prove fraud \u2014 commitment verified."
                         : "Challenge succeeded \u2014 trainer evicted.");
    print_field("Passed", passed ? "true" : "false");
    print_flag_member("Shape match", answer, "shape_match");
    // The deltas get six decimals and the overlap four, so a small difference such as 0.0000123
    // still shows as 0.000012, while an overlap of 0.95 reads 0.9500. Each measurement the answer
    // leaves out simply loses its line.
    print_decimal_member("Mean loss rel delta", answer, "mean_loss_rel_delta", 6);
    print_decimal_member("Probe index overlap", answer, "probe_index_overlap", 4);
    print_decimal_member("Mean probe rel delta", answer, "mean_probe_rel_delta", 6);
    print_flag_member("Evicted", answer, "evicted");
}

// ------------------------------------------------------------------ the sub-commands

void run(const TrainPostTaskCmd& c) {
    // The document is loaded before frame::run is entered, so the header, the spinner and the call
    // all come after the file work. It is then moved into the parameters, since a spec can be
    // large and is not needed here again.
    ordered_json spec = read_json_payload_file(c.spec, "spec");
    // Designated initializers must follow the declaration order of the frame's fields, so a new
    // field cannot be slotted in just anywhere. This is the one command here that sets `kind`; the
    // others leave it at its default.
    frame::run(c.rpc, {.method = "velkor_training_postTask",
                       .params = frame::Params()
                                     .add("task_spec", std::move(spec))
                                     .add_opt("syncer_did", c.syncer_did)
                                     .add_opt("syncer_address", c.syncer_address),
                       .header = "Post Training Task",
                       .spinner = "Submitting...",
                       .print = [](const ordered_json& answer) {
                           print_success("Task posted!");
                           print_field("Task ID", text_or(answer, "task_id"));
                           print_field("Status", text_or(answer, "status"));
                       },
                       .kind = CallKind::Work});
}

void run(const TrainListRunsCmd& c) {
    // by_format receives both the chosen format and the text printer, so the choice between them
    // is made there and print_runs never sees the format. The call takes no parameters.
    frame::run(c.rpc, {.method = "velkor_training_listRuns", .print = frame::by_format(c.format, print_runs)});
}

void run(const TrainGetRunCmd& c) {
    // Without a `print` callback the presentation of the answer is left to frame::run. The receipt
    // and sealed-manifest lookups below work the same way.
    frame::run(c.rpc, {.method = "velkor_training_getRun", .params = frame::Params().add("task_id", c.task_id)});
}

// A null answer cannot arrive: the RPC road reports it as an empty response.
void run(const TrainGetReceiptCmd& c) {
    frame::run(c.rpc, {.method = "velkor_training_getReceipt", .params = frame::Params().add("task_id", c.task_id)});
}

void run(const TrainEnrollCmd& c) {
    // The parameters are built step by step because the attestation file is read only when its
    // option was given. take() then hands the finished set to the frame.
    frame::Params params;
    params.add("task_id", c.task_id).add("trainer_did", c.trainer_did);
    // Without the option the key is left out altogether rather than sent as null. The tier of the
    // run is not known at this point, so the command does not decide whether an attestation is
    // needed.
    if (c.attestation) params.add("attestation", read_json_payload_file(*c.attestation, "attestation"));
    frame::run(c.rpc, {.method = "velkor_training_enrollTrainer",
                       .params = params.take(),
                       .print = [](const ordered_json& answer) {
                           print_success("Trainer enrolled!");
                           print_field("Trainer count", std::to_string(count_or(answer, "trainer_count")));
                           print_field("Status", text_or(answer, "status"));
                       }});
}

void run(const TrainSubmitGradientCmd& c) {
    ordered_json gradient = read_json_payload_file(c.gradient, "gradient");
    frame::run(c.rpc, {.method = "velkor_training_submitOuterGradient",
                       .params = frame::Params().add("gradient", std::move(gradient)),
                       .print = [](const ordered_json& answer) {
                           print_success("Gradient submitted!");
                           print_field("Task ID", text_or(answer, "task_id"));
                       }});
}

void run(const TrainFinalizeRoundCmd& c) {
    // Declared outside the try block so that the parsed value outlives it and can be moved into
    // the parameters below.
    ordered_json hashes;
    try {
        // The option holds the JSON text itself and not a path, unlike the document options of the
        // other commands. Only its syntax is checked here; the index-to-hash shape described in
        // the help is not.
        hashes = parse_json(c.post_step_hashes);
    } catch (const Error& e) {
        // The message and its causes are flattened into one line, because the new error is built
        // from a single string and the causes would otherwise be lost. A message "bad JSON" with
        // the cause "unexpected end" becomes "parse post_step_hashes JSON: bad JSON: unexpected
        // end".
        std::string text = e.message();
        for (const auto& cause : e.causes()) text += ": " + cause;
        throw Error("parse post_step_hashes JSON: " + text);
    }
    frame::run(c.rpc, {.method = "velkor_training_finalizeRound",
                       .params = frame::Params()
                                     .add("task_id", c.task_id)
                                     .add("round", c.round)
                                     .add("post_step_hashes", std::move(hashes)),
                       .print = [](const ordered_json& answer) {
                           print_success("Round finalized!");
                           print_json_member("State root", answer, "state_root");
                       }});
}

void run(const TrainDecideRoundCmd& c) {
    // No round is sent: the task ID is the sole parameter, and the round, if there is one to show,
    // comes back in the answer for print_decision.
    frame::run(c.rpc, {.method = "velkor_training_decideRound",
                       .params = frame::Params().add("task_id", c.task_id),
                       .print = print_decision});
}

void run(const TrainChallengeCommitmentCmd& c) {
    ordered_json recomputed = read_json_payload_file(c.recomputed, "recomputed");
    // Task, round, fragment and trainer DID together single out the buffered gradient, and
    // `recomputed` is the commitment it is compared with. Dropping one of the four would leave the
    // target ambiguous.
    frame::run(c.rpc, {.method = "velkor_training_challengeCommitment",
                       .params = frame::Params()
                                     .add("task_id", c.task_id)
                                     .add("round", c.round)
                                     .add("fragment", c.fragment)
                                     .add("trainer_did", c.trainer_did)
                                     .add("recomputed", std::move(recomputed)),
                       .header = "Challenge Activation Commitment",
                       .spinner = "Submitting...",
                       .print = print_challenge});
}

void run(const TrainInstallSealedManifestCmd& c) {
    ordered_json manifest = read_json_payload_file(c.manifest, "manifest");
    frame::run(c.rpc, {.method = "velkor_training_installSealedManifest",
                       .params = frame::Params().add("manifest", std::move(manifest)),
                       .print = [](const ordered_json& answer) {
                           print_success("Sealed manifest installed!");
                           print_json_member("Manifest hash", answer, "manifest_hash");
                           const ordered_json& envelopes = json_member_or_null(answer, "envelopes");
                           // An empty array prints 0, while a missing or non-array member prints
                           // no line at all. That differs from the trainer count in print_runs,
                           // where the number is part of a longer text and needs a value.
                           if (envelopes.is_array()) print_field("Envelopes", std::to_string(envelopes.size()));
                       }});
}

// A null answer cannot arrive: the RPC road reports it as an empty response.
void run(const TrainGetSealedManifestCmd& c) {
    frame::run(c.rpc,
               {.method = "velkor_training_getSealedManifest", .params = frame::Params().add("task_id", c.task_id)});
}

void run(const TrainDaemonStatusCmd& c) {
    // This method name lacks the `training_` part that the other calls in this group carry, so it
    // should not be built from a common prefix.
    frame::run(c.rpc, {.method = "velkor_getTrainerDaemonStatus", .print = frame::by_format(c.format, print_daemon)});
}

}  // namespace

void run_train(const TrainCommand& command) {
    // The generic lambda is instantiated for each alternative of the variant, so the `run`
    // overload is fixed at compile time. Adding a record to TrainCommand without a matching
    // overload fails to compile here instead of failing at run time.
    std::visit([](const auto& c) { run(c); }, command);
}

VELKOR_COMMAND_WORD(TrainCommand, run_train)

}  // namespace velkor::cli::train
