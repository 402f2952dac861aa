// The command frame in process, against the fake node: params as they go on
// the wire, the error policies, credentials on the client, header and
// spinner order, and the output choice.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <limits>
#include <string>

#include "cli/frame.hpp"
#include "command_case.hpp"
#include "support/scoped_env.hpp"
#include "test_rpc_env.hpp"
#include "types/error.hpp"

namespace velkor::cli {
namespace {

using test::FakeNode;

// Standard output written while `f` runs.
std::string capture_stdout(const std::function<void()>& f) { return testing::capture(f).out; }

// Credentials come only from the client in these tests.
class Frame : public ::testing::Test {
protected:
    // Must stay declared before env_: members are constructed in declaration order, and env_ calls
    // home_.velkor_home() in its initialiser.
    test::TempHome home_;
    // A token exported in the shell that runs the tests would otherwise be able to show up in the
    // requests, and the checks for absent credential headers would then depend on the machine.
    test::ScopedEnv env_{{"VELKOR_API_KEY", std::nullopt},
                         {"VELKOR_ADMIN_TOKEN", std::nullopt},
                         {"VELKOR_BEARER_JWT", std::nullopt},
                         {"VELKOR_HOME", home_.velkor_home().string()}};
};

TEST_F(Frame, ParamsKeepOrderPresenceAndNull) {
    const std::optional<std::string> none, some = "x";
    const std::optional<std::uint32_t> no_count, count = 4294967295u;
    // The float nearest to 0.7 widens to the double 0.699999988079071, and that is the text
    // expected on the wire. NaN and infinity have no JSON form.
    const std::optional<float> seven = 0.7f, nan = std::nanf(""), inf = std::numeric_limits<float>::infinity();
    struct Row {
        std::string name;
        ordered_json params;
        std::string wire;
    };
    // add_opt and add_or_null differ only when the optional is empty: the first drops the key, the
    // second writes null. A present NaN still keeps its key through add_opt and becomes null, so
    // presence decides the key and finiteness decides the value.
    const Row rows[] = {
        {"empty", frame::Params(), "{}"},
        {"insertion order, not key order",
         frame::Params().add("z", 1).add("a", "t").add("m", true).add("b", std::string("s")),
         R"({"z":1,"a":"t","m":true,"b":"s"})"},
        {"absent optionals: left out or null",
         frame::Params().add_opt("left_out", none).add_or_null("null", none).add_or_null("n", no_count),
         R"({"null":null,"n":null})"},
        {"present optionals",
         frame::Params().add_opt("a", some).add_or_null("b", some).add_opt("c", count),
         R"({"a":"x","b":"x","c":4294967295})"},
        {"floats widened; not finite is null",
         frame::Params().add("f", 0.7f).add_opt("o", seven).add_opt("nan", nan).add_or_null("inf", inf).add("one", 1.0),
         R"({"f":0.699999988079071,"o":0.699999988079071,"nan":null,"inf":null,"one":1.0})"},
        {"JSON values and 64-bit integers as they are",
         frame::Params()
             .add("arr", ordered_json::array({1, "x"}))
             .add("max", std::uint64_t{18446744073709551615u})
             .add("neg", std::int64_t{-5}),
         R"({"arr":[1,"x"],"max":18446744073709551615,"neg":-5})"},
    };
    // Comparing text also fixes the number format, such as 1.0 and not 1, and the key order.
    for (const auto& row : rows) EXPECT_EQ(to_compact(row.params), row.wire) << row.name;
}

TEST_F(Frame, ErrorPolicies) {
    FakeNode node;
    node.on("velkor_m").error(-32000, "boom");
    // The chain lists messages from the outermost to the innermost, joined by " | ", so a policy
    // that adds context shows up as an extra part in front of the same RPC error.
    const auto error_of = [&](frame::Errors policy, std::string_view context) {
        return test::error_chain_of(
            [&] { frame::call(node.url(), {.method = "velkor_m", .errors = policy, .context = context}); });
    };
    EXPECT_EQ(error_of(frame::Errors::Unchanged, {}), "RPC error [-32000]: boom");
    EXPECT_EQ(error_of(frame::Errors::CallingMethod, {}), "calling velkor_m | RPC error [-32000]: boom");
    EXPECT_EQ(error_of(frame::Errors::Context, "Failed to list things"),
              "Failed to list things | RPC error [-32000]: boom");
}

TEST_F(Frame, EndpointCredentialsReachTheNode) {
    FakeNode node;
    node.on("velkor_listCantonParties").result(ordered_json::object());
    // An endpoint with a canton_network adds it to the params after the caller's own members, so
    // {"a":1} goes out as {"a":1,"canton_network":"devnet"}. The key and the admin token go into
    // headers instead.
    frame::call({.rpc = node.url(), .api_key = "k1", .admin_token = "adm", .canton_network = "devnet"},
                {.method = "velkor_listCantonParties", .params = frame::Params().add("a", 1)});
    // The same method through a bare address: no credentials, no network member, and absent params
    // go out as {}. Nothing of the first endpoint may carry over.
    frame::call(node.url(), {.method = "velkor_listCantonParties"});
    const auto sent = node.requests();
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_EQ(sent[0].header("X-Velkor-Api-Key"), "k1");
    EXPECT_EQ(sent[0].header("X-Velkor-Admin-Token"), "adm");
    EXPECT_EQ(sent[0].body, test::rpc_body("velkor_listCantonParties", R"({"a":1,"canton_network":"devnet"})"));
    EXPECT_FALSE(sent[1].has_header("X-Velkor-Api-Key"));
    EXPECT_FALSE(sent[1].has_header("X-Velkor-Admin-Token"));
    EXPECT_EQ(sent[1].body, test::rpc_body("velkor_listCantonParties", "{}"));
}

TEST_F(Frame, HeaderThenAnswerPrintedByTheChosenPrinter) {
    FakeNode node;
    node.on("velkor_get").result(ordered_json::parse(R"({"b":"x","a":[1]})"));
    // Reads only b, so any trace of a in the output means that the JSON printer ran instead.
    const frame::TextPrinter text = [](const ordered_json& r) { print_field("b", frame::plain_form(r["b"])); };
    struct Row {
        std::string name;
        std::string_view header;
        frame::Printer print;
        std::string out;
    };
    // Only the exact word json selects JSON. "JSON" and "yaml" are not refused but fall back to
    // the text printer. An empty header prints nothing at all.
    const Row rows[] = {
        {"default: pretty JSON", {}, frame::print_json, "{\n  \"b\": \"x\",\n  \"a\": [\n    1\n  ]\n}\n"},
        {"text printer after the header", "Thing", frame::text(text), test::header("Thing") + test::field("b", "x")},
        {"format json", {}, frame::by_format("json", text), "{\n  \"b\": \"x\",\n  \"a\": [\n    1\n  ]\n}\n"},
        {"format JSON is text", {}, frame::by_format("JSON", text), test::field("b", "x")},
        {"format yaml is text", {}, frame::by_format("yaml", text), test::field("b", "x")},
    };
    for (const auto& row : rows) {
        const std::string out = capture_stdout([&] {
            // Each row sets a spinner, yet the expected output never holds "Waiting...", so the
            // spinner has to keep off standard output.
            frame::run(node.url(), {.method = "velkor_get", .header = row.header, .spinner = "Waiting...",
                                    .print = row.print});
        });
        EXPECT_EQ(out, row.out) << row.name;
    }
    // A header is printed before the call, so it stays when the call fails.
    node.on("velkor_fail").error(1, "no");
    const std::string out = capture_stdout([&] {
        // The exception is caught inside the captured function, so the output written before it
        // can still be compared.
        EXPECT_THROW(frame::run(node.url(), {.method = "velkor_fail", .header = "Thing"}), Error);
    });
    EXPECT_EQ(out, test::header("Thing"));
}

// A group of two records: one with a call, one refused by its local check.
struct RecordA {
    // run_calls takes the address from the record itself; the call built by call_of does not carry
    // one.
    std::string rpc;
};
struct RecordB {
    std::string rpc;
};
// The overload is picked by the record type held in the variant. It is declared after the header
// that holds run_calls, so it is found through the namespace of its argument and must stay in the
// same namespace as the records.
frame::Call call_of(const RecordA&) { return {.method = "velkor_a", .params = frame::Params().add("k", "v")}; }
// Throws while the call is still being built, so no request can follow. The count of one request
// at the end of the test confirms it.
frame::Call call_of(const RecordB&) { throw Error("refused locally"); }

TEST_F(Frame, RunCallsGivesEachRecordItsCall) {
    FakeNode node;
    node.on("velkor_a").result(1);
    const std::string out =
        capture_stdout([&] { frame::run_calls(std::variant<RecordA, RecordB>(RecordA{node.url()})); });
    EXPECT_EQ(out, "1\n");
    EXPECT_THROW(frame::run_calls(std::variant<RecordA, RecordB>(RecordB{node.url()})), Error);
    const auto sent = node.requests();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].body, test::rpc_body("velkor_a", R"({"k":"v"})"));
}

TEST_F(Frame, ValueForms) {
    const ordered_json v = ordered_json::parse(R"({"s":"a\"b","n":3,"f":1.0,"t":true,"z":null,"o":{"k":[1,2]}})");
    // The plain form gives a string's bare content, the JSON form adds quotes and escapes. Other
    // kinds look like compact JSON in the plain form too.
    EXPECT_EQ(frame::plain_form(v["s"]), "a\"b");
    EXPECT_EQ(frame::json_form(v["s"]), "\"a\\\"b\"");
    EXPECT_EQ(frame::plain_form(v["n"]), "3");
    EXPECT_EQ(frame::plain_form(v["f"]), "1.0");
    EXPECT_EQ(frame::plain_form(v["t"]), "true");
    EXPECT_EQ(frame::plain_form(v["z"]), "null");
    EXPECT_EQ(frame::plain_form(v["o"]), R"({"k":[1,2]})");
    // Output follows the list of names and not the object: s comes first in the object, but n is
    // printed first. Null and missing members are skipped without a line.
    const std::string out = capture_stdout([&] { frame::print_plain_members(v, {"z", "n", "missing", "s"}); });
    EXPECT_EQ(out, test::field("n", "3") + test::field("s", "a\"b"));
    // A value that is not an object has no members to print and is no error.
    EXPECT_EQ(capture_stdout([&] { frame::print_plain_members(ordered_json::array(), {"n"}); }), "");
    EXPECT_TRUE(frame::wants_json("json"));
    EXPECT_FALSE(frame::wants_json("JSON"));
    EXPECT_FALSE(frame::wants_json("json "));
}

}  // namespace
}  // namespace velkor::cli
