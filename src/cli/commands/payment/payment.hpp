#pragma once
// `payment`: HTTP 402 payment challenges, payments under MPP or x402, MPP
// sessions, receipts, the gateway's protocols, networks and assets,
// verification and settlement, and card payments. The node does the work;
// each sub-command is one call and a printout.
#include <cstdint>
#include <optional>
#include <string>
#include <variant>

#include "cli/grammar/grammar.hpp"

namespace velkor::cli::payment {

struct PaymentChallengeCmd {
    std::string resource;
    std::uint64_t amount = 0;  // smallest unit of the asset
    std::string asset;
    std::string protocol;
    std::optional<std::string> recipient;
    std::string rpc;
};

struct PaymentPayCmd {
    std::string url;
    std::optional<std::string> payer_did;
    std::optional<std::string> wallet;
    std::string protocol;
    std::optional<std::uint64_t> max_amount;
    std::string rpc;
};

struct PaymentSessionsCmd {
    bool all = false;
    std::string rpc;
};

struct PaymentReceiptCmd {
    std::string receipt_id;
    std::string rpc;
};

struct PaymentInfoCmd {
    std::string rpc;
};

struct PaymentProtocolsCmd {
    std::string rpc;
};

struct PaymentVerifyCmd {
    std::string challenge_id;
    std::string credential;
    std::string rpc;
};

struct PaymentSettleCmd {
    std::string payment_id;
    std::string rpc;
};

struct PaymentVisaTapCmd {
    std::string url;
    std::string amount;
    std::string rpc;
};

struct PaymentMastercardCmd {
    std::string url;
    std::string amount;
    std::string rpc;
};

using PaymentCommand =
    std::variant<PaymentChallengeCmd, PaymentPayCmd, PaymentSessionsCmd, PaymentReceiptCmd, PaymentInfoCmd,
                 PaymentProtocolsCmd, PaymentVerifyCmd, PaymentSettleCmd, PaymentVisaTapCmd, PaymentMastercardCmd>;

VELKOR_DECLARE_GRAMMAR(PaymentCommand);

// Runs one `payment` sub-command; failures are thrown as velkor::Error.
void run_payment(const PaymentCommand& command);

}  // namespace velkor::cli::payment
