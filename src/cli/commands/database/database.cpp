// `database`: grammar and run operation. A failed call is reported on one
// line under the sub-command's own message ("Failed to list engines: ...")
// and ends with status 1.
#include "cli/commands/database/database.hpp"

#include "cli/args.hpp"
#include "cli/commands/words.hpp"
#include "cli/frame.hpp"

namespace velkor::cli::database {

namespace {
constexpr std::string_view kApiKeyHelp =
    "Database-scoped API key. Its subject is the caller DID every access policy is adjudicated against. Falls "
    "back to `VELKOR_API_KEY`";
constexpr std::string_view kEnvelopeHelp = "Hex-encoded signed DID envelope proving control of --caller-did";
constexpr std::string_view kWriterHelp = "Owner DID (or a caller holding the write-action capability)";
constexpr std::string_view kWriteCapabilityHelp = "Write-action AAP capability JWT (for CapabilityRequired policies)";
constexpr std::string_view kDash = "?";
}  // namespace

// Every record ends with `--rpc` and `--api-key`.
#define VELKOR_DATABASE_ARGS(Type, ...)                                     \
    VELKOR_ARGS(Type, __VA_ARGS__ __VA_OPT__(, ) args::rpc<&Self::rpc>(),   \
                opt<&Self::api_key>("api_key", "api-key").help(kApiKeyHelp))
#define VELKOR_DATABASE_ID pos<&Self::database_id>("database_id").value_name("DATABASE_ID")

VELKOR_DATABASE_ARGS(EnginesCmd)
VELKOR_DATABASE_ARGS(ListCmd)
VELKOR_DATABASE_ARGS(GetCmd, VELKOR_DATABASE_ID.help("Database id"))
VELKOR_DATABASE_ARGS(PartitionsCmd, VELKOR_DATABASE_ID.help("Database id"))
VELKOR_DATABASE_ARGS(CreateCmd,
    VELKOR_DATABASE_ID.help("Database id (unique within the node)"),
    opt<&Self::engine>("engine", "engine").help("Engine id (postgres | qdrant | milvus | valkey | dgraph | lance | tantivy)"),
    opt<&Self::owner_did>("owner_did", "owner-did")
        .help("Owner DID (sets an owner-only access policy unless --access-policy is given)"),
    opt<&Self::placement>("placement", "placement").def("local").help("Placement tier"),
    opt<&Self::partitions>("partitions", "partitions").def("1").help("Partition count (forced to 1 for local placement)"),
    opt<&Self::min_replication>("min_replication", "min-replication")
        .help("Minimum holders per partition \u2014 writes below this fail (default 2)"),
    opt<&Self::max_replication>("max_replication", "max-replication")
        .help("Maximum holders per partition \u2014 repair never grows past this (default 4)"),
    opt<&Self::engine_config>("engine_config", "engine-config")
        .help("Path to a JSON file with the engine-native config surface"),
    opt<&Self::access_policy>("access_policy", "access-policy")
        .help("Path to a JSON file with a full access-policy object (overrides --owner-did)"),
    opt<&Self::confidential>("confidential", "confidential")
        .help("Path to a JSON file with a confidential seal (network-tier encryption-at-rest)"),
    opt<&Self::price_per_query>("price_per_query", "price-per-query")
        .help("Price a non-owner caller pays per query, in the asset's base units (decimal string; omit for a free "
              "database)"),
    opt<&Self::asset>("asset", "asset").def("VLKR").help("Asset the per-query price is denominated in"))
VELKOR_DATABASE_ARGS(RescaleCmd,
    VELKOR_DATABASE_ID.help("Database id"),
    opt<&Self::caller_did>("caller_did", "caller-did").help(kWriterHelp),
    opt<&Self::placement>("placement", "placement").help("New placement tier"),
    opt<&Self::partitions>("partitions", "partitions").help("New partition count (defaults to current)"),
    opt<&Self::min_replication>("min_replication", "min-replication").requires_ids("max_replication")
        .help("New minimum holders per partition (must be given with --max-replication)"),
    opt<&Self::max_replication>("max_replication", "max-replication").requires_ids("min_replication")
        .help("New maximum holders per partition (must be given with --min-replication)"),
    opt<&Self::capability>("capability", "capability").help(kWriteCapabilityHelp),
    opt<&Self::envelope>("envelope", "envelope").help(kEnvelopeHelp))
VELKOR_DATABASE_ARGS(DropCmd,
    VELKOR_DATABASE_ID.help("Database id"),
    opt<&Self::caller_did>("caller_did", "caller-did").help(kWriterHelp),
    opt<&Self::capability>("capability", "capability").help(kWriteCapabilityHelp),
    opt<&Self::envelope>("envelope", "envelope").help(kEnvelopeHelp))
VELKOR_DATABASE_ARGS(AuthorizeCmd,
    VELKOR_DATABASE_ID.help("Database id"),
    opt<&Self::caller_did>("caller_did", "caller-did").help("Caller DID to adjudicate"),
    opt<&Self::capability>("capability", "capability").help("AAP capability JWT (for CapabilityRequired policies)"),
    opt<&Self::envelope>("envelope", "envelope").help(kEnvelopeHelp))
VELKOR_DATABASE_ARGS(ConnectCmd,
    VELKOR_DATABASE_ID.help("Database id"),
    opt<&Self::caller_did>("caller_did", "caller-did").help(kWriterHelp),
    opt<&Self::bearer_did>("bearer_did", "bearer-did").help("DID the credential is minted for (defaults to caller_did)"),
    flag<&Self::write>("write", "write").help("Mint a read-write connection (default read-only)"),
    opt<&Self::ttl_secs>("ttl_secs", "ttl-secs").help("Token time-to-live in seconds"),
    opt<&Self::capability>("capability", "capability").help(kWriteCapabilityHelp),
    opt<&Self::envelope>("envelope", "envelope").help(kEnvelopeHelp))
VELKOR_DATABASE_ARGS(QueryCmd,
    VELKOR_DATABASE_ID.help("Database id"),
    opt<&Self::caller_did>("caller_did", "caller-did").help("Caller DID"),
    opt<&Self::body>("body", "body").help("Path to a JSON file with the engine-dialect query body"),
    opt<&Self::partition>("partition", "partition").def("0").help("Partition index to target"),
    flag<&Self::write>("write", "write").help("Run as a write (requires the admin action)"),
    opt<&Self::consistency>("consistency", "consistency").help("Write acknowledgement level: quorum (default) or all"),
    opt<&Self::capability>("capability", "capability").help("AAP capability JWT (from `velkor db connect`)"),
    opt<&Self::envelope>("envelope", "envelope").help(kEnvelopeHelp),
    opt<&Self::payment_credential>("payment_credential", "payment-credential")
        .help("Path to a JSON file with a payment credential answering a prior 402 challenge (paid databases only)"))
VELKOR_DATABASE_ARGS(UsageCmd,
    VELKOR_DATABASE_ID.help("Database id"),
    opt<&Self::caller_did>("caller_did", "caller-did").help(kWriterHelp),
    opt<&Self::capability>("capability", "capability").help(kWriteCapabilityHelp),
    opt<&Self::envelope>("envelope", "envelope").help(kEnvelopeHelp))

#undef VELKOR_DATABASE_ARGS
#undef VELKOR_DATABASE_ID

VELKOR_SUBCOMMANDS(DatabaseCommand,
    {"engines", "List the database engines this node can serve (Postgres, Qdrant, Milvus, Valkey, Dgraph, embedded "
                "Lance + Tantivy) with their data models, license, and native-cluster topology"},
    {"create", "Register a database, computing and persisting its partition placement over the live cluster "
               "membership"},
    {"get", "Show one database descriptor by id"},
    {"list", "List every database this node serves"},
    {"partitions", "List the partition placements of a database"},
    {"rescale", "Grow or shrink a database in place along local \u2192 lan_cluster \u2192 network"},
    {"drop", "Remove a database and all its partition placements"},
    {"authorize", "Check whether a caller may read a database under its access policy"},
    {"connect", "Mint a managed-database connection credential scoped to one database"},
    {"query", "Run an engine-dialect query against a database partition"},
    {"usage", "Show per-query pricing and cumulative usage counters for a database"})

namespace {

std::string text_of(const ordered_json& object, std::string_view key) { return text_or(object, key, kDash); }
std::string count_of(const ordered_json& object, std::string_view key) {
    return std::to_string(count_or(object, key));
}
bool is_true(const ordered_json& object, std::string_view key) {
    const ordered_json* v = json_member(object, key);
    return v != nullptr && v->is_boolean() && v->get<bool>();
}
std::size_t length_of(const ordered_json& object, std::string_view key) {
    const ordered_json* v = json_member(object, key);
    return v != nullptr && v->is_array() ? v->size() : 0;
}

// One database as the node describes it.
void print_database_descriptor(const ordered_json* d) {
    if (d == nullptr) return;
    print_field("Database", text_of(*d, "database_id"));
    print_field("  Engine", text_of(*d, "engine_id"));
    const ordered_json* replication = json_member(*d, "replication");
    const ordered_json none = ordered_json::object();
    const ordered_json& r = replication != nullptr ? *replication : none;
    print_field("  Placement", text_of(*d, "placement") + " \u00b7 " + count_of(*d, "partitions") + " partitions \u00b7 " +
                                   count_of(r, "min_replication") + "-" + count_of(r, "max_replication") +
                                   " holders/partition");
    if (!d->is_object()) return;
    if (const ordered_json* access = json_member(*d, "access_policy")) {
        print_field("  Access", text_of(*access, "kind") + " \u00b7 owner " + text_of(*access, "owner_did"));
    }
    if (const ordered_json* pricing = json_member(*d, "pricing")) {
        const std::string price = text_or(*pricing, "price_per_query", "0");
        print_field("  Pricing", price == "0" ? "free" : price + " " + text_of(*pricing, "asset_id") + " / query");
    }
    const ordered_json* confidential = json_member(*d, "confidential");
    if (confidential != nullptr && !confidential->is_null()) {
        print_field("  Confidential", "sealed \u00b7 " + text_of(*confidential, "wrap_alg"));
    }
}

void print_database_partitions(const ordered_json* partitions) {
    if (partitions == nullptr || !partitions->is_array() || partitions->empty()) return;
    print_blank_line();
    for (const ordered_json& p : *partitions) {
        print_field("Partition " + count_of(p, "partition_index"),
                    text_of(p, "role") + " \u00b7 " +
                        std::to_string(length_of(p, "local_holders") + length_of(p, "network_holders")) + " holders");
    }
}

// The descriptor and partitions of a created or rescaled database.
void print_placed(const ordered_json& answer) {
    print_blank_line();
    print_database_descriptor(json_member(answer, "database"));
    print_database_partitions(json_member(answer, "partitions"));
}

// A JSON file named by an option; `name` is the option's params key.
ordered_json read_json_file_option(const std::string& path, std::string_view name) {
    const std::string n(name);
    return read_json_file(path, {"reading " + n + " file '" + path + "'", "parsing " + n + " file '" + path + "' as JSON",
                                 true});
}

// The caller's proof material, last in the params.
template <class Record>
frame::Params& proof(frame::Params& p, const Record& c) {
    return p.add_opt("capability", c.capability).add_opt("envelope", c.envelope);
}

template <class Record>
frame::Params caller(const Record& c) {
    frame::Params p;
    p.add("database_id", c.database_id).add("caller_did", c.caller_did);
    return p;
}

struct Arm {
    std::string_view method;
    std::string header;
    std::string_view spinner;
    std::string_view failure;
    CallKind kind = CallKind::Query;
};

template <class Record>
void run_arm(const Record& c, const Arm& arm, ordered_json params, frame::Printer print) {
    frame::run({.rpc = c.rpc, .api_key = c.api_key},
               {.method = arm.method,
                .params = std::move(params),
                .header = arm.header,
                .spinner = arm.spinner,
                .errors = frame::Errors::Prefix,
                .context = arm.failure,
                .print = std::move(print),
                .kind = arm.kind,
                .clear_on_failure = true});
}

}  // namespace

void run_steps(const EnginesCmd& c) {
    run_arm(c, {"velkor_listDatabaseEngines", "Database Engines", "Reading engine catalog...", "Failed to list engines: "},
            ordered_json::object(), [](const ordered_json& answer) {
                print_blank_line();
                const ordered_json* engines = json_member(answer, "engines");
                if (engines == nullptr || !engines->is_array()) return;
                print_field("Engines", std::to_string(engines->size()));
                for (const ordered_json& e : *engines) {
                    print_blank_line();
                    print_field(text_of(e, "id"), text_of(e, "name") + " " + text_of(e, "version"));
                    print_field("  Kind", text_of(e, "kind") + " \u00b7 sharding " + text_of(e, "sharding"));
                    std::string models;
                    if (const ordered_json* m = json_member(e, "data_models"); m != nullptr && m->is_array()) {
                        for (const ordered_json& model : *m) {
                            if (!model.is_string()) continue;
                            if (!models.empty()) models += ", ";
                            models += model.get_ref<const std::string&>();
                        }
                    }
                    print_field("  Data Models", models);
                    print_field("  License", text_of(e, "license"));
                }
            });
}

void run_steps(const GetCmd& c) {
    run_arm(c, {"velkor_getDatabase", "Database: " + c.database_id, {}, "Failed to get database: "},
            frame::Params().add("database_id", c.database_id), [](const ordered_json& answer) {
                print_blank_line();
                print_database_descriptor(&answer);
            });
}

void run_steps(const ListCmd& c) {
    run_arm(c, {"velkor_listDatabases", "Databases", {}, "Failed to list databases: "}, ordered_json::object(),
            [](const ordered_json& answer) {
                print_blank_line();
                if (!answer.is_object()) return;
                if (json_member_u64(answer, "count")) print_field("Total", count_of(answer, "count"));
                const ordered_json* list = json_member(answer, "databases");
                if (list == nullptr || !list->is_array()) return;
                for (const ordered_json& d : *list) {
                    print_blank_line();
                    print_database_descriptor(&d);
                }
            });
}

void run_steps(const PartitionsCmd& c) {
    run_arm(c, {"velkor_listDatabasePartitions", "Partitions: " + c.database_id, {}, "Failed to list partitions: "},
            frame::Params().add("database_id", c.database_id), [](const ordered_json& answer) {
                print_blank_line();
                if (json_member_u64(answer, "count")) print_field("Partitions", count_of(answer, "count"));
                print_database_partitions(json_member(answer, "partitions"));
            });
}

void run_steps(const CreateCmd& c) {
    print_header("Create Database: " + c.database_id);
    frame::Params params;
    params.add("database_id", c.database_id)
        .add("engine_id", c.engine)
        .add("owner_did", c.owner_did)
        .add("placement", c.placement)
        .add("partitions", c.partitions);
    if (c.min_replication || c.max_replication) {
        params.add("replication", frame::Params()
                                      .add("min_replication", c.min_replication.value_or(2))
                                      .add("max_replication", c.max_replication.value_or(4))
                                      .take());
    }
    // The files are read in params order; the first fault sends nothing.
    const std::pair<std::string_view, const std::optional<std::string>*> files[] = {
        {"engine_config", &c.engine_config}, {"access_policy", &c.access_policy}, {"confidential", &c.confidential}};
    for (const auto& [name, path] : files)
        if (*path) params.add(name, read_json_file_option(**path, name));
    if (c.price_per_query) {
        params.add("pricing", frame::Params().add("asset_id", c.asset).add("price_per_query", *c.price_per_query).take());
    }
    run_arm(c, {"velkor_createDatabase", {}, "Computing placement...", "Failed to create database: "}, params.take(),
            print_placed);
}

void run_steps(const RescaleCmd& c) {
    frame::Params params = caller(c);
    params.add("placement", c.placement).add_opt("partitions", c.partitions);
    if (c.min_replication && c.max_replication) {
        params.add("replication", frame::Params()
                                      .add("min_replication", *c.min_replication)
                                      .add("max_replication", *c.max_replication)
                                      .take());
    }
    run_arm(c, {"velkor_rescaleDatabase", "Rescale Database: " + c.database_id, "Recomputing placement...",
                "Failed to rescale database: "},
            proof(params, c).take(), print_placed);
}

void run_steps(const DropCmd& c) {
    frame::Params params = caller(c);
    run_arm(c, {"velkor_dropDatabase", "Drop Database: " + c.database_id, {}, "Failed to drop database: "},
            proof(params, c).take(),
            [](const ordered_json& answer) { print_success("Dropped " + text_of(answer, "dropped")); });
}

void run_steps(const AuthorizeCmd& c) {
    frame::Params params = caller(c);
    run_arm(c, {"velkor_authorizeDatabaseRead", "Authorize Read: " + c.database_id, {}, "Failed to authorize: "},
            proof(params, c).take(), [](const ordered_json& answer) {
                print_blank_line();
                print_field("Authorized", is_true(answer, "authorized") ? "true" : "false");
                if (const ordered_json* reason = json_member(answer, "reason"); reason != nullptr && reason->is_string())
                    print_field("Reason", reason->get_ref<const std::string&>());
            });
}

void run_steps(const ConnectCmd& c) {
    frame::Params params = caller(c);
    params.add("write", c.write).add_opt("bearer_did", c.bearer_did).add_opt("ttl_secs", c.ttl_secs);
    run_arm(c, {"velkor_issueDatabaseConnection", "Connect Database: " + c.database_id,
                "Issuing connection credential...", "Failed to issue connection: "},
            proof(params, c).take(), [](const ordered_json& answer) {
                print_blank_line();
                print_field("Database", text_of(answer, "database_id"));
                print_field("Engine", text_of(answer, "engine_id"));
                print_field("Bearer DID", text_of(answer, "bearer_did"));
                print_field("Mode", text_of(answer, "mode"));
                if (json_member_u64(answer, "ttl_secs")) print_field("TTL (s)", count_of(answer, "ttl_secs"));
                print_field("Query Method", text_of(answer, "query_method"));
                if (const ordered_json* cap = json_member(answer, "capability"); cap != nullptr && cap->is_string()) {
                    print_blank_line();
                    print_field("Capability", cap->get_ref<const std::string&>());
                }
            });
}

void run_steps(const QueryCmd& c) {
    print_header("Query Database: " + c.database_id);
    ordered_json body = read_json_file_option(c.body, "body");
    frame::Params params = caller(c);
    params.add("body", std::move(body)).add("partition_index", c.partition).add("write", c.write);
    params.add_opt("consistency", c.consistency);
    proof(params, c);
    if (c.payment_credential)
        params.add("payment_credential", read_json_file_option(*c.payment_credential, "payment_credential"));
    // The engine runs the caller's query before the node answers.
    run_arm(c, {"velkor_databaseQuery", {}, "Running query...", "Query failed: ", CallKind::Work}, params.take(),
            [](const ordered_json& answer) {
                print_blank_line();
                const bool here = is_true(answer, "served_here");
                print_field("Served Here", here ? "true" : "false");
                if (here) {
                    if (const ordered_json* result = json_member(answer, "result")) frame::print_json(*result);
                    return;
                }
                print_info("This node does not hold the partition. Dial one of its holders:");
                if (const ordered_json* holders = json_member(answer, "holders"); holders != nullptr && holders->is_array())
                    for (const ordered_json& h : *holders)
                        if (h.is_string()) print_field("  Holder", h.get_ref<const std::string&>());
            });
}

void run_steps(const UsageCmd& c) {
    frame::Params params = caller(c);
    run_arm(c, {"velkor_databaseUsage", "Database Usage: " + c.database_id, {}, "Failed to read usage: "},
            proof(params, c).take(), [](const ordered_json& answer) {
                print_blank_line();
                if (!answer.is_object()) {
                    print_info("No queries recorded yet.");
                    return;
                }
                if (const ordered_json* pricing = json_member(answer, "pricing"))
                    print_field("Price / Query",
                                text_or(*pricing, "price_per_query", "0") + " " + text_of(*pricing, "asset_id"));
                const ordered_json* usage = json_member(answer, "usage");
                if (usage == nullptr || usage->is_null()) {
                    print_info("No queries recorded yet.");
                    return;
                }
                print_field("Queries", count_of(*usage, "query_count"));
                print_field("Writes", count_of(*usage, "write_count"));
                print_field("Bytes In", count_of(*usage, "bytes_in"));
                print_field("Bytes Out", count_of(*usage, "bytes_out"));
                print_field("Billed Total", text_or(*usage, "billed_total", "0"));
                print_field("Last Query (ms)", count_of(*usage, "last_query_ms"));
            });
}

void run_database(const DatabaseCommand& command) {
    std::visit([](const auto& c) { run_steps(c); }, command);
}

VELKOR_COMMAND_WORD(DatabaseCommand, run_database)

}  // namespace velkor::cli::database
