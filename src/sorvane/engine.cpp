/*
 * Starts a batch engine on its own thread and hands requests to it, and turns chat messages into
 * prompt text. start_batch_engine fills in default options, launches the thread and waits for its
 * start result before returning a handle. send_engine_request then admits requests through an
 * atomic in-flight counter shared with their replies. The counter, the shutdown flag and the
 * thread live in EngineShared, whose destructor stops the engine.
 */
#include "sorvane/engine.hpp"

#include <pthread.h>

#include <future>

#include <fmt/format.h>
#include <llama.h>

#include "sorvane/batching.hpp"
#include "sorvane/settings.hpp"
#include "types/env.hpp"
#include "types/log.hpp"
#include "types/utf8.hpp"

#include <spdlog/spdlog.h>

namespace velkor::sorvane {
namespace {

// The template call takes C strings, which end at the first nul, so the rest of such a message
// would be lost without notice.
void check_no_nul(const std::string& text) {
    const std::size_t p = text.find('\0');
    if (p != std::string::npos) {
        throw EngineError::other("Invalid chat message: nul byte found in provided data at position: " +
                                 std::to_string(p));
    }
}

}  // namespace

StreamChannel make_stream_channel(std::size_t capacity) {
    // A capacity of 0 is raised to 1, so the channel has room for at least one chunk.
    auto [tx, rx] = Channel<std::string>::make(capacity == 0 ? 1 : capacity);
    auto shared_tx = std::make_shared<Channel<std::string>::Sender>(std::move(tx));
    // send hands the value back when it could not be delivered, so the negation makes the sender
    // answer true on success. Copies of the sender share one sending end through the shared
    // pointer.
    StreamSender sender = [shared_tx](std::string chunk) { return !shared_tx->send(std::move(chunk)); };
    return {std::move(sender), std::move(rx)};
}

std::string render_chatml(const std::vector<ChatMessage>& turns) {
    std::string out;
    for (const auto& t : turns) {
        out += "<|im_start|>";
        out += t.role;
        out += '\n';
        out += t.content;
        out += "<|im_end|>\n";
    }
    // The assistant turn is opened but not closed, so the model continues with the answer. An
    // empty list of turns gives just this line.
    out += "<|im_start|>assistant\n";
    return out;
}

std::optional<std::string> apply_builtin_template(const llama_model* model,
                                                  const std::vector<ChatMessage>& turns) {
    std::vector<llama_chat_message> records;
    records.reserve(turns.size());
    for (const auto& t : turns) {
        // The check comes before the template lookup, so a nul byte throws even when the model has
        // no template. The records only point into turns, which therefore must stay unchanged
        // until the template has been applied.
        check_no_nul(t.role);
        check_no_nul(t.content);
        records.push_back(llama_chat_message{t.role.c_str(), t.content.c_str()});
    }
    const char* tmpl = model != nullptr ? llama_model_chat_template(model, nullptr) : nullptr;
    if (tmpl == nullptr) return std::nullopt;
    // A first guess meant to spare a second call: a role of 4 bytes with 100 bytes of content
    // gives 256 + 208 = 464.
    std::size_t hint = 256;
    for (const auto& t : turns) hint += 2 * (t.role.size() + t.content.size());
    std::string buf(hint, '\0');
    std::int32_t n = 0;
    try {
        n = llama_chat_apply_template(tmpl, records.data(), records.size(), true, buf.data(),
                                      static_cast<std::int32_t>(buf.size()));
        // The call returns the full length it needs even when the buffer is too small, so one
        // retry with exactly that size is enough.
        if (n > static_cast<std::int32_t>(buf.size())) {
            buf.resize(static_cast<std::size_t>(n));
            n = llama_chat_apply_template(tmpl, records.data(), records.size(), true, buf.data(),
                                          static_cast<std::int32_t>(buf.size()));
        }
    } catch (...) {
        return std::nullopt;  // a template that fails, like one llama.cpp does not know
    }
    // A negative result means the template could not be applied. The caller treats the empty
    // result as a reason to fall back, not as an error.
    if (n < 0 || n > static_cast<std::int32_t>(buf.size())) return std::nullopt;
    buf.resize(static_cast<std::size_t>(n));
    return buf;
}

std::string render_builtin_prompt(const llama_model* model, const std::vector<ChatMessage>& turns,
                                  const TemplateOptions& /*options*/) {
    auto text = apply_builtin_template(model, turns);
    // A template that renders to nothing but whitespace counts as missing, and the ChatML form is
    // used instead.
    if (text && !types::trim(*text).empty()) return std::move(*text);
    return render_chatml(turns);
}

std::uint64_t spec_max_active(DrafterKind kind) {
    // The environment value, when there is one, overrides the default for every kind of drafter.
    // Without it, an MTP head is limited to 2 and the other kinds have no practical limit.
    if (const auto v = types::env_u64("VELKOR_BATCH_SPEC_MAX_ACTIVE")) return *v;
    return kind == DrafterKind::MtpHead ? 2 : UINT64_MAX;
}

EngineShared::~EngineShared() {
    // The flag is raised before the wake-up, so a thread roused from waiting already finds it set.
    // In the other order it could look too early and wait again.
    if (shutdown_) shutdown_->store(true);
    wake_.interrupt();
    std::lock_guard lock(thread_mutex_);
    if (thread_ && thread_->joinable()) {
        // The last reference can be dropped on the engine thread itself, where a join would wait
        // for its own end.
        if (thread_->get_id() == std::this_thread::get_id()) {
            thread_->detach();  // the engine thread never joins itself
        } else {
            thread_->join();
        }
    }
    thread_.reset();
}

BatchEngine start_batch_engine(std::string model_id, EngineModel model, DrafterConfig drafter,
                               EngineOptions options) {
    if (options.slots == 0) options.slots = max_slots();
    if (options.batch_size == 0) options.batch_size = physical_batch_size();
    if (!options.max_waiting) {
        // Slots and waiting places together add up to kEngineRequestLimit. With as many slots or
        // more nothing may wait, and the comparison keeps the unsigned subtraction from wrapping.
        options.max_waiting = options.slots < kEngineRequestLimit ? kEngineRequestLimit - options.slots : 0;
    }
    if (!options.render) options.render = render_builtin_prompt;
    if (!options.decode) options.decode = [](llama_context* ctx, llama_batch& b) { return llama_decode(ctx, b); };

    auto [tx, rx] = Channel<EngineRequest>::make();
    auto shared = std::make_shared<EngineShared>();
    shared->model_id_ = model_id;
    shared->shutdown_ = std::make_shared<std::atomic<bool>>(false);
    // Made from tx while this function still holds it, since tx moves into the returned handle at
    // the end.
    shared->wake_ = Channel<EngineRequest>::Waker(tx);
    shared->in_flight_ = std::make_shared<std::atomic<std::uint64_t>>(0);
    shared->slots_ = options.slots;
    shared->max_waiting_ = *options.max_waiting;

    auto started = std::make_shared<std::promise<std::optional<EngineError>>>();
    // The future must be taken before the promise moves into the thread's input.
    std::future<std::optional<EngineError>> outcome = started->get_future();
    EngineLoopInput input{model_id, std::move(model), drafter, std::move(options), shared->shutdown_,
                          std::move(rx), std::move(started)};
    // The prefix takes 6 of the 15 bytes, leaving 9 for the model id: "abcdefghijkl" becomes
    // "batch-abcdefghi". A longer name would be rejected as a whole, not shortened.
    const std::string name = ("batch-" + model_id).substr(0, 15);  // the kernel keeps 15 bytes
    try {
        shared->thread_.emplace([name, input = std::move(input)]() mutable {
            ::pthread_setname_np(::pthread_self(), name.c_str());
            // Copied because input is moved into run_batch_engine, while both log messages need
            // the id afterwards.
            const std::string id = input.model_id;
            // Nothing leaves the thread: an exception here would end the program.
            try {
                if (auto error = run_batch_engine(std::move(input))) {
                    log::get(kBatchingLog)->warn("batch engine for {} exited with error: {}", id, error->message());
                }
            } catch (...) {
                log::get(kBatchingLog)->warn("batch engine for {} stopped: {}", id, library_exception_text());
            }
        });
    } catch (const std::system_error& e) {
        throw EngineError::other(std::string("failed to spawn batch scheduler thread: ") + e.what());
    }
    // The start waits for the context: an engine that cannot serve fails the
    // start (and the model's load) instead of every request after it. The
    // thread has ended by then; dropping `shared` joins it.
    if (auto error = outcome.get()) throw std::move(*error);
    return BatchEngine{std::move(tx), std::move(shared)};
}

void send_engine_request(const BatchEngine& engine, EngineRequest request) {
    const EngineShared& shared = *engine.shared;
    const std::uint64_t limit = shared.slots_ + shared.max_waiting_;
    // Adding first and checking afterwards reserves a place in one atomic step, so two senders
    // cannot both take the last one. With 4 slots and 2 waiting places the limit is 6: a sender
    // that reads 5 gets in, one that reads 6 does not.
    std::uint64_t before = shared.in_flight_->fetch_add(1);
    // When full, queued requests whose callers have left are dropped first. The sender then gives
    // back its place and takes a new one, to read the count as it stands after that.
    if (before >= limit && engine.requests.discard_if(caller_departed) > 0) {
        shared.in_flight_->fetch_sub(1);
        before = shared.in_flight_->fetch_add(1);
    }
    if (before >= limit) {
        shared.in_flight_->fetch_sub(1);
        // A stopped engine is thrown as an error, because waiting for room would never help. A
        // queue that is merely full is answered through the request's own reply, and the function
        // returns normally.
        if (engine.requests.receiver_gone()) {
            throw EngineError::other(fmt::format("batch engine for {} is no longer running", shared.model_id()));
        }
        request.reply.fail(EngineError::queue_full("batched", before - shared.slots_, shared.max_waiting_));
        return;
    }
    // From here the reply carries the count, so the failure path below does not subtract it
    // itself.
    request.reply.count_in(shared.in_flight_);
    if (auto back = engine.requests.send(std::move(request))) {
        back.reset();  // the request goes, closing its reply and stream
        throw EngineError::other(fmt::format("batch engine for {} is no longer running", shared.model_id()));
    }
}

}  // namespace velkor::sorvane
