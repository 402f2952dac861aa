/*
 * Describes the text-embedding sub-commands to the argument parser and turns a parsed record into
 * a request for the node. The parser fills one alternative of EmbedTextCommand, and run_embed_text
 * hands that variant to frame::run_calls, for which the call_of overloads name the method, the
 * params and the kind of call. Both overloads here, for load and run, mark their call as Work,
 * since the node has a model to fetch or to run before it can answer.
 */
#include "cli/commands/embed/embed.hpp"

#include "cli/commands/words.hpp"
#include "types/error.hpp"

namespace velkor::cli::embed_text {

// Options are bound to the record through member pointers, so renaming a field without changing
// its entry breaks the build.
VELKOR_ARGS(EmbedTextLoadCmd,
    args::model<&Self::model>(
        "Catalog model id (e.g. `qwen3-embedding-0.6b`, `embeddinggemma-300m`, `bge-m3`). The node fetches the "
        "ONNX graph, its external-data sidecar (if any), and the tokenizer from HuggingFace onto its persistent "
        "models dir, then serves it"),
    args::rpc_bare<&Self::rpc>())

VELKOR_ARGS(EmbedTextRunCmd,
    args::model<&Self::model>("Model id of a loaded text encoder"),
    opt<&Self::inputs>("inputs", "input").help("Input strings (repeat --input for multiple)"),
    opt<&Self::requested_dim>("requested_dim", "requested-dim")
        .help("Optional Matryoshka truncation dim (e.g. 512, 256, 128 for EmbeddingGemma)"),
    flag<&Self::normalize>("normalize", "normalize")
        .help("L2-normalize the output (most retrieval pipelines want this)"),
    opt<&Self::role>("role", "role").def("document").possible_values("document,query")
        .help("Whether these inputs are a search query or documents being indexed. Drives the model's own "
              "instruction template (Qwen3-Embedding, EmbeddingGemma, ModernBERT-embed each prefix "
              "queries/documents differently, or not at all for BGE-M3) \u2014 see `embed-text catalog` for "
              "which family this model belongs to. Defaults to document"),
    opt<&Self::task>("task", "task")
        .help("Task description for the query role (Qwen3-Embedding, EmbeddingGemma). Falls back to the "
              "model's own default task when omitted. Ignored for the document role and for families with no "
              "instruction template"),
    opt<&Self::title>("title", "title").help("Title for the document role (EmbeddingGemma only; ignored elsewhere)"),
    args::rpc_bare<&Self::rpc>())

VELKOR_SUBCOMMANDS(EmbedTextCommand,
    {"catalog", "List the curated text-embedding catalog (Qwen3-Embedding, EmbeddingGemma, BGE-M3, ...)"},
    {"list", "List currently-loaded text encoders on this node"},
    {"load", "Download a catalog encoder onto this node and register it for serving"},
    {"unload", "Unregister a previously-loaded text encoder"},
    {"run", "Embed one or more strings"})

frame::Call call_of(const EmbedTextLoadCmd& c) {
    // The node fetches the encoder before it answers.
    return {.method = "velkor_loadTextEmbeddingModel",
            .params = frame::Params().add("model_id", c.model),
            .kind = frame::CallKind::Work};
}

// Checks and shapes one embedding request without contacting the node, so a refused command sends
// nothing.
frame::Call call_of(const EmbedTextRunCmd& c) {
    // The check counts the strings and does not look into them: a list holding one empty string
    // passes.
    if (c.inputs.empty()) throw Error("at least one --input is required");
    // The role decides which of --task and --title goes out; the other is
    // not sent at all.
    frame::Params role;
    // A title given with the query role is dropped without an error: role query, task "find" and
    // title "T" give {"role":"query","task":"find"}. role_value() treats every text but "query" as
    // a document, which relies on the grammar admitting just the two words.
    if (c.role_value() == EmbedTextRole::Query) role.add("role", "query").add_or_null("task", c.task);
    else role.add("role", "document").add_or_null("title", c.title);
    // The role params go out as an object nested under the key "role", which has a "role" key of
    // its own. normalize is sent even when it is false.
    return {.method = "velkor_textEmbed",
            .params = frame::Params()
                          .add("model_id", c.model)
                          .add("inputs", ordered_json(c.inputs))
                          .add_or_null("requested_dim", c.requested_dim)
                          .add("normalize", c.normalize)
                          .add("role", role.take()),
            .kind = frame::CallKind::Work};
}

void run_embed_text(const EmbedTextCommand& command) { frame::run_calls(command); }

VELKOR_COMMAND_WORD(EmbedTextCommand, run_embed_text)

}  // namespace velkor::cli::embed_text
