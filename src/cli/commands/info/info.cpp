#include "cli/commands/info/info.hpp"

#include "cli/args.hpp"
#include "cli/commands/words.hpp"
#include <functional>
#include <optional>
#include <string>

#include "cli/frame.hpp"
#include "cli/output.hpp"
#include "cli/rpc.hpp"
#include "cli/shared.hpp"
#include "types/error.hpp"

namespace velkor::cli {

namespace {

constexpr std::string_view kUnavailable = "unavailable";

// The outcome of one call; a failed call (of any kind the call reports)
// gives nothing, and its error is dropped.
template <class T>
std::optional<T> attempt(const std::function<T()>& call) {
    try {
        return call();
    } catch (const Error&) {
        return std::nullopt;
    }
}

// The finalized block as the node gives it: the text of a string result
// (anything else reads as "0x0") with every leading "0x" removed, read as
// a 64-bit hexadecimal number; nothing when that reading fails.
std::optional<std::uint64_t> finalized_number(const ordered_json& result) {
    return read_hex_u64(result.is_string() ? std::string_view(result.get_ref<const std::string&>()) : "0x0",
                        HexPrefix::Repeated);
}

}  // namespace

void run_info(const InfoCmd& cmd) {
    print_header("Network Information");
    frame::Waiting waiting("Fetching network info...");
    const RpcClient client = frame::client(cmd.rpc);
    const auto none = ordered_json::array();
    auto text = [&](const char* method) {
        return attempt<std::string>([&] { return client.call_text(method, none); });
    };
    auto value = [&](const char* method) {
        return attempt<ordered_json>([&] { return client.call(method, none); });
    };
    const auto best = text("eth_blockNumber");
    const auto chain = text("eth_chainId");
    const auto peers = text("net_peerCount");
    const auto node_info = value("velkor_nodeInfo");
    const auto supply = text("velkor_totalSupply");
    waiting.clear();

    auto decimal = [](const std::optional<std::string>& quantity, std::string_view prefix = {}) {
        return quantity ? std::string(prefix) + std::to_string(parse_hex_u64(*quantity)) : std::string(kUnavailable);
    };

    write_stdout("\n");
    print_field("Chain ID", decimal(chain));
    print_field("Network", "Velkor Network");
    print_field("Protocol Version", "1.0.0");
    write_stdout("\n");
    print_field("Best Block", decimal(best, "#"));
    if (best) {
        const std::uint64_t b = parse_hex_u64(*best);
        const std::uint64_t fallback = b < 3 ? 0 : b - 3;
        const auto finalized = value("velkor_getFinalizedBlock");
        const auto number = finalized ? finalized_number(*finalized) : std::nullopt;
        print_field("Finalized Block", "#" + std::to_string(number.value_or(fallback)));
    } else {
        print_field("Finalized Block", kUnavailable);
    }
    print_field("Block Time", "~6 seconds");
    write_stdout("\n");
    print_field("Connected Peers", decimal(peers));
    if (node_info) {
        if (auto role = json_member_text(*node_info, "role")) print_field("Node Role", *role);
        if (auto version = json_member_text(*node_info, "version")) print_field("Node Version", *version);
    }
    write_stdout("\n");
    // An amount the node sent unreadable is unavailable, never 0 VLKR.
    const auto supply_wei = supply ? read_hex_u128(*supply) : std::nullopt;
    print_field("VLKR Total Supply", supply_wei ? format_vlkr(*supply_wei) : std::string(kUnavailable));
}

VELKOR_ARGS(InfoCmd,
    args::rpc<&Self::rpc>().help("RPC endpoint to query"))

}  // namespace velkor::cli

namespace velkor::cli::info {
VELKOR_COMMAND_WORD(InfoCmd, run_info)
}  // namespace velkor::cli::info
