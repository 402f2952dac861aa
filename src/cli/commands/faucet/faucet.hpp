#pragma once
// `faucet`: ask a test network's faucet for VLKR.
#include <nlohmann/json.hpp>
#include <string>

namespace velkor::cli {

// `faucet`
struct FaucetCmd {
    std::string address;
    std::string rpc;
};


// A failed request is this command's failure: it is thrown as
// "Faucet request failed: <reason>" and the program ends with status 1.
void run_faucet(const FaucetCmd& cmd);

// The lines both faucet commands print for a submitted faucet transaction.
void print_faucet_receipt(const std::string& address, const nlohmann::ordered_json& reply);

}  // namespace velkor::cli
