#pragma once
// What `skill` and `tool` share: the grammars of their same-shaped records,
// the runs of search, get, usage and prune, and the pieces of list,
// register, use and update. Inside the two modules only.
//
// list, search, register, use and get report a failed call on one line
// ("Failed to list skills: ...") once their spinner is gone; usage, update
// and prune pass the call's error on below the spinner's last frame.
#include <functional>
#include <initializer_list>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "cli/args.hpp"
#include "cli/commands/registry/registry.hpp"
#include "cli/json.hpp"

namespace velkor::cli::registry {

template <const Kind& K>
const grammar::CommandSpec& command_spec(std::type_identity<SearchCmd<K>>) {
    using Self = SearchCmd<K>;
    using namespace grammar;
    static constexpr ArgSpec args_[] = {
        pos<&Self::query>("query").help("Search query (matches name, description, capabilities)"),
        opt<&Self::limit>("limit", "limit").def("10").help("Maximum results to return"),
        args::rpc<&Self::rpc>()};
    static constexpr CommandSpec spec_ = record<Self>(std::span<const ArgSpec>(args_));
    return spec_;
}

template <const Kind& K>
const grammar::CommandSpec& command_spec(std::type_identity<GetCmd<K>>) {
    using Self = GetCmd<K>;
    using namespace grammar;
    static constexpr ArgSpec args_[] = {pos<&Self::id>(K.id_arg).value_name(K.id_value).help(K.get_help),
                                        args::rpc<&Self::rpc>()};
    static constexpr CommandSpec spec_ = record<Self>(std::span<const ArgSpec>(args_));
    return spec_;
}

template <const Kind& K>
const grammar::CommandSpec& command_spec(std::type_identity<UsageCmd<K>>) {
    using Self = UsageCmd<K>;
    using namespace grammar;
    static constexpr ArgSpec args_[] = {pos<&Self::id>(K.id_arg).value_name(K.id_value).help(K.usage_help),
                                        args::rpc<&Self::rpc>()};
    static constexpr CommandSpec spec_ = record<Self>(std::span<const ArgSpec>(args_));
    return spec_;
}

template <const Kind& K>
const grammar::CommandSpec& command_spec(std::type_identity<PruneCmd<K>>) {
    using Self = PruneCmd<K>;
    using namespace grammar;
    static constexpr ArgSpec args_[] = {
        opt<&Self::purge_after_secs>("purge_after_secs", "purge-after-secs").help(K.prune_help),
        args::rpc<&Self::rpc>().help("RPC endpoint (default: http://127.0.0.1:8545)"), args::format<&Self::format>()};
    static constexpr CommandSpec spec_ = record<Self>(std::span<const ArgSpec>(args_));
    return spec_;
}

// The lines shown for one registry entry, in order.
enum class Line {
    Id,            // "ID": the id member, else "?"
    Name,          // "Name": name, else the id, else "Unnamed"
    Category,      // else "?"
    Status,        // else "unknown"
    Transport,     // else "mcp"
    Endpoint,      // else "(no endpoint)"
    Description,   // the first 80 characters, else "No description"
    Capabilities,  // the strings of `capabilities`; no line without any
    RequiredCapabilities,  // the same from `required_capabilities`
    BundleSha256,  // `bundle.sha256`; no line without it
};

// `list`: the entries of an array answer (none otherwise), a count line
// under `total_label`, the lines of each entry, "No <plural> found" when
// there is none.
void run_list(const Kind& k, std::string_view rpc, ordered_json params, std::span<const Line> lines);
// `search`: the same with "Results" and "No <plural> found for \"q\"".
void run_search(const Kind& k, std::string_view rpc, const std::string& query, std::uint32_t limit,
                std::span<const Line> lines);

// `register`: sends the params, then the success line, the id and status
// the node gave, and the record's own values in `sent`.
void run_register(const Kind& k, std::string_view rpc, ordered_json params,
                  std::initializer_list<std::pair<std::string_view, std::string_view>> sent);

// `use`: after the header, the JSON text of `option` (--input, --params)
// is read (a fault stops the command: "<option> is not valid JSON: ...");
// `params_of` builds the params around it; the entry's output is printed.
void run_use(const Kind& k, std::string_view rpc, const std::string& id, std::string_view option,
             const std::string& json_text, const std::function<ordered_json(ordered_json)>& params_of);

// `update`: sends the params; the answer is not shown.
void run_update(const Kind& k, std::string_view rpc, ordered_json params);

// The capability list of `register`: split at commas, each piece trimmed,
// empty pieces kept.
ordered_json capability_list(std::string_view text);

// The bundle object when all three bundle options are given.
std::optional<ordered_json> bundle_of(const std::optional<std::string>& uri, const std::optional<std::string>& sha256,
                                      const std::optional<std::uint64_t>& size);

void run_get(const Kind& k, std::string_view rpc, const std::string& id);
void run_usage(const Kind& k, std::string_view rpc, const std::string& id);
void run_prune(const Kind& k, std::string_view rpc, const std::optional<std::uint64_t>& purge_after_secs,
               std::string_view format);

template <const Kind& K, std::size_t N>
void run(const SearchCmd<K>& c, const Line (&lines)[N]) {
    run_search(K, c.rpc, c.query, c.limit, lines);
}
template <const Kind& K>
void run(const GetCmd<K>& c) {
    run_get(K, c.rpc, c.id);
}
template <const Kind& K>
void run(const UsageCmd<K>& c) {
    run_usage(K, c.rpc, c.id);
}
template <const Kind& K>
void run(const PruneCmd<K>& c) {
    run_prune(K, c.rpc, c.purge_after_secs, c.format);
}

}  // namespace velkor::cli::registry
