/*
 * Moves conversations between memory, the screen and disk, where each session is one JSON array in
 * its own file. A load checks the id, the bytes and the JSON before it touches the Session, then
 * switches both the history and the file, so that later saves go to the loaded file. Listing reads
 * the same folder and puts a placeholder where a preview cannot be had. Images take a separate
 * path: they are read, typed by their leading bytes and queued in the pending list.
 */
#include "cli/commands/chat/session.hpp"

#include <algorithm>
#include <ctime>

#include <fmt/format.h>

#include "cli/output.hpp"
#include "cli/readers.hpp"
#include "model/chat_completion.hpp"
#include "types/error.hpp"
#include "types/file_write.hpp"
#include "types/utf8.hpp"

namespace velkor::cli::chat {

namespace fs = std::filesystem;

namespace {

// Also bounds how many files a listing reads, since previews are made only after the cut to this
// number.
constexpr std::size_t kListedSessions = 10;
constexpr std::size_t kPreviewChars = 60;

// The id of a session file: its name without any trailing ".json".
std::string session_id_of(const fs::path& file) {
    std::string name = file.filename().string();
    while (name.size() >= 5 && name.ends_with(".json")) name.resize(name.size() - 5);
    return name;
}

// Reports a bad file as text instead of throwing Error, so that one damaged session does not stop
// the whole listing.
std::string preview_of(const fs::path& file) {
    std::string text;
    try {
        text = read_file_bytes(file.string());
    } catch (const Error&) {
        return "(unreadable)";
    }
    if (!types::is_valid_utf8(text)) return "(unreadable)";
    ordered_json history;
    try {
        history = parse_json(text);
    } catch (const Error&) {
        return "(invalid)";
    }
    // Valid JSON of another shape, such as an object, is no history either.
    if (!history.is_array()) return "(invalid)";
    // The first user message decides: if it has no content text the preview is "(empty)", even
    // when later user messages have some.
    for (const ordered_json& message : history) {
        const auto role = json_member_text(message, "role");
        if (!role || *role != "user") continue;
        const auto content = json_member_text(message, "content");
        if (!content) return "(empty)";
        std::string shown = first_chars(*content, kPreviewChars);
        if (content->size() > kPreviewChars) shown += "...";
        return shown;
    }
    return "(empty)";
}

void replay(const ordered_json& history) {
    for (const ordered_json& message : history) {
        const auto role = json_member_text(message, "role");
        const auto content = json_member_text(message, "content");
        // An entry lacking either text is skipped, not treated as an error; roles other than user
        // and assistant are passed over below.
        if (!role || !content) continue;
        if (*role == "user") {
            write_stdout(painted(style::cyan, "User:") + " " + *content + "\n");
        } else if (*role == "assistant") {
            write_stdout(painted(style::green, "Assistant:") + " " + *content + "\n");
        }
    }
    print_blank_line();
}

}  // namespace

std::string new_session_id() {
    // One clock reading supplies both parts of the id, so the nanoseconds belong to the second
    // they follow.
    timespec now{};
    ::clock_gettime(CLOCK_REALTIME, &now);
    std::tm utc{};
    ::gmtime_r(&now.tv_sec, &utc);
    char date[32];
    std::strftime(date, sizeof date, "%Y%m%d_%H%M%S", &utc);
    // Zero padding keeps the last part at a fixed width: 42 ns gives "_000000042".
    return fmt::format("{}_{:09}", date, now.tv_nsec);
}

std::optional<std::string> sniff_image_type(std::string_view b) {
    // On input shorter than the prefix, substr yields a shorter view that compares unequal, so
    // empty or tiny files simply do not match.
    auto starts = [&](std::string_view prefix) { return b.substr(0, prefix.size()) == prefix; };
    if (b.size() > 3 && starts("\x89PNG")) return "image/png";
    if (starts("\xFF\xD8\xFF")) return "image/jpeg";
    // The size test must come first: substr(8, 4) throws when there are fewer than 8 bytes. Bytes
    // 4 to 7 are not compared.
    if (b.size() > 11 && starts("RIFF") && b.substr(8, 4) == "WEBP") return "image/webp";
    if (b.size() > 3 && starts("GIF8")) return "image/gif";
    return std::nullopt;
}

bool is_safe_session_id(std::string_view id) {
    // The explicit length 3 keeps the NUL in the search set; a plain literal would end before it.
    // The ".." test applies anywhere, so "a..b" is refused too.
    return !id.empty() && id.find_first_of(std::string_view("/\\\0", 3)) == std::string_view::npos &&
           id.find("..") == std::string_view::npos;
}

std::string session_text(const ordered_json& history) { return to_pretty(history); }

// Writes the entire history each time, not just the newest message. Only Error becomes a warning;
// other exceptions pass through.
void save_session(const Session& session) {
    try {
        // A folder that cannot be made is the reason the save fails, not the
        // missing folder the write then meets.
        std::error_code ec;
        types::create_private_directories(session.file.parent_path(), ec);
        if (ec) throw Error(os_error_text(ec.value()));
        types::replace_file_contents(session.file, session_text(session.history), 0600);
    } catch (const Error& e) {
        print_warning("Failed to save session: " + e.message());
    }
}

void list_sessions(const Session& session) {
    print_blank_line();
    print_header("Recent Chat Sessions");
    print_blank_line();
    std::error_code ec;
    fs::directory_iterator it(session.history_dir, ec);
    if (ec) throw Error(fmt::format("list {}: {}", session.history_dir.string(), ec.message()));
    struct Found {
        fs::path path;
        fs::file_time_type modified;
    };
    std::vector<Found> found;
    while (auto entry = model::next_json_file(it)) {
        std::error_code time_ec;
        const auto modified = entry->last_write_time(time_ec);
        // A file whose time cannot be read, for example one deleted meanwhile, is left out and the
        // listing goes on.
        if (time_ec) continue;
        found.push_back({entry->path(), modified});
    }
    // Newest first; files with equal times keep the order in which the folder gave them.
    std::stable_sort(found.begin(), found.end(), [](const Found& a, const Found& b) { return a.modified > b.modified; });
    // Must follow the sort, or the cut would keep whichever files came first in the folder.
    if (found.size() > kListedSessions) found.resize(kListedSessions);
    std::string lines;
    for (std::size_t i = 0; i < found.size(); ++i)
        lines += fmt::format("  {}. {} - {}\n", i + 1, session_id_of(found[i].path), preview_of(found[i].path));
    write_stdout(terminal_text(lines));
    print_blank_line();
    print_info("Use '/load {session_id}' to continue a session");
    print_blank_line();
}

void load_session(Session& session, std::string_view argument) {
    while (argument.starts_with("/load ")) argument.remove_prefix(6);
    // A bare "/load" has no trailing space, so the loop above leaves it whole and its slash gets
    // it refused below.
    const std::string id(types::trim(argument));
    if (!is_safe_session_id(id)) {
        // A session id names a file in the chat history folder, nothing else.
        print_warning(fmt::format("Invalid session id '{}': a session id names a file in the chat history folder "
                                  "(no path separators or '..')",
                                  id));
        print_blank_line();
        return;
    }
    const fs::path file = session.history_dir / (id + ".json");
    std::error_code ec;
    // symlink_status does not follow links, so a dangling link goes on to the read instead of
    // being reported as not found.
    if (!fs::exists(fs::symlink_status(file, ec))) {
        print_warning(fmt::format("Session '{}' not found", id));
    } else {
        std::string text;
        // Collects read errors and bad UTF-8 alike, so that both end in the one warning below.
        std::optional<std::string> fault;
        try {
            text = read_regular_file(file.string());
            if (!types::is_valid_utf8(text)) fault = "stream did not contain valid UTF-8";
        } catch (const Error& e) {
            fault = e.message();
        }
        if (fault) {
            print_warning("Failed to read session: " + *fault);
        } else {
            std::optional<ordered_json> loaded;
            try {
                loaded = parse_json(text);
                if (!loaded->is_array()) {
                    print_warning("Failed to parse session: invalid type: " + std::string(loaded->type_name()) +
                                  ", expected a sequence");
                    // Emptying it makes the check below skip the replacement, just as when parsing
                    // throws.
                    loaded.reset();
                }
            } catch (const Error& e) {
                print_warning("Failed to parse session: " + e.message());
            }
            if (loaded) {
                // Reached only once everything has passed, so a failed load leaves the current
                // conversation and its file as they were. Pending images stay queued either way.
                session.history = std::move(*loaded);
                session.file = file;
                print_blank_line();
                // Counts all entries of the array, including those replay skips.
                print_success(fmt::format("Loaded session {} ({} messages)", id, session.history.size()));
                print_blank_line();
                replay(session.history);
            }
        }
    }
    print_blank_line();
}

void attach_image(Session& session, std::string_view argument) {
    const std::string path(types::trim(argument));
    std::string bytes;
    try {
        bytes = read_file_bytes(path);
    } catch (const Error& e) {
        print_warning(fmt::format("Failed to read {}: {}", path, e.message()));
        print_blank_line();
        return;
    }
    // The content decides, not the file name: a PNG named photo.jpg is attached as image/png.
    const auto type = sniff_image_type(bytes);
    if (!type) {
        print_warning(path + ": unrecognized image format \u2014 expected PNG, JPEG, WebP, or GIF");
        print_blank_line();
        return;
    }
    print_success(fmt::format("Attached {} ({}, {} bytes) \u2014 sent with your next message", path, *type,
                              bytes.size()));
    // The move comes after the message above, which still needs the size of bytes.
    session.pending.push_back({*type, std::move(bytes)});
    print_blank_line();
}

}  // namespace velkor::cli::chat
