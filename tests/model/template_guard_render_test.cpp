// The template step's worker: one child per template that sets up once and
// renders as llama.cpp does in process, replaced after a failed or cancelled turn.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <future>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <chat.h>

#include "model/template_guard.hpp"
#include "template_worker.hpp"

namespace velkor::model {
namespace {

using testing::kSpin;
using testing::stat_field;
using testing::TemplateWorker;

// A child that ended and was never reaped.
bool is_zombie(pid_t pid) { return stat_field(pid, 0) == "Z"; }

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

}  // namespace
}  // namespace velkor::model
