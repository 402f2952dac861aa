#pragma once
// The top-level command set: 124 command words in their order, the `Cli`
// record with the global options, and the four small records declared with
// the set. A command word whose module is not built yet carries a pending
// record that takes any words and fails when run.
#include <array>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "cli/commands/admin.hpp"
#include "cli/commands/agent/agent.hpp"
#include "cli/commands/ap2/ap2.hpp"
#include "cli/commands/app/app.hpp"
#include "cli/commands/auth.hpp"
#include "cli/commands/axelar/axelar.hpp"
#include "cli/commands/babylon/babylon.hpp"
#include "cli/commands/bitvm2/bitvm2.hpp"
#include "cli/commands/bond/bond.hpp"
#include "cli/commands/bridge/bridge.hpp"
#include "cli/commands/bridge_fee/bridge_fee.hpp"
#include "cli/commands/caip/caip.hpp"
#include "cli/commands/canton/canton.hpp"
#include "cli/commands/capability/capability.hpp"
#include "cli/commands/ccip/ccip.hpp"
#include "cli/commands/cct/cct.hpp"
#include "cli/commands/chat/chat.hpp"
#include "cli/commands/compliance/compliance.hpp"
#include "cli/commands/contract/contract.hpp"
#include "cli/commands/cortex/cortex.hpp"
#include "cli/commands/crosschain/crosschain.hpp"
#include "cli/commands/da/da.hpp"
#include "cli/commands/database/database.hpp"
#include "cli/commands/debridge/debridge.hpp"
#include "cli/commands/discover/discover.hpp"
#include "cli/commands/dispute/dispute.hpp"
#include "cli/commands/eip7702/eip7702.hpp"
#include "cli/commands/embed/embed.hpp"
#include "cli/commands/erc7579/erc7579.hpp"
#include "cli/commands/erc7683/erc7683.hpp"
#include "cli/commands/erc8004/erc8004.hpp"
#include "cli/commands/escrow/escrow.hpp"
#include "cli/commands/events.hpp"
#include "cli/commands/files/files.hpp"
#include "cli/commands/finance/finance.hpp"
#include "cli/commands/function.hpp"
#include "cli/commands/governance/governance.hpp"
#include "cli/commands/hyperbridge/hyperbridge.hpp"
#include "cli/commands/hyperlane/hyperlane.hpp"
#include "cli/commands/ibc_eureka/ibc_eureka.hpp"
#include "cli/commands/identity.hpp"
#include "cli/commands/inference/inference.hpp"
#include "cli/commands/interop/interop.hpp"
#include "cli/commands/iroh/iroh.hpp"
#include "cli/commands/join/join.hpp"
#include "cli/commands/keri.hpp"
#include "cli/commands/key.hpp"
#include "cli/commands/lifi/lifi.hpp"
#include "cli/commands/machine_host/machine_host.hpp"
#include "cli/commands/marketplace.hpp"
#include "cli/commands/mcp.hpp"
#include "cli/commands/media_gen/media_gen.hpp"
#include "cli/commands/memory.hpp"
#include "cli/commands/model/model.hpp"
#include "cli/commands/model_family/model_family.hpp"
#include "cli/commands/moe/moe.hpp"
#include "cli/commands/near_chain_sig/near_chain_sig.hpp"
#include "cli/commands/nft/nft.hpp"
#include "cli/commands/node/node.hpp"
#include "cli/commands/passkey/passkey.hpp"
#include "cli/commands/payment/payment.hpp"
#include "cli/commands/permit2/permit2.hpp"
#include "cli/commands/pq_hybrid.hpp"
#include "cli/commands/provenance/provenance.hpp"
#include "cli/commands/proofs/crypto.hpp"
#include "cli/commands/proofs/presign.hpp"
#include "cli/commands/proofs/vrf.hpp"
#include "cli/commands/proofs/zk.hpp"
#include "cli/commands/provider/provider.hpp"
#include "cli/commands/registry/registry.hpp"
#include "cli/commands/reputation/reputation.hpp"
#include "cli/commands/rpc_cmd.hpp"
#include "cli/commands/schedule.hpp"
#include "cli/commands/seed_agent.hpp"
#include "cli/commands/setup/setup.hpp"
#include "cli/commands/shell/shell.hpp"
#include "cli/commands/site/site.hpp"
#include "cli/commands/siwv.hpp"
#include "cli/commands/stake/stake.hpp"
#include "cli/commands/stargate_v2/stargate_v2.hpp"
#include "cli/commands/status_bar.hpp"
#include "cli/commands/supply/supply.hpp"
#include "cli/commands/task.hpp"
#include "cli/commands/token/token.hpp"
#include "cli/commands/train/train.hpp"
#include "cli/commands/username.hpp"
#include "cli/commands/validator/validator.hpp"
#include "cli/commands/visibility/visibility.hpp"
#include "cli/commands/wallet/wallet.hpp"
#include "cli/commands/workflow.hpp"
#include "cli/commands/wormhole/wormhole.hpp"
#include "cli/commands/wormhole_ntt/wormhole_ntt.hpp"
#include "cli/commands/x402/x402.hpp"
#include "cli/grammar/grammar.hpp"

namespace velkor::cli {

struct CommandRow {
    std::string_view name;
    std::string_view about;
};

inline constexpr std::size_t kCommandCount = 124;

// Name and about text of each command word, in table order.
extern const std::array<CommandRow, kCommandCount> kCommandRows;

// `hardware`
struct HardwareCmd {
    std::string format;
};
// `faucet`
struct FaucetCmd {
    std::string address;
    std::string rpc;
};
// `info`
struct InfoCmd {
    std::string rpc;
};
// `version`
struct VersionCmd {
    bool detailed = false;
};

VELKOR_DECLARE_GRAMMAR(HardwareCmd);
VELKOR_DECLARE_GRAMMAR(FaucetCmd);
VELKOR_DECLARE_GRAMMAR(InfoCmd);
VELKOR_DECLARE_GRAMMAR(VersionCmd);

// One alternative per command word, in table order.
using Commands = std::variant<
    join::JoinCmd,  // 1 join
    setup::SetupCmd,  // 2 setup
    node::NodeCommand,  // 3 node
    wallet::WalletCommand,  // 4 wallet
    model::ModelCommand,  // 5 model
    stake::StakeCommand,  // 6 stake
    governance::GovernanceCommand,  // 7 governance
    provider::ProviderCommand,  // 8 provider
    schedule::ScheduleCommand,  // 9 schedule
    inference::InferenceCommand,  // 10 inference
    identity::IdentityCommand,  // 11 identity
    payment::PaymentCommand,  // 12 payment
    agent::AgentCommand,  // 13 agent
    canton::CantonCommand,  // 14 canton
    escrow::EscrowCommand,  // 15 escrow
    task::TaskCommand,  // 16 task
    marketplace::MarketplaceCommand,  // 17 marketplace
    shell::ShellCommand,  // 18 shell
    skill::SkillCommand,  // 19 skill
    tool::ToolCommand,  // 20 tool
    mcp::McpCommand,  // 21 mcp
    resources::ResourcesCommand,  // 22 resources
    token::TokenCommand,  // 23 token
    contract::ContractCommand,  // 24 contract
    bridge::BridgeCommand,  // 25 bridge
    debridge::DebridgeCommand,  // 26 debridge
    lifi::LifiCommand,  // 27 lifi
    nft::NftCommand,  // 28 nft
    compliance::ComplianceCommand,  // 29 compliance
    crosschain::CrosschainCommand,  // 30 crosschain
    events::EventsCommand,  // 31 events
    crypto_cmd::CryptoCommand,  // 32 crypto
    tee::TeeCommand,  // 33 tee
    zk::ZkCommand,  // 34 zk
    vrf::VrfCommand,  // 35 vrf
    cortex::CortexCommand,  // 36 cortex
    custody::CustodyCommand,  // 37 custody
    passkey::PasskeyCommand,  // 38 passkey
    app::AppCommand,  // 39 app
    site::SiteCommand,  // 40 site
    function::FunctionCommand,  // 41 function
    machine::MachineCommand,  // 42 machine
    lease::LeaseCommand,  // 43 lease
    ap2::Ap2Command,  // 44 ap2
    erc8004::Erc8004Command,  // 45 erc8004
    wormhole::WormholeCommand,  // 46 wormhole
    ccip::CcipCommand,  // 47 ccip
    cct::CctCommand,  // 48 cct
    train::TrainCommand,  // 49 train
    media_gen::MediaGenCommand,  // 50 media-gen
    forecast::ForecastCommand,  // 51 forecast
    embed_text::EmbedTextCommand,  // 52 embed-text
    embed_image::EmbedImageCommand,  // 53 embed-image
    segment::SegmentCommand,  // 54 segment
    text_segment::TextSegmentCommand,  // 55 text-segment
    detect::DetectCommand,  // 56 detect
    transcribe::TranscribeCommand,  // 57 transcribe
    embed_video::EmbedVideoCommand,  // 58 embed-video
    auth::AuthCommand,  // 59 auth
    auth::AuthCommand,  // 60 aap
    erc8004::Erc8004Command,  // 61 8004
    x402::X402Command,  // 62 x402
    reputation::ReputationCommand,  // 63 reputation
    approval::ApprovalCommand,  // 64 approval
    dispute::DisputeCommand,  // 65 dispute
    interop::InteropCommand,  // 66 interop
    capital::CapitalCommand,  // 67 capital
    provenance::ProvenanceCommand,  // 68 provenance
    bond::BondCommand,  // 69 bond
    insurance::InsuranceCommand,  // 70 insurance
    capability::CapabilityCommand,  // 71 capability
    validator::ValidatorCommand,  // 72 validator
    memory::MemoryCommand,  // 73 memory
    da::DaCommand,  // 74 da
    iroh::IrohCommand,  // 75 iroh
    adaptive_burn::AdaptiveBurnCommand,  // 76 adaptive-burn
    seed_agent::SeedAgentCommand,  // 77 seed-agent
    erc7683::Erc7683Command,  // 78 erc7683
    erc7579::Erc7579Command,  // 79 erc7579
    pq_hybrid::PqHybridCommand,  // 80 pq-hybrid
    admin::AdminCommand,  // 81 admin
    treasury::TreasuryCommand,  // 82 treasury
    key::KeyCommand,  // 83 key
    workflow::WorkflowCommand,  // 84 workflow
    eip7702::Eip7702Command,  // 85 eip7702
    permit2::Permit2Command,  // 86 permit2
    secure_mint::SecureMintCommand,  // 87 secure-mint
    stable_asset::StableAssetCommand,  // 88 stable-asset
    urwa::UrwaCommand,  // 89 urwa
    ivms101::Ivms101Command,  // 90 ivms101
    attested_clock::AttestedClockCommand,  // 91 attested-clock
    bridge_fee::BridgeFeeCommand,  // 92 bridge-fee
    wormhole_ntt::WormholeNttCommand,  // 93 wormhole-ntt
    hyperlane::HyperlaneCommand,  // 94 hyperlane
    axelar::AxelarCommand,  // 95 axelar
    babylon::BabylonCommand,  // 96 babylon
    caip::CaipCommand,  // 97 caip
    ibc_eureka::IbcEurekaCommand,  // 98 ibc-eureka
    near_chain_sig::NearChainSigCommand,  // 99 near-chain-sig
    bitvm2::Bitvm2Command,  // 100 bitvm2
    hyperbridge::HyperbridgeCommand,  // 101 hyperbridge
    stargate_v2::StargateV2Command,  // 102 stargate-v2
    siwv::SiwvCommand,  // 103 siwv
    keri::KeriCommand,  // 104 keri
    institution::InstitutionCommand,  // 105 institution
    global_supply::GlobalSupplyCommand,  // 106 global-supply
    presign::PresignCommand,  // 107 presign
    moe::MoeCommand,  // 108 moe
    discover::DiscoverCommand,  // 109 discover
    cluster::ClusterCommand,  // 110 cluster
    database::DatabaseCommand,  // 111 database
    device::DeviceCommand,  // 112 device
    rails::RailsCommand,  // 113 rails
    interaction::InteractionCommand,  // 114 interaction
    files::FilesCommand,  // 115 files
    status::StatusCmd,  // 116 status
    rpc::RpcCommand,  // 117 rpc
    visibility::VisibilityCommand,  // 118 visibility
    chat::ChatCmd,  // 119 chat
    HardwareCmd,  // 120 hardware
    username::SetUsernameCmd,  // 121 set-username
    FaucetCmd,  // 122 faucet
    InfoCmd,  // 123 info
    VersionCmd  // 124 version
>;
static_assert(std::variant_size_v<Commands> == kCommandCount);

VELKOR_DECLARE_GRAMMAR(Commands);

// The whole parsed command line.
struct Cli {
    bool verbose = false;
    std::string format;
    Commands command;
};

VELKOR_DECLARE_GRAMMAR(Cli);

// The program's grammar: name, version and about text over `Cli`.
const grammar::ProgramSpec& program_spec();

// The command word of a parsed command.
inline std::string_view command_name(const Commands& c) { return kCommandRows[c.index()].name; }

}  // namespace velkor::cli
