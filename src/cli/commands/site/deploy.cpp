// `site deploy`: walk the build-output directory, publish each file as a
// blob (one at a time, in URL order), then publish the manifest of routes.
#include <algorithm>
#include <cctype>
#include <filesystem>
#include <system_error>

#include "cli/commands/site/site.hpp"
#include "cli/frame.hpp"
#include "types/encoding.hpp"
#include "types/error.hpp"
#include "types/utf8.hpp"

namespace velkor::cli::site {

namespace fs = std::filesystem;

namespace {

// A path as messages show it: in double quotes, with backslashes, quotes and
// unprintable characters escaped, and bytes that are no UTF-8 as \xNN.
std::string quoted_path(std::string_view text) {
    std::string out = "\"";
    std::size_t pos = 0;
    while (pos < text.size()) {
        // A length of 0 marks a byte that starts no valid sequence. Only that one byte is
        // consumed, so decoding resumes at the very next one; a stray 0xff becomes \xff.
        if (types::utf8_char_length(text, pos) == 0) {
            static constexpr char kHex[] = "0123456789abcdef";
            // The cast matters where plain char is signed: a byte from 0x80 up would be negative,
            // and the shift would index kHex out of range.
            const auto b = static_cast<unsigned char>(text[pos++]);
            out += "\\x";
            out += kHex[b >> 4];
            out += kHex[b & 15];
            continue;
        }
        // This call has to move pos past the character, as nothing else on this branch does.
        const char32_t c = types::next_code_point(text, pos);
        // Quotes are handled before char_literal because it escapes for single quotes, while this
        // text stands in double quotes: here the double quote needs a backslash and the single
        // quote needs none.
        if (c == '"') out += "\\\"";
        else if (c == '\'') out += '\'';
        else {
            const std::string literal = types::char_literal(c);  // 'x', '\\', '\n', '\u{..}'
            // The literal's own quotes are cut off, which leaves the two characters \n from '\n'.
            out += literal.substr(1, literal.size() - 2);
        }
    }
    return out + "\"";
}

// The size test comes first because the subtraction would wrap for a text shorter than the ending.
// The match is case-sensitive.
bool ends_with(std::string_view text, std::string_view end) {
    return text.size() >= end.size() && text.substr(text.size() - end.size()) == end;
}

}  // namespace

// Walks the tree with an explicit stack instead of recursion and returns the files sorted by URL
// path. The first filesystem error ends the walk with an exception, so callers never get a partial
// list.
std::vector<CollectedFile> collect_files_recursive(const std::string& root) {
    struct Pending {
        fs::path dir;
        std::string url_prefix;  // "" for the root, else "/a/b"
    };
    std::vector<Pending> stack{{fs::path(root), ""}};
    std::vector<CollectedFile> files;
    while (!stack.empty()) {
        // Moved out before the scan, because pushing subdirectories may reallocate the stack and
        // would invalidate a reference into it.
        const Pending current = std::move(stack.back());
        stack.pop_back();
        std::error_code ec;
        fs::directory_iterator it(current.dir, ec);
        if (ec) throw Error("read_dir " + quoted_path(current.dir.string()), {os_error_text(ec.value())});
        for (; it != fs::directory_iterator(); it.increment(ec)) {
            if (ec) throw Error(os_error_text(ec.value()));
            const fs::directory_entry& entry = *it;
            const std::string name = entry.path().filename().string();
            const fs::path path = current.dir / name;
            // A name that is no UTF-8 text is left out of the URL path.
            const std::string url = types::is_valid_utf8(name) ? current.url_prefix + "/" + name : current.url_prefix;
            // symlink_status describes the link itself; status would follow it, and the symlink
            // test below could not match.
            const fs::file_status status = entry.symlink_status(ec);
            if (ec) throw Error(os_error_text(ec.value()));
            if (fs::is_symlink(status)) continue;  // neither followed nor published
            if (fs::is_directory(status)) {
                stack.push_back({path, url});
            } else {
                // The URL is empty only for a root entry whose name is not UTF-8, and such a file
                // gets "/".
                files.push_back({path.string(), url.empty() ? "/" : url});
            }
        }
        // When increment fails it sets the iterator to the end, so the loop stops as if the
        // directory were finished. This check tells that case from a complete read.
        if (ec) throw Error(os_error_text(ec.value()));
    }
    // Directory iteration has no specified order; sorting makes the upload and route order
    // repeatable. Equal paths keep the order in which the walk met them.
    std::stable_sort(files.begin(), files.end(),
                     [](const CollectedFile& a, const CollectedFile& b) { return a.url_path < b.url_path; });
    return files;
}

// Looks only at what follows the last dot of the last path component, in lower case:
// "dist/app.min.JS" gives "js" and so text/javascript. Unknown extensions get the generic binary
// type.
std::string_view content_type_for_path(std::string_view path) {
    const auto slash = path.find_last_of('/');
    const std::string_view name = slash == std::string_view::npos ? path : path.substr(slash + 1);
    if (name.empty() || name == "..") return "application/octet-stream";
    const auto dot = name.find_last_of('.');
    // A name with no dot, only a leading dot (".html") or a trailing dot ("a.") has no extension.
    if (dot == std::string_view::npos || dot == 0 || dot + 1 == name.size()) return "application/octet-stream";
    const std::string ext = types::ascii_lower(name.substr(dot + 1));
    // The returned views point at string literals, so they stay valid after the call.
    static constexpr std::pair<std::string_view, std::string_view> kTypes[] = {
        {"html", "text/html; charset=utf-8"},   {"htm", "text/html; charset=utf-8"},
        {"css", "text/css; charset=utf-8"},     {"js", "text/javascript; charset=utf-8"},
        {"mjs", "text/javascript; charset=utf-8"}, {"json", "application/json"},
        {"map", "application/json"},            {"wasm", "application/wasm"},
        {"svg", "image/svg+xml"},               {"png", "image/png"},
        {"jpg", "image/jpeg"},                  {"jpeg", "image/jpeg"},
        {"gif", "image/gif"},                   {"webp", "image/webp"},
        {"avif", "image/avif"},                 {"ico", "image/x-icon"},
        {"woff", "font/woff"},                  {"woff2", "font/woff2"},
        {"ttf", "font/ttf"},                    {"otf", "font/otf"},
        {"txt", "text/plain; charset=utf-8"},   {"xml", "application/xml"},
        {"pdf", "application/pdf"},             {"mp4", "video/mp4"},
        {"webm", "video/webm"},                 {"mp3", "audio/mpeg"},
        {"wav", "audio/wav"},                   {"webmanifest", "application/manifest+json"},
    };
    for (const auto& [e, type] : kTypes)
        if (e == ext) return type;
    return "application/octet-stream";
}

// Guesses a single-page app from the URL paths alone: a root index.html, exactly one .html file in
// the whole tree and at least one .js or .mjs file. A second page such as /about.html turns the
// guess off.
bool detect_single_page_app(const std::map<std::string, std::string>& paths) {
    if (!paths.contains("/index.html")) return false;
    std::size_t pages = 0;
    bool script = false;
    for (const auto& [path, type] : paths) {
        pages += ends_with(path, ".html");
        script = script || ends_with(path, ".js") || ends_with(path, ".mjs");
    }
    return pages == 1 && script;
}

// The dot after ".env" is part of the test: ".env.local" matches, ".environment" does not.
bool is_secret_file_name(std::string_view name) { return name == ".env" || name.starts_with(".env."); }

// All local checks come before the first upload, and the manifest is sent only after every blob
// was published, so a failed read or upload leaves no manifest naming it. Blobs already published
// by then are not withdrawn here.
void run_site_deploy(const SiteDeployCmd& c) {
    print_header("Deploy Site");
    std::error_code ec;
    // With an error code passed in, is_directory returns false instead of throwing, so a path that
    // does not exist gets this same message.
    if (!fs::is_directory(fs::path(c.dir), ec)) throw Error("not a directory: " + quoted_path(c.dir));
    std::vector<CollectedFile> files = collect_files_recursive(c.dir);
    // Environment files hold credentials; a public site never serves them.
    std::erase_if(files, [](const CollectedFile& f) {
        // The test uses the file's own name, so an environment file in a subdirectory is dropped
        // as well.
        const bool secret = is_secret_file_name(fs::path(f.file_path).filename().string());
        if (secret) print_warning("Not publishing " + f.url_path + ": it holds secrets (an environment file)");
        return secret;
    });
    // Checked after the filter, so a directory holding nothing but environment files also stops
    // here.
    if (files.empty()) throw Error("no files under " + quoted_path(c.dir));

    const RpcClient client = frame::client(c.rpc);
    frame::Waiting uploading("Uploading files...");
    ordered_json routes = ordered_json::array();
    std::map<std::string, std::string> paths;
    for (const CollectedFile& f : files) {
        std::string bytes;
        try {
            bytes = read_file_bytes(f.file_path);
        } catch (const Error& e) {
            throw e.context("read " + quoted_path(f.file_path));
        }
        // The returned hash is what ties the route below to its content; the route's size is taken
        // from the same bytes.
        const frame::PublishedBlob blob = frame::publish_blob(client, bytes, "publish blob for " + f.url_path);
        const std::string_view type = content_type_for_path(f.file_path);
        routes.push_back(frame::Params()
                             .add("path", f.url_path)
                             .add("blob_hash", blob.hash)
                             .add("content_type", type)
                             .add("size", static_cast<std::uint64_t>(bytes.size()))
                             .take());
        // Kept only for the single-page-app detection after the loop.
        paths.emplace(f.url_path, std::string(type));
    }
    uploading.clear();
    print_field("Files", std::to_string(files.size()));
    // --spa wins even when --no-spa is given too; --no-spa only keeps the detection from running.
    const bool spa = c.spa || (!c.no_spa && detect_single_page_app(paths));
    print_field("Single-page app", spa ? "yes" : "no");

    frame::Params manifest;
    manifest.add("name", c.name)
        .add("owner_did", c.owner_did)
        .add("routes", std::move(routes))
        .add("spa", spa)
        .add("did_envelope", c.did_envelope)
        .add_opt("index_path", c.index_path)
        .add_opt("not_found_path", c.not_found_path);
    // A 128-bit amount may not fit a JSON number exactly, so it travels as a string. The test is
    // for presence, so a price of 0 is still sent, while an unset one leaves the member out.
    if (c.price_per_request) manifest.add("price_per_request", types::u128_to_string(*c.price_per_request));
    manifest.add_opt("replicas", c.replicas).add_opt("region_hint", c.region_hint);
    if (c.max_price_per_hour) manifest.add("max_price_per_hour", types::u128_to_string(*c.max_price_per_hour));

    frame::Waiting publishing("Publishing manifest...");
    const ordered_json answer = frame::send(client.with_call_kind(CallKind::Work), "velkor_sitePublish", manifest.take());
    publishing.clear();
    const std::string site_id = text_or(answer, "site_id");
    print_success("Site deployed");
    print_field("Site ID", site_id);
    print_field("Version", std::to_string(count_or(answer, "version")));
    print_placement(answer);
    print_info("Served at GET /sites/" + site_id);
}

}  // namespace velkor::cli::site
