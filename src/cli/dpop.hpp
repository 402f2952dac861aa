#pragma once
// DPoP proofs on JSON-RPC requests.
//
// A proof is taken from VELKOR_DPOP_PROOF when that is set; otherwise from
// the registered hardware provider, which holds a key rooted in the
// machine's TPM. Without a provider (or when it finds no TPM) requests go
// out without a proof: this client never makes a key of its own.
#include <optional>
#include <string>
#include <string_view>

namespace velkor::cli {

struct DpopProvider {
    // Whether the hardware that roots the DPoP key answers. Must not print.
    bool (*present)() = nullptr;
    // A proof for one request (http method, URL, access token). Throws
    // velkor::Error when the key cannot be derived or the proof signed.
    std::string (*mint)(std::string_view http_method, std::string_view url,
                        std::string_view access_token) = nullptr;
};

// Installs the provider (nullptr removes it). The provider must outlive
// every request; a static object is the intended use.
void register_dpop_provider(const DpopProvider* provider);
const DpopProvider* dpop_provider();

// The DPoP header value for a POST to `url` carrying `access_token` (absent
// when the request has none), or nothing. A provider failure writes one
// warning line on standard error and gives nothing.
std::optional<std::string> dpop_proof_for_request(std::string_view url,
                                                  const std::optional<std::string>& access_token);

}  // namespace velkor::cli
