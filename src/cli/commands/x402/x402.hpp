#pragma once
// `x402`: the client side of the HTTP-402 micropayment protocol as the
// node's facilitator offers it: scheme adapters, signed payment payloads,
// the Bazaar catalog of paid resources, server-signed offers and payment
// ids. Documents come from files and go to the node unchanged; every reply
// is printed whole.
#include <cstdint>
#include <optional>
#include <string>
#include <variant>

#include "cli/grammar/grammar.hpp"

namespace velkor::cli::x402 {

struct X402ListSchemesCmd {
    std::string rpc;
};

struct X402PayCmd {
    std::string challenge_file;
    std::string payload_file;
    std::string rpc;
};

struct X402RegisterResourceCmd {
    std::string seller_did;
    std::string resource;
    std::string scheme;
    std::string network;
    std::string asset;
    std::string pay_to;
    std::string max_amount_required;  // base units, as typed
    std::optional<std::string> description;
    std::optional<std::string> mime_type;
    std::optional<std::int64_t> max_timeout_seconds;
    std::optional<std::string> tags;  // comma-separated
    std::string rpc;
};

struct X402DiscoverResourcesCmd {
    std::optional<std::string> scheme;
    std::optional<std::string> network;
    std::optional<std::string> asset;
    std::optional<std::string> seller_did;
    std::optional<std::string> tags;
    std::optional<std::uint64_t> min_reputation;
    std::optional<std::uint64_t> limit;
    std::string rpc;
};

struct X402DeregisterResourceCmd {
    std::string listing_id;
    std::string seller_did;
    std::string rpc;
};

struct X402VerifyOfferCmd {
    std::string requirement_file;
    std::string rpc;
};

struct X402PaymentIdCmd {
    std::string payer_did;
    std::optional<std::string> requirement_file;
    std::optional<std::string> offer_commitment;
    std::string rpc;
};

using X402Command = std::variant<X402ListSchemesCmd, X402PayCmd, X402RegisterResourceCmd, X402DiscoverResourcesCmd,
                                 X402DeregisterResourceCmd, X402VerifyOfferCmd, X402PaymentIdCmd>;

VELKOR_DECLARE_GRAMMAR(X402Command);

// Runs one `x402` sub-command; failures are thrown as velkor::Error.
void run_x402(const X402Command& command);

}  // namespace velkor::cli::x402
