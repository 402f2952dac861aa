#pragma once
// `key`: list and revoke the API keys of the caller's own subject, the
// caller being identified by their own API key.
#include <optional>
#include <string>
#include <variant>

#include "cli/grammar/grammar.hpp"
#include "cli/json.hpp"

namespace velkor::cli::key {

struct KeyListMineCmd {
    std::string rpc;
    std::optional<std::string> api_key;
};

struct KeyRevokeMineCmd {
    std::string key_id;
    std::string rpc;
    std::optional<std::string> api_key;
};

using KeyCommand = std::variant<KeyListMineCmd, KeyRevokeMineCmd>;

VELKOR_DECLARE_GRAMMAR(KeyCommand);

void run_key(const KeyCommand& command);

// The string elements of the array `member` of `value`, joined by ",";
// empty when `value` is no object, the member no array or holds no strings.
std::string join_text_items(const ordered_json& value, std::string_view member);

}  // namespace velkor::cli::key
