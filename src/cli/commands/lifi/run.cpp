// `lifi`: one HTTPS exchange with the LI.FI REST API per run, then the reply
// printed member by member. The reply is read leniently: a member of another
// kind than expected takes its fallback or leaves its line out.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "cli/commands/lifi/base_url.hpp"
#include "cli/commands/lifi/lifi.hpp"
#include "cli/frame.hpp"
#include "cli/json.hpp"
#include "cli/output.hpp"
#include "cli/readers.hpp"
#include "cli/url.hpp"
#include "types/env.hpp"
#include "types/error.hpp"
#include "types/http.hpp"

namespace velkor::cli::lifi {

namespace {

constexpr std::string_view kUserAgent = "velkor-cli/0.1.0";

// ------------------------------------------------------------------ the request

// A query value, encoded once. Commas stay as they are: they separate the
// members of a chain list and mean nothing to the query's own syntax.
std::string q(std::string_view value) { return percent_encode(value, ","); }

// What a command asks for. The path begins with "/" because fetch appends it to a base that ends
// without one, and the presence of a body alone decides between GET and POST.
struct Request {
    std::string path_and_query;
    std::optional<ordered_json> body;  // POSTed as JSON when set
};

// There is one request_of overload for each alternative of LifiCommand. The visitor in run_lifi
// picks it by type, so a new alternative without an overload does not compile.
Request request_of(const LifiChainsCmd&) { return {"/chains", {}}; }
Request request_of(const LifiToolsCmd&) { return {"/tools", {}}; }

// Without a filter the parameter is left out altogether, not sent empty. A filter of "1,137" gives
// "/tokens?chains=1,137", since q leaves the comma alone.
Request request_of(const LifiTokensCmd& c) {
    return {c.chains ? "/tokens?chains=" + q(*c.chains) : "/tokens", {}};
}

Request request_of(const LifiGasCmd& c) {
    return {c.chains ? "/gas/prices?chains=" + q(*c.chains) : "/gas/prices", {}};
}

// The chain IDs are integers and need no encoding. The other values are text as typed and go
// through q, because a raw "&" or "#" in one of them would change the query's structure.
Request request_of(const LifiQuoteCmd& c) {
    return {"/quote?fromChain=" + std::to_string(c.from_chain) + "&toChain=" + std::to_string(c.to_chain) +
                "&fromToken=" + q(c.from_token) + "&toToken=" + q(c.to_token) + "&fromAmount=" + q(c.amount) +
                "&fromAddress=" + q(c.from_address),
            {}};
}

// The body uses other names than the quote's query: fromChainId and fromTokenAddress here,
// fromChain and fromToken there. The amount stays a JSON string, so a value beyond 64 bits keeps
// all its digits.
Request request_of(const LifiRoutesCmd& c) {
    ordered_json body = ordered_json::object();
    body["fromChainId"] = c.from_chain;
    body["toChainId"] = c.to_chain;
    body["fromTokenAddress"] = c.from_token;
    body["toTokenAddress"] = c.to_token;
    body["fromAmount"] = c.amount;
    body["fromAddress"] = c.from_address;
    return {"/advanced/routes", std::move(body)};
}

// The hash always comes first with "?", so each optional filter can be appended with "&" whether
// or not the other one is given.
Request request_of(const LifiStatusCmd& c) {
    std::string path = "/status?txHash=" + q(c.tx_hash);
    if (c.bridge) path += "&bridge=" + q(*c.bridge);
    if (c.from_chain) path += "&fromChain=" + std::to_string(*c.from_chain);
    return {std::move(path), {}};
}

Request request_of(const LifiConnectionsCmd& c) {
    return {"/connections?fromChain=" + std::to_string(c.from_chain) + "&toChain=" + std::to_string(c.to_chain),
            {}};
}

// Supplies the words for the error text in fetch, which asks only for statuses from 400 to 599. A
// code in that range without an entry, such as 599, gets the placeholder and still reports its
// number.
std::string_view reason_phrase(long status) {
    switch (status) {
        case 400: return "Bad Request";
        case 401: return "Unauthorized";
        case 402: return "Payment Required";
        case 403: return "Forbidden";
        case 404: return "Not Found";
        case 405: return "Method Not Allowed";
        case 406: return "Not Acceptable";
        case 407: return "Proxy Authentication Required";
        case 408: return "Request Timeout";
        case 409: return "Conflict";
        case 410: return "Gone";
        case 411: return "Length Required";
        case 412: return "Precondition Failed";
        case 413: return "Payload Too Large";
        case 414: return "URI Too Long";
        case 415: return "Unsupported Media Type";
        case 416: return "Range Not Satisfiable";
        case 417: return "Expectation Failed";
        case 418: return "I'm a teapot";
        case 421: return "Misdirected Request";
        case 422: return "Unprocessable Entity";
        case 423: return "Locked";
        case 424: return "Failed Dependency";
        case 426: return "Upgrade Required";
        case 428: return "Precondition Required";
        case 429: return "Too Many Requests";
        case 431: return "Request Header Fields Too Large";
        case 451: return "Unavailable For Legal Reasons";
        case 500: return "Internal Server Error";
        case 501: return "Not Implemented";
        case 502: return "Bad Gateway";
        case 503: return "Service Unavailable";
        case 504: return "Gateway Timeout";
        case 505: return "HTTP Version Not Supported";
        case 506: return "Variant Also Negotiates";
        case 507: return "Insufficient Storage";
        case 508: return "Loop Detected";
        case 510: return "Not Extended";
        case 511: return "Network Authentication Required";
        default: return "<unknown status code>";
    }
}

// The one exchange: GET (or POST of the JSON body), the status checked, the
// whole body parsed as JSON. Only User-Agent (and Content-Type on a POST) is
// added to the client's own headers: no credential of any kind. The reply may
// come gzip-compressed (the token list runs to megabytes): the client asks
// for that and decodes it.
ordered_json fetch(const Request& r) {
    types::HttpClient client;
    types::HttpRequest http;
    http.url = lifi_api_base() + r.path_and_query;
    http.accept_gzip = true;
    http.headers.emplace_back("User-Agent", kUserAgent);
    // Setting the method, the content type and the body together keeps them consistent; without a
    // body the request keeps the client's default method.
    if (r.body) {
        http.method = "POST";
        http.headers.emplace_back("Content-Type", "application/json");
        http.body = to_compact(*r.body);
    }
    const types::HttpResponse response = client.send(http);
    // Only 4xx and 5xx are refused by status. Any other response goes on to the parser, so a body
    // there that is not JSON ends as a decoding error.
    if (response.status >= 400 && response.status <= 599) {
        // A 404 reads "HTTP status client error (404 Not Found) for url (...)". The URL passes
        // through redact_url first, because the message may be shown or logged.
        const std::string kind = response.status < 500 ? "client" : "server";
        throw Error("HTTP status " + kind + " error (" + std::to_string(response.status) + " " +
                    std::string(reason_phrase(response.status)) + ") for url (" + types::redact_url(http.url) + ")");
    }
    try {
        return parse_json(response.body);
    } catch (const JsonError& e) {
        // The parser's own exception is turned into an Error here, so callers meet one error type;
        // its message goes along as the detail.
        throw Error("error decoding response body", {e.message()});
    }
}

// ------------------------------------------------------------------ printing

void line(const std::string& text) { write_stdout(terminal_text(text + "\n")); }

// Decimal digits padded on the left to `width` (a longer text whole).
std::string right_in(const std::string& digits, std::size_t width) {
    // The size is compared first because the subtraction is unsigned and would wrap for a longer
    // text. "137" at width 8 gets five blanks in front.
    return digits.size() >= width ? digits : std::string(width - digits.size(), ' ') + digits;
}

// A member that is missing or no count comes out as "0", so the line it belongs to keeps its
// columns.
std::string whole(const ordered_json& object, std::string_view key) {
    return std::to_string(count_or(object, key, 0));
}

std::size_t count_of(const ordered_json& object, std::string_view key) {
    const ordered_json* v = json_member(object, key);
    return v != nullptr && v->is_array() ? v->size() : 0;
}

// The null pointer covers both a missing member and one of another kind. An empty array is still
// returned, which lets callers print a total of 0 instead of falling back.
const ordered_json* array_member(const ordered_json& object, std::string_view key) {
    const ordered_json* v = json_member(object, key);
    return v != nullptr && v->is_array() ? v : nullptr;
}

bool present(const ordered_json& object, std::string_view key) { return json_member(object, key) != nullptr; }

// Returns a reference, so lookups can be chained without a copy: for a chain without "nativeToken"
// the result is a JSON null, and text_or on that null yields its fallback.
const ordered_json& member(const ordered_json& object, std::string_view key) {
    return json_member_or_null(object, key);
}

void print_chains(const ordered_json& reply) {
    const ordered_json* chains = array_member(reply, "chains");
    // A reply of unexpected shape is printed as raw JSON, so the user still sees what the service
    // sent.
    if (chains == nullptr) return frame::print_json(reply);
    print_field("Total Chains", std::to_string(chains->size()));
    print_blank_line();
    for (const ordered_json& c : *chains)
        line("  " + right_in(whole(c, "id"), 8) + "  " + pad_chars(text_or(c, "name", "unknown"), 24) + " " +
             pad_chars(text_or(c, "key"), 16) + " native: " + text_or(member(c, "nativeToken"), "symbol"));
}

void print_tokens(const ordered_json& reply) {
    const ordered_json* tokens = json_member(reply, "tokens");
    if (tokens == nullptr || !tokens->is_object()) return frame::print_json(reply);
    constexpr std::size_t kShown = 10;
    // The tokens come as an object keyed by chain, each value being that chain's list. A value
    // that is no array still gets its heading, with 0 tokens, and is then skipped.
    for (const auto& [chain, list] : tokens->items()) {
        line("  Chain " + chain + ": " + std::to_string(list.is_array() ? list.size() : 0) + " tokens");
        if (!list.is_array()) continue;
        std::size_t n = 0;
        for (const ordered_json& t : list) {
            // The count is compared before it is raised, so ten tokens are printed and the
            // eleventh pass leaves the loop. The limit is per chain, since n starts again for
            // each.
            if (n++ == kShown) break;
            line("    " + pad_chars(text_or(t, "symbol", "?"), 10) + " " + pad_chars(text_or(t, "name"), 30) +
                 " dec=" + whole(t, "decimals") + " " + text_or(t, "address"));
        }
        // Counts what the loop left out: a chain with 25 tokens ends with "... and 15 more", one
        // with exactly ten gets no such line.
        if (list.size() > kShown) line("    ... and " + std::to_string(list.size() - kShown) + " more");
    }
}

// An absent section prints nothing, while an empty one prints its heading with (0).
void print_tool_section(const ordered_json& reply, std::string_view key, std::string_view heading) {
    const ordered_json* tools = array_member(reply, key);
    if (tools == nullptr) return;
    line("  " + std::string(heading) + " (" + std::to_string(tools->size()) + "):");
    for (const ordered_json& t : *tools)
        line("    " + pad_chars(text_or(t, "name", "?"), 24) + " key=" + pad_chars(text_or(t, "key"), 20) +
             " chains=" + std::to_string(count_of(t, "supportedChains")));
}

void print_tools(const ordered_json& reply) {
    print_tool_section(reply, "bridges", "Bridges");
    print_tool_section(reply, "exchanges", "Exchanges");
}

// Call data longer than 66 bytes: its first 66 bytes (moved back to a
// character boundary) and the number of data bytes it holds.
std::string tx_data_text(const std::string& data) {
    constexpr std::size_t kShown = 66;
    // Returning early here also guarantees more than 66 bytes further down, so neither data[cut]
    // nor the subtraction of 2 can go out of range.
    if (data.size() <= kShown) return data;
    // data[cut] is the first byte left out. While it is a UTF-8 continuation byte (binary
    // 10xxxxxx) the cut would split a character, so it moves back; plain hex text is cut at 66 at
    // once.
    std::size_t cut = kShown;
    while (cut > 0 && (static_cast<unsigned char>(data[cut]) & 0xC0) == 0x80) --cut;
    // Two characters are taken off for the "0x" prefix and each data byte takes two hex digits:
    // 138 characters give (138 - 2) / 2 = 68 bytes.
    return data.substr(0, cut) + "...(" + std::to_string((data.size() - 2) / 2) + " bytes)";
}

// Each part of the quote is printed on its own terms, so a reply without an estimate still shows
// its action, its tool and its transaction. Amounts are printed as received, in smallest units.
void print_quote(const ordered_json& reply) {
    if (present(reply, "action")) {
        const ordered_json& action = member(reply, "action");
        print_field("From Chain", whole(action, "fromChainId"));
        print_field("To Chain", whole(action, "toChainId"));
        print_field("From Amount", text_or(action, "fromAmount", "N/A"));
    }
    if (present(reply, "estimate")) {
        const ordered_json& estimate = member(reply, "estimate");
        print_field("To Amount", text_or(estimate, "toAmount", "N/A"));
        print_field("Approval Address", text_or(estimate, "approvalAddress", "N/A"));
        if (const ordered_json* fees = array_member(estimate, "feeCosts"))
            for (const ordered_json& fee : *fees)
                print_field("Fee (" + text_or(fee, "name", "fee") + ")", text_or(fee, "amount", "0"));
        // The duration line appears only when the value reads as an unsigned integer; 90 is shown
        // as "90s".
        if (const auto seconds = json_member_u64(estimate, "executionDuration"))
            print_field("Est. Duration", std::to_string(*seconds) + "s");
    }
    if (const auto tool = json_member_text(reply, "tool")) print_field("Tool", *tool);
    // The transaction is only displayed: nothing in this command signs it or sends it.
    if (present(reply, "transactionRequest")) {
        const ordered_json& tx = member(reply, "transactionRequest");
        print_blank_line();
        print_field("TX To", text_or(tx, "to", "N/A"));
        print_field("TX Value", text_or(tx, "value", "0"));
        print_field("TX Data", tx_data_text(text_or(tx, "data")));
    }
}

void print_routes(const ordered_json& reply) {
    const ordered_json* routes = array_member(reply, "routes");
    if (routes == nullptr) return frame::print_json(reply);
    print_field("Routes Found", std::to_string(routes->size()));
    print_blank_line();
    std::size_t n = 0;
    // The number is raised before the object check, so a malformed route keeps its place in the
    // numbering and shows just its heading.
    for (const ordered_json& route : *routes) {
        line("  Route " + std::to_string(++n) + ":");
        if (route.is_object()) {
            // A route's cost and amount lines are left out when absent, unlike the quote's fields,
            // which show "N/A".
            if (const auto amount = json_member_text(route, "toAmount")) line("    To Amount:     " + *amount);
            if (const auto gas = json_member_text(route, "gasCostUSD")) line("    Gas Cost USD:  $" + *gas);
            if (const ordered_json* steps = array_member(route, "steps")) {
                line("    Steps:         " + std::to_string(steps->size()));
                std::size_t s = 0;
                for (const ordered_json& step : *steps)
                    line("      Step " + std::to_string(++s) + ": " + text_or(step, "tool", "?") + " (" +
                         text_or(step, "type", "?") + ")");
            }
            // A list without strings shows no line; one empty string does.
            if (const ordered_json* tags = array_member(route, "tags")) {
                std::optional<std::string> joined;
                for (const ordered_json& tag : *tags) {
                    if (!tag.is_string()) continue;
                    // The first string turns the empty optional into an empty text, later ones put
                    // ", " before themselves. For ["a", 1, "b"] joined goes from "a" to "a, b",
                    // the number being skipped.
                    joined = joined ? *joined + ", " : std::string();
                    *joined += tag.get<std::string>();
                }
                if (joined) line("    Tags:          " + *joined);
            }
        }
        print_blank_line();
    }
}

// The two status lines are always printed, with "UNKNOWN" and "N/A" as fallbacks. The sending and
// receiving parts are separate, so a transfer whose receiving side is not reported yet still shows
// its source transaction.
void print_status(const ordered_json& reply) {
    print_field("Status", text_or(reply, "status", "UNKNOWN"));
    print_field("Substatus", text_or(reply, "substatus", "N/A"));
    if (present(reply, "sending")) {
        const ordered_json& sending = member(reply, "sending");
        print_field("Sending TX", text_or(sending, "txHash", "N/A"));
        print_field("Sending Chain", whole(sending, "chainId"));
    }
    if (present(reply, "receiving")) {
        const ordered_json& receiving = member(reply, "receiving");
        print_field("Receiving TX", text_or(receiving, "txHash", "N/A"));
        print_field("Receiving Chain", whole(receiving, "chainId"));
    }
    if (const auto tool = json_member_text(reply, "tool")) print_field("Bridge Tool", *tool);
    if (const auto message = json_member_text(reply, "substatusMessage")) print_field("Message", *message);
}

// The reply itself is the map from chain to prices, with no wrapping member as in the token list,
// so it is iterated directly.
void print_gas(const ordered_json& reply) {
    if (!reply.is_object()) return frame::print_json(reply);
    for (const auto& [chain, prices] : reply.items()) {
        line("  Chain " + chain + ":");
        if (!prices.is_object()) continue;
        // The table fixes the order of the lines, whatever order the reply uses, and its labels
        // are padded to one width so that the prices line up. A speed the reply lacks is skipped.
        constexpr std::pair<std::string_view, std::string_view> kSpeeds[] = {
            {"standard", "    Standard:  "}, {"fast", "    Fast:      "}, {"slow", "    Slow:      "},
            {"instant", "    Instant:   "}};
        for (const auto& [key, label] : kSpeeds)
            if (const ordered_json* price = json_member(prices, key))
                line(std::string(label) + format_gas_price(*price));
        // This member is read apart from the speeds, so a chain that reports both kinds shows
        // both.
        if (const auto wei = json_member_text(prices, "gasPrice")) line("    Gas Price: " + *wei + " wei");
    }
}

void print_connections(const ordered_json& reply) {
    const ordered_json* connections = array_member(reply, "connections");
    if (connections == nullptr) return frame::print_json(reply);
    print_field("Connections", std::to_string(connections->size()));
    print_blank_line();
    // One line per connection, such as "USDC -> [USDC, ETH]". A target without a symbol is passed
    // over, and a connection with none prints empty brackets.
    for (const ordered_json& c : *connections) {
        std::string symbols;
        if (const ordered_json* to = array_member(c, "toTokens"))
            for (const ordered_json& token : *to)
                if (const auto symbol = json_member_text(token, "symbol")) {
                    // The separator depends on the text so far, so a skipped token leaves no stray
                    // comma.
                    if (!symbols.empty()) symbols += ", ";
                    symbols += *symbol;
                }
        line("  " + text_or(member(c, "fromToken"), "symbol", "?") + " -> [" + symbols + "]");
    }
}

// ------------------------------------------------------------------ sub-commands

struct Shape {
    // Both views must point to text that outlives the Shape; the overloads of shape_of use string
    // literals, which last for the whole run.
    std::string_view title;
    std::string_view spinner;
    void (*print)(const ordered_json&);
};

// These overloads pair each command with its printer. Like those of request_of they are picked by
// type, so a new alternative of LifiCommand needs one here too.
Shape shape_of(const LifiChainsCmd&) { return {"LI.FI Supported Chains", "Fetching chains...", print_chains}; }
Shape shape_of(const LifiTokensCmd&) { return {"LI.FI Tokens", "Fetching tokens...", print_tokens}; }
Shape shape_of(const LifiToolsCmd&) { return {"LI.FI Bridge & DEX Tools", "Fetching tools...", print_tools}; }
Shape shape_of(const LifiQuoteCmd&) { return {"LI.FI Quote", "Fetching quote...", print_quote}; }
Shape shape_of(const LifiRoutesCmd&) { return {"LI.FI Advanced Routes", "Finding routes...", print_routes}; }
Shape shape_of(const LifiStatusCmd&) { return {"LI.FI Transfer Status", "Checking status...", print_status}; }
Shape shape_of(const LifiGasCmd&) { return {"LI.FI Gas Prices", "Fetching gas prices...", print_gas}; }
Shape shape_of(const LifiConnectionsCmd&) {
    return {"LI.FI Connections", "Fetching connections...", print_connections};
}

}  // namespace

std::string lifi_api_base() {
    constexpr std::string_view loopback = "http://127.0.0.1:";
    if (const auto base = types::env_nonempty_text("VELKOR_TEST_LIFI_BASE")) {
        const std::string_view b = *base;
        if (b.starts_with(loopback)) {
            const std::string_view rest = b.substr(loopback.size());
            const std::size_t digits = rest.find_first_not_of("0123456789");
            const bool port = digits != 0 && (digits == std::string_view::npos || rest[digits] == '/');
            if (port) return std::string(b.ends_with('/') ? b.substr(0, b.size() - 1) : b);
        }
    }
    return std::string(kLifiApiBase);
}

// The kinds are tried in turn and the first match wins. The text of a string is not checked for
// digits, and a value that fits no kind, such as 1.5 or null, is shown without a unit.
std::string format_gas_price(const ordered_json& value) {
    if (const auto wei = json_as_u64(value)) return std::to_string(*wei) + " wei";
    if (value.is_string()) return value.get<std::string>() + " wei";
    if (value.is_object())
        return "maxFee=" + text_or(value, "maxFeePerGas", "?") + " priority=" +
               text_or(value, "maxPriorityFeePerGas", "?");
    return to_compact(value);
}

// The visitor is compiled once per alternative, so request and printer always belong to the same
// command. An error from fetch leaves before anything but the title is printed.
void run_lifi(const LifiCommand& command) {
    std::visit(
        [](const auto& c) {
            const Shape shape = shape_of(c);
            print_header(shape.title);
            frame::Waiting waiting(shape.spinner);
            const ordered_json reply = fetch(request_of(c));
            // The spinner has to go before the printer starts, or its text would share the
            // terminal line with the reply.
            waiting.clear();
            shape.print(reply);
        },
        command);
}

}  // namespace velkor::cli::lifi
