// The `model` sub-commands that ask a node: endpoints and discovery,
// endpoint registration, the territorial policy, content hashes, registry
// pruning, sealing, the recipient key and sealed models. Each sends one
// request and prints the node's answer; replies of an unexpected shape fall
// back member by member and are never an error.
#include <string>
#include <vector>

#include <fmt/format.h>

#include "cli/commands/model/steps.hpp"
#include "cli/output.hpp"
#include "cli/readers.hpp"
#include "types/error.hpp"
#include "types/utf8.hpp"

namespace velkor::cli::model {

namespace {

// Stands in for a text member that the node's reply lacks, so table rows and field lines keep
// their shape.
constexpr std::string_view kDash = "-";

// The empty line after a header: beside the header, on standard error, when
// standard output carries JSON.
void blank_line_for(std::string_view format) {
    if (frame::wants_json(format)) write_stderr("\n");
    else print_blank_line();
}

// A header that stays off standard output under `--format json`, then the call.
void run_titled(std::string_view rpc, std::string_view format, std::string_view title, frame::Call call) {
    frame::print_header_for(format, title);
    frame::run(rpc, std::move(call));
}

// ------------------------------------------------------------------ endpoints

Styled served_by_cell(const ordered_json& e) {
    // A non-empty iroh id outranks the location member. Ten characters of it are shown and the
    // ellipsis is always added: "abcdef0123456789" becomes "network · abcdef0123…". The full id is
    // left to the detail view.
    if (const auto iroh = json_member_text(e, "iroh_endpoint_id"); iroh && !iroh->empty())
        return painted(style::blue, "network \u00b7 " + first_chars(*iroh, 10) + "\u2026");
    // Only the exact word "local" counts as local; a missing or different location is shown as
    // network.
    if (json_member_text(e, "location") == "local") return painted(style::cyan, "local");
    return painted(style::blue, "network");
}

// Keeps the column narrow: "instance-0123456789" is shown as "instance-012...".
std::string instance_cell(const ordered_json& e) {
    const std::string id = text_or(e, "instance_id", "unknown");
    const std::string head = first_chars(id, 12);
    // The dots are added only when something was cut off, so an id of twelve characters or fewer
    // appears whole.
    return head.size() < id.size() ? head + "..." : id;
}

// The table knows two states. "Online" in any letter case is online; other values, a missing
// status among them, show as offline. The detail view prints the node's own word instead.
Styled status_cell(const ordered_json& e) {
    if (types::ascii_lower(text_or(e, "status", "unknown")) == "online") return painted(style::green, "online");
    return painted(style::red, "offline");
}

void print_endpoint_table(const std::vector<ordered_json>& endpoints) {
    std::vector<std::vector<Styled>> rows;
    for (const ordered_json& e : endpoints) {
        // The key is tested before it is read, because indexing a const JSON object needs the key
        // to exist. The pointer refers into the endpoint itself, which outlives the loop body. An
        // endpoint without load gets an empty cell, so its row keeps six columns.
        const ordered_json* load = e.is_object() && e.contains("load") ? &e["load"] : nullptr;
        rows.push_back({served_by_cell(e), text_or(e, "model_name", "unknown"), instance_cell(e),
                        text_or(e, "api_endpoint"), status_cell(e), load ? format_load_summary(*load) : Styled()});
    }
    print_styled_table({"Served by", "Model", "Instance ID", "API Endpoint", "Status", "Load"}, rows);
    write_stdout("Total: " + std::to_string(endpoints.size()) + " endpoint(s)\n");
}

// Prints one endpoint in full. `id` is the one the user asked for and is shown when the reply does
// not repeat it. Most members have a fallback text, while the optional ones, such as parameters
// and load, are left out when missing.
void print_endpoint_detail(const ordered_json& e, const std::string& id) {
    print_field("Instance ID", text_or(e, "instance_id", id));
    std::string model = text_or(e, "model_name", "unknown");
    // A name and an id together read like "Example (example-7b)"; an empty id adds no brackets.
    if (const auto model_id = json_member_text(e, "model_id"); model_id && !model_id->empty())
        model += " (" + *model_id + ")";
    print_field("Model", model);
    // Read from the location member alone. It settles the pricing text below, while the "Served
    // by" line lets a non-empty iroh id take precedence over it.
    const bool local = json_member_text(e, "location") == "local";
    if (const auto iroh = json_member_text(e, "iroh_endpoint_id"); iroh && !iroh->empty())
        print_field("Served by", "network (" + *iroh + ")");
    else print_field("Served by", local ? "local" : "network");
    print_field("Provider", text_or(e, "provider_name", "unknown"));
    print_field("Status", text_or(e, "status", "unknown"));
    if (const auto parameters = json_member_text(e, "parameters")) print_field("Parameters", *parameters);
    print_field("API Endpoint", text_or(e, "api_endpoint"));
    if (const auto mcp = json_member_text(e, "mcp_endpoint"); mcp && !mcp->empty()) print_field("MCP Endpoint", *mcp);
    // Skipped unless pricing is an object. A local endpoint is shown as free whatever numbers the
    // object holds; for others a missing price reads as "0".
    if (const ordered_json* pricing = json_member(e, "pricing"); pricing && pricing->is_object()) {
        print_field("Pricing", local ? std::string("Free (local)")
                                     : text_or(*pricing, "input_per_token", "0") + " VLKR per input token, " +
                                           text_or(*pricing, "output_per_token", "0") + " VLKR per output token");
    }
    // The same test as in the table: the key must exist before the const lookup. The summary is
    // printed for any load value, the two counts only where they can be read as unsigned numbers.
    if (e.is_object() && e.contains("load")) {
        const ordered_json& load = e["load"];
        print_blank_line();
        print_field("Load", format_load_summary(load));
        if (const auto active = json_member_u64(load, "active_requests"))
            print_field("  Active Requests", std::to_string(*active));
        if (const auto max = json_member_u64(load, "max_concurrent"))
            print_field("  Max Concurrent", std::to_string(*max));
    }
}

// ------------------------------------------------------------------ territory

std::string_view mode_meaning(const std::string& mode) {
    // The words are compared exactly, letter case included. The "?" that print_territory_policy
    // passes for a missing mode ends up as "unrecognised mode", as does any mode added to the node
    // but not here.
    if (mode == "operator_asserts_compliance") return "restricted models are served WITHOUT a per-request check";
    if (mode == "refuse_restricted") return "territorially-restricted models are not served at all";
    if (mode == "enforce") return "restricted models are checked per request";
    return "unrecognised mode";
}

// Prints the policy in two parts: the general settings first, then one line for each restricted
// licence with what it excludes and when that is enforced.
void print_territory_policy(const ordered_json& policy) {
    const std::string mode = text_or(policy, "mode", "?");
    print_blank_line();
    print_field("Mode", mode);
    print_field("Meaning", mode_meaning(mode));
    print_field("Database", text_or(policy, "database", "none"));
    print_field("Trusted proxies", std::to_string(count_or(policy, "trusted_proxies")));
    print_blank_line();
    const ordered_json* licences = json_member(policy, "restricted_licenses");
    // A list that is missing, of another type or empty gives the same "none" line, and nothing
    // follows it.
    if (licences == nullptr || !licences->is_array() || licences->empty()) {
        print_field("Restricted licences", "none");
        return;
    }
    for (const ordered_json& licence : *licences) {
        std::string excluded;
        if (const ordered_json* list = json_member(licence, "excluded"); list && list->is_array()) {
            for (const ordered_json& t : *list) {
                // Entries that are not text are passed over, since reading them as a string would
                // throw. The comma goes in only once something has been collected, so ["AA", 5,
                // "BB"] becomes "AA, BB".
                if (!t.is_string()) continue;
                if (!excluded.empty()) excluded += ", ";
                excluded += t.get<std::string>();
            }
        }
        // Without a readable flag the licence is described as enforced at registration.
        const bool per_request = json_member_bool(licence, "per_request").value_or(false);
        print_field(text_or(licence, "license_id", "?"),
                    "excludes " + excluded + " \u2014 enforced " + (per_request ? "per request" : "at registration"));
    }
}

// ------------------------------------------------------------------ hashes and sealed models

void print_hash_record(const std::string& model_id, const ordered_json& record) {
    // The id in the title comes from the command, as the record is not relied on to repeat it.
    // Hashes the node did not give appear as dashes.
    print_header("Model Hash: " + model_id);
    print_blank_line();
    print_field("BLAKE3", text_or(record, "blake3", kDash));
    print_field("SHA-256", text_or(record, "sha256", kDash));
    print_field("Manifest hash", text_or(record, "manifest_hash", kDash));
    print_field("Recorder DID", text_or(record, "recorder_did", kDash));
    // Comparing the optional with true makes both a missing flag and a false one print nothing, so
    // the line appears only for records it applies to.
    if (json_member_bool(record, "governance_overridden") == true) print_field("Governance overridden", "true");
}

// A JSON array member with at least one element, else nothing.
const ordered_json* non_empty_list(const ordered_json& result, std::string_view key) {
    // The pointer refers into `result`, so it may be used only while that value lives. Folding the
    // three cases of missing, wrong type and empty into null lets the list printers test once and
    // then loop freely.
    const ordered_json* list = json_member(result, key);
    return list && list->is_array() && !list->empty() ? list : nullptr;
}

void print_hash_list(const ordered_json& result) {
    const ordered_json* hashes = non_empty_list(result, "model_hashes");
    if (hashes == nullptr) {
        print_info("No model hashes recorded on this node");
        return;
    }
    // Each column gives its heading, the member it reads and the text for a record that lacks that
    // member.
    frame::print_member_table(*hashes, {{"Model ID", "model_id", kDash}, {"BLAKE3", "blake3", kDash},
                                        {"SHA-256", "sha256", kDash}});
}

void print_sealed_list(const ordered_json& result) {
    const ordered_json* models = non_empty_list(result, "sealed_models");
    if (models == nullptr) {
        print_info("No sealed models stored on this node");
        return;
    }
    std::vector<std::vector<std::string>> rows;
    for (const ordered_json& m : *models) {
        // Only the number of recipients is shown. A missing member, or one that is not an array,
        // counts as 0.
        const ordered_json* recipients = json_member(m, "recipients");
        // The cells follow the order of the headings below, so a new column has to be added in
        // both places.
        rows.push_back({text_or(m, "model_id", kDash), text_or(m, "artifact_name", kDash),
                        format_model_size(count_or(m, "total_bytes")), std::to_string(count_or(m, "shard_count")),
                        std::to_string(recipients && recipients->is_array() ? recipients->size() : 0),
                        text_or(m, "owner_did", kDash)});
    }
    print_table({"Model ID", "Artifact", "Size", "Shards", "Recipients", "Owner DID"}, rows);
}

// One `--recipient` value, "did=key[=measurement]", as the node takes it.
ordered_json recipient_entry(const std::string& value) {
    // Splits at the first two equals signs. "did:x:1=ab12=cd34" gives the did "did:x:1", the key
    // "ab12" and the measurement "cd34". Any further sign stays in the measurement, so the did
    // itself must not contain one.
    const auto first = value.find('=');
    const std::string did = first == std::string::npos ? std::string() : value.substr(0, first);
    const std::string rest = first == std::string::npos ? std::string() : value.substr(first + 1);
    const auto second = rest.find('=');
    // With no second sign the length is npos, and substr then takes all of the rest as the key.
    const std::string key = rest.substr(0, second);
    const std::string measurement = second == std::string::npos ? std::string() : rest.substr(second + 1);
    // A value with no sign at all, one with nothing before the first sign ("=ab12") and one with
    // an empty key ("did:x:1=") are refused here, before a request is built from them.
    if (first == std::string::npos || did.empty() || key.empty()) {
        throw Error("recipient '" + value + "' must be 'did:...=<64-hex x25519 pubkey>[=<enclave measurement hex>]'");
    }
    ordered_json entry = ordered_json::object();
    entry["did"] = did;
    entry["x25519_pubkey"] = key;
    // The measurement is optional: left out, or empty after a trailing sign, it is not sent at all
    // instead of being sent as an empty text.
    if (!measurement.empty()) entry["enclave_measurement_hex"] = measurement;
    return entry;
}

}  // namespace

// ------------------------------------------------------------------ endpoints and discovery

void run_steps(const ModelEndpointsCmd& c) {
    // Makes the call itself instead of describing it for frame::run, because a failure here also
    // prints a hint about the node before the error is thrown.
    frame::print_header_for(c.format, "Model Endpoints");
    blank_line_for(c.format);
    std::vector<ordered_json> endpoints;
    {
        frame::Waiting waiting("Fetching model endpoints...");
        try {
            // The list is assigned to a variable outside the block, so the waiting line is gone
            // before any of the result is printed.
            endpoints = frame::client(c.rpc).call_list("velkor_listModelEndpoints", ordered_json::array());
        } catch (const Error& e) {
            // Cleared before the hint, so that the two do not share a line. The hint and the error
            // both reach the user: one says what to check, the other what went wrong.
            waiting.clear();
            frame::print_info_for(c.format, "Make sure a Velkor node is running at " + c.rpc);
            throw Error("Failed to fetch endpoints: " + e.message());
        }
        waiting.clear();
    }
    // Tested before the empty case, so a reader of the JSON gets an empty array and not a sentence
    // when nothing is registered.
    if (frame::wants_json(c.format)) {
        frame::print_json(ordered_json(endpoints));
        return;
    }
    if (endpoints.empty()) {
        print_info("No model endpoints registered.");
        return;
    }
    print_endpoint_table(endpoints);
}

// Follows the same course as the list above for a single endpoint, with a second hint because the
// id may be the reason for the failure.
void run_steps(const ModelEndpointCmd& c) {
    frame::print_header_for(c.format, "Model Endpoint: " + c.id);
    blank_line_for(c.format);
    ordered_json endpoint;
    {
        frame::Waiting waiting("Fetching endpoint details...");
        try {
            // The parameters object is wrapped in an array for this direct call, as the stop
            // command does for its own.
            endpoint = frame::client(c.rpc).call("velkor_getModelEndpoint",
                                                 frame::Params().add("instance_id", c.id).in_array());
        } catch (const Error& e) {
            waiting.clear();
            frame::print_info_for(c.format, "Make sure a Velkor node is running at " + c.rpc);
            frame::print_info_for(c.format, "and that endpoint '" + c.id + "' exists");
            throw Error("Failed to fetch endpoint details: " + e.message());
        }
        waiting.clear();
    }
    // The JSON form shows the reply as it came. The text form also gets the id asked for, to fill
    // in if the reply lacks it.
    if (frame::wants_json(c.format)) frame::print_json(endpoint);
    else print_endpoint_detail(endpoint, c.id);
}

// The limit is always sent, while category and name go along only when given, so an absent filter
// is not sent as an empty one.
frame::Call call_of(const ModelDiscoverCmd& c) {
    return {.method = "velkor_discoverModels",
            .params = frame::Params().add("limit", c.limit).add_opt("category", c.category).add_opt("name", c.name),
            .header = "Discover Models",
            .spinner = "Discovering...",
            .print = [](const ordered_json& result) {
                // A reply that is not a list cannot fill the table, so it is shown as raw JSON
                // instead of being treated as an error.
                if (!result.is_array()) return frame::print_json(result);
                if (result.empty()) return print_info("No models discovered.");
                frame::print_member_table(result, {{"Model ID", "model_id"}, {"Name", "name"},
                                                   {"Category", "category"}, {"Provider", "provider"}});
            },
            .clear_on_failure = true};
}

// ------------------------------------------------------------------ registration

frame::Call call_of(const ModelRegisterEndpointCmd& c) {
    // Unlike the optional members of other requests, a missing provider is sent as an explicit
    // null. The printer holds copies of the model id and address, so it does not rely on the
    // command object or on the reply repeating them.
    return {.method = "velkor_registerModelEndpoint",
            .params = frame::Params()
                          .add("model_id", c.model_id)
                          .add("api_endpoint", c.api_endpoint)
                          .add_or_null("provider", c.provider),
            .header = "Register Model Endpoint",
            .spinner = "Registering...",
            .print = [model = c.model_id, api = c.api_endpoint](const ordered_json& result) {
                print_success("Endpoint registered!");
                // The instance id is given by the node and is what `unregister-endpoint` takes
                // later, so it is printed whenever the reply has it.
                if (const auto id = json_member_text(result, "instance_id")) print_field("Instance ID", *id);
                print_field("Model", model);
                print_field("Endpoint", api);
            },
            .clear_on_failure = true};
}

// The reply's content is not read: the success line names the id from the command, which the
// printer keeps as a copy.
frame::Call call_of(const ModelUnregisterEndpointCmd& c) {
    return {.method = "velkor_unregisterModelEndpoint",
            .params = frame::Params().add("instance_id", c.instance_id),
            .header = "Unregister Model Endpoint",
            .spinner = "Unregistering...",
            .print = [id = c.instance_id](const ordered_json&) { print_success("Endpoint " + id + " unregistered"); },
            .clear_on_failure = true};
}

// ------------------------------------------------------------------ territory

frame::Call call_of(const ModelTerritoryCmd&) {
    // The request takes no arguments and sends an empty array. The printer needs nothing from the
    // command either, so the plain function is passed without a lambda.
    return {.method = "velkor_getTerritoryPolicy",
            .params = ordered_json::array(),
            .header = "Territorial Licensing Policy",
            .print = print_territory_policy};
}

// ------------------------------------------------------------------ hashes

frame::Call call_of(const ModelGetHashCmd& c) {
    // No header is set in this call, because print_hash_record prints its own title with the model
    // id in it.
    return {.method = "velkor_getModelHash",
            .params = frame::Params().add("model_id", c.model_id),
            .print = frame::by_format(c.format, [id = c.model_id](const ordered_json& r) { print_hash_record(id, r); })};
}

void run_steps(const ModelListHashesCmd& c) {
    // The title goes through run_titled and not into the call, which keeps it off standard output
    // when JSON is asked for.
    run_titled(c.rpc, c.format, "Model Hashes",
               {.method = "velkor_listModelHashes",
                .params = nullptr,
                .print = frame::by_format(c.format, print_hash_list)});
}

void run_steps(const ModelRecordHashCmd& c) {
    // The manifest is read and checked before anything reaches the node.
    const std::string text = read_file_text(c.files);
    // The prefix names the file, so a parse failure points at the manifest and not at the node's
    // reply.
    ordered_json files = parse_json_option(text, "Invalid manifest JSON in " + c.files + ": ");
    // The parsed manifest is moved into the parameters, since it can be large and is not needed
    // afterwards. The node's reply is printed whole below the success line.
    frame::run(c.rpc, {.method = "velkor_recordModelHash",
                       .params = frame::Params().add("model_id", c.model_id).add("files", std::move(files)),
                       .print = [id = c.model_id](const ordered_json& result) {
                           print_success("Recorded hash for '" + id + "'");
                           frame::print_json(result);
                       }});
}

// ------------------------------------------------------------------ pruning

void run_steps(const ModelPruneCmd& c) {
    // The node does the reconciling; this side only asks for it and sums up the reply. With JSON
    // output the title stays off standard output, and the reply takes the place of the sentence.
    run_titled(c.rpc, c.format, "Reconciling Model Registry",
               {.method = "velkor_pruneModelRegistry",
                .params = nullptr,
                .spinner = "Running reconcile on node...",
                .print = frame::by_format(c.format,
                                          [](const ordered_json& r) {
                                              // A reply with reloaded 2, cleared_models 1 and
                                              // cleared_services 3 reads "2 auto-reloaded, 1
                                              // served flag(s) cleared, 3 endpoint(s) pruned".
                                              print_success(fmt::format(
                                                  "Reconcile complete: {} auto-reloaded, {} served flag(s) "
                                                  "cleared, {} endpoint(s) pruned",
                                                  count_or(r, "reloaded"), count_or(r, "cleared_models"),
                                                  count_or(r, "cleared_services")));
                                          }),
                .kind = CallKind::Work,
                .clear_on_failure = true});
}

// ------------------------------------------------------------------ sealing

void run_steps(const ModelSealCmd& c) {
    // Three stages: the recipients are turned into JSON, the request is sent with the admin token
    // if there is one, and the hashes and counts of the reply are printed. The artifact's path is
    // sent as text; the file is not opened here.
    frame::print_header_for(c.format, "Sealing Model: " + c.model_id);
    ordered_json recipients = ordered_json::array();
    // The recipients are all converted before the request is sent, so one malformed value stops
    // the command with nothing sealed. Their order is kept.
    for (const std::string& r : c.recipients) recipients.push_back(recipient_entry(r));
    // The token travels in the endpoint and not among the parameters. An artifact name or shard
    // size that was not given is left out of the request, which leaves the choice to the node.
    frame::run(frame::Endpoint{.rpc = c.rpc, .admin_token = c.admin_token},
               {.method = "velkor_sealModel",
                .params = frame::Params()
                              .add("model_id", c.model_id)
                              .add("path", c.path)
                              .add("owner_did", c.owner_did)
                              .add("recipients", std::move(recipients))
                              .add_opt("artifact_name", c.artifact_name)
                              .add_opt("shard_bytes", c.shard_bytes),
                .spinner = "Sealing artifact and publishing shards...",
                .print = frame::by_format(c.format,
                                          [id = c.model_id](const ordered_json& r) {
                                              // The model id comes from the command through a copy
                                              // in the printer; the rest is read from the reply.
                                              print_success("Model '" + id + "' sealed");
                                              print_field("Manifest hash", text_or(r, "manifest_hash", kDash));
                                              print_field("Model hash", text_or(r, "model_hash", kDash));
                                              print_field("Shards", std::to_string(count_or(r, "shard_count")));
                                              print_field("Recipients",
                                                          std::to_string(count_or(r, "recipient_count")));
                                              print_field("Wrap alg", text_or(r, "wrap_alg", kDash));
                                          }),
                .kind = CallKind::Work,
                .clear_on_failure = true});
}

frame::Call call_of(const ModelRecipientKeyCmd& c) {
    // There are no arguments to send, hence the null parameters. The key printed here has the form
    // that the middle part of a `--recipient` value takes when a model is sealed for this node.
    return {.method = "velkor_modelRecipientKey",
            .params = nullptr,
            .print = frame::by_format(c.format, [](const ordered_json& r) {
                print_field("X25519 pubkey", text_or(r, "x25519_pubkey", kDash));
                print_field("Wrap alg", text_or(r, "wrap_alg", kDash));
            })};
}

// ------------------------------------------------------------------ sealed models

void run_steps(const ModelInstallSealedCmd& c) {
    // The model to install is named either by its id or by a manifest read from a local file. The
    // request has the same shape in both cases, apart from that one member.
    frame::print_header_for(c.format, "Installing Sealed Model");
    frame::Params params;
    params.add("recipient_did", c.recipient_did);
    // The two has_value results are equal when both options are given and when neither is, so this
    // one test refuses both cases. It comes before the manifest file is read and before the node
    // is asked.
    if (c.model_id.has_value() == c.manifest_file.has_value())
        throw Error("provide exactly one of --model-id or --manifest-file");
    // The manifest is sent as parsed JSON inside the request, not as a path, so the node does not
    // need access to the file. Text that does not parse stops the command here.
    if (c.model_id) params.add("model_id", *c.model_id);
    else params.add("manifest", parse_json_option(read_file_text(*c.manifest_file)));
    frame::run(frame::Endpoint{.rpc = c.rpc, .admin_token = c.admin_token},
               {.method = "velkor_installSealedModel",
                .params = params.take(),
                .spinner = "Fetching, verifying, and decrypting shards...",
                .print = frame::by_format(c.format,
                                          [](const ordered_json& r) {
                                              // The id is taken from the reply, because the
                                              // command has none when a manifest file was given.
                                              print_success("Sealed model '" + text_or(r, "model_id", kDash) +
                                                            "' installed");
                                              print_field("Path", text_or(r, "installed_path", kDash));
                                              print_field("Bytes", std::to_string(count_or(r, "total_bytes")));
                                          }),
                .kind = CallKind::Work,
                .clear_on_failure = true});
}

void run_steps(const ModelSealedListCmd& c) {
    // Sealed models are listed through print_sealed_list unless JSON is asked for; a reply without
    // any gives a short notice instead of an empty table.
    run_titled(c.rpc, c.format, "Sealed Models",
               {.method = "velkor_listSealedModels",
                .params = nullptr,
                .print = frame::by_format(c.format, print_sealed_list)});
}

void run_steps(const ModelSealedGetCmd& c) {
    // It has to be a named object: a temporary would be gone at the end of this line, while this
    // one lasts through the call and the closing message.
    const LinesBesideData lines(c.out);
    // Uses frame::call, which hands the reply back, and not frame::run with a printer, because the
    // manifest may go either to standard output or to a file.
    const ordered_json manifest =
        frame::call(c.rpc, {.method = "velkor_getSealedModel", .params = frame::Params().add("model_id", c.model_id)});
    // Without `--out` the manifest itself is the output, and no success line is added to it.
    if (!c.out) {
        frame::print_json(manifest);
        return;
    }
    // The context puts the path into the error if the write fails. The success line comes after
    // it, so it is printed only for a file that was written. The result can be passed to
    // `install-sealed` as its manifest file.
    with_context("write " + *c.out, [&] { write_file(*c.out, to_pretty(manifest)); });
    print_success("Manifest written to " + *c.out);
}

}  // namespace velkor::cli::model
