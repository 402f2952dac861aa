// `chat`: start-up and model choice, the prompt loop with its slash commands
// and sessions, turns on the node (exact velkor_chat bodies, reply records,
// images) and on the local model host (a generated model with a chat
// template, driven through a pseudo-terminal).
#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include <unistd.h>

#include "catalog/catalog.hpp"
#include "cli/commands/chat/session.hpp"
#include "command_case.hpp"
#include "support/fake_node.hpp"
#include "support/file_util.hpp"
#include "support/pty_driver.hpp"
#include "support/run_velkor.hpp"
#include "support/temp_dir.hpp"
#include "support/tiny_gguf.hpp"

namespace velkor::test {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view kProvideModel =
    "Error: provide a model_id or --use-case (chat|code|reasoning|research|summarize|extract|embed)\n";

// The ChatML template of the generated models.
const std::string kChatMl =
    "{% for message in messages %}{{'<|im_start|>' + message['role'] + '\\n' + message['content'] + "
    "'<|im_end|>' + '\\n'}}{% endfor %}{% if add_generation_prompt %}{{ '<|im_start|>assistant\\n' }}{% endif %}";

// The prompt: "> " in cyan, on a terminal too.
const std::string kPrompt = "\x1b[36m> \x1b[0m";

// The one chat history folder of a home (the identity "anonymous").
fs::path chat_dir(const TempHome& home) {
    for (const auto& e : fs::recursive_directory_iterator(home.velkor_home()))
        if (e.is_directory() && e.path().filename() == "chat-history") return e.path();
    return {};
}

std::vector<fs::path> session_files(const TempHome& home) {
    std::vector<fs::path> out;
    for (const auto& e : fs::directory_iterator(chat_dir(home)))
        if (e.path().extension() == ".json") out.push_back(e.path());
    return out;
}

RunResult chat_run(const std::vector<std::string>& args, const std::string& input, std::shared_ptr<TempHome> home) {
    std::vector<std::string> a = {"chat"};
    a.insert(a.end(), args.begin(), args.end());
    return run_velkor(a, {.input = input, .home = std::move(home)});
}

// ---------------------------------------------------------------- options and start-up

TEST(Chat, OptionRangesAreTheParsersToRefuse) {
    struct Row {
        std::vector<std::string> args;
        int status;
    };
    const Row rows[] = {
        {{"--draft-n", "0"}, 2},          {{"--draft-n", "7"}, 2},
        {{"--max-tokens", "-1"}, 2},      {{"--max-tokens", "4294967296"}, 2},
        {{"--temperature", "warm"}, 2},   {{"m", "--require-jurisdiction-receipt", "extra"}, 2},
        // Accepted: the command then needs a model, which it lacks.
        {{"--draft-n", "6", "--max-tokens", "0", "--temperature", "5", "--optimize", "2"}, 1},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.args.front());
        const RunResult r = chat_run(row.args, "", nullptr);
        EXPECT_EQ(r.status, row.status) << r;
        if (row.status == 1) {
            EXPECT_EQ(without_log_lines(r.err), kProvideModel) << r;
        }
    }
}

TEST(Chat, ModelChoiceByIdOrByTheIntentRouter) {
    FakeNode node;
    // Without a model id and without a use case nothing is sent.
    RunResult r = chat_run({"   ", "--rpc", node.url()}, "", nullptr);
    EXPECT_EQ(r.status, 1) << r;
    EXPECT_EQ(without_log_lines(r.err), kProvideModel);
    EXPECT_TRUE(node.requests().empty());

    // The router picks one; its reason is shown.
    node.on("velkor_routeIntent").result(json{{"model_id", "picked/model"}, {"reason", "cheapest"}});
    r = chat_run({"  ", "--use-case", "code", "--budget", "1000", "--optimize", "0.5", "--quality-floor", "strong",
                  "--rpc", node.url()},
                 "/exit\n", nullptr);
    EXPECT_EQ(r.status, 0) << r;
    ASSERT_EQ(node.requests_for("velkor_routeIntent").size(), 1u);
    EXPECT_EQ(node.requests_for("velkor_routeIntent")[0].body,
              rpc_body("velkor_routeIntent",
                       R"({"use_case":"code","budget":"1000","optimize":0.5,"quality_floor":"strong"})"));
    EXPECT_NE(r.out.find(field("Selected model", "picked/model") + field("Reason", "cheapest")), std::string::npos)
        << r;
    EXPECT_NE(r.out.find(header("Chat with picked/model")), std::string::npos) << r;
    // Not a catalog model: the network serves it, without asking what the node serves.
    EXPECT_NE(r.out.find(field("Source", "network")), std::string::npos) << r;
    EXPECT_TRUE(node.requests_for("velkor_listModelEndpoints").empty());

    // A router without a model, and a failing router.
    node.on("velkor_routeIntent").result(json{{"model_id", 7}});
    r = chat_run({"--use-case", "chat", "--rpc", node.url()}, "", nullptr);
    EXPECT_EQ(r.status, 1) << r;
    EXPECT_EQ(without_log_lines(r.err), "Error: intent router returned no model\n");
    node.on("velkor_routeIntent").error(-32000, "no route");
    r = chat_run({"--use-case", "chat", "--rpc", node.url()}, "", nullptr);
    EXPECT_EQ(r.status, 1) << r;
    EXPECT_EQ(without_log_lines(r.err), "Error: calling velkor_routeIntent: RPC error [-32000]: no route\n");
}

TEST(Chat, HeaderAndACatalogModelTheNodeAlreadyServes) {
    FakeNode node;
    node.on("velkor_listModelEndpoints").result(json::array({json{{"x", json{{"deep", "qwen3-0.6b"}}}}}));
    auto home = std::make_shared<TempHome>();
    // The file is there; the node serves the model already, so it is not loaded.
    fs::create_directories(home->velkor_home() / "models");
    write_fixture(home->velkor_home() / "models" / "qwen3-0.6b.gguf", "not a model");
    const RunResult r = chat_run({"qwen3-0.6b", "--temperature", "1", "--max-tokens", "0", "--rpc", node.url()}, "",
                                 home);
    EXPECT_EQ(r.status, 0) << r;
    const std::string expected_head =
        success("qwen3-0.6b is already served by the node -- using it rather than loading a second copy") +
        header("Chat with qwen3-0.6b") + "\n" + field("Model", "qwen3-0.6b") + field("Source", "network") +
        field("Max Tokens", "0") + field("Temperature", "1.0") + "\n" +
        info("Type '/exit' or '/quit' to end the conversation") + info("Type '/history' to list recent sessions") +
        info("Type '/load {session_id}' to load a previous session") +
        info("Type '/image {path}' to attach an image to the next message") + info("Press Ctrl+C to interrupt") +
        "\n";
    ASSERT_TRUE(starts_with(r.out, expected_head)) << r;
    // "Session ID" and a 25-character id, then the prompt; end of input says goodbye.
    const std::string rest = r.out.substr(expected_head.size());
    const std::string label = field("Session ID", "");
    ASSERT_TRUE(starts_with(rest, label.substr(0, label.size() - 1))) << rest;
    const std::string id = rest.substr(label.size() - 1, 25);
    EXPECT_EQ(rest.substr(label.size() - 1), id + "\n\n" + kPrompt + "\n" + success("Goodbye!"));
    EXPECT_EQ(id[8], '_');
    EXPECT_EQ(id[15], '_');
    EXPECT_EQ(id.find_first_not_of("0123456789_"), std::string::npos) << id;
    // No turn completed: no session file.
    EXPECT_TRUE(session_files(*home).empty());
}

TEST(Chat, AModelThatDoesNotLoadFallsBackToTheNetwork) {
    FakeNode node;
    node.on("velkor_listModelEndpoints").result(json::array({"other-model"}));
    auto home = std::make_shared<TempHome>();
    fs::create_directories(home->velkor_home() / "models");
    write_fixture(home->velkor_home() / "models" / "qwen3-0.6b.gguf", "not a model");
    const RunResult r = chat_run({"qwen3-0.6b", "--rpc", node.url()}, "", home);
    EXPECT_EQ(r.status, 0) << r;
    const auto at = r.out.find("\u26a0\x1b[0m Failed to load locally: ");
    ASSERT_NE(at, std::string::npos) << r;
    EXPECT_NE(r.out.find(". Falling back to network.\n", at), std::string::npos) << r;
    EXPECT_NE(r.out.find(field("Source", "network")), std::string::npos) << r;
    EXPECT_EQ(node.requests_for("velkor_listModelEndpoints").at(0).body,
              rpc_body("velkor_listModelEndpoints", "{}"));
    // A catalog model without its file goes to the network without a word.
    fs::remove(home->velkor_home() / "models" / "qwen3-0.6b.gguf");
    const RunResult missing = chat_run({"qwen3-0.6b", "--rpc", node.url()}, "", home);
    EXPECT_TRUE(starts_with(missing.out, header("Chat with qwen3-0.6b"))) << missing;
}

TEST(Chat, AJurisdictionPinGoesToTheNetworkWithoutAsking) {
    FakeNode node;
    auto home = std::make_shared<TempHome>();
    fs::create_directories(home->velkor_home() / "models");
    write_fixture(home->velkor_home() / "models" / "qwen3-0.6b.gguf", "not a model");
    const RunResult r = chat_run({"qwen3-0.6b", "--jurisdiction", "de, EU", "--rpc", node.url()}, "/quit\n", home);
    EXPECT_EQ(r.status, 0) << r;
    EXPECT_TRUE(node.requests().empty());
    EXPECT_NE(r.out.find(field("Source", "network") + field("Max Tokens", "512") + field("Temperature", "0.7") +
                         field("Jurisdiction", "de, EU")),
              std::string::npos)
        << r;
}

TEST(Chat, TheHeaderWritesTheTemperatureAsNumberText) {
    const std::pair<std::string, std::string> rows[] = {
        {"NaN", "NaN"}, {"-nan", "NaN"}, {"inf", "inf"}, {"-inf", "-inf"}, {"0.66", "0.7"}};
    for (const auto& [typed, shown] : rows) {
        SCOPED_TRACE(typed);
        const RunResult r = chat_run({"some/model", "--temperature=" + typed, "--rpc", "http://127.0.0.1:9"}, "", nullptr);
        EXPECT_EQ(r.status, 0) << r;
        EXPECT_NE(r.out.find(field("Max Tokens", "512") + field("Temperature", shown) + "\n"), std::string::npos)
            << r;
    }
}

// ---------------------------------------------------------------- network turns

TEST(Chat, NetworkTurnsSendTheHistoryAndShowTheReplyRecord) {
    FakeNode node;
    node.on("velkor_chat")
        .result(json{{"output", "Hi there"},
                     {"input_tokens", 12},
                     {"output_tokens", 3},
                     {"cost_wei", "+1500000000000000000"},
                     {"load", json{{"active_requests", 2}, {"max_concurrent", 8}, {"utilization_percent", 25},
                                   {"load_level", "available"}}},
                     {"velkor_jurisdiction",
                      json{{"jurisdiction", json{{"country", "DE"}, {"blocs", json::array({"EU", "EEA", 7})},
                                                 {"attestation_hash", "ab"}}}}},
                     {"newer_field", true}})
        .error(-32000, "overloaded")
        .result(json{{"output", "[AI] again"}, {"input_tokens", 1}, {"output_tokens", 4294967295LL},
                     {"cost_wei", "0"}, {"load", nullptr}, {"velkor_jurisdiction", "signed"}});
    auto home = std::make_shared<TempHome>();
    const RunResult r = chat_run({"some/model", "--draft-n", "2", "--jurisdiction", "de,EU",
                                  "--require-jurisdiction-receipt", "--rpc", node.url()},
                                 "  hello  \n\nsecond\nthird\n/Exit\n", home);
    EXPECT_EQ(r.status, 0) << r;
    const auto sent = node.requests_for("velkor_chat");
    ASSERT_EQ(sent.size(), 4u);
    const std::string tail = R"(,"max_tokens":512,"temperature":0.699999988079071,"draft_n":2,)"
                             R"("jurisdiction":"de,EU","jurisdiction_receipt":"required"})";
    EXPECT_EQ(sent[0].body,
              rpc_body("velkor_chat",
                       R"({"model_id":"some/model","message":"hello","history":[{"role":"user","content":"hello"}])" +
                           tail));
    // The failed turn leaves its user message: two in a row.
    EXPECT_EQ(sent[2].body,
              rpc_body("velkor_chat",
                       R"({"model_id":"some/model","message":"third","history":[{"role":"user","content":"hello"},)"
                       R"({"role":"assistant","content":"Hi there"},{"role":"user","content":"second"},)"
                       R"({"role":"user","content":"third"}])" +
                           tail,
                       3));
    EXPECT_NE(r.out.find("\n[AI] Hi there\n\n" + field("", cli::painted(cli::style::bold, "[12 in, 3 out tokens | 1.5 VLKR]")) +
                         field("", "  Load: " + cli::painted(cli::style::green, "available (2/8  25%)")) +
                         field("", "  Jurisdiction: DE (EU,EEA) \u2014 attestation-bound claim, signed receipt") + "\n"),
              std::string::npos)
        << r;
    EXPECT_NE(r.out.find(warning("Error: RPC error [-32000]: overloaded") + "\n"), std::string::npos) << r;
    EXPECT_NE(r.out.find("\n[AI] again\n\n" + field("", cli::painted(cli::style::bold, "[1 in, 4294967295 out tokens | Free]")) +
                         field("", "  Jurisdiction: ? \u2014 operator-asserted claim, signed receipt") + "\n"),
              std::string::npos)
        << r;
    // "/Exit" is a message; the last answer repeats for it.
    EXPECT_NE(sent[3].body.find(R"("message":"/Exit")"), std::string::npos);
    // The session holds the plain history, pretty-printed.
    const auto files = session_files(*home);
    ASSERT_EQ(files.size(), 1u);
    EXPECT_EQ(read_file(files[0]),
              "[\n  {\n    \"role\": \"user\",\n    \"content\": \"hello\"\n  },\n  {\n    \"role\": \"assistant\",\n"
              "    \"content\": \"Hi there\"\n  },\n  {\n    \"role\": \"user\",\n    \"content\": \"second\"\n  },\n"
              "  {\n    \"role\": \"user\",\n    \"content\": \"third\"\n  },\n  {\n    \"role\": \"assistant\",\n"
              "    \"content\": \"[AI] again\"\n  },\n  {\n    \"role\": \"user\",\n    \"content\": \"/Exit\"\n  },\n"
              "  {\n    \"role\": \"assistant\",\n    \"content\": \"[AI] again\"\n  }\n]");
    EXPECT_EQ(fs::status(files[0]).permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);
}

TEST(Chat, RepliesThatDoNotFitTheRecordFailTheTurnOnly) {
    struct Row {
        std::string name;
        json reply;
        std::string shown;  // a part of the warning
    };
    const Row rows[] = {
        {"no cost", json{{"output", "x"}, {"input_tokens", 1}, {"output_tokens", 1}}, "missing field `cost_wei`"},
        {"cost as number", json{{"output", "x"}, {"input_tokens", 1}, {"output_tokens", 1}, {"cost_wei", 5}},
         "invalid type"},
        {"tokens too large", json{{"output", "x"}, {"input_tokens", 4294967296LL}, {"output_tokens", 1},
                                  {"cost_wei", "1"}},
         "expected u32"},
        {"tokens negative", json{{"output", "x"}, {"input_tokens", -1}, {"output_tokens", 1}, {"cost_wei", "1"}},
         "expected u32"},
        {"null result", nullptr, "Error: Empty RPC response"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        FakeNode node;
        node.on("velkor_chat").result(row.reply);
        const RunResult r = chat_run({"m", "--rpc", node.url()}, "hi\n", nullptr);
        EXPECT_EQ(r.status, 0) << r;
        const auto at = r.out.find("\u26a0\x1b[0m Error: ");
        ASSERT_NE(at, std::string::npos) << r;
        EXPECT_NE(r.out.find(row.shown, at), std::string::npos) << r;
        EXPECT_EQ(r.out.find("[AI]"), std::string::npos) << r;
    }
    // A repeated member fails too (raw body: JSON objects cannot repeat keys here).
    FakeNode node;
    node.on("velkor_chat")
        .raw(R"({"jsonrpc":"2.0","id":1,"result":{"output":"a","output":"b","input_tokens":0,)"
             R"("output_tokens":0,"cost_wei":"0"}})");
    const RunResult r = chat_run({"m", "--rpc", node.url()}, "hi\n", nullptr);
    EXPECT_NE(r.out.find("duplicate field `output`"), std::string::npos) << r;
}

TEST(Chat, ImagesAreSniffedAndSentAsBase64Blocks) {
    FakeNode node;
    node.on("velkor_chat")
        .result(json{{"content", json::array({json{{"type", "image"}}, json{{"type", "text"}, {"text", "A cat"}},
                                              json{{"type", "text"}, {"text", 5}}, json{{"type", "text"}, {"text", "!"}}})},
                     {"usage", json{{"input_tokens", 900}, {"output_tokens", 2}}},
                     {"cost_wei", "7"}});
    auto home = std::make_shared<TempHome>();
    const fs::path dir = home->path();
    write_fixture(dir / "a.png", std::string("\x89PNG\r\n\x1a\nrest-of-png", 19));
    write_fixture(dir / "b.jpg", std::string("\xFF\xD8\xFF", 3));
    write_fixture(dir / "c.gif", "GIF89a....");
    write_fixture(dir / "d.webp", std::string("RIFF\x10\0\0\0WEBPVP8 ", 16));
    write_fixture(dir / "two.bin", std::string("\xFF\xD8", 2));
    write_fixture(dir / "riff.wav", std::string("RIFF\x10\0\0\0WAVEfmt ", 16));
    const std::string input = "/image " + (dir / "two.bin").string() + "\n/image " + (dir / "riff.wav").string() +
                              "\n/image " + (dir / "missing.png").string() + "\n/image   " + (dir / "a.png").string() +
                              "  \n/image " + (dir / "b.jpg").string() + "\n/image " + (dir / "c.gif").string() +
                              "\n/image " + (dir / "d.webp").string() + "\nWhat is this?\nand now?\n";
    const RunResult r = chat_run({"vision/model", "--rpc", node.url()}, input, home);
    EXPECT_EQ(r.status, 0) << r;
    const std::string unknown = ": unrecognized image format \u2014 expected PNG, JPEG, WebP, or GIF";
    EXPECT_NE(r.out.find(warning((dir / "two.bin").string() + unknown) + "\n"), std::string::npos) << r;
    EXPECT_NE(r.out.find(warning((dir / "riff.wav").string() + unknown) + "\n"), std::string::npos) << r;
    EXPECT_NE(r.out.find(warning("Failed to read " + (dir / "missing.png").string() +
                                 ": No such file or directory (os error 2)")),
              std::string::npos)
        << r;
    EXPECT_NE(r.out.find(success("Attached " + (dir / "b.jpg").string() +
                                 " (image/jpeg, 3 bytes) \u2014 sent with your next message") +
                         "\n"),
              std::string::npos)
        << r;
    const auto sent = node.requests_for("velkor_chat");
    ASSERT_EQ(sent.size(), 2u);
    const auto b64 = python_base64({dir / "a.png", dir / "b.jpg", dir / "c.gif", dir / "d.webp"});
    auto image = [](const std::string& type, const std::string& data) {
        return R"({"type":"image","source":{"type":"base64","media_type":")" + type + R"(","data":")" + data + R"("}})";
    };
    EXPECT_EQ(sent[0].body,
              rpc_body("velkor_chat", R"({"model_id":"vision/model","messages":[{"role":"user","content":[)" +
                                          image("image/png", b64[0]) + "," + image("image/jpeg", b64[1]) + "," +
                                          image("image/gif", b64[2]) + "," + image("image/webp", b64[3]) +
                                          R"(,{"type":"text","text":"What is this?"}]}],"max_tokens":512,)"
                                          R"("temperature":0.699999988079071})"));
    // The rich reply: its text blocks joined; the history keeps plain text, and
    // the next message goes without images.
    EXPECT_NE(r.out.find("\n[AI] A cat!\n\n" + field("", cli::painted(cli::style::bold, "[900 in, 2 out tokens | 0.000000000000000007 VLKR]"))),
              std::string::npos)
        << r;
    EXPECT_EQ(sent[1].rpc_params->at("history"),
              json::parse(R"([{"role":"user","content":"What is this?"},{"role":"assistant","content":"A cat!"},)"
                          R"({"role":"user","content":"and now?"}])"));
}

// ---------------------------------------------------------------- sessions

// A session is saved to a new file that then replaces the old one by its
// name, never by writing into it: a program that ends at any moment (a failed
// check inside llama.cpp ends it at once) leaves the last saved session whole.
TEST(Chat, ASaveReplacesTheSessionFileWhole) {
    TempDir dir;
    cli::chat::Session session;
    session.history_dir = dir.path();
    session.file = dir / "s.json";
    session.history = cli::ordered_json::array({cli::ordered_json{{"role", "user"}, {"content", "one"}}});
    cli::chat::save_session(session);
    const std::string first = read_file(session.file);
    // Another name for the saved file: a save that wrote into the file would
    // change what it shows too.
    fs::create_hard_link(session.file, dir / "earlier");
    session.history.push_back(cli::ordered_json{{"role", "assistant"}, {"content", "two"}});
    cli::chat::save_session(session);
    EXPECT_EQ(read_file(dir / "earlier"), first);
    EXPECT_EQ(read_file(session.file), cli::chat::session_text(session.history));
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(dir.path())) names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"earlier", "s.json"}));
}

// A save that fails says why: the first step that failed, which is making
// the folder when it cannot be made, not the missing folder that the write
// then meets. The read-only data root runs the real program in a mount
// namespace of its own, where one can be had.
TEST(Chat, AFailedSaveShowsTheFirstError) {
    {
        SCOPED_TRACE("a file where the folder goes");
        TempDir dir;
        write_fixture(dir / "chat-history", "not a folder");
        cli::chat::Session session;
        session.history_dir = dir / "chat-history";
        session.file = session.history_dir / "s.json";
        session.history = cli::ordered_json::array({cli::ordered_json{{"role", "user"}, {"content", "one"}}});
        testing::internal::CaptureStdout();
        cli::chat::save_session(session);
        EXPECT_EQ(testing::internal::GetCapturedStdout(), warning("Failed to save session: File exists (os error 17)"));
    }

    SCOPED_TRACE("a read-only data root");
    TempHome home;
    fs::create_directories(home.velkor_home());
    const std::string read_only = "mount --bind \"$1\" \"$1\" && mount -o remount,bind,ro \"$1\"";
    const RunResult can = run_process({"unshare", "-rm", "sh", "-c", read_only + " && ! touch \"$1/x\" 2>/dev/null",
                                       "sh", home.velkor_home().string()},
                                      make_env({}, nullptr));
    if (can.status != 0) GTEST_SKIP() << "no mount namespace to be had here: " << can;
    FakeNode node;
    node.on("velkor_chat").result(json{{"output", "Hi"}, {"input_tokens", 1}, {"output_tokens", 1}, {"cost_wei", "0"}});
    const RunResult r = run_process({"unshare", "-rm", "sh", "-c", read_only + " && shift && exec \"$@\"", "sh",
                                     home.velkor_home().string(), VELKOR_BINARY, "chat", "some/model", "--rpc",
                                     node.url()},
                                    make_env({}, &home), {.input = "hello\n/exit\n"});
    EXPECT_EQ(r.status, 0) << r;
    EXPECT_EQ(node.requests_for("velkor_chat").size(), 1u) << r;
    EXPECT_NE(r.out.find(warning("Failed to save session: Read-only file system (os error 30)")), std::string::npos)
        << r;
}

TEST(Chat, HistoryListsAndLoadsSessionsInTheirFolderOnly) {
    FakeNode node;
    node.on("velkor_chat").result(json{{"output", "ok"}, {"input_tokens", 1}, {"output_tokens", 1}, {"cost_wei", "0"}});
    auto home = std::make_shared<TempHome>();
    // A first run makes the folder (and a session).
    RunResult r = chat_run({"m", "--rpc", node.url()}, "first\n", home);
    ASSERT_EQ(r.status, 0) << r;
    const fs::path dir = chat_dir(*home);
    ASSERT_FALSE(dir.empty());
    for (const auto& f : session_files(*home)) fs::remove(f);
    // Twelve sessions, the newest last; and some that preview differently.
    const auto base = fs::file_time_type::clock::now() - std::chrono::hours(1);
    for (int i = 0; i < 12; ++i) {
        const fs::path f = write_fixture(dir / ("s" + std::to_string(i) + ".json"),
                                         R"([{"role":"user","content":"question )" + std::to_string(i) + R"("}])");
        fs::last_write_time(f, base + std::chrono::minutes(i));
    }
    const std::string long_ascii(70, 'a');
    std::string long_wide;
    for (int i = 0; i < 30; ++i) long_wide += "\u20ac";
    const std::pair<std::string, std::string> special[] = {
        {"object", R"({"role":"user"})"},
        {"noread", "\xff\xfe"},
        {"nouser", R"([{"role":"assistant","content":"x"}])"},
        {"long", R"([{"role":"system","content":"s"},{"role":"user","content":")" + long_ascii + R"("}])"},
        {"wide", R"([{"role":"user","content":")" + long_wide + R"("}])"},
        {"nocontent", R"([7,{"role":"user","content":3}])"},
    };
    int minute = 20;
    for (const auto& [name, text] : special) {
        const fs::path f = write_fixture(dir / (name + ".json"), text);
        fs::last_write_time(f, base + std::chrono::minutes(minute++));
    }
    write_fixture(dir / "notes.txt", "[]");
    write_fixture(dir / "saved.json.json", "[]");
    fs::last_write_time(dir / "saved.json.json", base + std::chrono::minutes(40));
    fs::create_directories(home->path() / "outside");
    write_fixture(home->path() / "outside" / "secret.json", R"([{"role":"user","content":"secret"}])");
    const std::string escape = "../../../../outside/secret";

    r = chat_run({"m", "--rpc", node.url()},
                 "/history\n/load s3\n/load /load  nocontent \n/load object\n/load ghost\n/load " + escape +
                     "\n/load " + (home->path() / "outside" / "secret").string() + "\nnext\n",
                 home);
    EXPECT_EQ(r.status, 0) << r;
    const std::string listing = "\n" + header("Recent Chat Sessions") + "\n" + "  1. saved - (empty)\n" +
                                "  2. nocontent - (empty)\n" + "  3. wide - " + long_wide + "...\n" + "  4. long - " +
                                std::string(60, 'a') + "...\n" + "  5. nouser - (empty)\n" +
                                "  6. noread - (unreadable)\n" + "  7. object - (invalid)\n" +
                                "  8. s11 - question 11\n" + "  9. s10 - question 10\n" + "  10. s9 - question 9\n" +
                                "\n" + info("Use '/load {session_id}' to continue a session") + "\n";
    EXPECT_NE(r.out.find(listing), std::string::npos) << r;
    EXPECT_NE(r.out.find("\n" + success("Loaded session s3 (1 messages)") + "\n\x1b[36mUser:\x1b[0m question 3\n\n\n"),
              std::string::npos)
        << r;
    EXPECT_NE(r.out.find(success("Loaded session nocontent (2 messages)") + "\n\n\n"), std::string::npos) << r;
    EXPECT_NE(r.out.find(warning("Failed to parse session: invalid type: object, expected a sequence") + "\n"),
              std::string::npos)
        << r;
    EXPECT_NE(r.out.find(warning("Session 'ghost' not found") + "\n"), std::string::npos) << r;
    // Names that would leave the folder are refused, and nothing of the file shows.
    EXPECT_NE(r.out.find(warning("Invalid session id '" + escape +
                                 "': a session id names a file in the chat history folder (no path separators or "
                                 "'..')")),
              std::string::npos)
        << r;
    EXPECT_EQ(r.out.find("secret\n"), std::string::npos) << r;
    // The turn after the last good load goes on from it and saves into its file.
    const auto sent = node.requests_for("velkor_chat");
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_EQ(sent[1].rpc_params->at("history"),
              json::parse(R"([7,{"role":"user","content":3},{"role":"user","content":"next"}])"));
    EXPECT_EQ(read_file(dir / "nocontent.json"),
              "[\n  7,\n  {\n    \"role\": \"user\",\n    \"content\": 3\n  },\n  {\n    \"role\": \"user\",\n"
              "    \"content\": \"next\"\n  },\n  {\n    \"role\": \"assistant\",\n    \"content\": \"ok\"\n  }\n]");
}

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

// The CPU time a process has used so far, user and system, in seconds.
double cpu_seconds(pid_t pid) {
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    const std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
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

// Ctrl-C while a long line's prompt is evaluated stops the evaluation and
// takes the line back, on the batch engine and on a single stream alike, one
// with a drafter that evaluates the line too: the next message is answered
// from a conversation without it, the session file never holds it, and the
// process stops working on it.
TEST(ChatOnTerminal, CtrlCDuringThePromptEvaluationLeavesNoTrace) {
    const catalog::CatalogEntry* direct = single_stream_entry();
    ASSERT_NE(direct, nullptr);
    const auto drafted = drafted_entry();
    ASSERT_TRUE(drafted && drafted->drafter_id && !drafted->mmproj);
    struct Road {
        std::string name;
        std::string id;
        std::string prefer_speculation;
        std::optional<std::string> drafter_id = std::nullopt;  // written beside the model
    };
    const Road roads[] = {{"batch engine", "qwen3-0.6b", "0"},
                          {"single stream", direct->id, "1"},
                          {"single stream with a drafter", drafted->id, "1", drafted->drafter_id}};
    std::string long_line;
    while (long_line.size() < 16000) long_line += "go ";
    long_line += "end";
    for (const Road& road : roads) {
        SCOPED_TRACE(road.name);
        TempHome home;
        TinyModelSpec spec = hello_spec();
        spec.n_ctx_train = 32768;
        write_local_model(home, road.id, spec);
        if (road.drafter_id) write_local_model(home, *road.drafter_id, spec);
        auto env = model_env(home);
        env["VELKOR_PREFER_SPECULATION"] = road.prefer_speculation;
        env["VELKOR_NOTHINK_MODELS"] = road.id;
        PtySession s({VELKOR_BINARY, "chat", road.id, "--temperature", "0", "--rpc", "http://127.0.0.1:9"}, env,
                     home.path());
        ASSERT_TRUE(s.expect(field("Source", "local"))) << s.output();
        say(s, long_line);
        ASSERT_TRUE(s.expect("Thinking...")) << s.output();
        // The evaluation is under way once the chat keeps a core busy.
        const double turn_began = cpu_seconds(s.pid());
        ASSERT_TRUE(eventually([&] { return cpu_seconds(s.pid()) >= turn_began + 0.5; })) << s.output();
        s.send("\x03");
        ASSERT_TRUE(s.expect("Interrupted")) << s.output();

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
        // Nothing works on the line any more: an evaluation still running
        // would keep cores busy for many seconds.
        const double answered = cpu_seconds(s.pid());
        std::this_thread::sleep_for(std::chrono::seconds(2));
        EXPECT_LT(cpu_seconds(s.pid()) - answered, 0.5);

        s.send("/exit\n");
        ASSERT_TRUE(s.expect("Goodbye!")) << s.output();
        EXPECT_EQ(s.wait().status, 0);
        const auto files = session_files(home);
        ASSERT_EQ(files.size(), 1u);
        EXPECT_EQ(json::parse(read_file(files[0])),
                  json::parse(R"([{"role":"user","content":"hello"},{"role":"assistant","content":"Hello, world"}])"));
    }
}

// Ctrl-C while the reply is generated stops the generation at once and takes
// the message back, on every road: the batch engine, a single stream that
// drafts with the model's own head (which this tiny model lacks, so it
// decodes token by token), and a single stream with a drafter model. The
// prompt comes back, no footer is shown, nothing is saved, and the process
// stops working on the reply, which would otherwise run for 30 000 tokens.
TEST(ChatOnTerminal, CtrlCDuringTheReplyStopsItOnEveryRoad) {
    const catalog::CatalogEntry* direct = single_stream_entry();
    ASSERT_NE(direct, nullptr);
    const auto drafted = drafted_entry();
    ASSERT_TRUE(drafted && drafted->drafter_id && !drafted->mmproj);
    struct Road {
        std::string name;
        std::string id;
        std::string prefer_speculation;
        std::optional<std::string> drafter_id;  // written beside the model
    };
    const Road roads[] = {{"batch engine", "qwen3-1.7b", "0", std::nullopt},
                          {"single stream", direct->id, "1", std::nullopt},
                          {"single stream with a drafter", drafted->id, "1", drafted->drafter_id}};
    for (const Road& road : roads) {
        SCOPED_TRACE(road.name);
        TempHome home;
        TinyModelSpec endless;
        endless.chat_template = kChatMl;
        endless.script = {"la", " "};
        endless.script_loops = true;
        endless.n_ctx_train = 32768;
        write_local_model(home, road.id, endless);
        // The drafter shares the model's vocabulary, so it drafts what the
        // model then confirms.
        if (road.drafter_id) write_local_model(home, *road.drafter_id, endless);
        auto env = model_env(home);
        env["VELKOR_PREFER_SPECULATION"] = road.prefer_speculation;
        env["VELKOR_NOTHINK_MODELS"] = road.id;
        PtySession s({VELKOR_BINARY, "chat", road.id, "--temperature", "0", "--max-tokens", "30000", "--rpc",
                      "http://127.0.0.1:9"},
                     env, home.path());
        ASSERT_TRUE(s.expect(field("Source", "local"))) << s.output();
        if (road.drafter_id) {
            EXPECT_NE(s.output().find("single-stream speculation with drafter"), std::string::npos) << s.output();
        }
        say(s, "go");
        ASSERT_TRUE(s.expect("Thinking...")) << s.output();
        // The prompt is a few tokens: once the chat has kept a core busy for
        // a while, the reply is being generated.
        const double turn_began = cpu_seconds(s.pid());
        ASSERT_TRUE(eventually([&] { return cpu_seconds(s.pid()) >= turn_began + 0.5; })) << s.output();
        s.send("\x03");
        ASSERT_TRUE(s.expect("Interrupted")) << s.output();
        ASSERT_TRUE(s.expect(kPrompt)) << s.output();
        // Nothing works on the reply any more.
        const double back = cpu_seconds(s.pid());
        std::this_thread::sleep_for(std::chrono::seconds(2));
        EXPECT_LT(cpu_seconds(s.pid()) - back, 0.5);
        ASSERT_TRUE(s.wait_for_key_input()) << s.output();
        s.send("/exit\n");
        ASSERT_TRUE(s.expect("Goodbye!")) << s.output();
        const RunResult r = s.wait();
        EXPECT_EQ(r.status, 0) << r.out;
        EXPECT_EQ(r.out.find("tok/s"), std::string::npos) << r.out;
        EXPECT_TRUE(session_files(home).empty());
    }
}

// Ctrl-C at the prompt ends the process by the signal, with nothing more
// printed: at a prompt after an answered turn (whose spinner armed its own
// Ctrl-C handler), and right after a Ctrl-C that stopped a reply, where the
// second one ends the chat as soon as the turn is over. A few runs each,
// since a fault here showed in a few runs out of many.
TEST(ChatOnTerminal, CtrlCAtThePromptEndsTheProcessSilently) {
    const auto drafted = drafted_entry();
    ASSERT_TRUE(drafted && drafted->drafter_id);
    struct Row {
        std::string name;
        std::string id;
        std::string prefer_speculation;
        bool after_interrupt = false;  // the first Ctrl-C stops a reply
    };
    const Row rows[] = {
        {"at the prompt after a reply", "qwen3-0.6b", "0", false},
        {"after a Ctrl-C that stopped a reply on the batch engine", "qwen3-1.7b", "0", true},
        {"after a Ctrl-C that stopped a reply on a single stream with a drafter", drafted->id, "1", true},
    };
    for (const Row& row : rows) {
        for (int run = 0; run < 3; ++run) {
            SCOPED_TRACE(row.name + ", run " + std::to_string(run));
            TempHome home;
            TinyModelSpec spec = hello_spec();
            if (row.after_interrupt) {
                spec.script = {"la", " "};
                spec.script_loops = true;
                spec.n_ctx_train = 32768;
            }
            write_local_model(home, row.id, spec);
            if (row.id == drafted->id) write_local_model(home, *drafted->drafter_id, spec);
            auto env = model_env(home);
            env["VELKOR_PREFER_SPECULATION"] = row.prefer_speculation;
            env["VELKOR_NOTHINK_MODELS"] = row.id;
            PtySession s({VELKOR_BINARY, "chat", row.id, "--temperature", "0", "--max-tokens", "30000", "--rpc",
                          "http://127.0.0.1:9"},
                         env, home.path());
            say(s, "hi");
            std::size_t quiet_from = 0;
            if (row.after_interrupt) {
                ASSERT_TRUE(s.expect("Thinking...")) << s.output();
                const double turn_began = cpu_seconds(s.pid());
                ASSERT_TRUE(eventually([&] { return cpu_seconds(s.pid()) >= turn_began + 0.3; })) << s.output();
                s.send("\x03");
                ASSERT_TRUE(s.expect("Interrupted")) << s.output();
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

// A line that is not UTF-8 cannot go into a request or a session file: the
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
