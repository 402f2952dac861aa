#include "cli/rpc.hpp"

#include <exception>
#include <thread>

#include "cli/config.hpp"
#include "cli/dpop.hpp"
#include "types/encoding.hpp"
#include "types/env.hpp"
#include "types/error.hpp"
#include "types/thread_start.hpp"

namespace velkor::cli {

namespace {

std::string replace_all(std::string text, std::string_view from, std::string_view to) {
    std::size_t pos = 0;
    while ((pos = text.find(from, pos)) != std::string::npos) {
        text.replace(pos, from.size(), to);
        pos += to.size();
    }
    return text;
}

bool routes_to_canton(std::string_view method) {
    if (method.size() < 7 || method.substr(0, 7) != "velkor_") return false;
    for (std::string_view word : {"Canton", "canton", "Daml", "daml"})
        if (method.find(word) != std::string_view::npos) return true;
    return false;
}

std::optional<std::string> access_token() {
    if (auto env = types::env_nonempty_text("VELKOR_BEARER_JWT")) return env;
    auto token = load_cli_config().access_token;
    if (token && !token->empty()) return token;
    return std::nullopt;
}

}  // namespace

std::string rest_base_for(std::string_view rpc_url) {
    std::string url(rpc_url);
    if (url.find("localhost") != std::string::npos || url.find("127.0.0.1") != std::string::npos) {
        auto colon = url.rfind(':');
        if (colon == std::string::npos) return url;
        std::string_view port_text = std::string_view(url).substr(colon + 1);
        while (!port_text.empty() && port_text.back() == '/') port_text.remove_suffix(1);
        auto port = read_plain_u64(port_text, 10);
        // Decimal digits only (read_plain also takes a-f in base 16, not here).
        if (port && *port <= 65535) {
            std::uint64_t p = *port;
            std::uint64_t q = (p == 8545 || p == 9944) ? 8080 : (p >= 465 ? p - 465 : 0);
            return url.substr(0, colon) + ":" + std::to_string(q);
        }
        return replace_all(replace_all(url, ":8545", ":8080"), ":9944", ":8080");
    }
    return replace_all(url, "rpc.", "api.");
}

RpcClient::RpcClient(std::string_view url)
    : url_(url),
      api_base_(rest_base_for(url)),
      http_(std::make_shared<HttpClient>()),
      next_id_(std::make_shared<std::atomic<std::uint64_t>>(1)) {}

RpcClient RpcClient::with_api_key(std::string_view key) && {
    if (!key.empty()) api_key_ = std::string(key);
    return std::move(*this);
}

RpcClient RpcClient::with_admin_token(std::string_view token) && {
    if (!token.empty()) admin_token_ = std::string(token);
    return std::move(*this);
}

RpcClient RpcClient::with_canton_network(std::string_view network) && {
    if (!network.empty()) canton_network_ = std::string(network);
    return std::move(*this);
}

RpcClient RpcClient::with_call_kind(CallKind kind) && {
    kind_ = kind;
    return std::move(*this);
}

RpcClient RpcClient::with_call_kind(CallKind kind) const& {
    RpcClient sibling(*this);
    sibling.kind_ = kind;
    return sibling;
}

struct RpcClient::Reply {
    std::optional<ordered_json> value;
    std::optional<std::vector<ordered_json>> list;
    std::optional<std::string> text;
    std::optional<ProviderSchedule> schedule;
    bool custom = false;
};

namespace {

struct RpcErrorRecord {
    std::int64_t code = 0;
    std::string message;
    std::optional<ordered_json> data;
};

RpcErrorRecord read_rpc_error(JsonReader& r) {
    static constexpr std::string_view names[] = {"code", "message", "data"};
    RpcErrorRecord e;
    read_record(r, {"struct JsonRpcError", names, 2, 2}, [&](std::size_t i) {
        switch (i) {
            case 0: e.code = r.read_i64(); break;
            case 1: e.message = r.read_string(); break;
            case 2:
                if (ordered_json d = r.read_value(); !d.is_null()) e.data = std::move(d);
                break;
        }
    });
    return e;
}

}  // namespace

HttpRequest RpcClient::prepare(std::string_view method, ordered_json params) const {
    const std::uint64_t id = next_id_->fetch_add(1);

    if (canton_network_ && params.is_object() && routes_to_canton(method) &&
        !params.contains("canton_network"))
        params["canton_network"] = *canton_network_;

    ordered_json request = ordered_json::object();
    request["jsonrpc"] = "2.0";
    request["method"] = std::string(method);
    request["params"] = std::move(params);
    request["id"] = id;

    HttpRequest http;
    http.method = "POST";
    http.url = url_;
    http.kind = kind_;
    http.body = to_compact(request);
    http.headers.emplace_back("Content-Type", "application/json");
    const std::optional<std::string> token = access_token();
    if (token) http.headers.emplace_back("Authorization", "DPoP " + *token);
    if (auto proof = dpop_proof_for_request(url_, token)) http.headers.emplace_back("DPoP", *proof);
    if (auto key = api_key_ ? api_key_ : types::env_nonempty_text("VELKOR_API_KEY"))
        http.headers.emplace_back("X-Velkor-Api-Key", *key);
    if (auto admin = admin_token_ ? admin_token_ : types::env_nonempty_text("VELKOR_ADMIN_TOKEN"))
        http.headers.emplace_back("X-Velkor-Admin-Token", *admin);

    return http;
}

RpcClient::Reply RpcClient::read_reply(const HttpResponse& response, Form form, const CustomReader* custom) {
    Reply reply;
    std::optional<RpcErrorRecord> error;
    try {
        JsonReader r(response.body);
        auto read_result = [&]() {
            if (r.try_null()) return;
            switch (form) {
                case Form::Value: reply.value = r.read_value(); break;
                case Form::List: {
                    r.begin_array("a sequence");
                    std::vector<ordered_json> items;
                    while (r.has_element()) items.push_back(r.read_value());
                    reply.list = std::move(items);
                    break;
                }
                case Form::Text: reply.text = r.read_string(); break;
                case Form::Schedule: reply.schedule = deserialize_provider_schedule(r); break;
                case Form::Custom:
                    (*custom)(r);
                    reply.custom = true;
                    break;
            }
        };
        auto read_error = [&]() {
            if (r.try_null()) return;
            error = read_rpc_error(r);
        };
        // Both members may be left out of the object, not out of the array.
        static constexpr std::string_view names[] = {"result", "error"};
        read_record(r, {"struct JsonRpcResponse", names, 0, 2},
                    [&](std::size_t i) { i == 0 ? read_result() : read_error(); });
        r.finish();
    } catch (const JsonError& e) {
        throw Error("error decoding response body", {e.message()});
    }

    if (error) {
        std::string text = "RPC error [" + std::to_string(error->code) + "]: " + error->message;
        if (error->code == -32012 && error->data) {
            if (const ordered_json* required = json_member(*error->data, "required")) {
                if (auto n = json_value_to_u128(*required))
                    text += " (required_gas_price=" + u128_to_string(*n) + ")";
            }
        }
        throw Error(text);
    }
    const bool present = reply.value || reply.list || reply.text || reply.schedule || reply.custom;
    if (!present) throw Error(std::string(kEmptyRpcResponse));
    return reply;
}

RpcClient::Reply RpcClient::call_raw(std::string_view method, ordered_json params, Form form,
                                     const CustomReader* custom) const {
    HttpRequest request = prepare(method, std::move(params));
    return read_reply(http_->send(request), form, custom);
}

void RpcClient::call_reading(std::string_view method, ordered_json params, const CustomReader& read) const {
    call_raw(method, std::move(params), Form::Custom, &read);
}

std::vector<RpcClient::Outcome> RpcClient::call_all(
    std::vector<std::pair<std::string, ordered_json>> calls) const {
    std::vector<Outcome> outcomes(calls.size());
    std::vector<std::optional<HttpRequest>> requests(calls.size());
    for (std::size_t i = 0; i < calls.size(); ++i) {
        try {
            requests[i] = prepare(calls[i].first, std::move(calls[i].second));
        } catch (const Error& e) {
            outcomes[i].error = e;
        }
    }
    std::vector<std::exception_ptr> faults(calls.size());
    {
        std::vector<std::jthread> workers;
        for (std::size_t i = 0; i < calls.size(); ++i) {
            if (!requests[i]) continue;
            workers.push_back(types::start_thread<std::jthread>([&, i] {
                try {
                    outcomes[i].value = std::move(*read_reply(http_->send(*requests[i]), Form::Value).value);
                } catch (const Error& e) {
                    outcomes[i].error = e;
                } catch (...) {
                    faults[i] = std::current_exception();
                }
            }));
        }
    }
    for (auto& fault : faults)
        if (fault) std::rethrow_exception(fault);
    return outcomes;
}

ordered_json RpcClient::call(std::string_view method, ordered_json params) const {
    return std::move(*call_raw(method, std::move(params), Form::Value).value);
}

std::vector<ordered_json> RpcClient::call_list(std::string_view method, ordered_json params) const {
    return std::move(*call_raw(method, std::move(params), Form::List).list);
}

std::string RpcClient::call_text(std::string_view method, ordered_json params) const {
    return std::move(*call_raw(method, std::move(params), Form::Text).text);
}

ProviderSchedule RpcClient::call_schedule(std::string_view method, ordered_json params) const {
    return std::move(*call_raw(method, std::move(params), Form::Schedule).schedule);
}

ordered_json RpcClient::api_get_json(std::string_view path) const {
    HttpRequest http;
    http.method = "GET";
    http.url = api_base_ + std::string(path);
    http.kind = kind_;
    HttpResponse response = http_->send(http);
    try {
        return parse_json(response.body);
    } catch (const JsonError& e) {
        throw Error("error decoding response body", {e.message()});
    }
}

// ---------------------------------------------------------------- transactions

std::optional<std::uint64_t> parse_required_gas_price(std::string_view error_text) {
    constexpr std::string_view marker = "required_gas_price=";
    auto pos = error_text.find(marker);
    if (pos == std::string_view::npos) return std::nullopt;
    std::string_view rest = error_text.substr(pos + marker.size());
    std::size_t n = 0;
    while (n < rest.size() && rest[n] >= '0' && rest[n] <= '9') ++n;
    if (n == 0) return std::nullopt;
    return read_plain_u64(rest.substr(0, n), 10);
}

ordered_json rpc_call_with_gas_retry(const RpcClient& client, std::string_view method,
                                     ordered_json params) {
    std::optional<std::uint64_t> price;
    try {
        return client.call(method, params);
    } catch (const Error& e) {
        price = parse_required_gas_price(e.message());
        if (!price) throw;
    }
    if (params.is_object()) params["gas_price"] = *price;
    return client.call(method, std::move(params));
}

NonceAndChainId nonce_and_chain_id(const RpcClient& client, std::string_view address, HexPrefix prefix) {
    auto quantity = [&](std::string_view method, ordered_json params, const std::string& what) {
        ordered_json result;
        try {
            result = client.call(method, std::move(params));
        } catch (const Error& e) {
            throw e.context("the node did not give " + what);
        }
        std::optional<std::uint64_t> value;
        if (result.is_string()) {
            value = read_hex_u64(result.get_ref<const std::string&>(), prefix);
        }
        if (!value)
            throw Error("the node did not give " + what,
                        {"expected a hexadecimal quantity, got " + to_compact(result)});
        return *value;
    };
    NonceAndChainId out;
    out.nonce = quantity("eth_getTransactionCount",
                         ordered_json::array({std::string(address), "latest"}),
                         "the account nonce for " + std::string(address));
    out.chain_id = quantity("eth_chainId", ordered_json::array(), "the chain id");
    return out;
}

ordered_json native_tx_envelope(std::string_view from, ordered_json tx_type, std::uint64_t gas_limit,
                                const NonceAndChainId& nc) {
    ordered_json tx = ordered_json::object();
    tx["from"] = std::string(from);
    tx["to"] = "0x" + std::string(64, '0');
    tx["value"] = 0;
    tx["gas_limit"] = gas_limit;
    tx["gas_price"] = std::uint64_t{1'000'000'000};
    tx["nonce"] = nc.nonce;
    tx["chain_id"] = nc.chain_id;
    tx["tx_type"] = std::move(tx_type);
    return tx;
}

std::string tx_hash_from_result(const ordered_json& result) {
    if (result.is_string()) return result.get<std::string>();
    return tx_hash_from_object(result);
}

std::string tx_hash_from_object(const ordered_json& result) {
    const ordered_json* member = json_member(result, "tx_hash");
    if (!member) member = json_member(result, "transaction_hash");
    if (member && member->is_string()) return member->get<std::string>();
    return "<unknown>";
}

}  // namespace velkor::cli
