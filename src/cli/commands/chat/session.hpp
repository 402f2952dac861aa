#pragma once
// The pieces of a conversation that outlive a turn: the history, the session
// file it is saved to, and the images waiting for the next message; and the
// slash commands that work on them.
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "cli/json.hpp"

namespace velkor::cli::chat {

// One image attached with /image: its MIME type and the file's bytes.
struct Attachment {
    std::string mime_type;
    std::string bytes;
};

struct Session {
    std::filesystem::path history_dir;  // the identity's chat history
    std::filesystem::path file;         // where the history is saved
    ordered_json history = ordered_json::array();
    std::vector<Attachment> pending;
};

// The session id of a session created now: UTC "%Y%m%d_%H%M%S_" and the
// nanoseconds as nine digits.
std::string new_session_id();

// The MIME type of an image from its first bytes (PNG, JPEG, WebP, GIF).
std::optional<std::string> sniff_image_type(std::string_view bytes);

// A session id names one file in the chat history folder: not empty, no
// path separator, no "..", no NUL.
bool is_safe_session_id(std::string_view id);

// The history as it is saved: pretty JSON, two spaces per level.
std::string session_text(const ordered_json& history);
// Saves the history to the session file (replaced whole); a failure is a
// warning and the conversation goes on.
void save_session(const Session& session);

// "/history": the ten sessions modified last, with a preview each. Throws
// velkor::Error when the folder cannot be listed.
void list_sessions(const Session& session);
// "/load <id>": replaces the history with a saved session and replays it.
void load_session(Session& session, std::string_view id);
// "/image <path>": reads and sniffs the file and keeps it for the next message.
void attach_image(Session& session, std::string_view path);

}  // namespace velkor::cli::chat
