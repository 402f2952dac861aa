#pragma once
// `shell`: interactive access to rented hardware. Renters sign in with a
// service key and a passkey ceremony (`login`); operators manage the access
// leases behind it (`lease open/revoke/list`).
#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "cli/grammar/grammar.hpp"

namespace velkor::cli::shell {

struct ShellLoginCmd {
    std::string service_key;
    std::string account;
    std::string rpc;
    std::optional<std::string> web_url;
};

struct LeaseOpenCmd {
    std::string service_key;
    std::vector<std::string> wallets;
    std::string renter_did;
    std::optional<std::string> rental_id;
    std::vector<std::uint32_t> gpus;
    std::uint32_t cores = 4;
    std::uint64_t memory_mib = 16384;
    bool allow_egress = false;
    std::uint64_t max_session_secs = 3600;
    std::uint64_t term_hours = 24;
    std::string rpc;
    std::optional<std::string> admin_token;
};

struct LeaseRevokeCmd {
    std::string lease_id;
    std::string rpc;
    std::optional<std::string> admin_token;
};

struct LeaseListCmd {
    std::string rpc;
    std::optional<std::string> admin_token;
};

using ShellLeaseCommand = std::variant<LeaseOpenCmd, LeaseRevokeCmd, LeaseListCmd>;

using ShellCommand = std::variant<ShellLoginCmd, ShellLeaseCommand>;

VELKOR_DECLARE_GRAMMAR(ShellCommand);

void run_shell(const ShellCommand& command);

}  // namespace velkor::cli::shell
