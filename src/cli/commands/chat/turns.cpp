#include "cli/commands/chat/turns.hpp"

#include <array>
#include <atomic>
#include <condition_variable>
#include <csignal>
#include <mutex>
#include <thread>

#include <unistd.h>

#include <fmt/format.h>

#include "cli/output.hpp"
#include "cli/shared.hpp"
#include "model/chat_completion.hpp"
#include "model/error.hpp"
#include "model/generate.hpp"
#include "model/local_chat.hpp"
#include "sorvane/llama_util.hpp"
#include "types/ai_prefix.hpp"
#include "types/encoding.hpp"
#include "types/env.hpp"
#include "types/thread_start.hpp"
#include "types/utf8.hpp"

namespace velkor::cli::chat {

namespace {

// ---------------------------------------------------------------- reply records

std::uint32_t read_u32(JsonReader& r) {
    r.peek();  // to the value, so that a fault points at it
    const std::size_t at = r.pos();
    const std::uint64_t v = r.read_u64("u32");
    if (v > 0xFFFFFFFFULL) r.fail_at(at, "invalid value: integer `" + std::to_string(v) + "`, expected u32");
    return static_cast<std::uint32_t>(v);
}

std::optional<ordered_json> read_any_or_absent(JsonReader& r) {
    ordered_json v = r.read_value();
    if (v.is_null()) return std::nullopt;
    return v;
}

void read_rich_usage(JsonReader& r, RichUsage& out) {
    static constexpr std::array<std::string_view, 2> names = {"input_tokens", "output_tokens"};
    read_record(r, {"struct RichUsage", names, 2, 2}, [&](std::size_t i) {
        (i == 0 ? out.input_tokens : out.output_tokens) = read_u32(r);
    });
}

// ---------------------------------------------------------------- interrupts

// Ctrl-C during a local turn ends the turn; the prompt comes back.
std::atomic<bool> g_interrupted{false};
// The cancel flag of the turn under way, raised by the handler itself, so
// that the model call stops at once rather than when the turn next looks.
// g_turn_cancel_owner keeps it alive until the next turn's replaces it.
std::atomic<std::atomic<bool>*> g_turn_cancel{nullptr};
model::CancelFlag g_turn_cancel_owner;
static_assert(std::atomic<std::atomic<bool>*>::is_always_lock_free && std::atomic<bool>::is_always_lock_free);
// How long an interrupted turn waits for its model call to give up.
constexpr auto kInterruptedCallWait = std::chrono::seconds(1);
// For tests: with VELKOR_TEST_CHAT_MARK_INTERRUPT set, the handler writes
// "[interrupt seen]" to standard output once the turn's flags are raised, so
// that a test can tell what was printed after this process took the
// interrupt from what the terminal's echo of the key came before (a busy
// machine may run the handler some moments after the key).
std::atomic<bool> g_mark_interrupts{false};
extern "C" void on_interrupt(int) {
    g_interrupted.store(true);
    if (std::atomic<bool>* cancel = g_turn_cancel.load()) cancel->store(true);
    if (g_mark_interrupts.load()) {
        static constexpr char kMark[] = "[interrupt seen]";
        [[maybe_unused]] const ssize_t n = ::write(STDOUT_FILENO, kMark, sizeof kMark - 1);
    }
}

// While it is active, Ctrl-C raises g_interrupted and `cancel` instead of
// ending the process; once it ends, Ctrl-C does what it did before.
class InterruptScope {
public:
    explicit InterruptScope(const model::CancelFlag& cancel) {
        static const bool mark = types::env_nonempty_text("VELKOR_TEST_CHAT_MARK_INTERRUPT").has_value();
        g_mark_interrupts.store(mark);
        g_interrupted.store(false);
        g_turn_cancel_owner = cancel;
        g_turn_cancel.store(cancel.get());
        struct sigaction action {};
        action.sa_handler = &on_interrupt;
        sigemptyset(&action.sa_mask);
        active_ = ::sigaction(SIGINT, &action, &previous_) == 0;
    }
    ~InterruptScope() { end(); }
    InterruptScope(const InterruptScope&) = delete;
    InterruptScope& operator=(const InterruptScope&) = delete;

    void end() {
        if (active_) ::sigaction(SIGINT, &previous_, nullptr);
        active_ = false;
        g_turn_cancel.store(nullptr);
    }

private:
    struct sigaction previous_ {};
    bool active_ = false;
};

// For tests: VELKOR_TEST_CHAT_PAUSE names a point of a local turn where the
// turn stops until a Ctrl-C comes (a minute at most), once it has written
// "[turn held]" to standard error: "returned" (the model call has returned,
// nothing more of the turn is shown) or "shown" (the reply and its footer
// are shown, the turn is not saved yet). A test presses Ctrl-C in that
// window, which is otherwise a matter of milliseconds.
void hold_for_test(std::string_view point) {
    static const std::optional<std::string> wanted = types::env_nonempty_text("VELKOR_TEST_CHAT_PAUSE");
    if (wanted != point) return;
    write_stderr_raw("[turn held]\n");
    for (int i = 0; i < 6000 && !g_interrupted.load(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
}

// ---------------------------------------------------------------- local replies

// Shows a reply as it arrives, marked as model output: the first characters
// are held until it is clear whether the model wrote the mark itself.
class ReplyPrinter {
public:
    explicit ReplyPrinter(frame::Waiting& waiting) : waiting_(waiting) {}

    // On the model's thread: false once standard output has failed, which
    // stops the reply (the turn then ends the run on the main thread).
    bool add(const std::string& chunk) {
        if (decided_) return try_write_stdout(terminal_text(chunk));
        held_ += chunk;
        // The white space that ensure_ai_prefix looks past.
        const std::string_view rest = types::trim_start(held_);
        if (rest.empty()) return true;
        if (rest.size() < 4 && std::string_view("[AI]").starts_with(rest)) return true;
        const bool shown = begin() && try_write_stdout(terminal_text(types::ensure_ai_prefix(held_)));
        held_.clear();
        return shown;
    }
    // Whether the reply has begun to show; one that has not is shown whole
    // when the turn ends.
    bool started() const { return decided_; }

private:
    bool begin() {
        decided_ = true;
        waiting_.clear();
        return try_write_stdout("\n");
    }
    frame::Waiting& waiting_;
    std::string held_;
    bool decided_ = false;
};

// What the worker of a local turn hands back to the prompt loop.
struct LocalTurnState {
    std::mutex mutex;
    std::condition_variable done_cv;
    bool done = false;
    bool abandoned = false;  // interrupted: nothing more is shown
    std::optional<model::ChatReply> reply;
    std::optional<std::string> error;
    ReplyPrinter printer;
    explicit LocalTurnState(frame::Waiting& waiting) : printer(waiting) {}
};

std::vector<model::ChatMessage> chat_messages(const ordered_json& history) {
    std::vector<model::ChatMessage> messages;
    messages.push_back({"system", "You are a helpful assistant."});
    for (const ordered_json& m : history) {
        messages.push_back({json_member_text(m, "role").value_or("user"), json_member_text(m, "content").value_or("")});
    }
    return messages;
}

model::ChatReply reply_of(model::EngineReply r) {
    model::ChatReply out;
    out.content = std::move(r.content);
    out.stop_reason = r.finish_reason == model::FinishReason::Length ? "max_tokens" : "end_turn";
    out.tokens_per_second = r.tokens_per_second;
    out.prompt_tokens = r.prompt_tokens;
    out.completion_tokens = r.completion_tokens;
    return out;
}

// How a conversation that has filled the model's context window goes on.
std::string full_context_hint(const std::string& model_id) {
    return fmt::format("Type /exit and run 'velkor chat {}' again to start a new session, or /load a shorter one.",
                       model_id);
}

// The warning of a failed local turn.
std::string turn_failure(const model::ModelError& e, const std::string& model_id) {
    if (e.is_context_overflow()) {
        return fmt::format(
            "Inference error: the conversation no longer fits the model's context window (a prompt of {} tokens "
            "for a window of {}). {}",
            e.first_number(), e.second_number(), full_context_hint(model_id));
    }
    // An inference failure says so itself.
    if (e.kind() == model::ModelError::Kind::Inference) return e.message();
    return "Inference error: " + e.message();
}

// A reply cut at a length limit before max_tokens was reached: the context
// window ran out.
bool stopped_at_context_end(const model::ChatReply& reply, std::uint32_t max_tokens) {
    return reply.stop_reason == "max_tokens" && reply.completion_tokens < max_tokens;
}

void finish_turn(Conversation& c, const std::string& reply) {
    c.session.history.push_back(ordered_json{{"role", "assistant"}, {"content", reply}});
    save_session(c.session);
}

}  // namespace

void read_chat_response(JsonReader& r, ChatResponse& out) {
    static constexpr std::array<std::string_view, 6> names = {"output",   "input_tokens", "output_tokens",
                                                              "cost_wei", "load",         "velkor_jurisdiction"};
    read_record(r, {"struct ChatResponse", names, 4, 4}, [&](std::size_t i) {
        switch (i) {
            case 0: out.output = r.read_string(); break;
            case 1: out.input_tokens = read_u32(r); break;
            case 2: out.output_tokens = read_u32(r); break;
            case 3: out.cost_wei = r.read_string(); break;
            case 4: out.load = read_any_or_absent(r); break;
            default: out.velkor_jurisdiction = read_any_or_absent(r); break;
        }
    });
}

void read_rich_chat_response(JsonReader& r, RichChatResponse& out) {
    static constexpr std::array<std::string_view, 5> names = {"content", "usage", "cost_wei", "load",
                                                              "velkor_jurisdiction"};
    read_record(r, {"struct RichChatResponse", names, 3, 3}, [&](std::size_t i) {
        switch (i) {
            case 0:
                r.begin_array("a sequence");
                while (r.has_element()) out.content.push_back(r.read_value());
                break;
            case 1: read_rich_usage(r, out.usage); break;
            case 2: out.cost_wei = r.read_string(); break;
            case 3: out.load = read_any_or_absent(r); break;
            default: out.velkor_jurisdiction = read_any_or_absent(r); break;
        }
    });
}

ordered_json chat_params(const Conversation& c, const std::string& line, const std::vector<Attachment>& images) {
    frame::Params p;
    p.add("model_id", c.model_id);
    if (images.empty()) {
        p.add("message", line).add("history", c.session.history);
    } else {
        ordered_json messages = c.session.history;
        ordered_json blocks = ordered_json::array();
        for (const Attachment& a : images) {
            blocks.push_back({{"type", "image"},
                              {"source",
                               {{"type", "base64"},
                                {"media_type", a.mime_type},
                                {"data", types::base64_encode(types::as_bytes(a.bytes))}}}});
        }
        blocks.push_back({{"type", "text"}, {"text", line}});
        if (!messages.empty() && messages.back().is_object()) messages.back()["content"] = std::move(blocks);
        p.add("messages", std::move(messages));
    }
    p.add("max_tokens", c.cmd.max_tokens).add("temperature", c.cmd.temperature);
    if (c.cmd.draft_n) p.add("draft_n", static_cast<unsigned>(*c.cmd.draft_n));
    p.add_opt("jurisdiction", c.cmd.jurisdiction);
    if (c.cmd.require_jurisdiction_receipt) p.add("jurisdiction_receipt", "required");
    return p;
}

std::string cost_text(std::string_view cost_wei) {
    const std::optional<u128> wei = read_plain_u128(cost_wei, 10);
    if (!wei || *wei == 0) return "Free";
    return format_amount(*wei, 18) + " VLKR";
}

std::string jurisdiction_line(const ordered_json& receipt) {
    std::string country = "?";
    std::string blocs;
    std::string kind = "operator-asserted";
    if (const ordered_json* claim = json_member(receipt, "jurisdiction"); claim && claim->is_object()) {
        country = json_member_text(*claim, "country").value_or("?");
        if (const ordered_json* list = json_member(*claim, "blocs"); list && list->is_array()) {
            for (const ordered_json& b : *list) {
                if (!b.is_string()) continue;
                if (!blocs.empty()) blocs += ",";
                blocs += b.get<std::string>();
            }
        }
        if (const auto hash = claim->find("attestation_hash"); hash != claim->end() && !hash->is_null())
            kind = "attestation-bound";
    }
    const std::string place = blocs.empty() ? country : fmt::format("{} ({})", country, blocs);
    return fmt::format("  Jurisdiction: {} \u2014 {} claim, signed receipt", place, kind);
}

namespace {

// The end of a turn that Ctrl-C interrupted: the reply leaves the screen's
// line, "Interrupted", and the model call is waited for a moment. The
// interrupt scope ends first: a further Ctrl-C ends the process, as it does
// at the prompt.
TurnEnd interrupted_turn(const std::shared_ptr<LocalTurnState>& state, std::jthread& worker,
                         InterruptScope& interrupts, frame::Waiting& waiting) {
    std::unique_lock lock(state->mutex);
    state->abandoned = true;
    const bool started = state->printer.started();
    lock.unlock();
    interrupts.end();
    waiting.clear();
    if (started) write_stdout("\n");
    print_blank_line();
    print_warning("Interrupted");
    print_blank_line();
    // The model call gives up within moments, in the render, the prompt
    // evaluation and the generation alike: the prompt comes back once it
    // has, so that the next turn finds the model free. A call that does not
    // end in that time goes on alone (the chat's end ends the process
    // without waiting for it: run_chat) and shows nothing.
    lock.lock();
    const bool ended = state->done_cv.wait_for(lock, kInterruptedCallWait, [&] { return state->done; });
    lock.unlock();
    if (!worker.joinable()) return TurnEnd::Interrupted;  // the call had returned
    if (ended) worker.join();
    else worker.detach();
    return TurnEnd::Interrupted;
}

}  // namespace

TurnEnd local_turn(Conversation& c, std::vector<Attachment> images, frame::Waiting& waiting) {
    auto state = std::make_shared<LocalTurnState>(waiting);
    const model::CancelFlag cancel = model::make_cancel_flag();
    std::vector<model::ChatMessage> messages = chat_messages(c.session.history);
    // Active until the turn is over, saved included: a Ctrl-C in the turn
    // never ends the chat.
    InterruptScope interrupts(cancel);

    std::jthread worker = types::start_thread<std::jthread>([&runtime = c.runtime, id = c.model_id, params = c.params,
                                                             state, cancel, messages = std::move(messages),
                                                             images = std::move(images)]() mutable {
        std::optional<model::ChatReply> reply;
        std::optional<std::string> error;
        try {
            if (images.empty()) {
                sorvane::StreamSender stream = [state](std::string chunk) {
                    std::lock_guard lock(state->mutex);
                    // Nothing more is shown once Ctrl-C has come, even
                    // before the turn has seen it.
                    if (state->abandoned || g_interrupted.load()) return false;
                    return state->printer.add(chunk);
                };
                reply = reply_of(model::local_chat(runtime, id, messages, params, std::move(stream), cancel));
            } else {
                std::vector<model::MediaAttachment> media;
                for (Attachment& a : images) media.push_back({std::vector<std::uint8_t>(a.bytes.begin(), a.bytes.end())});
                reply = model::chat_completion(runtime, id, messages, media, {}, params);
            }
        } catch (const model::ModelError& e) {
            error = turn_failure(e, id);
        } catch (const std::exception& e) {
            error = std::string("Inference error: ") + e.what();
        } catch (...) {
            error = "Inference error: " + sorvane::library_exception_text();
        }
        std::lock_guard lock(state->mutex);
        state->reply = std::move(reply);
        state->error = std::move(error);
        state->done = true;
        state->done_cv.notify_all();
    });

    {
        std::unique_lock lock(state->mutex);
        while (!state->done && !g_interrupted.load()) {
            state->done_cv.wait_for(lock, std::chrono::milliseconds(100));
        }
    }
    // A Ctrl-C that comes while the call ends is one during the turn too:
    // the flag is read once more after the call is done.
    if (g_interrupted.load()) return interrupted_turn(state, worker, interrupts, waiting);
    worker.join();
    hold_for_test("returned");
    // Up to here a Ctrl-C takes the turn back, unless its reply is on the
    // screen already (streamed in): from here on the turn is shown whole
    // and saved, and a Ctrl-C that comes meanwhile only ends the turn as
    // it would have ended anyway.
    if (g_interrupted.load() && !state->printer.started()) {
        return interrupted_turn(state, worker, interrupts, waiting);
    }
    waiting.clear();
    if (state->error) {
        print_warning(*state->error);
        print_blank_line();
        return TurnEnd::Done;
    }
    const model::ChatReply& reply = *state->reply;
    if (state->printer.started()) {
        write_stdout("\n\n");
    } else {
        write_stdout("\n" + terminal_text(types::ensure_ai_prefix(reply.content)) + "\n\n");
    }
    print_field("", painted(style::bold, fmt::format("[{} in, {} out tokens | {:.1f} tok/s | Free (local)]",
                                                     reply.prompt_tokens, reply.completion_tokens,
                                                     reply.tokens_per_second)));
    if (stopped_at_context_end(reply, c.params.max_tokens)) {
        print_warning(fmt::format("The reply stopped at the end of the model's context window: the conversation "
                                  "has filled it, and the next message will not fit. {}",
                                  full_context_hint(c.model_id)));
    }
    print_blank_line();
    hold_for_test("shown");
    finish_turn(c, reply.content);
    return TurnEnd::Done;
}

void network_turn(Conversation& c, const std::string& line, std::vector<Attachment> images,
                  frame::Waiting& waiting) {
    std::string reply;
    std::uint32_t input_tokens = 0;
    std::uint32_t output_tokens = 0;
    std::string cost_wei;
    std::optional<ordered_json> load;
    std::optional<ordered_json> receipt;
    try {
        const ordered_json params = chat_params(c, line, images);
        images.clear();
        if (params.contains("messages")) {
            RichChatResponse rich;
            c.client.call_reading("velkor_chat", params, [&](JsonReader& r) { read_rich_chat_response(r, rich); });
            for (const ordered_json& block : rich.content) {
                if (json_member_text(block, "type") == "text") reply += json_member_text(block, "text").value_or("");
            }
            input_tokens = rich.usage.input_tokens;
            output_tokens = rich.usage.output_tokens;
            cost_wei = std::move(rich.cost_wei);
            load = std::move(rich.load);
            receipt = std::move(rich.velkor_jurisdiction);
        } else {
            ChatResponse plain;
            c.client.call_reading("velkor_chat", params, [&](JsonReader& r) { read_chat_response(r, plain); });
            reply = std::move(plain.output);
            input_tokens = plain.input_tokens;
            output_tokens = plain.output_tokens;
            cost_wei = std::move(plain.cost_wei);
            load = std::move(plain.load);
            receipt = std::move(plain.velkor_jurisdiction);
        }
    } catch (const Error& e) {
        waiting.clear();
        print_warning("Error: " + error_chain_text(e));
        print_blank_line();
        return;
    }
    waiting.clear();
    write_stdout("\n" + terminal_text(types::ensure_ai_prefix(reply)) + "\n\n");
    print_field("", painted(style::bold,
                            fmt::format("[{} in, {} out tokens | {}]", input_tokens, output_tokens, cost_text(cost_wei))));
    if (load) print_field("", "  Load: " + format_load_summary(*load));
    if (receipt) print_field("", jurisdiction_line(*receipt));
    print_blank_line();
    finish_turn(c, reply);
}

}  // namespace velkor::cli::chat
