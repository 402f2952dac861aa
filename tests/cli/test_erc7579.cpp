// `erc7579` against the fake node: the module call data the client encodes
// itself, checked word for word against ethers' ABI encoder; the params of
// the node-signed transaction and of eth_call; the installed verdict; the
// local refusals of hex and module length; usage errors and a failed node.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "command_case.hpp"
#include "crypto/test_bls_mldsa65_child.hpp"

namespace velkor::test {
namespace {

// The capital A is kept in the expected requests: the account goes out as typed, unlike the
// module, which is lower-cased inside the call data.
const std::string kAccount = "0xAcc0000000000000000000000000000000000001";
const std::string kFrom = "0xf000000000000000000000000000000000000002";
// Mixed case on purpose: the call data is always lower-case hex.
const std::string kModule = "0x00000000000000000000000000000000000A101D";

// Expected params of the node-signed transaction: a bare object, where `call_params` wraps its
// object in an array. The gas figures are JSON numbers, while `value` is the string "0". The
// default price is the one expected when `--gas-price` is not given.
std::string tx_params(std::uint64_t gas_limit, const std::string& data, std::uint64_t gas_price = 1000000000) {
    json p = json::object();
    p["from"] = kFrom;
    p["to"] = kAccount;
    p["value"] = "0";
    p["gas_limit"] = gas_limit;
    p["gas_price"] = gas_price;
    p["data"] = data;
    return p.dump();
}

std::string call_params(const std::string& data) {
    return json::array({json{{"to", kAccount}, {"data", data}}, "latest"}).dump();
}

// Each row is encoded twice: by ethers from `function`, `type_id`, `module` and `data`, and by the
// client from the typed `args`. The ethers result then becomes the `data` expected in the client's
// request, so an encoding mistake shows up as a params mismatch.
TEST(Erc7579, CallDataMatchesEthersAndGoesOutInTheRequest) {
    struct Row {
        std::string name;
        std::vector<std::string> args;  // after the sub-command
        std::string function;           // for ethers
        // Text rather than a number, because the checker runs in JavaScript, whose plain numbers
        // hold integers exactly only up to 2^53, far below the largest type id used here.
        std::string type_id;
        std::string module;             // as ethers takes it
        std::string data;               // as ethers takes it
        std::string sub;
        // Stays 0 in the `is-installed` rows, which go out as `eth_call` and carry no gas fields.
        std::uint64_t gas_limit = 0;
        std::uint64_t gas_price = 1000000000;
    };
    const std::string max_u64 = "18446744073709551615";
    // Two hex digits make a byte: 64 digits fill one 32-byte word exactly, while the 66 below
    // spill one byte into a second word and force padding.
    const std::string bytes32 = "0x" + std::string(64, 'c');
    const std::string bytes33 = "0x" + std::string(66, 'd');
    // Typed text and the form given to ethers differ on purpose, so the rows cover parsing as
    // well: `+9` must come out as gas price 9, and both ` 0xAB` with a trailing tab and `0x0xab`
    // as `0xab`.
    const std::vector<Row> rows = {
        {"install with the defaults: 132 bytes, empty data", {}, "installModule", "1", kModule, "0x", "install", 250000},
        {"install: the largest type id, 32 bytes of data, no padding",
         {"--type-id", max_u64, "--init-data", bytes32, "--gas-limit", "7", "--gas-price", "+9"},
         "installModule", max_u64, kModule, bytes32, "install", 7, 9},
        {"install: an empty init data text is no data", {"--init-data", ""}, "installModule", "1", kModule, "0x",
         "install", 250000},
        {"uninstall with the defaults: gas limit 150000, type 0, 33 bytes padded",
         {"--type-id", "0", "--deinit-data", bytes33}, "uninstallModule", "0", kModule, bytes33, "uninstall", 150000},
        {"uninstall: white space and upper case around the data", {"--deinit-data", " 0xAB\t"}, "uninstallModule", "1",
         kModule, "0xab", "uninstall", 150000},
        {"is-installed with the defaults", {}, "isModuleInstalled", "1", kModule, "0x", "is-installed"},
        {"is-installed: a doubled prefix, a module without one", {"--context", "0x0xab"}, "isModuleInstalled", "3",
         kModule, "0xab", "is-installed"},
    };

    json job = json::object();
    job["cases"] = json::array();
    for (const Row& r : rows)
        job["cases"].push_back({{"function", r.function}, {"type_id", r.type_id}, {"module", r.module}, {"data", r.data}});
    const auto ethers = run_checker("node", "erc7579_ethers.mjs", job).at("data");
    // Results are matched to rows by index, so a short answer has to stop the test before the loop
    // reads past its end.
    ASSERT_EQ(ethers.size(), rows.size());

    for (std::size_t i = 0; i < rows.size(); ++i) {
        const Row& r = rows[i];
        const std::string expected = ethers[i].get<std::string>();
        std::vector<std::string> args = {"erc7579", r.sub, "--account", kAccount};
        // The row's name decides this: rewording "module without" would silently put the prefix
        // back and lose the case.
        const bool prefixless = r.name.find("module without") != std::string::npos;
        args.insert(args.end(), {"--module", prefixless ? kModule.substr(2) : kModule});
        if (r.sub != "is-installed") args.insert(args.end(), {"--from", kFrom});
        // The one row with type 3 leaves the option out of its `args`, so it is added here. Rows
        // with another non-default type carry their own `--type-id`.
        if (r.type_id == "3") args.insert(args.end(), {"--type-id", "3"});
        args.insert(args.end(), r.args.begin(), r.args.end());
        if (r.sub == "is-installed") {
            check({.name = r.name, .args = args, .method = "eth_call", .params = call_params(expected),
                   .reply = "0x" + std::string(63, '0') + "1",
                   .out = header("ERC-7579 \u2014 isModuleInstalled") + field("installed", "true") +
                          field("raw", "0x" + std::string(63, '0') + "1")});
        } else {
            const std::string title = r.sub == "install" ? "installModule" : "uninstallModule";
            check({.name = r.name, .args = args, .method = "velkor_signAndSendTransaction",
                   .params = tx_params(r.gas_limit, expected, r.gas_price), .reply = "0xfeed",
                   .out = header("ERC-7579 \u2014 " + title) + success("Submitted") + field("tx_hash", "0xfeed")});
        }
        // The sizes the layout fixes: 132 fixed bytes, the data padded to 32.
        const std::size_t n = (r.data.size() - 2) / 2;
        // The 132 bytes are a 4-byte selector and four 32-byte words: type id, module, offset of
        // the data and its length. For 33 bytes of data, (33 + 31) / 32 gives 2 words, so 132 + 64
        // = 196 bytes, or 394 characters with the prefix.
        EXPECT_EQ(expected.size(), 2 + 2 * (132 + (n + 31) / 32 * 32)) << r.name;
    }
}

TEST(Erc7579, VerdictLocalRefusalsAndFailures) {
    // No type id or context is given, so the request must equal `zero_call`: selector, type 1, the
    // module left-padded to 32 bytes, offset 0x60 (the three words before the data) and length 0.
    // The node-error row reuses everything after the selector, since `substr(10)` drops `0x` and
    // eight digits, because a default install has the same arguments.
    const std::vector<std::string> query = {"erc7579", "is-installed", "--account", kAccount, "--module", kModule};
    const std::string is_title = header("ERC-7579 \u2014 isModuleInstalled");
    // isModuleInstalled(1, kModule, empty context).
    const std::string zero_call = "0x112d3a7d" + std::string(63, '0') + "1" + std::string(24, '0') +
                                  "00000000000000000000000000000000000a101d" + std::string(62, '0') + "60" +
                                  std::string(64, '0');
    std::vector<CommandCase> rows;
    // An empty answer or a bare `0x` means not installed rather than an error. A doubled prefix
    // does not settle the verdict: `0x0x1` is true and `0x0x10` false. The `raw` field repeats the
    // reply untouched.
    for (const auto& [raw, verdict] : std::vector<std::pair<std::string, std::string>>{
             {"0x" + std::string(63, '0') + "1", "true"},
             {"0x" + std::string(64, '0'), "false"},
             {"0x", "false"},
             {"", "false"},
             {"0x0x10", "false"},
             {"0x0x1", "true"}}) {
        rows.push_back({.name = "verdict of '" + raw + "'", .args = query, .method = "eth_call",
                        .params = call_params(zero_call), .reply = raw,
                        .out = is_title + field("installed", verdict) + field("raw", raw)});
    }
    // The heading is printed before the arguments are decoded, so even a local refusal leaves it
    // on standard output.
    const std::string install_title = header("ERC-7579 \u2014 installModule");
    const std::vector<std::string> install = {"erc7579", "install", "--account", kAccount, "--from", kFrom};
    // The list is taken by value, so `install` and `query` stay unchanged for the next row.
    auto with = [](std::vector<std::string> a, std::initializer_list<std::string> more) {
        a.insert(a.end(), more);
        return a;
    };
    // Positions in the hex errors count from after a stripped prefix: `0xzz` fails at 0. `0XAB`
    // fails at 1, on the X, because its prefix was not removed.
    const std::vector<CommandCase> refusals = {
        {.name = "the help's short module form is 2 bytes", .args = with(install, {"--module", "0x101d"}),
         .out = install_title, .status = 1, .err = "Error: module must be exactly 20 bytes\n"},
        {.name = "42 hex digits", .args = with(install, {"--module", kModule + "00"}), .out = install_title,
         .status = 1, .err = "Error: module must be exactly 20 bytes\n"},
        {.name = "a bare prefix",
         .args = {"erc7579", "is-installed", "--account", kAccount, "--module", "0x"}, .out = is_title, .status = 1,
         .err = "Error: module must be exactly 20 bytes\n"},
        {.name = "an upper-case prefix is no prefix",
         .args = with(install, {"--module", kModule, "--init-data", "0XAB"}), .out = install_title, .status = 1,
         .err = "Error: decode hex init_data\n\nCaused by:\n    Invalid character 'X' at position 1\n"},
        {.name = "an odd length", .args = with(query, {"--context", "0xabc"}), .out = is_title, .status = 1,
         .err = "Error: decode hex context\n\nCaused by:\n    Odd number of digits\n"},
        {.name = "bad module hex", .args = with(install, {"--module", "0xzz"}), .out = install_title, .status = 1,
         .err = "Error: decode hex module\n\nCaused by:\n    Invalid character 'z' at position 0\n"},
        {.name = "a node error comes back unchanged", .args = with(install, {"--module", kModule}),
         .method = "velkor_signAndSendTransaction",
         .params = tx_params(250000, "0x9517e29f" + zero_call.substr(10)), .error = kNodeBoom, .out = install_title,
         .status = 1, .err = "Error: RPC error [-32000]: boom\n"},
        {.name = "an answer that is no text", .args = query, .method = "eth_call", .params = call_params(zero_call),
         .reply = json{{"installed", true}}, .out = is_title, .status = 1, .err = "Error: "},
    };
    rows.insert(rows.end(), refusals.begin(), refusals.end());
    for (const auto& row : rows) check(row);

    // The module is valid here, so the command gets past its local checks and fails on the
    // connection.
    check_dead_node(with(install, {"--module", kModule}), install_title);
    // The type id is plain decimal: a sign of minus and a hex form are refused, and
    // 18446744073709551616 is one more than the largest value accepted in the test above.
    check_usage_errors({
        {{"erc7579", "install", "--account", kAccount, "--module", kModule}, "--from"},
        {{"erc7579", "is-installed", "--module", kModule}, "--account"},
        {with(query, {"--type-id", "-1"}), "--type-id"},
        {with(query, {"--type-id", "0x1"}), "--type-id"},
        {with(query, {"--type-id", "18446744073709551616"}), "--type-id"},
        {{"erc7579", "install-module"}, "install-module"},
        {{"erc7579"}, "Usage"},
    });
}

}  // namespace
}  // namespace velkor::test
