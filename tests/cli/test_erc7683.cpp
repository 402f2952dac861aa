// `erc7683` against the fake node: each sub-command's params with the
// optional filters present or absent, the outputs file read after the header
// and sent as parsed JSON, its local faults, usage errors and a failed node.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "command_case.hpp"
#include "support/file_util.hpp"
#include "support/temp_dir.hpp"

namespace velkor::test {
namespace {

// Runs the order and fill commands through a table that pairs each command line with the RPC
// method, exact params text, stdout, exit status and error text expected of it. The fixture files
// come first, since the record-fill rows carry their paths. Two lambdas then build the long
// argument list and the matching params, so a row states only what varies. A row without a method
// is one where the command fails locally, after its title is printed. A run against a dead node
// and the command lines that the parser must refuse follow the table.
TEST(Erc7683, EachSubCommandSendsItsParamsAndPrintsTheAnswer) {
    // Has to outlive the loop over the rows: they hold only paths, and the command opens the files
    // when its row runs.
    TempDir dir;
    // The blank before and the newline after the value must be accepted. The keys are out of
    // alphabetical order, so sorting them on the way would change the params.
    const std::string outputs = write_fixture(dir.path() / "outputs.json", " [{\"token\":\"0x1\",\"b\":1,\"a\":2}]\n").string();
    // An object where the other fixture has an array, with a null member: both must reach the node
    // untouched.
    const std::string object = write_fixture(dir.path() / "object.json", R"({"z":[],"a":null})").string();
    // A valid value followed by more text. A reader that stopped at the end of the first value
    // would accept this file.
    const std::string trailing = write_fixture(dir.path() / "trailing.json", "[] x").string();
    const std::string empty = write_fixture(dir.path() / "empty.json", "").string();
    // Only the path is made, nothing is written there. The same string appears in the expected
    // error message.
    const std::string missing = (dir.path() / "missing.json").string();

    auto fill = [](const std::string& file, const std::string& filled_at = "1700000000000") {
        // Texts such as "0xre" and "0xfh" are not hex and still come out unchanged in the params,
        // so these options are passed on without a check of their digits.
        return std::vector<std::string>{"erc7683", "record-fill", "--order-id", "0xab", "--origin-chain-id", "10",
                                        "--origin-settler", "0x5e", "--filler", "0xf1", "--recipient", "0xre",
                                        "--fill-tx-hash", "0xfh", "--filled-at-ms", filled_at, "--proof-route",
                                        "carrier-pigeon", "--outputs-json", file};
    };
    auto fill_params = [](const std::string& filled_at, const std::string& outputs_json) {
        // The time and the outputs are spliced in without quotes: the node must get a number and
        // parsed JSON, not strings. With "-5" the text reads "filled_at_ms":-5.
        return R"({"order_id":"0xab","origin_chain_id":10,"origin_settler":"0x5e","filler":"0xf1","recipient":"0xre","fill_tx_hash":"0xfh","filled_at_ms":)" +
               filled_at + R"(,"proof_route":"carrier-pigeon","outputs":)" + outputs_json + "}";
    };
    // The title is printed before the outputs file is read, so the three rows with a bad file
    // expect it alone on stdout.
    const std::string fill_title = header("ERC-7683 \u2014 Record Fill");
    const std::vector<CommandCase> rows = {
        {.name = "get: the id as typed, without a prefix",
         .args = {"erc7683", "get", "--order-id", std::string(64, 'A')},
         .method = "velkor_get7683Order",
         .params = R"({"order_id":")" + std::string(64, 'A') + "\"}",
         .reply = json{{"state", "open"}, {"amount", 1}},
         .out = header("ERC-7683 \u2014 Order") + "{\n  \"state\": \"open\",\n  \"amount\": 1\n}\n"},
        {.name = "list: no filters is an empty object",
         .args = {"erc7683", "list"},
         .method = "velkor_list7683Orders",
         .params = "{}",
         .reply = json::array(),
         .out = header("ERC-7683 \u2014 Orders") + "[]\n"},
        {.name = "list: a limit alone",
         .args = {"erc7683", "list", "--limit", "10"},
         .method = "velkor_list7683Orders",
         .params = R"({"limit":10})",
         .reply = json::array(),
         .out = header("ERC-7683 \u2014 Orders") + "[]\n"},
        {.name = "list: the filters in their fixed order, any state text",
         .args = {"erc7683", "list", "--limit", "5", "--dest-chain", "4294967295", "--state", "anything"},
         .method = "velkor_list7683Orders",
         .params = R"({"state":"anything","dest_chain":4294967295,"limit":5})",
         .reply = json{{"next", "c"}},
         .out = header("ERC-7683 \u2014 Orders") + "{\n  \"next\": \"c\"\n}\n"},
        {.name = "record-fill: nine keys, the file's outputs last in its key order",
         .args = fill(outputs),
         .method = "velkor_recordFill7683",
         .params = fill_params("1700000000000", R"([{"token":"0x1","b":1,"a":2}])"),
         .reply = true,
         .out = fill_title + "true\n"},
        {.name = "record-fill: an object is sent as it is; a negative time stays negative",
         .args = fill(object, "-5"),
         .method = "velkor_recordFill7683",
         .params = fill_params("-5", R"({"z":[],"a":null})"),
         .reply = "ok",
         .out = fill_title + "\"ok\"\n"},
        {.name = "record-fill: text after the value",
         .args = fill(trailing),
         .out = fill_title,
         .status = 1,
         .err = "Error: parse outputs JSON\n\nCaused by:\n"},
        {.name = "record-fill: an empty file",
         .args = fill(empty),
         .out = fill_title,
         .status = 1,
         .err = "Error: parse outputs JSON\n\nCaused by:\n"},
        {.name = "record-fill: a missing file",
         .args = fill(missing),
         .out = fill_title,
         .status = 1,
         .err = "Error: read outputs file " + missing + "\n\nCaused by:\n    No such file or directory"},
        {.name = "get-fill: exactly two keys",
         .args = {"erc7683", "get-fill", "--order-id", "0xab", "--origin-chain-id", "+0"},
         .method = "velkor_getFill7683",
         .params = R"({"order_id":"0xab","origin_chain_id":0})",
         .reply = json::object(),
         .out = header("ERC-7683 \u2014 FillRecord") + "{}\n"},
        {.name = "list-fills: an empty object",
         .args = {"erc7683", "list-fills"},
         .method = "velkor_listFills7683",
         .params = "{}",
         .reply = json::array({1}),
         .out = header("ERC-7683 \u2014 FillRecords") + "[\n  1\n]\n"},
        {.name = "a node error after the header",
         .args = {"erc7683", "list-fills"},
         .method = "velkor_listFills7683",
         .params = "{}",
         .error = kNodeBoom,
         .out = header("ERC-7683 \u2014 FillRecords"),
         .status = 1,
         .err = "Error: RPC error [-32000]: boom\n"},
    };
    for (const auto& row : rows) check(row);

    check_dead_node({"erc7683", "get", "--order-id", "0xab"}, header("ERC-7683 \u2014 Order"));
    // Each entry pairs a command line with the text its error must name. 4294967296 is one past
    // the largest 32-bit value, which the list row above accepts.
    check_usage_errors({
        {{"erc7683", "list", "--dest-chain", "4294967296"}, "--dest-chain"},
        {{"erc7683", "list", "--dest-chain", "-1"}, "--dest-chain"},
        {{"erc7683", "list", "--limit", "ten"}, "--limit"},
        {{"erc7683", "get-fill", "--order-id", "0xab"}, "--origin-chain-id"},
        {{"erc7683", "get"}, "--order-id"},
        {{"erc7683"}, "Usage"},
    });
}

}  // namespace
}  // namespace velkor::test
