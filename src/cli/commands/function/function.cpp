/*
 * Publishes, shows, lists and removes hosted functions on the node. Looking up, listing and
 * removing are single calls described by `call_of`. Deploying needs its own `run_steps`, because
 * its second call must name the blob hash returned by the first. Local files are read before the
 * node is contacted, so a bad path or a broken grant file ends the command before anything is
 * uploaded. Failures leave as exceptions, which skip the remaining steps.
 */
#include "cli/commands/function/function.hpp"

#include <filesystem>
#include <string>
#include <system_error>
#include <utility>

#include "cli/args.hpp"
#include "cli/commands/words.hpp"
#include "cli/frame.hpp"
#include "cli/output.hpp"
#include "cli/readers.hpp"
#include "types/encoding.hpp"
#include "types/error.hpp"

namespace velkor::cli::function {

// ------------------------------------------------------------------ grammar

VELKOR_ARGS(FunctionDeployCmd,
    opt<&Self::name>("name", "name").help("Function name (owner-scoped; the id is derived from owner_did + name)"),
    opt<&Self::owner_did>("owner_did", "owner-did").help("Owner DID"),
    args::path<&Self::wasm>("wasm", "wasm").help("Path to the `wasi:http` component `.wasm` file to upload"),
    args::path<&Self::capabilities>("capabilities", "capabilities")
        .help("Path to a JSON capability grant (storage/network/env/host_methods). When omitted the component runs "
              "with no ambient authority"),
    opt<&Self::fuel_limit>("fuel_limit", "fuel-limit")
        .help("Per-request fuel budget (deterministic metering). Uses the node default when omitted"),
    opt<&Self::deadline_ms>("deadline_ms", "deadline-ms")
        .help("Per-request wall-clock deadline in milliseconds. Uses the node default when omitted"),
    opt<&Self::price_per_request>("price_per_request", "price-per-request")
        .help("VLKR per request; when set, serving is x402-gated"),
    opt<&Self::replicas>("replicas", "replicas")
        .help("Number of distinct nodes to lease for this function. Defaults to 1"),
    opt<&Self::region_hint>("region_hint", "region-hint")
        .help("Preferred region; ranked ahead of others during placement (not required)"),
    opt<&Self::max_price_per_hour>("max_price_per_hour", "max-price-per-hour")
        .help("Upper bound on a candidate node's per-hour VLKR price during placement"),
    opt<&Self::did_envelope>("did_envelope", "did-envelope").help("Hex DID envelope proving control of owner_did"),
    args::rpc<&Self::rpc>())

VELKOR_ARGS(FunctionGetCmd,
    opt<&Self::id>("id", "id").help("Function id"),
    args::rpc<&Self::rpc>())

VELKOR_ARGS(FunctionListCmd,
    opt<&Self::owner_did>("owner_did", "owner-did").help("Filter by owner DID"),
    args::rpc<&Self::rpc>())

VELKOR_ARGS(FunctionRemoveCmd,
    opt<&Self::id>("id", "id").help("Function id"),
    opt<&Self::owner_did>("owner_did", "owner-did").help("Owner DID"),
    opt<&Self::did_envelope>("did_envelope", "did-envelope").help("Hex DID envelope proving control of owner_did"),
    args::rpc<&Self::rpc>())

VELKOR_SUBCOMMANDS(FunctionCommand,
    {"deploy", "Upload a `wasi:http` component and publish a deployment (owner-authenticated)"},
    {"get", "Get a function deployment by id"},
    {"list", "List function deployments, optionally filtered by owner DID"},
    {"remove", "Remove a function deployment (owner-authenticated)"})

// ------------------------------------------------------------------ deploy

namespace {

// An optional 128-bit price as decimal digits without sign or leading zeros.
std::optional<std::string> decimal(const std::optional<grammar::u128>& value) {
    // This tests presence, not value: a price of 0 is sent as "0", while an omitted price stays
    // empty for `add_opt`. Text is used because the JSON library's integers hold at most 64 bits.
    if (!value) return std::nullopt;
    return types::u128_to_string(*value);
}

// Returns the raw bytes of the component in a string, whose size is therefore the byte count that
// `deploy` reports.
std::string read_component(const std::string& path) {
    std::error_code ec;
    // Links are followed; a path that cannot be examined is no file either.
    if (!std::filesystem::is_regular_file(path, ec) || ec) throw Error("not a file: " + path);
    // The test above does not prove that the file can be read, for example when permissions forbid
    // it. The wrapper names the path in such a failure.
    return with_context("read " + path, [&] { return read_file_bytes(path); });
}

}  // namespace

void run_steps(const FunctionDeployCmd& c) {
    print_header("Deploy Function");
    const std::string component = read_component(c.wasm);
    // Starts as an empty object, so the `capabilities` member is sent even without a grant file.
    // The limits, prices and placement hints differ: they go through `add_opt`.
    ordered_json capabilities = ordered_json::object();
    if (c.capabilities)
        capabilities = read_json_file(*c.capabilities,
                                      {"read capabilities " + *c.capabilities, "parse capabilities " + *c.capabilities});

    // One client serves both the upload and the deployment, so the blob hash is used on the node
    // that was given the blob.
    const RpcClient client = frame::client(c.rpc);
    frame::Waiting uploading("Uploading component...");
    const frame::PublishedBlob blob = frame::publish_blob(client, component, "publish component blob");
    // Cleared before the next line is printed, so that the waiting message does not mix with the
    // results. The same is done after the second call.
    uploading.clear();
    print_field("Component size", std::to_string(component.size()) + " bytes");

    // `blob.hash` links the deployment to the uploaded bytes, which is why the upload has to
    // finish first. `capabilities` is moved and must not be read after this. A price of 250 goes
    // out as the text "250".
    ordered_json params = frame::Params()
                              .add("name", c.name)
                              .add("owner_did", c.owner_did)
                              .add("wasm_blob_hash", blob.hash)
                              .add("capabilities", std::move(capabilities))
                              .add("did_envelope", c.did_envelope)
                              .add_opt("fuel_limit", c.fuel_limit)
                              .add_opt("deadline_ms", c.deadline_ms)
                              .add_opt("price_per_request", decimal(c.price_per_request))
                              .add_opt("replicas", c.replicas)
                              .add_opt("region_hint", c.region_hint)
                              .add_opt("max_price_per_hour", decimal(c.max_price_per_hour));
    frame::Waiting publishing("Publishing deployment...");
    // The call kind applies to this request only: `client` is const, and the call goes through the
    // client that `with_call_kind` returns.
    const ordered_json answer = frame::send(client.with_call_kind(CallKind::Work), "velkor_functionDeploy", std::move(params));
    publishing.clear();

    print_success("Function deployed");
    // The id is taken from the answer and is the value that `function get` and `function remove`
    // expect in `--id`.
    print_field("Function ID", text_or(answer, "id"));
    print_field("Version", std::to_string(count_or(answer, "version")));
    print_placement(answer);
    print_info("Point a hostname at this id with `velkor site set-alias` to serve it publicly.");
}

// ------------------------------------------------------------------ the rest

frame::Call call_of(const FunctionGetCmd& c) {
    // No printer is given, so the frame shows the answer in its default form. `list` relies on the
    // same default.
    return {.method = "velkor_functionGet", .params = frame::Params().add("id", c.id)};
}

frame::Call call_of(const FunctionListCmd& c) {
    // Without `--owner-did` there is no filter value to send, and the listing is not narrowed to
    // one owner.
    return {.method = "velkor_listFunctions", .params = frame::Params().add_opt("owner_did", c.owner_did)};
}

frame::Call call_of(const FunctionRemoveCmd& c) {
    // Removal sends the owner's DID and envelope as deployment does, whereas `get` needs the id
    // alone. It has its own printer only to put the success line before the JSON.
    return {.method = "velkor_functionRemove",
            .params = frame::Params().add("id", c.id).add("owner_did", c.owner_did).add("did_envelope", c.did_envelope),
            .print = [](const ordered_json& answer) {
                print_success("Function removed");
                frame::print_json(answer);
            }};
}

// Reaches `run_steps` for a deployment and `call_of` for the other records.
void run_function(const FunctionCommand& command) { frame::run_calls(command); }

VELKOR_COMMAND_WORD(FunctionCommand, run_function)

}  // namespace velkor::cli::function
