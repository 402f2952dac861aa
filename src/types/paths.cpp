/*
 * Works out file locations by joining fixed names onto a root that data_root() reads from the
 * environment anew on each call, so a variable changed while the program runs moves later results
 * but not paths already returned. The network, instance and identity directories take a name from
 * the caller, which goes through sanitize_path_component or identity_dir_name so that it stays a
 * single folder below its parent. find_on_path stands apart: it searches PATH and asks the file
 * system.
 */
#include "types/paths.hpp"

#include <cstdlib>
#include <sys/stat.h>

#include "types/digest.hpp"
#include "types/encoding.hpp"
#include "types/utf8.hpp"

namespace velkor::types {

namespace fs = std::filesystem;

namespace {

constexpr const char* kHomeVar = "VELKOR_HOME";

// An environment variable's value; empty counts as unset.
std::optional<std::string> env_value(const char* name) {
    const char* v = std::getenv(name);
    if (v == nullptr || *v == '\0') return std::nullopt;
    return std::string(v);
}

}  // namespace

PathsError PathsError::no_home() {
    std::string msg = std::string("cannot locate the Velkor root: neither $") + kHomeVar +
                      " nor $HOME is set. Set " + kHomeVar +
                      " to the directory Velkor should keep its models, keys, and data in.";
    return PathsError(Kind::NoHome, std::move(msg), {}, {});
}

PathsError PathsError::create(const fs::path& path, const std::string& source) {
    return PathsError(Kind::Create, "cannot create Velkor directory " + path.string() + ": " + source, path, source);
}

std::string PathsError::debug_string() const {
    if (kind_ == Kind::NoHome) return "NoHome";
    return "Create { path: \"" + path_.string() + "\", source: \"" + source_ + "\" }";
}

std::optional<fs::path> home_dir() {
    if (auto h = env_value("HOME")) return fs::path(*h);
    if (auto h = env_value("USERPROFILE")) return fs::path(*h);
    return std::nullopt;
}

// With HOME=/h, "~/m" gives "/h/m". A form such as "~user/m" stays as it is, since home_dir()
// knows only the home named by the environment.
fs::path expand_home(fs::path path) {
    const std::string text = path.native();
    if (!is_valid_utf8(text)) return path;
    if (text == "~") {
        if (auto home = home_dir()) return *home;
        return path;
    }
    if (text.size() >= 2 && text[0] == '~' && text[1] == '/') {
        if (auto home = home_dir()) return *home / text.substr(2);
        return path;
    }
    return path;
}

fs::path data_root() {
    if (auto v = env_value(kHomeVar)) return expand_home(fs::path(*v));
    if (auto home = home_dir()) return *home / ".velkor";
    throw PathsError::no_home();
}

// VELKOR_MODELS_DIR is tested first, so the models can be located even where data_root() would
// throw for want of a root.
fs::path models_dir() {
    if (auto v = env_value("VELKOR_MODELS_DIR")) return expand_home(fs::path(*v));
    return data_root() / "models";
}

fs::path hf_dir() { return data_root() / "hf"; }
fs::path hf_token_path() { return hf_dir() / "token"; }

// Built on the home directory and not on data_root(): VELKOR_HOME does not move it, and a missing
// home gives nothing instead of an error.
std::optional<fs::path> hf_cli_token_path() {
    auto home = home_dir();
    if (!home) return std::nullopt;
    return *home / ".cache" / "huggingface" / "token";
}

fs::path networks_dir() { return data_root() / "networks"; }
fs::path network_dir(std::string_view name) { return networks_dir() / sanitize_path_component(name); }
fs::path instances_dir() { return data_root() / "instances"; }
fs::path instance_dir(std::string_view name) { return instances_dir() / sanitize_path_component(name); }
fs::path config_path() { return data_root() / "config.json"; }
fs::path identities_dir() { return data_root() / "identities"; }
fs::path identity_dir(std::string_view identity) { return identities_dir() / identity_dir_name(identity); }
fs::path hybrid_key_path(std::string_view identity) { return identity_dir(identity) / "hybrid_key.json"; }
fs::path chat_history_path(std::string_view identity) { return identity_dir(identity) / "chat-history"; }

std::string sanitize_path_component(std::string_view name) {
    std::string out;
    out.reserve(name.size());
    std::size_t pos = 0;
    while (pos < name.size()) {
        char32_t cp = next_code_point(name, pos);
        bool keep = (cp >= 'A' && cp <= 'Z') || (cp >= 'a' && cp <= 'z') || (cp >= '0' && cp <= '9') || cp == '_' ||
                    cp == '-' || cp == '.';
        out.push_back(keep ? static_cast<char>(cp) : '_');
    }
    std::size_t dots = 0;
    while (dots < out.size() && out[dots] == '.') ++dots;
    // Dropping the leading dots keeps "." and ".." from naming a directory: ".." ends as
    // "default", and "../x" becomes ".._x", then "_x".
    out.erase(0, dots);
    if (out.empty()) return "default";
    return out;
}

std::string identity_dir_name(std::string_view identity) {
    Bytes32 digest = sha256(as_bytes(identity));
    std::string name = sanitize_path_component(identity);
    // The text is plain ASCII by now, so a cut at any byte splits no character, and the whole
    // result is at most 96 + 1 + 8 = 105 bytes. The hash tells apart names that sanitise alike,
    // such as "a/b" and "a_b".
    if (name.size() > 96) name.resize(96);
    return name + "-" + hex_encode(ByteView(digest.data(), 4));
}

std::string path_display_text(const fs::path& path) { return utf8_lossy(path.native()); }

std::optional<fs::path> find_on_path(std::string_view name) {
    // Read with getenv and not env_value because an empty PATH counts here: it is one empty entry,
    // so ./name is tried.
    const char* path = std::getenv("PATH");
    if (path == nullptr) return std::nullopt;
    std::string_view rest(path);
    while (true) {
        auto colon = rest.find(':');
        std::string_view dir = rest.substr(0, colon);
        // An empty entry is the current directory, as the shell reads PATH.
        fs::path candidate = (dir.empty() ? fs::path(".") : fs::path(dir)) / fs::path(name);
        struct stat st {};
        // A directory or device of that name is passed over and the search goes on.
        if (::stat(candidate.c_str(), &st) == 0 && S_ISREG(st.st_mode)) return candidate;
        if (colon == std::string_view::npos) break;
        rest = rest.substr(colon + 1);
    }
    return std::nullopt;
}

}  // namespace velkor::types
