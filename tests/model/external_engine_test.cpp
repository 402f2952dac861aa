// External OpenAI-compatible engines: the request bytes, the reply read back,
// failures, and a real llama-server from the same llama.cpp bundle serving a
// generated model.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <thread>

#include "log_capture.hpp"
#include "model/chat_completion.hpp"
#include "model/error.hpp"
#include "model/external_engine.hpp"
#include "model/log.hpp"
#include "types/strict_json.hpp"
#include "support/fake_node.hpp"
#include "support/hang_limit.hpp"
#include "support/temp_dir.hpp"
#include "support/tiny_gguf.hpp"

// Checks the path to an OpenAI-compatible engine from both ends. The first tests compare the exact
// request text and the fields read from canned replies, with a FakeNode standing in for the server
// and recording what it receives. The last test starts a llama-server child on a generated model
// and goes through ModelRuntime and chat_completion instead of calling external_chat directly.
// FakeNode hands out its queued responses in order, and the child process must pass its health
// check before the first chat call.
extern char** environ;

namespace velkor::model {
namespace {

// Each engine gets its own HttpClient. The model name given here is the one the expected request
// bodies carry, whatever the test's own subject is.
ExternalEngine engine_at(const std::string& url, std::optional<std::string> key = std::nullopt) {
    return ExternalEngine{url, "upstream-model", std::move(key), std::make_shared<types::HttpClient>()};
}

// Only the body builder runs here, so nothing connects to port 1. The dump is compared as one
// string, which pins the key order and the absence of unset fields as well as the values.
TEST(ExternalEngine, RequestBody) {
    const ExternalEngine engine = engine_at("http://127.0.0.1:1");
    ChatMessage tool_turn{"tool", "42", "calc", "call_1", std::nullopt};
    ChatMessage assistant{"assistant", "", std::nullopt, std::nullopt, Json::array({Json{{"id", "call_1"}}})};
    GenerationParams p;
    // A penalty of exactly 1.0 is neutral, and the expected body then has no frequency_penalty key
    // at all.
    p.repeat_penalty = 1.0F;
    EXPECT_EQ(chat_request_body(engine, {{"user", "hi"}, assistant, tool_turn}, p, false).dump(),
              R"({"model":"upstream-model","messages":[{"role":"user","content":"hi"},)"
              R"({"role":"assistant","content":"","tool_calls":[{"id":"call_1"}]},)"
              R"({"role":"tool","content":"42","name":"calc","tool_call_id":"call_1"}],)"
              R"("temperature":0.7,"top_p":0.9,"max_tokens":512,"seed":42,"stream":false})");
    // The engine is sent the distance from 1: 1.1F - 1 is 0.10000002384185791 once the float
    // result is widened to double, hence the long literal below.
    p.repeat_penalty = 1.1F;
    // The largest unsigned 64-bit value; a detour through a signed integer or a double would
    // change its digits.
    p.seed = 18446744073709551615ULL;
    // JSON has no infinity, so the dump writes null and the body stays parseable.
    p.temperature = std::numeric_limits<double>::infinity();
    p.response_format = Json{{"type", "json_object"}};
    // The last argument turns streaming on, which also adds stream_options with include_usage. An
    // empty message list still yields "messages":[] rather than a missing key.
    EXPECT_EQ(chat_request_body(engine, {}, p, true).dump(),
              R"({"model":"upstream-model","messages":[],"temperature":null,"top_p":0.9,"max_tokens":512,)"
              R"("seed":18446744073709551615,"stream":true,"frequency_penalty":0.10000002384185791,)"
              R"("response_format":{"type":"json_object"},"stream_options":{"include_usage":true}})");
}

TEST(ExternalEngine, RepliesAreReadBack) {
    test::FakeNode node;
    const ExternalEngine engine = engine_at(node.url(), "sk-engine");
    // These hold 3 + 4 = 7 words, the prompt count expected whenever a reply has no usage. The tab
    // has to separate words like a space does, or the count would be 6.
    const std::vector<ChatMessage> messages = {{"system", "one two three"}, {"user", "four five six\tseven"}};
    // The tool has no description; the request sends an empty string for it instead of leaving the
    // key out.
    const std::vector<ToolDefinition> tools = {{"get_weather", std::nullopt, Json{{"type", "object"}}}};
    GenerationParams p;
    p.repeat_penalty = 1.0F;

    struct Case {
        const char* name;
        std::string body;
        std::string content;
        std::optional<std::string> reasoning;
        std::uint32_t prompt_tokens, completion_tokens;
        FinishReason finish;
        std::vector<std::pair<std::string, Json>> calls;  // name, arguments
    };
    // Without usage the completion count is the words of the visible answer: "a b c d e" gives 5
    // and the "hm" of the reasoning adds nothing. With finish_reason "stop", a text stop_reason
    // means StopSequence and a null one EndOfGeneration; the numeric 7 beside "tool_calls" also
    // ends as EndOfGeneration. Of five structured calls the nameless one is dropped, so "d" moves
    // up to index 3. Arguments may be a JSON string, an object, or unparsable text kept as a
    // string, while the number 5 becomes an empty object.
    const std::vector<Case> cases = {
        {"usage absent: words are counted",
         R"({"choices":[{"message":{"content":"<think>hm</think>a b c d e"},"finish_reason":"stop","stop_reason":null}]})",
         "a b c d e", "hm", 7, 5, FinishReason::EndOfGeneration, {}},
        {"usage given", R"({"choices":[{"message":{"content":"  "},"finish_reason":"length"}],"usage":{"prompt_tokens":11,"completion_tokens":3}})",
         "  ", std::nullopt, 11, 3, FinishReason::Length, {}},
        {"white space only", R"({"choices":[{"message":{"content":" \n "},"finish_reason":"stop","stop_reason":"</s>"}]})",
         " \n ", std::nullopt, 7, 0, FinishReason::StopSequence, {}},
        {"structured calls",
         R"({"choices":[{"message":{"content":null,"tool_calls":[)"
         R"({"id":"c1","function":{"name":"a","arguments":"{}"}},)"
         R"({"id":"","function":{"name":"b","arguments":{"x":1}}},)"
         R"({"function":{"name":"c","arguments":"not json"}},)"
         R"({"function":{"arguments":"{}"}},)"
         R"({"function":{"name":"d","arguments":5}}]},"finish_reason":"tool_calls","stop_reason":7}]})",
         "", std::nullopt, 7, 0, FinishReason::EndOfGeneration,
         {{"a", Json::object()}, {"b", Json{{"x", 1}}}, {"c", Json("not json")}, {"d", Json::object()}}},
        {"no choices", R"({"object":"chat.completion"})", "", std::nullopt, 7, 0, FinishReason::EndOfGeneration, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The node is shared by the cases, so its record is emptied here for the check below that
        // exactly one request was made.
        node.clear_requests();
        node.route("POST", "/v1/chat/completions").raw(c.body);
        // The capture has to exist before the call, since the warnings about tool calls are logged
        // while the reply is read.
        testing::LogCapture log(kLogExternalEngine);
        const ExternalReply r = external_chat(engine, messages, tools, p);
        EXPECT_EQ(r.content, c.content);
        EXPECT_EQ(r.reasoning, c.reasoning);
        EXPECT_EQ(r.prompt_tokens, c.prompt_tokens);
        EXPECT_EQ(r.completion_tokens, c.completion_tokens);
        EXPECT_EQ(r.finish_reason, c.finish);
        EXPECT_FALSE(r.top_logits);
        // This must stop the case on a mismatch, because the loop indexes both lists by the same
        // i.
        ASSERT_EQ(r.tool_calls.size(), c.calls.size());
        for (std::size_t i = 0; i < c.calls.size(); ++i) {
            EXPECT_EQ(r.tool_calls[i].name, c.calls[i].first);
            EXPECT_EQ(r.tool_calls[i].arguments, c.calls[i].second);
        }
        // Just one case has calls, and it has four, so indexes 0 and 1 exist. The second call
        // arrived with an empty id and gets a generated one; only its prefix is fixed, which rfind
        // from position 0 tests.
        if (!c.calls.empty()) {
            EXPECT_EQ(r.tool_calls[0].id, "c1");
            EXPECT_EQ(r.tool_calls[1].id.rfind("toolu_", 0), 0U);
            EXPECT_TRUE(log.contains("warning dropping tool call with no function name"));
            EXPECT_TRUE(log.contains("warning tool-call arguments are not valid JSON; passing through verbatim"));
        }
        const auto requests = node.requests();
        ASSERT_EQ(requests.size(), 1U);
        EXPECT_EQ(requests[0].header("Authorization"), "Bearer sk-engine");
        EXPECT_EQ(requests[0].header("Content-Type"), "application/json");
        // The reply differs from case to case but the request does not. Inside the raw string \t
        // is a backslash and a letter, the escaped form of the tab in the message.
        EXPECT_EQ(requests[0].body,
                  R"({"model":"upstream-model","messages":[{"role":"system","content":"one two three"},)"
                  R"({"role":"user","content":"four five six\tseven"}],"temperature":0.7,"top_p":0.9,)"
                  R"("max_tokens":512,"seed":42,"stream":false,"tools":[{"type":"function","function":)"
                  R"({"name":"get_weather","description":"","parameters":{"type":"object"}}}]})");
    }
}

// Integers beyond 64 bits, as the program's JSON reader holds them, reach
// the engine and the log with every digit, never as bytes.
TEST(ExternalEngine, BigIntegersKeepTheirDigits) {
    test::FakeNode node;
    // An empty choices list is enough of an answer, as this part looks at the request alone.
    node.route("POST", "/v1/chat/completions").raw(R"({"choices":[]})");
    GenerationParams p;
    p.repeat_penalty = 1.0F;
    // 2^64, one more than an unsigned 64-bit integer can hold.
    p.response_format = types::parse_json(R"({"type":"json_schema","maximum":18446744073709551616})");
    // The negative side: this value lies below the smallest signed 64-bit integer and sits nested
    // inside a call's arguments.
    const ChatMessage assistant{"assistant", "", std::nullopt, std::nullopt,
                                types::parse_json(R"([{"id":"c","arguments":{"n":-99999999999999999999}}])")};
    // 2^128, which does not fit in 128 bits either, so a wider fixed-size integer would not be
    // enough.
    const std::vector<ToolDefinition> tools = {
        {"t", std::nullopt, types::parse_json(R"({"maximum":340282366920938463463374607431768211456})")}};
    external_chat(engine_at(node.url()), {assistant}, tools, p);
    ASSERT_EQ(node.requests().size(), 1U);
    EXPECT_EQ(node.requests()[0].body,
              R"({"model":"upstream-model","messages":[{"role":"assistant","content":"",)"
              R"("tool_calls":[{"id":"c","arguments":{"n":-99999999999999999999}}]}],"temperature":0.7,"top_p":0.9,)"
              R"("max_tokens":512,"seed":42,"stream":false,)"
              R"("response_format":{"type":"json_schema","maximum":18446744073709551616},)"
              R"("tools":[{"type":"function","function":{"name":"t","description":"",)"
              R"("parameters":{"maximum":340282366920938463463374607431768211456}}}]})");

    testing::LogCapture log(kLogExternalEngine);
    // The call has no function, so it is dropped and its JSON goes into the warning. That puts the
    // big number through the log's own dump, a separate route from the request body.
    const Json choice = types::parse_json(R"({"message":{"tool_calls":[{"id":18446744073709551616}]}})");
    EXPECT_TRUE(tool_calls_from_choice(choice).empty());
    EXPECT_TRUE(log.contains(R"(warning dropping tool call with no function name call={"id":18446744073709551616})"))
        << (log.lines().empty() ? "" : log.lines().back());
}

TEST(ExternalEngine, FailuresAreModelErrors) {
    test::FakeNode node;
    const ExternalEngine engine = engine_at(node.url());
    // The error text keeps 400 characters of the body, not 400 bytes: 399 x and the two-byte
    // character make 401 bytes. A cut at byte 400 would split that character and leave invalid
    // UTF-8.
    const std::string long_body = std::string(399, 'x') + "\xC3\xA9" + std::string(600, 'y');
    // Three responses are queued, one for each error_of(engine) call below. The order of those
    // calls therefore has to match: HTTP status, malformed JSON, dropped connection.
    node.route("POST", "/v1/chat/completions").http(500, long_body, "text/plain").raw("{not json").drop();
    // A call that does not throw returns an empty string, which fails the comparison at the
    // caller.
    auto error_of = [&](const ExternalEngine& e) {
        try {
            external_chat(e, {{"user", "hi"}}, {}, GenerationParams{});
            return std::string();
        } catch (const ModelError& err) {
            EXPECT_EQ(err.kind(), ModelError::Kind::Other);
            return std::string(err.what());
        }
    };
    EXPECT_EQ(error_of(engine),
              "external engine returned 500 Internal Server Error: " + std::string(399, 'x') + "\xC3\xA9");
    // Only the prefix is compared; what follows it is the JSON parser's own wording.
    EXPECT_EQ(error_of(engine).rfind("external engine JSON: ", 0), 0U);
    EXPECT_EQ(error_of(engine).rfind("external engine request: ", 0), 0U);
    // No API key: no Authorization header.
    EXPECT_FALSE(node.requests().at(0).has_header("Authorization"));

    // A dead engine: its port refuses the connection.
    const std::string dead = test::refused_url();
    // This engine has its own URL, so the call leaves the node's queue and records alone.
    const std::string err = error_of(engine_at(dead));
    EXPECT_EQ(err.rfind("external engine request: error sending request for url (" + dead + "/v1/chat/completions)", 0),
              0U)
        << err;
}

// A llama-server child on a free port of 127.0.0.1, killed with the test.
class LlamaServer {
public:
    // Spawning does not wait for the server to listen; callers have to check ready() before
    // sending anything.
    explicit LlamaServer(const std::filesystem::path& model) {
        port_ = free_port();
        const std::string bin = std::string(VELKOR_LLAMA_PREFIX_DIR) + "/bin/llama-server";
        std::vector<std::string> args = {bin,         "-m",          model.string(), "--host", "127.0.0.1",
                                         "--port",    std::to_string(port_), "-t",     "2",      "-c",
                                         "512",       "-np",         "1",            "--jinja", "--no-webui"};
        // argv holds pointers into the strings of args, so args must stay unchanged and alive
        // until the spawn call returns. The closing null pointer marks the end of the list.
        std::vector<char*> argv;
        for (auto& a : args) argv.push_back(a.data());
        argv.push_back(nullptr);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        // The child's stdout and stderr go to /dev/null, keeping the server's output out of the
        // test log.
        posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
        posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
        // posix_spawn returns an error number and may leave the pid unspecified on failure.
        // Setting -1 makes ready() return false at once and gives the destructor nothing to do.
        if (posix_spawn(&pid_, bin.c_str(), &actions, nullptr, argv.data(), environ) != 0) pid_ = -1;
        posix_spawn_file_actions_destroy(&actions);
    }
    ~LlamaServer() {
        // The test on pid_ matters: kill with -1 would signal every process this user may signal.
        // The wait after SIGKILL reaps the child so that no zombie remains.
        if (pid_ > 0) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, nullptr, 0);
        }
    }
    std::string url() const { return "http://127.0.0.1:" + std::to_string(port_); }
    // Waits (bounded) until the server answers its health check with 200.
    bool ready() {
        types::HttpClient client;
        const auto deadline = std::chrono::steady_clock::now() + test::kHangLimit;
        while (pid_ > 0 && std::chrono::steady_clock::now() < deadline) {
            // WNOHANG makes this a poll: 0 while the child runs, its pid once it has exited and
            // been reaped. The pid may then be reused by the system, so it is forgotten before the
            // destructor could signal it.
            if (::waitpid(pid_, nullptr, WNOHANG) == pid_) {
                pid_ = -1;
                return false;
            }
            try {
                // Until the server listens, the connection attempt throws; that, like a status
                // other than 200, just leads to another try after the pause.
                if (client.send({.url = url() + "/health"}).status == 200) return true;
            } catch (const std::exception&) {
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
        return false;
    }

private:
    // Binding to port 0 lets the kernel pick an unused port, and getsockname reads back which one.
    // The socket is closed again so that the server can bind the number itself.
    static int free_port() {
        const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
        socklen_t len = sizeof addr;
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
        ::close(fd);
        return ntohs(addr.sin_port);
    }
    // -1 means there is no child to poll, kill or reap.
    pid_t pid_ = -1;
    int port_ = 0;
};

// One user turn "hi" renders as <|im_start|>user, a line feed, hi<|im_end|> and a line feed, then
// the opened assistant line on which the model continues.
constexpr const char* kChatMlTemplate =
    "{% for message in messages %}{{'<|im_start|>' + message['role'] + '\n' + message['content'] + '<|im_end|>' + "
    "'\n'}}{% endfor %}{% if add_generation_prompt %}{{ '<|im_start|>assistant\n' }}{% endif %}";

TEST(ExternalEngine, RealLlamaServerAnswersThroughChatCompletion) {
    // Declared before the server, the directory is destroyed after it, so the model file outlives
    // the process reading it.
    test::TempDir dir;
    test::TinyModelSpec spec;
    spec.chat_template = kChatMlTemplate;
    // The end-of-turn marker is part of the script because the engine has to produce it to stop,
    // well inside the 16 tokens allowed below.
    spec.script = {"Hello", " from", " the", " engine", "<|im_end|>"};
    test::write_tiny_gguf(dir / "tiny.gguf", spec);
    LlamaServer server(dir / "tiny.gguf");
    ASSERT_TRUE(server.ready()) << "llama-server did not come up";

    ModelRuntime runtime;
    // Unlike engine_at, this passes no HttpClient, so the calls below also cover an engine
    // registered with a null client.
    runtime.register_external_engine("remote-tiny", ExternalEngine{server.url(), "tiny", std::nullopt, nullptr});
    GenerationParams p;
    p.temperature = 0.0;
    p.max_tokens = 16;
    const ChatReply reply = chat_completion(runtime, "remote-tiny", {{"user", "hi"}}, {}, {}, p);
    EXPECT_EQ(reply.content, "Hello from the engine");
    EXPECT_EQ(reply.stop_reason, "end_turn");
    EXPECT_TRUE(reply.tool_calls.empty());
    EXPECT_EQ(reply.completion_tokens, 5U);  // the engine's count (its end-of-turn token too), not the 4 words
    EXPECT_GT(reply.prompt_tokens, 0U);
    // The queue must be back at zero once the reply is returned; a count left behind would make an
    // idle model look busy.
    EXPECT_EQ(runtime.queue_count("remote-tiny"), 0U);

    // Tools are accepted by the engine; media are refused before any request.
    const std::vector<ToolDefinition> tools = {{"get_weather", "Weather", Json{{"type", "object"}}}};
    EXPECT_EQ(chat_completion(runtime, "remote-tiny", {{"user", "hi"}}, {}, tools, p).content, "Hello from the engine");
    try {
        // ADD_FAILURE is reached only if this call returns instead of throwing.
        chat_completion(runtime, "remote-tiny", {{"user", "hi"}}, {MediaAttachment{{1, 2}}}, {}, p);
        ADD_FAILURE();
    } catch (const ModelError& e) {
        EXPECT_EQ(std::string(e.what()),
                  "Inference error: model remote-tiny is served by an external engine, which carries no multimodal path");
    }
}

}  // namespace
}  // namespace velkor::model
