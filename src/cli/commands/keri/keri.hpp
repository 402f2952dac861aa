#pragma once
// `keri`: Key Event Log helpers; the node builds the events.
#include <cstdint>
#include <optional>
#include <string>
#include <variant>

#include "cli/grammar/grammar.hpp"

namespace velkor::cli::keri {

struct BuildInceptionCmd {
    std::string rpc;
    std::string signing_keys_hex;      // comma-separated
    std::string next_key_digests_hex;  // comma-separated
    std::optional<std::uint8_t> signing_threshold;
    std::optional<std::uint8_t> next_threshold;
};

using KeriCommand = std::variant<BuildInceptionCmd>;

VELKOR_DECLARE_GRAMMAR(KeriCommand);

void run_keri(const KeriCommand& command);

}  // namespace velkor::cli::keri
