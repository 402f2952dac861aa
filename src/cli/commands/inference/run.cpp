// The run operation of `inference`: one JSON-RPC exchange per sub-command,
// through the common frame, and the printers of the node's answers.
#include <sys/stat.h>

#include <string>
#include <variant>

#include "cli/commands/inference/inference.hpp"
#include "cli/frame.hpp"
#include "cli/output.hpp"
#include "cli/prompt.hpp"
#include "cli/readers.hpp"
#include "cli/shared.hpp"
#include "types/ai_prefix.hpp"
#include "types/error.hpp"
#include "types/utf8.hpp"

namespace velkor::cli::inference {

namespace {

using frame::Errors;
using frame::Params;

// A number with exactly two decimals, as the user reads it: 0.70, NaN, inf.
std::string two_decimals(double value) { return fixed_decimals(value, 2); }

// The compact JSON of a member of an element of a list readout: empty text
// for a missing member or a non-object element.
std::string member_json(const ordered_json& element, std::string_view key) {
    // A member that is present but null is not missing: its pointer is set, so it goes through
    // json_form like any other value.
    const ordered_json* v = json_member(element, key);
    return v == nullptr ? std::string() : frame::json_form(*v);
}

// Strict on purpose: a missing member, null, the number 1 or the text "true" all count as not
// true. The tests must keep this order, since the pointer may be null and get<bool> throws on a
// value that is not a boolean.
bool is_json_true(const ordered_json* v) { return v != nullptr && v->is_boolean() && v->get<bool>(); }

// ------------------------------------------------------------------ request

// How the input is shown: never its contents, and long text cut short.
std::string input_display(const std::string& input) {
    // The file test comes first, so an existing path wins over the URL and plain text forms. Any
    // path that stat can reach counts, directories included. This choice only affects the display;
    // the request carries the input as typed.
    struct stat st {};
    if (::stat(input.c_str(), &st) == 0) return "File: " + input;
    if (input.starts_with("http://") || input.starts_with("https://")) return "URL: " + input;
    if (input.size() <= 100) return input;
    // Sizes are in bytes, not characters: 97 bytes plus the three dots make the limit of 100.
    // Plain ASCII text of 150 bytes shows its first 97. If a three-byte character fills bytes 96
    // to 98, the cut moves back from 97 to 96 and the result is 99 bytes long.
    std::size_t cut = 97;
    // Keep the text valid UTF-8: back up to the start of the character.
    while (cut > 0 && !types::is_char_boundary(input, cut)) --cut;
    return input.substr(0, cut) + "...";
}

// Without a terminal there is nobody to answer, so a scripted run ends here with an error, before
// any request is sent, instead of waiting for input or taking consent for granted.
bool confirm_submission() {
    if (!prompt::terminal_available()) throw Error("IO error: not a terminal");
    // Passed by address, so it has to live until confirm returns.
    const prompt::Theme plain{};
    return prompt::confirm("Submit inference request?", true, &plain);
}

// Each line depends only on its own member: one that is absent or cannot be read as the expected
// type is skipped, and the rest still print.
void print_request_metadata(const ordered_json& answer) {
    if (auto id = json_member_text(answer, "request_id")) print_field("Request ID", *id);
    if (auto provider = json_member_text(answer, "provider")) print_field("Provider", shorten_middle(*provider));
    if (const auto latency = json_member_f64(answer, "latency")) print_field("Latency", two_decimals(*latency) + " seconds");
    if (auto n = json_member_u64(answer, "input_tokens")) print_field("Input Tokens", std::to_string(*n));
    if (auto n = json_member_u64(answer, "output_tokens")) print_field("Output Tokens", std::to_string(*n));
    if (auto price = json_member_text(answer, "actual_price")) print_field("Actual Price", *price);
}

// The node attached an attestation; this client does not check it, so the
// line says whose word it is.
void print_attestation(const ordered_json& attestation) {
    print_blank_line();
    print_info("TEE Attestation verified (as reported by the node; not checked by this client)");
    if (auto vendor = json_member_text(attestation, "vendor")) print_field("Vendor", *vendor);
    if (auto enclave = json_member_text(attestation, "enclave_id")) print_field("Enclave ID", *enclave);
}

// Drives the exchange by hand instead of through frame::run, because it has to ask the user first,
// change the waiting text between steps and save the response afterwards. The order is fixed:
// check the price, show the request, confirm, send, print, save.
void run(const InferenceRequestCmd& c) {
    // Never read again, but it must be a named local built before the first print: it then stays
    // in force for every line up to the return, whereas a temporary would end at once.
    const LinesBesideData lines(c.output_file);
    print_header("Inference Request");
    (void)parse_f64(c.max_price);  // must be a number; sent as typed

    print_blank_line();
    print_field("Model", c.model_id);
    print_field("Input", input_display(c.input));
    print_field("Max Price", c.max_price + " VLKR");
    if (c.require_tee) print_field("TEE Required", "Yes");
    // The float is widened to double before rounding, so 0.7 becomes about 0.69999999 and still
    // shows as 0.70.
    if (c.temperature) print_field("Temperature", two_decimals(*c.temperature));
    if (c.max_tokens) print_field("Max Tokens", std::to_string(*c.max_tokens));
    print_blank_line();

    // Declining is a normal outcome: the function returns without throwing, and neither the client
    // nor the request has been created yet.
    if (!confirm_submission()) {
        print_warning("Request cancelled");
        return;
    }

    // Started only after the question is answered, so the waiting text cannot run into the prompt.
    frame::Waiting waiting("Creating inference request...");
    const RpcClient client = frame::client(c.rpc, CallKind::Work);
    waiting.set_message("Finding available provider...");
    // Settings left out are sent as explicit nulls through add_or_null, unlike the stream and
    // route commands, which use add_opt for theirs.
    const ordered_json answer = frame::send(client, "velkor_inferenceRequest",
                                            Params()
                                                .add("model_id", c.model_id)
                                                .add("input", c.input)
                                                .add("max_price", c.max_price)
                                                .add("require_tee", c.require_tee)
                                                .add_or_null("temperature", c.temperature)
                                                .add_or_null("max_tokens", c.max_tokens));
    waiting.set_message("Receiving response...");
    // Must come before the first result line, or the waiting text would mix with the output.
    waiting.clear();
    print_success("Inference completed successfully!");

    print_blank_line();
    print_header("Response");
    print_blank_line();
    // Kept for the whole function, because the same text is printed now and written to the file at
    // the end.
    const auto response = json_member_text(answer, "response");
    // Text is preferred, then the `output` member as JSON, then a fixed line, so the section is
    // never left blank. The text goes through terminal_text for the screen only; the file gets it
    // unchanged.
    if (response) {
        write_stdout(terminal_text(*response) + "\n");
    } else if (const auto* output = json_member(answer, "output")) {
        frame::print_json(*output);
    } else {
        write_stdout("Model inference completed. Response data received.\n");
    }

    print_blank_line();
    print_header("Metadata");
    print_blank_line();
    print_request_metadata(answer);

    // Shown only when the user asked for it; an attestation that arrives without --require-tee is
    // not mentioned.
    if (c.require_tee) {
        if (const auto* attestation = json_member(answer, "attestation")) print_attestation(*attestation);
    }

    // Only a text response is saved. An answer that carries just `output` is printed but writes no
    // file.
    if (c.output_file && response) {
        // The response is already on the screen by now, so a failed write does not lose it. The
        // error is rethrown with the path added, so the user learns which file could not be
        // written.
        try {
            write_file(*c.output_file, *response);
        } catch (const Error& e) {
            throw e.context("cannot write " + *c.output_file);
        }
        print_blank_line();
        print_success("Response saved to: " + *c.output_file);
    }
}

// ------------------------------------------------------------------ stream

void print_stream_answer(const ordered_json& answer) {
    // Expects the text at result.response and the usage figures in a `usage` member beside
    // `result`, not inside it. The two parts are independent, so either one prints without the
    // other.
    if (!answer.is_object()) return;
    const auto* inner = json_member(answer, "result");
    const auto text = inner ? json_member_text(*inner, "response") : std::nullopt;
    // Empty text is dropped here, since the prefix step below would otherwise print a line with no
    // answer behind it.
    if (text && !text->empty()) {
        print_blank_line();
        write_stdout(terminal_text(types::ensure_ai_prefix(*text)) + "\n");
    }
    if (const auto* usage = json_member(answer, "usage")) {
        print_blank_line();
        print_header("Usage");
        frame::print_json(*usage);
    }
}

// The answer reaches the printer as one JSON value, so the text is printed in one piece after the
// call, not token by token.
void run(const InferenceStreamCmd& c) {
    print_header("Streaming Inference");
    print_field("Model", c.model_id);
    if (c.channel) print_field("Channel", *c.channel);
    // max_tokens is sent on every call, 1024 when the user names none. The channel goes out as
    // `channel_id`, not under its option name, and like the jurisdiction it is passed on only when
    // given.
    frame::run(c.rpc, {.method = "velkor_chatStream",
                       .params = Params()
                                     .add("model_id", c.model_id)
                                     .add("message", c.message)
                                     .add("max_tokens", c.max_tokens)
                                     .add_opt("channel_id", c.channel)
                                     .add_opt("jurisdiction", c.jurisdiction),
                       .spinner = "Streaming...",
                       .errors = Errors::CallingMethod,
                       .print = print_stream_answer,
                       .kind = CallKind::Stream});
}

// ------------------------------------------------------------------ router metrics

void print_router_metrics(const ordered_json& answer) {
    print_header("Inference Router Metrics");
    if (!answer.is_object()) {
        frame::print_json(answer);
        return;
    }
    // Labels come straight from the answer, so a metric the node adds later shows up without a
    // change here, in the order the node sent it.
    for (const auto& [name, value] : answer.items()) print_field(name, frame::json_form(value));
}

void run(const RouterMetricsCmd& c) {
    // by_format wraps the readable printer, so the --format choice is settled there and
    // print_router_metrics deals only with the console form.
    frame::run(c.rpc, {.method = "velkor_getRouterMetrics", .print = frame::by_format(c.format, print_router_metrics)});
}

// ------------------------------------------------------------------ commitments

void print_commitment(const ordered_json& answer) {
    // A null answer means the hash is unknown. It is reported as a warning and not thrown, so the
    // command still ends normally.
    if (answer.is_null()) {
        print_warning("No commitment stored under that hash");
        return;
    }
    frame::print_json(answer);
}

void run(const GetCommitmentCmd& c) {
    frame::run(c.rpc, {.method = "velkor_getInferenceCommitment",
                       .params = Params().add("commitment_hash", c.commitment_hash),
                       .print = print_commitment});
}

void print_verification(const ordered_json& answer) {
    print_header("Commitment Verification");
    for (std::string_view key : {"commitment_hash", "model_id", "provider"})
        if (auto v = json_member_text(answer, key)) print_field(key, *v);
    // With steps_passed 3 and steps_total 4 this reads "3/4 passed". The counts are for
    // information only; the verdict below rests on `pass` alone.
    print_field("steps", std::to_string(count_or(answer, "steps_passed")) + "/" +
                             std::to_string(count_or(answer, "steps_total")) + " passed");
    // Anything but a literal true falls through to the failure text, so an answer without `pass`
    // is never reported as verified. A failed verification is printed as a result and throws
    // nothing.
    if (is_json_true(json_member(answer, "pass"))) {
        print_success("Commitment verified: provider output matches re-execution");
        return;
    }
    print_warning("Commitment FAILED verification");
    if (const auto* failing = json_member(answer, "failing_steps"); failing && !failing->is_null())
        print_field("failing_steps", frame::json_form(*failing));
}

// Marked as Work, not as a plain query, because the node runs the prompt again before it can
// answer.
void run(const VerifyCommitmentCmd& c) {
    frame::run(c.rpc, {.method = "velkor_verifyInferenceCommitment",
                       .params = Params().add("commitment_hash", c.commitment_hash).add("prompt", c.prompt),
                       .spinner = "Re-executing prompt against stored commitment...",
                       .print = frame::by_format(c.format, print_verification),
                       .kind = CallKind::Work});
}

// ------------------------------------------------------------------ challenges

void print_inference_challenge(const ordered_json& challenge) {
    // The one place that sets which members of a challenge are shown and in what order. Filing,
    // fetching, listing, voting and finalizing all print through it, so a change here alters each
    // of them.
    frame::print_plain_members(challenge, {"challenge_id", "commitment_hash", "model_id", "provider", "challenger",
                                           "status", "reason", "filed_at", "resolved_at"});
}

// The node's `verification` member under its own header, when not null.
void print_verification_section(const ordered_json& answer, std::string_view title) {
    const auto* verification = json_member(answer, "verification");
    if (verification == nullptr || verification->is_null()) return;
    print_blank_line();
    print_header(title);
    frame::print_json(*verification);
}

// A success line, then the challenge record of the answer.
frame::Printer success_then_challenge(std::string_view line) {
    // Captures the view, not a copy of the text, so the text must outlive the printer. The callers
    // pass string literals, which do; a temporary std::string would leave the view dangling.
    return [line](const ordered_json& answer) {
        print_success(line);
        print_inference_challenge(answer);
    };
}

void run(const FileChallengeCmd& c) {
    frame::run(c.rpc, {.method = "velkor_fileInferenceChallenge",
                       .params = Params()
                                     .add("commitment_hash", c.commitment_hash)
                                     .add("challenger", c.challenger)
                                     .add_or_null("reason", c.reason),
                       .print = success_then_challenge("Challenge filed")});
}

void print_challenge(const ordered_json& answer) {
    print_header("Inference Challenge");
    print_inference_challenge(answer);
    print_verification_section(answer, "Verification");
}

void run(const GetChallengeCmd& c) {
    // The printer below captures this by reference, so it must be a local that lives until
    // frame::run returns.
    const frame::Printer by_format = frame::by_format(c.format, print_challenge);
    frame::run(c.rpc, {.method = "velkor_getInferenceChallenge",
                       .params = Params().add("challenge_id", c.challenge_id),
                       .print = [&](const ordered_json& answer) {
                           // Tested before the format is applied, so an unknown id gives the same
                           // warning in every output format.
                           if (answer.is_null()) print_warning("No challenge with that id");
                           else by_format(answer);
                       }});
}

void print_challenge_list(const ordered_json& answer) {
    // The number is the node's own `count`, not the length of the array, so the two can differ.
    // The header prints even when no list follows.
    print_header("Inference Challenges (" + std::to_string(count_or(answer, "count")) + ")");
    const auto* challenges = json_member(answer, "challenges");
    if (challenges == nullptr || !challenges->is_array()) return;
    bool first = true;
    for (const auto& challenge : *challenges) {
        // Puts the blank line between records only, with none before the first or after the last.
        if (!first) print_blank_line();
        first = false;
        print_inference_challenge(challenge);
    }
}

void run(const ListChallengesCmd& c) {
    // A filter left out is sent as null. The status text is not checked here, so a misspelt one
    // goes to the node as typed.
    frame::run(c.rpc, {.method = "velkor_listInferenceChallenges",
                       .params = Params().add_or_null("status", c.status).add_or_null("provider", c.provider),
                       .print = frame::by_format(c.format, print_challenge_list)});
}

// First of the two voting steps: only the hash leaves this program, while the verdict and salt
// stay with the voter until reveal-vote. Nothing is stored locally, so the voter has to keep both.
void run(const CommitVoteCmd& c) {
    frame::run(c.rpc, {.method = "velkor_commitChallengeVote",
                       .params = Params()
                                     .add("challenge_id", c.challenge_id)
                                     .add("voter", c.voter)
                                     .add("commit_hash", c.commit_hash),
                       .print = frame::by_format(c.format, success_then_challenge("Vote committed"))});
}

// The verdict is sent on every call and is false unless --verdict is given, so leaving the flag
// out reveals a vote against upholding. The salt is not compared with the earlier hash here; it
// goes to the node as typed.
void run(const RevealVoteCmd& c) {
    frame::run(c.rpc, {.method = "velkor_revealChallengeVote",
                       .params = Params()
                                     .add("challenge_id", c.challenge_id)
                                     .add("voter", c.voter)
                                     .add("verdict", c.verdict)
                                     .add("salt", c.salt),
                       .print = frame::by_format(c.format, success_then_challenge("Vote revealed"))});
}

void print_finalized(const ordered_json& answer) {
    // Only the two final states have their own wording. Any other status is shown as it came, so a
    // challenge that is still open is not presented as closed.
    const std::string status = text_or(answer, "status");
    if (status == "dismissed") print_success("Challenge dismissed");
    else if (status == "upheld") print_warning("Challenge UPHELD \u2014 provider penalties applied");
    else print_warning("Challenge status: " + status);
    print_inference_challenge(answer);
    // Printed only when the node sent the flag as a boolean: a missing one gives no line, which
    // keeps "no" for an explicit false.
    for (std::string_view key : {"reputation_penalized", "bond_failure_recorded"})
        if (auto flag = json_member_bool(answer, key)) print_field(key, *flag ? "yes" : "no");
    print_verification_section(answer, "Tally");
}

void run(const FinalizeChallengeCmd& c) {
    frame::run(c.rpc, {.method = "velkor_finalizeChallenge",
                       .params = Params().add("challenge_id", c.challenge_id).add("force", c.force),
                       .spinner = "Finalizing challenge...",
                       .print = frame::by_format(c.format, print_finalized)});
}

// ------------------------------------------------------------------ routing

ordered_json route_params(const RouteCmd& c) {
    // Builds the parameters for both forms of `route`. The selection settings go out either way,
    // and those left unset are omitted.
    Params p;
    p.add("use_case", c.use_case)
        .add_opt("budget", c.budget)
        .add_opt("optimize", c.optimize)
        .add_opt("quality_floor", c.quality_floor)
        .add_opt("est_input_tokens", c.est_input_tokens)
        .add_opt("est_output_tokens", c.est_output_tokens)
        .add_opt("payer_did", c.payer_did)
        .add_opt("payer_address", c.payer_address)
        .add_opt("prompt", c.prompt);
    // The settings for running a prompt are sent only along with one. Without --message, the
    // jurisdiction, the receipt demand and the default limit of 256 tokens all stay out of the
    // request, since selecting a model generates nothing.
    if (c.message) {
        p.add("message", *c.message).add("max_tokens", c.max_tokens).add_opt("jurisdiction", c.jurisdiction);
        // The key is added only when the flag is set and carries the word "required", not a
        // boolean; without the flag it is absent.
        if (c.require_jurisdiction_receipt) p.add("jurisdiction_receipt", "required");
    }
    return p;
}

void print_selected(const ordered_json& decision) {
    print_header("Selected Model");
    print_route_decision(decision);
}

// The model's answer: the top-level `response`, or, only when there is no
// such member at all, the `response` inside `result`.
void print_dispatched(const ordered_json& answer) {
    // The decision is printed first, so the user sees which model was chosen even when no answer
    // text follows.
    if (const auto* route = json_member(answer, "route")) {
        print_selected(*route);
        print_blank_line();
    }
    const ordered_json* text = json_member(answer, "response");
    if (text == nullptr) {
        if (const auto* inner = json_member(answer, "result")) text = json_member(*inner, "response");
    }
    // A top-level `response` that is null, empty or not text ends the output here, even if
    // `result` holds another one. Testing for a string first matters, because get_ref throws on
    // any other type.
    if (text == nullptr || !text->is_string() || text->get_ref<const std::string&>().empty()) return;
    print_header("Response");
    write_stdout(terminal_text(types::ensure_ai_prefix(text->get_ref<const std::string&>())) + "\n");
}

void run(const RouteCmd& c) {
    // Decided once, so that method, spinner, printer and call kind agree. route_params tests the
    // same `message` member; if the two tests ever differed, a prompt could go to the method that
    // only selects.
    const bool dispatch = c.message.has_value();
    frame::run(c.rpc, {.method = dispatch ? "velkor_chatByIntent" : "velkor_routeIntent",
                       .params = route_params(c),
                       .spinner = dispatch ? "Routing intent and dispatching..." : "Selecting a model for the intent...",
                       .errors = Errors::CallingMethod,
                       .print = frame::by_format(c.format, dispatch ? print_dispatched : print_selected),
                       .kind = dispatch ? CallKind::Work : CallKind::Query});
}

void print_outcome(const ordered_json& answer) {
    print_header("Route Outcome Recorded");
    frame::print_plain_members(answer, {"model_id", "cluster", "outcome", "retained"});
    // Compares an optional with false, so the notice needs a `retained` that is present and false.
    // If the member is missing, nothing is claimed about the report.
    if (json_member_bool(answer, "retained") == false) {
        print_blank_line();
        write_stdout("This node has no difficulty index, so the report was discarded.\n");
    }
}

void run(const RecordOutcomeCmd& c) {
    frame::run(c.rpc, {.method = "velkor_recordRouteOutcome",
                       .params = Params().add("model_id", c.model_id).add("cluster", c.cluster).add("outcome", c.outcome),
                       .errors = Errors::CallingMethod,
                       .print = frame::by_format(c.format, print_outcome)});
}

// Prints up to three parts: the index settings, the prompts per cluster, and the outcomes for one
// model. The later two appear only when the answer carries their arrays.
void print_difficulty(const ordered_json& answer) {
    print_header("Difficulty Index");
    // A missing `enabled` is treated like false, so the figures below are shown only when the node
    // states that its index is on.
    if (!is_json_true(json_member(answer, "enabled"))) {
        write_stdout("No embedding model is loaded \u2014 this node routes on declared metadata alone.\n");
        return;
    }
    for (std::string_view key : {"cluster_count", "capacity", "embedding_dim", "split_threshold"})
        if (const auto* v = json_member(answer, key); v && !v->is_null()) print_field(key, frame::json_form(*v));

    if (const auto* clusters = json_member(answer, "clusters"); clusters && clusters->is_array() && !clusters->empty()) {
        print_blank_line();
        print_header("Prompts per Cluster");
        for (const auto& e : *clusters) print_field("cluster " + member_json(e, "cluster"), member_json(e, "prompts"));
    }

    // Unlike the cluster list above, an empty array still gets its header, because it says
    // something: the node has outcomes to report for this model but none so far.
    const auto* outcomes = json_member(answer, "model_clusters");
    if (outcomes == nullptr || !outcomes->is_array()) return;
    print_blank_line();
    print_header("Outcomes for " + text_or(answer, "model_id", "model"));
    if (outcomes->empty()) write_stdout("No observations yet \u2014 selection rests on declared metadata.\n");
    // An entry with cluster 3, resolved 8, escalated 1, failed 1 and error_rate 0.2 gives the
    // label "cluster 3" and the text "resolved 8, escalated 1, failed 1, error rate 0.2". The rate
    // is the node's own figure, not worked out here.
    for (const auto& e : *outcomes)
        print_field("cluster " + member_json(e, "cluster"),
                    "resolved " + member_json(e, "resolved") + ", escalated " + member_json(e, "escalated") +
                        ", failed " + member_json(e, "failed") + ", error rate " + member_json(e, "error_rate"));
}

void run(const DifficultyStatsCmd& c) {
    frame::run(c.rpc, {.method = "velkor_routeDifficultyStats",
                       .params = Params().add_opt("model_id", c.model_id),
                       .errors = Errors::CallingMethod,
                       .print = frame::by_format(c.format, print_difficulty)});
}

}  // namespace

// Stands outside the unnamed namespace because the header declares it for other callers. `route`
// reaches it through print_selected in both of its forms.
void print_route_decision(const ordered_json& decision) {
    frame::print_plain_members(decision, {"model_id", "tier", "estimated_cost", "cluster", "expected_error",
                                          "provider", "endpoint", "reason"});
    const auto* chain = json_member(decision, "fallback_chain");
    if (chain == nullptr || !chain->is_array() || chain->empty()) return;
    std::string joined;
    bool first = true;
    // Entries that are not text are skipped, so the flag, not the position, decides where an arrow
    // goes: [7, "a", "b"] gives "a → b" with no arrow in front.
    for (const auto& id : *chain) {
        if (!id.is_string()) continue;
        if (!first) joined += " \u2192 ";
        first = false;
        joined += id.get_ref<const std::string&>();
    }
    print_field("fallback_chain", joined);
}

void run_inference(const InferenceCommand& command) {
    // The overload of `run` is picked at compile time for each alternative, so adding a struct to
    // the variant without a matching `run` fails to build. Exceptions from the chosen overload
    // pass through to the caller.
    std::visit([](const auto& c) { run(c); }, command);
}

}  // namespace velkor::cli::inference
