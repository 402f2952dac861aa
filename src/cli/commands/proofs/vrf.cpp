// `vrf`: proofs made and checked by the node; a fresh secret key drawn here.
#include "cli/commands/proofs/vrf.hpp"

#include <array>
#include <cstdint>
#include <string>

#include "cli/frame.hpp"
#include "cli/json.hpp"
#include "cli/output.hpp"
#include "cli/readers.hpp"
#include "crypto/primitives.hpp"
#include "types/encoding.hpp"

namespace velkor::cli::vrf {

namespace {

constexpr std::string_view kCiphersuite = "ECVRF-EDWARDS25519-SHA512-TAI";

void run(const VrfProveCmd& c) {
    frame::run(c.rpc,
               {.method = "velkor_generateVrfProof",
                .params = frame::Params().add("secret_key", c.secret_key).add("alpha", c.alpha),
                .header = "Generate VRF Proof",
                .spinner = "Proving...",
                .print = [](const ordered_json& answer) {
                    print_success("Proof generated!");
                    print_field("Ciphersuite", kCiphersuite);
                    print_field("Public Key", text_or(answer, "pubkey"));
                    print_field("Proof (80B)", text_or(answer, "proof"));
                    print_field("Output (64B)", text_or(answer, "output"));
                }});
}

void run(const VrfVerifyCmd& c) {
    frame::run(c.rpc,
               {.method = "velkor_verifyVrfProof",
                .params = frame::Params().add("pubkey", c.pubkey).add("proof", c.proof).add("alpha", c.alpha),
                .header = "Verify VRF Proof",
                .spinner = "Verifying...",
                .print = [](const ordered_json& answer) {
                    if (json_member_bool(answer, "valid") == true) {
                        print_success("VRF proof is valid!");
                        if (auto output = json_member_text(answer, "output")) print_field("Output (64B)", *output);
                    } else {
                        print_error("VRF verification failed: " + text_or(answer, "error", "unknown error"));
                    }
                }});
}

void run(const VrfKeygenCmd&) {
    // Drawn before anything is printed: a failing random source shows no
    // partial key.
    std::array<std::uint8_t, 32> secret{};
    crypto::fill_random(secret.data(), secret.size());
    std::string hex = "0x" + types::hex_encode(secret);
    secret.fill(0);
    print_header("New VRF Keypair");
    print_field("Ciphersuite", kCiphersuite);
    print_field("Secret Key (32B)", hex);
    print_info("Derive the public key via: velkor vrf prove --secret-key <sk> --alpha 0x00");
    print_info("Treat the secret key as a signing key \u2014 keep it offline.");
}

}  // namespace

void run_vrf(const VrfCommand& command) {
    std::visit([](const auto& c) { run(c); }, command);
}

}  // namespace velkor::cli::vrf
