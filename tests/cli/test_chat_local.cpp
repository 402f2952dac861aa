// `chat` on the local model host (generated models with a chat template, on
// the batch engine and on a single stream), and on a pseudo-terminal: the
// line editor, Ctrl-C at the prompt and in a turn, and lines recalled.
#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <thread>

#include <fcntl.h>
#include <unistd.h>

#include "catalog/catalog.hpp"
#include "chat_case.hpp"
#include "command_case.hpp"
#include "support/fake_node.hpp"
#include "support/file_util.hpp"
#include "support/hang_limit.hpp"
#include "support/pty_driver.hpp"
#include "support/run_velkor.hpp"
#include "support/temp_dir.hpp"
#include "support/tiny_gguf.hpp"

namespace velkor::test {
namespace {

namespace fs = std::filesystem;

const std::string& kChatMl = kTinyChatMl;

// ---------------------------------------------------------------- on a terminal

std::map<std::string, std::string> model_env(const TempHome& home) {
    // The generated model is tiny; the memory check would only make the test
    // depend on what else the machine is running.
    return make_env({{"VELKOR_GPU_LAYERS", "0"},
                     {"VELKOR_NOTHINK_MODELS", "qwen3-0.6b,qwen3-1.7b"},
                     {"VELKOR_SKIP_MODEL_ADMISSION", "1"}},
                    &home);
}

// Two catalog models on disk: one answers "Hello, world", the other never stops.
void write_models(const TempHome& home) {
    const fs::path models = home.velkor_home() / "models";
    fs::create_directories(models);
    TinyModelSpec hello;
    hello.chat_template = kChatMl;
    hello.script = {"Hello", ",", " world"};
    write_tiny_gguf(models / "qwen3-0.6b.gguf", hello);
    TinyModelSpec endless;
    endless.chat_template = kChatMl;
    endless.script = {"la", " "};
    endless.script_loops = true;
    endless.n_ctx_train = 32768;
    write_tiny_gguf(models / "qwen3-1.7b.gguf", endless);
}

// Waits for the chat prompt, then types a line.
void say(PtySession& s, const std::string& line) {
    ASSERT_TRUE(s.expect(kPrompt)) << s.output();
    s.send(line + "\n");
}

TEST(ChatOnTerminal, ALocalConversation) {
    TempHome home;
    write_models(home);
    FakeNode node;
    node.on("velkor_listModelEndpoints").result(json::array());
    write_fixture(home.path() / "pic.png", std::string("\x89PNG\r\n\x1a\n0000", 12));
    // The terminal's settings before and after the chat, around it.
    const std::string chat = std::string(VELKOR_BINARY) + " chat qwen3-0.6b --temperature 0 --rpc " + node.url();
    PtySession s({"sh", "-c", "stty -g; " + chat + "; echo \"status $?\"; stty -g"}, model_env(home), home.path());
    ASSERT_TRUE(s.expect(success("Model qwen3-0.6b loaded"))) << s.output();
    ASSERT_TRUE(s.expect(field("Source", "local"))) << s.output();
    say(s, "hi");
    // The reply streams in, marked as model output, and the footer follows.
    ASSERT_TRUE(s.expect("[AI] Hello, world")) << s.output();
    ASSERT_TRUE(s.expect(" out tokens | ")) << s.output();
    ASSERT_TRUE(s.expect(" tok/s | Free (local)]")) << s.output();
    // An image for a model without a projector: it goes, with its message.
    say(s, "/image " + (home.path() / "pic.png").string());
    ASSERT_TRUE(s.expect("(image/png, 12 bytes)")) << s.output();
    say(s, "look at it");
    ASSERT_TRUE(s.expect("qwen3-0.6b serves text only \u2014 it declares no multimodal projector, or the projector "
                         "is not present locally. Attachments dropped.")) << s.output();
    say(s, "/history");
    ASSERT_TRUE(s.expect("  1. ")) << s.output();
    ASSERT_TRUE(s.expect(" - hi")) << s.output();
    say(s, "/help");  // an unknown command is a message like any other
    ASSERT_TRUE(s.expect("[AI] Hello, world")) << s.output();
    ASSERT_TRUE(s.expect(kPrompt)) << s.output();
    ASSERT_TRUE(s.wait_for_key_input()) << s.output();
    s.send("\x04");  // Ctrl-D on an empty line ends the input
    ASSERT_TRUE(s.expect("Goodbye!")) << s.output();
    const RunResult r = s.wait();
    ASSERT_NE(r.out.find("status 0"), std::string::npos) << r.out;
    // The terminal is as it was.
    const std::string before = r.out.substr(0, r.out.find('\n'));
    const std::string after = r.out.substr(r.out.find("status 0"));
    EXPECT_NE(after.find("\n" + before + "\n"), std::string::npos) << r.out;

    const auto files = session_files(home);
    ASSERT_EQ(files.size(), 1u);
    EXPECT_EQ(json::parse(read_file(files[0])),
              json::parse(R"([{"role":"user","content":"hi"},{"role":"assistant","content":"Hello, world"},)"
                          R"({"role":"user","content":"/help"},{"role":"assistant","content":"Hello, world"}])"));
    // The session loads back in the next run and the turn goes on from it.
    const std::string id = files[0].stem().string();
    PtySession again({VELKOR_BINARY, "chat", "qwen3-0.6b", "--temperature", "0", "--rpc", node.url()},
                     model_env(home), home.path());
    say(again, "/load " + id);
    ASSERT_TRUE(again.expect("Loaded session " + id + " (4 messages)")) << again.output();
    ASSERT_TRUE(again.expect("\x1b[36mUser:\x1b[0m hi")) << again.output();
    ASSERT_TRUE(again.expect("\x1b[32mAssistant:\x1b[0m Hello, world")) << again.output();
    say(again, "more");
    ASSERT_TRUE(again.expect("[AI] Hello, world")) << again.output();
    say(again, "/exit");
    EXPECT_EQ(again.wait().status, 0);
    EXPECT_EQ(json::parse(read_file(files[0])).size(), 6u);
}

TEST(ChatOnTerminal, CtrlCEndsTheReplyAndKeepsThePrompt) {
    TempHome home;
    write_models(home);
    PtySession s({VELKOR_BINARY, "chat", "qwen3-1.7b", "--temperature", "0", "--max-tokens", "30000", "--rpc",
                  "http://127.0.0.1:9"},
                 model_env(home), home.path());
    ASSERT_TRUE(s.expect(field("Source", "local"))) << s.output();
    say(s, "go");
    ASSERT_TRUE(s.expect("[AI] la la")) << s.output();
    s.send("\x03");
    ASSERT_TRUE(s.expect("Interrupted")) << s.output();
    say(s, "/exit");
    ASSERT_TRUE(s.expect("Goodbye!")) << s.output();
    const RunResult r = s.wait();
    EXPECT_EQ(r.status, 0) << r.out;
    // An interrupted turn saves nothing.
    EXPECT_TRUE(session_files(home).empty());
}

// Local turns read from a pipe: the generated models of write_models.
RunResult local_chat_run(const std::shared_ptr<TempHome>& home, const std::vector<std::string>& args,
                         const std::string& input, EnvVars env = {}) {
    env["VELKOR_GPU_LAYERS"] = "0";
    env.try_emplace("VELKOR_NOTHINK_MODELS", "qwen3-0.6b,qwen3-1.7b,vurn-tambour-30b");
    env["VELKOR_SKIP_MODEL_ADMISSION"] = "1";
    env["NO_COLOR"] = "1";
    std::vector<std::string> a = {"chat"};
    a.insert(a.end(), args.begin(), args.end());
    a.insert(a.end(), {"--temperature", "0", "--rpc", "http://127.0.0.1:9"});
    return run_velkor(a, {.env = std::move(env), .input = input, .home = home});
}

std::size_t count_of(const std::string& text, const std::string& part) {
    std::size_t n = 0;
    for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
    return n;
}

TEST(ChatLocal, AConversationThatFillsTheContextSaysSoAndHowToGoOn) {
    auto home = std::make_shared<TempHome>();
    write_models(*home);
    // A context of 256 tokens and a model that never stops: the first reply
    // runs into the end of the window, every later prompt is too long for it.
    // The first message takes most of the window (a token a byte), so that
    // the reply fills the rest with a few tokens.
    std::string first;
    for (int i = 0; i < 60; ++i) first += "go ";
    const RunResult r = local_chat_run(home, {"qwen3-1.7b", "--max-tokens", "900"}, first + "\nmore\nagain\n/exit\n",
                                       {{"VELKOR_MAX_CONTEXT", "256"}});
    ASSERT_EQ(r.status, 0) << r;
    const std::string hint = "Type /exit and run 'velkor chat qwen3-1.7b' again to start a new session, or /load a "
                             "shorter one.";
    const std::string cut = warning("The reply stopped at the end of the model's context window: the conversation "
                                    "has filled it, and the next message will not fit. " + hint);
    EXPECT_EQ(count_of(r.out, cut), 1U) << r;
    const auto footer = r.out.find(" tok/s | Free (local)]");
    ASSERT_NE(footer, std::string::npos) << r;
    EXPECT_LT(footer, r.out.find(cut)) << r;
    // Both later turns are refused with the reason, once each and with one prefix.
    const std::string refused = "\x1b[0m Inference error: the conversation no longer fits the model's context "
                                "window (a prompt of ";
    EXPECT_EQ(count_of(r.out, refused), 2U) << r;
    EXPECT_EQ(count_of(r.out, " tokens for a window of 256). " + hint), 2U) << r;
    EXPECT_EQ(r.out.find("Inference error: Inference error"), std::string::npos) << r;
    EXPECT_NE(r.out.find(success("Goodbye!")), std::string::npos) << r;

    // The cut reply was kept; the refused turns saved nothing.
    const auto files = session_files(*home);
    ASSERT_EQ(files.size(), 1u);
    const json saved = json::parse(read_file(files[0]));
    ASSERT_EQ(saved.size(), 2u);
    EXPECT_TRUE(saved[1].at("content").get<std::string>().starts_with("la la la")) << saved;

    // A reply that ends on its own, or at max_tokens, is not called cut.
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{"qwen3-0.6b"}, std::vector<std::string>{"qwen3-1.7b", "--max-tokens", "4"}}) {
        SCOPED_TRACE(args.front());
        const RunResult fits = local_chat_run(home, args, "hi\n/exit\n", {{"VELKOR_MAX_CONTEXT", "256"}});
        EXPECT_EQ(fits.status, 0) << fits;
        EXPECT_NE(fits.out.find(" tok/s | Free (local)]"), std::string::npos) << fits;
        EXPECT_EQ(fits.out.find("context window"), std::string::npos) << fits;
    }
}

TEST(ChatLocal, MaxTokensZeroGeneratesNothing) {
    auto home = std::make_shared<TempHome>();
    write_models(*home);
    struct Row {
        std::string max_tokens;
        std::string reply;
        std::string footer;
    };
    const Row rows[] = {
        {"0", "[AI] \n", " 0 out tokens | "},
        {"1", "[AI] Hello\n", " 1 out tokens | "},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.max_tokens);
        const RunResult r = local_chat_run(home, {"qwen3-0.6b", "--max-tokens", row.max_tokens}, "hi\n/exit\n");
        ASSERT_EQ(r.status, 0) << r;
        EXPECT_NE(r.out.find(row.reply), std::string::npos) << r;
        EXPECT_NE(r.out.find(row.footer), std::string::npos) << r;
    }
}

// The "[N in" of a reply's footer.
std::string prompt_count(const std::string& out) {
    const auto at = out.find(" in, ");
    if (at == std::string::npos) return {};
    return out.substr(out.rfind('[', at), at - out.rfind('[', at));
}

// A catalog model that VELKOR_PREFER_SPECULATION=1 serves on a single stream:
// it drafts with its own head, and has neither a drafter nor a projector.
const catalog::CatalogEntry* single_stream_entry() {
    for (const auto& e : catalog::builtin_catalog()) {
        if (e.mtp_kind == catalog::SpeculativeKind::Mtp && !e.drafter_id && !e.mmproj) return &e;
    }
    return nullptr;
}

// A catalog model that VELKOR_PREFER_SPECULATION=1 serves on a single stream
// with a drafter model of its own, once the drafter's file lies beside it.
std::optional<catalog::CatalogEntry> drafted_entry() { return catalog::find_catalog_entry("qwen3.8-flash-next"); }

// A template that would overflow the stack or run for minutes is a template
// that failed: both turns are answered through the ChatML layout, on the batch
// engine and on a single stream alike.
TEST(ChatLocal, AChatTemplateThatCannotFinishFallsBackToChatMl) {
    const catalog::CatalogEntry* direct = single_stream_entry();
    ASSERT_NE(direct, nullptr);
    struct Road {
        std::string id;
        EnvVars env;
    };
    const Road roads[] = {{"qwen3-0.6b", {}}, {direct->id, {{"VELKOR_PREFER_SPECULATION", "1"}}}};
    struct Row {
        std::string name;
        std::string chat_template;
    };
    const Row rows[] = {
        {"ChatML", kChatMl},
        {"endless recursion", "{% macro f(n) %}{{ f(n+1) }}{% endmacro %}{{ f(0) }}"},
        {"5,000 nested parentheses", "{{ " + std::string(5000, '(') + "1" + std::string(5000, ')') + " }}"},
        {"a million turns of a loop", "{% for i in range(1000000) %}x{% endfor %}"},
    };
    for (const Road& road : roads) {
        std::string chatml_count;
        for (const Row& row : rows) {
            SCOPED_TRACE(road.id + ", " + row.name);
            auto home = std::make_shared<TempHome>();
            fs::create_directories(home->velkor_home() / "models");
            TinyModelSpec spec;
            spec.chat_template = row.chat_template;
            spec.script = {"Hello", ",", " world"};
            write_tiny_gguf(home->velkor_home() / "models" / (road.id + ".gguf"), spec);
            EnvVars env = road.env;
            env["VELKOR_NOTHINK_MODELS"] = road.id;
            const RunResult r = local_chat_run(home, {road.id}, "hi\nagain\n/exit\n", env);
            ASSERT_FALSE(r.signaled()) << r;
            EXPECT_EQ(r.status, 0) << r;
            EXPECT_EQ(count_of(r.out, "[AI] Hello, world\n"), 2U) << r;
            // The prompt is the ChatML model's, token for token.
            const std::string count = prompt_count(r.out);
            EXPECT_FALSE(count.empty()) << r;
            if (row.chat_template == kChatMl) chatml_count = count;
            EXPECT_EQ(count, chatml_count) << r;
        }
    }
}

// The screen shows the reply as the model host returns it, the text the
// session keeps: where the family's reply is re-read, nothing it drops (the
// reasoning channel, tool-call markup) is shown while the reply streams in.
TEST(ChatLocal, TheScreenShowsTheReplyAsReturned) {
    struct Row {
        std::string name;
        std::string model;
        std::vector<std::string> script;  // the model's output, token by token
        std::string reply;                // shown after "[AI] " and saved
    };
    const std::string wide_space = "\u3000";
    std::string wide_spaces;
    for (int i = 0; i < 6; ++i) wide_spaces += wide_space;
    const Row rows[] = {
        {"channels", "vurn-tambour-30b",
         {"to=self<|message|>thinking<|eom|>", "to=user<|message|>", "hi there", "<|eom|>"}, "hi there"},
        {"a call to a recipient", "vurn-tambour-30b",
         {"to=functions.lookup<|message|>{\"q\": 1}<|eom|>", "to=user<|message|>one moment"}, "one moment"},
        {"invoke elements", "vurn-tambour-30b",
         {"Let me look.", "<atem:function_calls><atem:invoke name=\"search\">",
          "<atem:parameter name=\"q\">cats</atem:parameter>", "</atem:invoke></atem:function_calls>"},
         "Let me look."},
        {"tool_call tags", "vurn-tambour-30b",
         {"Sure.", " <tool_call>{\"name\": \"f\", \"arguments\": {}}", "</tool_call>"}, "Sure."},
        {"a call list", "vurn-tambour-30b", {"[TOOL_CALLS] [{\"name\":\"a\",\"arguments\":{}}]", " done"}, "done"},
        // Not re-read: it streams. The mark goes where the whole reply lacks it.
        {"white space before the model's own mark", "qwen3-0.6b", {wide_spaces, "[AI] hello"},
         wide_spaces + "[AI] hello"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        auto home = std::make_shared<TempHome>();
        const fs::path models = home->velkor_home() / "models";
        fs::create_directories(models);
        TinyModelSpec spec;
        spec.chat_template = kChatMl;
        spec.script = row.script;
        write_tiny_gguf(models / (row.model + ".gguf"), spec);
        const RunResult r = local_chat_run(home, {row.model}, "hi\n/exit\n");
        ASSERT_EQ(r.status, 0) << r;
        const std::string shown = row.reply.find("[AI]") == std::string::npos ? "[AI] " + row.reply : row.reply;
        EXPECT_NE(r.out.find("\n" + shown + "\n\n"), std::string::npos) << r;
        EXPECT_EQ(count_of(r.out, "[AI]"), count_of(shown, "[AI]")) << r;
        for (const char* markup : {"to=", "<|message|>", "<|eom|>", "<atem:", "tool_call", "TOOL_CALLS"})
            EXPECT_EQ(r.out.find(markup), std::string::npos) << markup << "\n" << r;
        const auto files = session_files(*home);
        ASSERT_EQ(files.size(), 1u);
        EXPECT_EQ(json::parse(read_file(files[0])).at(1).at("content"), row.reply);
    }
}

// A model of the ChatML template that answers every turn with "Hello, world".
TinyModelSpec hello_spec() {
    TinyModelSpec spec;
    spec.chat_template = kChatMl;
    spec.script = {"Hello", ",", " world"};
    return spec;
}

// Writes `spec` as the model `id` in the home's models folder.
fs::path write_local_model(const TempHome& home, const std::string& id, const TinyModelSpec& spec) {
    const fs::path models = home.velkor_home() / "models";
    fs::create_directories(models);
    const fs::path file = models / (id + ".gguf");
    write_tiny_gguf(file, spec);
    return file;
}

// A check inside llama.cpp that fails on a later turn ends the program with
// one line. The model's attention is not causal, so llama.cpp takes no more
// tokens in one decode than its micro-batch (512), and the single-stream road
// decodes a prompt in batches four times that size: the first turn fits, the
// second, longer one fails llama.cpp's assertion.
TEST(ChatLocal, AFailedCheckInsideLlamaCppEndsTheChatWithOneLine) {
    const catalog::CatalogEntry* direct = single_stream_entry();
    ASSERT_NE(direct, nullptr);
    const std::string& id = direct->id;
    auto home = std::make_shared<TempHome>();
    TinyModelSpec spec = hello_spec();
    spec.extra_bool = {{"llama.attention.causal", false}};
    const fs::path file = write_local_model(*home, id, spec);
    std::string second;
    for (int i = 0; i < 300; ++i) second += "go ";
    const RunResult r = local_chat_run(home, {id}, "hi\n" + second + "\nagain\n/exit\n",
                                       {{"VELKOR_PREFER_SPECULATION", "1"}, {"VELKOR_NOTHINK_MODELS", id}});
    EXPECT_FALSE(r.signaled()) << r;
    EXPECT_EQ(r.status, 1) << r;
    EXPECT_EQ(count_of(r.out, "[AI] Hello, world\n"), 1U) << r;
    EXPECT_EQ(r.out.find("Goodbye!"), std::string::npos) << r;
    // One line: what failed, the model and its file, the likely cause.
    const std::string report = without_log_lines(r.err);
    EXPECT_EQ(count_of(report, "\n"), 1U) << r;
    EXPECT_TRUE(report.starts_with("Error: llama.cpp stopped on a failed check while running the model " + id + " (" +
                                   file.string() + "): GGML_ASSERT("))
        << r;
    EXPECT_NE(report.find("non-causal attention requires n_ubatch >= n_tokens"), std::string::npos) << r;
    EXPECT_TRUE(report.ends_with(". The model file is the likely cause: it is damaged, or it asks for something this "
                                 "build of llama.cpp cannot do.\n"))
        << r;
    // Nothing of llama.cpp's own crash report, no core.
    for (const char* crash : {"gdb", "backtrace", "terminate called", "Aborted", "core dumped"}) {
        EXPECT_EQ((r.out + r.err).find(crash), std::string::npos) << crash << "\n" << r;
    }
    for (const auto& e : fs::directory_iterator(home->path())) {
        EXPECT_FALSE(e.path().filename().string().starts_with("core")) << e.path();
    }
    // The session as the first turn saved it, and nothing half-written.
    const auto files = session_files(*home);
    ASSERT_EQ(files.size(), 1u);
    EXPECT_EQ(json::parse(read_file(files[0])),
              json::parse(R"([{"role":"user","content":"hi"},{"role":"assistant","content":"Hello, world"}])"));
    for (const auto& e : fs::directory_iterator(chat_dir(*home))) {
        EXPECT_EQ(e.path().filename().string().find(".tmp"), std::string::npos) << e.path();
    }
}

// The chat's end ends the program, also right after an interrupted turn
// whose model call was evaluating a prompt of 30 000 tokens, which would take
// this tiny model far longer than the chat takes to end. The warning that the
// reply will not fit the context comes right after the evaluation: it never
// did.
TEST(ChatOnTerminal, TheEndOfTheChatDoesNotWaitForAModelCall) {
    const catalog::CatalogEntry* direct = single_stream_entry();
    ASSERT_NE(direct, nullptr);
    const std::string& id = direct->id;
    auto home = std::make_shared<TempHome>();
    TinyModelSpec spec = hello_spec();
    spec.n_ctx_train = 32768;
    write_local_model(*home, id, spec);
    const EnvVars settings = {{"VELKOR_PREFER_SPECULATION", "1"}, {"VELKOR_NOTHINK_MODELS", id}};
    // A first run makes the chat history folder; a long conversation goes in.
    ASSERT_EQ(local_chat_run(home, {id}, "/exit\n", settings).status, 0);
    std::string long_message;
    for (int i = 0; i < 10000; ++i) long_message += "go ";
    write_fixture(chat_dir(*home) / "long.json",
                  json::array({json{{"role", "user"}, {"content", long_message}}}).dump());

    auto env = model_env(*home);
    env["VELKOR_PREFER_SPECULATION"] = "1";
    env["VELKOR_NOTHINK_MODELS"] = id;
    PtySession s({VELKOR_BINARY, "chat", id, "--temperature", "0", "--max-tokens", "30000", "--rpc",
                  "http://127.0.0.1:9"},
                 env, home->path());
    say(s, "/load long");
    ASSERT_TRUE(s.expect("Loaded session long (1 messages)")) << s.output();
    say(s, "go on");
    // The turn has begun: its speculation is refused before the evaluation.
    ASSERT_TRUE(s.expect("serving with standard decoding")) << s.output();
    s.send("\x03");
    ASSERT_TRUE(s.expect("Interrupted")) << s.output();
    say(s, "/exit");
    ASSERT_TRUE(s.expect("Goodbye!")) << s.output();
    const RunResult r = s.wait();
    EXPECT_EQ(r.status, 0) << r.out;
    EXPECT_EQ(r.out.find("output will be truncated"), std::string::npos) << r.out;
}

// The text of a process's file under /proc, empty when it cannot be read:
// the process may end while it is read (ESRCH), as any process of the
// machine may while /proc is listed.
std::string proc_text(const fs::path& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return {};
    std::string text;
    char buf[4096];
    for (ssize_t n; (n = ::read(fd, buf, sizeof buf)) != 0;) {
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            text.clear();
            break;
        }
        text.append(buf, static_cast<std::size_t>(n));
    }
    ::close(fd);
    return text;
}

// The CPU time a process has used so far, user and system, in seconds.
double cpu_seconds(pid_t pid) {
    const std::string text = proc_text("/proc/" + std::to_string(pid) + "/stat");
    const auto name_end = text.rfind(')');
    if (name_end == std::string::npos) return -1;
    // After the command name: the state (field 3) and on, utime and stime
    // being fields 14 and 15.
    std::istringstream rest(text.substr(name_end + 2));
    std::vector<std::string> fields;
    for (std::string f; rest >> f;) fields.push_back(f);
    if (fields.size() < 13) return -1;
    return (std::stod(fields[11]) + std::stod(fields[12])) / static_cast<double>(::sysconf(_SC_CLK_TCK));
}

// A road a local turn takes: the model `id` on the batch engine
// (`prefer_speculation` "0") or on a single stream ("1"), with a drafter
// model beside it when `drafter_id` is set.
struct Road {
    std::string name;
    std::string id;
    std::string prefer_speculation;
    std::optional<std::string> drafter_id = std::nullopt;
};

// Every road: the batch engine serving `batch_id`, a single stream that
// drafts with the model's own head (which a tiny model lacks, so it decodes
// token by token), and a single stream with a drafter model. Empty when the
// catalog has no such models.
std::vector<Road> every_road(const std::string& batch_id) {
    const catalog::CatalogEntry* direct = single_stream_entry();
    const auto drafted = drafted_entry();
    if (direct == nullptr || !drafted || !drafted->drafter_id || drafted->mmproj) return {};
    return {{"batch engine", batch_id, "0"},
            {"single stream", direct->id, "1"},
            {"single stream with a drafter", drafted->id, "1", drafted->drafter_id}};
}

// How chat_on opens the chat: `env` on top of the model's, and with
// `echo_keys` the terminal echoes keys as a user's does (Ctrl-C as "^C",
// where the interrupt came in the output).
struct ChatOptions {
    std::map<std::string, std::string> env;
    bool echo_keys = false;
};

// Writes the road's model as `spec`, and its drafter as the same model (one
// vocabulary, so the drafter drafts what the model then confirms), then opens
// a chat on it on a terminal, with `args` after the model id.
PtySession chat_on(const Road& road, const TempHome& home, const TinyModelSpec& spec,
                   const std::vector<std::string>& args, const ChatOptions& options = {}) {
    write_local_model(home, road.id, spec);
    if (road.drafter_id) write_local_model(home, *road.drafter_id, spec);
    auto env = model_env(home);
    env["VELKOR_PREFER_SPECULATION"] = road.prefer_speculation;
    env["VELKOR_NOTHINK_MODELS"] = road.id;
    for (const auto& [name, value] : options.env) env[name] = value;
    std::vector<std::string> argv{VELKOR_BINARY, "chat", road.id, "--temperature", "0"};
    argv.insert(argv.end(), args.begin(), args.end());
    argv.insert(argv.end(), {"--rpc", "http://127.0.0.1:9"});
    if (options.echo_keys) argv.insert(argv.begin(), {"sh", "-c", "stty echo echoctl && exec \"$@\"", "sh"});
    return PtySession(argv, env, home.path());
}

// Ctrl-C once the turn is under way, which is once the chat has kept a core
// busy for `busy` seconds since "Thinking...": back when "Interrupted" shows.
void interrupt_once_busy(PtySession& s, double busy) {
    ASSERT_TRUE(s.expect("Thinking...")) << s.output();
    const double turn_began = cpu_seconds(s.pid());
    ASSERT_TRUE(eventually([&] { return cpu_seconds(s.pid()) >= turn_began + busy; })) << s.output();
    s.send("\x03");
    ASSERT_TRUE(s.expect("Interrupted")) << s.output();
}

// The CPU time the children of a process have used so far, in seconds.
double children_cpu_seconds(pid_t parent) {
    double total = 0;
    for (const auto& e : fs::directory_iterator("/proc")) {
        const std::string name = e.path().filename().string();
        if (name.empty() || name.find_first_not_of("0123456789") != std::string::npos) continue;
        const std::string text = proc_text(e.path() / "stat");
        const auto name_end = text.rfind(')');
        if (name_end == std::string::npos) continue;
        std::istringstream rest(text.substr(name_end + 2));
        std::string state;
        pid_t ppid = 0;
        if (!(rest >> state >> ppid) || ppid != parent) continue;
        total += std::max(0.0, cpu_seconds(static_cast<pid_t>(std::stol(name))));
    }
    return total;
}

// Nothing works on the interrupted turn any more, in the chat process or
// its template worker: a model call or a render still running would keep a
// core busy for many seconds.
void expect_no_more_work(const PtySession& s) {
    const auto busy = [&] { return cpu_seconds(s.pid()) + children_cpu_seconds(s.pid()); };
    const double idle_from = busy();
    std::this_thread::sleep_for(std::chrono::seconds(2));
    EXPECT_LT(busy() - idle_from, 0.5);
}

// Ctrl-C while a long line's prompt is evaluated stops the evaluation and
// takes the line back, on every road, the drafter evaluating the line too:
// the next message is answered from a conversation without it, the session
// file never holds it, and the process stops working on it.
TEST(ChatOnTerminal, CtrlCDuringThePromptEvaluationLeavesNoTrace) {
    const std::vector<Road> roads = every_road("qwen3-0.6b");
    ASSERT_FALSE(roads.empty());
    std::string long_line;
    while (long_line.size() < 16000) long_line += "go ";
    long_line += "end";
    for (const Road& road : roads) {
        SCOPED_TRACE(road.name);
        TempHome home;
        TinyModelSpec spec = hello_spec();
        spec.n_ctx_train = 32768;
        PtySession s = chat_on(road, home, spec, {});
        ASSERT_TRUE(s.expect(field("Source", "local"))) << s.output();
        say(s, long_line);
        ASSERT_NO_FATAL_FAILURE(interrupt_once_busy(s, 0.5));

        ASSERT_TRUE(s.expect(kPrompt)) << s.output();
        const std::size_t hello_at = s.output().size();
        s.send("hello\n");
        ASSERT_TRUE(s.expect("[AI] Hello, world")) << s.output();
        ASSERT_TRUE(s.expect(" tok/s | Free (local)]")) << s.output();
        ASSERT_TRUE(s.expect(kPrompt)) << s.output();
        // The conversation the model was given: the system turn and "hello",
        // some 30 tokens, not the 16 000 of the line.
        const std::string count = prompt_count(s.output().substr(hello_at));
        ASSERT_FALSE(count.empty()) << s.output().substr(hello_at);
        EXPECT_LT(std::stoi(count.substr(1)), 100) << count;
        expect_no_more_work(s);

        s.send("/exit\n");
        ASSERT_TRUE(s.expect("Goodbye!")) << s.output();
        EXPECT_EQ(s.wait().status, 0);
        const auto files = session_files(home);
        ASSERT_EQ(files.size(), 1u);
        EXPECT_EQ(json::parse(read_file(files[0])),
                  json::parse(R"([{"role":"user","content":"hello"},{"role":"assistant","content":"Hello, world"}])"));
    }
}

// A saved conversation of 16 000 messages, 8 MB.
std::string long_session_text() {
    json history = json::array();
    const std::string text = std::string(498, 'w');
    for (int i = 0; i < 16000; ++i) history.push_back({{"role", i % 2 == 0 ? "user" : "assistant"}, {"content", text}});
    return history.dump();
}

// Opens a chat on the road's model of `spec`, loads the saved conversation
// `long_text` and sends a message, which `interrupt` presses Ctrl-C on once
// the turn is at the work it waits for. The prompt then comes back, no core
// works on the turn any more, the next message (of a short conversation) is
// answered and the long conversation's file is as it was. `output` is the
// chat's output.
void interrupt_a_long_turn(const Road& road, const TinyModelSpec& spec, const std::string& long_text,
                           const std::function<void(PtySession&)>& interrupt, std::string& output) {
    TempHome home;
    PtySession s = chat_on(road, home, spec, {});
    ASSERT_TRUE(s.expect(field("Source", "local"))) << s.output();
    ASSERT_TRUE(s.expect(kPrompt)) << s.output();
    write_fixture(chat_dir(home) / "long.json", long_text);
    write_fixture(chat_dir(home) / "short.json", R"([{"role":"user","content":"hi"}])");
    s.send("/load long\n");
    ASSERT_TRUE(s.expect("Loaded session long (16000 messages)")) << s.output();
    say(s, "go on");
    ASSERT_NO_FATAL_FAILURE(interrupt(s));
    ASSERT_TRUE(s.expect(kPrompt)) << s.output();
    expect_no_more_work(s);
    s.send("/load short\n");
    ASSERT_TRUE(s.expect("Loaded session short (1 messages)")) << s.output();
    say(s, "hello");
    ASSERT_TRUE(s.expect("[AI] Hello, world")) << s.output();
    say(s, "/exit");
    ASSERT_TRUE(s.expect("Goodbye!")) << s.output();
    EXPECT_EQ(s.wait().status, 0);
    output = s.output();
    EXPECT_EQ(read_file(chat_dir(home) / "long.json"), long_text);
}

// Ctrl-C while the model's own chat template renders a long conversation
// (16 000 messages, 8 MB: seconds of work for the template worker that the
// chat process forks) stops the render and all that would follow it, the
// prompt's tokenizing first, on every road: the prompt comes back, no core
// works on the turn any more, and the next message is answered.
TEST(ChatOnTerminal, CtrlCDuringTheRenderOfALongHistoryStopsIt) {
    const std::vector<Road> roads = every_road("qwen3-0.6b");
    ASSERT_FALSE(roads.empty());
    TinyModelSpec spec = hello_spec();
    spec.n_ctx_train = 32768;
    const std::string long_text = long_session_text();
    for (const Road& road : roads) {
        SCOPED_TRACE(road.name);
        std::string output;
        ASSERT_NO_FATAL_FAILURE(interrupt_a_long_turn(road, spec, long_text, [](PtySession& s) {
            ASSERT_TRUE(s.expect("Thinking...")) << s.output();
            // The render is under way once the template worker has worked a
            // while.
            const double rendering_from = children_cpu_seconds(s.pid());
            ASSERT_TRUE(eventually([&] { return children_cpu_seconds(s.pid()) >= rendering_from + 0.3; }))
                << s.output();
            s.send("\x03");
            ASSERT_TRUE(s.expect("Interrupted")) << s.output();
        }, output));
    }
}

// Ctrl-C while a single stream tokenizes the prompt of a long conversation
// (16 000 messages, 8 MB, rendered in moments by the built-in layout of a
// model without a template of its own, then seconds of tokenizing in the chat
// process) stops the tokenizing: the prompt comes back, no core works on the
// turn any more, and the next message finds the model free.
TEST(ChatOnTerminal, CtrlCDuringTheTokenizingOfALongPromptStopsIt) {
    const std::vector<Road> roads = every_road("qwen3-0.6b");
    ASSERT_FALSE(roads.empty());
    TinyModelSpec spec = hello_spec();
    spec.chat_template.reset();
    spec.n_ctx_train = 32768;
    const std::string long_text = long_session_text();
    for (const Road& road : {roads[1], roads[2]}) {
        SCOPED_TRACE(road.name);
        std::string output;
        // The render takes moments: once the chat has kept a core busy for a
        // while, the prompt is being tokenized.
        ASSERT_NO_FATAL_FAILURE(interrupt_a_long_turn(
            road, spec, long_text, [](PtySession& s) { ASSERT_NO_FATAL_FAILURE(interrupt_once_busy(s, 0.5)); },
            output));
        EXPECT_EQ(output.find("exceeds context window"), std::string::npos) << output;
    }
}

// Ctrl-C while the batch engine makes the prompt of a long conversation
// (16 000 messages, 8 MB) stops that work, whether the model's template
// renders it in the template worker first or the built-in layout does in
// moments: on the engine's thread, what is left of its render and its
// tokenizing is given up. The engine then takes the next message at once.
// What that work costs whole is measured first, in the same chat: the turn
// runs to its end, where the prompt is found too long for the context. The
// same turn is then interrupted a quarter of the way in. The next message is
// answered only once the engine's thread is free, so the CPU time the chat
// uses from the prompt's return to that answer holds all that the interrupted
// turn left running: a small part of the whole.
TEST(ChatOnTerminal, CtrlCOnTheBatchEngineStopsTheWorkOnALongHistory) {
    struct Row {
        std::string name;
        std::optional<std::string> chat_template;
    };
    const Row rows[] = {
        {"the model's own template", kChatMl},
        {"the built-in layout", std::nullopt},
    };
    const std::string long_text = long_session_text();
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        TempHome home;
        TinyModelSpec spec = hello_spec();
        spec.chat_template = row.chat_template;
        spec.n_ctx_train = 32768;
        // Threads that wait for the others in a decode sleep rather than
        // spin, so that the CPU time the next message's decodes take does
        // not grow with how busy the machine is.
        PtySession s = chat_on({"batch engine", "qwen3-0.6b", "0"}, home, spec, {},
                               {.env = {{"OMP_WAIT_POLICY", "passive"}}});
        ASSERT_TRUE(s.expect(field("Source", "local"))) << s.output();
        ASSERT_TRUE(s.expect(kPrompt)) << s.output();
        write_fixture(chat_dir(home) / "long.json", long_text);
        write_fixture(chat_dir(home) / "short.json", R"([{"role":"user","content":"hi"}])");

        s.send("/load long\n");
        ASSERT_TRUE(s.expect("Loaded session long (16000 messages)")) << s.output();
        say(s, "go on");
        ASSERT_TRUE(s.expect("Thinking...")) << s.output();
        const double began = cpu_seconds(s.pid());
        ASSERT_TRUE(s.expect("no longer fits the model's context window")) << s.output();
        const double whole = cpu_seconds(s.pid()) - began;

        ASSERT_TRUE(s.expect(kPrompt)) << s.output();
        s.send("/load long\n");
        ASSERT_TRUE(s.expect("Loaded session long (16000 messages)")) << s.output();
        say(s, "go on");
        ASSERT_TRUE(s.expect("Thinking...")) << s.output();
        const double again = cpu_seconds(s.pid());
        ASSERT_TRUE(eventually([&] { return cpu_seconds(s.pid()) >= again + whole / 4; })) << s.output();
        s.send("\x03");
        ASSERT_TRUE(s.expect("Interrupted")) << s.output();
        ASSERT_TRUE(s.expect(kPrompt)) << s.output();
        const double back = cpu_seconds(s.pid());
        s.send("/load short\n");
        ASSERT_TRUE(s.expect("Loaded session short (1 messages)")) << s.output();
        say(s, "hello");
        ASSERT_TRUE(s.expect("[AI] Hello, world")) << s.output();
        ASSERT_TRUE(s.expect(" tok/s | Free (local)]")) << s.output();
        const double after = cpu_seconds(s.pid()) - back;
        EXPECT_LT(after, whole / 4) << "the whole work took " << whole << " s of CPU time";

        say(s, "/exit");
        ASSERT_TRUE(s.expect("Goodbye!")) << s.output();
        EXPECT_EQ(s.wait().status, 0);
        EXPECT_EQ(read_file(chat_dir(home) / "long.json"), long_text);
    }
}

// Ctrl-C while the reply is generated stops the generation at once and takes
// the message back, on every road. The prompt comes back, no footer is shown,
// nothing is saved, and the process stops working on the reply, which would
// otherwise run for 30 000 tokens.
TEST(ChatOnTerminal, CtrlCDuringTheReplyStopsItOnEveryRoad) {
    const std::vector<Road> roads = every_road("qwen3-1.7b");
    ASSERT_FALSE(roads.empty());
    for (const Road& road : roads) {
        SCOPED_TRACE(road.name);
        TempHome home;
        TinyModelSpec endless;
        endless.chat_template = kChatMl;
        endless.script = {"la", " "};
        endless.script_loops = true;
        endless.n_ctx_train = 32768;
        PtySession s = chat_on(road, home, endless, {"--max-tokens", "30000"},
                               {.env = {{"VELKOR_TEST_CHAT_MARK_INTERRUPT", "1"}}, .echo_keys = true});
        ASSERT_TRUE(s.expect(field("Source", "local"))) << s.output();
        if (road.drafter_id) {
            EXPECT_NE(s.output().find("single-stream speculation with drafter"), std::string::npos) << s.output();
        }
        say(s, "go");
        // The prompt is a few tokens: once the chat has kept a core busy for
        // a while, the reply is being generated.
        ASSERT_NO_FATAL_FAILURE(interrupt_once_busy(s, 0.5));
        // Nothing of the reply once this process has taken the interrupt
        // (its mark, written by the handler), but a piece whose writing had
        // begun then. The terminal's "^C" may come some moments earlier on a
        // busy machine, before the handler has run.
        const std::string& out = s.output();
        ASSERT_NE(out.rfind("^C"), std::string::npos) << out;
        const auto key_at = out.rfind("[interrupt seen]");
        ASSERT_NE(key_at, std::string::npos) << out;
        EXPECT_LE(count_of(out.substr(key_at, out.rfind("Interrupted") - key_at), "la"), 1U) << out.substr(key_at);
        ASSERT_TRUE(s.expect(kPrompt)) << s.output();
        expect_no_more_work(s);
        ASSERT_TRUE(s.wait_for_key_input()) << s.output();
        s.send("/exit\n");
        ASSERT_TRUE(s.expect("Goodbye!")) << s.output();
        const RunResult r = s.wait();
        EXPECT_EQ(r.status, 0) << r.out;
        EXPECT_EQ(r.out.find("tok/s"), std::string::npos) << r.out;
        EXPECT_TRUE(session_files(home).empty());
    }
}

// Ctrl-C just as a turn's model call has returned, and just after its reply
// and footer are shown: the turn is held at that point until the key comes.
// A reply that was shown is the turn's: it is saved, listed by /history and
// the prompt comes back. A reply not shown yet (the single-stream roads give
// it whole) is not: "Interrupted", nothing saved. Never the end of the chat.
TEST(ChatOnTerminal, CtrlCJustAsTheReplyEndsKeepsTheTurnWhole) {
    const std::vector<Road> roads = every_road("qwen3-0.6b");
    ASSERT_FALSE(roads.empty());
    struct Row {
        const Road& road;
        std::string point;  // VELKOR_TEST_CHAT_PAUSE
        bool saved = false;
    };
    const Row rows[] = {
        {roads[0], "returned", true},  // streamed in already
        {roads[0], "shown", true},
        {roads[1], "returned", false},
        {roads[1], "shown", true},
        {roads[2], "returned", false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.road.name + ", held where the turn " + row.point);
        TempHome home;
        PtySession s = chat_on(row.road, home, hello_spec(), {"--max-tokens", "2"},
                               {.env = {{"VELKOR_TEST_CHAT_PAUSE", row.point}}});
        say(s, "tell me");
        ASSERT_TRUE(s.expect("[turn held]")) << s.output();
        const std::size_t key_at = s.output().size();
        s.send("\x03");
        if (row.saved) {
            say(s, "/history");
            ASSERT_TRUE(s.expect(" - tell me")) << s.output();
        } else {
            ASSERT_TRUE(s.expect("Interrupted")) << s.output();
        }
        say(s, "/exit");
        ASSERT_TRUE(s.expect("Goodbye!")) << s.output();
        const RunResult r = s.wait();
        EXPECT_FALSE(r.signaled()) << r.out;
        EXPECT_EQ(r.status, 0) << r.out;
        const auto files = session_files(home);
        if (row.saved) {
            EXPECT_NE(r.out.find("[AI] Hello,"), std::string::npos) << r.out;
            EXPECT_NE(r.out.find(" tok/s | Free (local)]"), std::string::npos) << r.out;
            EXPECT_EQ(r.out.find("Interrupted"), std::string::npos) << r.out;
            ASSERT_EQ(files.size(), 1U) << r.out;
            EXPECT_EQ(json::parse(read_file(files[0])),
                      json::parse(R"([{"role":"user","content":"tell me"},{"role":"assistant","content":"Hello,"}])"));
        } else {
            EXPECT_TRUE(files.empty()) << r.out;
            EXPECT_EQ(r.out.find("[AI]", key_at), std::string::npos) << r.out;
            EXPECT_EQ(r.out.find("Interrupted", key_at), r.out.rfind("Interrupted")) << r.out;
        }
    }
}

// Ctrl-C at the prompt ends the process by the signal, with nothing more
// printed: at a prompt after an answered turn (whose spinner armed its own
// Ctrl-C handler), and right after a Ctrl-C that stopped a reply, where the
// second one ends the chat as soon as the turn is over. A few runs each,
// since a fault here showed in a few runs out of many.
TEST(ChatOnTerminal, CtrlCAtThePromptEndsTheProcessSilently) {
    const std::vector<Road> roads = every_road("qwen3-1.7b");
    ASSERT_FALSE(roads.empty());
    const Road& drafted = roads.back();
    struct Row {
        Road road;
        bool after_interrupt = false;  // the first Ctrl-C stops a reply
    };
    const Row rows[] = {
        {{"at the prompt after a reply", "qwen3-0.6b", "0"}, false},
        {{"after a Ctrl-C that stopped a reply on the batch engine", "qwen3-1.7b", "0"}, true},
        {{"after a Ctrl-C that stopped a reply on a single stream with a drafter", drafted.id, "1",
          drafted.drafter_id},
         true},
    };
    for (const Row& row : rows) {
        for (int run = 0; run < 3; ++run) {
            SCOPED_TRACE(row.road.name + ", run " + std::to_string(run));
            TempHome home;
            TinyModelSpec spec = hello_spec();
            if (row.after_interrupt) {
                spec.script = {"la", " "};
                spec.script_loops = true;
                spec.n_ctx_train = 32768;
            }
            PtySession s = chat_on(row.road, home, spec, {"--max-tokens", "30000"});
            say(s, "hi");
            std::size_t quiet_from = 0;
            if (row.after_interrupt) {
                ASSERT_NO_FATAL_FAILURE(interrupt_once_busy(s, 0.3));
                quiet_from = s.output().size();
            } else {
                ASSERT_TRUE(s.expect(" tok/s | Free (local)]")) << s.output();
                ASSERT_TRUE(s.expect(kPrompt)) << s.output();
                ASSERT_TRUE(s.wait_for_key_input()) << s.output();
                quiet_from = s.output().size();
            }
            s.send("\x03");
            const RunResult r = s.wait();
            EXPECT_EQ(r.signal, SIGINT) << r.out;
            // After the prompt (or the interruption's lines), nothing but
            // white space, the prompt itself and the terminal's echo of the
            // key.
            std::string rest = r.out.substr(std::min(quiet_from, r.out.size()));
            for (const std::string& shown : {kPrompt, std::string("^C")}) {
                for (auto at = rest.find(shown); at != std::string::npos; at = rest.find(shown)) rest.erase(at, shown.size());
            }
            EXPECT_EQ(rest.find_first_not_of(" \r\n\b"), std::string::npos) << r.out;
            EXPECT_EQ(session_files(home).size(), row.after_interrupt ? 0U : 1U) << r.out;
        }
    }
}

// command ends as a read error, on either road, and what was saved stays.
TEST(ChatLocal, ALineThatIsNotUtf8EndsTheCommand) {
    const std::string bad = std::string("ab\xff\xfe", 4) + "cd\n";
    const std::string read_error = "Error: read the input line: stream did not contain valid UTF-8\n";
    FakeNode node;
    node.on("velkor_chat").result(json{{"output", "ok"}, {"input_tokens", 1}, {"output_tokens", 1}, {"cost_wei", "0"}});
    auto home = std::make_shared<TempHome>();
    RunResult r = chat_run({"net/model", "--rpc", node.url()}, "hello\n" + bad + "later\n", home);
    EXPECT_EQ(r.status, 1) << r;
    EXPECT_EQ(without_log_lines(r.err), read_error) << r;
    ASSERT_EQ(node.requests_for("velkor_chat").size(), 1u);
    EXPECT_EQ(node.requests_for("velkor_chat")[0].rpc_params->at("message"), "hello");
    auto files = session_files(*home);
    ASSERT_EQ(files.size(), 1u);
    EXPECT_EQ(read_file(files[0]), "[\n  {\n    \"role\": \"user\",\n    \"content\": \"hello\"\n  },\n  {\n"
                                   "    \"role\": \"assistant\",\n    \"content\": \"ok\"\n  }\n]");
    // The session stays listed and loadable.
    r = chat_run({"net/model", "--rpc", node.url()}, "/history\n/load " + files[0].stem().string() + "\n", home);
    EXPECT_NE(r.out.find(". " + files[0].stem().string() + " - hello\n"), std::string::npos) << r;
    EXPECT_NE(r.out.find("Loaded session " + files[0].stem().string() + " (2 messages)"), std::string::npos) << r;

    // The local model host: the line never reaches the model.
    auto local = std::make_shared<TempHome>();
    write_models(*local);
    r = local_chat_run(local, {"qwen3-0.6b"}, bad + "hi\n");
    EXPECT_EQ(r.status, 1) << r;
    EXPECT_EQ(without_log_lines(r.err), read_error) << r;
    EXPECT_EQ(r.out.find("[AI]"), std::string::npos) << r;
    EXPECT_TRUE(session_files(*local).empty());
}

TEST(ChatOnTerminal, TypedLinesAreRecalledInTheNextRun) {
    TempHome home;
    FakeNode node;
    node.on("velkor_chat").result(json{{"output", "ok"}, {"input_tokens", 1}, {"output_tokens", 1}, {"cost_wei", "0"}});
    {
        PtySession s({VELKOR_BINARY, "chat", "net/model", "--rpc", node.url()}, make_env({}, &home), home.path());
        say(s, "remember me");
        ASSERT_TRUE(s.expect("[AI] ok")) << s.output();
        say(s, "/exit");
        EXPECT_EQ(s.wait().status, 0);
    }
    PtySession s({VELKOR_BINARY, "chat", "net/model", "--rpc", node.url()}, make_env({}, &home), home.path());
    ASSERT_TRUE(s.expect(kPrompt)) << s.output();
    s.send("\x10");  // the previous line
    ASSERT_TRUE(s.expect("/exit")) << s.output();
    s.send("\x10");
    ASSERT_TRUE(s.expect("remember me")) << s.output();
    s.send("\r");
    ASSERT_TRUE(s.expect("[AI] ok")) << s.output();
    say(s, "/exit");
    EXPECT_EQ(s.wait().status, 0);
    const auto sent = node.requests_for("velkor_chat");
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_EQ(sent[1].rpc_params->at("message"), "remember me");
}

}  // namespace
}  // namespace velkor::test
