#pragma once
// `embed-video`: clip encoders that the node registers over an image encoder
// it has loaded; the node samples and pools the frames. Catalog, loaded
// encoders, registering and unregistering one, and embedding one local video
// file. Every answer is printed as pretty JSON.
#include <cstdint>
#include <optional>
#include <string>
#include <variant>

#include "cli/commands/common_records.hpp"
#include "cli/frame.hpp"

namespace velkor::cli::embed_video {

using EmbedVideoCatalogCmd = RpcOnlyCmd<struct EmbedVideoCatalogTag>;
using EmbedVideoListCmd = RpcOnlyCmd<struct EmbedVideoListTag>;

struct EmbedVideoLoadCmd {
    std::string model;
    std::string vision_model;
    std::optional<std::uint32_t> num_frames;
    std::string rpc;
};

using EmbedVideoUnloadCmd = ModelRpcCmd<struct EmbedVideoUnloadTag>;

struct EmbedVideoRunCmd {
    std::string model;
    std::string video;  // a local file, sent as base64
    bool normalize = false;
    std::optional<std::uint32_t> frame_stride;
    std::string rpc;
};

using EmbedVideoCommand = std::variant<EmbedVideoCatalogCmd, EmbedVideoListCmd, EmbedVideoLoadCmd,
                                       EmbedVideoUnloadCmd, EmbedVideoRunCmd>;

VELKOR_DECLARE_GRAMMAR(EmbedVideoCommand);

void run_embed_video(const EmbedVideoCommand& command);

frame::Call call_of(const EmbedVideoCatalogCmd& c);
frame::Call call_of(const EmbedVideoListCmd& c);
frame::Call call_of(const EmbedVideoLoadCmd& c);
frame::Call call_of(const EmbedVideoUnloadCmd& c);
frame::Call call_of(const EmbedVideoRunCmd& c);

}  // namespace velkor::cli::embed_video
