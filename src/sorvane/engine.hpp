#pragma once
// The continuous-batching engine of one loaded model: a thread of its own
// ("batch-" + model id) that owns the model's llama.cpp context, its slots and
// the KV pool they share, and that takes work only through a channel. Each
// request is answered once through its own reply channel; visible text can be
// streamed through a bounded channel that the caller creates.
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "sorvane/channel.hpp"
#include "sorvane/records.hpp"
#include "sorvane/stream.hpp"

struct llama_model;
struct llama_context;
struct llama_batch;
struct mtmd_context;

namespace velkor::sorvane {

// One request, moved whole into the engine.
struct EngineRequest {
    ChatInput input;
    GenerationParams params;
    std::vector<std::vector<std::uint8_t>> media;  // image or audio files, in marker order
    StreamSender stream;                           // empty: nothing is streamed
    ReplySender reply;
};

// A bounded text-chunk channel: the engine sends into `sender` (waiting while
// the channel is full), the caller reads `receiver` until it ends.
struct StreamChannel {
    StreamSender sender;
    Channel<std::string>::Receiver receiver;
};
StreamChannel make_stream_channel(std::size_t capacity);

// What the loaded model hands to its engine. The engine thread keeps
// `keep_alive` (which owns the model and the projector) until it ends.
struct EngineModel {
    llama_model* model = nullptr;
    mtmd_context* projector = nullptr;  // present when the model takes media; its marker is mtmd's default
    std::uint32_t n_ctx = 0;            // 0 means 8192
    bool thinking_default = false;
    std::shared_ptr<void> keep_alive;
};

// The drafter of speculative decoding: a separate model, or the target's own
// MTP head when `model` is absent. The engine drafts up to `draft_n` tokens
// per speculating slot and step (a request's own draft length caps it) and
// verifies them in the same batch as the other slots' rows.
enum class DrafterKind : std::int32_t { MtpHead = 0, DFlash = 1, DSpark = 2 };
struct DrafterConfig {
    bool present = false;
    llama_model* model = nullptr;  // absent: the target drafts for itself
    DrafterKind kind = DrafterKind::MtpHead;
    std::uint8_t draft_n = 0;
};

// Options of chat-template rendering inside admission.
struct TemplateOptions {
    bool thinking = false;
    std::optional<std::string> arguments_json;  // {"<effort key>":"<level>"} when thinking with an effort
    std::function<bool()> cancelled;            // whether the request's caller has stopped waiting
};
// Renders chat turns into a prompt; throws EngineError (Other "Invalid chat
// message: ...") for turns the template cannot take.
using PromptRenderer = std::function<std::string(const llama_model* model,
                                                 const std::vector<ChatMessage>& turns,
                                                 const TemplateOptions& options)>;
// The model's built-in template applied to the turns (llama.cpp's own template
// engine, assistant prompt appended); nothing when the model has none or it
// fails. Throws EngineError (Other "Invalid chat message: ...") for a NUL byte.
std::optional<std::string> apply_builtin_template(const llama_model* model,
                                                  const std::vector<ChatMessage>& turns);
// The model's built-in template (llama.cpp's own application), falling back to
// ChatML when there is none or it renders nothing.
std::string render_builtin_prompt(const llama_model* model, const std::vector<ChatMessage>& turns,
                                  const TemplateOptions& options);
// The ChatML layout of the turns, ending with the assistant's opening line.
std::string render_chatml(const std::vector<ChatMessage>& turns);

// Decodes one batch; the default is llama_decode. Tests replace it to make a
// decode fail on purpose.
using DecodeFunction = std::function<std::int32_t(llama_context* ctx, llama_batch& batch)>;

struct EngineOptions {
    std::uint64_t slots = 0;        // 0: VELKOR_MAX_SLOTS
    std::uint64_t batch_size = 0;   // 0: VELKOR_PHYSICAL_BATCH
    // Requests that may wait while every slot is busy; one more is refused
    // with the queue-full error at once. Unset: the model's request limit of
    // 64 less the slots.
    std::optional<std::uint64_t> max_waiting;
    std::optional<std::int32_t> threads;  // unset: llama.cpp's default
    PromptRenderer render;                // unset: render_builtin_prompt
    DecodeFunction decode;                // unset: llama_decode
};

// Requests in flight per model (seated and waiting) that the runtime's queue
// admits; the engine's waiting room is what the slots leave of it.
inline constexpr std::uint64_t kEngineRequestLimit = 64;

// The engine's shared record: dropping the last reference stops the engine
// and waits for its thread, which first answers its seated requests.
struct EngineShared {
    EngineShared() = default;
    EngineShared(const EngineShared&) = delete;
    EngineShared& operator=(const EngineShared&) = delete;
    ~EngineShared();

    const std::string& model_id() const { return model_id_; }

    std::string model_id_;
    std::shared_ptr<std::atomic<bool>> shutdown_;
    Channel<EngineRequest>::Waker wake_;  // interrupts the engine's idle wait
    // Requests sent and not yet answered, seated or waiting.
    std::shared_ptr<std::atomic<std::uint64_t>> in_flight_;
    std::uint64_t slots_ = 0;
    std::uint64_t max_waiting_ = 0;
    std::mutex thread_mutex_;
    std::optional<std::jthread> thread_;
};

// The handle of a running engine: the request sender and the shared record.
// Dropping the last copy of `shared` shuts the engine down.
class BatchEngine {
public:
    Channel<EngineRequest>::Sender requests;
    std::shared_ptr<EngineShared> shared;

    const std::string& model_id() const { return shared->model_id(); }
    std::uint64_t slots() const { return shared->slots_; }
};

// Starts the engine thread. Throws EngineError (Other "failed to spawn batch
// scheduler thread: ...") when the thread cannot be created.
BatchEngine start_batch_engine(std::string model_id, EngineModel model, DrafterConfig drafter,
                               EngineOptions options = {});

// Whether the request's caller has stopped waiting for its reply.
inline bool caller_departed(const EngineRequest& request) {
    return request.reply && request.reply.receiver_gone();
}

// Hands a request to the engine without blocking. When every slot is busy
// and the waiting room is full, the request is answered with QueueFull at
// once; requests still queued whose callers have gone make room first.
// Throws EngineError (Other "batch engine for {id} is no longer
// running") when the engine thread has ended; the request is dropped.
void send_engine_request(const BatchEngine& engine, EngineRequest request);

// VELKOR_BATCH_SPEC_MAX_ACTIVE, read on every call: unset or unreadable gives
// 2 for an MTP head and no limit for the DFlash and DSpark drafters.
std::uint64_t spec_max_active(DrafterKind kind);

}  // namespace velkor::sorvane
