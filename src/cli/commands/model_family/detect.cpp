/*
 * Defines the command-line options of the detector sub-commands and turns a parsed `load` or `run`
 * into one node call. run_detect passes the parsed variant to frame::run_calls, which finds the
 * call_of for the sub-command it holds; catalog, list and unload are aliases of shared record
 * types that carry their node method name as a template argument. A load sends only a path for the
 * node to open, while a run reads the image here and sends its contents.
 */
#include "cli/commands/model_family/model_family.hpp"

#include "cli/commands/words.hpp"
#include "cli/readers.hpp"
#include "types/error.hpp"

namespace velkor::cli::detect {

// The either-or rule between the catalog id and the three shape options is not written in this
// table. The call_of for DetectLoadCmd checks it, so `--family` with `--input-size` but no
// `--num-classes` is refused there; change both together.
VELKOR_ARGS(DetectLoadCmd,
    args::model<&Self::model>("Model id to register the detector under"),
    opt<&Self::path>("path", "path").help("Path on the node to the detector ONNX file"),
    opt<&Self::catalog_id>("catalog_id", "catalog-id")
        .help("Catalog id (e.g. `rf-detr-medium`) to inherit the family, input resolution and class count from, "
              "and to apply the licence gate"),
    opt<&Self::family>("family", "family").help("Output ABI, when not inheriting from the catalog: `rf_detr` or `d_fine`"),
    opt<&Self::input_size>("input_size", "input-size")
        .help("Native input resolution, when not inheriting from the catalog"),
    opt<&Self::num_classes>("num_classes", "num-classes")
        .help("Class-label count, when not inheriting from the catalog (RF-DETR indexes 90 COCO slots, D-FINE 80)"),
    args::rpc_bare<&Self::rpc>())

VELKOR_ARGS(DetectRunCmd,
    args::model<&Self::model>(),
    opt<&Self::image>("image", "image"),
    opt<&Self::score_threshold>("score_threshold", "score-threshold")
        .def("0.25")
        .help("Score threshold in [0, 1]. Default 0.25"),
    args::rpc_bare<&Self::rpc>())

VELKOR_SUBCOMMANDS(DetectCommand,
    {"catalog", "List the curated detection catalog (RF-DETR, D-FINE)"},
    {"list", "List currently-loaded detectors"},
    {"load", "Register a detector ONNX file already on the node's filesystem"},
    {"unload", "Unregister a previously-loaded detector"},
    {"run", "Run object detection"})

frame::Call call_of(const DetectLoadCmd& c) {
    // Only presence counts: the node takes the output ABI, resolution and
    // class count from the catalog entry or from all three options.
    if (!c.catalog_id && (!c.family || !c.input_size || !c.num_classes))
        throw Error("pass --catalog-id, or all of --family, --input-size and --num-classes");
    // The node loads the model before it answers: work, not a query.
    return {.method = "velkor_loadDetectionModel",
            .params = frame::Params()
                          .add("model_id", c.model)
                          .add("path", c.path)
                          .add_opt("catalog_id", c.catalog_id)
                          .add_opt("family", c.family)
                          .add_opt("input_size", c.input_size)
                          .add_opt("num_classes", c.num_classes),
            .kind = frame::CallKind::Work};
}

// The image is read and encoded while the call is being built, so its path stays local and only
// the contents go to the node. The threshold is a plain float, so it is sent even when the option
// is left out, as 0.25; that default stands both in the option table and in the record.
frame::Call call_of(const DetectRunCmd& c) {
    return {.method = "velkor_detect",
            .params = frame::Params()
                          .add("model_id", c.model)
                          .add("image_base64", read_file_base64(c.image))
                          .add("score_threshold", c.score_threshold),
            .kind = frame::CallKind::Work};
}

void run_detect(const DetectCommand& command) { frame::run_calls(command); }

VELKOR_COMMAND_WORD(DetectCommand, run_detect)

}  // namespace velkor::cli::detect
