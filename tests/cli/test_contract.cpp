// `contract` against the fake node: deploy, encode and decode params with
// their optional members, the answer's fallbacks, the JSON argument parsed
// before anything is sent, usage errors and a failed node.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "command_case.hpp"

namespace velkor::test {
namespace {

// Runs the velkor program against a fake node and holds the request it sends and the text it
// prints against rows of expected values. Small lambdas build the shared command line and the
// printed block, so a row states just what differs. The fixed rows and those a loop adds for odd
// gas figures then go through check one by one. Cases outside the table follow by hand: a node
// error after a wasm deploy, a dead node and bad command lines.
TEST(Contract, EachSubCommandSendsItsParamsAndPrintsTheAnswer) {
    auto deploy_on = [](const std::string& vm) {
        return std::vector<std::string>{"contract", "deploy", "--vm", vm, "--bytecode", "0x6080", "--deployer", "0xd1"};
    };
    const std::vector<std::string> deploy = deploy_on("evm");
    // The list is taken by value, so a row gets its own longer copy and deploy stays as it was for
    // later rows.
    auto with = [](std::vector<std::string> a, std::initializer_list<std::string> more) {
        a.insert(a.end(), more);
        return a;
    };
    const std::string deployed = header("Deploy Contract") + success("Contract deployed successfully!");
    // A deployment prints these four lines even for an empty answer: the address falls back to
    // unknown, gas to 0, and the VM and status to nothing after their labels.
    auto deploy_lines = [&](const std::string& address, const std::string& gas, const std::string& vm,
                            const std::string& status) {
        return deployed + field("Address", address) + field("Gas Used", gas) + field("VM", vm) +
               field("Status", status);
    };
    // The closing brace is left off, so a row must add it. 3000000 is what goes out when
    // --gas-limit is absent. The j in the raw string marks is needed in rows with f(): a bracket
    // followed by a quote would end a plain raw string early.
    const std::string base = R"j({"vm_type":"evm","bytecode":"0x6080","deployer":"0xd1","gas_limit":3000000)j";
    // A vector, as more rows are added below. The row without a method expects no request: "[1,"
    // fails to parse once the header is out. " [1, 2] " arrives as [1,2], its outer spaces gone.
    // Decoded strings print bare and other values as compact JSON, so null shows as the word null.
    // When values is a string and not a list, the whole answer prints indented, with z still
    // before values.
    std::vector<CommandCase> rows = {
        {.name = "deploy: four keys without --args",
         .args = deploy,
         .method = "velkor_deployContract",
         .params = base + "}",
         .reply = json::parse(R"j({"address":"0xc0","gas_used":21000,"vm_type":"evm","status":"deployed"})j"),
         .out = deploy_lines("0xc0", "21000", "evm", "deployed")},
        {.name = "deploy: an empty --args is still sent; an empty answer prints the fallbacks",
         .args = with(deploy, {"--args", "", "--gas-limit", "5"}),
         .method = "velkor_deployContract",
         .params = R"j({"vm_type":"evm","bytecode":"0x6080","deployer":"0xd1","gas_limit":5,"constructor_args":""})j",
         .reply = json::object(),
         .out = deploy_lines("unknown", "0", "", "")},
        {.name = "encode: the arguments go out as JSON, not text",
         .args = {"contract", "encode", "--function", "transfer(address,uint256)", "--args", " [1, 2] "},
         .method = "velkor_encodeFunction",
         .params = R"j({"function":"transfer(address,uint256)","args":[1,2]})j",
         .reply = json{{"encoded", "0xa9059cbb"}},
         .out = header("Encode Function Call") + field("Function", "transfer(address,uint256)") +
                field("Encoded", "0xa9059cbb")},
        {.name = "encode: an object, and an answer without `encoded`",
         .args = {"contract", "encode", "--function", "f()", "--args", R"j({"b":1,"a":2})j"},
         .method = "velkor_encodeFunction",
         .params = R"j({"function":"f()","args":{"b":1,"a":2}})j",
         .reply = json::object(),
         .out = header("Encode Function Call") + field("Function", "f()") + field("Encoded", "")},
        {.name = "encode: a broken JSON text sends nothing",
         .args = {"contract", "encode", "--function", "f()", "--args", "[1,"},
         .out = header("Encode Function Call"),
         .status = 1,
         .err = "Error: "},
        {.name = "decode: each value on its own line",
         .args = {"contract", "decode", "--function", "f()", "--data", "0x01"},
         .method = "velkor_decodeResult",
         .params = R"j({"function":"f()","data":"0x01"})j",
         .reply = json::parse(R"j({"values":["0x01",5,true,[1,2],null]})j"),
         .out = header("Decode Function Result") + field("Function", "f()") + field("Value 0", "0x01") +
                field("Value 1", "5") + field("Value 2", "true") + field("Value 3", "[1,2]") +
                field("Value 4", "null")},
        {.name = "decode: an empty list prints only the function",
         .args = {"contract", "decode", "--function", "f()", "--data", "00"},
         .method = "velkor_decodeResult",
         .params = R"j({"function":"f()","data":"00"})j",
         .reply = json::parse(R"j({"values":[]})j"),
         .out = header("Decode Function Result") + field("Function", "f()")},
        {.name = "decode: values that are no list print the whole answer",
         .args = {"contract", "decode", "--function", "f()", "--data", "00"},
         .method = "velkor_decodeResult",
         .params = R"j({"function":"f()","data":"00"})j",
         .reply = json::parse(R"j({"z":1,"values":"x"})j"),
         .out = header("Decode Function Result") + field("Function", "f()") +
                "{\n  \"z\": 1,\n  \"values\": \"x\"\n}\n"},
        {.name = "a node error after the header",
         .args = {"contract", "decode", "--function", "f()", "--data", "00"},
         .method = "velkor_decodeResult",
         .params = R"j({"function":"f()","data":"00"})j",
         .error = kNodeBoom,
         .out = header("Decode Function Result"),
         .status = 1,
         .err = "Error: RPC error [-32000]: boom\n"},
    };
    // Gas used: only an unsigned integer written as one counts.
    for (const auto& [gas, shown] : std::vector<std::pair<std::string, std::string>>{
             {"\"21000\"", "0"}, {"21000.5", "0"}, {"21000.0", "0"}, {"-1", "0"}, {"18446744073709551615", "18446744073709551615"}}) {
        // The figure is spliced in as raw JSON so that its kind survives: the quoted 21000 stays a
        // string and 21000.0 a float, and both show 0, while the largest 64-bit value shows in
        // full. The address 7 is no string, hence unknown.
        rows.push_back({.name = "gas_used " + gas,
                        .args = deploy_on("wasm"),
                        .method = "velkor_deployContract",
                        .params = R"j({"vm_type":"wasm","bytecode":"0x6080","deployer":"0xd1","gas_limit":3000000})j",
                        .reply = json::parse(R"j({"address":7,"gas_used":)j" + gas + "}"),
                        .out = deploy_lines("unknown", shown, "", "")});
    }
    for (const auto& row : rows) check(row);

    // The spinner names the VM as typed; it is left on standard error when the call fails.
    FakeNode node;
    node.on("velkor_deployContract").error(-32000, "boom");
    const RunResult failed = run_velkor(with(deploy_on("wasm"), {"--rpc", node.url()}));
    EXPECT_EQ(failed.status, 1) << failed;
    EXPECT_EQ(failed.out, header("Deploy Contract")) << failed;
    // A search, not an equality test, since other text may stand on standard error around the
    // message.
    EXPECT_NE(failed.err.find("Error: RPC error [-32000]: boom"), std::string::npos) << failed;

    // [] is valid JSON, so the command gets past its parsing step and fails at the connection,
    // after the header.
    check_dead_node({"contract", "encode", "--function", "f()", "--args", "[]"}, header("Encode Function Call"));
    // Each entry pairs a command line with a text the complaint must hold. The second adds -1 to
    // an otherwise complete deploy, which leaves the limit as the sole fault.
    check_usage_errors({
        {{"contract", "deploy", "--vm", "evm", "--bytecode", "00"}, "--deployer"},
        {with(deploy, {"--gas-limit", "-1"}), "--gas-limit"},
        {{"contract", "decode", "--function", "f()"}, "--data"},
        {{"contract", "encode", "--args", "[]"}, "--function"},
        {{"contract"}, "Usage"},
    });
}

}  // namespace
}  // namespace velkor::test
