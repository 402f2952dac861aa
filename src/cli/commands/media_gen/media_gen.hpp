#pragma once
// `media-gen`: the client side of the node's market for generated images and
// video. Requesters read the catalog, price, post, follow and withdraw jobs;
// workers enrol, claim a job (or one half of a split job), report progress or
// failure, publish rendered bytes, record hand-offs and seal jobs with signed
// receipts; outputs, latents and conditioning images download to local files.
// Every sub-command is one call; documents named by options are forwarded as
// they are, and answers are read by key with fallbacks.
#include <optional>
#include <string>
#include <variant>

#include "cli/grammar/grammar.hpp"

namespace velkor::cli::media_gen {

struct MediaGenCatalogCmd {
    std::optional<std::string> kind;
    std::string rpc;
    std::string format;
};

struct MediaGenQuoteCmd {
    std::string kind;
    std::string params;  // a local JSON file
    std::string rpc;
};

struct MediaGenPostJobCmd {
    std::string spec;  // a local JSON file
    std::string rpc;
};

struct MediaGenListJobsCmd {
    std::optional<std::string> status;
    std::string rpc;
    std::string format;
};

struct MediaGenGetJobCmd {
    std::string job_id;
    std::string rpc;
};

struct MediaGenCancelJobCmd {
    std::string job_id;
    std::string requester_did;
    std::string rpc;
};

struct MediaGenEnrollWorkerCmd {
    std::string capability;  // a local JSON file
    std::string rpc;
};

struct MediaGenListWorkersCmd {
    std::string rpc;
    std::string format;
};

struct MediaGenClaimJobCmd {
    std::string job_id;
    std::string worker_did;
    std::optional<std::string> role;  // "high-noise" or "low-noise" on a split job
    std::string rpc;
};

struct MediaGenMarkRunningCmd {
    std::string job_id;
    std::string worker_did;
    std::string rpc;
};

struct MediaGenFailJobCmd {
    std::string job_id;
    std::string worker_did;
    std::string error;
    std::string rpc;
};

struct MediaGenPublishOutputCmd {
    std::string file;  // a local file of any content
    std::string rpc;
};

struct MediaGenRecordHandoffCmd {
    std::string handoff;  // a local JSON file
    std::string rpc;
};

struct MediaGenSubmitReceiptCmd {
    std::string receipt;  // a local JSON file
    std::string rpc;
};

struct MediaGenGetReceiptCmd {
    std::string job_id;
    std::string rpc;
};

// The three downloads share their fields; `out` is the local file written.
struct MediaGenFetchOutputCmd {
    std::string job_id;
    std::string out;
    std::string rpc;
};

struct MediaGenFetchLatentCmd {
    std::string job_id;
    std::string out;
    std::string rpc;
};

struct MediaGenFetchInputCmd {
    std::string job_id;
    std::string out;
    std::string rpc;
};

using MediaGenCommand =
    std::variant<MediaGenCatalogCmd, MediaGenQuoteCmd, MediaGenPostJobCmd, MediaGenListJobsCmd, MediaGenGetJobCmd,
                 MediaGenCancelJobCmd, MediaGenEnrollWorkerCmd, MediaGenListWorkersCmd, MediaGenClaimJobCmd,
                 MediaGenMarkRunningCmd, MediaGenFailJobCmd, MediaGenPublishOutputCmd, MediaGenRecordHandoffCmd,
                 MediaGenSubmitReceiptCmd, MediaGenGetReceiptCmd, MediaGenFetchOutputCmd, MediaGenFetchLatentCmd,
                 MediaGenFetchInputCmd>;

VELKOR_DECLARE_GRAMMAR(MediaGenCommand);

void run_media_gen(const MediaGenCommand& command);

}  // namespace velkor::cli::media_gen
