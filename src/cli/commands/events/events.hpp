#pragma once
// `events`: the node's event stream and webhooks. `subscribe` follows new
// events by polling with a cursor; `history` reads one page of past events
// and `logs` queries chain logs (eth_getLogs); three sub-commands register,
// list and delete webhooks; `info` shows the node's streaming counters and
// the stream endpoints derived from `--rpc`.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "cli/grammar/grammar.hpp"

namespace velkor::cli::events {

struct EventSubscribeCmd {
    std::string types;  // comma-separated, or "all"
    std::optional<std::string> address;
    std::optional<std::string> topic;
    std::optional<std::string> vm;
    std::uint64_t limit = 0;  // events to receive; 0: no limit
    std::string format;       // "json", or anything else for the compact lines
    std::string rpc;
};

struct EventHistoryCmd {
    std::optional<std::uint64_t> from_block;
    std::optional<std::uint64_t> to_block;
    std::optional<std::uint64_t> from_sequence;
    std::optional<std::string> types;  // comma-separated
    std::uint32_t limit = 100;
    std::string rpc;
};

struct EventLogsCmd {
    std::optional<std::string> address;
    std::optional<std::string> topic0;
    std::optional<std::uint64_t> from_block;
    std::optional<std::uint64_t> to_block;
    std::uint32_t limit = 100;  // rows shown; never sent
    std::string rpc;
};

struct RegisterWebhookCmd {
    std::string url;
    std::string types;  // comma-separated, or "all"
    std::optional<std::string> address;
    std::string secret;  // sent to the node, shown nowhere
    std::string owner_did;
    std::string did_envelope;
    bool confirmed_delivery = false;
    std::string rpc;
};

struct ListWebhooksCmd {
    std::string owner_did;
    std::string did_envelope;
    std::string rpc;
};

struct DeleteWebhookCmd {
    std::string webhook_id;
    std::string did_envelope;
    std::string rpc;
};

struct EventInfoCmd {
    std::string rpc;
};

using EventsCommand = std::variant<EventSubscribeCmd, EventHistoryCmd, EventLogsCmd, RegisterWebhookCmd,
                                   ListWebhooksCmd, DeleteWebhookCmd, EventInfoCmd>;

VELKOR_DECLARE_GRAMMAR(EventsCommand);

void run_events(const EventsCommand& command);

// The polling loop of `subscribe`.
void run_steps(const EventSubscribeCmd& command);

// The stream endpoints a client of the node at `rpc` would use: the
// WebSocket address (wss for an https node) and the gRPC stream address.
std::string websocket_endpoint(std::string_view rpc);
std::string grpc_stream_endpoint(std::string_view rpc);

}  // namespace velkor::cli::events
