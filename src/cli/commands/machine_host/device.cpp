/*
 * Declares the command-line grammar for four subcommands on bound devices and machine ownership,
 * and describes each parsed command as one RPC call. run_device hands the parsed variant to
 * frame::run_calls, while the call_of overloads supply the method name, the parameters and a
 * printer for the answer. Three of those printers capture the command by reference to repeat its
 * arguments, so the command object must outlive the returned call. The printers replace absent
 * members with placeholder text, so a sparse answer still gives readable output.
 */
#include "cli/args.hpp"
#include "cli/commands/machine_host/machine_host.hpp"
#include "cli/frame.hpp"
#include "cli/output.hpp"
#include "cli/readers.hpp"
#include "cli/commands/words.hpp"

namespace velkor::cli::device {

VELKOR_ARGS(ListCmd,
    pos<&Self::did>("did").help("Identity whose devices to list"),
    flag<&Self::json>("json", "json"),
    args::rpc_bare<&Self::rpc>())

VELKOR_ARGS(ReadinessCmd,
    pos<&Self::did>("did"),
    opt<&Self::this_device>("this_device", "this-device")
        .help("Credential id of the device you are on, when it is one of the bound ones. Supplying it is what lets "
              "the check notice that every bound device is this same machine"),
    args::rpc_bare<&Self::rpc>())

VELKOR_ARGS(RevokeCmd,
    pos<&Self::did>("did"),
    pos<&Self::credential_id>("credential_id").help("Credential id of the device to unbind"),
    args::rpc_bare<&Self::rpc>())

VELKOR_ARGS(TransferCmd,
    pos<&Self::machine_did>("machine_did").help("Machine being transferred"),
    pos<&Self::new_owner_did>("new_owner_did").help("Identity taking ownership"),
    opt<&Self::authority>("authority", "authority")
        .def("controller")
        .help("`controller` for a machine a party delegated, `hardware_root` for one nobody delegated. The two are "
              "not interchangeable"),
    opt<&Self::controller_did>("controller_did", "controller-did")
        .help("The controlling DID, for a controller-authorised transfer"),
    opt<&Self::hardware_root_hex>("hardware_root_hex", "hardware-root-hex")
        .help("The machine root proven, for a hardware-authorised transfer"),
    args::rpc_bare<&Self::rpc>())

VELKOR_SUBCOMMANDS(DeviceCommand,
    {"list", "List the devices bound to an identity"},
    {"wallet-readiness", "Check whether a wallet may be created yet, and why not"},
    {"revoke", "Unbind a device and end every session it authorised"},
    {"transfer", "Move a machine to another identity"})

namespace {

// A member's compact JSON text; null when missing or when the answer is no
// object.
std::string json_text_of(const ordered_json& object, std::string_view key) {
    // Printing the member as JSON avoids assuming its type: a count of 3 appears as 3, while a
    // string would keep its quotes.
    const ordered_json* v = json_member(object, key);
    return v != nullptr ? to_compact(*v) : "null";
}

// No value from json_member_bool counts as false, so claims such as "hardware-bound" or "verified"
// need an explicit true in the answer.
bool is_true(const ordered_json& object, std::string_view key) {
    return json_member_bool(object, key).value_or(false);
}

void print_list(const ListCmd& c, const ordered_json& r) {
    // The JSON form returns before any heading or field is written, which keeps the text layout
    // out of the document.
    if (c.json) {
        frame::print_json(r);
        return;
    }
    print_header("Bound devices");
    print_field("Identity", c.did);
    print_field("Devices", json_text_of(r, "count"));
    print_field("Hardware-bound", json_text_of(r, "hardware_bound_count"));
    write_stdout("\n");
    // Iterating a JSON object would walk its values as if they were devices, so anything but an
    // array yields no rows. The counts above are read from their own members and print regardless.
    if (const ordered_json* devices = json_member(r, "devices"); devices && devices->is_array()) {
        for (const auto& d : *devices) {
            // A device labelled "laptop" with hardware_bound true, format "packed", no
            // key_protection and no chain_verified gives "hardware-bound — packed / ?, chain
            // unverified". The std::string around the first choice is needed because two character
            // literals cannot be joined with +.
            print_field(text_or(d, "label", "(unlabelled)"),
                        std::string(is_true(d, "hardware_bound") ? "hardware-bound" : "NOT hardware-bound") +
                            " \u2014 " + text_or(d, "attestation_format", "?") + " / " +
                            text_or(d, "key_protection", "?") + ", chain " +
                            (is_true(d, "chain_verified") ? "verified" : "unverified"));
        }
    }
    write_stdout("\n");
    // Readiness is inferred here from the lack of a blocker text, whereas print_readiness looks
    // for an explicit "ready" member.
    if (auto blocker = json_member_text(r, "wallet_blocker")) print_warning(*blocker);
    else print_field("Wallet", "ready");
}

void print_readiness(const ReadinessCmd& c, const ordered_json& r) {
    print_header("Wallet readiness");
    print_field("Identity", c.did);
    // With two bound devices, one of them hardware-bound, this reads "2 (1 hardware-bound)"; a
    // missing count shows as null.
    print_field("Bound devices",
                json_text_of(r, "bound_devices") + " (" + json_text_of(r, "hardware_bound_devices") + " hardware-bound)");
    // An answer without a true "ready" takes the warning branch, and "not ready" stands in when it
    // gives no reason either.
    if (is_true(r, "ready")) print_field("Status", "ready \u2014 a wallet may be created");
    else print_warning(text_or(r, "blocker", "not ready"));
}

void print_revoke(const ordered_json& r) {
    print_header("Device revoked");
    print_field("Removed", json_text_of(r, "removed"));
    print_field("Sessions ended", json_text_of(r, "sessions_ended"));
    print_field("Devices remaining", json_text_of(r, "devices_remaining"));
    // Comparing the optional with false matches an explicit false and nothing else: an empty
    // optional is unequal to false, so an answer without wallet_ready prints no warning. Negating
    // the optional would test for absence instead.
    if (json_member_bool(r, "wallet_ready") == false) {
        print_warning("This identity can no longer create a wallet \u2014 bind another device.");
    }
}

// The machine is repeated from the command line, but both owners and the authority come from the
// answer, so the output shows what the node reported rather than what was asked for.
void print_transfer(const TransferCmd& c, const ordered_json& r) {
    print_header("Machine ownership transferred");
    print_field("Machine", c.machine_did);
    print_field("Previous owner", text_or(r, "previous_owner", "(none)"));
    print_field("New owner", text_or(r, "new_owner", "?"));
    print_field("Authorised by", text_or(r, "authorised_by", "?"));
}

}  // namespace

frame::Call call_of(const ListCmd& c) {
    return {.method = "velkor_listBoundDevices",
            .params = frame::Params().add("identity_did", c.did),
            .print = [&c](const ordered_json& r) { print_list(c, r); }};
}

frame::Call call_of(const ReadinessCmd& c) {
    return {.method = "velkor_walletReadiness",
            .params = frame::Params().add("identity_did", c.did).add_or_null("this_device_credential_id", c.this_device),
            .print = [&c](const ordered_json& r) { print_readiness(c, r); }};
}

frame::Call call_of(const RevokeCmd& c) {
    // print_revoke needs nothing from the command, so it is passed as a plain function and adds no
    // lifetime dependency.
    return {.method = "velkor_revokeBoundDevice",
            .params = frame::Params().add("identity_did", c.did).add("credential_id", c.credential_id),
            .print = print_revoke};
}

frame::Call call_of(const TransferCmd& c) {
    // Without --authority the grammar's default "controller" is sent. The two optional proofs are
    // passed on as given; their pairing with the authority is not checked in this function.
    return {.method = "velkor_transferMachineOwnership",
            .params = frame::Params()
                          .add("machine_did", c.machine_did)
                          .add("new_owner_did", c.new_owner_did)
                          .add("authority", c.authority)
                          .add_or_null("controller_did", c.controller_did)
                          .add_or_null("hardware_root_hex", c.hardware_root_hex),
            .print = [&c](const ordered_json& r) { print_transfer(c, r); }};
}

void run_device(const DeviceCommand& command) { frame::run_calls(command); }

VELKOR_COMMAND_WORD(DeviceCommand, run_device)

}  // namespace velkor::cli::device
