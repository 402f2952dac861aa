/*
 * Routes a parsed command to the one function that carries it out. The command arrives as a
 * variant, and std::visit picks the handler by the type it holds at that moment, with no name
 * lookup at run time and no table to keep in step. The handlers are small lambdas merged into one
 * callable by Overloaded; they keep no state and return nothing, so a command's outcome shows only
 * in what its run function does or throws. The interactive menu is a separate entry that takes no
 * command and does not pass through the visit here.
 */
#include "cli/dispatch.hpp"

#include <string>

#include "cli/commands/faucet.hpp"
#include "cli/commands/info.hpp"
#include "cli/commands/menu/menu.hpp"
#include "cli/commands/setup/setup.hpp"
#include "cli/commands/version.hpp"
#include "types/error.hpp"

namespace velkor::cli {

namespace {

// Merges several lambdas into one callable by inheriting from their closure types. The
// using-declaration brings the operator() of each base into this scope, so that they form a single
// overload set; without it a call would find the same name in several unrelated bases and be
// rejected as ambiguous before the parameter types were even compared. There is no constructor:
// the struct is an aggregate, and the braces at the point of use initialise the bases in the order
// written. With two lambdas taking A and B, Overloaded has two bases, and a call with a B selects
// the second.
template <class... Fs>
struct Overloaded : Fs... {
    using Fs::operator()...;
};
// Deduction guide that lets Overloaded{...} be written without template arguments, which could not
// be spelled anyway because a lambda's type has no name. The parameters are taken by value, so the
// deduced types are the plain closure types and not references, and a reference could not serve as
// a base class. Two lambdas give Overloaded<L1, L2>, where L1 and L2 are their two distinct
// closure types. Lambdas with identical text still have different types, so the list of bases
// never repeats one.
template <class... Fs>
Overloaded(Fs...) -> Overloaded<Fs...>;

}  // namespace

// Runs the handler for the alternative that `command` holds and returns when that handler does.
// The call is synchronous and nothing is caught here, so whatever a run function throws reaches
// the caller unchanged. The parameter is a non-const reference, but the handlers bind it as const
// and so get a read-only view of the command without a copy; a run function that wants to change
// or keep a part has to copy it. The variant must hold a value: for one left valueless by an
// exception, std::visit throws std::bad_variant_access instead of calling a handler.
void dispatch(Commands& command) {
    // The choice is made by overload resolution on the held type, so the order of the lambdas does
    // not matter. For a VersionCmd with detailed set to true, the first lambda matches and calls
    // run_version(true); it is the one entry that hands over a single field and not the whole
    // record. There is deliberately no catch-all lambda: std::visit must be callable for all
    // alternatives, so a new one with no matching handler stops the build and is not silently
    // ignored at run time. Adding a command therefore means adding its alternative and its lambda
    // together. The lambdas must also agree on their return type; the braces discard any result,
    // which makes it void throughout.
    std::visit(Overloaded{
                   [](const VersionCmd& cmd) { run_version(cmd.detailed); },
                   [](const setup::SetupCmd& cmd) { setup::run_setup(cmd); },
                   [](const join::JoinCmd& cmd) { join::run_join(cmd); },
                   [](const node::NodeCommand& cmd) { node::run_node(cmd); },
                   [](const wallet::WalletCommand& cmd) { wallet::run_wallet(cmd); },
                   [](const model::ModelCommand& cmd) { model::run_model(cmd); },
                   [](const inference::InferenceCommand& cmd) { inference::run_inference(cmd); },
                   [](const agent::AgentCommand& cmd) { agent::run_agent(cmd); },
                   [](const skill::SkillCommand& cmd) { skill::run_skill(cmd); },
                   [](const tool::ToolCommand& cmd) { tool::run_tool(cmd); },
                   [](const task::TaskCommand& cmd) { task::run_task(cmd); },
                   [](const workflow::WorkflowCommand& cmd) { workflow::run_workflow(cmd); },
                   [](const schedule::ScheduleCommand& cmd) { schedule::run_schedule(cmd); },
                   [](const memory::MemoryCommand& cmd) { memory::run_memory(cmd); },
                   [](const embed_text::EmbedTextCommand& cmd) { embed_text::run_embed_text(cmd); },
                   [](const embed_image::EmbedImageCommand& cmd) { embed_image::run_embed_image(cmd); },
                   [](const embed_video::EmbedVideoCommand& cmd) { embed_video::run_embed_video(cmd); },
                   [](const segment::SegmentCommand& cmd) { segment::run_segment(cmd); },
                   [](const text_segment::TextSegmentCommand& cmd) { text_segment::run_text_segment(cmd); },
                   [](const detect::DetectCommand& cmd) { detect::run_detect(cmd); },
                   [](const transcribe::TranscribeCommand& cmd) { transcribe::run_transcribe(cmd); },
                   [](const forecast::ForecastCommand& cmd) { forecast::run_forecast(cmd); },
                   [](const media_gen::MediaGenCommand& cmd) { media_gen::run_media_gen(cmd); },
                   [](const train::TrainCommand& cmd) { train::run_train(cmd); },
                   [](const moe::MoeCommand& cmd) { moe::run_moe(cmd); },
                   [](const cortex::CortexCommand& cmd) { cortex::run_cortex(cmd); },
                   [](const key::KeyCommand& cmd) { key::run_key(cmd); },
                   [](const pq_hybrid::PqHybridCommand& cmd) { pq_hybrid::run_pq_hybrid(cmd); },
                   [](const governance::GovernanceCommand& cmd) { governance::run_governance(cmd); },
                   [](const bond::BondCommand& cmd) { bond::run_bond(cmd); },
                   [](const reputation::ReputationCommand& cmd) { reputation::run_reputation(cmd); },
                   [](const dispute::DisputeCommand& cmd) { dispute::run_dispute(cmd); },
                   [](const provenance::ProvenanceCommand& cmd) { provenance::run_provenance(cmd); },
                   [](const capability::CapabilityCommand& cmd) { capability::run_capability(cmd); },
                   [](const visibility::VisibilityCommand& cmd) { visibility::run_visibility(cmd); },
                   [](const stake::StakeCommand& cmd) { stake::run_stake(cmd); },
                   [](const validator::ValidatorCommand& cmd) { validator::run_validator(cmd); },
                   [](const marketplace::MarketplaceCommand& cmd) { marketplace::run_marketplace(cmd); },
                   [](const function::FunctionCommand& cmd) { function::run_function(cmd); },
                   [](const seed_agent::SeedAgentCommand& cmd) { seed_agent::run_seed_agent(cmd); },
                   [](const mcp::McpCommand& cmd) { mcp::run_mcp(cmd); },
                   [](const events::EventsCommand& cmd) { events::run_events(cmd); },
                   [](const InfoCmd& cmd) { run_info(cmd); },
                   [](const FaucetCmd& cmd) { run_faucet(cmd); },
                   [](const status::StatusCmd& cmd) { status::run_status(cmd); },
                   [](const rpc::RpcCommand& cmd) { rpc::run_rpc(cmd); },
                   [](const HardwareCmd& cmd) { run_hardware(cmd); },
                   [](const machine::MachineCommand& cmd) { machine::run_machine(cmd); },
                   [](const cluster::ClusterCommand& cmd) { cluster::run_cluster(cmd); },
                   [](const device::DeviceCommand& cmd) { device::run_device(cmd); },
                   [](const tee::TeeCommand& cmd) { tee::run_tee(cmd); },
                   [](const attested_clock::AttestedClockCommand& cmd) { attested_clock::run_attested_clock(cmd); },
                   [](const provider::ProviderCommand& cmd) { provider::run_provider(cmd); },
                   [](const resources::ResourcesCommand& cmd) { resources::run_resources(cmd); },
                   [](const lease::LeaseCommand& cmd) { lease::run_lease(cmd); },
                   [](const auth::AuthCommand& cmd) { auth::run_auth(cmd); },
                   [](const admin::AdminCommand& cmd) { admin::run_admin(cmd); },
                   [](const identity::IdentityCommand& cmd) { identity::run_identity(cmd); },
                   [](const capital::CapitalCommand& cmd) { capital::run_capital(cmd); },
                   [](const custody::CustodyCommand& cmd) { custody::run_custody(cmd); },
                   [](const treasury::TreasuryCommand& cmd) { treasury::run_treasury(cmd); },
                   [](const insurance::InsuranceCommand& cmd) { insurance::run_insurance(cmd); },
                   [](const compliance::ComplianceCommand& cmd) { compliance::run_compliance(cmd); },
                   [](const urwa::UrwaCommand& cmd) { urwa::run_urwa(cmd); },
                   [](const ivms101::Ivms101Command& cmd) { ivms101::run_ivms101(cmd); },
                   [](const institution::InstitutionCommand& cmd) { institution::run_institution(cmd); },
                   [](const approval::ApprovalCommand& cmd) { approval::run_approval(cmd); },
                   [](const secure_mint::SecureMintCommand& cmd) { secure_mint::run_secure_mint(cmd); },
                   [](const stable_asset::StableAssetCommand& cmd) { stable_asset::run_stable_asset(cmd); },
                   [](const global_supply::GlobalSupplyCommand& cmd) { global_supply::run_global_supply(cmd); },
                   [](const adaptive_burn::AdaptiveBurnCommand& cmd) { adaptive_burn::run_adaptive_burn(cmd); },
                   [](const rails::RailsCommand& cmd) { rails::run_rails(cmd); },
                   [](const interaction::InteractionCommand& cmd) { interaction::run_interaction(cmd); },
                   [](const bridge::BridgeCommand& cmd) { bridge::run_bridge(cmd); },
                   [](const bridge_fee::BridgeFeeCommand& cmd) { bridge_fee::run_bridge_fee(cmd); },
                   [](const chat::ChatCmd& cmd) { chat::run_chat(cmd); },
                   [](const crypto_cmd::CryptoCommand& cmd) { crypto_cmd::run_crypto(cmd); },
                   [](const zk::ZkCommand& cmd) { zk::run_zk(cmd); },
                   [](const vrf::VrfCommand& cmd) { vrf::run_vrf(cmd); },
                   [](const presign::PresignCommand& cmd) { presign::run_presign(cmd); },
                   [](const discover::DiscoverCommand& cmd) { discover::run_discover(cmd); },
                   [](const siwv::SiwvCommand& cmd) { siwv::run_siwv(cmd); },
                   [](const keri::KeriCommand& cmd) { keri::run_keri(cmd); },
                   [](const username::SetUsernameCmd& cmd) { username::run_set_username(cmd); },
                   [](const passkey::PasskeyCommand& cmd) { passkey::run_passkey(cmd); },
                   [](const shell::ShellCommand& cmd) { shell::run_shell(cmd); },
                   [](const escrow::EscrowCommand& cmd) { escrow::run_escrow(cmd); },
                   [](const payment::PaymentCommand& cmd) { payment::run_payment(cmd); },
                   [](const x402::X402Command& cmd) { x402::run_x402(cmd); },
                   [](const ap2::Ap2Command& cmd) { ap2::run_ap2(cmd); },
                   [](const token::TokenCommand& cmd) { token::run_token(cmd); },
                   [](const nft::NftCommand& cmd) { nft::run_nft(cmd); },
                   [](const app::AppCommand& cmd) { app::run_app(cmd); },
                   [](const erc7579::Erc7579Command& cmd) { erc7579::run_erc7579(cmd); },
                   [](const contract::ContractCommand& cmd) { contract::run_contract(cmd); },
                   [](const erc7683::Erc7683Command& cmd) { erc7683::run_erc7683(cmd); },
                   [](const permit2::Permit2Command& cmd) { permit2::run_permit2(cmd); },
                   [](const eip7702::Eip7702Command& cmd) { eip7702::run_eip7702(cmd); },
                   [](const files::FilesCommand& cmd) { files::run_files(cmd); },
                   [](const da::DaCommand& cmd) { da::run_da(cmd); },
                   [](const iroh::IrohCommand& cmd) { iroh::run_iroh(cmd); },
                   [](const site::SiteCommand& cmd) { site::run_site(cmd); },
                   [](const database::DatabaseCommand& cmd) { database::run_database(cmd); },
                   [](const canton::CantonCommand& cmd) { canton::run_canton(cmd); },
                   [](const lifi::LifiCommand& cmd) { lifi::run_lifi(cmd); },
                   [](const ccip::CcipCommand& cmd) { ccip::run_ccip(cmd); },
                   [](const crosschain::CrosschainCommand& cmd) { crosschain::run_crosschain(cmd); },
                   [](const cct::CctCommand& cmd) { cct::run_cct(cmd); },
                   [](const erc8004::Erc8004Command& cmd) { erc8004::run_erc8004(cmd); },
                   [](const debridge::DebridgeCommand& cmd) { debridge::run_debridge(cmd); },
                   [](const wormhole::WormholeCommand& cmd) { wormhole::run_wormhole(cmd); },
                   [](const wormhole_ntt::WormholeNttCommand& cmd) { wormhole_ntt::run_wormhole_ntt(cmd); },
                   [](const stargate_v2::StargateV2Command& cmd) { stargate_v2::run_stargate_v2(cmd); },
                   [](const interop::InteropCommand& cmd) { interop::run_interop(cmd); },
                   [](const axelar::AxelarCommand& cmd) { axelar::run_axelar(cmd); },
                   [](const hyperlane::HyperlaneCommand& cmd) { hyperlane::run_hyperlane(cmd); },
                   [](const babylon::BabylonCommand& cmd) { babylon::run_babylon(cmd); },
                   [](const caip::CaipCommand& cmd) { caip::run_caip(cmd); },
                   [](const ibc_eureka::IbcEurekaCommand& cmd) { ibc_eureka::run_ibc_eureka(cmd); },
                   [](const near_chain_sig::NearChainSigCommand& cmd) { near_chain_sig::run_near_chain_sig(cmd); },
                   [](const bitvm2::Bitvm2Command& cmd) { bitvm2::run_bitvm2(cmd); },
                   [](const hyperbridge::HyperbridgeCommand& cmd) { hyperbridge::run_hyperbridge(cmd); },
               },
               command);
}

// Forwards to the menu module. The menu:: qualifier is essential: this function has the same name
// in the enclosing namespace, so an unqualified call would find itself and recurse without end.
void run_interactive_menu() { menu::run_interactive_menu(); }

}  // namespace velkor::cli
