// `chat`: start-up (directories, model host, model choice, source), the
// header, and the prompt loop with its slash commands.
#include <filesystem>

#include <fmt/format.h>

#include "catalog/catalog.hpp"
#include "cli/commands/chat/chat.hpp"
#include "cli/commands/chat/line_input.hpp"
#include "cli/commands/chat/turns.hpp"
#include "cli/commands/wallet/keystore.hpp"
#include "cli/output.hpp"
#include "cli/process_end.hpp"
#include "cli/shared.hpp"
#include "model/error.hpp"
#include "model/model_store.hpp"
#include "model/runtime.hpp"
#include "types/file_write.hpp"
#include "types/paths.hpp"
#include "types/utf8.hpp"

namespace velkor::cli::chat {

namespace fs = std::filesystem;

namespace {

// The file of lines typed at the chat prompt, kept for recall in later runs.
constexpr std::string_view kLineHistoryFile = ".input_history";

// Loads a catalog model from the models directory for local serving.
void load_for_chat(model::ModelRuntime& runtime, const std::string& id, const fs::path& path,
                   const catalog::CatalogEntry& entry) {
    // The context length comes from the catalogue entry; `--max-tokens` limits the generated reply
    // and has no part in it.
    runtime.load_model(id, path, entry.context_length);
}

std::string choose_model(const ChatCmd& cmd) {
    // A typed id wins over intent selection, and a use case given beside it is ignored. An id of
    // blanks counts as absent, so " " with `--use-case code` goes on to the router. The id is
    // returned as typed, without trimming.
    if (cmd.model_id && !types::trim(*cmd.model_id).empty()) return *cmd.model_id;
    if (!cmd.use_case)
        throw Error("provide a model_id or --use-case (chat|code|reasoning|research|summarize|extract|embed)");
    frame::Params params;
    params.add("use_case", *cmd.use_case).add_opt("budget", cmd.budget).add_opt("optimize", cmd.optimize);
    params.add_opt("quality_floor", cmd.quality_floor);
    const RpcClient router = frame::client(cmd.rpc);
    frame::Waiting waiting("Selecting a model for the intent...");
    ordered_json decision;
    try {
        decision = router.call("velkor_routeIntent", params);
    } catch (const Error& e) {
        // The method's name is put in front so that a failed model selection can be told from a
        // failure in the chat itself.
        throw Error("calling velkor_routeIntent: " + e.message());
    }
    waiting.clear();
    const auto model_id = json_member_text(decision, "model_id");
    if (!model_id) throw Error("intent router returned no model");
    print_field("Selected model", *model_id);
    if (const auto reason = json_member_text(decision, "reason")) print_field("Reason", *reason);
    return *model_id;
}

// Whether the conversation runs on the local model host.
bool choose_local(const ChatCmd& cmd, model::ModelRuntime& runtime, const std::string& id) {
    // Both options ask something of a serving node, a locality claim or a signed receipt, so
    // either one forces the network route even when the model is on disk.
    if (cmd.jurisdiction || cmd.require_jurisdiction_receipt) return false;
    const auto entry = catalog::find_catalog_entry(id);
    if (!entry) return false;
    const fs::path path = model::resolve_model_path(types::models_dir(), id);
    try {
        const ordered_json served = frame::client(cmd.rpc).call("velkor_listModelEndpoints", ordered_json::object());
        // Searches the whole answer as text, which does not depend on the list's shape. The quotes
        // make it match a complete JSON string: the id "abc" is not found inside "abc-large".
        if (to_compact(served).find("\"" + id + "\"") != std::string::npos) {
            print_success(fmt::format("{} is already served by the node -- using it rather than loading a second copy",
                                      id));
            return false;
        }
    } catch (const Error&) {
        // A node that does not answer serves nothing.
    }
    std::error_code ec;
    // symlink_status looks at the link itself, so a link counts as present even if its target is
    // gone; loading then fails and the chat falls back to the network. If the status cannot be
    // read, the path counts as absent.
    if (!fs::exists(fs::symlink_status(path, ec))) return false;
    if (runtime.is_loaded(id)) return true;
    frame::Waiting waiting(fmt::format("Loading {} into memory...", id));
    // Failure and hint are held until the spinner has been cleared, so the messages do not mix
    // with it. Failing to load is not fatal: it prints a warning and the conversation runs on the
    // node.
    std::optional<std::string> failure;
    std::optional<std::string> hint;
    try {
        load_for_chat(runtime, id, path, *entry);
    } catch (const Error& e) {
        failure = e.what();
        hint = e.hint();
    } catch (const std::exception& e) {
        failure = e.what();
    }
    waiting.clear();
    if (failure) {
        print_warning(fmt::format("Failed to load locally: {}. Falling back to network.", *failure));
        if (hint) print_info(*hint);
    } else {
        print_success(fmt::format("Model {} loaded", id));
    }
    // Asks the runtime instead of assuming success, so the conversation is marked local only if
    // the model is there for local turns to use.
    return runtime.is_loaded(id);
}

void print_opening(const ChatCmd& cmd, const std::string& id, bool local) {
    print_header(fmt::format("Chat with {}", id));
    print_blank_line();
    print_field("Model", id);
    print_field("Source", local ? "local" : "network");
    print_field("Max Tokens", std::to_string(cmd.max_tokens));
    print_field("Temperature", fixed_decimals(cmd.temperature, 1));
    if (cmd.jurisdiction) print_field("Jurisdiction", *cmd.jurisdiction);
    print_blank_line();
    print_info("Type '/exit' or '/quit' to end the conversation");
    print_info("Type '/history' to list recent sessions");
    print_info("Type '/load {session_id}' to load a previous session");
    print_info("Type '/image {path}' to attach an image to the next message");
    print_info("Press Ctrl+C to interrupt");
    print_blank_line();
}

model::GenerationParams generation_params(const ChatCmd& cmd) {
    model::GenerationParams p;
    // Widening 0.7F gives about 0.69999999, not the double 0.7, so do not test this value for
    // equality. Apart from temperature, token limit and draft count, the settings are fixed, the
    // seed included.
    p.temperature = static_cast<double>(cmd.temperature);
    p.top_p = 0.9;
    p.seed = 42;
    p.max_tokens = cmd.max_tokens;
    p.repeat_penalty = 1.1F;
    p.repeat_last_n = 64;
    p.frequency_penalty = 0.0F;
    p.presence_penalty = 0.0F;
    p.draft_n = cmd.draft_n;
    return p;
}

// One message typed at the prompt: checks, the user message, the turn.
void send_message(Conversation& c, const std::string& line) {
    std::vector<Attachment> images = std::move(c.session.pending);
    // A moved-from vector has no guaranteed content, so it is emptied explicitly. Attached images
    // belong to one message only, even when that message is then dropped by the check below.
    c.session.pending.clear();
    // Runs before the history is touched: on this early return neither the images nor the typed
    // text is sent or recorded, and the user has to type the message again. For a network model
    // the question is left to the node.
    if (c.local && !images.empty() && !c.runtime.supports_media(c.model_id)) {
        print_warning(fmt::format("{} serves text only \u2014 it declares no multimodal projector, or the projector "
                                  "is not present locally. Attachments dropped.",
                                  c.model_id));
        print_blank_line();
        return;
    }
    // Added before the turn because local_turn is not handed the typed line and has to find it in
    // the conversation.
    c.session.history.push_back(ordered_json{{"role", "user"}, {"content", line}});
    frame::Waiting waiting("Thinking...");
    if (!c.local) {
        network_turn(c, line, std::move(images), waiting);
        return;
    }
    // Ctrl-C leaves the conversation as it was before the message: the next
    // turn does not send it, and no save keeps it.
    if (local_turn(c, std::move(images), waiting) == TurnEnd::Interrupted) {
        // Removes the last entry, which relies on an interrupted local_turn having added nothing
        // after the user message. The index cannot underflow, since that message was pushed above.
        c.session.history.erase(c.session.history.size() - 1);
    }
}

}  // namespace

void run_chat(const ChatCmd& cmd) {
    std::error_code ec;
    fs::create_directories(types::models_dir(), ec);
    // The directory depends on the current identity, so sessions and recalled input lines are kept
    // apart for each identity.
    const fs::path history_dir = types::chat_history_path(wallet::current_identity_name());
    types::create_private_directories(history_dir, ec);

    // The chat's end ends the process, also while a model call still runs on
    // another thread (an interrupted turn whose call did not give up in
    // time): the model host is never taken down, since that would wait for
    // its threads.
    end_without_waiting();
    model::ModelRuntime& runtime = *new model::ModelRuntime;
    // The order matters: the id must be settled before the local or network choice, and both
    // before the opening, which prints them. An Error from choose_model ends the run before any
    // session is set up.
    const std::string model_id = choose_model(cmd);
    const bool local = choose_local(cmd, runtime, model_id);
    print_opening(cmd, model_id, local);

    Conversation c{.cmd = cmd,
                   .model_id = model_id,
                   .local = local,
                   .runtime = runtime,
                   .client = frame::client(cmd.rpc, CallKind::Work),
                   .params = generation_params(cmd),
                   .session = {}};
    const std::string session_id = new_session_id();
    c.session.history_dir = history_dir;
    c.session.file = history_dir / (session_id + ".json");
    print_field("Session ID", session_id);
    print_blank_line();

    LineInput input(history_dir / kLineHistoryFile);
    while (true) {
        const std::optional<std::string> read = input.read_line();
        // End of input is treated as a typed "/exit". value_or yields a temporary, so the trimmed
        // text is copied into a string of its own before that temporary is gone.
        const std::string line(types::trim(read.value_or("/exit")));
        if (read) input.remember(line);
        if (line == "/exit" || line == "/quit") {
            print_blank_line();
            print_success("Goodbye!");
            return;
        }
        // Trailing blanks are already gone, so "/load " and "/image " match only when an argument
        // follows. For "/image a.png" the seven-character prefix is cut and "a.png" is passed on.
        // Other non-empty text, unknown slash words included, goes to the model as a message.
        if (line == "/history") list_sessions(c.session);
        else if (line.starts_with("/load ")) load_session(c.session, line);
        else if (line.starts_with("/image ")) attach_image(c.session, std::string_view(line).substr(7));
        else if (!line.empty()) send_message(c, line);
    }
}

}  // namespace velkor::cli::chat
