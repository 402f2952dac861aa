#pragma once
// Where the program keeps its files: the data root (VELKOR_HOME, else
// $HOME/.velkor) and every path under it. Pure functions of the environment
// at the moment of the call: nothing is created, checked or cached.
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "types/error.hpp"

namespace velkor::types {

// The data root could not be located (`NoHome`), or a directory under it
// could not be created (`Create`, for callers that create directories).
class PathsError : public Error {
public:
    enum class Kind { NoHome, Create };

    static PathsError no_home();
    static PathsError create(const std::filesystem::path& path, const std::string& source);

    Kind kind() const noexcept { return kind_; }
    const std::filesystem::path& path() const noexcept { return path_; }
    const std::string& source() const noexcept { return source_; }
    // "NoHome", or "Create { path: ..., source: ... }".
    std::string debug_string() const;

private:
    PathsError(Kind kind, std::string message, std::filesystem::path path, std::string source)
        : Error(std::move(message)), kind_(kind), path_(std::move(path)), source_(std::move(source)) {}
    Kind kind_;
    std::filesystem::path path_;
    std::string source_;
};

// HOME when set and non-empty, else USERPROFILE when set and non-empty.
std::optional<std::filesystem::path> home_dir();

// Expands "~" alone and a leading "~/"; anything else is returned unchanged
// (also text that is not valid UTF-8, and "~" when there is no home).
std::filesystem::path expand_home(std::filesystem::path path);

// VELKOR_HOME ("~" expanded, used as is, relative stays relative) when set
// and non-empty; else the home directory joined with ".velkor". Throws
// PathsError NoHome when neither is available.
std::filesystem::path data_root();

// The operations below that need the root throw data_root's PathsError.
std::filesystem::path models_dir();  // VELKOR_MODELS_DIR ("~" expanded) or root/models
std::filesystem::path hf_dir();
std::filesystem::path hf_token_path();
std::optional<std::filesystem::path> hf_cli_token_path();  // home/.cache/huggingface/token
std::filesystem::path networks_dir();
std::filesystem::path network_dir(std::string_view name);
std::filesystem::path instances_dir();
std::filesystem::path instance_dir(std::string_view name);
std::filesystem::path config_path();
std::filesystem::path identities_dir();
std::filesystem::path identity_dir(std::string_view identity);
std::filesystem::path hybrid_key_path(std::string_view identity);
std::filesystem::path chat_history_path(std::string_view identity);

// A name made safe as one path component: ASCII letters, digits, "_", "-"
// and "." are kept, every other character becomes one "_", leading dots are
// removed, and an empty result becomes "default".
std::string sanitize_path_component(std::string_view name);

// The directory name of an identity inside identities_dir(): the sanitised
// name cut to 96 bytes, "-", and the first 4 bytes of the SHA-256 of the
// name as given, in lower-case hex.
std::string identity_dir_name(std::string_view identity);

// A text for messages: the path's bytes as UTF-8, each invalid sequence
// replaced by U+FFFD.
std::string path_display_text(const std::filesystem::path& path);

// The first directory of PATH in which `name` (links followed) is a regular
// file, joined with the name; nothing when PATH is absent or none holds it.
std::optional<std::filesystem::path> find_on_path(std::string_view name);

}  // namespace velkor::types
