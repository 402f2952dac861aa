/*
 * Builds the node calls behind the image-segmentation sub-commands. The grammar fills a command
 * struct, run_segment hands the parsed command to frame::run_calls, and a call_of overload
 * describes the call as a method name, JSON parameters and a call kind. The encoder and decoder
 * paths are sent as text for the node to open, whereas the prompts and the image are read on this
 * machine and travel inside the request.
 */
#include "cli/commands/model_family/model_family.hpp"

#include "cli/commands/words.hpp"
#include "cli/readers.hpp"
#include "types/error.hpp"

namespace velkor::cli::segment {

// The grammar lets the catalog id, family and input size be absent separately; the rule that ties
// them together is kept in call_of. For example, `--family sam2` alone parses but is then
// rejected, while `--family sam2 --input-size 1024` or a lone `--catalog-id` goes through.
VELKOR_ARGS(SegmentLoadCmd,
    args::model<&Self::model>("Model id to register the segmenter under"),
    opt<&Self::encoder_path>("encoder_path", "encoder-path").help("Path on the node to the image-encoder ONNX file"),
    opt<&Self::decoder_path>("decoder_path", "decoder-path").help("Path on the node to the mask-decoder ONNX file"),
    opt<&Self::catalog_id>("catalog_id", "catalog-id")
        .help("Catalog id (e.g. `sam2-base`) to inherit the family and input resolution from, and to apply the "
              "licence gate"),
    opt<&Self::family>("family", "family")
        .help("Decoder ABI, when not inheriting from the catalog: `sam1` (also EdgeSAM, MobileSAM) or `sam2`"),
    opt<&Self::input_size>("input_size", "input-size")
        .help("Native input resolution, when not inheriting from the catalog"),
    args::rpc_bare<&Self::rpc>())

VELKOR_ARGS(SegmentRunCmd,
    args::model<&Self::model>(),
    opt<&Self::image>("image", "image").help("Path to the input image (PNG/JPEG/WebP)"),
    opt<&Self::prompts>("prompts", "prompts")
        .help("JSON file containing a list of SegmentPrompt values. Coordinates are in original-image pixels: "
              "`{\"type\":\"point\",\"x\":412,\"y\":310,\"is_foreground\":true}`, "
              "`{\"type\":\"points\",\"points\":[{\"x\":412,\"y\":310,\"is_foreground\":true}]}`, "
              "`{\"type\":\"box\",\"x0\":120,\"y0\":80,\"x1\":540,\"y1\":420}`"),
    args::rpc_bare<&Self::rpc>())

VELKOR_SUBCOMMANDS(SegmentCommand,
    {"catalog", "List the curated segmentation catalog (SAM 2, EdgeSAM, MobileSAM)"},
    {"list", "List currently-loaded segmenters"},
    {"load", "Register an encoder/decoder ONNX pair already on the node's filesystem"},
    {"unload", "Unregister a previously-loaded segmenter"},
    {"run", "Run a segmentation request given prompts"})

frame::Call call_of(const SegmentLoadCmd& c) {
    // Only presence counts: the node takes the decoder ABI and resolution
    // from the catalog entry or from both options.
    if (!c.catalog_id && (!c.family || !c.input_size))
        throw Error("pass --catalog-id, or both --family and --input-size");
    // The node loads the model before it answers: work, not a query.
    return {.method = "velkor_loadSegmentationModel",
            .params = frame::Params()
                          .add("model_id", c.model)
                          .add("encoder_path", c.encoder_path)
                          .add("decoder_path", c.decoder_path)
                          .add_opt("catalog_id", c.catalog_id)
                          .add_opt("family", c.family)
                          .add_opt("input_size", c.input_size),
            .kind = frame::CallKind::Work};
}

// Uses the prompts and image as local files. The two messages given to read_json_file keep a file
// that cannot be read apart from one that is read but does not parse.
frame::Call call_of(const SegmentRunCmd& c) {
    // The prompts go out as the file holds them; the node judges their shape.
    // They are read before the image, which may be large.
    ordered_json prompts =
        read_json_file(c.prompts, {"failed to read prompts file " + c.prompts, "prompts file is not valid JSON"});
    // Braced initializers are evaluated in order, and the image is encoded while the parameters
    // are being built, so a failed read throws before there is a call to send. Base64 is needed
    // because JSON strings cannot carry raw bytes.
    return {.method = "velkor_segment",
            .params = frame::Params()
                          .add("model_id", c.model)
                          .add("image_base64", read_file_base64(c.image))
                          .add("prompts", std::move(prompts)),
            .kind = frame::CallKind::Work};
}

void run_segment(const SegmentCommand& command) { frame::run_calls(command); }

VELKOR_COMMAND_WORD(SegmentCommand, run_segment)

}  // namespace velkor::cli::segment
