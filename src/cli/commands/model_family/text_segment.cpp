/*
 * Builds the node calls for segmentation prompted by a text label, with an optional box. Parsed
 * commands go through run_text_segment to frame::run_calls, with call_of supplying the method and
 * parameters. Loading needs just a model id, while a run reads the image locally and turns the box
 * text into a JSON object first.
 */
#include "cli/commands/model_family/model_family.hpp"

#include <cstddef>

#include "cli/commands/words.hpp"
#include "cli/readers.hpp"
#include "types/error.hpp"

namespace velkor::cli::text_segment {

VELKOR_ARGS(TextSegmentLoadCmd,
    args::model<&Self::model>("Catalog model id (e.g. `sam3-vit-h`)"),
    args::rpc_bare<&Self::rpc>())

VELKOR_ARGS(TextSegmentRunCmd,
    args::model<&Self::model>("Model id of a loaded SAM-3 segmenter"),
    opt<&Self::image>("image", "image").help("Path to the input image (PNG/JPEG/WebP)"),
    opt<&Self::text>("text", "text").help("Free-text label to segment (e.g. `\"person\"`, `\"sofa\"`, `\"dog\"`)"),
    opt<&Self::box>("box", "box")
        .help("Optional normalized cxcywh box prompt, four floats in `[0,1]` (e.g. `--box \"0.5,0.5,0.3,0.4\"`)"),
    opt<&Self::score_threshold>("score_threshold", "score-threshold").def("0.5").help("Score threshold in `[0, 1]`"),
    args::rpc_bare<&Self::rpc>())

VELKOR_SUBCOMMANDS(TextSegmentCommand,
    {"catalog", "List the curated text-segmentation catalog (SAM 3, SAM 3.1)"},
    {"list", "List currently-loaded text-promptable segmenters"},
    {"load", "Download the SAM-3 bundle from HuggingFace Hub and register it"},
    {"unload", "Unregister a previously-loaded text-promptable segmenter"},
    {"run", "Run an open-vocabulary text-prompt segmentation"})

namespace {

// "cx,cy,w,h": four floats, each trimmed; no range is checked here.
ordered_json box_prompt(const std::string& text) {
    // Trimming lets a quoted value contain spaces: "0.5, 0.5, 0.3, 0.4" yields four pieces and
    // becomes cx 0.5, cy 0.5, w 0.3, h 0.4.
    const auto parts = split_commas(text, CommaPieces::Trimmed);
    if (parts.size() != 4) throw Error("--box expects four comma-separated floats: cx,cy,w,h");
    // The order of these keys fixes the meaning of each position in the option: a centre point
    // first, then a size, not two corners.
    static constexpr const char* kKeys[] = {"cx", "cy", "w", "h"};
    frame::Params box;
    for (std::size_t i = 0; i < 4; ++i) {
        float v = 0;
        try {
            // The parser's error is caught just to put the option's name in front of its message;
            // the loop stops at the first bad piece.
            v = parse_f32(parts[i]);
        } catch (const Error& e) {
            throw Error("invalid float in --box: " + e.message());
        }
        box.add(kKeys[i], v);
    }
    return box.take();
}

}  // namespace

frame::Call call_of(const TextSegmentLoadCmd& c) {
    // The node fetches the bundle before it answers.
    return {.method = "velkor_loadTextSegmentationModel",
            .params = frame::Params().add("model_id", c.model),
            .kind = frame::CallKind::Work};
}

frame::Call call_of(const TextSegmentRunCmd& c) {
    // The image first: an unreadable image is reported before a bad box.
    std::string image = read_file_base64(c.image);
    // An absent box is sent as an explicit null under box_prompt, so the key is present in either
    // case.
    ordered_json box = c.box ? box_prompt(*c.box) : ordered_json(nullptr);
    return {.method = "velkor_textSegment",
            .params = frame::Params()
                          .add("model_id", c.model)
                          .add("image_base64", std::move(image))
                          .add("text_prompt", c.text)
                          .add("box_prompt", std::move(box))
                          .add("score_threshold", c.score_threshold),
            .kind = frame::CallKind::Work};
}

void run_text_segment(const TextSegmentCommand& command) { frame::run_calls(command); }

VELKOR_COMMAND_WORD(TextSegmentCommand, run_text_segment)

}  // namespace velkor::cli::text_segment
