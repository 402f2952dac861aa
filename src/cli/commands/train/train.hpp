#pragma once
// `train`: the client side of the node's decentralized, verifiable training.
// Sponsors post tasks and follow runs and sealed receipts, trainers enrol and
// submit outer gradients, syncers finalise and decide rounds, buffered
// gradients are challenged on their activation commitments, sponsors install
// sealed dataset manifests, and the node's trainer daemon reports its status.
// Every sub-command is one call; documents are forwarded as they are and
// answers read by key with fallbacks.
#include <cstdint>
#include <optional>
#include <string>
#include <variant>

#include "cli/grammar/grammar.hpp"

namespace velkor::cli::train {

struct TrainPostTaskCmd {
    std::string spec;  // a local JSON file
    std::optional<std::string> syncer_did;
    std::optional<std::string> syncer_address;
    std::string rpc;
};

struct TrainListRunsCmd {
    std::string rpc;
    std::string format;
};

struct TrainGetRunCmd {
    std::string task_id;
    std::string rpc;
};

struct TrainGetReceiptCmd {
    std::string task_id;
    std::string rpc;
};

struct TrainEnrollCmd {
    std::string task_id;
    std::string trainer_did;
    std::optional<std::string> attestation;  // a local JSON file
    std::string rpc;
};

struct TrainSubmitGradientCmd {
    std::string gradient;  // a local JSON file
    std::string rpc;
};

struct TrainFinalizeRoundCmd {
    std::string task_id;
    std::uint32_t round = 0;
    std::string post_step_hashes;  // JSON text given inline
    std::string rpc;
};

struct TrainDecideRoundCmd {
    std::string task_id;
    std::string rpc;
};

struct TrainChallengeCommitmentCmd {
    std::string task_id;
    std::uint32_t round = 0;
    std::uint32_t fragment = 0;
    std::string trainer_did;
    std::string recomputed;  // a local JSON file
    std::string rpc;
};

struct TrainInstallSealedManifestCmd {
    std::string manifest;  // a local JSON file
    std::string rpc;
};

struct TrainGetSealedManifestCmd {
    std::string task_id;
    std::string rpc;
};

struct TrainDaemonStatusCmd {
    std::string rpc;
    std::string format;
};

using TrainCommand =
    std::variant<TrainPostTaskCmd, TrainListRunsCmd, TrainGetRunCmd, TrainGetReceiptCmd, TrainEnrollCmd,
                 TrainSubmitGradientCmd, TrainFinalizeRoundCmd, TrainDecideRoundCmd, TrainChallengeCommitmentCmd,
                 TrainInstallSealedManifestCmd, TrainGetSealedManifestCmd, TrainDaemonStatusCmd>;

VELKOR_DECLARE_GRAMMAR(TrainCommand);

void run_train(const TrainCommand& command);

}  // namespace velkor::cli::train
