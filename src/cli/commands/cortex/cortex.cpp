/*
 * Registers, lists and queries Cortex reasoning workers through the node. run_cortex picks a run
 * overload by the record's type, and that overload builds one request and chooses a printer for
 * the answer. The list and reason commands can print either formatted fields or raw JSON, and
 * json_or makes that choice for both. Under --json, headers must stay off standard output, which
 * is why those two commands treat theirs specially.
 */
#include "cli/commands/cortex/cortex.hpp"

#include <string_view>

#include "cli/args.hpp"
#include "cli/commands/words.hpp"
#include "cli/frame.hpp"
#include "cli/output.hpp"
#include "cli/readers.hpp"

namespace velkor::cli::cortex {

// The numeric defaults that take effect are the texts given here; the zeros in the records are
// only initial values. The same option can differ between commands: --max-loops is 32 when
// registering a worker and 16 when reasoning.
VELKOR_ARGS(CortexRegisterCmd,
    opt<&Self::model_id>("model_id", "model-id").help("Model identifier (e.g. `openmythos-7b`)"),
    opt<&Self::sidecar_url>("sidecar_url", "sidecar-url")
        .def("http://127.0.0.1:8799")
        .help("HTTP sidecar base URL serving the recurrent-depth backend"),
    opt<&Self::bearer_token>("bearer_token", "bearer-token")
        .help("Optional bearer token for authenticating to the sidecar"),
    opt<&Self::arch>("arch", "arch").def("rdt-moe").help("Architecture label: `rdt-moe`, `rdt-gqa`, etc"),
    opt<&Self::max_loops>("max_loops", "max-loops").def("32").help("Maximum recurrent-depth loops the worker will execute"),
    opt<&Self::moe_experts>("moe_experts", "moe-experts").def("64").help("Total MoE experts"),
    opt<&Self::experts_per_token>("experts_per_token", "experts-per-token")
        .def("2")
        .help("Experts activated per token (top-k)"),
    opt<&Self::attn_type>("attn_type", "attn-type").def("mla").help("Attention type: `mla`, `gqa`, `mha`"),
    opt<&Self::worker_did>("worker_did", "worker-did")
        .help("Explicit worker DID. Default: `did:velkor:machine:cortex-<model_id>`"),
    opt<&Self::timeout_secs>("timeout_secs", "timeout-secs").def("120").help("Sidecar request timeout in seconds"),
    args::rpc<&Self::rpc>())

VELKOR_ARGS(CortexListCmd,
    args::rpc<&Self::rpc>(),
    flag<&Self::json>("json", "json").help("Emit raw JSON instead of formatted fields"))

VELKOR_ARGS(CortexReasonCmd,
    opt<&Self::model_id>("model_id", "model-id").help("Model identifier of a registered Cortex worker"),
    opt<&Self::input>("input", "input").help("Input text/prompt"),
    opt<&Self::tier>("tier", "tier").def("standard").help("Reasoning tier: `fast`, `standard`, `deep`, `institutional`"),
    opt<&Self::min_loops>("min_loops", "min-loops").def("8").help("Minimum recurrent-depth loops"),
    opt<&Self::max_loops>("max_loops", "max-loops").def("16").help("Maximum recurrent-depth loops"),
    opt<&Self::max_cost_wei>("max_cost_wei", "max-cost-wei")
        .def("1000000")
        .help("Max cost budget in wei (1 VLKR = 10^18 wei)"),
    opt<&Self::attestation>("attestation", "attestation")
        .def("none")
        .help("Attestation requirement: `none`, `tee`, `zk`, `tee+zk`"),
    opt<&Self::requester>("requester", "requester")
        .help("Requester address (hex, 32 bytes). Default: zero \u2014 skips settlement"),
    args::rpc<&Self::rpc>(),
    flag<&Self::json>("json", "json").help("Emit raw JSON instead of formatted fields"))

VELKOR_SUBCOMMANDS(CortexCommand,
    {"register", "Register a new Cortex worker backed by an HTTP sidecar"},
    {"list", "List all registered Cortex workers on the local node"},
    {"reason", "Run a Cortex reasoning inference against a registered worker"})

namespace {

// Shows what the node reports back, not what was typed, so a worker DID chosen by the node becomes
// visible here.
void print_registered(const ordered_json& answer) {
    print_success("Cortex worker registered");
    print_field("Model ID", text_or(answer, "model_id"));
    print_field("Worker DID", text_or(answer, "worker_did"));
    print_field("Sidecar", text_or(answer, "sidecar_url"));
}

// Prints its own header instead of leaving it to the call, so that the header belongs to the
// formatted output alone and raw JSON comes without it.
void print_workers(const ordered_json& answer) {
    print_header("Registered Cortex Workers");
    const ordered_json& workers = json_member_or_null(answer, "workers");
    // A missing or mistyped list ends here with the same notice as an empty one, so the loop below
    // can rely on a non-empty array.
    if (!workers.is_array() || workers.empty()) {
        print_info("No Cortex workers registered on this node.");
        return;
    }
    for (const auto& w : workers) {
        print_field("Model", text_or(w, "model_id", "?"));
        print_field("DID", text_or(w, "worker_did", "?"));
        // Family and pricing are printed in JSON form, whatever their shape, and their lines are
        // left out when the member is absent.
        if (const ordered_json* family = json_member(w, "family")) print_field("Family", frame::json_form(*family));
        if (const ordered_json* pricing = json_member(w, "pricing")) print_field("Pricing", frame::json_form(*pricing));
        // A blank line closes each worker's block, the last one included.
        write_stdout("\n");
    }
}

// Every line after the first is optional: a member that is absent or of another type drops its
// line and does not stop the rest.
void print_reasoning(const ordered_json& answer) {
    print_success("Inference complete");
    // An answer that is not an object has no members to read, so only the success line is shown.
    if (!answer.is_object()) return;
    // Readable text wins; the hex output is shown only when there is no output_text, and under a
    // different label so the two are not confused.
    if (auto text = json_member_text(answer, "output_text")) print_field("Output", *text);
    else if (auto hex = json_member_text(answer, "output")) print_field("Output (hex)", *hex);
    // The price may come as a number or as text. Unsigned 64-bit holds up to about 1.8 * 10^19, so
    // 1 VLKR (10^18 wei) fits as a number while 20 VLKR (2 * 10^19 wei) does not and has to come
    // as text.
    if (auto price = json_member_u64(answer, "price_wei")) print_field("Price (wei)", std::to_string(*price));
    else if (auto text = json_member_text(answer, "price_wei")) print_field("Price (wei)", *text);
    const ordered_json& metadata = json_member_or_null(answer, "metadata");
    // The first entry spells out the pair type because the element type of the list is deduced
    // from it; the plain braces that follow could not supply it.
    for (const auto& [label, key] : {std::pair<std::string_view, std::string_view>{"Loops used", "loops_used"},
                                     {"Tokens in", "input_tokens"},
                                     {"Tokens out", "output_tokens"}})
        if (auto n = json_member_u64(metadata, key)) print_field(label, std::to_string(*n));
    // Three outcomes: true prints yes, false prints no, and an absent member prints nothing, so an
    // unknown state is not shown as no.
    if (auto settled = json_member_bool(answer, "settled")) print_field("Settled on-chain", *settled ? "yes" : "no");
    // The signature sits one level down, in receipt; a line appears only if both are there.
    if (const ordered_json* signature = json_member(json_member_or_null(answer, "receipt"), "signature"))
        print_field("Receipt sig", frame::json_form(*signature));
}

// One printer for both output modes of a `--json` flag.
frame::Printer json_or(bool json, frame::TextPrinter text) {
    // The two branches need a common type, hence the explicit frame::Printer around print_json;
    // the formatted printer is adapted by frame::text.
    return json ? frame::Printer(frame::print_json) : frame::text(text);
}

void run(const CortexRegisterCmd& c) {
    frame::Params params;
    // The required settings come first; the bearer token and worker DID are optional in the record
    // and go through add_opt at the end of the chain.
    params.add("model_id", c.model_id)
        .add("sidecar_url", c.sidecar_url)
        .add("arch", c.arch)
        .add("max_loops", c.max_loops)
        .add("moe_experts", c.moe_experts)
        .add("experts_per_token", c.experts_per_token)
        .add("attn_type", c.attn_type)
        .add("timeout_secs", c.timeout_secs)
        .add_opt("bearer_token", c.bearer_token)
        .add_opt("worker_did", c.worker_did);
    frame::run(c.rpc, {.method = "velkor_registerCortexWorker",
                       .params = params.take(),
                       .header = "Register Cortex Worker",
                       .spinner = "Registering worker...",
                       .print = print_registered});
}

void run(const CortexListCmd& c) {
    // No header is set, since print_workers writes it; with --json nothing from this call precedes
    // the answer.
    frame::run(c.rpc, {.method = "velkor_listCortexWorkers", .print = json_or(c.json, print_workers)});
}

void run(const CortexReasonCmd& c) {
    // With the default options this reads "Reasoning with 16 loops (tier=standard)...". It names
    // the upper bound on loops, not the number that will be used.
    const std::string spinner =
        "Reasoning with " + std::to_string(c.max_loops) + " loops (tier=" + c.tier + ")...";
    // With --json, standard output holds the answer alone.
    if (c.json) write_stderr(header_text("Cortex Reasoning"));
    // The header is empty under --json because it has already gone to standard error. The cost
    // budget is 128 bits wide, so it is sent as decimal text: a JSON number read as 64 bits could
    // not hold its full range. This is the one call here marked as CallKind::Work.
    frame::run(c.rpc, {.method = "velkor_cortexReason",
                       .params = frame::Params()
                                     .add("model_id", c.model_id)
                                     .add("input", c.input)
                                     .add("tier", c.tier)
                                     .add("min_loops", c.min_loops)
                                     .add("max_loops", c.max_loops)
                                     .add("max_cost_wei", types::u128_to_string(c.max_cost_wei))
                                     .add("attestation", c.attestation)
                                     .add_opt("requester", c.requester),
                       .header = c.json ? "" : "Cortex Reasoning",
                       .spinner = spinner,
                       .print = json_or(c.json, print_reasoning),
                       .kind = CallKind::Work});
}

}  // namespace

// The overload is chosen at compile time for each alternative of the variant, so adding a record
// to CortexCommand without a matching run overload fails to compile.
void run_cortex(const CortexCommand& command) {
    std::visit([](const auto& c) { run(c); }, command);
}

VELKOR_COMMAND_WORD(CortexCommand, run_cortex)

}  // namespace velkor::cli::cortex
