// The template step's worker: one child per template that sets up once and
// renders every turn, rendering exactly what llama.cpp renders in process,
// and replaced by a fresh one after a turn that it could not render.
#include <gtest/gtest.h>

#include <dirent.h>

#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <future>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include <chat.h>

#include "log_capture.hpp"
#include "model/batched.hpp"
#include "model/llama_handles.hpp"
#include "model/log.hpp"
#include "model/runtime.hpp"
#include "template_models.hpp"
#include "model/template_guard.hpp"
#include "support/scoped_env.hpp"
#include "support/temp_dir.hpp"
#include "support/tiny_gguf.hpp"

namespace velkor::model {
namespace {

namespace fs = std::filesystem;

// The children of this process, from every thread's list.
std::vector<pid_t> children() {
    std::vector<pid_t> out;
    DIR* tasks = ::opendir("/proc/self/task");
    if (tasks == nullptr) return out;
    while (const dirent* e = ::readdir(tasks)) {
        if (e->d_name[0] == '.') continue;
        std::ifstream list(std::string("/proc/self/task/") + e->d_name + "/children");
        for (pid_t pid = 0; list >> pid;) out.push_back(pid);
    }
    ::closedir(tasks);
    std::sort(out.begin(), out.end());
    return out;
}

// A field of a process's stat line after its name: 0 the state letter, 11 and
// 12 its user and system CPU time in clock ticks. Empty when it is gone.
std::string stat_field(pid_t pid, int field) {
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string line;
    std::getline(stat, line);
    const auto close = line.rfind(')');
    if (close == std::string::npos) return {};
    std::istringstream rest(line.substr(close + 1));
    std::string value;
    for (int i = 0; i <= field && rest >> value; ++i) {
    }
    return value;
}

// A child that ended and was never reaped.
bool is_zombie(pid_t pid) { return stat_field(pid, 0) == "Z"; }

long long cpu_ticks(pid_t pid) { return std::stoll(stat_field(pid, 11)) + std::stoll(stat_field(pid, 12)); }

// Stops the process as a stop signal does (a debugger, Ctrl-Z), and waits
// until it stands still.
void stop(pid_t pid) {
    ASSERT_EQ(::kill(pid, SIGSTOP), 0);
    while (stat_field(pid, 0) != "T") std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

// Template text that computes for hours without taking memory (a range
// of a billion would run out of memory first).
const std::string kSpin = "{% for i in range(100000) %}{% for j in range(100000) %}{% endfor %}{% endfor %}";

// The warnings that a template is not applied again.
std::size_t given_up(const testing::LogCapture& log) {
    std::size_t n = 0;
    for (const auto& line : log.lines()) n += line.find("for the rest of this run") != std::string::npos ? 1 : 0;
    return n;
}

// Every field of a template result, one per line.
std::string fields(const common_chat_params& p) {
    std::ostringstream o;
    o << "format " << p.format << "\nprompt " << p.prompt << "\ngrammar " << p.grammar << "\nlazy " << p.grammar_lazy
      << "\ngeneration prompt " << p.generation_prompt << "\nthinking " << p.supports_thinking << ' '
      << p.thinking_start_tag;
    for (const auto& t : p.thinking_end_tags) o << " end " << t;
    for (const auto& t : p.grammar_triggers) o << "\ntrigger " << t.type << ' ' << t.value << ' ' << t.token;
    for (const auto& t : p.preserved_tokens) o << "\npreserved " << t;
    for (const auto& t : p.additional_stops) o << "\nstop " << t;
    o << "\nparser " << p.parser;
    for (const auto& d : p.message_delimiters.delimiters) {
        o << "\ndelimiter " << d.role << ' ' << d.delimiter;
        for (const auto t : d.tokens) o << ' ' << t;
    }
    return o.str();
}

class TemplateWorker : public ::testing::Test {
protected:
    // The workers started since the test began.
    std::vector<pid_t> workers() const {
        std::vector<pid_t> out;
        for (const pid_t pid : children()) {
            if (std::find(before_.begin(), before_.end(), pid) == before_.end()) out.push_back(pid);
        }
        return out;
    }

    LlamaModelPtr model_with(std::optional<std::string> chat_template) {
        return models_.with(std::move(chat_template));
    }

    static std::string source_of(const llama_model* model) { return llama_model_chat_template(model, nullptr); }

    // What llama.cpp renders in this process.
    static std::string in_process(const llama_model* model, const common_chat_templates_inputs& inputs) {
        const auto templates = common_chat_templates_init(model, source_of(model));
        return fields(common_chat_templates_apply(templates.get(), inputs));
    }

    static std::string bounded(const llama_model* model, const common_chat_templates_inputs& inputs,
                               const bounded::Cancel& cancel = nullptr) {
        return fields(apply_chat_template_bounded(model, source_of(model), inputs, cancel));
    }

    // The rendering, or why there was none.
    static std::string bounded_or_why(const llama_model* model, const common_chat_templates_inputs& inputs) {
        try {
            return bounded(model, inputs);
        } catch (const std::exception& e) {
            return std::string("failed: ") + e.what();
        }
    }

    static common_chat_templates_inputs turns(const std::string& messages_json) {
        common_chat_templates_inputs in;
        in.messages = common_chat_msgs_parse_oaicompat(common_json::parse(messages_json));
        in.add_generation_prompt = true;
        in.use_jinja = true;
        return in;
    }

    testing::TemplateModels models_;
    std::vector<pid_t> before_ = children();
};

// Every input reaches the worker's template, so that what it renders is what
// the library renders here, field for field.
TEST_F(TemplateWorker, AGoodTemplateRendersAsTheLibraryDoesInProcess) {
    const auto model = model_with(
        "{{ bos_token }}{% for m in messages %}[{{ m.role }}]{{ m.content }}"
        "{% if m.reasoning_content %}<r>{{ m.reasoning_content }}</r>{% endif %}"
        "{% if m.tool_calls %}{% for c in m.tool_calls %}<call {{ c.function.name }} {{ c.function.arguments | tojson }}"
        " {{ c.id }}>{% endfor %}{% endif %}{% if m.tool_call_id %}<id {{ m.tool_call_id }}>{% endif %}\n{% endfor %}"
        "{% if tools %}{% for t in tools %}<tool {{ t.function.name }}: {{ t.function.description }}>{% endfor %}"
        "{% endif %}"
        "{% if effort is defined %}(effort {{ effort }}){% endif %}"
        "{% if enable_thinking is defined and not enable_thinking %}(no thinking){% endif %}"
        "{% if add_generation_prompt %}[assistant]{% endif %}");
    struct Row {
        std::string name;
        common_chat_templates_inputs inputs;
    };
    std::vector<Row> rows;
    rows.push_back({"plain turns", turns(R"([{"role":"system","content":"Be terse."},{"role":"user","content":"hi"}])")});
    {
        auto in = turns(R"([{"role":"user","content":"weather?"},)"
                        R"({"role":"assistant","content":"","reasoning_content":"look it up",)"
                        R"("tool_calls":[{"id":"c1","type":"function","function":{"name":"w","arguments":"{\"q\":1}"}}]},)"
                        R"({"role":"tool","content":"sunny","tool_call_id":"c1"}])");
        in.tools = common_chat_tools_parse_oaicompat(common_json::parse(
            R"([{"type":"function","function":{"name":"w","description":"the weather","parameters":{"type":"object"}}}])"));
        in.parallel_tool_calls = true;
        rows.push_back({"tool calls, reasoning and tools", std::move(in)});
    }
    {
        auto in = turns(R"([{"role":"user","content":"think less"}])");
        in.enable_thinking = false;
        in.chat_template_kwargs["effort"] = "\"low\"";
        in.add_bos = true;
        rows.push_back({"thinking off, an argument and a begin token", std::move(in)});
    }
    {
        auto in = turns(R"([{"role":"user","content":[{"type":"text","text":"part one"},{"type":"text","text":"two"}]}])");
        in.add_generation_prompt = false;
        in.force_pure_content = true;
        rows.push_back({"content parts, no generation prompt, pure content", std::move(in)});
    }
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const std::string want = in_process(model.get(), row.inputs);
        EXPECT_EQ(bounded(model.get(), row.inputs), want);
    }
    // One worker served every turn: set up once, never forked again.
    const auto before = workers();
    ASSERT_EQ(before.size(), 1U);
    for (const Row& row : rows) bounded(model.get(), row.inputs);
    EXPECT_EQ(workers(), before);
}

// A turn the template cannot render falls back on its own; the worker is
// replaced (the old one reaped) and the next turn renders again. (A template
// that runs into a limit is another matter: below.)
TEST_F(TemplateWorker, ATurnThatFailsLeavesLaterTurnsRendering) {
    const auto model = model_with(
        "{% macro deeper(n) %}{{ deeper(n + 1) }}{% endmacro %}"
        "{% for m in messages %}{% if m.content == 'raise' %}{{ raise_exception('not this one') }}"
        "{% elif m.content == 'deep' %}{{ deeper(0) }}"
        "{% endif %}[{{ m.role }}]{{ m.content }}\n{% endfor %}");
    struct Row {
        std::string content;
        std::string why;
    };
    std::vector<Row> rows = {
        {"raise", "not this one"},
#if defined(__SANITIZE_ADDRESS__)
        {"deep", ""},  // the sanitizer reports the overflow and exits with a status
#else
        {"deep", "the template overflowed the stack"},
#endif
    };
    const auto good = turns(R"([{"role":"user","content":"fine"}])");
    const std::string want = in_process(model.get(), good);
    ASSERT_EQ(bounded(model.get(), good), want);
    for (const Row& row : rows) {
        SCOPED_TRACE(row.content);
        const auto first = workers();
        ASSERT_EQ(first.size(), 1U);
        try {
            bounded(model.get(), turns(R"([{"role":"user","content":")" + row.content + R"("}])"));
            ADD_FAILURE() << "the turn rendered";
        } catch (const TemplateFailure& e) {
            EXPECT_NE(std::string(e.what()).find(row.why), std::string::npos) << e.what();
        }
        EXPECT_EQ(bounded(model.get(), good), want);
        const auto now = workers();
        ASSERT_EQ(now.size(), 1U);
        EXPECT_NE(now, first);  // a fresh worker; the old one is gone, not a zombie
        EXPECT_FALSE(is_zombie(first[0]));
    }
}

// A set-up that fails is remembered: later turns fall back at once, without
// a worker.
TEST_F(TemplateWorker, ASetUpThatFailsIsNotTriedAgain) {
    const auto model = model_with("{{ " + std::string(5000, '(') + "1" + std::string(5000, ')') + " }}");
    const auto in = turns(R"([{"role":"user","content":"hi"}])");
    std::string why;
    try {
        bounded(model.get(), in);
        FAIL() << "the template rendered";
    } catch (const TemplateFailure& e) {
        why = e.what();
    }
#if !defined(__SANITIZE_ADDRESS__)  // the sanitizer reports the overflow and exits with a status
    EXPECT_EQ(why, "the template overflowed the stack");
#endif
    EXPECT_TRUE(workers().empty());
    try {
        bounded(model.get(), in);
        ADD_FAILURE() << "the template rendered";
    } catch (const TemplateFailure& e) {
        EXPECT_EQ(e.what(), why);
    }
    EXPECT_TRUE(workers().empty());
}

// The caller's cancel flag stops a render that runs away; the worker is
// killed and reaped, and the next turn has a fresh one.
TEST_F(TemplateWorker, ACancelStopsTheRenderAndTheNextTurnRenders) {
    const auto model = model_with(
        "{% for m in messages %}{% if m.content == 'spin' %}{% for i in range(1000000000) %}{% endfor %}{% endif %}"
        "[{{ m.role }}]{{ m.content }}\n{% endfor %}");
    const auto good = turns(R"([{"role":"user","content":"fine"}])");
    ASSERT_EQ(bounded(model.get(), good), in_process(model.get(), good));
    const auto first = workers();
    const CancelFlag cancel = make_cancel_flag();
    // Whether the flag comes before the request leaves or during the render,
    // the turn is stopped the same way.
    std::jthread stopper([cancel] {
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        cancel->store(true);
    });
    try {
        bounded(model.get(), turns(R"([{"role":"user","content":"spin"}])"), cancel);
        ADD_FAILURE() << "the turn rendered";
    } catch (const TemplateFailure& e) {
        EXPECT_STREQ(e.what(), "interrupted");
    }
    EXPECT_TRUE(workers().empty());
    EXPECT_FALSE(is_zombie(first.at(0)));
    // A stop is not the template's fault: it is not remembered.
    EXPECT_EQ(bounded(model.get(), good), in_process(model.get(), good));
}

// The worker started by a short-lived thread (a model load, a blocking-pool
// task) serves the turns after that thread is gone.
TEST_F(TemplateWorker, TheWorkerOutlivesTheThreadThatStartedIt) {
    const auto model = model_with("{% for m in messages %}<{{ m.role }}>{{ m.content }}{% endfor %}");
    const auto in = turns(R"([{"role":"user","content":"hi"}])");
    const std::string want = in_process(model.get(), in);
    std::string first;
    std::thread([&] {
        start_chat_template_worker(model.get());
        first = bounded_or_why(model.get(), in);
    }).join();
    EXPECT_EQ(first, want);
    const auto started = workers();
    ASSERT_EQ(started.size(), 1U);
    std::string second;
    std::thread([&] { second = bounded_or_why(model.get(), in); }).join();
    EXPECT_EQ(second, want);
    EXPECT_EQ(bounded_or_why(model.get(), in), want);
    EXPECT_EQ(workers(), started);
}

// A worker that stands still (stopped, or stuck on a lock) holds its turn
// only until its CPU time has stood still a few seconds, not until the clock
// limit: the turn falls back, the worker is ended, and the next turn has a
// new one that renders. Once is not the template's fault: no warning.
TEST_F(TemplateWorker, AWorkerThatStandsStillFallsBackAndTheNextTurnHasANewOne) {
    testing::LogCapture log(kLogRuntime);
    const auto model = model_with("{# stopped once #}{% for m in messages %}<{{ m.role }}>{{ m.content }}{% endfor %}");
    const auto in = turns(R"([{"role":"user","content":"hi"}])");
    start_chat_template_worker(model.get(), "tiny-stopped");
    const auto first = workers();
    ASSERT_EQ(first.size(), 1U);
    stop(first[0]);
    EXPECT_EQ(bounded_or_why(model.get(), in), "failed: the template step stopped making progress");
    EXPECT_FALSE(fs::exists("/proc/" + std::to_string(first[0])));  // ended and reaped
    EXPECT_EQ(bounded_or_why(model.get(), in), in_process(model.get(), in));
    const auto now = workers();
    ASSERT_EQ(now.size(), 1U);
    EXPECT_NE(now, first);
    EXPECT_EQ(given_up(log), 0U);
}

// A template that runs into a limit on a turn would on the next too: the
// first turn falls back at the limit, every later one at once, without a
// worker, and one warning names the model and the limit.
TEST_F(TemplateWorker, ATemplateThatRunsIntoALimitIsNotAppliedAgain) {
    // The set-up renders the template on its own probe turns: the runaway
    // is kept to the turns that the test renders.
    const std::string plain = "{% for m in messages %}[{{ m.role }}]{{ m.content }}\n{% endfor %}";
    const auto on_turn = [](const std::string& body) {
        return "{% for m in messages %}{% if m.content == 'hi' %}" + body + "{% endif %}{% endfor %}";
    };
    struct Row {
        std::string name;
        std::string chat_template;
        int turns_at_limit;  // the turns that meet the limit
        bool stand_still;    // each of those turns' worker is stopped first
        std::string why;
    };
    std::vector<Row> rows = {
        {"CPU time", on_turn(kSpin) + plain, 1, false,
         "the template went past its CPU time limit of 10 s"},
        {"a worker that stands still, twice in a row", "{# stands still #}" + plain, 2, true,
         "the template step stopped making progress"},
    };
#if !defined(__SANITIZE_ADDRESS__)  // no address-space limit under the address sanitizer
    rows.push_back({"memory",
                    on_turn("{% set ns = namespace(s='xxxxxxxxxxxxxxxx') %}"
                            "{% for i in range(40) %}{% set ns.s = ns.s ~ ns.s %}{% endfor %}{{ ns.s }}") +
                        plain,
                    1, false, "the template needed more memory than it may have"});
#endif
    const auto in = turns(R"([{"role":"user","content":"hi"}])");
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        testing::LogCapture log(kLogRuntime);
        const auto model = model_with(row.chat_template);
        const std::string id = "tiny-" + std::to_string(&row - rows.data());
        for (int turn = 0; turn < row.turns_at_limit; ++turn) {
            EXPECT_EQ(given_up(log), 0U);
            start_chat_template_worker(model.get(), id);
            const auto started = workers();
            ASSERT_EQ(started.size(), 1U);
            if (row.stand_still) stop(started[0]);
            EXPECT_EQ(bounded_or_why(model.get(), in), "failed: " + row.why);
        }
        for (int later = 0; later < 2; ++later) {
            start_chat_template_worker(model.get(), id);
            EXPECT_TRUE(workers().empty());
            EXPECT_EQ(bounded_or_why(model.get(), in), "failed: " + row.why);
            EXPECT_TRUE(workers().empty());
        }
        EXPECT_EQ(given_up(log), 1U);
        EXPECT_TRUE(log.contains("warning Model " + id + " chat template stopped (" + row.why + ") \u2014 "))
            << ::testing::PrintToString(log.lines());
    }
}

// A caller that waits for another caller's render of the same template stops
// waiting when its own cancel comes (here a question, as the engine asks
// whether a request's caller is still there); the render it waited for goes
// on until its own caller cancels, and the next turn renders.
TEST_F(TemplateWorker, ACancelEndsTheWaitForAnotherCallersRender) {
    const auto model = model_with(
        "{# waited for #}{% for m in messages %}{% if m.content == 'spin' %}" + kSpin +
        "{% endif %}[{{ m.role }}]{{ m.content }}\n{% endfor %}");
    const auto good = turns(R"([{"role":"user","content":"fine"}])");
    std::promise<void> rendering;
    std::atomic<bool> first_asked = false;
    std::atomic<bool> stop_first = false;
    auto first = std::async(std::launch::async, [&] {
        const bounded::Cancel cancel(std::function<bool()>([&] {
            if (!first_asked.exchange(true)) rendering.set_value();  // it holds the template now
            return stop_first.load();
        }));
        try {
            bounded(model.get(), turns(R"([{"role":"user","content":"spin"}])"), cancel);
            return std::string("rendered");
        } catch (const TemplateFailure& e) {
            return std::string(e.what());
        }
    });
    rendering.get_future().wait();
    int asked = 0;
    const bounded::Cancel second(std::function<bool()>([&] { return ++asked == 3; }));
    try {
        bounded(model.get(), good, second);
        ADD_FAILURE() << "the second caller rendered";
    } catch (const TemplateFailure& e) {
        EXPECT_STREQ(e.what(), "interrupted");
    }
    EXPECT_EQ(asked, 3);  // asked while it waited, and left when told
    EXPECT_EQ(first.wait_for(std::chrono::seconds(0)), std::future_status::timeout);
    stop_first = true;
    EXPECT_EQ(first.get(), "interrupted");
    EXPECT_EQ(bounded(model.get(), good), in_process(model.get(), good));
}

// On the batch engine a request whose caller left while its prompt was being
// rendered has that render abandoned: the next request is rendered by the
// template at once (a render left to run would have met the CPU limit, and
// the template would be given up), and nothing is logged as failed.
TEST_F(TemplateWorker, TheEngineAbandonsTheRenderOfARequestWhoseCallerLeft) {
    test::ScopedEnv no_gpu_layers{"VELKOR_GPU_LAYERS", "0"};
    testing::LogCapture runtime_log(kLogRuntime);
    testing::LogCapture template_log(kLogToolGrammar);
    test::TempDir dir;
    test::TinyModelSpec spec;
    spec.script = {"Hello"};
    spec.chat_template =
        "{# left #}{% for m in messages %}{% if m.content == 'spin' %}" + kSpin +
        "{% endif %}[{{ m.role }}]{{ m.content }}\n{% endfor %}[assistant]\n";
    test::write_tiny_gguf(dir / "left.gguf", spec);
    ModelRuntime rt;
    rt.load_model("tiny-left", dir / "left.gguf", 2048);
    const auto loaded = rt.loaded_model("tiny-left");
    ASSERT_TRUE(loaded);
    const auto* served = std::get_if<std::shared_ptr<ServingEngine>>(&*loaded);
    ASSERT_NE(served, nullptr);
    const auto started = workers();
    ASSERT_EQ(started.size(), 1U);
    GenerationParams params;
    params.temperature = 0.0;
    params.max_tokens = 4;

    const long long before = cpu_ticks(started[0]);
    auto [reply, receiver] = sorvane::make_reply_channel();
    (*served)->send(sorvane::EngineRequest{std::vector<ChatMessage>{{"user", "spin", {}, {}, {}}},
                                           clone_generation_params(params), {}, {}, std::move(reply)});
    while (cpu_ticks(started[0]) < before + 20) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    { const sorvane::ReplyReceiver gone = std::move(receiver); }

    const EngineReply next = generate_batched(**served, std::vector<ChatMessage>{{"user", "hi", {}, {}, {}}}, params);
    EXPECT_GT(next.prompt_tokens, 0U);
    const auto now = workers();
    ASSERT_EQ(now.size(), 1U);
    EXPECT_NE(now, started);
    EXPECT_EQ(given_up(runtime_log), 0U);
    EXPECT_FALSE(template_log.contains("failed")) << ::testing::PrintToString(template_log.lines());
}

}  // namespace
}  // namespace velkor::model
