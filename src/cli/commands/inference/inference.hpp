#pragma once
// `inference`: buying inference from the network and inspecting what the
// network did with it. Fourteen sub-commands, each one JSON-RPC exchange with
// the node plus console output; nothing here runs a model locally.
#include <cstdint>
#include <optional>
#include <string>
#include <variant>

#include "cli/grammar/grammar.hpp"
#include "cli/json.hpp"

namespace velkor::cli::inference {

// `request`: a one-shot inference request, confirmed by the user first.
struct InferenceRequestCmd {
    std::string model_id;
    std::string input;
    std::string max_price;  // checked as a number, sent as typed
    bool require_tee = false;
    std::optional<float> temperature;
    std::optional<std::uint32_t> max_tokens;
    std::optional<std::string> output_file;
    std::string rpc;
};

// `stream`: a chat completion, optionally billed against a payment channel.
struct InferenceStreamCmd {
    std::string model_id;
    std::string message;
    std::optional<std::string> channel;
    std::uint64_t max_tokens = 1024;
    std::optional<std::string> jurisdiction;  // comma-separated, sent as one text
    std::string rpc;
};

// `router-metrics`
struct RouterMetricsCmd {
    std::string rpc;
    std::string format;
};

// `get-commitment`
struct GetCommitmentCmd {
    std::string commitment_hash;
    std::string rpc;
};

// `verify-commitment`
struct VerifyCommitmentCmd {
    std::string commitment_hash;
    std::string prompt;
    std::string format;
    std::string rpc;
};

// `file-challenge`
struct FileChallengeCmd {
    std::string commitment_hash;
    std::string challenger;
    std::optional<std::string> reason;
    std::string rpc;
};

// `get-challenge`
struct GetChallengeCmd {
    std::string challenge_id;
    std::string format;
    std::string rpc;
};

// `list-challenges`
struct ListChallengesCmd {
    std::optional<std::string> status;
    std::optional<std::string> provider;
    std::string format;
    std::string rpc;
};

// `commit-vote`: the commitment hash is made by the voter outside this
// program and passed on as typed.
struct CommitVoteCmd {
    std::string challenge_id;
    std::string voter;
    std::string commit_hash;
    std::string format;
    std::string rpc;
};

// `reveal-vote`
struct RevealVoteCmd {
    std::string challenge_id;
    std::string voter;
    bool verdict = false;
    std::string salt;
    std::string format;
    std::string rpc;
};

// `finalize-challenge`
struct FinalizeChallengeCmd {
    std::string challenge_id;
    bool force = false;
    std::string format;
    std::string rpc;
};

// `route`: pick a model for an intent; with `message`, also run it.
struct RouteCmd {
    std::string use_case;
    std::optional<std::string> budget;
    std::optional<float> optimize;
    std::optional<std::string> quality_floor;
    std::optional<std::uint64_t> est_input_tokens;
    std::optional<std::uint64_t> est_output_tokens;
    std::optional<std::string> payer_did;
    std::optional<std::string> payer_address;
    std::optional<std::string> prompt;
    std::optional<std::string> message;
    std::uint64_t max_tokens = 256;
    std::optional<std::string> jurisdiction;
    bool require_jurisdiction_receipt = false;
    std::string format;
    std::string rpc;
};

// `record-outcome`
struct RecordOutcomeCmd {
    std::string model_id;
    std::uint32_t cluster = 0;
    std::string outcome;
    std::string format;
    std::string rpc;
};

// `difficulty-stats`
struct DifficultyStatsCmd {
    std::optional<std::string> model_id;
    std::string format;
    std::string rpc;
};

using InferenceCommand =
    std::variant<InferenceRequestCmd, InferenceStreamCmd, RouterMetricsCmd, GetCommitmentCmd,
                 VerifyCommitmentCmd, FileChallengeCmd, GetChallengeCmd, ListChallengesCmd,
                 CommitVoteCmd, RevealVoteCmd, FinalizeChallengeCmd, RouteCmd, RecordOutcomeCmd,
                 DifficultyStatsCmd>;

VELKOR_DECLARE_GRAMMAR(InferenceCommand);

// Runs the chosen sub-command; throws velkor::Error on failure.
void run_inference(const InferenceCommand& command);

// Prints a router decision (`velkor_routeIntent`'s answer, or the `route`
// member of `velkor_chatByIntent`'s): one field line per member present and
// not null, then the fallback chain. Prints nothing for a non-object.
void print_route_decision(const ordered_json& decision);

}  // namespace velkor::cli::inference
