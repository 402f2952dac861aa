#pragma once
// The machine-side command groups: `hardware` (the local probe printed),
// `machine` (microVM deployments), `cluster` (local-network placement),
// `device` (bound devices and machine ownership), `tee` (the node's trusted
// execution environments) and `attested-clock`.
#include <cstdint>
#include <optional>
#include <string>
#include <variant>

#include "cli/grammar/grammar.hpp"
#include "cli/hardware_probe.hpp"
#include "cli/json.hpp"
#include "types/encoding.hpp"

namespace velkor::cli {
// `hardware`
struct HardwareCmd {
    std::string format;
};

// `hardware`: probes this machine and prints the profile.
void run_hardware(const HardwareCmd& cmd);

// The profile as its JSON document (keys in field order).
ordered_json hardware_profile_json(const HardwareProfile& profile);

// The text form of the profile, as `hardware` prints it.
void print_hardware_profile(const HardwareProfile& profile);
}  // namespace velkor::cli

// `machine`: the node's machine-hosting service.
namespace velkor::cli::machine {

struct MachineDeployCmd {
    std::string name;
    std::string owner_did;
    std::string image;
    std::uint16_t internal_port = 0;
    std::optional<std::uint32_t> vcpus;
    std::optional<std::uint32_t> mem_mib;
    std::optional<std::uint32_t> disk_mib;
    std::optional<std::string> env;
    bool tee_required = false;
    std::optional<types::u128> price_per_request;
    std::optional<std::uint32_t> replicas;
    std::optional<std::string> region_hint;
    std::optional<types::u128> max_price_per_hour;
    std::string did_envelope;
    std::string rpc;
};
struct MachineGetCmd {
    std::string id;
    std::string rpc;
};
struct MachineListCmd {
    std::optional<std::string> owner_did;
    std::string rpc;
};
struct MachineRemoveCmd {
    std::string id;
    std::string owner_did;
    std::string did_envelope;
    std::string rpc;
};
struct MachineStatusCmd {
    std::string id;
    std::string rpc;
};

using MachineCommand = std::variant<MachineDeployCmd, MachineGetCmd, MachineListCmd, MachineRemoveCmd, MachineStatusCmd>;
VELKOR_DECLARE_GRAMMAR(MachineCommand);

void run_machine(const MachineCommand& command);
void deploy_machine(const MachineDeployCmd& cmd);

}  // namespace velkor::cli::machine

// `cluster`: how a model would be split over the machines of one network.
namespace velkor::cli::cluster {

struct PlanCmd {
    std::uint32_t layers = 0;
    std::uint32_t hidden_dim = 0;
    float total_vram_gb = 0.0f;
    std::string members;
    bool force = false;
    std::string rpc;
};
struct PreviewCmd {
    std::string model_id;
    bool force = false;
    bool force_single = false;
    std::string rpc;
};
struct MembersCmd {
    std::string rpc;
};

using ClusterCommand = std::variant<PlanCmd, PreviewCmd, MembersCmd>;
VELKOR_DECLARE_GRAMMAR(ClusterCommand);

void run_cluster(const ClusterCommand& command);

}  // namespace velkor::cli::cluster

// `device`: devices bound to an identity, and machine ownership.
namespace velkor::cli::device {

struct ListCmd {
    std::string did;
    bool json = false;
    std::string rpc;
};
struct ReadinessCmd {
    std::string did;
    std::optional<std::string> this_device;
    std::string rpc;
};
struct RevokeCmd {
    std::string did;
    std::string credential_id;
    std::string rpc;
};
struct TransferCmd {
    std::string machine_did;
    std::string new_owner_did;
    std::string authority;
    std::optional<std::string> controller_did;
    std::optional<std::string> hardware_root_hex;
    std::string rpc;
};

using DeviceCommand = std::variant<ListCmd, ReadinessCmd, RevokeCmd, TransferCmd>;
VELKOR_DECLARE_GRAMMAR(DeviceCommand);

void run_device(const DeviceCommand& command);

}  // namespace velkor::cli::device

// `tee`: TEE detection, attestation, sealing and providers on a node.
namespace velkor::cli::tee {

struct TeeDetectCmd {
    std::string rpc;
};
struct TeeAttestCmd {
    std::string provider;
    std::string rpc;
};
struct TeeVerifyCmd {
    std::string provider;
    std::string quote;
    std::string rpc;
};
struct TeeSealCmd {
    std::string data;
    std::string key_id;
    std::string rpc;
};
struct TeeUnsealCmd {
    std::string data;
    std::string key_id;
    std::string rpc;
};
struct TeeProvidersCmd {
    std::string rpc;
};

using TeeCommand = std::variant<TeeDetectCmd, TeeAttestCmd, TeeVerifyCmd, TeeSealCmd, TeeUnsealCmd, TeeProvidersCmd>;
VELKOR_DECLARE_GRAMMAR(TeeCommand);

void run_tee(const TeeCommand& command);

}  // namespace velkor::cli::tee

// `attested-clock`: the node's attested wall-clock time.
namespace velkor::cli::attested_clock {

struct NowCmd {
    std::string rpc;
};

using AttestedClockCommand = std::variant<NowCmd>;
VELKOR_DECLARE_GRAMMAR(AttestedClockCommand);

void run_attested_clock(const AttestedClockCommand& command);

}  // namespace velkor::cli::attested_clock
