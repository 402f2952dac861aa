// `model list` and `model info`: the built-in catalog as seen from this
// machine, each model with whether its file is in the models directory and
// whether the configuration records it as served here. Nothing reaches a
// node.
#include <algorithm>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "cli/commands/model/local.hpp"
#include "cli/commands/model/steps.hpp"
#include "cli/output.hpp"
#include "model/model_store.hpp"
#include "types/paths.hpp"

namespace velkor::cli::model {

namespace {

// Shows catalog models together with their state on this machine. Both run_steps overloads join
// the catalog with two local facts, whether the store has the model's file and whether its id is
// among the served ones, and availability_of folds these into one of the three states here. The
// list makes one filtered pass and builds either JSON rows or table cells, depending on the
// format. The info command looks up one entry, prints it in sections and ends with the local
// state. The store and the served ids are fetched once per run, before they are consulted.
enum class Availability { Local, Downloaded, Downloadable };

// Being served outranks the file check: downloaded = false with served = true still gives Local.
// Only for a model that is not served does the file decide between the other two.
Availability availability_of(bool downloaded, bool served) {
    if (served) return Availability::Local;
    return downloaded ? Availability::Downloaded : Availability::Downloadable;
}

// These words are the `availability` value in the JSON output, so changing one changes what
// scripts read. availability_cell spells the same words for the table and must be kept in step.
std::string_view availability_text(Availability a) {
    switch (a) {
        case Availability::Local: return "local";
        case Availability::Downloaded: return "downloaded";
        case Availability::Downloadable: return "downloadable";
    }
    // Reached only by a value outside the enumerators. The switch has no default, so a compiler
    // can warn when a new state is left out.
    return "downloadable";
}

Styled availability_cell(Availability a) {
    switch (a) {
        case Availability::Local: return painted(style::green, "local");
        case Availability::Downloaded: return painted(style::cyan, "downloaded");
        // Downloadable leaves the switch for the plain return below, so it is the one state shown
        // without colour.
        case Availability::Downloadable: break;
    }
    return "downloadable";
}

// A sampling value in the shortest form that reads back as the same float
// (0.7, and 1 for 1.0).
std::string sampling_text(float value) { return fmt::format("{}", value); }

std::string trimmed(std::string_view text) {
    constexpr std::string_view kSpace = " \t\n\r\f\v";
    const auto first = text.find_first_not_of(kSpace);
    // Text that is empty or all blank ends here. Without this test, substr would get npos as its
    // start and throw. Past this point a non-blank character exists, so `last` is a valid index
    // too.
    if (first == std::string_view::npos) return {};
    const auto last = text.find_last_not_of(kSpace);
    return std::string(text.substr(first, last - first + 1));
}

// The mixture-of-experts lines of a parameters label such as
// "30B (MoE, 3B active)": the total before "(", and each piece inside the
// parentheses that ends in " active".
void print_moe_fields(std::string_view parameters) {
    // For "30B (MoE, 3B active)", "(" is at 4 and ")" at 19. The first four characters trim to
    // "30B", the total. The 14 characters between the parentheses split into "MoE", which is
    // skipped, and "3B active", which is printed. A label without "(" gets neither parameter line,
    // and one without ")" gets only the total; the heading and the routing line appear in each
    // case.
    print_blank_line();
    print_field("Mixture-of-Experts", "Yes");
    const auto open = parameters.find('(');
    if (open != std::string_view::npos) {
        print_field("Total Parameters", trimmed(parameters.substr(0, open)));
        const auto close = parameters.find(')', open + 1);
        if (close != std::string_view::npos) {
            std::string_view inside = parameters.substr(open + 1, close - open - 1);
            while (true) {
                const auto comma = inside.find(',');
                // When no comma is left, substr(0, npos) takes the rest, so the last piece is
                // handled before the break below.
                const std::string piece = trimmed(inside.substr(0, comma));
                // The space in the suffix matters: "3B active" matches, while "inactive" or a bare
                // "active" does not. The piece is printed whole, including the word.
                if (piece.ends_with(" active")) print_field("Active Parameters", piece);
                if (comma == std::string_view::npos) break;
                inside.remove_prefix(comma + 1);
            }
        }
    }
    print_field("Routing", "Sparse expert routing (llama.cpp auto-detects expert count from GGUF)");
}

// Optional blocks print their own blank line first, so a model without a projector or drafter
// leaves no gap behind.
void print_entry_fields(const catalog::CatalogEntry& e) {
    const std::string_view arch = catalog::architecture_name(e.architecture);
    print_field("Model ID", e.id);
    print_field("Name", e.name);
    print_field("Family", e.family);
    print_field("Parameters", e.parameters);
    print_field("Architecture", arch);
    print_field("Context Length", fmt::format("{} tokens", e.context_length));
    print_field("Quantization", e.quantization);
    print_field("Size", format_model_size(e.size_bytes));
    print_field("Min RAM", fmt::format("{} GB", e.min_ram_gb));
    print_field("License", e.license);

    // The architecture name decides, not the parameters label, and the match is case-sensitive.
    // The label is only parsed once the name contains "moe".
    if (arch.find("moe") != std::string_view::npos) print_moe_fields(e.parameters);
    if (e.mmproj) {
        print_blank_line();
        print_field("Multimodal", "Yes (text + image)");
        print_field("Projector (mmproj)", *e.mmproj);
    }
    if (e.drafter_id) {
        print_blank_line();
        print_field("Speculative Decoding", catalog::speculative_kind_label(e.mtp_kind));
        print_field("Drafter", *e.drafter_id);
        // The draft count is optional even when a drafter is named, so it has its own test before
        // being read.
        if (e.draft_n) print_field("Draft n (default)", std::to_string(*e.draft_n));
    }

    print_blank_line();
    print_field("Serving \u2014 Temperature", sampling_text(e.temperature));
    print_field("Serving \u2014 Top-P", sampling_text(e.top_p));
    // Top-K is left out when it is 0, and Min-P and the presence penalty unless they are above 0.
    // Temperature and Top-P above are printed even when they are 0.
    if (e.top_k != 0) print_field("Serving \u2014 Top-K", std::to_string(e.top_k));
    if (e.min_p > 0) print_field("Serving \u2014 Min-P", sampling_text(e.min_p));
    if (e.presence_penalty > 0) print_field("Serving \u2014 Presence Penalty", sampling_text(e.presence_penalty));
    print_field("Serving \u2014 Chat Template (jinja)", e.jinja_required ? "required" : "optional");
    print_field("Serving \u2014 Reasoning", e.reasoning_default ? "on by default" : "off by default");

    print_blank_line();
    print_field("HF Repo", e.hf_repo);
    print_field("Description", e.description);
}

}  // namespace

// Units are decimal: 1,500,000,000 bytes give "1.5 GB" and 2,500,000 give "2.5 MB". Below a
// million the integer division drops the remainder, so 1,999 bytes read "1 KB" and 999 read "0
// KB". Catalog sizes and sizes on disk both pass through here, which keeps them comparable.
std::string format_model_size(std::uint64_t bytes) {
    if (bytes >= 1'000'000'000ULL) return fmt::format("{:.1f} GB", static_cast<double>(bytes) / 1e9);
    if (bytes >= 1'000'000ULL) return fmt::format("{:.1f} MB", static_cast<double>(bytes) / 1e6);
    return fmt::format("{} KB", bytes / 1000);
}

// ordered_json keeps the order of insertion, so the order of these assignments is the order of
// keys the user sees.
ordered_json catalog_row_json(const catalog::CatalogEntry& e, bool downloaded, bool served) {
    ordered_json row = ordered_json::object();
    row["id"] = e.id;
    row["name"] = e.name;
    row["family"] = e.family;
    row["parameters"] = e.parameters;
    row["architecture"] = std::string(catalog::architecture_name(e.architecture));
    row["quantization"] = e.quantization;
    row["size_bytes"] = e.size_bytes;
    row["min_ram_gb"] = e.min_ram_gb;
    row["context_length"] = e.context_length;
    row["license"] = e.license;
    row["downloaded"] = downloaded;
    row["serving"] = served;
    row["availability"] = std::string(availability_text(availability_of(downloaded, served)));
    ordered_json pricing = ordered_json::object();
    // Prices depend only on whether the model is served here: zero if so, otherwise the same two
    // constants for every model. The table's Cost column makes the same choice with "free" and
    // "VLKR".
    pricing["input_per_token"] = served ? 0.0 : 0.0001;
    pricing["output_per_token"] = served ? 0.0 : 0.0002;
    pricing["currency"] = "VLKR";
    row["pricing"] = std::move(pricing);
    return row;
}

void run_steps(const ModelListCmd& c) {
    frame::print_header_for(c.format, "Available Models");
    const velkor::model::ModelStore store = local_store();
    const std::vector<std::string> served = served_model_ids();
    const bool json = frame::wants_json(c.format);

    ordered_json rows_json = ordered_json::array();
    std::vector<std::vector<Styled>> rows;
    for (const catalog::CatalogEntry& e : catalog::builtin_catalog()) {
        // The family has to match exactly, including case; without the option, every family
        // passes.
        if (c.family && e.family != *c.family) continue;
        const bool downloaded = store.has_model_file(e.id);
        const bool is_served = std::find(served.begin(), served.end(), e.id) != served.end();
        // The filters add up: with both flags a model needs a local file and must be served. A
        // served model without a file is dropped by --downloaded, although its availability reads
        // "local".
        if (c.downloaded && !downloaded) continue;
        if (c.serving && !is_served) continue;
        if (json) {
            rows_json.push_back(catalog_row_json(e, downloaded, is_served));
            continue;
        }
        // Seven cells in the order of the headings passed to print_styled_table below; a new
        // column has to be added in both places.
        rows.push_back({e.id, e.name, e.parameters, e.quantization, format_model_size(e.size_bytes),
                        availability_cell(availability_of(downloaded, is_served)),
                        is_served ? painted(style::green, "free") : Styled("VLKR")});
    }
    // JSON is finished before the empty check, so filters that match nothing give an empty array
    // and not a sentence that a script could not parse.
    if (json) {
        frame::print_json(rows_json);
        return;
    }
    if (rows.empty()) {
        print_info("No models found matching filters");
        return;
    }
    print_styled_table({"Model ID", "Name", "Params", "Quant", "Size", "Availability", "Cost"}, rows);
    write_stdout(fmt::format("Total: {} models\n", rows.size()));
}

void run_steps(const ModelInfoCmd& c) {
    const auto entry = catalog::find_catalog_entry(c.model_id);
    // An unknown id is answered with a warning and a normal return, not an exception. It also
    // stops here before the entry is dereferenced below.
    if (!entry) {
        print_warning("Model '" + c.model_id + "' not found in catalog");
        print_info("Use 'velkor model list' to see available models");
        return;
    }
    print_header("Model Information: " + c.model_id);
    const velkor::model::ModelStore store = local_store();
    // From here on the catalog's own id is used for the file, the served list and the path, as the
    // list command does.
    const bool downloaded = store.has_model_file(entry->id);
    const std::vector<std::string> served = served_model_ids();
    const bool is_served = std::find(served.begin(), served.end(), entry->id) != served.end();

    print_blank_line();
    print_entry_fields(*entry);

    print_blank_line();
    // Serving is tested first, the same precedence as in availability_of, so a model that is both
    // served and downloaded shows as serving.
    if (is_served) print_status_line("Status", "Serving locally", true);
    else if (downloaded) print_status_line("Status", "Downloaded (not serving)", true);
    else print_status_line("Status", "Not downloaded", false);
    // Size and path depend on the file and not on serving: a served model with no file here prints
    // neither.
    if (downloaded) {
        // If no size can be obtained, only that line is dropped; the path is still printed.
        if (const auto size = store.size_on_disk(entry->id)) print_field("Local Size", format_model_size(*size));
        print_field("Local Path", velkor::model::resolve_model_path(store.models_dir, entry->id).string());
    }
}

}  // namespace velkor::cli::model
