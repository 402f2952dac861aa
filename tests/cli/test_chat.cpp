// `chat`: start-up and model choice, the prompt loop with its slash commands
// and sessions, and turns on the node (exact velkor_chat bodies, reply
// records, images).
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>

#include "chat_case.hpp"
#include "cli/commands/chat/session.hpp"
#include "command_case.hpp"
#include "support/fake_node.hpp"
#include "support/file_util.hpp"
#include "support/run_velkor.hpp"
#include "support/temp_dir.hpp"

namespace velkor::test {
namespace {

namespace fs = std::filesystem;

// Runs the chat command with given arguments and typed input, then checks its exit status, its
// output, the exact JSON sent to a FakeNode and the session files left in a TempHome. A FakeNode
// hands out its scripted replies in order and repeats the last one, and it keeps its list of
// requests across runs, so request counts cover the whole test so far. Passing the same home to
// several runs lets a later run see the files of an earlier one. The save tests also call
// save_session directly, where a failure can be set up without a conversation.
constexpr std::string_view kProvideModel =
    "Error: provide a model_id or --use-case (chat|code|reasoning|research|summarize|extract|embed)\n";

// ---------------------------------------------------------------- options and start-up

TEST(Chat, OptionRangesAreTheParsersToRefuse) {
    // Status 2 means the arguments were refused while parsing; status 1 means they parsed and the
    // command itself then stopped.
    struct Row {
        std::vector<std::string> args;
        int status;
    };
    // The values sit at the edges: --draft-n takes 6 but neither 0 nor 7, and 4294967296 is 2^32,
    // one more than an unsigned 32-bit number holds. The accepted row sets several options at
    // once, so one wrongly refused value turns its 1 into a 2.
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
        // The message is compared for status 1 alone, which proves that the accepted row got as
        // far as choosing a model; the wording of parser errors is left open.
        if (row.status == 1) {
            EXPECT_EQ(without_log_lines(r.err), kProvideModel) << r;
        }
    }
}

// Four runs share one node, and the router's reply is set anew before a run that needs another
// outcome. The blank ids, three spaces and then two, count as no id at all, so the second run may
// still go to the router.
TEST(Chat, ModelChoiceByIdOrByTheIntentRouter) {
    FakeNode node;
    // Without a model id and without a use case nothing is sent.
    RunResult r = chat_run({"   ", "--rpc", node.url()}, "", nullptr);
    EXPECT_EQ(r.status, 1) << r;
    EXPECT_EQ(without_log_lines(r.err), kProvideModel);
    // An empty request list shows that the check for a model comes before any call, even though a
    // node address was given.
    EXPECT_TRUE(node.requests().empty());

    // The router picks one; its reason is shown.
    node.on("velkor_routeIntent").result(json{{"model_id", "picked/model"}, {"reason", "cheapest"}});
    r = chat_run({"  ", "--use-case", "code", "--budget", "1000", "--optimize", "0.5", "--quality-floor", "strong",
                  "--rpc", node.url()},
                 "/exit\n", nullptr);
    EXPECT_EQ(r.status, 0) << r;
    ASSERT_EQ(node.requests_for("velkor_routeIntent").size(), 1u);
    // The body is compared as exact text, which fixes member order and types: the budget travels
    // as the string "1000" while optimize travels as the number 0.5.
    EXPECT_EQ(node.requests_for("velkor_routeIntent")[0].body,
              rpc_body("velkor_routeIntent",
                       R"({"use_case":"code","budget":"1000","optimize":0.5,"quality_floor":"strong"})"));
    // Joining both fields into one search string also requires the reason to follow directly after
    // the model.
    EXPECT_NE(r.out.find(field("Selected model", "picked/model") + field("Reason", "cheapest")), std::string::npos)
        << r;
    EXPECT_NE(r.out.find(header("Chat with picked/model")), std::string::npos) << r;
    // Not a catalog model: the network serves it, without asking what the node serves.
    EXPECT_NE(r.out.find(field("Source", "network")), std::string::npos) << r;
    EXPECT_TRUE(node.requests_for("velkor_listModelEndpoints").empty());

    // A router without a model, and a failing router.
    node.on("velkor_routeIntent").result(json{{"model_id", 7}});
    // The reply does have a model_id, but it is the number 7; a value that is not a string is
    // treated like a missing model.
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
    // The id is nested two objects deep under keys without meaning, so the match must come from
    // finding the string inside the reply and not from reading a fixed member.
    node.on("velkor_listModelEndpoints").result(json::array({json{{"x", json{{"deep", "qwen3-0.6b"}}}}}));
    auto home = std::make_shared<TempHome>();
    // The file is there; the node serves the model already, so it is not loaded.
    fs::create_directories(home->velkor_home() / "models");
    // These bytes cannot load as a model. Had the command tried, the fallback warning checked in
    // the next test would come before the header and break the expected start.
    write_fixture(home->velkor_home() / "models" / "qwen3-0.6b.gguf", "not a model");
    // Empty input means the first prompt meets end of input at once, so the run shows the start-up
    // text and the goodbye without a turn. The typed temperature 1 comes out as 1.0.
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
    // This has to be an ASSERT: the code below cuts the output at the length of the expected
    // start, which is meaningless, and can throw, when the output does not begin with it.
    ASSERT_TRUE(starts_with(r.out, expected_head)) << r;
    // "Session ID" and a 25-character id, then the prompt; end of input says goodbye.
    const std::string rest = r.out.substr(expected_head.size());
    // field ends its text with a newline, so the last character is dropped before the label is
    // used as a prefix of a line whose value is not known beforehand.
    const std::string label = field("Session ID", "");
    ASSERT_TRUE(starts_with(rest, label.substr(0, label.size() - 1))) << rest;
    const std::string id = rest.substr(label.size() - 1, 25);
    // Comparing everything after the label pins the length of the id as well: with a longer or
    // shorter one, the 25 characters cut out would no longer be followed by the blank line and the
    // prompt.
    EXPECT_EQ(rest.substr(label.size() - 1), id + "\n\n" + kPrompt + "\n" + success("Goodbye!"));
    // Underscores at positions 8 and 15 split the 25 characters into groups of 8, 6 and 9, as in 8
    // + 1 + 6 + 1 + 9.
    EXPECT_EQ(id[8], '_');
    EXPECT_EQ(id[15], '_');
    EXPECT_EQ(id.find_first_not_of("0123456789_"), std::string::npos) << id;
    // No turn completed: no session file.
    EXPECT_TRUE(session_files(*home).empty());
}

TEST(Chat, AModelThatDoesNotLoadFallsBackToTheNetwork) {
    FakeNode node;
    // The node names a different model, so the command goes on to try the local file, whose bytes
    // are not a model.
    node.on("velkor_listModelEndpoints").result(json::array({"other-model"}));
    auto home = std::make_shared<TempHome>();
    fs::create_directories(home->velkor_home() / "models");
    write_fixture(home->velkor_home() / "models" / "qwen3-0.6b.gguf", "not a model");
    const RunResult r = chat_run({"qwen3-0.6b", "--rpc", node.url()}, "", home);
    EXPECT_EQ(r.status, 0) << r;
    // The warning is matched in two pieces, its start and its end, because the reason between them
    // comes from the loader. The second search begins at the first match, so both pieces are found
    // in order.
    const auto at = r.out.find("\u26a0\x1b[0m Failed to load locally: ");
    ASSERT_NE(at, std::string::npos) << r;
    EXPECT_NE(r.out.find(". Falling back to network.\n", at), std::string::npos) << r;
    EXPECT_NE(r.out.find(field("Source", "network")), std::string::npos) << r;
    EXPECT_EQ(node.requests_for("velkor_listModelEndpoints").at(0).body,
              rpc_body("velkor_listModelEndpoints", "{}"));
    // A catalog model without its file goes to the network without a word.
    fs::remove(home->velkor_home() / "models" / "qwen3-0.6b.gguf");
    // With the file gone the output must begin with the header itself, which leaves no room for a
    // warning or a success line ahead of it. The request list is not looked at again, since it now
    // holds calls of both runs.
    const RunResult missing = chat_run({"qwen3-0.6b", "--rpc", node.url()}, "", home);
    EXPECT_TRUE(starts_with(missing.out, header("Chat with qwen3-0.6b"))) << missing;
}

TEST(Chat, AJurisdictionPinGoesToTheNetworkWithoutAsking) {
    FakeNode node;
    auto home = std::make_shared<TempHome>();
    fs::create_directories(home->velkor_home() / "models");
    // A local file is present, so its absence cannot be what sends this run to the network; the
    // pin has to be the cause.
    write_fixture(home->velkor_home() / "models" / "qwen3-0.6b.gguf", "not a model");
    const RunResult r = chat_run({"qwen3-0.6b", "--jurisdiction", "de, EU", "--rpc", node.url()}, "/quit\n", home);
    EXPECT_EQ(r.status, 0) << r;
    // The list must be empty altogether: the pin skips the question about served models, and /quit
    // comes before any message.
    EXPECT_TRUE(node.requests().empty());
    // The pin is shown as typed, with its space after the comma. The run gives neither a token
    // limit nor a temperature, so 512 and 0.7 are the defaults.
    EXPECT_NE(r.out.find(field("Source", "network") + field("Max Tokens", "512") + field("Temperature", "0.7") +
                         field("Jurisdiction", "de, EU")),
              std::string::npos)
        << r;
}

TEST(Chat, TheHeaderWritesTheTemperatureAsNumberText) {
    // Finite values are rounded to one decimal, so 0.66 shows as 0.7. A NaN loses its sign and
    // takes one spelling, while infinity keeps its sign.
    const std::pair<std::string, std::string> rows[] = {
        {"NaN", "NaN"}, {"-nan", "NaN"}, {"inf", "inf"}, {"-inf", "-inf"}, {"0.66", "0.7"}};
    for (const auto& [typed, shown] : rows) {
        SCOPED_TRACE(typed);
        // The equals sign ties -nan and -inf to the option; as separate words their leading dash
        // could be read as the start of another option. No node is needed, because the model is
        // not a catalog one and the empty input sends no message.
        const RunResult r = chat_run({"some/model", "--temperature=" + typed, "--rpc", "http://127.0.0.1:9"}, "", nullptr);
        EXPECT_EQ(r.status, 0) << r;
        EXPECT_NE(r.out.find(field("Max Tokens", "512") + field("Temperature", shown) + "\n"), std::string::npos)
            << r;
    }
}

// ---------------------------------------------------------------- network turns

TEST(Chat, NetworkTurnsSendTheHistoryAndShowTheReplyRecord) {
    // One conversation passes through a full reply, a failed turn and a sparse reply, so that each
    // later request shows what the earlier turns left in the history.
    FakeNode node;
    // The first record carries oddities that must be tolerated: a plus sign before the cost, a
    // number among the blocs, which is left out of the shown list, and an unknown member. The last
    // record has a null load, which prints no load line, and a plain string as jurisdiction, which
    // shows as "?". Its output count, 4294967295, is the largest that 32 bits hold.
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
    // Five lines are typed and four requests follow: the blank line sends nothing, and the spaces
    // around "hello" are trimmed before it is sent or stored.
    const RunResult r = chat_run({"some/model", "--draft-n", "2", "--jurisdiction", "de,EU",
                                  "--require-jurisdiction-receipt", "--rpc", node.url()},
                                 "  hello  \n\nsecond\nthird\n/Exit\n", home);
    EXPECT_EQ(r.status, 0) << r;
    const auto sent = node.requests_for("velkor_chat");
    ASSERT_EQ(sent.size(), 4u);
    // The temperature is held in single precision, so 0.7 becomes 0.699999988079071 when it is
    // written as a double. The end of the body is the same for every turn of this run, hence one
    // shared string.
    const std::string tail = R"(,"max_tokens":512,"temperature":0.699999988079071,"draft_n":2,)"
                             R"("jurisdiction":"de,EU","jurisdiction_receipt":"required"})";
    // The new message appears twice, as "message" and as the last entry of "history": it joins the
    // history before the request is built.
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
    // The cost is shown in units of 10^18 wei, so 1500000000000000000 becomes 1.5 VLKR. The load
    // line puts active over maximum requests, 2/8, next to the reported 25 percent.
    EXPECT_NE(r.out.find("\n[AI] Hi there\n\n" + field("", cli::painted(cli::style::bold, "[12 in, 3 out tokens | 1.5 VLKR]")) +
                         field("", "  Load: " + cli::painted(cli::style::green, "available (2/8  25%)")) +
                         field("", "  Jurisdiction: DE (EU,EEA) \u2014 attestation-bound claim, signed receipt") + "\n"),
              std::string::npos)
        << r;
    EXPECT_NE(r.out.find(warning("Error: RPC error [-32000]: overloaded") + "\n"), std::string::npos) << r;
    // The reply text already starts with "[AI] ", and the newline in front of the searched text
    // proves that the label is shown once. A zero cost reads "Free".
    EXPECT_NE(r.out.find("\n[AI] again\n\n" + field("", cli::painted(cli::style::bold, "[1 in, 4294967295 out tokens | Free]")) +
                         field("", "  Jurisdiction: ? \u2014 operator-asserted claim, signed receipt") + "\n"),
              std::string::npos)
        << r;
    // "/Exit" is a message; the last answer repeats for it.
    EXPECT_NE(sent[3].body.find(R"("message":"/Exit")"), std::string::npos);
    // The session holds the plain history, pretty-printed.
    const auto files = session_files(*home);
    // One file for the whole run: every successful turn saves the same session again instead of
    // starting a new file.
    ASSERT_EQ(files.size(), 1u);
    // Seven messages for four turns, since the failed one has no answer. The stored reply keeps
    // its own "[AI] " in front, so removing the doubled label affects the display and not the
    // history. The text ends at the bracket, without a newline.
    EXPECT_EQ(read_file(files[0]),
              "[\n  {\n    \"role\": \"user\",\n    \"content\": \"hello\"\n  },\n  {\n    \"role\": \"assistant\",\n"
              "    \"content\": \"Hi there\"\n  },\n  {\n    \"role\": \"user\",\n    \"content\": \"second\"\n  },\n"
              "  {\n    \"role\": \"user\",\n    \"content\": \"third\"\n  },\n  {\n    \"role\": \"assistant\",\n"
              "    \"content\": \"[AI] again\"\n  },\n  {\n    \"role\": \"user\",\n    \"content\": \"/Exit\"\n  },\n"
              "  {\n    \"role\": \"assistant\",\n    \"content\": \"[AI] again\"\n  }\n]");
    // Masking with perms::all leaves the permission bits, which must be exactly read and write for
    // the owner: a conversation is private to its user.
    EXPECT_EQ(fs::status(files[0]).permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);
}

TEST(Chat, RepliesThatDoNotFitTheRecordFailTheTurnOnly) {
    struct Row {
        std::string name;
        json reply;
        std::string shown;  // a part of the warning
    };
    // Each row breaks one rule of the record: the cost is required and must be a string, and token
    // counts must fit in 32 unsigned bits. 4294967296 is one too many for that, and -1 is below
    // the range.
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
        // A new node for each row keeps its reply and its requests apart from those of the other
        // rows.
        FakeNode node;
        node.on("velkor_chat").result(row.reply);
        const RunResult r = chat_run({"m", "--rpc", node.url()}, "hi\n", nullptr);
        // The failed turn is reported in the conversation, and the program still ends normally at
        // end of input.
        EXPECT_EQ(r.status, 0) << r;
        // The search for the row's text starts at the beginning of the warning, not after it,
        // because the text for the null result itself begins with "Error: ".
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
    // A reply in the other shape: content blocks instead of "output", and the token counts inside
    // "usage". Blocks without a text string are skipped, so "A cat" and "!" join to "A cat!". The
    // cost of 7 wei must be written out in full, as 0.000000000000000007, without rounding to zero
    // or an exponent. This one reply answers both turns.
    node.on("velkor_chat")
        .result(json{{"content", json::array({json{{"type", "image"}}, json{{"type", "text"}, {"text", "A cat"}},
                                              json{{"type", "text"}, {"text", 5}}, json{{"type", "text"}, {"text", "!"}}})},
                     {"usage", json{{"input_tokens", 900}, {"output_tokens", 2}}},
                     {"cost_wei", "7"}});
    auto home = std::make_shared<TempHome>();
    const fs::path dir = home->path();
    // The format is recognized from the first bytes of the file. The length given here is 8
    // signature bytes plus 11 of filler, 19 in all.
    write_fixture(dir / "a.png", std::string("\x89PNG\r\n\x1a\nrest-of-png", 19));
    // Three bytes are enough for a JPEG. The file two.bin below holds just the first two of them
    // and is refused, which marks the boundary.
    write_fixture(dir / "b.jpg", std::string("\xFF\xD8\xFF", 3));
    write_fixture(dir / "c.gif", "GIF89a....");
    // The explicit length matters because the data contains zero bytes; without it the string
    // would end at the first one, after five bytes instead of 16.
    write_fixture(dir / "d.webp", std::string("RIFF\x10\0\0\0WEBPVP8 ", 16));
    write_fixture(dir / "two.bin", std::string("\xFF\xD8", 2));
    // WebP and WAV files both begin with RIFF, so the test for WebP has to read the name at offset
    // 8 as well.
    write_fixture(dir / "riff.wav", std::string("RIFF\x10\0\0\0WAVEfmt ", 16));
    // Three files that cannot be attached come first, then four good ones, to show that a refusal
    // leaves the prompt usable and adds nothing to the next message. The extra spaces around the
    // path of a.png must be trimmed, or the file would not be found.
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
    // The encoded strings are used below in the order of this list, so b64[0] belongs to a.png and
    // b64[3] to d.webp.
    const auto b64 = python_base64({dir / "a.png", dir / "b.jpg", dir / "c.gif", dir / "d.webp"});
    // The data is placed in the JSON without escaping, which works because base64 text contains no
    // quotes or backslashes.
    auto image = [](const std::string& type, const std::string& data) {
        return R"({"type":"image","source":{"type":"base64","media_type":")" + type + R"(","data":")" + data + R"("}})";
    };
    // With images attached the body has a different form: "messages" with content blocks takes the
    // place of "message" and "history". The images stand before the text, in the order in which
    // they were attached.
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
    // This turn is back to the plain form, and its history holds the question as text alone, so
    // earlier images are not sent again.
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
    // A session carries both its folder and its file path; both are set by hand here because no
    // chat run prepares them.
    session.history_dir = dir.path();
    session.file = dir / "s.json";
    session.history = cli::ordered_json::array({cli::ordered_json{{"role", "user"}, {"content", "one"}}});
    cli::chat::save_session(session);
    const std::string first = read_file(session.file);
    // Another name for the saved file: a save that wrote into the file would
    // change what it shows too.
    fs::create_hard_link(session.file, dir / "earlier");
    // The history has to change between the saves: with equal contents, a write into the old file
    // could not be told from a replacement.
    session.history.push_back(cli::ordered_json{{"role", "assistant"}, {"content", "two"}});
    cli::chat::save_session(session);
    // Both names pointed to one file after the link was made. The old text is still under
    // "earlier", so the second save put a different file behind the name s.json.
    EXPECT_EQ(read_file(dir / "earlier"), first);
    EXPECT_EQ(read_file(session.file), cli::chat::session_text(session.history));
    std::vector<std::string> names;
    // Listing the folder shows that no temporary file stays behind after a save. The names are
    // sorted because a directory iterator gives them in no fixed order.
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
        // The inner block ends this trace and removes the temporary folder before the second case
        // begins, so a failure there is not labelled with both.
        SCOPED_TRACE("a file where the folder goes");
        TempDir dir;
        // A regular file takes the folder's name, so making the folder fails and so does anything
        // below it.
        write_fixture(dir / "chat-history", "not a folder");
        cli::chat::Session session;
        session.history_dir = dir / "chat-history";
        session.file = session.history_dir / "s.json";
        session.history = cli::ordered_json::array({cli::ordered_json{{"role", "user"}, {"content", "one"}}});
        // save_session runs inside the test process here, so its warning has to be captured from
        // standard output; comparing the whole capture also rules out a second message.
        testing::internal::CaptureStdout();
        cli::chat::save_session(session);
        EXPECT_EQ(testing::internal::GetCapturedStdout(), warning("Failed to save session: Not a directory (os error 20)"));
    }

    SCOPED_TRACE("a read-only data root");
    TempHome home;
    fs::create_directories(home.velkor_home());
    // The folder is first mounted onto itself because a remount needs a mount point, and then only
    // that mount becomes read-only. The path arrives as $1, which keeps it out of the script text,
    // so its characters need no escaping.
    const std::string read_only = "mount --bind \"$1\" \"$1\" && mount -o remount,bind,ro \"$1\"";
    // A trial run with the same mounts: it succeeds only if they work and a write is then refused,
    // since the exclamation mark turns the failure of touch into success. The second "sh" fills
    // $0, so the path becomes $1.
    const RunResult can = run_process({"unshare", "-rm", "sh", "-c", read_only + " && ! touch \"$1/x\" 2>/dev/null",
                                       "sh", home.velkor_home().string()},
                                      make_env({}, nullptr));
    // Skipping leaves the test at this point, but the first case has already run and its result
    // still counts.
    if (can.status != 0) GTEST_SKIP() << "no mount namespace to be had here: " << can;
    FakeNode node;
    node.on("velkor_chat").result(json{{"output", "Hi"}, {"input_tokens", 1}, {"output_tokens", 1}, {"cost_wei", "0"}});
    // The shift drops the folder path from the arguments, so exec starts the program with its own
    // arguments alone. User and mount namespaces are separate here but the network is shared,
    // which lets the program reach the node.
    const RunResult r = run_process({"unshare", "-rm", "sh", "-c", read_only + " && shift && exec \"$@\"", "sh",
                                     home.velkor_home().string(), VELKOR_BINARY, "chat", "some/model", "--rpc",
                                     node.url()},
                                    make_env({}, &home), {.input = "hello\n/exit\n"});
    EXPECT_EQ(r.status, 0) << r;
    // The turn itself went through to the node, so the warning below concerns the save and not the
    // conversation.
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
    // The folder's place is looked up after a real run instead of being spelled out here; an empty
    // path would mean that the run made none.
    const fs::path dir = chat_dir(*home);
    ASSERT_FALSE(dir.empty());
    // The session of the first run would otherwise be the newest and take a line of the listing.
    for (const auto& f : session_files(*home)) fs::remove(f);
    // Twelve sessions, the newest last; and some that preview differently.
    const auto base = fs::file_time_type::clock::now() - std::chrono::hours(1);
    // The files are a minute apart by their modification time, which sets the order of the
    // listing. Sorting by name would place s9 before s11 when reversed, so the two orders can be
    // told apart.
    for (int i = 0; i < 12; ++i) {
        const fs::path f = write_fixture(dir / ("s" + std::to_string(i) + ".json"),
                                         R"([{"role":"user","content":"question )" + std::to_string(i) + R"("}])");
        fs::last_write_time(f, base + std::chrono::minutes(i));
    }
    // The preview is cut to 60 characters, so ten of these 70 are dropped and dots are added.
    const std::string long_ascii(70, 'a');
    std::string long_wide;
    // Thirty characters of three bytes each make 90 bytes. The listing below expects all thirty,
    // followed by dots, so no character is split.
    for (int i = 0; i < 30; ++i) long_wide += "\u20ac";
    // One file for each way a preview can turn out: JSON that is not an array is "(invalid)",
    // bytes that are not UTF-8 are "(unreadable)", and an array without a user message that has
    // text is "(empty)". In "long" the system message is passed over for the first one by the
    // user.
    const std::pair<std::string, std::string> special[] = {
        {"object", R"({"role":"user"})"},
        {"noread", "\xff\xfe"},
        {"nouser", R"([{"role":"assistant","content":"x"}])"},
        {"long", R"([{"role":"system","content":"s"},{"role":"user","content":")" + long_ascii + R"("}])"},
        {"wide", R"([{"role":"user","content":")" + long_wide + R"("}])"},
        {"nocontent", R"([7,{"role":"user","content":3}])"},
    };
    // Starting at minute 20 makes these files newer than s11, which stands at minute 11, so they
    // come before the numbered sessions.
    int minute = 20;
    for (const auto& [name, text] : special) {
        const fs::path f = write_fixture(dir / (name + ".json"), text);
        fs::last_write_time(f, base + std::chrono::minutes(minute++));
    }
    // This is the newest file in the folder, yet it does not appear in the listing, because its
    // name does not end in .json.
    write_fixture(dir / "notes.txt", "[]");
    // The listing shows this file as "saved", with both endings removed. At minute 40 it is the
    // newest session and comes first.
    write_fixture(dir / "saved.json.json", "[]");
    fs::last_write_time(dir / "saved.json.json", base + std::chrono::minutes(40));
    fs::create_directories(home->path() / "outside");
    write_fixture(home->path() / "outside" / "secret.json", R"([{"role":"user","content":"secret"}])");
    // A relative way out of the folder, climbing four levels; the input below also tries the
    // absolute path of the same file.
    const std::string escape = "../../../../outside/secret";

    // The second load repeats the command word and adds spaces, and still has to find "nocontent".
    // The four loads after it fail, so "next" is sent from the session loaded second.
    r = chat_run({"m", "--rpc", node.url()},
                 "/history\n/load s3\n/load /load  nocontent \n/load object\n/load ghost\n/load " + escape +
                     "\n/load " + (home->path() / "outside" / "secret").string() + "\nnext\n",
                 home);
    EXPECT_EQ(r.status, 0) << r;
    // Nineteen files qualify, 12 numbered, 6 special and 1 "saved", but the list stops at ten.
    // After the seven newest there is room for s11, s10 and s9.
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
    // The count covers every array element, here the 7 and the message with a number as content,
    // though neither has text to print.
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
    // The refusals repeat the typed name, but there "secret" is followed by a quote. With a
    // newline after it, the word could come only from the file's message being printed.
    EXPECT_EQ(r.out.find("secret\n"), std::string::npos) << r;
    // The turn after the last good load goes on from it and saves into its file.
    const auto sent = node.requests_for("velkor_chat");
    // The node has counted since the first run, so these are one turn of that run and one of the
    // second.
    ASSERT_EQ(sent.size(), 2u);
    // Elements that are not proper messages are carried along unchanged, so loading and continuing
    // a session loses nothing from it.
    EXPECT_EQ(sent[1].rpc_params->at("history"),
              json::parse(R"([7,{"role":"user","content":3},{"role":"user","content":"next"}])"));
    EXPECT_EQ(read_file(dir / "nocontent.json"),
              "[\n  7,\n  {\n    \"role\": \"user\",\n    \"content\": 3\n  },\n  {\n    \"role\": \"user\",\n"
              "    \"content\": \"next\"\n  },\n  {\n    \"role\": \"assistant\",\n    \"content\": \"ok\"\n  }\n]");
}

}  // namespace
}  // namespace velkor::test
