// `eip7702` against the fake node: each sub-command's params (numbers as
// numbers, texts as typed, {} for protocol-info), the answer as pretty JSON,
// usage errors and a failed node.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "command_case.hpp"

namespace velkor::test {
namespace {

// Drives the `eip7702` sub-commands through the real command line and compares the request sent
// and the text printed with literal expectations. A table covers the ordinary answers and one node
// error, and each row goes through `check`. Null answers, a dead node and bad arguments follow
// separately, each with its own way of judging the run. The heading belongs to the expected output
// even when the call fails, so these tests also fix that it is printed before the outcome is
// known.
TEST(Eip7702, EachSubCommandSendsItsParamsAndPrintsTheAnswer) {
    // 18446744073709551615 is 2^64 - 1, the top of the unsigned 64-bit range, and must reach the
    // node digit for digit, which a trip through a double would not allow. The reply beside it
    // lists `b` before `a`, so printing that sorted the keys would fail the row.
    const std::vector<CommandCase> rows = {
        {.name = "signing-hash: two numbers and the address as typed",
         .args = {"eip7702", "signing-hash", "--chain-id", "1", "--delegate-address", "AbCd", "--nonce", "0"},
         .method = "velkor_eip7702SigningHash",
         .params = R"({"chain_id":1,"delegate_address":"AbCd","nonce":0})",
         .reply = "0xhash",
         .out = header("EIP-7702 \u2014 Signing Hash") + "\"0xhash\"\n"},
        {.name = "signing-hash: the largest values",
         .args = {"eip7702", "signing-hash", "--chain-id", "18446744073709551615", "--delegate-address", "0x1",
                  "--nonce", "18446744073709551615"},
         .method = "velkor_eip7702SigningHash",
         .params = R"({"chain_id":18446744073709551615,"delegate_address":"0x1","nonce":18446744073709551615})",
         .reply = json{{"b", 1}, {"a", 2}},
         .out = header("EIP-7702 \u2014 Signing Hash") + "{\n  \"b\": 1,\n  \"a\": 2\n}\n"},
        {.name = "build-designator",
         .args = {"eip7702", "build-designator", "--delegate-address", "0xde"},
         .method = "velkor_eip7702BuildDesignator",
         .params = R"({"delegate_address":"0xde"})",
         .reply = "0xef0100de",
         .out = header("EIP-7702 \u2014 Build Designator") + "\"0xef0100de\"\n"},
        {.name = "parse-designator: no delegation is still a success",
         .args = {"eip7702", "parse-designator", "--code", "ef01"},
         .method = "velkor_eip7702ParseDesignator",
         .params = R"({"code":"ef01"})",
         .reply = json{{"is_7702", false}},
         .out = header("EIP-7702 \u2014 Parse Designator") + "{\n  \"is_7702\": false\n}\n"},
        {.name = "protocol-info: an empty object",
         .args = {"eip7702", "protocol-info"},
         .method = "velkor_eip7702ProtocolInfo",
         .params = "{}",
         .reply = json{{"magic", "0xef01"}},
         .out = header("EIP-7702 \u2014 Protocol Info") + "{\n  \"magic\": \"0xef01\"\n}\n"},
        {.name = "a node error after the header",
         .args = {"eip7702", "protocol-info"},
         .method = "velkor_eip7702ProtocolInfo",
         .params = "{}",
         .error = kNodeBoom,
         .out = header("EIP-7702 \u2014 Protocol Info"),
         .status = 1,
         .err = "Error: RPC error [-32000]: boom\n"},
    };
    for (const auto& row : rows) check(row);

    // A null answer never prints.
    FakeNode node;
    node.on("velkor_eip7702ProtocolInfo").null_result();
    const RunResult empty = run_velkor({"eip7702", "protocol-info", "--rpc", node.url()});
    EXPECT_EQ(empty.status, 1) << empty;
    // The heading is expected alone: the null is rejected after the heading has gone out, and no
    // `null` text follows it.
    EXPECT_EQ(empty.out, header("EIP-7702 \u2014 Protocol Info")) << empty;
    EXPECT_NE(empty.err.find("Error: Empty RPC response"), std::string::npos) << empty;

    check_dead_node({"eip7702", "build-designator", "--delegate-address", "0x1"},
                    header("EIP-7702 \u2014 Build Designator"));
    // 18446744073709551616 is 2^64, one more than the largest value accepted in the table above. A
    // nonce of `0x1` is refused because these numbers are read as decimal only.
    check_usage_errors({
        {{"eip7702", "signing-hash", "--chain-id", "18446744073709551616", "--delegate-address", "a", "--nonce", "0"},
         "--chain-id"},
        {{"eip7702", "signing-hash", "--chain-id", "1", "--delegate-address", "a", "--nonce", "0x1"}, "--nonce"},
        {{"eip7702", "parse-designator"}, "--code"},
        {{"eip7702"}, "Usage"},
    });
}

}  // namespace
}  // namespace velkor::test
