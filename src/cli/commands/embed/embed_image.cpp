/*
 * Parses the image-encoder sub-commands and builds their node calls, checking or reading local
 * input first where a command needs it. Loading sends a path for the node to open, whereas
 * embedding and similarity read files on this machine and send their contents. The catalog, list
 * and unload records are aliases of shared templates that carry the RPC method name in their type.
 * Whichever record is parsed, run_embed_image passes it on to frame::run_calls.
 */
#include "cli/commands/embed/embed.hpp"

#include "cli/commands/words.hpp"
#include "cli/readers.hpp"
#include "types/error.hpp"

namespace velkor::cli::embed_image {

// The sizes and the catalog id are optional to the grammar because the rule spans several options;
// call_of tests it before building the call. An input size of 224 alone is refused, 224 with a
// dimension of 512 passes, and so does a catalog id alone.
VELKOR_ARGS(EmbedImageLoadCmd,
    args::model<&Self::model>("Model id to register the encoder under"),
    opt<&Self::path>("path", "path").help("Path on the node to the ONNX file"),
    opt<&Self::catalog_id>("catalog_id", "catalog-id")
        .help("Catalog id (e.g. `clip-vit-b32`, `dinov3-vitb16`). Supplies input size, embedding dimension and "
              "normalization, and enforces the license tier"),
    opt<&Self::input_size>("input_size", "input-size")
        .help("Square input edge in pixels. Required without `--catalog-id`"),
    opt<&Self::embedding_dim>("embedding_dim", "embedding-dim")
        .help("Output embedding dimension. Required without `--catalog-id`"),
    opt<&Self::normalization>("normalization", "normalization")
        .help("Pixel normalization: `clip`, `imagenet` or `siglip`"),
    args::rpc_bare<&Self::rpc>())

VELKOR_ARGS(EmbedImageRunCmd,
    args::model<&Self::model>("Model id of a loaded image encoder"),
    opt<&Self::image>("image", "image").help("Path to the input image (PNG/JPEG/WebP)"),
    flag<&Self::normalize>("normalize", "normalize")
        .help("L2-normalize the output (most retrieval pipelines want this)"),
    args::rpc_bare<&Self::rpc>())

VELKOR_ARGS(EmbedImageSimilarityCmd,
    opt<&Self::image_embedding>("image_embedding", "image-embedding")
        .help("JSON file holding the image embedding as an array of numbers"),
    opt<&Self::text_embedding>("text_embedding", "text-embedding")
        .help("JSON file holding the text embedding as an array of numbers"),
    args::rpc_bare<&Self::rpc>())

VELKOR_SUBCOMMANDS(EmbedImageCommand,
    {"catalog", "List the curated vision-encoder catalog (CLIP, SigLIP2, DINOv3)"},
    {"list", "List currently-loaded image encoders on this node"},
    {"load", "Register a vision-encoder ONNX already present on the node's filesystem"},
    {"unload", "Unregister a previously-loaded image encoder"},
    {"run", "Embed a single image"},
    {"similarity", "Cosine similarity between an image embedding and a text embedding"})

frame::Call call_of(const EmbedImageLoadCmd& c) {
    // Only presence counts: the node takes the sizes from the catalog entry
    // or from both options.
    if (!c.catalog_id && (!c.input_size || !c.embedding_dim))
        throw Error("pass --catalog-id, or both --input-size and --embedding-dim");
    // The node loads the model before it answers: work, not a query.
    return {.method = "velkor_loadVisionModel",
            .params = frame::Params()
                          .add("model_id", c.model)
                          .add("path", c.path)
                          .add_opt("catalog_id", c.catalog_id)
                          .add_opt("input_size", c.input_size)
                          .add_opt("embedding_dim", c.embedding_dim)
                          .add_opt("normalization", c.normalization),
            .kind = frame::CallKind::Work};
}

// The image is read and encoded while the call is being built, before its request can go out.
// Base64 turns every 3 bytes into 4 characters, so a 3 MB image adds about 4 MB of text to the
// request.
frame::Call call_of(const EmbedImageRunCmd& c) {
    // The normalize flag is sent either way, as false when it was not typed.
    return {.method = "velkor_imageEmbed",
            .params = frame::Params()
                          .add("model_id", c.model)
                          .add("image_base64", read_file_base64(c.image))
                          .add("normalize", c.normalize),
            .kind = frame::CallKind::Work};
}

// The options name files, but the params carry the number arrays read from them, under the same
// keys. The call keeps the default kind, unlike load and run, which are marked as Work.
frame::Call call_of(const EmbedImageSimilarityCmd& c) {
    // Both vectors are the caller's; the node compares them as they are.
    ordered_json image = read_number_array_file(c.image_embedding);
    // Read after the image file, so when both files are bad the image one is met first.
    ordered_json text = read_number_array_file(c.text_embedding);
    return {.method = "velkor_imageTextSimilarity",
            .params = frame::Params().add("image_embedding", image).add("text_embedding", text)};
}

// File reading and the option check happen in call_of, and nothing is caught here, so their errors
// pass through to the caller.
void run_embed_image(const EmbedImageCommand& command) { frame::run_calls(command); }

VELKOR_COMMAND_WORD(EmbedImageCommand, run_embed_image)

}  // namespace velkor::cli::embed_image
