#pragma once
// `embed-image`: the image encoders of a node (vision towers run from ONNX
// files on the node): catalog, loaded encoders, registering and
// unregistering one, embedding one local image, and the cosine similarity of
// an image and a text embedding. Every answer is printed as pretty JSON.
#include <cstdint>
#include <optional>
#include <string>
#include <variant>

#include "cli/commands/common_records.hpp"
#include "cli/frame.hpp"

namespace velkor::cli::embed_image {

using EmbedImageCatalogCmd = RpcOnlyCmd<struct EmbedImageCatalogTag>;
using EmbedImageListCmd = RpcOnlyCmd<struct EmbedImageListTag>;

struct EmbedImageLoadCmd {
    std::string model;
    std::string path;  // on the node's filesystem; never touched here
    std::optional<std::string> catalog_id;
    std::optional<std::uint32_t> input_size;
    std::optional<std::uint32_t> embedding_dim;
    std::optional<std::string> normalization;
    std::string rpc;
};

using EmbedImageUnloadCmd = ModelRpcCmd<struct EmbedImageUnloadTag>;

struct EmbedImageRunCmd {
    std::string model;
    std::string image;  // a local file, sent as base64
    bool normalize = false;
    std::string rpc;
};

struct EmbedImageSimilarityCmd {
    std::string image_embedding;  // local JSON files, arrays of numbers
    std::string text_embedding;
    std::string rpc;
};

using EmbedImageCommand = std::variant<EmbedImageCatalogCmd, EmbedImageListCmd, EmbedImageLoadCmd,
                                       EmbedImageUnloadCmd, EmbedImageRunCmd, EmbedImageSimilarityCmd>;

VELKOR_DECLARE_GRAMMAR(EmbedImageCommand);

void run_embed_image(const EmbedImageCommand& command);

frame::Call call_of(const EmbedImageCatalogCmd& c);
frame::Call call_of(const EmbedImageListCmd& c);
frame::Call call_of(const EmbedImageLoadCmd& c);
frame::Call call_of(const EmbedImageUnloadCmd& c);
frame::Call call_of(const EmbedImageRunCmd& c);
frame::Call call_of(const EmbedImageSimilarityCmd& c);

}  // namespace velkor::cli::embed_image
