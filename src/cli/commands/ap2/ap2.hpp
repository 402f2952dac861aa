#pragma once
// `ap2`: Agent Payments Protocol v0.2 mandates. The node's auth-bound wallet
// signs checkout and payment mandates; the node verifies them, cross-checks
// a pair and lists the pairs it keeps. Documents are read from files and
// sent unchanged.
#include <optional>
#include <string>
#include <variant>

#include "cli/grammar/grammar.hpp"

namespace velkor::cli::ap2 {

struct Ap2SignMandateCmd {
    std::string kind;  // "checkout" or "payment"
    std::string mandate_file;
    std::string signer_did;
    std::optional<std::string> out;
    std::string rpc;
};

struct Ap2VerifyMandateCmd {
    std::string vdc_file;
    std::string rpc;
};

struct Ap2ValidatePairCmd {
    std::string checkout_file;
    std::string payment_file;
    std::string rpc;
};

struct Ap2ListMandatesCmd {
    std::string controller_did;
    std::string rpc;
};

struct Ap2InfoCmd {
    std::string rpc;
};

using Ap2Command =
    std::variant<Ap2SignMandateCmd, Ap2VerifyMandateCmd, Ap2ValidatePairCmd, Ap2ListMandatesCmd, Ap2InfoCmd>;

VELKOR_DECLARE_GRAMMAR(Ap2Command);

// Runs one `ap2` sub-command; failures are thrown as velkor::Error.
void run_ap2(const Ap2Command& command);

}  // namespace velkor::cli::ap2
