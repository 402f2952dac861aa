// The command-line grammar of `inference`: its fourteen argument records and
// the sub-command set, with the about texts the user sees.
#include "cli/args.hpp"
#include "cli/commands/inference/inference.hpp"
#include "cli/commands/words.hpp"

namespace velkor::cli::inference {

namespace {
// Shared by the four commands that take a challenge id, so their help reads the same. A view of a
// string literal stays valid for the whole run, so the grammar may keep it without copying. The
// text is only shown to the user; the handlers pass the id on as typed.
constexpr std::string_view kChallengeIdHelp = "Challenge id (UUID)";
// Used by both commit-vote and reveal-vote, because the same member has to be named in both steps.
// A change in the wording here reaches both commands at once.
constexpr std::string_view kVoterHelp = "Committee-member identity (validator address, hex)";
}  // namespace

// Each entry ties one field of the record to one argument through a pointer to member, so renaming
// a field without its entry fails to compile. Positional arguments carry no dashes, so the order
// of the `pos` entries is the order the user types them in. For options, the second text is the
// spelling on the command line: the field max_price is typed as --max-price.
VELKOR_ARGS(InferenceRequestCmd,
    pos<&Self::model_id>("model_id").help("Model ID to use"),
    pos<&Self::input>("input").help("Input text, file path, or URL"),
    opt<&Self::max_price>("max_price", "max-price").def("1.0").help("Maximum price willing to pay (VLKR)"),
    flag<&Self::require_tee>("require_tee", "require-tee").help("Require TEE attestation"),
    opt<&Self::temperature>("temperature", "temperature").help("Temperature (0.0-2.0, for text models)"),
    opt<&Self::max_tokens>("max_tokens", "max-tokens").help("Maximum output tokens (for text models)"),
    opt<&Self::output_file>("output_file", "output-file").help("Save output to file"),
    args::rpc<&Self::rpc>())

VELKOR_ARGS(InferenceStreamCmd,
    pos<&Self::model_id>("model_id").help("Model ID to use"),
    pos<&Self::message>("message").help("Prompt text"),
    opt<&Self::channel>("channel", "channel")
        .help("Optional micropayment channel id to bill streamed tokens against"),
    opt<&Self::max_tokens>("max_tokens", "max-tokens").def("1024").help("Maximum output tokens"),
    opt<&Self::jurisdiction>("jurisdiction", "jurisdiction")
        .help("Comma-separated jurisdiction pin: ISO 3166-1 alpha-2 country codes and/or bloc tokens "
              "(e.g. \"DE,EU\"), case-insensitive. The serving node must declare a matching "
              "attestation-bound locality claim or the stream is refused before generation starts"),
    args::rpc<&Self::rpc>())

VELKOR_ARGS(RouterMetricsCmd,
    args::rpc<&Self::rpc>(),
    args::format<&Self::format>())

VELKOR_ARGS(GetCommitmentCmd,
    pos<&Self::commitment_hash>("commitment_hash").help("Commitment hash (hex, with or without 0x prefix)"),
    args::rpc<&Self::rpc>())

VELKOR_ARGS(VerifyCommitmentCmd,
    pos<&Self::commitment_hash>("commitment_hash").help("Commitment hash (hex, with or without 0x prefix)"),
    pos<&Self::prompt>("prompt").help("The exact prompt the committed response was generated from"),
    args::format<&Self::format>(),
    args::rpc<&Self::rpc>())

VELKOR_ARGS(FileChallengeCmd,
    pos<&Self::commitment_hash>("commitment_hash")
        .help("Commitment hash being disputed (hex, with or without 0x prefix)"),
    pos<&Self::challenger>("challenger").help("Challenger identity (DID or address)"),
    opt<&Self::reason>("reason", "reason").help("Optional free-text reason for the dispute"),
    args::rpc<&Self::rpc>())

VELKOR_ARGS(GetChallengeCmd,
    pos<&Self::challenge_id>("challenge_id").help(kChallengeIdHelp),
    args::format<&Self::format>(),
    args::rpc<&Self::rpc>())

VELKOR_ARGS(ListChallengesCmd,
    opt<&Self::status>("status", "status")
        .help("Filter by status (voting_commit, voting_reveal, upheld, dismissed)"),
    opt<&Self::provider>("provider", "provider").help("Filter by provider (announce-signer pubkey hex)"),
    args::format<&Self::format>(),
    args::rpc<&Self::rpc>())

VELKOR_ARGS(CommitVoteCmd,
    pos<&Self::challenge_id>("challenge_id").help(kChallengeIdHelp),
    opt<&Self::voter>("voter", "voter").help(kVoterHelp),
    opt<&Self::commit_hash>("commit_hash", "commit-hash").help("Vote commitment hash (hex)"),
    args::format<&Self::format>(),
    args::rpc<&Self::rpc>())

VELKOR_ARGS(RevealVoteCmd,
    pos<&Self::challenge_id>("challenge_id").help(kChallengeIdHelp),
    opt<&Self::voter>("voter", "voter").help(kVoterHelp),
    flag<&Self::verdict>("verdict", "verdict").help("Revealed verdict (true = did-not-verify / upholds)"),
    opt<&Self::salt>("salt", "salt").help("Reveal salt (hex) \u2014 must reproduce the earlier commit hash"),
    args::format<&Self::format>(),
    args::rpc<&Self::rpc>())

VELKOR_ARGS(FinalizeChallengeCmd,
    pos<&Self::challenge_id>("challenge_id").help(kChallengeIdHelp),
    flag<&Self::force>("force", "force")
        .help("Close the challenge after the reveal window even without an uphold quorum"),
    args::format<&Self::format>(),
    args::rpc<&Self::rpc>())

VELKOR_ARGS(RouteCmd,
    opt<&Self::use_case>("use_case", "use-case")
        .help("Use case: chat, code, reasoning, summarize, extract, or embed"),
    opt<&Self::budget>("budget", "budget")
        .help("Per-request cost cap in smallest VLKR unit (decimal string)"),
    opt<&Self::optimize>("optimize", "optimize")
        .help("Cost-quality knob in [0.0, 1.0]: 0.0 cheapest acceptable, 1.0 strongest"),
    opt<&Self::quality_floor>("quality_floor", "quality-floor")
        .help("Reject any model below this tier: cheap or strong"),
    opt<&Self::est_input_tokens>("est_input_tokens", "est-input-tokens")
        .help("Estimated input tokens for cost estimation"),
    opt<&Self::est_output_tokens>("est_output_tokens", "est-output-tokens")
        .help("Estimated output tokens for cost estimation"),
    opt<&Self::payer_did>("payer_did", "payer-did")
        .help("Payer DID \u2014 enables the per-DID rolling-window budget gate"),
    opt<&Self::payer_address>("payer_address", "payer-address")
        .help("Payer wallet address (hex) \u2014 the payer's on-chain VLKR balance becomes a hard ceiling, "
              "so unaffordable models are dropped"),
    opt<&Self::prompt>("prompt", "prompt")
        .help("Text the model would answer. Used only to place the request in a difficulty cluster, so "
              "selection accounts for how hard the prompt is; it is not sent to any provider. Redundant "
              "with --message, which the node reads for the same purpose"),
    opt<&Self::message>("message", "message")
        .help("When set, discover a model and run this prompt in one call"),
    opt<&Self::max_tokens>("max_tokens", "max-tokens").def("256")
        .help("Maximum output tokens (only used with --message)"),
    opt<&Self::jurisdiction>("jurisdiction", "jurisdiction")
        .help("Comma-separated jurisdiction pin: ISO 3166-1 alpha-2 country codes and/or bloc tokens "
              "(e.g. \"DE,EU\"), case-insensitive. The serving node must declare a matching "
              "attestation-bound locality claim or the request is refused. Only used with --message"),
    flag<&Self::require_jurisdiction_receipt>("require_jurisdiction_receipt", "require-jurisdiction-receipt")
        .help("Fail the request unless the response carries a verifiable signed jurisdiction receipt. "
              "Only used with --message"),
    args::format<&Self::format>(),
    args::rpc<&Self::rpc>())

VELKOR_ARGS(RecordOutcomeCmd,
    opt<&Self::model_id>("model_id", "model-id")
        .help("The model that served the call \u2014 the routing decision's model_id"),
    opt<&Self::cluster>("cluster", "cluster")
        .help("The difficulty cluster the request landed in \u2014 the routing decision's `cluster`"),
    opt<&Self::outcome>("outcome", "outcome").help("How the call turned out: resolved, escalated, or failed"),
    args::format<&Self::format>(),
    args::rpc<&Self::rpc>())

VELKOR_ARGS(DifficultyStatsCmd,
    opt<&Self::model_id>("model_id", "model-id")
        .help("Report per-cluster outcome counters and error rate for this model"),
    args::format<&Self::format>(),
    args::rpc<&Self::rpc>())

VELKOR_SUBCOMMANDS(InferenceCommand,
    {"request", "Submit an inference request"},
    {"stream", "Stream a chat completion, optionally billed against a payment channel"},
    {"router-metrics", "Read the inference router's live metrics (requests routed, hedges dispatched, hedges "
                       "won, deadline-exceeded requests)"},
    {"get-commitment", "Fetch a stored TOPLOC inference commitment by hash"},
    {"verify-commitment", "Re-execute a prompt against a stored commitment and report the per-step "
                          "verification outcome"},
    {"file-challenge", "File a challenge against a stored inference commitment"},
    {"get-challenge", "Fetch an inference challenge by id"},
    {"list-challenges", "List inference challenges, optionally filtered by status or provider"},
    {"commit-vote", "Commit a committee vote (hidden) on an inference challenge"},
    {"reveal-vote", "Reveal a previously committed committee vote"},
    {"finalize-challenge", "Finalize an inference challenge by tallying revealed committee votes. Upheld "
                           "verdicts decrement the provider's reputation and record a compute-bond failure"},
    {"route", "Select a model for an intent (use case + budget + quality floor + cost-quality knob) without "
              "naming one. Discovery only \u2014 dispatches nothing. With `--message`, discovers and runs in "
              "one call"},
    {"record-outcome", "Report how a routed call turned out, so the router's per-cluster error rates reflect "
                       "what happened rather than only what the catalog declares"},
    {"difficulty-stats", "Read the node's difficulty index: cluster sizes, and per-cluster outcome counters "
                         "for a model when one is named"})

VELKOR_COMMAND_WORD(InferenceCommand, run_inference)

}  // namespace velkor::cli::inference
