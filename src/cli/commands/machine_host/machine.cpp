/*
 * Manages microVM deployments on a node. Get, list, remove and status are single RPC calls
 * described by call_of and sent through frame::run. Deploy has its own function because its steps
 * depend on each other: read the image, seal the environment values to the node's key, upload the
 * image, then publish a request that refers to the uploaded blob by hash. Errors thrown along the
 * way end the deployment before the publishing request is sent.
 */
#include <filesystem>

#include "cli/args.hpp"
#include "cli/commands/machine_host/machine_host.hpp"
#include "cli/commands/words.hpp"
#include "cli/frame.hpp"
#include "cli/output.hpp"
#include "cli/readers.hpp"
#include "crypto/envelope.hpp"
#include "types/error.hpp"

namespace velkor::cli::machine {

VELKOR_ARGS(MachineDeployCmd,
    opt<&Self::name>("name", "name").help("Machine name (owner-scoped; the id is derived from owner_did + name)"),
    opt<&Self::owner_did>("owner_did", "owner-did").help("Owner DID"),
    opt<&Self::image>("image", "image").path_bytes().help("Path to the microVM image (rootfs/ext4 or packaged bundle) to upload"),
    opt<&Self::internal_port>("internal_port", "internal-port")
        .help("Loopback port the guest server listens on (1-65535)"),
    opt<&Self::vcpus>("vcpus", "vcpus").help("Guest vCPU count. Uses the node default when omitted"),
    opt<&Self::mem_mib>("mem_mib", "mem-mib").help("Guest memory in MiB. Uses the node default when omitted"),
    opt<&Self::disk_mib>("disk_mib", "disk-mib").help("Guest disk in MiB. Uses the node default when omitted"),
    opt<&Self::env>("env", "env")
        .help("Path to a JSON file `{\"KEY\":\"value\"}` of environment secrets to seal to the assigned node before "
              "deploying. The plaintext never leaves this host"),
    flag<&Self::tee_required>("tee_required", "tee-required")
        .help("Require the assigned node to run the microVM inside a TEE"),
    opt<&Self::price_per_request>("price_per_request", "price-per-request")
        .help("VLKR per request; when set, serving is x402-gated"),
    opt<&Self::replicas>("replicas", "replicas")
        .help("Number of distinct nodes to lease for this deployment. Defaults to 1"),
    opt<&Self::region_hint>("region_hint", "region-hint")
        .help("Preferred region; ranked ahead of others during placement (not required)"),
    opt<&Self::max_price_per_hour>("max_price_per_hour", "max-price-per-hour")
        .help("Upper bound on a candidate node's per-hour VLKR price during placement"),
    opt<&Self::did_envelope>("did_envelope", "did-envelope").help("Hex DID envelope proving control of owner_did"),
    args::rpc<&Self::rpc>())

VELKOR_ARGS(MachineGetCmd, opt<&Self::id>("id", "id").help("Machine id"), args::rpc<&Self::rpc>())

VELKOR_ARGS(MachineListCmd, opt<&Self::owner_did>("owner_did", "owner-did").help("Filter by owner DID"),
            args::rpc<&Self::rpc>())

VELKOR_ARGS(MachineRemoveCmd,
    opt<&Self::id>("id", "id").help("Machine id"),
    opt<&Self::owner_did>("owner_did", "owner-did").help("Owner DID"),
    opt<&Self::did_envelope>("did_envelope", "did-envelope").help("Hex DID envelope proving control of owner_did"),
    args::rpc<&Self::rpc>())

VELKOR_ARGS(MachineStatusCmd, opt<&Self::id>("id", "id").help("Machine id"), args::rpc<&Self::rpc>())

VELKOR_SUBCOMMANDS(MachineCommand,
    {"deploy", "Upload a microVM image and publish a deployment (owner-authenticated)"},
    {"get", "Get a machine deployment by id"},
    {"list", "List machine deployments, optionally filtered by owner DID"},
    {"remove", "Remove a machine deployment (owner-authenticated)"},
    {"status", "Report the runtime status of a machine deployment"})

frame::Call call_of(const MachineGetCmd& c) {
    // No printer is set, so presentation is left to the frame's default; the list and status calls
    // do the same.
    return {.method = "velkor_machineGet", .params = frame::Params().add("id", c.id)};
}

frame::Call call_of(const MachineListCmd& c) {
    return {.method = "velkor_listMachines", .params = frame::Params().add_opt("owner_did", c.owner_did)};
}

frame::Call call_of(const MachineRemoveCmd& c) {
    return {.method = "velkor_machineRemove",
            .params = frame::Params().add("id", c.id).add("owner_did", c.owner_did).add("did_envelope", c.did_envelope),
            .print = [](const ordered_json& result) {
                // The confirmation comes first and the node's full answer follows. The lambda
                // captures nothing, so it does not depend on the command's lifetime.
                print_success("Machine removed");
                frame::print_json(result);
            }};
}

frame::Call call_of(const MachineStatusCmd& c) {
    return {.method = "velkor_machineStatus", .params = frame::Params().add("id", c.id)};
}

namespace {

// Each value of the environment object sealed on its own to the node's key,
// in the file's key order.
ordered_json seal_environment(const RpcClient& client, const std::string& path) {
    const ordered_json env =
        read_json_file(path, {.read = "read env " + path, .parse = "parse env " + path});
    // A file such as ["A"] is valid JSON but has no variable names, so it is rejected under the
    // same "parse env" label as a syntax error.
    if (!env.is_object()) {
        throw Error("parse env " + path, {"invalid type: expected a JSON object"});
    }
    ordered_json sealed = ordered_json::array();
    // An empty object needs no key, so it returns [] before the node is contacted.
    if (env.empty()) return sealed;

    frame::Waiting waiting("Fetching node sealing key...");
    const ordered_json answer = frame::send(client, "velkor_machineSealingKey", ordered_json::object(),
                                            frame::Errors::Context, "fetch node sealing key");
    waiting.clear();
    const auto key_hex = json_member_text(answer, "sealing_public_key");
    if (!key_hex) throw Error("machineSealingKey returned no sealing_public_key");
    types::Bytes key;
    // The key is declared outside the try block so that it outlives it; the handler adds which
    // field failed to decode, since a bare hex error would not say.
    try {
        key = types::hex_decode(*key_hex);
    } catch (const Error& e) {
        throw e.context("decode sealing_public_key hex");
    }
    // The key must be 64 hex digits, giving 32 bytes. The check has to come before the span below,
    // because building a fixed-extent span from a different length is undefined behaviour.
    if (key.size() != 32) throw Error("sealing_public_key is not 32 bytes");
    // The span does not own its bytes: key must stay alive and unresized until the loop has sealed
    // the last value.
    const std::span<const std::uint8_t, 32> recipient(key.data(), 32);

    for (const auto& [name, value] : env.items()) {
        // Values are not converted to text: {"PORT": 8080} is refused, {"PORT": "8080"} is
        // accepted. One bad entry abandons the whole list, and since sealing precedes the upload,
        // nothing has been published by then.
        if (!value.is_string()) throw Error("env var " + name + " must be a string");
        crypto::EncryptedEnvelope envelope;
        try {
            // get_ref borrows the string inside env instead of copying the plaintext. It throws on
            // a type mismatch, which the is_string check above rules out.
            envelope = crypto::seal_envelope(recipient, types::as_bytes(value.get_ref<const std::string&>()));
        } catch (const Error& e) {
            // The message names the variable but not its value, so the secret is not added to the
            // error text here.
            throw Error("seal env var " + name + ": " + e.message());
        }
        ordered_json entry = ordered_json::object();
        // The name travels in readable form; the value is what gets sealed.
        entry["name"] = name;
        entry["sealed_value"] = envelope.to_json();
        sealed.push_back(std::move(entry));
    }
    return sealed;
}

}  // namespace

void deploy_machine(const MachineDeployCmd& c) {
    print_header("Deploy Machine");
    // The image is read before the client is created, so a bad path fails without any network
    // traffic. It is held in memory as a whole for the upload.
    const std::string image = read_regular_file(c.image);
    const RpcClient client = frame::client(c.rpc);
    // Sealing runs before the upload, so a faulty environment file or node key stops the
    // deployment before a possibly large image is sent. Without --env the list is empty and no key
    // is requested.
    const ordered_json sealed = c.env ? seal_environment(client, *c.env) : ordered_json::array();

    frame::Waiting uploading("Uploading microVM image...");
    // The returned hash ties the steps together: it is sent below as artifact_caid, so the upload
    // must finish before the deployment can be described.
    const frame::PublishedBlob blob = frame::publish_blob(client, image, "publish machine image blob");
    uploading.clear();

    print_field("Image size", std::to_string(image.size()) + " bytes");
    if (!sealed.empty()) print_field("Sealed secrets", std::to_string(sealed.size()));

    frame::Params params;
    // sealed_env is included even when empty, unlike the optional settings added further down.
    params.add("name", c.name)
        .add("owner_did", c.owner_did)
        .add("artifact_caid", blob.hash)
        .add("internal_port", c.internal_port)
        .add("sealed_env", sealed)
        .add("tee_required", c.tee_required)
        .add("did_envelope", c.did_envelope);
    // The resources object is added when at least one size was given, and holds just those:
    // --mem-mib 512 alone sends {"mem_mib": 512}. With none of them the key is absent, which
    // leaves the node's defaults in force.
    if (c.vcpus || c.mem_mib || c.disk_mib) {
        params.add("resources",
                   frame::Params().add_opt("vcpus", c.vcpus).add_opt("mem_mib", c.mem_mib).add_opt("disk_mib", c.disk_mib).take());
    }
    // A 128-bit amount does not fit the JSON library's 64-bit integers, so it is sent as text. The
    // condition tests whether the option was given, not its value, so an explicit price of 0 is
    // still sent.
    if (c.price_per_request) params.add("price_per_request", types::u128_to_string(*c.price_per_request));
    params.add_opt("replicas", c.replicas).add_opt("region_hint", c.region_hint);
    if (c.max_price_per_hour) params.add("max_price_per_hour", types::u128_to_string(*c.max_price_per_hour));

    frame::Waiting publishing("Publishing deployment...");
    // The work call kind applies to this request alone; the key request and the upload used the
    // client as created.
    const ordered_json result = frame::send(client.with_call_kind(CallKind::Work), "velkor_machineDeploy", params.take());
    publishing.clear();
    frame::print_deployment(result, "Machine deployed", "Machine ID");
}

void run_machine(const MachineCommand& command) {
    std::visit(
        [](const auto& c) {
            // The branch must be constexpr because call_of has no overload for MachineDeployCmd,
            // and an ordinary if would still have to compile that call. A new alternative in the
            // variant needs either a call_of overload or its own branch here.
            if constexpr (std::is_same_v<std::decay_t<decltype(c)>, MachineDeployCmd>) deploy_machine(c);
            else frame::run(c.rpc, call_of(c));
        },
        command);
}

VELKOR_COMMAND_WORD(MachineCommand, run_machine)

}  // namespace velkor::cli::machine
