#pragma once
// The common shape of a node command's request: a spinner while one call is
// on the wire, cleared once the reply is in. On failure the spinner goes
// with the unwinding and the error travels on unchanged.
#include <string_view>
#include <utility>

#include "cli/json.hpp"
#include "cli/output.hpp"
#include "cli/rpc.hpp"

namespace velkor::cli {

template <class T = ordered_json>
T call_with_spinner(const RpcClient& client, std::string_view spinner_message, std::string_view method,
                    ordered_json params) {
    auto spinner = new_spinner(spinner_message);
    T result = rpc_call<T>(client, method, std::move(params));
    spinner->finish_and_clear();
    return result;
}

}  // namespace velkor::cli
