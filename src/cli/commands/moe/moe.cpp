/*
 * Carries out the mixture-of-experts sub-commands, with run_moe visiting the command variant to
 * pick a run overload. An overload prints its title, collects parameters from options and local
 * files, and makes one node call. Most hand that call to frame::run, but the forward command uses
 * frame::call because it may rewrite the answer before printing it. Since the title comes first, a
 * bad option combination or an unreadable file is reported beneath it, still before the node is
 * contacted.
 */
#include "cli/commands/moe/moe.hpp"

#include <string_view>

#include "cli/args.hpp"
#include "cli/commands/words.hpp"
#include "cli/frame.hpp"
#include "cli/output.hpp"
#include "cli/readers.hpp"
#include "types/encoding.hpp"
#include "types/error.hpp"

namespace velkor::cli::moe {

VELKOR_ARGS(ShardMapCmd,
    args::rpc_bare<&Self::rpc>(),
    opt<&Self::model_id>("model_id", "model-id").help("Velkor model id (e.g. `qwen3.5-397b-a17b`)"))

VELKOR_ARGS(PlanDispatchCmd,
    args::rpc_bare<&Self::rpc>(),
    opt<&Self::model_id>("model_id", "model-id").help("Velkor model id"),
    opt<&Self::routings_json>("routings_json", "routings-json")
        .help("Path to a JSON file containing an array of routing decisions \u2014 `[{token_index: u32, experts: "
              "[{layer: u32, expert: u32}, ...]}]`"),
    flag<&Self::allow_cold>("allow_cold", "allow-cold")
        .help("Allow cold-residency holders when no warm holder is available"))

VELKOR_ARGS(RpcOnly, args::rpc_bare<&Self::rpc>())

VELKOR_ARGS(CatalogShapeCmd,
    args::rpc_bare<&Self::rpc>(),
    opt<&Self::model_id>("model_id", "model-id"))

VELKOR_ARGS(LoadExpertCmd,
    args::rpc_bare<&Self::rpc>(),
    opt<&Self::model_id>("model_id", "model-id"),
    opt<&Self::layer>("layer", "layer"),
    opt<&Self::expert>("expert", "expert"),
    opt<&Self::file>("file", "file").help("Local safetensors file with gate_proj/up_proj/down_proj weights"),
    opt<&Self::uri>("uri", "uri").help("Content-addressed velkor://blob/<hash> URI (fetched over iroh-blobs)"))

VELKOR_ARGS(LoadGateCmd,
    args::rpc_bare<&Self::rpc>(),
    opt<&Self::model_id>("model_id", "model-id"),
    opt<&Self::layer>("layer", "layer"),
    opt<&Self::file>("file", "file").help("Local safetensors file with the router.weight tensor"),
    opt<&Self::uri>("uri", "uri").help("Content-addressed velkor://blob/<hash> URI (fetched over iroh-blobs)"))

VELKOR_ARGS(UnloadExpertCmd,
    args::rpc_bare<&Self::rpc>(),
    opt<&Self::model_id>("model_id", "model-id"),
    opt<&Self::layer>("layer", "layer"),
    opt<&Self::expert>("expert", "expert"))

VELKOR_ARGS(UnloadGateCmd,
    args::rpc_bare<&Self::rpc>(),
    opt<&Self::model_id>("model_id", "model-id"),
    opt<&Self::layer>("layer", "layer"))

VELKOR_ARGS(StatusCmd, args::rpc_bare<&Self::rpc>())

VELKOR_ARGS(PrepareExpertsCmd,
    args::rpc_bare<&Self::rpc>(),
    opt<&Self::model_id>("model_id", "model-id"),
    opt<&Self::layer>("layer", "layer"),
    opt<&Self::experts>("experts", "experts").delim(',')
        .help("Comma-separated expert ids to prepare; omit to prepare every expert in the layer"),
    flag<&Self::no_gate>("no_gate", "no-gate").help("Skip publishing the layer's gating-network blob"),
    opt<&Self::quant>("quant", "quant")
        .conflicts_with("quant_json")
        .help("Quantization preset (`q4_k_m`, `q8_0`, `q4_k`, `q6_k`) applied to all projections. Omit to publish "
              "dense f32 blobs"),
    opt<&Self::quant_json>("quant_json", "quant-json")
        .help("Per-projection quant as JSON, e.g. `{\"gate\":\"q4_k\",\"up\":\"q4_k\",\"down\":\"q6_k\"}`. Omitted "
              "projections stay dense"))

VELKOR_ARGS(PrepareStatusCmd,
    args::rpc_bare<&Self::rpc>(),
    opt<&Self::job_id>("job_id", "job-id").help("Job id returned by `moe prepare-experts`"))

VELKOR_ARGS(ForwardCmd,
    args::rpc_bare<&Self::rpc>(),
    opt<&Self::model_id>("model_id", "model-id"),
    opt<&Self::layer>("layer", "layer"),
    opt<&Self::d_model>("d_model", "d-model").help("Hidden dimension per token"),
    opt<&Self::hidden_file>("hidden_file", "hidden-file")
        .help("Local file of raw little-endian f32 hidden states (n_tokens x d_model)"),
    opt<&Self::top_k>("top_k", "top-k").help("Experts per token; defaults to the catalog experts_per_token"),
    flag<&Self::allow_cold>("allow_cold", "allow-cold").help("Allow dispatch to experts that are not warm-resident"),
    opt<&Self::out_file>("out_file", "out-file")
        .help("Write the combined f32 outputs to this file instead of printing base64"))

VELKOR_SUBCOMMANDS(MoeCommand,
    {"shard-map",
     "Show the live expert-shard map for a model (holders, replication, hot experts, under-replicated experts)"},
    {"plan-dispatch",
     "Build a dispatch plan from a JSON file of top-k routing decisions. Useful for inspecting how a request would "
     "fan out across holders before submitting it"},
    {"replication-policy", "Show the current governance-tuned replication policy"},
    {"catalog-shape", "Show the catalog-side MoE topology for a model"},
    {"load-expert",
     "Load a per-expert safetensors weight blob into the node's expert runtime, from a local file or a "
     "velkor://blob URI"},
    {"load-gate", "Load a gating-network safetensors blob (router.weight) for a layer"},
    {"unload-expert", "Unload one resident expert"},
    {"unload-gate", "Unload one resident gating network"},
    {"status", "Show the node's resident experts and gates"},
    {"prepare-experts",
     "Extract per-expert (and optionally gate) weight blobs for a layer from the catalog checkpoint, optionally "
     "quantizing them, and publish each as a content-addressed velkor://blob URI. Returns a job id"},
    {"prepare-status", "Snapshot one prepare-experts job by id (state, per-blob URIs, quant)"},
    {"forward",
     "Run a distributed MoE forward for one layer: route locally, fan expert sub-batches out to holders, gather "
     "the combined outputs"})

namespace {

// Bridges the string that the file readers return and the byte view the encoder takes; the content
// is treated as raw bytes, not as text.
std::string base64_of(std::string_view bytes) { return types::base64_encode(types::as_bytes(bytes)); }

// "{model} l{layer}" and "{model} l{layer}/e{expert}" after the title's dash.
std::string at_layer(std::string_view title, const std::string& model, std::uint32_t layer) {
    // For layer 3 of a model `m`, the title "MoE Load Gate" ends in "m l3"; at_expert builds on
    // this and adds "/e7" for expert 7.
    return std::string(title) + " \u2014 " + model + " l" + std::to_string(layer);
}
std::string at_expert(std::string_view title, const std::string& model, std::uint32_t layer, std::uint32_t expert) {
    return at_layer(title, model, layer) + "/e" + std::to_string(expert);
}

// The weight source: the URI as given, or the whole file as base64. The
// file is not opened unless it is the one source.
frame::Params expert_blob_params(const std::optional<std::string>& file, const std::optional<std::string>& uri) {
    // Equal has_value results mean both options were given or neither was, so one comparison
    // rejects both mistakes. Past this line exactly one is set, which is why the file can be
    // dereferenced below without a further check.
    if (file.has_value() == uri.has_value()) throw Error("pass exactly one of --file or --uri");
    frame::Params source;
    if (uri) source.add("uri", *uri);
    else source.add("blob_base64", base64_of(read_file_bytes(*file)));
    // The result is left open rather than finished, so that the callers can add the model, layer
    // and expert to the same parameter object.
    return source;
}

// The answer, with `outputs` decoded into `out` and replaced by a note of
// what was written. An answer without a text `outputs` is left as it is.
ordered_json save_outputs(ordered_json answer, const std::string& out) {
    // The answer's shape is the node's choice, so each step is tested before use. An answer that
    // fails a test is returned untouched and printed as it came, and no file is written.
    if (!answer.is_object()) return answer;
    auto it = answer.find("outputs");
    // The string test must come before get_ref below, which throws when the JSON value is of
    // another type.
    if (it == answer.end() || !it->is_string()) return answer;
    // The size reported later is that of the decoded data. Two tokens with a d_model of 4 are 8
    // floats, so 32 bytes are written and reported, although their base64 text is 44 characters
    // long.
    const types::Bytes bytes = types::base64_decode(it->get_ref<const std::string&>());
    // Writing happens before the field is replaced, so the note can claim success only once
    // write_file has returned. The context puts the output path into the error if it throws.
    with_context("write " + out, [&] { write_file(out, types::to_string(bytes)); });
    *it = "written to " + out + " (" + std::to_string(bytes.size()) + " bytes)";
    return answer;
}

// A query that leaves the call kind at its default; CallKind::Work is set only on the loads, the
// expert preparation and the forward pass.
void run(const ShardMapCmd& c) {
    print_header("MoE Shard Map \u2014 " + c.model_id);
    frame::run(c.rpc, {.method = "velkor_moeShardMap", .params = frame::Params().add("model_id", c.model_id)});
}

void run(const PlanDispatchCmd& c) {
    print_header("MoE Dispatch Plan \u2014 " + c.model_id);
    // The option names a file, unlike `--quant-json` further down, whose value is the JSON text
    // itself. Parsing happens here so that malformed JSON fails locally and the routings are sent
    // as an array, not as a quoted string.
    ordered_json routings = parse_json(read_file_text(c.routings_json));
    frame::run(c.rpc, {.method = "velkor_moePlanDispatch",
                       .params = frame::Params()
                                     .add("model_id", c.model_id)
                                     .add("allow_cold", c.allow_cold)
                                     .add("routings", std::move(routings))});
}

// Serves `replication-policy`. The sub-command list and the MoeCommand variant are in the same
// order, and this type is third in both; keep the two aligned when adding or moving a command.
void run(const RpcOnly& c) {
    print_header("MoE Replication Policy");
    frame::run(c.rpc, {.method = "velkor_moeReplicationPolicy"});
}

void run(const CatalogShapeCmd& c) {
    print_header("MoE Catalog Shape \u2014 " + c.model_id);
    frame::run(c.rpc, {.method = "velkor_moeCatalogShape", .params = frame::Params().add("model_id", c.model_id)});
}

void run(const LoadExpertCmd& c) {
    print_header(at_expert("MoE Load Expert", c.model_id, c.layer, c.expert));
    // The weight source is settled first, so giving both or neither of `--file` and `--uri` throws
    // before any call is made. The identifying fields are then added beside the `uri` or
    // `blob_base64` key.
    frame::Params params = expert_blob_params(c.file, c.uri);
    params.add("model_id", c.model_id).add("layer", c.layer).add("expert", c.expert);
    frame::run(c.rpc, {.method = "velkor_moeExpertLoad", .params = params.take(), .kind = CallKind::Work});
}

void run(const LoadGateCmd& c) {
    print_header(at_layer("MoE Load Gate", c.model_id, c.layer));
    // Shares the one-source rule with load-expert, but a gate belongs to a whole layer, so no
    // expert id is added.
    frame::Params params = expert_blob_params(c.file, c.uri);
    params.add("model_id", c.model_id).add("layer", c.layer);
    frame::run(c.rpc, {.method = "velkor_moeGateLoad", .params = params.take(), .kind = CallKind::Work});
}

// Needs only the model, layer and expert that identify the weights, whichever source they were
// loaded from. Unlike the loads, it is not marked as Work.
void run(const UnloadExpertCmd& c) {
    print_header(at_expert("MoE Unload Expert", c.model_id, c.layer, c.expert));
    frame::run(c.rpc, {.method = "velkor_moeExpertUnload",
                       .params = frame::Params().add("model_id", c.model_id).add("layer", c.layer).add("expert", c.expert)});
}

void run(const UnloadGateCmd& c) {
    print_header(at_layer("MoE Unload Gate", c.model_id, c.layer));
    frame::run(c.rpc, {.method = "velkor_moeGateUnload",
                       .params = frame::Params().add("model_id", c.model_id).add("layer", c.layer)});
}

void run(const StatusCmd& c) {
    print_header("MoE Expert Runtime Status");
    frame::run(c.rpc, {.method = "velkor_moeExpertStatus"});
}

void run(const PrepareExpertsCmd& c) {
    print_header(at_layer("MoE Prepare Experts", c.model_id, c.layer));
    frame::Params params;
    // The option is negative and the parameter positive, so the flag is inverted: without
    // `--no-gate` the node receives include_gate true, and with it false. The key is sent in both
    // cases.
    params.add("model_id", c.model_id).add("layer", c.layer).add("include_gate", !c.no_gate);
    // An empty list means the whole layer, and that is expressed by leaving the key out. Sending
    // an empty array instead would change the request to one that names no experts.
    if (!c.experts.empty()) params.add("experts", c.experts);
    // Both options write the same `quant` parameter, so a request has room for just one. The
    // grammar declares the conflict too; this check also covers a command struct that was filled
    // in another way. With neither option, the key is absent.
    if (c.quant && c.quant_json) throw Error("pass only one of --quant or --quant-json");
    if (c.quant) params.add("quant", *c.quant);
    // A preset is sent as a JSON string such as "q4_k_m", while this form is parsed first, so
    // {"gate":"q4_k"} reaches the node as an object under the same key.
    if (c.quant_json) params.add("quant", parse_json(*c.quant_json));
    frame::run(c.rpc, {.method = "velkor_moePrepareExperts", .params = params.take(), .kind = CallKind::Work});
}

// Takes the job id that prepare-experts returned. It makes a single call and does not wait or
// poll, so following a job means running it again.
void run(const PrepareStatusCmd& c) {
    print_header("MoE Prepare Status");
    frame::run(c.rpc, {.method = "velkor_moePrepareStatus", .params = frame::Params().add("job_id", c.job_id)});
}

void run(const ForwardCmd& c) {
    // Must be constructed before the title is printed and stay in scope until the answer is out,
    // since it covers every line printed in between. It is given the optional output file for that
    // reason.
    const LinesBesideData lines(c.out_file);
    print_header(at_layer("MoE Forward", c.model_id, c.layer));
    // The values are the node's to read; the only rule here is whole f32s.
    const std::string hidden = read_file_bytes(c.hidden_file);
    // Each f32 takes 4 bytes: 4096 bytes hold 1024 values and pass, while 4098 would end in half a
    // value and are refused. The length is not compared with d_model here, so a mismatch between
    // the two is left to the node.
    if (hidden.size() % 4 != 0) throw Error("hidden-state file length must be a multiple of 4 (f32 LE)");
    // The answer is fetched without being printed, because the outputs may first have to be moved
    // into a file. An omitted top_k is sent as null, for which the option's help promises the
    // catalog's experts_per_token.
    ordered_json answer = frame::call(c.rpc, {.method = "velkor_moeForward",
                                              .params = frame::Params()
                                                            .add("model_id", c.model_id)
                                                            .add("layer", c.layer)
                                                            .add("d_model", c.d_model)
                                                            .add("hidden_states", base64_of(hidden))
                                                            .add_or_null("top_k", c.top_k)
                                                            .add("allow_cold", c.allow_cold),
                                              .kind = CallKind::Work});
    // Without an output file the answer keeps its base64 outputs and is printed whole; with one,
    // the printed JSON carries the short note instead.
    if (c.out_file) answer = save_outputs(std::move(answer), *c.out_file);
    frame::print_json(answer);
}

}  // namespace

void run_moe(const MoeCommand& command) {
    // The generic lambda resolves to a run overload at compile time, so a type added to MoeCommand
    // without its own overload fails to build instead of being ignored at run time.
    std::visit([](const auto& c) { run(c); }, command);
}

VELKOR_COMMAND_WORD(MoeCommand, run_moe)

}  // namespace velkor::cli::moe
