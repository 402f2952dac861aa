// `provenance`: grammar and run operation.
#include "cli/commands/provenance/provenance.hpp"

#include <string>

#include "cli/args.hpp"
#include "cli/commands/words.hpp"
#include "cli/frame.hpp"
#include "cli/output.hpp"
#include "types/error.hpp"

namespace velkor::cli::provenance {

VELKOR_ARGS(ProvenanceGetCmd,
    pos<&Self::content_hash>("content_hash").value_name("CONTENT_HASH")
        .help("Content hash (32 bytes hex, 0x-prefix optional)"),
    args::format<&Self::format>(),
    args::rpc<&Self::rpc>())

VELKOR_SUBCOMMANDS(ProvenanceCommand, {"get", "Fetch the provenance manifest for a given content hash"})

namespace {

// Bytes the node sends as an array of numbers show as lower-case hex (the
// low eight bits of each non-negative integer; other elements skipped); any
// other value as compact JSON.
std::string hex_or_json_text(const ordered_json& value) {
    if (!value.is_array()) return frame::json_form(value);
    static constexpr char kHex[] = "0123456789abcdef";
    std::string out;
    for (const ordered_json& element : value) {
        if (const auto n = json_as_u64(element)) {
            out += kHex[(*n >> 4) & 0x0f];
            out += kHex[*n & 0x0f];
        }
    }
    return out;
}

void print_manifest(const ordered_json& manifest, const std::string& content_hash) {
    frame::print_labelled(manifest, {{"assertion", "Assertion"}, {"model_id", "Model"}});
    if (const ordered_json* provider = json_member(manifest, "provider")) {
        print_field("Provider", hex_or_json_text(*provider));
    }
    frame::print_labelled(manifest, {{"signed_at", "Signed at", frame::Labelled::Kind::Signed},
                                     {"algorithm", "Signature algorithm"}});
    const ordered_json* hash = json_member(manifest, "content_hash");
    print_field("Content hash", hash ? hex_or_json_text(*hash) : content_hash);
}

void run(const ProvenanceGetCmd& cmd) {
    // With JSON asked for, standard output carries the manifest alone.
    frame::print_header_for(cmd.format, "Provenance Manifest");
    ordered_json manifest;
    try {
        manifest = frame::call(cmd.rpc, {.method = "velkor_getContentProvenance",
                                         .params = frame::Params().add("content_hash", cmd.content_hash)});
    } catch (const Error& e) {
        // The node's answer for a hash it holds no manifest for.
        if (e.message().find("[-32004]") == std::string::npos) throw;
        frame::print_info_for(cmd.format, "No provenance manifest recorded for " + cmd.content_hash);
        return;
    }
    if (frame::wants_json(cmd.format)) frame::print_json(manifest);
    else print_manifest(manifest, cmd.content_hash);
}

}  // namespace

void run_provenance(const ProvenanceCommand& command) {
    std::visit([](const auto& c) { run(c); }, command);
}

VELKOR_COMMAND_WORD(ProvenanceCommand, run_provenance)

}  // namespace velkor::cli::provenance
