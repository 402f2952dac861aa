#pragma once
// The small channels that connect callers with an engine thread: a
// multi-producer queue (unbounded, or bounded with a blocking send) that knows
// when its receiver or all of its senders are gone, and the one-shot reply of
// one request.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <utility>

#include "sorvane/records.hpp"

namespace velkor::sorvane {

template <typename T>
class Channel {
    struct State {
        std::mutex mutex;
        std::condition_variable readable;
        std::condition_variable writable;
        std::deque<T> items;
        std::size_t capacity = 0;  // 0: unbounded
        std::size_t senders = 0;
        bool receiver_gone = false;
        bool interrupted = false;
    };

    template <typename Pred>
    static std::size_t discard_from(State& state, Pred& drop) {
        std::deque<T> dropped;
        {
            std::lock_guard lock(state.mutex);
            auto kept = state.items.begin();
            for (auto it = state.items.begin(); it != state.items.end(); ++it) {
                if (drop(std::as_const(*it))) {
                    dropped.push_back(std::move(*it));
                    continue;
                }
                if (kept != it) *kept = std::move(*it);
                ++kept;
            }
            if (dropped.empty()) return 0;
            state.items.erase(kept, state.items.end());
            state.writable.notify_all();
        }
        return dropped.size();
    }

public:
    class Waker;
    // The sending end; copies share the channel and count as senders.
    class Sender {
    public:
        Sender() = default;
        Sender(const Sender& o) : state_(o.state_) { attach(); }
        Sender(Sender&& o) noexcept : state_(std::move(o.state_)) {}
        Sender& operator=(Sender o) noexcept {
            std::swap(state_, o.state_);
            return *this;
        }
        ~Sender() { detach(); }

        // Queues the value, waiting while a bounded channel is full. Gives the
        // value back when the receiver is gone.
        std::optional<T> send(T value) const {
            if (!state_) return value;
            std::unique_lock lock(state_->mutex);
            state_->writable.wait(lock, [&] {
                return state_->receiver_gone || state_->capacity == 0 ||
                       state_->items.size() < state_->capacity;
            });
            if (state_->receiver_gone) return value;
            state_->items.push_back(std::move(value));
            state_->readable.notify_one();
            return std::nullopt;
        }
        bool receiver_gone() const {
            if (!state_) return true;
            std::lock_guard lock(state_->mutex);
            return state_->receiver_gone;
        }
        // Takes the queued values that `drop` picks out of the channel (they
        // are destroyed once it is unlocked); how many went.
        template <typename Pred>
        std::size_t discard_if(Pred drop) const {
            return state_ ? discard_from(*state_, drop) : 0;
        }
        explicit operator bool() const { return state_ != nullptr; }

    private:
        friend class Channel;
        friend class Waker;
        explicit Sender(std::shared_ptr<State> s) : state_(std::move(s)) { attach(); }
        void attach() {
            if (!state_) return;
            std::lock_guard lock(state_->mutex);
            ++state_->senders;
        }
        void detach() {
            if (!state_) return;
            std::lock_guard lock(state_->mutex);
            if (--state_->senders == 0) state_->readable.notify_all();
            state_.reset();
        }
        std::shared_ptr<State> state_;
    };

    // Wakes a waiting receiver without sending anything; does not count as a
    // sender.
    class Waker {
    public:
        Waker() = default;
        explicit Waker(const Sender& s) : state_(s.state_) {}
        void interrupt() const {
            if (!state_) return;
            std::lock_guard lock(state_->mutex);
            state_->interrupted = true;
            state_->readable.notify_all();
        }

    private:
        std::shared_ptr<State> state_;
    };

    // The receiving end; dropping it makes every later send fail.
    class Receiver {
    public:
        Receiver() = default;
        Receiver(Receiver&&) noexcept = default;
        Receiver& operator=(Receiver&& o) noexcept {
            close();
            state_ = std::move(o.state_);
            return *this;
        }
        Receiver(const Receiver&) = delete;
        ~Receiver() { close(); }

        enum class Status { Value, Empty, Disconnected };
        struct Received {
            Status status = Status::Empty;
            std::optional<T> value;
        };

        Received try_recv() { return recv_until(std::nullopt); }
        // Waits until a value arrives, every sender is gone, the channel is
        // interrupted or the deadline passes.
        Received recv_until(std::optional<std::chrono::steady_clock::time_point> deadline) {
            std::unique_lock lock(state_->mutex);
            const auto ready = [&] {
                return !state_->items.empty() || state_->senders == 0 || state_->interrupted;
            };
            if (deadline) state_->readable.wait_until(lock, *deadline, ready);
            state_->interrupted = false;
            if (!state_->items.empty()) {
                Received r{Status::Value, std::move(state_->items.front())};
                state_->items.pop_front();
                state_->writable.notify_one();
                return r;
            }
            return {state_->senders == 0 ? Status::Disconnected : Status::Empty, std::nullopt};
        }
        // Takes the queued values that `drop` picks out of the channel (they
        // are destroyed once it is unlocked); how many went.
        template <typename Pred>
        std::size_t discard_if(Pred drop) {
            return state_ ? discard_from(*state_, drop) : 0;
        }
        // Waits for the next value; nothing once every sender is gone.
        std::optional<T> recv() {
            for (;;) {
                auto r = recv_until(std::chrono::steady_clock::time_point::max());
                if (r.status == Status::Value) return std::move(r.value);
                if (r.status == Status::Disconnected) return std::nullopt;
            }
        }
        void close() {
            if (!state_) return;
            std::deque<T> dropped;
            {
                std::lock_guard lock(state_->mutex);
                state_->receiver_gone = true;
                dropped.swap(state_->items);
                state_->writable.notify_all();
            }
            state_.reset();
        }

    private:
        friend class Channel;
        explicit Receiver(std::shared_ptr<State> s) : state_(std::move(s)) {}
        std::shared_ptr<State> state_;
    };

    // capacity 0: unbounded.
    static std::pair<Sender, Receiver> make(std::size_t capacity = 0) {
        auto s = std::make_shared<State>();
        s->capacity = capacity;
        return {Sender(s), Receiver(s)};
    }
};

// Thrown by ReplyReceiver::get when the engine let go of a request without
// answering it.
class RequestDropped : public std::runtime_error {
public:
    RequestDropped() : std::runtime_error("batch engine dropped the request") {}
};

// The engine's end of a one-shot reply. Dropping it unanswered tells the
// caller the request was dropped.
class ReplySender {
public:
    ReplySender() = default;
    ReplySender(ReplySender&&) noexcept = default;
    ReplySender& operator=(ReplySender&& o) noexcept {
        release();
        promise_ = std::move(o.promise_);
        alive_ = std::move(o.alive_);
        in_flight_ = std::move(o.in_flight_);
        return *this;
    }
    ~ReplySender() { release(); }

    void send(EngineReply reply) {
        if (!alive_) return;
        auto promise = take();
        promise.set_value(std::move(reply));
    }
    void fail(const EngineError& error) {
        if (!alive_) return;
        auto promise = take();
        promise.set_exception(std::make_exception_ptr(error));
    }
    // The caller dropped its receiver: nobody waits for the answer.
    bool receiver_gone() const { return !alive_ || !alive_->load(); }
    explicit operator bool() const { return alive_ != nullptr; }

    // Counts the request in an engine's in-flight total until it is answered.
    void count_in(std::shared_ptr<std::atomic<std::uint64_t>> counter) { in_flight_ = std::move(counter); }

private:
    friend std::pair<ReplySender, class ReplyReceiver> make_reply_channel();
    std::promise<EngineReply> take() {
        if (in_flight_) in_flight_->fetch_sub(1);
        in_flight_.reset();
        alive_.reset();
        return std::move(promise_);
    }
    void release() {
        if (alive_) (void)take();  // the promise breaks as it goes
    }
    std::promise<EngineReply> promise_;
    std::shared_ptr<std::atomic<bool>> alive_;
    std::shared_ptr<std::atomic<std::uint64_t>> in_flight_;
};

// The caller's end of a one-shot reply; dropping it cancels the request.
class ReplyReceiver {
public:
    ReplyReceiver(ReplyReceiver&&) noexcept = default;
    ReplyReceiver& operator=(ReplyReceiver&&) noexcept = default;
    ~ReplyReceiver() {
        if (alive_) alive_->store(false);
    }

    // Waits for the answer. Throws EngineError, or RequestDropped.
    EngineReply get() {
        try {
            return future_.get();
        } catch (const std::future_error&) {
            throw RequestDropped();
        }
    }
    // Whether the answer has arrived (or the request was dropped).
    bool ready() const { return future_.wait_for(std::chrono::seconds(0)) == std::future_status::ready; }
    // Waits at most `d` for the answer; whether it has arrived.
    bool wait_for(std::chrono::milliseconds d) const { return future_.wait_for(d) == std::future_status::ready; }

private:
    friend std::pair<ReplySender, ReplyReceiver> make_reply_channel();
    ReplyReceiver(std::future<EngineReply> f, std::shared_ptr<std::atomic<bool>> alive)
        : future_(std::move(f)), alive_(std::move(alive)) {}
    std::future<EngineReply> future_;
    std::shared_ptr<std::atomic<bool>> alive_;
};

inline std::pair<ReplySender, ReplyReceiver> make_reply_channel() {
    std::promise<EngineReply> promise;
    auto future = promise.get_future();
    auto alive = std::make_shared<std::atomic<bool>>(true);
    ReplySender sender;
    sender.promise_ = std::move(promise);
    sender.alive_ = alive;
    return {std::move(sender), ReplyReceiver(std::move(future), std::move(alive))};
}

}  // namespace velkor::sorvane
