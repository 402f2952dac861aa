#include "model/template_guard.hpp"

#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string_view>

#include <common.h>
#include <llama.h>

#include "model/bounded_child.hpp"
#include "model/log.hpp"
#include "sorvane/fault_net.hpp"

namespace velkor::model {
namespace {

using bounded::Bound;
using bounded::ChildRun;
using bounded::Decoder;
using bounded::Encoder;
using bounded::Record;

// The bounds of one template step (the set-up, or one turn's rendering). A
// real template (tool lists, long conversations) sets up and renders in well
// under a second of CPU time; the CPU limit leaves room for a slow machine
// many times over. CPU time, not the clock, is what counts, so a busy machine
// does not fail a good template; the clock limit only ends a child that
// makes progress too slowly to be of use. A worker whose CPU time stands
// still for seconds computes nothing at all: it was stopped, or is stuck on
// a lock that another thread of this process held when it was forked.
const bounded::Limits kLimits{10, std::chrono::seconds{120}, rlim_t{1} << 30, std::chrono::seconds{3}};
const bounded::Names kNames{"the template", "the template step", "the template engine"};
// Of the limits, only what the template's own work meets (its CPU time, its
// memory) gives it up for the rest of the process: a real template needs a
// small part of either, however busy the machine, and a runaway template
// would meet them on every turn. A worker that stood still (a stop
// signal, a lock held when it was forked, a machine that swaps) or ran past
// the clock (a machine that leaves it too little CPU) tells nothing of the
// template: that turn falls back, and the next has a new worker.

std::string encode(const common_chat_params& p) {
    Encoder e;
    e.u64(static_cast<std::uint64_t>(p.format));
    e.text(p.prompt);
    e.text(p.grammar);
    e.byte(p.grammar_lazy ? 1 : 0);
    e.text(p.generation_prompt);
    e.byte(p.supports_thinking ? 1 : 0);
    e.text(p.thinking_start_tag);
    e.texts(p.thinking_end_tags);
    e.u64(p.grammar_triggers.size());
    for (const auto& t : p.grammar_triggers) {
        e.u64(static_cast<std::uint64_t>(t.type));
        e.text(t.value);
        e.i32(t.token);
    }
    e.texts(p.preserved_tokens);
    e.texts(p.additional_stops);
    e.text(p.parser);
    e.u64(p.message_delimiters.delimiters.size());
    for (const auto& d : p.message_delimiters.delimiters) {
        e.u64(static_cast<std::uint64_t>(d.role));
        e.text(d.delimiter);
        e.u64(d.tokens.size());
        for (const llama_token t : d.tokens) e.i32(t);
    }
    return e.take();
}

common_chat_params decode(std::string_view bytes) {
    Decoder d(bytes);
    common_chat_params p;
    p.format = static_cast<common_chat_format>(d.u64());
    p.prompt = d.text();
    p.grammar = d.text();
    p.grammar_lazy = d.byte() != 0;
    p.generation_prompt = d.text();
    p.supports_thinking = d.byte() != 0;
    p.thinking_start_tag = d.text();
    p.thinking_end_tags = d.texts();
    p.grammar_triggers.resize(d.count());
    for (auto& t : p.grammar_triggers) {
        t.type = static_cast<common_grammar_trigger_type>(d.u64());
        t.value = d.text();
        t.token = d.i32();
    }
    p.preserved_tokens = d.texts();
    p.additional_stops = d.texts();
    p.parser = d.text();
    p.message_delimiters.delimiters.resize(d.count());
    for (auto& m : p.message_delimiters.delimiters) {
        m.role = static_cast<common_chat_role>(d.u64());
        m.delimiter = d.text();
        m.tokens.resize(d.count());
        for (auto& t : m.tokens) t = d.i32();
    }
    if (!d.done()) throw TemplateFailure("the template step sent a record longer than its result");
    return p;
}

// ---------------------------------------------------------------- the request

// Every field of the inputs crosses to the worker: one that a newer llama.cpp
// adds must be carried too, or its templates would render without it.
static_assert(sizeof(common_chat_templates_inputs) == 208 && sizeof(common_chat_msg) == 208,
              "common_chat_templates_inputs changed: carry its new fields across in encode_inputs");

std::string encode_inputs(const common_chat_templates_inputs& in) {
    Encoder e;
    e.u64(in.messages.size());
    for (const auto& m : in.messages) {
        e.text(m.role);
        e.text(m.content);
        e.u64(m.content_parts.size());
        for (const auto& part : m.content_parts) {
            e.text(part.type);
            e.text(part.text);
        }
        e.u64(m.tool_calls.size());
        for (const auto& call : m.tool_calls) {
            e.text(call.name);
            e.text(call.arguments);
            e.text(call.id);
        }
        e.text(m.reasoning_content);
        e.text(m.tool_name);
        e.text(m.tool_call_id);
    }
    e.text(in.grammar);
    e.text(in.json_schema);
    e.byte(in.add_generation_prompt ? 1 : 0);
    e.u64(static_cast<std::uint64_t>(in.continue_final_message));
    e.byte(in.use_jinja ? 1 : 0);
    e.u64(in.tools.size());
    for (const auto& t : in.tools) {
        e.text(t.name);
        e.text(t.description);
        e.text(t.parameters);
    }
    e.u64(static_cast<std::uint64_t>(in.tool_choice));
    e.byte(in.parallel_tool_calls ? 1 : 0);
    e.u64(static_cast<std::uint64_t>(in.reasoning_format));
    e.byte(in.enable_thinking ? 1 : 0);
    e.u64(static_cast<std::uint64_t>(in.now.time_since_epoch().count()));
    e.u64(in.chat_template_kwargs.size());
    for (const auto& [name, value] : in.chat_template_kwargs) {
        e.text(name);
        e.text(value);
    }
    e.byte(in.add_bos ? 1 : 0);
    e.byte(in.add_eos ? 1 : 0);
    e.byte(in.force_pure_content ? 1 : 0);
    return e.take();
}

common_chat_templates_inputs decode_inputs(std::string_view bytes) {
    Decoder d(bytes);
    common_chat_templates_inputs in;
    in.messages.resize(d.count());
    for (auto& m : in.messages) {
        m.role = d.text();
        m.content = d.text();
        m.content_parts.resize(d.count());
        for (auto& part : m.content_parts) {
            part.type = d.text();
            part.text = d.text();
        }
        m.tool_calls.resize(d.count());
        for (auto& call : m.tool_calls) {
            call.name = d.text();
            call.arguments = d.text();
            call.id = d.text();
        }
        m.reasoning_content = d.text();
        m.tool_name = d.text();
        m.tool_call_id = d.text();
    }
    in.grammar = d.text();
    in.json_schema = d.text();
    in.add_generation_prompt = d.byte() != 0;
    in.continue_final_message = static_cast<common_chat_continuation>(d.u64());
    in.use_jinja = d.byte() != 0;
    in.tools.resize(d.count());
    for (auto& t : in.tools) {
        t.name = d.text();
        t.description = d.text();
        t.parameters = d.text();
    }
    in.tool_choice = static_cast<common_chat_tool_choice>(d.u64());
    in.parallel_tool_calls = d.byte() != 0;
    in.reasoning_format = static_cast<common_reasoning_format>(d.u64());
    in.enable_thinking = d.byte() != 0;
    in.now = std::chrono::system_clock::time_point(
        std::chrono::system_clock::duration(static_cast<std::chrono::system_clock::rep>(d.u64())));
    const std::size_t kwargs = d.count();
    for (std::size_t i = 0; i < kwargs; ++i) {
        std::string name = d.text();
        in.chat_template_kwargs[std::move(name)] = d.text();
    }
    in.add_bos = d.byte() != 0;
    in.add_eos = d.byte() != 0;
    in.force_pure_content = d.byte() != 0;
    if (!d.done()) throw TemplateFailure("the template step received a request longer than its inputs");
    return in;
}

// ---------------------------------------------------------------- templates that failed

// What the set-up reads besides the template: the begin and end token texts,
// and whether the vocabulary adds them (a rendering drops a leading begin
// token then), so that models that share all of it share one worker.
std::string setup_key(const llama_model* model, const std::string& source) {
    std::string key = source;
    if (model != nullptr) {
        const llama_vocab* vocab = llama_model_get_vocab(model);
        for (const llama_token t : {llama_vocab_bos(vocab), llama_vocab_eos(vocab)}) {
            key += '\0';
            if (t != LLAMA_TOKEN_NULL) key += common_token_to_piece(vocab, t, true);
        }
        key += '\0';
        key += llama_vocab_get_add_bos(vocab) ? '1' : '0';
        key += llama_vocab_get_add_eos(vocab) ? '1' : '0';
    }
    return key;
}

// Templates not applied again: their set-up failed, or they ran into a
// limit. Key -> why.
std::mutex g_failed_mutex;
std::map<std::string, std::string> g_failed;

std::optional<std::string> failed_template(const std::string& key) {
    std::lock_guard lock(g_failed_mutex);
    const auto it = g_failed.find(key);
    if (it == g_failed.end()) return std::nullopt;
    return it->second;
}

// Whether the template was not remembered before.
bool remember_failed(const std::string& key, const std::string& why) {
    std::lock_guard lock(g_failed_mutex);
    return g_failed.emplace(key, why).second;
}

// The id that the model host loaded a model under, for the warnings.
std::string model_id_of(const llama_model* model) {
    if (auto id = sorvane::model_handle_id(model)) return *id;
    char name[256] = {};
    if (model != nullptr && llama_model_meta_val_str(model, "general.name", name, sizeof name) > 0) return name;
    return "(unnamed)";
}

// ---------------------------------------------------------------- the workers

// One worker per set-up key, its renders one at a time. The table lives as
// long as the process (workers end with it on their own).
struct Slot {
    std::mutex mutex;
    std::condition_variable freed;
    bool busy = false;  // a caller holds the slot (Hold)
    std::unique_ptr<bounded::Worker> worker;
};

// The slot held by one caller, for a set-up or a render. A caller whose
// cancel comes while it waits for another caller's render stops waiting.
class Hold {
public:
    Hold(Slot& slot, const bounded::Cancel& cancel) : slot_(slot) {
        std::unique_lock lock(slot.mutex);
        while (slot.busy) {
            if (cancel()) throw TemplateFailure("interrupted");
            slot.freed.wait_for(lock, std::chrono::milliseconds(20));
        }
        slot.busy = true;
    }
    ~Hold() {
        {
            std::lock_guard lock(slot_.mutex);
            slot_.busy = false;
        }
        slot_.freed.notify_one();
    }
    Hold(const Hold&) = delete;
    Hold& operator=(const Hold&) = delete;

private:
    Slot& slot_;
};

std::mutex g_slots_mutex;

std::shared_ptr<Slot> slot_for(const std::string& key) {
    static auto* slots = new std::map<std::string, std::shared_ptr<Slot>>;
    std::lock_guard lock(g_slots_mutex);
    auto& slot = (*slots)[key];
    if (!slot) slot = std::make_shared<Slot>();
    return slot;
}

// With the slot held: the slot's running worker, started when there is
// none. The set-up and the renders run in the child alone.
bounded::Worker& worker_of(Slot& slot, const llama_model* model, const std::string& source) {
    if (slot.worker && !slot.worker->running()) slot.worker.reset();
    if (!slot.worker) {
        auto templates = std::make_shared<common_chat_templates_ptr>();
        slot.worker = std::make_unique<bounded::Worker>(
            kLimits, kNames, [templates, model, source] { *templates = common_chat_templates_init(model, source); },
            [templates](std::string_view request) {
                return encode(common_chat_templates_apply(templates->get(), decode_inputs(request)));
            });
    }
    return *slot.worker;
}

}  // namespace

void start_chat_template_worker(const llama_model* model, const std::string& model_id) {
    if (!model_id.empty()) sorvane::name_model_handle(model, model_id);
    const char* source = llama_model_chat_template(model, nullptr);
    if (source == nullptr || *source == '\0') return;
    const std::string key = setup_key(model, source);
    if (failed_template(key)) return;
    const auto slot = slot_for(key);
    const Hold hold(*slot, nullptr);
    try {
        worker_of(*slot, model, source);
    } catch (const bounded::Failure&) {
        // The first turn tries again, and says why when it cannot.
    }
}

common_chat_params apply_chat_template_bounded(const llama_model* model, const std::string& source,
                                               const common_chat_templates_inputs& inputs,
                                               const bounded::Cancel& cancel) {
    const std::string key = setup_key(model, source);
    if (auto why = failed_template(key)) throw TemplateFailure(*why);
    const std::string request = encode_inputs(inputs);
    ChildRun run;
    bool set_up = false;
    {
        const auto slot = slot_for(key);
        const Hold hold(*slot, cancel);
        // Another caller's turn may have found the template failing meanwhile.
        if (auto why = failed_template(key)) throw TemplateFailure(*why);
        try {
            bounded::Worker& worker = worker_of(*slot, model, source);
            run = worker.request(request, cancel);
            set_up = worker.set_up();
        } catch (const bounded::CouldNotStart& e) {
            // No process to be had (the limit on processes): no fault of the
            // template's, which the next turn tries again. This turn's prompt
            // is laid out without it, and the user is told so.
            model_logger(kLogRuntime)
                ->warn("Model {} chat template could not be applied ({}) \xE2\x80\x94 using the built-in prompt "
                       "layout for this turn",
                       model_id_of(model), e.what());
            throw TemplateFailure(e.what());
        } catch (const bounded::Failure& e) {
            throw TemplateFailure(e.what());
        }
        if (!slot->worker->running()) slot->worker.reset();
    }
    bounded::replay_lines(run.records);
    for (const Record& r : run.records) {
        if (r.tag == bounded::kResult && !run.stopped) {
            try {
                return decode(r.payload);
            } catch (const bounded::Failure& e) {
                throw TemplateFailure(e.what());
            }
        }
    }
    auto [why, the_templates_own] = bounded::ending_of(run, kLimits, kNames);
    const bool at_limit = run.bound == Bound::Cpu || run.bound == Bound::Memory;
    if ((!set_up && the_templates_own) || at_limit) {
        if (remember_failed(key, why) && at_limit) {
            model_logger(kLogRuntime)
                ->warn("Model {} chat template stopped ({}) \xE2\x80\x94 using the built-in prompt layout for the "
                       "rest of this run",
                       model_id_of(model), why);
        }
    }
    throw TemplateFailure(why);
}

}  // namespace velkor::model
