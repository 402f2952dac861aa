#pragma once
// The embedding groups: `embed-text`, `embed-image` and `embed-video`. Each
// drives one family of encoders on a node; every sub-command is one call
// whose answer is printed as pretty JSON, and the only local work is reading
// the files named on the command line.
#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "cli/common_records.hpp"
#include "cli/frame.hpp"

// `embed-text`: the text encoders of a node: its curated catalog, the
// encoders it has loaded, loading and unloading one, and embedding strings.
namespace velkor::cli::embed_text {

using EmbedTextCatalogCmd = RpcOnlyCmd<Method<"velkor_listTextEmbeddingCatalog">>;
using EmbedTextListCmd = RpcOnlyCmd<Method<"velkor_listTextEmbeddingModels">>;

struct EmbedTextLoadCmd {
    std::string model;
    std::string rpc;
};

using EmbedTextUnloadCmd = ModelRpcCmd<Method<"velkor_unloadTextEmbeddingModel">>;

// Whether the inputs are documents being indexed or a search query.
enum class EmbedTextRole { Document, Query };

struct EmbedTextRunCmd {
    std::string model;
    std::vector<std::string> inputs;
    std::optional<std::uint32_t> requested_dim;
    bool normalize = false;
    std::string role;  // "document" or "query", checked by the grammar
    std::optional<std::string> task;
    std::optional<std::string> title;
    std::string rpc;

    EmbedTextRole role_value() const { return role == "query" ? EmbedTextRole::Query : EmbedTextRole::Document; }
};

using EmbedTextCommand =
    std::variant<EmbedTextCatalogCmd, EmbedTextListCmd, EmbedTextLoadCmd, EmbedTextUnloadCmd, EmbedTextRunCmd>;

VELKOR_DECLARE_GRAMMAR(EmbedTextCommand);

void run_embed_text(const EmbedTextCommand& command);

}  // namespace velkor::cli::embed_text

// `embed-image`: the image encoders of a node (vision towers run from ONNX
// files on the node): catalog, loaded encoders, registering and
// unregistering one, embedding one local image, and the cosine similarity of
// an image and a text embedding.
namespace velkor::cli::embed_image {

using EmbedImageCatalogCmd = RpcOnlyCmd<Method<"velkor_listVisionCatalog">>;
using EmbedImageListCmd = RpcOnlyCmd<Method<"velkor_listVisionModels">>;

struct EmbedImageLoadCmd {
    std::string model;
    std::string path;  // on the node's filesystem; never touched here
    std::optional<std::string> catalog_id;
    std::optional<std::uint32_t> input_size;
    std::optional<std::uint32_t> embedding_dim;
    std::optional<std::string> normalization;
    std::string rpc;
};

using EmbedImageUnloadCmd = ModelRpcCmd<Method<"velkor_unloadVisionModel">>;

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

}  // namespace velkor::cli::embed_image

// `embed-video`: clip encoders that the node registers over an image encoder
// it has loaded; the node samples and pools the frames. Catalog, loaded
// encoders, registering and unregistering one, and embedding one local video
// file.
namespace velkor::cli::embed_video {

using EmbedVideoCatalogCmd = RpcOnlyCmd<Method<"velkor_listVideoCatalog">>;
using EmbedVideoListCmd = RpcOnlyCmd<Method<"velkor_listVideoModels">>;

struct EmbedVideoLoadCmd {
    std::string model;
    std::string vision_model;
    std::optional<std::uint32_t> num_frames;
    std::string rpc;
};

using EmbedVideoUnloadCmd = ModelRpcCmd<Method<"velkor_unloadVideoModel">>;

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

}  // namespace velkor::cli::embed_video
