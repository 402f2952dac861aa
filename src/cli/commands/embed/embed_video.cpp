/*
 * Describes the clip-embedding sub-commands to the argument parser and builds the node requests
 * for registering an encoder and for embedding a video. run_embed_video passes the parsed variant
 * to frame::run_calls, which works from the call_of overload of the record it holds. No frame is
 * decoded here: the video file is read whole and sent inside the request.
 */
#include "cli/commands/embed/embed.hpp"

#include "cli/commands/words.hpp"
#include "cli/readers.hpp"

namespace velkor::cli::embed_video {

// num_frames has no default in the grammar, so an omitted value stays empty and the choice is left
// to the node.
VELKOR_ARGS(EmbedVideoLoadCmd,
    args::model<&Self::model>("Model id to register the clip encoder under"),
    opt<&Self::vision_model>("vision_model", "vision-model")
        .help("Model id of an already-loaded image encoder to pool frames through"),
    opt<&Self::num_frames>("num_frames", "num-frames")
        .help("Evenly-spaced frames sampled per clip. Defaults to 8 node-side"),
    args::rpc_bare<&Self::rpc>())

VELKOR_ARGS(EmbedVideoRunCmd,
    args::model<&Self::model>(),
    opt<&Self::video>("video", "video").help("Path to a video file (any container ffmpeg can decode)"),
    flag<&Self::normalize>("normalize", "normalize"),
    opt<&Self::frame_stride>("frame_stride", "frame-stride")
        .help("Keep every Nth decoded frame instead of spreading the samples evenly across the clip. Still "
              "capped at the encoder's frame budget"),
    args::rpc_bare<&Self::rpc>())

VELKOR_SUBCOMMANDS(EmbedVideoCommand,
    {"catalog", "List the curated video catalog (V-JEPA 2 ViT-L/H/g)"},
    {"list", "List currently-loaded video encoders"},
    {"load", "Register a frame-pooling clip encoder over a loaded image encoder"},
    {"unload", "Unregister a previously-loaded video encoder"},
    {"run", "Embed a video file into a clip-level vector"})

frame::Call call_of(const EmbedVideoLoadCmd& c) {
    // The node loads the model before it answers: work, not a query.
    return {.method = "velkor_loadVideoModel",
            .params = frame::Params()
                          .add("model_id", c.model)
                          .add("vision_model_id", c.vision_model)
                          .add_opt("num_frames", c.num_frames),
            .kind = frame::CallKind::Work};
}

// Building this call already does file work: the video is read and encoded here, so a file that
// cannot be read stops the command before the request exists.
frame::Call call_of(const EmbedVideoRunCmd& c) {
    // Base64 turns 3 bytes into 4 characters, so a 30 MB clip makes about 40 MB of request text,
    // all held in memory at once.
    return {.method = "velkor_videoEmbed",
            .params = frame::Params()
                          .add("model_id", c.model)
                          .add("video_base64", read_file_base64(c.video))
                          .add("normalize", c.normalize)
                          .add_or_null("frame_stride", c.frame_stride),
            .kind = frame::CallKind::Work};
}

// Every alternative takes the same route, so a new sub-command needs its record in the variant and
// a matching call_of.
void run_embed_video(const EmbedVideoCommand& command) { frame::run_calls(command); }

VELKOR_COMMAND_WORD(EmbedVideoCommand, run_embed_video)

}  // namespace velkor::cli::embed_video
