/*
 * Decides whether a request carries a DPoP proof and where it comes from: the environment first,
 * then the registered provider, which is held in one process-wide atomic pointer.
 */
#include "cli/dpop.hpp"

#include <atomic>

#include "cli/json.hpp"
#include "cli/output.hpp"
#include "types/env.hpp"
#include "types/error.hpp"

namespace velkor::cli {

namespace {
std::atomic<const DpopProvider*> g_provider{nullptr};
}

void register_dpop_provider(const DpopProvider* provider) { g_provider.store(provider); }

const DpopProvider* dpop_provider() { return g_provider.load(); }

// The environment value wins even without a token or provider. Otherwise present() is asked on
// each call, before the token is checked.
std::optional<std::string> dpop_proof_for_request(std::string_view url,
                                                  const std::optional<std::string>& access_token) {
    if (auto env = types::env_nonempty_text("VELKOR_DPOP_PROOF")) return env;
    const DpopProvider* provider = dpop_provider();
    if (!provider || !provider->present || !provider->present()) return std::nullopt;
    if (!access_token) return std::nullopt;
    try {
        // A failed mint only warns, and the request goes out without a proof.
        return provider->mint("POST", url, *access_token);
    } catch (const Error& e) {
        write_stderr("warning: could not mint a DPoP proof: " + e.message() + "\n");
    } catch (const std::exception& e) {
        write_stderr(std::string("warning: could not mint a DPoP proof: ") + e.what() + "\n");
    }
    return std::nullopt;
}

}  // namespace velkor::cli
