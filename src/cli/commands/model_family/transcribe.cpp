/*
 * Builds the node calls for loading a speech model and for transcribing an audio file. A parsed
 * command passes from run_transcribe to frame::run_calls, and the matching call_of overload
 * supplies the method, parameters and call kind. A load sends node-side paths and settings as
 * given, with one local check on how the pipeline is chosen; a run reads the audio on this machine
 * and embeds it in the request.
 */
#include "cli/commands/model_family/model_family.hpp"

#include "cli/commands/words.hpp"
#include "cli/readers.hpp"
#include "types/error.hpp"

namespace velkor::cli::transcribe {

// The encoder and decoder paths are plain parameters for every family, while the other settings
// are passed on as optional ones. Only the absence of both catalog id and family is refused here:
// `--family parakeet` without `--vocab-path` still produces a call, and the node decides whether
// that is enough. A new family-specific option therefore needs an entry here, a field in the
// struct and an add_opt line in call_of.
VELKOR_ARGS(TranscribeLoadCmd,
    args::model<&Self::model>("Model id to register the transcriber under"),
    opt<&Self::encoder_path>("encoder_path", "encoder-path").help("Path on the node to the encoder ONNX file"),
    opt<&Self::decoder_path>("decoder_path", "decoder-path")
        .help("Path on the node to the decoder ONNX file (the KV-cache merged decoder for Moonshine and Whisper, "
              "the joint network for Parakeet and Canary)"),
    opt<&Self::catalog_id>("catalog_id", "catalog-id")
        .help("Catalog id (e.g. `parakeet-tdt-0.6b-v3`) to inherit the family, audio window and Whisper variant "
              "from, and to apply the licence gate"),
    opt<&Self::family>("family", "family")
        .help("Decoding pipeline, when not inheriting from the catalog: `moonshine`, `whisper`, `parakeet` or "
              "`canary`"),
    opt<&Self::tokenizer_path>("tokenizer_path", "tokenizer-path")
        .help("Path on the node to `tokenizer.json` (Moonshine, Whisper)"),
    opt<&Self::preprocessor_path>("preprocessor_path", "preprocessor-path")
        .help("Path on the node to the mel-spectrogram preprocessor ONNX file (Parakeet, Canary)"),
    opt<&Self::vocab_path>("vocab_path", "vocab-path")
        .help("Path on the node to the vocabulary file (Parakeet, Canary)"),
    opt<&Self::whisper_variant>("whisper_variant", "whisper-variant")
        .help("Whisper checkpoint shape, when the family is `whisper` and no catalog id is given: `distil-en`, "
              "`distil-large-v3` or `large-v3-turbo`"),
    opt<&Self::max_audio_seconds>("max_audio_seconds", "max-audio-seconds")
        .help("Longest audio window the encoder accepts, in seconds. Defaults to 30 node-side when neither this "
              "nor a catalog id is given"),
    opt<&Self::source_lang>("source_lang", "source-lang").help("Canary source language (default `en`)"),
    opt<&Self::target_lang>("target_lang", "target-lang")
        .help("Canary target language \u2014 set it different from the source to translate rather than "
              "transcribe (default `en`)"),
    args::rpc_bare<&Self::rpc>())

VELKOR_ARGS(TranscribeRunCmd,
    args::model<&Self::model>(),
    opt<&Self::audio>("audio", "audio").help("Path to the input audio (WAV/MP3/FLAC)"),
    opt<&Self::language>("language", "language")
        .help("Optional language ISO code (e.g. \"en\", \"fr\"). Auto-detect if omitted"),
    flag<&Self::timestamps>("timestamps", "timestamps").help("Emit per-segment timestamps when supported"),
    opt<&Self::temperature>("temperature", "temperature")
        .help("Optional decoding temperature (sampling-capable models)"),
    args::rpc_bare<&Self::rpc>())

VELKOR_SUBCOMMANDS(TranscribeCommand,
    {"catalog", "List the curated audio ASR catalog (Moonshine, Whisper, Parakeet, Canary)"},
    {"list", "List currently-loaded transcribers"},
    {"load", "Register an ASR bundle already on the node's filesystem"},
    {"unload", "Unregister a previously-loaded transcriber"},
    {"run", "Run an ASR request on an audio file"})

frame::Call call_of(const TranscribeLoadCmd& c) {
    // Which paths a family needs is the node's to check; here only that the
    // pipeline is named one way or the other.
    if (!c.catalog_id && !c.family) throw Error("pass --catalog-id or --family");
    // The node loads the model before it answers: work, not a query.
    return {.method = "velkor_loadAudioModel",
            .params = frame::Params()
                          .add("model_id", c.model)
                          .add("encoder_path", c.encoder_path)
                          .add("decoder_path", c.decoder_path)
                          .add_opt("catalog_id", c.catalog_id)
                          .add_opt("family", c.family)
                          .add_opt("tokenizer_path", c.tokenizer_path)
                          .add_opt("preprocessor_path", c.preprocessor_path)
                          .add_opt("vocab_path", c.vocab_path)
                          .add_opt("whisper_variant", c.whisper_variant)
                          .add_opt("max_audio_seconds", c.max_audio_seconds)
                          .add_opt("source_lang", c.source_lang)
                          .add_opt("target_lang", c.target_lang),
            .kind = frame::CallKind::Work};
}

// Keeps the audio format out of the client: the file's bytes are encoded without being decoded as
// WAV, MP3 or FLAC, so an unsupported format can be noticed only by the node. An unreadable file,
// by contrast, throws here while the parameters are being built, before a call is returned.
frame::Call call_of(const TranscribeRunCmd& c) {
    // Language and temperature use add_or_null where the load call uses add_opt, so an omitted
    // option still appears in the request, as null. For language, that null stands for the
    // auto-detection promised in the option's help. Timestamps is a plain flag and is sent whether
    // or not it was given.
    return {.method = "velkor_transcribe",
            .params = frame::Params()
                          .add("model_id", c.model)
                          .add("audio_base64", read_file_base64(c.audio))
                          .add_or_null("language", c.language)
                          .add("timestamps", c.timestamps)
                          .add_or_null("temperature", c.temperature),
            .kind = frame::CallKind::Work};
}

void run_transcribe(const TranscribeCommand& command) { frame::run_calls(command); }

VELKOR_COMMAND_WORD(TranscribeCommand, run_transcribe)

}  // namespace velkor::cli::transcribe
