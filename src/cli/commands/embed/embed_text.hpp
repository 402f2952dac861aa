#pragma once
// `embed-text`: the text encoders of a node: its curated catalog, the
// encoders it has loaded, loading and unloading one, and embedding strings.
// Every sub-command is one call whose answer is printed as pretty JSON.
#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "cli/commands/common_records.hpp"
#include "cli/frame.hpp"

namespace velkor::cli::embed_text {

using EmbedTextCatalogCmd = RpcOnlyCmd<struct EmbedTextCatalogTag>;
using EmbedTextListCmd = RpcOnlyCmd<struct EmbedTextListTag>;

struct EmbedTextLoadCmd {
    std::string model;
    std::string rpc;
};

using EmbedTextUnloadCmd = ModelRpcCmd<struct EmbedTextUnloadTag>;

// Whether the inputs are documents being indexed or a search query.
enum class EmbedTextRole { Document, Query };

struct EmbedTextRunCmd {
    std::string model;
    std::vector<std::string> inputs;
    std::optional<std::uint32_t> requested_dim;
    bool normalize = false;
    std::string role;  // "document" or "query", checked by the grammar
    std::optional<std::string> task;
    std::optional<std::string> title;
    std::string rpc;

    EmbedTextRole role_value() const { return role == "query" ? EmbedTextRole::Query : EmbedTextRole::Document; }
};

using EmbedTextCommand =
    std::variant<EmbedTextCatalogCmd, EmbedTextListCmd, EmbedTextLoadCmd, EmbedTextUnloadCmd, EmbedTextRunCmd>;

VELKOR_DECLARE_GRAMMAR(EmbedTextCommand);

void run_embed_text(const EmbedTextCommand& command);

// The method and params of each sub-command (local checks included).
frame::Call call_of(const EmbedTextCatalogCmd& c);
frame::Call call_of(const EmbedTextListCmd& c);
frame::Call call_of(const EmbedTextLoadCmd& c);
frame::Call call_of(const EmbedTextUnloadCmd& c);
frame::Call call_of(const EmbedTextRunCmd& c);

}  // namespace velkor::cli::embed_text
