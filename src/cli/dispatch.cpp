#include "cli/dispatch.hpp"

#include <string>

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
                   [&](const auto&) { not_available(word); },
               },
               command);
}

void run_interactive_menu() {
    throw Error("the interactive menu is not available yet in this build; run `velkor --help` for the commands");
}

}  // namespace velkor::cli
