// A small program around the setup wizard's pieces, for the tests that need
// a process of their own (a pseudo-terminal, or the TPM identity root, which
// is cached per process).
//
//   setup_probe keys DIR
//       the public halves of the validator keys stored in DIR and the node's
//       peer id for DIR, as one JSON object
//   setup_probe choices [--gpu] [--machine-name NAME]
//       the three public-network choices asked interactively; prints
//       "RESULT:roles=...;name=...;offers=..."
// Failures print "ERROR:" and the message (exit status 1).
#include <cstdio>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "cli/commands/setup/choices.hpp"
#include "cli/hardware_probe.hpp"
#include "keygen/validator.hpp"
#include "network/node_identity.hpp"
#include "types/encoding.hpp"
#include "types/error.hpp"

using namespace velkor;

int main(int argc, char** argv) {
    std::vector<std::string> a(argv + 1, argv + argc);
    try {
        if (a.size() == 2 && a[0] == "keys") {
            keygen::ValidatorKeys keys{keygen::load_validator_key(a[1]), keygen::load_validator_pq_key(a[1]),
                                       keygen::load_validator_bls_key(a[1])};
            const auto pub = keygen::validator_public_keys(keys);
            const auto identity = network::resolve_node_identity(std::filesystem::path(a[1]));
            nlohmann::ordered_json out;
            out["public_key"] = types::hex_encode(pub.public_key);
            out["pq_public_key"] = types::hex_encode(pub.pq_public_key);
            out["bls_public_key"] = types::hex_encode(pub.bls_public_key);
            out["peer_id"] = network::peer_id(identity);
            std::printf("%s\n", out.dump().c_str());
            return 0;
        }
        if (!a.empty() && a[0] == "choices") {
            cli::setup::SetupCmd cmd;
            cli::HardwareProfile hardware;
            for (std::size_t i = 1; i < a.size(); ++i) {
                if (a[i] == "--gpu") hardware.gpus.push_back({"Test GPU", "gpu", 8.0, std::nullopt});
                else if (a[i] == "--machine-name" && i + 1 < a.size()) cmd.machine_name = a[++i];
            }
            const auto roles = cli::setup::choose_node_roles(cmd, true, hardware);
            const auto name = cli::setup::choose_machine_name(cmd, true);
            const auto offers = cli::setup::choose_offer_modes(cmd, true);
            std::string joined;
            for (const auto& o : offers) joined += (joined.empty() ? "" : ",") + o;
            std::printf("RESULT:roles=%s;name=%s;offers=%s\n", types::format_node_roles(roles).c_str(), name.c_str(),
                        joined.c_str());
            return 0;
        }
        std::fprintf(stderr, "usage: setup_probe keys DIR | choices [--gpu] [--machine-name NAME]\n");
        return 2;
    } catch (const Error& e) {
        std::printf("ERROR:%s\n", e.message().c_str());
        return 1;
    }
}
