/*
 * Shared steps of the commands that call a node: announce, wait, send, report. A Call record
 * describes one request; call() prints its header, shows a spinner, sends it and returns the
 * answer, and run() also prints that answer. Errors are reworded in one place, send(), and the
 * spinner belongs to a Waiting object, so it is ended on each way out. The remaining functions
 * turn JSON answers into labelled lines, or into JSON when that format is asked for.
 */
#include "cli/frame.hpp"

#include <utility>

#include "cli/readers.hpp"
#include "types/encoding.hpp"
#include "types/error.hpp"

namespace velkor::cli::frame {

void print_json(const ordered_json& value) { write_stdout(to_pretty(value) + "\n"); }

bool wants_json(std::string_view format) { return format == "json"; }

// With json the header goes to standard error, so that it does not mix with the document
// print_json writes to standard output.
void print_header_for(std::string_view format, std::string_view title) {
    if (wants_json(format)) write_stderr(header_text(title));
    else print_header(title);
}

void print_info_for(std::string_view format, std::string_view message) {
    if (wants_json(format)) write_stderr(info_line(message));
    else print_info(message);
}

Printer text(TextPrinter fn) { return Printer(fn); }

Printer by_format(std::string_view format, Printer text_printer) {
    if (wants_json(format)) return Printer(print_json);
    return text_printer;
}

// A string comes out bare and unescaped, other values as compact JSON; json_form keeps a string's
// quotes.
std::string plain_form(const ordered_json& value) {
    if (value.is_string()) return value.get<std::string>();
    return to_compact(value);
}

std::string json_form(const ordered_json& value) { return to_compact(value); }

// Lines follow the order of `keys`, not that of the object; a missing or null member gives no
// line.
void print_plain_members(const ordered_json& object, std::initializer_list<std::string_view> keys) {
    for (std::string_view key : keys) {
        const ordered_json* v = json_member(object, key);
        if (v != nullptr && !v->is_null()) print_field(key, plain_form(*v));
    }
}

void print_text_fields(const ordered_json& object, std::initializer_list<TextField> fields) {
    for (const TextField& f : fields) {
        if (auto text = json_member_text(object, f.key)) print_field(f.label, *text);
    }
}

void print_labelled(const ordered_json& object, std::initializer_list<Labelled> lines) {
    for (const Labelled& line : lines) {
        const ordered_json* v = json_member(object, line.key);
        // A missing member is skipped, and so is one of the wrong kind, since `text` then stays
        // empty: a number under Kind::Text prints nothing.
        if (v == nullptr) continue;
        std::optional<std::string> text;
        switch (line.kind) {
            case Labelled::Kind::Text:
                if (v->is_string()) text = v->get<std::string>();
                break;
            case Labelled::Kind::Signed:
                if (auto n = json_as_i64(*v)) text = std::to_string(*n);
                break;
            case Labelled::Kind::Unsigned:
                if (auto n = json_as_u64(*v)) text = std::to_string(*n);
                break;
        }
        if (text) print_field(line.label, *text);
    }
}

// Strips the quotes at both ends of the compact form but leaves escapes inside as they are, unlike
// plain_form: a string holding a"b comes out as a\"b. An empty string is two quotes and nothing
// else, so no first character is found and the result is empty.
std::string unquoted_form(const ordered_json& value) {
    std::string text = to_compact(value);
    const std::size_t first = text.find_first_not_of('"');
    if (first == std::string::npos) return {};
    const std::size_t last = text.find_last_not_of('"');
    return text.substr(first, last - first + 1);
}

void print_member_lines(const ordered_json& object) {
    if (!object.is_object()) return;
    for (const auto& [key, value] : object.items()) print_field(key, unquoted_form(value));
}

void print_numbered_blocks(std::string_view title, const ordered_json& items) {
    std::size_t n = 0;
    // Numbering starts at 1. An item that is not an object still gets its title and blank line, as
    // print_member_lines prints nothing for it.
    for (const ordered_json& item : items) {
        write_stdout(std::string(title) + " #" + std::to_string(++n) + "\n");
        print_member_lines(item);
        write_stdout("\n");
    }
}

Waiting::Waiting(std::string_view message) {
    // An empty message means no spinner, and the other methods then do nothing.
    if (!message.empty()) spinner_ = new_spinner(message);
}

Waiting::~Waiting() {
    // Never cleared: the call failed. Leave the last message drawn so it
    // stays above the error report.
    if (spinner_) spinner_->finish();
}

void Waiting::set_message(std::string_view message) {
    if (spinner_) spinner_->set_message(std::string(message));
}

void Waiting::clear() {
    if (spinner_) spinner_->finish_and_clear();
    // Dropping the spinner keeps the destructor from finishing it a second time after it was
    // cleared.
    spinner_.reset();
}

RpcClient client(const Endpoint& endpoint) {
    RpcClient c(endpoint.rpc);
    if (endpoint.api_key) c = std::move(c).with_api_key(*endpoint.api_key);
    if (endpoint.admin_token) c = std::move(c).with_admin_token(*endpoint.admin_token);
    if (endpoint.canton_network) c = std::move(c).with_canton_network(*endpoint.canton_network);
    return c;
}

RpcClient client(const Endpoint& endpoint, CallKind kind) {
    return client(endpoint).with_call_kind(kind);
}

// Sends one request and rewords a failure as `errors` says; `context` matters only for Context and
// Prefix. Prefix builds a new Error from the two texts joined, so "x: " and "y" give "x: y", and
// adds no separator of its own. Exceptions other than Error pass through untouched.
ordered_json send(const RpcClient& client, std::string_view method, ordered_json params, Errors errors,
                  std::string_view context) {
    try {
        return rpc_call<ordered_json>(client, method, std::move(params));
    } catch (const Error& e) {
        switch (errors) {
            case Errors::Unchanged: throw;
            case Errors::CallingMethod: throw e.context("calling " + std::string(method));
            case Errors::Context: throw e.context(std::string(context));
            case Errors::Prefix: throw Error(std::string(context) + e.message());
        }
        // Reached only if `errors` holds none of the listed values; the original error then goes
        // on.
        throw;
    }
}

ordered_json call(const Endpoint& endpoint, Call c) {
    if (!c.header.empty()) print_header(c.header);
    Waiting waiting(c.spinner);
    const RpcClient rpc = client(endpoint, c.kind);
    // Runs while the spinner is already shown and replaces any params given. It stands outside the
    // try, so if it throws, clear_on_failure has no effect and the spinner's message stays on
    // screen.
    if (c.build) c.params = c.build();
    ordered_json result;
    try {
        result = send(rpc, c.method, std::move(c.params), c.errors, c.context);
    } catch (...) {
        // Without this the destructor of `waiting` leaves the last message drawn above the error.
        if (c.clear_on_failure) waiting.clear();
        throw;
    }
    waiting.clear();
    return result;
}

void run(const Endpoint& endpoint, Call c) {
    // Taken out first, because the next line moves the whole record into call().
    Printer print = std::move(c.print);
    const ordered_json result = call(endpoint, std::move(c));
    print(result);
}

// The text after the last slash: a/b gives b, a text without a slash is returned whole, and one
// ending in a slash gives an empty hash.
std::string blob_hash_of(std::string_view uri) {
    const auto slash = uri.rfind('/');
    if (slash == std::string_view::npos) return std::string(uri);
    return std::string(uri.substr(slash + 1));
}

PublishedBlob publish_blob(const RpcClient& client, std::string_view bytes, std::string_view context) {
    ordered_json params = ordered_json::object();
    // JSON strings cannot carry arbitrary bytes, hence the base64.
    params["bytes_b64"] = types::base64_encode(types::as_bytes(bytes));
    const ordered_json answer =
        send(client.with_call_kind(CallKind::Work), "velkor_iroh_publishBlob", std::move(params), Errors::Context, context);
    const ordered_json* uri = json_member(answer, "velkor_uri");
    if (uri == nullptr || !uri->is_string()) throw Error("publishBlob returned no velkor_uri");
    PublishedBlob blob;
    blob.uri = uri->get<std::string>();
    blob.hash = blob_hash_of(blob.uri);
    return blob;
}

void print_deployment(const ordered_json& result, std::string_view success, std::string_view id_label) {
    print_success(success);
    print_field(id_label, text_or(result, "id"));
    print_field("Version", std::to_string(count_or(result, "version", 0)));
    print_placement(result);
    print_info("Point a hostname at this id with `velkor site set-alias` to serve it publicly.");
}

// Asks for the nonce and chain id first, as both go into the transaction, then has the node sign
// and send it. If a step throws, the spinner's destructor leaves that step's message on screen,
// which shows how far it got. The transferred value is fixed at 0.
std::string send_node_signed(const RpcClient& client, NodeSignedTx tx) {
    Waiting spinner("Querying nonce and chain ID...");
    const NonceAndChainId nc = nonce_and_chain_id(client, tx.from);
    spinner.set_message(tx.signing_message);
    ordered_json object = ordered_json::object();
    object["from"] = std::string(tx.from);
    object["to"] = std::string(tx.to);
    object["value"] = 0;
    object["gas_limit"] = tx.gas_limit;
    object["gas_price"] = std::uint64_t{1000000000};
    object["nonce"] = nc.nonce;
    object["chain_id"] = nc.chain_id;
    object["tx_type"] = std::move(tx.tx_type);
    const ordered_json result = rpc_call_with_gas_retry(client, "velkor_signAndSendTransaction", std::move(object));
    spinner.clear();
    return tx_hash_from_result(result);
}

}  // namespace velkor::cli::frame
