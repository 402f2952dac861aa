// `iroh`: grammar and run operation.
#include "cli/commands/iroh/iroh.hpp"

#include "cli/args.hpp"
#include "cli/commands/words.hpp"
#include "cli/frame.hpp"
#include "types/encoding.hpp"
#include "types/error.hpp"

namespace velkor::cli::iroh {

VELKOR_ARGS(IrohInfoCmd, args::rpc<&Self::rpc>())
VELKOR_ARGS(IrohEndpointIdCmd, args::rpc<&Self::rpc>())
VELKOR_ARGS(IrohAlpnsCmd, args::rpc<&Self::rpc>())

VELKOR_ARGS(IrohPublishCmd,
    args::path<&Self::file>("file", "file").help("Path to the local file whose bytes should be published"),
    args::rpc<&Self::rpc>())

VELKOR_ARGS(IrohFetchCmd,
    opt<&Self::uri>("uri", "uri").help("velkor:// URI to fetch (blob / model / gradient / shard / receipt)"),
    args::path<&Self::out>("out", "out").help("Output path; if omitted, writes raw bytes to stdout"),
    args::rpc<&Self::rpc>())

VELKOR_SUBCOMMANDS(IrohCommand,
    {"info", "Show endpoint id, Pkarr relay, and bound ALPNs"},
    {"endpoint-id", "Print just the iroh EndpointId (z-base-32 + hex)"},
    {"alpns", "List ALPNs registered on the shared iroh router"},
    {"publish", "Publish a local file as a velkor:// blob"},
    {"fetch", "Fetch a velkor:// URI to a local file (or stdout)"})

frame::Call call_of(const IrohInfoCmd&) {
    return {.method = "velkor_iroh_getInfo", .header = "Iroh Endpoint Info", .print = frame::print_member_lines};
}

frame::Call call_of(const IrohEndpointIdCmd&) {
    return {.method = "velkor_iroh_getEndpointId", .print = [](const ordered_json& answer) {
                write_stdout(text_or(answer, "endpoint_id") + "\n");
                const std::string hex = text_or(answer, "endpoint_id_hex");
                if (!hex.empty()) print_field("hex", hex);
            }};
}

frame::Call call_of(const IrohAlpnsCmd&) {
    return {.method = "velkor_iroh_listAlpns", .header = "Iroh Bound ALPNs", .print = [](const ordered_json& answer) {
                const ordered_json* alpns = json_member(answer, "alpns");
                if (alpns == nullptr || !alpns->is_array() || alpns->empty()) {
                    print_warning("No ALPNs bound (iroh disabled?).");
                    return;
                }
                for (const ordered_json& a : *alpns) print_field(text_or(a, "alpn", "?"), text_or(a, "description"));
            }};
}

// The file is read after the header; a fault sends nothing.
void run_steps(const IrohPublishCmd& c) {
    print_header("Publish to Iroh Blob Store");
    std::string encoded;
    try {
        encoded = types::base64_encode(types::as_bytes(read_file_bytes(c.file)));
    } catch (const Error& e) {
        throw e.context("read " + c.file);
    }
    frame::run(c.rpc, {.method = "velkor_iroh_publishBlob",
                       .params = frame::Params().add("bytes_b64", std::move(encoded)),
                       .spinner = "Publishing...",
                       .print = [](const ordered_json& answer) {
                           print_success("Published");
                           frame::print_member_lines(answer);
                       },
                       .kind = CallKind::Work});
}

void run_steps(const IrohFetchCmd& c) {
    const LinesBesideData lines(c.out);
    const ordered_json answer = frame::call(c.rpc, {.method = "velkor_iroh_fetchBlob",
                                                    .params = frame::Params().add("velkor_uri", c.uri),
                                                    .spinner = "Fetching...",
                                                    .kind = CallKind::Work});
    const ordered_json* encoded = json_member(answer, "bytes_b64");
    if (encoded == nullptr || !encoded->is_string()) throw Error("response missing bytes_b64");
    types::Bytes bytes;
    try {
        bytes = types::base64_decode(encoded->get_ref<const std::string&>());
    } catch (const types::DecodeError& e) {
        throw Error("decode bytes_b64", {e.message()});
    }
    const std::string_view raw(reinterpret_cast<const char*>(bytes.data()), bytes.size());
    if (!c.out) {
        // Into a pipe or a file the bytes stay exact; on a terminal they are
        // the node's text and go through the guard like any other.
        write_stdout_exact(raw);
        return;
    }
    try {
        write_file(*c.out, raw);
    } catch (const Error& e) {
        throw e.context("write " + *c.out);
    }
    print_success("Fetched");
    print_field("path", *c.out);
    print_field("size_bytes", std::to_string(bytes.size()));
}

void run_iroh(const IrohCommand& command) { frame::run_calls(command); }

VELKOR_COMMAND_WORD(IrohCommand, run_iroh)

}  // namespace velkor::cli::iroh
