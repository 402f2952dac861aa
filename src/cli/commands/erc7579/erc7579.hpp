#pragma once
// `erc7579`: modules of an ERC-7579 modular smart account. The call data of
// installModule, uninstallModule and isModuleInstalled is ABI-encoded here;
// the node signs and sends the first two from an account it holds, and runs
// the third read-only with eth_call.
#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "cli/grammar/grammar.hpp"

namespace velkor::cli::erc7579 {

struct Erc7579InstallCmd {
    std::string account;
    std::uint64_t type_id = 1;
    std::string module;
    std::string init_data;
    std::string from;
    std::uint64_t gas_limit = 250000;
    std::uint64_t gas_price = 1000000000;
    std::string rpc;
};

struct Erc7579UninstallCmd {
    std::string account;
    std::uint64_t type_id = 1;
    std::string module;
    std::string deinit_data;
    std::string from;
    std::uint64_t gas_limit = 150000;
    std::uint64_t gas_price = 1000000000;
    std::string rpc;
};

struct Erc7579IsInstalledCmd {
    std::string account;
    std::uint64_t type_id = 1;
    std::string module;
    std::string context;
    std::string rpc;
};

using Erc7579Command = std::variant<Erc7579InstallCmd, Erc7579UninstallCmd, Erc7579IsInstalledCmd>;

VELKOR_DECLARE_GRAMMAR(Erc7579Command);

using Selector = std::array<std::uint8_t, 4>;
inline constexpr Selector kInstallModule = {0x95, 0x17, 0xe2, 0x9f};
inline constexpr Selector kUninstallModule = {0xa7, 0x17, 0x63, 0xa8};
inline constexpr Selector kIsModuleInstalled = {0x11, 0x2d, 0x3a, 0x7d};

// The ABI call data of f(uint256 type_id, address module, bytes data).
std::vector<std::uint8_t> encode_module_call(const Selector& selector, std::uint64_t type_id,
                                             std::span<const std::uint8_t, 20> module,
                                             std::span<const std::uint8_t> data);

// Runs one `erc7579` sub-command; failures are thrown as velkor::Error.
void run_erc7579(const Erc7579Command& command);

}  // namespace velkor::cli::erc7579
