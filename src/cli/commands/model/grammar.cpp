// The command-line grammar of `model`: its twenty-two argument records and
// the sub-command set, with the texts the user sees in help.
#include "cli/args.hpp"
#include "cli/commands/model/model.hpp"
#include "cli/commands/words.hpp"

namespace velkor::cli::model {

namespace {
// Declares how the words after `model` become argument records. Each VELKOR_ARGS list ties
// positionals, options and flags to members of one record and adds help, defaults and rules
// between options; the run_steps overloads then work on such records. VELKOR_SUBCOMMANDS lists the
// sub-command words in the same order as the records, from list to recipient-key, and
// VELKOR_COMMAND_WORD names run_model with the set. A new sub-command needs a record list and a
// word, best kept at the same place in both. The text below is the token help shared by seal and
// install-sealed; serve and stop carry longer texts of their own.
constexpr std::string_view kAdminTokenHelp = "Operator admin token (`X-Velkor-Admin-Token`)";
// Serve and stop both name this variable for their token option, so an operator can set it once
// for the pair. Seal and install-sealed declare the option without it. Keeping the name in one
// constant stops the two commands from drifting apart.
constexpr std::string_view kAdminTokenEnv = "VELKOR_ADMIN_TOKEN";
}  // namespace

// In each entry the first string is the id and the second the spelling on the command line, as in
// "force_single" and "force-single". Rules such as conflicts_with and requires_ids refer to ids,
// so a renamed id must be changed there too. Serve declares its exclusive pairs on both sides, and
// engine and base_url require each other. For this record, downloaded and serving may be combined,
// and run_steps then applies both. No family means no filter, and the format is "table" unless
// given; the accepted formats are named only in the help text here.
VELKOR_ARGS(ModelListCmd,
    flag<&Self::downloaded>("downloaded", "downloaded").help("Show only downloaded models"),
    flag<&Self::serving>("serving", "serving").help("Show only models currently being served"),
    opt<&Self::family>("family", "family").help("Filter by family (e.g. qwen3, gemma3, mistral)"),
    opt<&Self::format>("format", "format").def("table").help("Output format (table, json)"))

VELKOR_ARGS(ModelTerritoryCmd,
    args::rpc<&Self::rpc>())

VELKOR_ARGS(ModelInfoCmd,
    pos<&Self::model_id>("model_id").help("Model ID"))

VELKOR_ARGS(ModelDownloadCmd,
    pos<&Self::model_id>("model_id").help("Model ID to download"),
    opt<&Self::rpc>("rpc", "rpc")
        .help("RPC endpoint to fetch on a remote node (omit to download locally). The node fetch is peer-first "
              "over iroh blobs (BLAKE3-verified), falling back to HuggingFace, and verified against the hash "
              "record before load"),
    opt<&Self::source>("source", "source")
        .help("Fetch source: 'network' (verified network providers only), 'huggingface' (HuggingFace only), or "
              "omit for network-first with a HuggingFace fallback"))

VELKOR_ARGS(ModelServeCmd,
    pos<&Self::model_id>("model_id").help("Model ID to serve"),
    opt<&Self::rpc>("rpc", "rpc").help("RPC endpoint to serve on a remote node (omit to serve locally)"),
    flag<&Self::cluster>("cluster", "cluster").conflicts_with("force_single")
        .help("Force a LAN cluster even when the model fits one machine. By default the node forms a cluster "
              "only when the model is too large for the biggest single member; this requests one regardless"),
    flag<&Self::force_single>("force_single", "force-single").conflicts_with("cluster")
        .help("Never form a cluster \u2014 load the whole model on this node even if it is too large for one "
              "machine (the load will fail if it does not fit)"),
    flag<&Self::private_>("private", "private").conflicts_with("gated")
        .help("Serve privately: register the model locally without gossiping it to the network. It stays "
              "reachable over a direct or LAN connection. Omit to announce the model so any peer can route "
              "inference to it"),
    flag<&Self::gated>("gated", "gated").conflicts_with("private")
        .help("Serve to callers holding an API key whose policy you pre-agreed, and to nobody else")
        .long_help_text(
            "Serve to callers holding an API key whose policy you pre-agreed, and to nobody else.\n\n"
            "The middle tier. The model is *not* announced \u2014 your counterparties already know it is there, "
            "and gossiping it would advertise capacity to callers who cannot use it. Unlike the default, it is "
            "not reachable by payment alone.\n\n"
            "Use the default (neither flag) to publish to the network: any caller may then invoke it by paying, "
            "with no key and no prior relationship, even on a node whose service-key gate is on."),
    opt<&Self::engine>("engine", "engine").requires_ids("base_url")
        .help("Front an external OpenAI-compatible serving engine instead of loading weights in-process: vllm, "
              "sglang, llama-server, or external (any OpenAI-compatible endpoint). Requires --base-url. The node "
              "routes chat for this model to the engine; the engine owns batching and GPU memory"),
    opt<&Self::base_url>("base_url", "base-url").requires_ids("engine")
        .help("Base URL of the external engine (e.g. http://127.0.0.1:8000)"),
    opt<&Self::upstream_model>("upstream_model", "upstream-model").requires_ids("engine")
        .help("Model name the external engine was launched with, when it differs from the catalog id (e.g. the "
              "HF repo path passed to vLLM's --model)"),
    opt<&Self::api_key>("api_key", "api-key").requires_ids("engine")
        .help("Bearer token when the external engine was launched with an API key"),
    opt<&Self::admin_token>("admin_token", "admin-token").env_var(kAdminTokenEnv)
        .help("Operator admin token (`X-Velkor-Admin-Token`). `velkor_serveModel` is admin-gated \u2014 deciding "
              "what a node serves is an operator decision \u2014 so this is required whenever `--rpc` targets a "
              "node with the admin gate enabled. Has no effect on a local (`--rpc`-less) serve"),
    flag<&Self::no_speculative>("no_speculative", "no-speculative")
        .help("Serve without speculative decoding, even where the catalog pairs a drafter with this model")
        .long_help_text(
            "Serve without speculative decoding, even where the catalog pairs a drafter with this model.\n\n"
            "# What this costs and what it saves\n\n"
            "A drafter is a second model. Where the catalog declares one, serving fetches it if it is not "
            "already on disk and holds it resident beside the target for as long as the target is served \u2014 "
            "several more gigabytes of download and of VRAM, bought for roughly a 2x decode speed-up.\n\n"
            "That is usually the right trade and it is why it is the default. It is the wrong trade on a machine "
            "that is short of VRAM, on one paying for the bandwidth, or when the target is being served to sit "
            "idle most of the time \u2014 and until now there was no way to say so from here. The node has always "
            "accepted `load_drafter: false`; nothing exposed it.\n\n"
            "Models with an inline MTP head are unaffected: their speculation is trained into the target's own "
            "weights, so there is nothing separate to decline.\n\n"
            "Applies to a node serve \u2014 `--rpc`, or a node running locally. Drafters are loaded by the node, so "
            "a bare `model serve` that only warms weights in this process never loads one either way."))

VELKOR_ARGS(ModelStopCmd,
    pos<&Self::model_id>("model_id").help("Model ID to stop serving"),
    opt<&Self::rpc>("rpc", "rpc").def(kDefaultRpc)
        .help("RPC endpoint of the node serving the model. Defaults to the local one, which is what an operator "
              "running their own node and chain wants")
        .long_help_text(
            "RPC endpoint of the node serving the model. Defaults to the local one, which is what an operator "
            "running their own node and chain wants.\n\n"
            "If nothing answers there, the decision is still recorded locally: an operator who starts their node "
            "on demand is not a failed stop. What is a failed stop is a node that answers and refuses \u2014 that "
            "used to print success too."),
    opt<&Self::admin_token>("admin_token", "admin-token").env_var(kAdminTokenEnv)
        .help("Operator admin token (`X-Velkor-Admin-Token`). `velkor_stopModel` is admin-gated the same way "
              "`velkor_serveModel` is, so this is required whenever the target node has the admin gate enabled"))

VELKOR_ARGS(ModelDeleteCmd,
    pos<&Self::model_id>("model_id").help("Model ID to delete"),
    flag<&Self::yes>("yes", "yes").shrt('y').help("Skip confirmation prompt"))

VELKOR_ARGS(ModelEndpointsCmd,
    opt<&Self::format>("format", "format").def("table").help("Output format (table, json)"),
    args::rpc<&Self::rpc>())

VELKOR_ARGS(ModelEndpointCmd,
    pos<&Self::id>("id").help("Instance ID of the endpoint"),
    args::format<&Self::format>(),
    args::rpc<&Self::rpc>())

VELKOR_ARGS(ModelDiscoverCmd,
    opt<&Self::category>("category", "category")
        .help("Filter by category (e.g. \"text-generation\", \"image\", \"embedding\")"),
    opt<&Self::name>("name", "name").help("Filter by name substring"),
    opt<&Self::limit>("limit", "limit").def("20").help("Maximum results"),
    args::rpc<&Self::rpc>())

VELKOR_ARGS(ModelProgressCmd,
    pos<&Self::model_id>("model_id").help("Model ID"),
    args::rpc<&Self::rpc>())

VELKOR_ARGS(ModelGetHashCmd,
    pos<&Self::model_id>("model_id").help("Model ID"),
    args::rpc<&Self::rpc>(),
    args::format<&Self::format>())

VELKOR_ARGS(ModelListHashesCmd,
    args::rpc<&Self::rpc>(),
    opt<&Self::format>("format", "format").def("table").help("Output format (table, json)"))

VELKOR_ARGS(ModelRecordHashCmd,
    pos<&Self::model_id>("model_id").help("Model ID"),
    opt<&Self::files>("files", "files")
        .help("Path to a JSON file holding the per-file manifest: an array of "
              "{\"filename\",\"sha256\",\"blake3\",\"size\"} entries"),
    args::rpc<&Self::rpc>())

VELKOR_ARGS(ModelRegisterEndpointCmd,
    opt<&Self::model_id>("model_id", "model-id").help("Model ID"),
    opt<&Self::api_endpoint>("api_endpoint", "api-endpoint").help("API endpoint URL"),
    args::rpc<&Self::rpc>(),
    opt<&Self::provider>("provider", "provider").help("Provider name"))

VELKOR_ARGS(ModelUnregisterEndpointCmd,
    pos<&Self::instance_id>("instance_id").help("Instance ID of the endpoint to unregister"),
    args::rpc<&Self::rpc>())

VELKOR_ARGS(ModelPruneCmd,
    args::rpc<&Self::rpc>().help("RPC endpoint (default: http://127.0.0.1:8545)"),
    args::format<&Self::format>())

VELKOR_ARGS(ModelSealCmd,
    pos<&Self::model_id>("model_id").help("Model ID to seal under"),
    opt<&Self::path>("path", "path").help("Local artifact file to seal (e.g. a GGUF)"),
    opt<&Self::owner_did>("owner_did", "owner-did").help("Publisher DID recorded on the manifest"),
    opt<&Self::recipients>("recipients", "recipient")
        .help("Recipient in `did:...=<64-hex x25519 pubkey>[=<enclave measurement hex>]` form (repeatable). A "
              "third component pins the recipient to an enclave measurement \u2014 that node must produce a "
              "matching attestation to install"),
    opt<&Self::artifact_name>("artifact_name", "artifact-name").help("Artifact name (defaults to the file name)"),
    opt<&Self::shard_bytes>("shard_bytes", "shard-bytes").help("Shard size in bytes (defaults to 256 MiB)"),
    args::rpc<&Self::rpc>(),
    opt<&Self::admin_token>("admin_token", "admin-token").help(kAdminTokenHelp),
    args::format<&Self::format>())

VELKOR_ARGS(ModelInstallSealedCmd,
    opt<&Self::recipient_did>("recipient_did", "recipient-did")
        .help("Recipient DID (must match a manifest recipient addressed to this node)"),
    opt<&Self::model_id>("model_id", "model-id").help("Model ID whose manifest is already stored on the node"),
    opt<&Self::manifest_file>("manifest_file", "manifest-file")
        .help("Path to a manifest JSON file received out-of-band from the publisher"),
    args::rpc<&Self::rpc>(),
    opt<&Self::admin_token>("admin_token", "admin-token").help(kAdminTokenHelp),
    args::format<&Self::format>())

VELKOR_ARGS(ModelSealedListCmd,
    args::rpc<&Self::rpc>(),
    opt<&Self::format>("format", "format").def("table").help("Output format (table, json)"))

VELKOR_ARGS(ModelSealedGetCmd,
    opt<&Self::model_id>("model_id", "model-id").help("Model ID"),
    opt<&Self::out>("out", "out").help("Write the manifest JSON to this file instead of stdout"),
    args::rpc<&Self::rpc>())

VELKOR_ARGS(ModelRecipientKeyCmd,
    args::rpc<&Self::rpc>(),
    args::format<&Self::format>())

VELKOR_SUBCOMMANDS(ModelCommand,
    {"list", "List available models from catalog"},
    {"territory", "Show this node's territorial licensing policy"},
    {"info", "Show detailed model information"},
    {"download", "Download a model from HuggingFace"},
    {"serve", "Load and serve a model locally"},
    {"stop", "Stop serving a model"},
    {"delete", "Delete a downloaded model (removes all local files and caches)"},
    {"endpoints", "List all model service endpoints"},
    {"endpoint", "Get details of a specific model endpoint"},
    {"discover", "Discover models on the network"},
    {"progress", "Get download progress for a model"},
    {"get-hash", "Show a model's content-addressed hash record (BLAKE3 + SHA-256 + per-file manifest)"},
    {"list-hashes", "List every recorded model hash on the node"},
    {"record-hash", "Record a model's content-addressed hash (first-recorder-wins)"},
    {"register-endpoint", "Register a new model endpoint"},
    {"unregister-endpoint", "Unregister a model endpoint"},
    {"prune", "Reconcile the node's model registry (auto-reload served models, prune stale endpoints)"},
    {"seal", "Seal a local model artifact into encrypted shards for named recipients"},
    {"install-sealed", "Install a sealed model (fetch, verify, decrypt into local model storage)"},
    {"sealed-list", "List sealed-model manifests stored on the node"},
    {"sealed-get", "Fetch a full sealed-model manifest (for out-of-band delivery to recipients)"},
    {"recipient-key", "Show the node's X25519 recipient public key for sealed models"})

VELKOR_COMMAND_WORD(ModelCommand, run_model)

}  // namespace velkor::cli::model
