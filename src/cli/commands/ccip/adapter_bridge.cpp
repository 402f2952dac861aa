#include "cli/commands/ccip/adapter_bridge.hpp"

#include <string>

#include "cli/output.hpp"
#include "cli/readers.hpp"
#include "types/error.hpp"

namespace velkor::cli::adapter_bridge {

void fail_if_refused(const ordered_json& answer) {
    const auto status = json_member_text(answer, "status");
    if (!status) return;
    print_error("Transfer " + *status + ": " + text_or(answer, "error"));
    if (const ordered_json* adapters = json_member(answer, "registered_adapters"); adapters && adapters->is_array()) {
        std::string names;
        for (const ordered_json& a : *adapters) {
            if (!a.is_string()) continue;
            if (!names.empty()) names += ", ";
            names += a.get<std::string>();
        }
        print_field("Registered Adapters", names);
    }
    // A refused transfer is a failed action: the lines above say why, and
    // the status says it to scripts.
    throw Error("the bridge adapter refused the transfer");
}

}  // namespace velkor::cli::adapter_bridge
