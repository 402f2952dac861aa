#pragma once
// The JSON-RPC client through which commands reach a node, and the helpers
// for transactions that the node signs.
//
//   auto client = RpcClient(url).with_api_key(key);
//   ordered_json result = client.call("velkor_getPrice", ordered_json::object());
//
// One call sends one request (no retry), reads the whole reply whatever its
// HTTP status, within the limits of the client's kind of call (`CallKind`,
// types/http.hpp: a query by default), and gives the reply's `result` or throws
// velkor::Error: "RPC error [code]: message", "Empty RPC response", the HTTP
// client's errors, or "error decoding response body" with the JSON reader's
// message as cause.
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "types/http.hpp"
#include "cli/json.hpp"
#include "cli/shared.hpp"

namespace velkor::cli {

// The error of a call whose reply holds no `result` (or a null one).
inline constexpr std::string_view kEmptyRpcResponse = "Empty RPC response";

using types::CallKind;
using types::HttpClient;
using types::HttpHeaders;
using types::HttpRequest;
using types::HttpLimits;
using types::HttpResponse;
using types::http_limits;
using types::redact_url;

// The node's REST base URL derived from its JSON-RPC URL.
std::string rest_base_for(std::string_view rpc_url);

class RpcClient {
public:
    explicit RpcClient(std::string_view url);
    RpcClient(RpcClient&&) noexcept = default;
    RpcClient& operator=(RpcClient&&) noexcept = default;

    // A non-empty text replaces the value; an empty one changes nothing.
    RpcClient with_api_key(std::string_view key) &&;
    RpcClient with_admin_token(std::string_view token) &&;
    RpcClient with_canton_network(std::string_view network) &&;
    // How long the node may take (see http_limits): queries and transactions
    // by default; `CallKind::Work` for calls that run work on the node,
    // `CallKind::Stream` for answers that arrive piece by piece.
    RpcClient with_call_kind(CallKind kind) &&;
    // A second handle on this client for calls of another kind: the same
    // node, credentials, connections and request numbering, so that a
    // command whose queries and work go to one node numbers them as one
    // client would.
    RpcClient with_call_kind(CallKind kind) const&;

    const std::string& url() const { return url_; }
    const std::string& api_base() const { return api_base_; }
    const std::optional<std::string>& api_key() const { return api_key_; }
    const std::optional<std::string>& admin_token() const { return admin_token_; }
    const std::optional<std::string>& canton_network() const { return canton_network_; }
    CallKind call_kind() const { return kind_; }
    // The id the next request will carry.
    std::uint64_t next_id() const { return next_id_->load(); }

    // The four result forms of a call. Safe to call from several threads.
    ordered_json call(std::string_view method, ordered_json params) const;
    std::vector<ordered_json> call_list(std::string_view method, ordered_json params) const;
    std::string call_text(std::string_view method, ordered_json params) const;
    ProviderSchedule call_schedule(std::string_view method, ordered_json params) const;
    // Typed form for any record: `read` decodes the result where it stands
    // in the reply, while the reply is read; a result that does not fit
    // fails the call as an undecodable reply, and a null one is "Empty RPC
    // response".
    void call_reading(std::string_view method, ordered_json params,
                      const std::function<void(JsonReader&)>& read) const;

    // Several calls at once (JSON-value form). The requests take their ids
    // in the order given, then run in parallel; each outcome is the result
    // or the call's error.
    struct Outcome {
        std::optional<ordered_json> value;
        std::optional<Error> error;
    };
    std::vector<Outcome> call_all(std::vector<std::pair<std::string, ordered_json>> calls) const;

    // Plain GET of api_base + path, without any credential header.
    ordered_json api_get_json(std::string_view path) const;

private:
    RpcClient(const RpcClient&) = default;  // see with_call_kind
    enum class Form { Value, List, Text, Schedule, Custom };
    struct Reply;
    using CustomReader = std::function<void(JsonReader&)>;
    HttpRequest prepare(std::string_view method, ordered_json params) const;
    static Reply read_reply(const HttpResponse& response, Form form, const CustomReader* custom = nullptr);
    Reply call_raw(std::string_view method, ordered_json params, Form form,
                   const CustomReader* custom = nullptr) const;

    std::string url_;
    std::string api_base_;
    std::optional<std::string> api_key_;
    std::optional<std::string> admin_token_;
    std::optional<std::string> canton_network_;
    CallKind kind_ = CallKind::Query;
    std::shared_ptr<HttpClient> http_;
    std::shared_ptr<std::atomic<std::uint64_t>> next_id_;
};

// Generic form: T is ordered_json, std::vector<ordered_json>, std::string or
// ProviderSchedule.
template <class T>
T rpc_call(const RpcClient& client, std::string_view method, ordered_json params) {
    if constexpr (std::is_same_v<T, ordered_json>)
        return client.call(method, std::move(params));
    else if constexpr (std::is_same_v<T, std::vector<ordered_json>>)
        return client.call_list(method, std::move(params));
    else if constexpr (std::is_same_v<T, std::string>)
        return client.call_text(method, std::move(params));
    else {
        static_assert(std::is_same_v<T, ProviderSchedule>, "unsupported RPC result type");
        return client.call_schedule(method, std::move(params));
    }
}

// ---------------------------------------------------------------- transactions

// The price in "required_gas_price=N" of an error text (first marker only).
std::optional<std::uint64_t> parse_required_gas_price(std::string_view error_text);

// Calls once; when the node refuses naming the gas price it requires, calls
// once more with "gas_price" set to it (object params only). The outcome of
// the last call is returned or thrown.
ordered_json rpc_call_with_gas_retry(const RpcClient& client, std::string_view method,
                                     ordered_json params);

struct NonceAndChainId {
    std::uint64_t nonce = 0;
    std::uint64_t chain_id = 0;
};

// The account's next nonce ("eth_getTransactionCount" [address, "latest"])
// and the chain id ("eth_chainId" []). A value the node does not give as a
// hexadecimal quantity is an error: a transaction is never built on a
// guessed nonce or chain id. `prefix` says how many leading "0x" the two
// texts may carry.
NonceAndChainId nonce_and_chain_id(const RpcClient& client, std::string_view address,
                                   HexPrefix prefix = HexPrefix::One);

// A native transaction for the node to sign, members in wire order: `from`
// as given, `to` the zero account, `value` 0, `gas_limit`, `gas_price` 1 gwei,
// `nonce`, `chain_id` and the externally tagged `tx_type` record.
ordered_json native_tx_envelope(std::string_view from, ordered_json tx_type, std::uint64_t gas_limit,
                                const NonceAndChainId& nc);

// The transaction hash of a node's answer for display, or "<unknown>".
std::string tx_hash_from_result(const ordered_json& result);
// The same from an answer object's members only (`tx_hash`, else
// `transaction_hash`, a text): an answer that is not an object names no hash.
std::string tx_hash_from_object(const ordered_json& result);

}  // namespace velkor::cli
