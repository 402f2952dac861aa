#include "cli/dispatch.hpp"

#include <string>

#include "cli/commands/faucet.hpp"
#include "cli/commands/info.hpp"
#include "cli/commands/setup/setup.hpp"
#include "cli/commands/version.hpp"
#include "types/error.hpp"

namespace velkor::cli {

namespace {

[[noreturn]] void not_available(std::string_view word) {
    throw Error("the `" + std::string(word) + "` command is not available yet in this build");
}

template <class... Fs>
struct Overloaded : Fs... {
    using Fs::operator()...;
};
template <class... Fs>
Overloaded(Fs...) -> Overloaded<Fs...>;

}  // namespace

void dispatch(Commands& command) {
    const std::string_view word = command_name(command);
    std::visit(Overloaded{
                   [](const VersionCmd& cmd) { run_version(cmd.detailed); },
                   [](const setup::SetupCmd& cmd) { setup::run_setup(cmd); },
                   [](const wallet::WalletCommand& cmd) { wallet::run_wallet(cmd); },
                   [](const inference::InferenceCommand& cmd) { inference::run_inference(cmd); },
                   [](const embed_text::EmbedTextCommand& cmd) { embed_text::run_embed_text(cmd); },
                   [](const embed_image::EmbedImageCommand& cmd) { embed_image::run_embed_image(cmd); },
                   [](const embed_video::EmbedVideoCommand& cmd) { embed_video::run_embed_video(cmd); },
                   [](const key::KeyCommand& cmd) { key::run_key(cmd); },
                   [](const pq_hybrid::PqHybridCommand& cmd) { pq_hybrid::run_pq_hybrid(cmd); },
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
                   [&](const auto&) { not_available(word); },
               },
               command);
}

void run_interactive_menu() {
    throw Error("the interactive menu is not available yet in this build; run `velkor --help` for the commands");
}

}  // namespace velkor::cli
