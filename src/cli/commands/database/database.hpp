#pragma once
// `database`: the node's managed-database service. Engines, databases and
// their partition placements; creation, rescaling and dropping; read
// authorisation and connection credentials; engine-dialect queries and
// usage. One call per sub-command; callers are adjudicated by the node from
// their DID, capability and DID envelope, which are passed on as typed.
#include <cstdint>
#include <optional>
#include <string>
#include <variant>

#include "cli/grammar/grammar.hpp"

namespace velkor::cli::database {

struct EnginesCmd {
    std::string rpc;
    std::optional<std::string> api_key;
};
struct ListCmd {
    std::string rpc;
    std::optional<std::string> api_key;
};
struct GetCmd {
    std::string database_id;
    std::string rpc;
    std::optional<std::string> api_key;
};
struct PartitionsCmd {
    std::string database_id;
    std::string rpc;
    std::optional<std::string> api_key;
};

struct CreateCmd {
    std::string database_id;
    std::string engine;
    std::string owner_did;
    std::string placement;
    std::uint64_t partitions = 1;
    std::optional<std::uint8_t> min_replication;
    std::optional<std::uint8_t> max_replication;
    std::optional<std::string> engine_config;
    std::optional<std::string> access_policy;
    std::optional<std::string> confidential;
    std::optional<std::string> price_per_query;
    std::string asset;
    std::string rpc;
    std::optional<std::string> api_key;
};

struct RescaleCmd {
    std::string database_id;
    std::string caller_did;
    std::string placement;
    std::optional<std::uint64_t> partitions;
    std::optional<std::uint8_t> min_replication;
    std::optional<std::uint8_t> max_replication;
    std::optional<std::string> capability;
    std::optional<std::string> envelope;
    std::string rpc;
    std::optional<std::string> api_key;
};

// `drop`, `authorize` and `usage` carry the same fields.
struct DropCmd {
    std::string database_id;
    std::string caller_did;
    std::optional<std::string> capability;
    std::optional<std::string> envelope;
    std::string rpc;
    std::optional<std::string> api_key;
};
struct AuthorizeCmd {
    std::string database_id;
    std::string caller_did;
    std::optional<std::string> capability;
    std::optional<std::string> envelope;
    std::string rpc;
    std::optional<std::string> api_key;
};
struct UsageCmd {
    std::string database_id;
    std::string caller_did;
    std::optional<std::string> capability;
    std::optional<std::string> envelope;
    std::string rpc;
    std::optional<std::string> api_key;
};

struct ConnectCmd {
    std::string database_id;
    std::string caller_did;
    std::optional<std::string> bearer_did;
    bool write = false;
    std::optional<std::uint64_t> ttl_secs;
    std::optional<std::string> capability;
    std::optional<std::string> envelope;
    std::string rpc;
    std::optional<std::string> api_key;
};

struct QueryCmd {
    std::string database_id;
    std::string caller_did;
    std::string body;
    std::uint64_t partition = 0;
    bool write = false;
    std::optional<std::string> consistency;
    std::optional<std::string> capability;
    std::optional<std::string> envelope;
    std::optional<std::string> payment_credential;
    std::string rpc;
    std::optional<std::string> api_key;
};

using DatabaseCommand = std::variant<EnginesCmd, CreateCmd, GetCmd, ListCmd, PartitionsCmd, RescaleCmd, DropCmd,
                                     AuthorizeCmd, ConnectCmd, QueryCmd, UsageCmd>;

VELKOR_DECLARE_GRAMMAR(DatabaseCommand);

// Runs one `database` sub-command; failures are thrown as velkor::Error.
void run_database(const DatabaseCommand& command);

}  // namespace velkor::cli::database
