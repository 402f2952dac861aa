/*
 * Probes the local machine and shows the resulting profile either as a JSON document or as
 * sections of text. run_hardware probes once, then passes the same profile to one of two renderers
 * depending on the format option. Both renderers are declared in the header and take a finished
 * profile, so they can be used without probing again.
 */
#include <fmt/format.h>

#include "cli/args.hpp"
#include "cli/commands/machine_host/machine_host.hpp"
#include "cli/commands/words.hpp"
#include "cli/frame.hpp"
#include "cli/output.hpp"
#include "types/case_map.hpp"

namespace velkor::cli {

namespace {

// Shares the conversion used for RPC parameters, so a double in the profile is encoded by the same
// rule as one in a request. JSON itself has no number for NaN or infinity.
ordered_json float_or_null(double value) { return frame::Params::to_json(value); }

ordered_json accelerator_json(const AcceleratorInfo& a) {
    ordered_json j = ordered_json::object();
    j["name"] = a.name;
    j["kind"] = a.kind;
    j["memory_gb"] = float_or_null(a.memory_gb);
    // Both arms are wrapped because a number and nullptr have no common type for the conditional.
    // An unknown count stays in the document as null instead of losing its key.
    j["compute_units"] = a.compute_units ? ordered_json(*a.compute_units) : ordered_json(nullptr);
    return j;
}

ordered_json accelerators_json(const std::vector<AcceleratorInfo>& list) {
    // Starting from an explicit array makes an empty list come out as [] and not as null.
    ordered_json out = ordered_json::array();
    for (const auto& a : list) out.push_back(accelerator_json(a));
    return out;
}

std::string gb_text(double gb) { return fmt::format("{:.1f} GB", gb); }

std::string gpu_value(const AcceleratorInfo& gpu) {
    // Memory that is not above zero reads as "shared". A GPU "X" with 24 GB and 1024 units gives
    // "X (24.0 GB, 1024 cores)"; with zero memory and no unit count it gives "X (shared)".
    std::string memory = gpu.memory_gb > 0.0 ? gb_text(gpu.memory_gb) : "shared";
    std::string cores = gpu.compute_units ? ", " + std::to_string(*gpu.compute_units) + " cores" : "";
    return gpu.name + " (" + memory + cores + ")";
}

// Each heading is followed by a blank line, so a section opened directly after another heading
// passes false to avoid a double gap.
void section(std::string_view title, bool leading_blank) {
    if (leading_blank) write_stdout("\n");
    print_header(title);
    write_stdout("\n");
}

}  // namespace

ordered_json hardware_profile_json(const HardwareProfile& p) {
    // ordered_json keeps insertion order, so the sequence of these assignments is the key order of
    // the document.
    ordered_json j = ordered_json::object();
    j["cpu_model"] = p.cpu_model;
    j["cpu_cores"] = p.cpu_cores;
    j["cpu_threads"] = p.cpu_threads;
    j["total_ram_gb"] = float_or_null(p.total_ram_gb);
    j["unified_memory"] = p.unified_memory;
    j["gpus"] = accelerators_json(p.gpus);
    j["accelerators"] = accelerators_json(p.accelerators);
    j["storage_available_gb"] = float_or_null(p.storage_available_gb);
    j["tee_available"] = p.tee_available;
    j["tee_type"] = p.tee_type ? ordered_json(*p.tee_type) : ordered_json(nullptr);
    j["tee_capabilities"] = p.tee_capabilities;
    j["os"] = p.os;
    j["arch"] = p.arch;
    j["device_fingerprint"] = p.device_fingerprint;
    return j;
}

void print_hardware_profile(const HardwareProfile& p) {
    section("Hardware Profile", false);
    section("CPU", false);
    print_field("Model", p.cpu_model);
    print_field("Cores", std::to_string(p.cpu_cores));
    print_field("Threads", std::to_string(p.cpu_threads));

    section("Memory & Storage", true);
    print_field("RAM", gb_text(p.total_ram_gb));
    if (p.unified_memory) print_field("Memory Type", "Unified (shared with GPU)");
    print_field("Available Storage", gb_text(p.storage_available_gb));

    // Empty device lists drop their whole section here, while the JSON form keeps them as empty
    // arrays.
    if (!p.gpus.empty()) {
        section("GPUs", true);
        for (std::size_t i = 0; i < p.gpus.size(); ++i) {
            print_field("GPU " + std::to_string(i + 1), gpu_value(p.gpus[i]));
        }
    }
    if (!p.accelerators.empty()) {
        section("Accelerators", true);
        for (std::size_t i = 0; i < p.accelerators.size(); ++i) {
            const auto& a = p.accelerators[i];
            // The number is the position in the whole list, not within a kind: kinds "npu" and
            // "tpu" in that order print as "NPU 1" and "TPU 2".
            print_field(types::unicode_upper(a.kind) + " " + std::to_string(i + 1), a.name);
        }
    }

    section("TEE (Trusted Execution Environment)", true);
    if (p.tee_available) {
        print_status_line("Status", "Available (" + p.tee_type.value_or("Unknown") + ")", true);
        if (!p.tee_capabilities.empty()) {
            std::string joined;
            // The separator depends on what has been joined so far, so "a" and "b" become "a, b"
            // with no leading comma.
            for (const auto& c : p.tee_capabilities) joined += (joined.empty() ? "" : ", ") + c;
            print_field("Capabilities", joined);
        }
    } else {
        print_status_line("Status", "Not available", false);
    }

    section("System", true);
    print_field("Operating System", p.os);
    print_field("Architecture", p.arch);
    // The text form abbreviates the fingerprint; the JSON form carries the full value.
    print_field("Fingerprint", shorten_hex(p.device_fingerprint));
}

void run_hardware(const HardwareCmd& cmd) {
    const HardwareProfile profile = detect_hardware();
    if (frame::wants_json(cmd.format)) {
        frame::print_json(hardware_profile_json(profile));
        return;
    }
    print_hardware_profile(profile);
}

VELKOR_ARGS(HardwareCmd,
    args::format<&Self::format>())

}  // namespace velkor::cli

namespace velkor::cli::hardware {
VELKOR_COMMAND_WORD(HardwareCmd, run_hardware)
}  // namespace velkor::cli::hardware
