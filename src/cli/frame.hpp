#pragma once
// The shape most sub-commands share, written once: print a header, start a
// spinner, build an RpcClient from the record's endpoint (and credentials),
// send one method with ordered params, clear the spinner, print the answer
// (pretty JSON, or a text printer, or either by the record's `--format`).
//
// A typical sub-command is one `Call` and one `frame::run`:
//
//   void run(const GetChallengeCmd& c) {
//       frame::run(c.rpc, {.method = "velkor_getInferenceChallenge",
//                          .params = frame::Params().add("challenge_id", c.challenge_id),
//                          .print = frame::by_format(c.format, print_challenge_text)});
//   }
//
// or, for a whole group whose sub-commands differ only in method and params,
// one small function per record that gives the `Call`, and one visit:
//
//   frame::Call call_of(const EmbedTextLoadCmd& c) {
//       return {.method = "velkor_loadTextEmbeddingModel",
//               .params = frame::Params().add("model_id", c.model)};
//   }
//   void run_embed_text(const EmbedTextCommand& cmd) { frame::run_calls(cmd); }
//
// (`call_of` is found by argument-dependent lookup: declare the overloads in
// the module's own namespace, not in an unnamed one.)
//
// `Call` members, in declaration order (designated initialisers must keep
// it: method, params, build, header, spinner, errors, context, print, kind,
// clear_on_failure); all but `method` may be left out:
//   method   the JSON-RPC method name.
//   params   an ordered JSON object; defaults to {} (never null). Build it
//            with `Params`: add (always), add_opt (only when present),
//            add_or_null (null when absent); `in_array()` sends it as the
//            one element of an array. A float goes out widened to a
//            double (0.7f as 0.699999988079071), a non-finite one as null;
//            a vector as an array of its elements, each by the same rules.
//   build    makes the params in place of `params`, once the spinner shows
//            and the client is built: for commands that read their JSON
//            options there. A failure leaves the spinner drawn above the
//            error, and nothing is sent.
//   header   printed with print_header before anything else (empty: none).
//   spinner  shown on standard error while the call is out (empty: none).
//            Cleared as soon as the answer arrives, before anything is
//            printed; on failure it is left as it was drawn, above the error,
//            unless `clear_on_failure` is set.
//   errors   what a failed call becomes: `Errors::Unchanged` (default), the
//            call's own error; `Errors::CallingMethod`, "calling <method>"
//            with the call's error as cause; `Errors::Context` with
//            `context` as the message; or `Errors::Prefix`, one message of
//            `context` followed by the call's own message (its causes
//            dropped), for commands that report a failure on one line.
//   print    what is done with the answer; default `print_json`. Use
//            `text(fn)` for a text printer, `by_format(format, fn)` for a
//            record's `--format` (exactly "json", case-sensitive, prints
//            pretty JSON; any other text runs `fn`), or any callable.
//   kind     how long the node may take (http_limits): `CallKind::Query`
//            (default; queries and transactions, 30 s of silence and 5 min
//            in all at most), `CallKind::Work` for calls that run work on
//            the node or move files (inference, generation, proofs, agent
//            and tool runs, deployments, uploads, fetches of generated
//            files), `CallKind::Stream` for answers that keep arriving
//            piece by piece.
//
// The endpoint is the record's `--rpc` text, or an `Endpoint` when the
// record also carries credentials:
//
//   frame::run({.rpc = c.rpc, .api_key = c.api_key, .admin_token = c.admin_token}, call);
//
// Steps that are not one call fit the same pieces: `call(endpoint, c)` does
// everything but printing and gives the answer; `Waiting` is the spinner
// with the frame's clear-or-leave rule; `client(endpoint)` builds the client;
// `send(client, method, params, errors)` sends with an error policy.
//
// Local checks (a file to read, an option rule) run before `frame::run` is
// called, or in `build`: they throw velkor::Error and nothing is sent.
//
// Text printers: `plain_form` / `json_form` give a JSON value's text for a
// field line, and `print_plain_members(answer, {"a", "b"})` prints a field
// line per member present and not null; `print_labelled(answer, {{"key",
// "Label"}, ...})` a labelled line per member of the expected kind;
// `print_member_lines` every member of a node record, and
// `print_numbered_blocks("Bond", list)` a list of them. A command with a
// `--format` prints its header with `print_header_for`, so that JSON stands
// alone on standard output.
//
// Transactions the node signs for an address it holds a wallet for go out
// with `send_node_signed` (nonce and chain id, the gas-price retry).
//
// Next to this frame:
//   cli/commands/args.hpp            `--rpc`, `--format`, `--model` declarations
//   cli/commands/common_records.hpp  records of only `--rpc`, or `--model` and
//                                    `--rpc`, whose call is named in their type:
//                                    `RpcOnlyCmd<Method<"velkor_listVisionModels">>`
//   cli/readers.hpp                  files (whole, base64, JSON), comma lists,
//                                    typed floats, answer members with fallbacks
#include <cmath>
#include <functional>
#include <initializer_list>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <variant>
#include <vector>

#include "cli/json.hpp"
#include "cli/output.hpp"
#include "cli/readers.hpp"
#include "cli/rpc.hpp"

namespace velkor::cli::frame {

using velkor::cli::CallKind;

// ------------------------------------------------------------------ params

// An ordered params object under construction. Converts to ordered_json.
class Params {
public:
    Params() : value_(ordered_json::object()) {}

    template <class T>
    Params& add(std::string_view key, T&& value) {
        value_[std::string(key)] = to_json(std::forward<T>(value));
        return *this;
    }
    // Only when present; absent leaves the key out.
    template <class T>
    Params& add_opt(std::string_view key, const std::optional<T>& value) {
        if (value) add(key, *value);
        return *this;
    }
    // The value, or null when absent.
    template <class T>
    Params& add_or_null(std::string_view key, const std::optional<T>& value) {
        value_[std::string(key)] = value ? to_json(*value) : ordered_json(nullptr);
        return *this;
    }

    // Converting moves the object out (a chain of adds is a temporary).
    operator ordered_json() { return std::move(value_); }
    ordered_json take() { return std::move(value_); }
    // The object as the one element of an array, for methods that take
    // their params that way.
    ordered_json in_array() {
        ordered_json array = ordered_json::array();
        array.push_back(take());
        return array;
    }

    // How one value goes out: texts as strings, integers as integers,
    // floats widened to double (null when not finite), JSON as is.
    template <class T>
    static ordered_json to_json(T&& value) {
        using D = std::remove_cvref_t<T>;
        if constexpr (std::is_floating_point_v<D>) {
            const double d = static_cast<double>(value);
            return std::isfinite(d) ? ordered_json(d) : ordered_json(nullptr);
        } else if constexpr (is_vector<D>::value) {
            ordered_json out = ordered_json::array();
            for (const auto& v : value) out.push_back(to_json(v));
            return out;
        } else if constexpr (std::is_same_v<D, ordered_json> || std::is_same_v<D, std::string>) {
            return ordered_json(std::forward<T>(value));
        } else if constexpr (std::is_convertible_v<const D&, std::string_view>) {
            return ordered_json(std::string(std::string_view(value)));
        } else {
            return ordered_json(std::forward<T>(value));
        }
    }

private:
    template <class T>
    struct is_vector : std::false_type {};
    template <class T, class A>
    struct is_vector<std::vector<T, A>> : std::true_type {};

    ordered_json value_;
};

// Params that go out as an array holding one value: [value].
inline ordered_json in_array(ordered_json value) {
    ordered_json a = ordered_json::array();
    a.push_back(std::move(value));
    return a;
}

// ------------------------------------------------------------------ printers

using Printer = std::function<void(const ordered_json& result)>;
using TextPrinter = void (*)(const ordered_json& result);

// Pretty JSON (two-space indentation, the node's key order) and a line end.
void print_json(const ordered_json& value);

// Whether a record's `--format` asks for JSON: exactly "json".
bool wants_json(std::string_view format);

// The header and information lines of a command with a `--format`: on
// standard output for text, on standard error when standard output
// carries JSON.
void print_header_for(std::string_view format, std::string_view title);
void print_info_for(std::string_view format, std::string_view message);

// Always the text printer.
Printer text(TextPrinter fn);
// Pretty JSON when `format` is exactly "json", else the text printer.
Printer by_format(std::string_view format, Printer text_printer);

// Value texts used by field lines. Plain: a string's own characters, any
// other value as compact JSON. JSON: compact JSON of any value.
std::string plain_form(const ordered_json& value);
std::string json_form(const ordered_json& value);

// A field line for each listed member of `object` that is present and not
// null, labelled with the member name, valued with `plain_form`. Prints
// nothing when `object` is no object.
void print_plain_members(const ordered_json& object, std::initializer_list<std::string_view> keys);

// A field line for each (label, key) whose member of `object` is a string.
struct TextField {
    std::string_view label;
    std::string_view key;
};
void print_text_fields(const ordered_json& object, std::initializer_list<TextField> fields);

// A table with one row per element: each cell the element's text member
// under `key`, else `fallback` (also for an element that is no object).
struct Column {
    std::string_view header;
    std::string_view key;
    std::string_view fallback = {};
};
template <class Elements>
void print_member_table(const Elements& elements, std::initializer_list<Column> columns) {
    std::vector<std::string> headers;
    for (const Column& c : columns) headers.emplace_back(c.header);
    std::vector<std::vector<std::string>> rows;
    for (const ordered_json& e : elements) {
        auto& row = rows.emplace_back();
        for (const Column& c : columns) row.push_back(text_or(e, c.key, c.fallback));
    }
    print_table(headers, rows);
}

// A field line per listed member that has the listed kind, with its label;
// a member that is missing or of another kind leaves its line out (also
// when `object` is no object). Texts print as they are, integers in decimal.
struct Labelled {
    enum class Kind { Text, Signed, Unsigned };  // a string; a 64-bit integer of that sign
    std::string_view key;
    std::string_view label;
    Kind kind = Kind::Text;
};
void print_labelled(const ordered_json& object, std::initializer_list<Labelled> lines);

// A value as a member line shows it: compact JSON with every double quote
// at its start and at its end removed (a string without its quotes, escapes
// inside kept as JSON writes them).
std::string unquoted_form(const ordered_json& value);
// One field line per member of `object`, in the node's order, labelled with
// the member name and valued with `unquoted_form`. Nothing for a non-object.
void print_member_lines(const ordered_json& object);
// For each element, counting from 1: the plain line "<title> #<n>", its
// member lines, an empty line.
void print_numbered_blocks(std::string_view title, const ordered_json& items);

// ------------------------------------------------------------------ the road

// The node to call and the credentials to call it with. An empty or absent
// credential is not set on the client.
struct Endpoint {
    std::string_view rpc;
    std::optional<std::string> api_key = {};
    std::optional<std::string> admin_token = {};
    std::optional<std::string> canton_network = {};
};

enum class Errors { Unchanged, CallingMethod, Context, Prefix };

// A text a `Call` keeps for itself: given as a literal, a view or a string
// built for the call ("Getting attestation from " + provider + "...").
struct Text : std::string {
    Text() = default;
    Text(const char* s) : std::string(s) {}
    Text(std::string s) : std::string(std::move(s)) {}
    Text(std::string_view s) : std::string(s) {}
};

struct Call {
    std::string_view method;
    ordered_json params = ordered_json::object();
    std::function<ordered_json()> build = {};
    Text header = {};
    Text spinner = {};
    Errors errors = Errors::Unchanged;
    Text context = {};  // the message for Errors::Context / Prefix
    Printer print = print_json;
    CallKind kind = CallKind::Query;
    bool clear_on_failure = false;  // clear the spinner on a failed call too
};

// A spinner that follows the frame's rule: `clear()` once the answer is
// there; if it is never cleared (the call failed), it stays drawn as it was.
class Waiting {
public:
    explicit Waiting(std::string_view message);  // empty: no spinner
    ~Waiting();
    Waiting(const Waiting&) = delete;
    Waiting& operator=(const Waiting&) = delete;

    void set_message(std::string_view message);
    void clear();

private:
    std::unique_ptr<ProgressHandle> spinner_;
};

RpcClient client(const Endpoint& endpoint);
inline RpcClient client(std::string_view rpc) { return client(Endpoint{rpc}); }
// The same for calls of another kind than a query.
RpcClient client(const Endpoint& endpoint, CallKind kind);
inline RpcClient client(std::string_view rpc, CallKind kind) { return client(Endpoint{rpc}, kind); }

// One call with an error policy; gives the answer.
ordered_json send(const RpcClient& client, std::string_view method, ordered_json params,
                  Errors errors = Errors::Unchanged, std::string_view context = {});

// Header, spinner, client, call, spinner cleared; gives the answer unprinted.
ordered_json call(const Endpoint& endpoint, Call c);
inline ordered_json call(std::string_view rpc, Call c) { return call(Endpoint{rpc}, std::move(c)); }

// `call`, then `c.print` on the answer.
void run(const Endpoint& endpoint, Call c);
inline void run(std::string_view rpc, Call c) { run(Endpoint{rpc}, std::move(c)); }

// ------------------------------------------------------------------ node-signed transactions

// A native transaction that the node signs with the wallet it holds for
// `from` and submits. The params of velkor_signAndSendTransaction are the
// object {from, to, value 0, gas_limit, gas_price 1000000000, nonce,
// chain_id, tx_type}, in that order.
struct NodeSignedTx {
    std::string_view from;
    std::string_view to;
    std::uint64_t gas_limit = 0;
    ordered_json tx_type;
    std::string_view signing_message;  // the spinner's text while the node signs
};

inline constexpr std::string_view kZeroAddress =
    "0x0000000000000000000000000000000000000000000000000000000000000000";

// The spinner "Querying nonce and chain ID...", the nonce and chain id of
// `from`, the signing message, the call with the node's gas-price retry,
// the spinner cleared. Gives the transaction hash text of the answer. A
// failure is thrown unchanged, the spinner left drawn.
std::string send_node_signed(const RpcClient& client, NodeSignedTx tx);

// ------------------------------------------------------------------ blobs

// A file published as a blob on the node: the node's URI for it and the
// blob hash, the text after the URI's last "/" (the whole text when it holds
// none, empty when it ends in "/").
struct PublishedBlob {
    std::string uri;
    std::string hash;
};

// The hash part of a blob URI, as above.
std::string blob_hash_of(std::string_view uri);

// Sends `bytes` to velkor_iroh_publishBlob as {"bytes_b64": <standard padded
// base64>}, as work (an upload has no deadline as a whole), numbered as a
// call of `client`. A failed call is wrapped in `context` (its error as cause); an
// answer without a string `velkor_uri` fails with "publishBlob returned no
// velkor_uri". Spinners are the caller's.
PublishedBlob publish_blob(const RpcClient& client, std::string_view bytes, std::string_view context);

// What a deploy command prints once the node published a deployment: the
// success line, the id (`id_label`; the answer's "id" when it is a string,
// else empty), "Version" (a non-negative integer, else 0), the placement
// lines and the hint to alias it.
void print_deployment(const ordered_json& result, std::string_view success, std::string_view id_label);

// Runs the chosen record of a group whose records all have `rpc` and a
// `call_of(record)` overload giving their `Call`. Local checks inside
// `call_of` run before any client exists. A record whose work is more than
// one call has a `run_steps(record)` overload instead (found the same way,
// so declared in the module's namespace), which runs in its place.
template <class Variant>
void run_calls(const Variant& command) {
    std::visit(
        [](const auto& c) {
            if constexpr (requires { run_steps(c); }) run_steps(c);
            else run(c.rpc, call_of(c));
        },
        command);
}

}  // namespace velkor::cli::frame
