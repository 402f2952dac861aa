// `token` and `nft` against the fake node: exact params (present, absent and
// null members, key order), the printouts with their fallbacks, the batch
// checks that refuse before anything is sent, the parser's refusals and the
// error policy.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "command_case.hpp"

namespace velkor::test {
namespace {

// Checks `velkor token` and `velkor nft` through two tests of the same shape. Each walks a table
// of command lines with the expected request, a canned answer and the expected printout, then
// tries one command against a dead node, and ends with command lines that the parser must refuse.
// The NFT test adds a loop over batch lists that the command itself turns down. The expected
// printouts are put together from the same small helpers for headers, fields and tables, and
// `quota_lines` does this for the ten-line quota block. `kDash` is what that block shows for a
// member absent from the node's answer.
const std::string kDash = "\u2014";

// Builds the expected body of `token burn-quota` from values given by position, so `v` needs ten
// entries in the order of the labels. In the first quota row, index 0 ("1000") lands beside the
// balance, index 1 ("null") beside the cap and index 3 (`kDash`) beside the minimum reserve. A
// shorter vector throws from `at` while the table of rows is still being built, so the test would
// end before its first row is checked. Entries after the tenth are ignored.
std::string quota_lines(const std::vector<std::string>& v) {
    // The order here is the order of the printed lines. The lines differ in how they render a
    // value: a balance of "1000" sent as text prints bare, while a deficit of "5" sent as text
    // keeps its JSON quotes. A cap that is present but null prints as null, and an absent member
    // prints as the dash, so the two must not be merged in the expected values.
    const char* labels[] = {"Balance (1e18)",       "Cap (1e18)",           "Daily target (1e18)", "Min reserve (1e18)",
                            "Min reserve bps",      "Last refill (ms)",     "Total drained (1e18)",
                            "Total refilled (1e18)", "Deficit",             "Can drain \u2265 1?"};
    std::string out;
    // The bound of 10 has to match the number of labels. A label added without raising it would be
    // left out of the expected text, and raising it without a new label would read past the end of
    // `labels`, which has no bounds check of its own. `v.at` is the checked side of the pair.
    for (std::size_t i = 0; i < 10; ++i) out += field(labels[i], v.at(i));
    return out;
}

// Params here are a bare object, `{}` when `info` gets no option and null for `burn-quota`, unlike
// the one-element array that most `task` commands send. Headers are expected without a blank line
// after them. A node error leaves the header on standard output and puts the report on standard
// error with status 1.
TEST(Token, RequestsAndPrintouts) {
    // A member of the wrong JSON type counts as absent, and the fallback depends on the command.
    // Missing decimals print as 18 in `create`, 0 in `info` and an empty cell in `list`; `info`
    // also turns 18.0 into 0, because it is not an integer. A numeric `total_supply` of 1000
    // prints as 0, since supplies are expected as text. `balance` prints a line just for the
    // holdings present, in its own order and not the reply's. Amounts, supplies and slippage
    // travel as typed, even "abc" or "1e21", while `--decimals` is sent as a number. A `tokens`
    // member that is not a list yields the header alone.
    const CommandCase rows[] = {
        {.name = "create: supply as text, decimals a number, flags false",
         .args = {"token", "create", "--name", "My Token", "--symbol", "MTK", "--creator", "0xc", "--supply",
                  "1000000", "--decimals", "6"},
         .method = "velkor_createToken",
         .params = R"({"name":"My Token","symbol":"MTK","creator":"0xc","initial_supply":"1000000","decimals":6,"mintable":false,"burnable":false})",
         .reply = json{{"token_id", 7}, {"name", "My Token"}},
         .out = header("Create Token") + success("Token created successfully!") + field("Token ID", "unknown") +
                field("Name", "My Token") + field("Symbol", "") + field("Decimals", "18") + field("Supply", "0") +
                field("EVM Address", "")},
        {.name = "create: defaults, flags set",
         .args = {"token", "create", "--name", "", "--symbol", "S", "--creator", "c", "--supply", "1e21", "--mintable",
                  "--burnable"},
         .method = "velkor_createToken",
         .params = R"({"name":"","symbol":"S","creator":"c","initial_supply":"1e21","decimals":18,"mintable":true,"burnable":true})",
         .reply = json{{"token_id", "t1"}, {"decimals", 9}, {"initial_supply", "5"}, {"evm_address", "0xe"}},
         .out = header("Create Token") + success("Token created successfully!") + field("Token ID", "t1") +
                field("Name", "") + field("Symbol", "") + field("Decimals", "9") + field("Supply", "5") +
                field("EVM Address", "0xe")},
        {.name = "info: only the id; fallbacks",
         .args = {"token", "info", "--id", "0x1"},
         .method = "velkor_getToken",
         .params = R"({"token_id":"0x1"})",
         .reply = json{{"total_supply", 1000}, {"evm_address", nullptr}, {"decimals", 18.0}},
         .out = header("Token Info") + field("Token ID", "unknown") + field("Name", "") + field("Symbol", "") +
                field("Decimals", "0") + field("Total Supply", "0") + field("Type", "") + field("EVM Address", "N/A") +
                field("SVM Mint", "N/A") + field("DAML Template", "N/A") + field("Tempo Address", "N/A") +
                field("Creator", "")},
        {.name = "info: symbol then address; none sends {}",
         .args = {"token", "info", "--address", "0xa", "--symbol", "VLKR"},
         .method = "velkor_getToken",
         .params = R"({"symbol":"VLKR","evm_address":"0xa"})",
         .reply = json{{"token_id", "v"}, {"decimals", 18}, {"total_supply", "10"}, {"token_type", "native"},
                       {"evm_address", "0x0000000000000000000000000000000000000042"}, {"creator", "g"}},
         .out = header("Token Info") + field("Token ID", "v") + field("Name", "") + field("Symbol", "") +
                field("Decimals", "18") + field("Total Supply", "10") + field("Type", "native") +
                field("EVM Address", "0x0000000000000000000000000000000000000042") + field("SVM Mint", "N/A") +
                field("DAML Template", "N/A") + field("Tempo Address", "N/A") + field("Creator", "g")},
        {.name = "info: no option",
         .args = {"token", "info"},
         .method = "velkor_getToken",
         .params = "{}",
         .reply = "x",
         .out = header("Token Info") + field("Token ID", "unknown") + field("Name", "") + field("Symbol", "") +
                field("Decimals", "0") + field("Total Supply", "0") + field("Type", "") + field("EVM Address", "N/A") +
                field("SVM Mint", "N/A") + field("DAML Template", "N/A") + field("Tempo Address", "N/A") +
                field("Creator", "")},
        {.name = "list: the default limit, the table",
         .args = {"token", "list"},
         .method = "velkor_listTokens",
         .params = R"({"limit":50})",
         .reply = json::parse(R"({"tokens":[{"symbol":"A","name":"Alpha","decimals":"18","total_supply":5},"bare",{"symbol":"B","decimals":6,"total_supply":"9","evm_address":"0xb"}]})"),
         .out = header("Registered Tokens") + table({"Symbol", "Name", "Decimals", "Supply", "EVM Address"},
                                                    {{"A", "Alpha", "", "0", "N/A"},
                                                     {"", "", "", "0", "N/A"},
                                                     {"B", "", "6", "9", "0xb"}})},
        {.name = "list: a VM, none registered",
         .args = {"token", "list", "--vm", "svm", "--limit", "0"},
         .method = "velkor_listTokens",
         .params = R"({"limit":0,"vm_type":"svm"})",
         .reply = json{{"tokens", json::array()}},
         .out = header("Registered Tokens") + info("No tokens registered.")},
        {.name = "list: tokens that are no list",
         .args = {"token", "list"},
         .method = "velkor_listTokens",
         .params = R"({"limit":50})",
         .reply = json{{"tokens", json::object()}},
         .out = header("Registered Tokens")},
        {.name = "balance: holdings in fixed order, mistyped ones as 0",
         .args = {"token", "balance", "--address", "0xAbC"},
         .method = "velkor_getTokenBalance",
         .params = R"({"address":"0xAbC","token":"VLKR"})",
         .reply = json::parse(R"({"daml_holding":{"amount":"4"},"svm_wvlkr":"7","evm_wvlkr":{"balance":5},"native":{"display":"1.5"}})"),
         .out = header("Token Balance (Cross-VM)") + field("Address", "0xAbC") + field("Native (18 dec)", "1.5") +
                field("EVM wVLKR (18 dec)", "0") + field("SVM wVLKR (9 dec)", "0") + field("DAML Holding", "4")},
        {.name = "balance: nothing held",
         .args = {"token", "balance", "--address", "a", "--token", "USDC"},
         .method = "velkor_getTokenBalance",
         .params = R"({"address":"a","token":"USDC"})",
         .reply = json::array(),
         .out = header("Token Balance (Cross-VM)") + field("Address", "a")},
        {.name = "wrap: the VM under to_vm, a note",
         .args = {"token", "wrap", "--address", "a", "--amount", "abc", "--vm", "evm"},
         .method = "velkor_wrapVlkr",
         .params = R"({"address":"a","amount":"abc","to_vm":"evm"})",
         .reply = json{{"target_vm", "evm"}, {"status", "ok"}, {"note", "wrapped"}},
         .out = header("Wrap VLKR") + success("VLKR wrapped successfully!") + field("Target VM", "evm") +
                field("Representation", "") + field("Status", "ok") + info("wrapped")},
        {.name = "wrap: a numeric note prints nothing",
         .args = {"token", "wrap", "--address", "a", "--amount", "1", "--vm", "tvm"},
         .method = "velkor_wrapVlkr",
         .params = R"({"address":"a","amount":"1","to_vm":"tvm"})",
         .reply = json{{"note", 5}},
         .out = header("Wrap VLKR") + success("VLKR wrapped successfully!") + field("Target VM", "") +
                field("Representation", "") + field("Status", "")},
        {.name = "transfer: addresses renamed, default token",
         .args = {"token", "transfer", "--amount", "1.5", "--from-vm", "evm", "--to-vm", "svm", "--from", "0xf", "--to",
                  "0xt"},
         .method = "velkor_crossVmTransfer",
         .params = R"({"token":"VLKR","amount":"1.5","from_vm":"evm","to_vm":"svm","from_address":"0xf","to_address":"0xt"})",
         .reply = json{{"token", "VLKR"}, {"amount", "1.5"}, {"from_vm", "evm"}, {"to_vm", "svm"}, {"status", "done"}},
         .out = header("Cross-VM Token Transfer") + success("Transfer completed!") + field("Token", "VLKR") +
                field("Amount", "1.5") + field("From VM", "evm") + field("To VM", "svm") + field("Status", "done")},
        {.name = "swap: received amount, no hash",
         .args = {"token", "swap", "--from-token", "VLKR", "--to-token", "USDC", "--amount", "10", "--sender", "s"},
         .method = "velkor_swapToken",
         .params = R"({"from_token":"VLKR","to_token":"USDC","amount":"10","sender":"s","slippage":"0.5"})",
         .reply = json{{"received_amount", "9.9"}},
         .out = header("Token Swap") + success("Swap executed!") + field("From", "10 VLKR") + field("To", "9.9 USDC")},
        {.name = "swap: a numeric amount is unknown; a hash",
         .args = {"token", "swap", "--from-token", "A", "--to-token", "B", "--amount", "1", "--sender", "s",
                  "--slippage", "abc"},
         .method = "velkor_swapToken",
         .params = R"({"from_token":"A","to_token":"B","amount":"1","sender":"s","slippage":"abc"})",
         .reply = json{{"received_amount", 9.9}, {"tx_hash", "0xh"}},
         .out = header("Token Swap") + success("Swap executed!") + field("From", "1 A") + field("To", "? B") +
                field("Tx Hash", "0xh")},
        {.name = "burn-quota: null params, both renderings",
         .args = {"token", "burn-quota"},
         .method = "velkor_getBurnQuota",
         .params = "null",
         .reply = json::parse(R"({"balance":"1000","cap":null,"min_reserve_bps":500,"deficit":"5","can_drain_one":true,"daily_target":1000})"),
         .out = header("Burn Quota (Dual-Rail Gas)") +
                quota_lines({"1000", "null", "1000", kDash, "500", kDash, kDash, kDash, "\"5\"", "true"})},
        {.name = "burn-quota: an array",
         .args = {"token", "burn-quota"},
         .method = "velkor_getBurnQuota",
         .params = "null",
         .reply = json::array({1}),
         .out = header("Burn Quota (Dual-Rail Gas)") +
                quota_lines({kDash, kDash, kDash, kDash, kDash, kDash, kDash, kDash, kDash, kDash})},
        {.name = "a node error",
         .args = {"token", "burn-quota"},
         .method = "velkor_getBurnQuota",
         .params = "null",
         .error = kNodeBoom,
         .out = header("Burn Quota (Dual-Rail Gas)"),
         .status = 1,
         .err = "Error: RPC error [-32000]: boom\n"},
    };
    for (const auto& row : rows) check(row);
    // The second argument is the command's header, the same partial output that the node error row
    // expects of `burn-quota`. It is thus expected on standard output even though no answer ever
    // comes.
    check_dead_node({"token", "balance", "--address", "a"}, header("Token Balance (Cross-VM)"));

    // Besides absent options, these rows pin the ranges and forms the parser accepts. Decimals of
    // 256 are one above the 8-bit maximum of 255, and a limit of 4294967296 is one above the
    // 32-bit maximum. `--mintable` is a bare flag, so `--mintable=true` is refused. Sub-command
    // names are case-sensitive, hence "Swap" fails where "swap" works. Values of `--amount` are
    // not covered here because the parser lets arbitrary text through.
    check_usage_errors({
        {{"token", "create", "--name", "n", "--symbol", "s", "--creator", "c"}, "--supply"},
        {{"token", "create", "--name", "n", "--symbol", "s", "--creator", "c", "--supply", "1", "--decimals", "256"},
         "--decimals"},
        {{"token", "create", "--name", "n", "--symbol", "s", "--creator", "c", "--supply", "1", "--mintable=true"},
         "--mintable"},
        {{"token", "list", "--limit", "4294967296"}, "--limit"},
        {{"token", "list", "--limit", "ten"}, "--limit"},
        {{"token", "wrap", "--address", "a", "--amount", "1"}, "--vm"},
        {{"token", "transfer", "--amount", "1", "--from-vm", "a", "--to-vm", "b", "--from", "f"}, "--to"},
        {{"token", "Swap"}, "Swap"},
    });
}

// Token ids travel as JSON numbers, so "+5" is sent as 5, in contrast to the token amounts above,
// which stay text. What is printed comes mostly from the reply, with two exceptions: `balance`
// shows the address that was typed (0xA, though the reply says 0xB), and `mint-batch` falls back
// to the number of ids sent when the reply's count is not a number.
TEST(Nft, RequestsAndPrintouts) {
    // The batch rows trim spaces and tabs around items, so "1 , 2,\t3" gives [1,2,3], and keep an
    // empty URI, so "a,,b" is three items. 18446744073709551615 is 2^64-1, the largest id
    // accepted, and has to arrive exact; a detour through a double would round it. A count of 2 is
    // printed although three were sent, while "2" as text gives 3. An id of exactly 16 bytes is
    // shown whole and one of 17 is cut and gets "...", unlike `task list`, which adds the dots
    // regardless. Negative or fractional supplies fall back to an empty cell in `list` and to 0 in
    // `info`.
    const CommandCase rows[] = {
        {.name = "create-collection: the default standard",
         .args = {"nft", "create-collection", "--name", "Velkor Avatars", "--symbol", "VAVT", "--creator", "0xc"},
         .method = "velkor_createNftCollection",
         .params = R"({"name":"Velkor Avatars","symbol":"VAVT","creator":"0xc","standard":"erc721"})",
         .reply = json{{"name", 5}, {"standard", "erc721"}},
         .out = header("Create NFT Collection") + success("NFT collection created successfully!") +
                field("Collection ID", "unknown") + field("Name", "") + field("Symbol", "") +
                field("Standard", "erc721") + field("Creator", "")},
        {.name = "mint: the token id a number; a missing id is 0",
         .args = {"nft", "mint", "--collection", "c", "--to", "0xr", "--token-id", "+5", "--uri", "ipfs://x"},
         .method = "velkor_mintNft",
         .params = R"({"collection":"c","to":"0xr","token_id":5,"uri":"ipfs://x"})",
         .reply = json{{"collection", "c"}, {"owner", "0xr"}, {"uri", "ipfs://x"}},
         .out = header("Mint NFT") + success("NFT minted successfully!") + field("Collection", "c") +
                field("Token ID", "0") + field("Owner", "0xr") + field("URI", "ipfs://x")},
        {.name = "mint-batch: trimmed lists side by side",
         .args = {"nft", "mint-batch", "--collection", "c", "--to", "t", "--token-ids", "1 , 2,\t3", "--uris", "a, b ,c"},
         .method = "velkor_mintNftBatch",
         .params = R"({"collection":"c","to":"t","token_ids":[1,2,3],"uris":["a","b","c"]})",
         .reply = json{{"count", 2}},
         .out = header("Mint NFT Batch") + success("2 NFTs minted successfully!")},
        {.name = "mint-batch: an empty URI is kept; the count sent",
         .args = {"nft", "mint-batch", "--collection", "c", "--to", "t", "--token-ids", "18446744073709551615,0,7",
                  "--uris", "a,,b"},
         .method = "velkor_mintNftBatch",
         .params = R"({"collection":"c","to":"t","token_ids":[18446744073709551615,0,7],"uris":["a","","b"]})",
         .reply = json{{"count", "2"}},
         .out = header("Mint NFT Batch") + success("3 NFTs minted successfully!")},
        {.name = "transfer: key order, a negative id is 0",
         .args = {"nft", "transfer", "--token-id", "1", "--to", "0xt", "--from", "0xf", "--collection", "c"},
         .method = "velkor_transferNft",
         .params = R"({"collection":"c","from":"0xf","to":"0xt","token_id":1})",
         .reply = json{{"from", "0xf"}, {"to", "0xt"}, {"token_id", -1}},
         .out = header("Transfer NFT") + success("NFT transferred successfully!") + field("From", "0xf") +
                field("To", "0xt") + field("Token ID", "0") + field("Status", "")},
        {.name = "owner: null is unknown",
         .args = {"nft", "owner", "--collection", "c", "--token-id", "0"},
         .method = "velkor_nftOwnerOf",
         .params = R"({"collection":"c","token_id":0})",
         .reply = json{{"owner", nullptr}},
         .out = header("NFT Owner") + field("Owner", "unknown")},
        {.name = "balance: the typed address, a text balance is 0",
         .args = {"nft", "balance", "--collection", "c", "--address", "0xA"},
         .method = "velkor_nftBalanceOf",
         .params = R"({"collection":"c","address":"0xA"})",
         .reply = json{{"address", "0xB"}, {"balance", "3"}},
         .out = header("NFT Balance") + field("Address", "0xA") + field("Balance", "0")},
        {.name = "info",
         .args = {"nft", "info", "--collection", "c"},
         .method = "velkor_getNftCollection",
         .params = R"({"collection":"c"})",
         .reply = json{{"collection_id", "c"}, {"total_supply", 1.5}, {"creator", "k"}},
         .out = header("NFT Collection Info") + field("Collection ID", "c") + field("Name", "") + field("Symbol", "") +
                field("Total Supply", "0") + field("Standard", "") + field("Creator", "k")},
        {.name = "list: ids cut after 16 bytes",
         .args = {"nft", "list"},
         .method = "velkor_listNftCollections",
         .params = R"({"limit":50})",
         .reply = json::parse(R"({"collections":[{"collection_id":"0123456789abcdef","name":"n","total_supply":4},{"collection_id":"0123456789abcdefX","total_supply":-1,"standard":"erc1155"},"bare"]})"),
         .out = header("NFT Collections") + table({"Collection ID", "Name", "Symbol", "Supply", "Standard"},
                                                  {{"0123456789abcdef", "n", "", "4", ""},
                                                   {"0123456789abcdef...", "", "", "", "erc1155"},
                                                   {"", "", "", "", ""}})},
        {.name = "list: none",
         .args = {"nft", "list", "--limit", "+7"},
         .method = "velkor_listNftCollections",
         .params = R"({"limit":7})",
         .reply = json{{"collections", json::array()}},
         .out = header("NFT Collections") + info("No NFT collections found.")},
        {.name = "register-pointer: any VM text",
         .args = {"nft", "register-pointer", "--collection", "c", "--vm", "TVM", "--address", "0xp"},
         .method = "velkor_registerNftPointer",
         .params = R"({"collection":"c","vm":"TVM","address":"0xp"})",
         .reply = json{{"collection", "c"}, {"vm", "TVM"}, {"pointer_address", "0xp"}, {"status", "registered"}},
         .out = header("Register NFT Cross-VM Pointer") + success("NFT pointer registered successfully!") +
                field("Collection", "c") + field("VM", "TVM") + field("Pointer Address", "0xp") +
                field("Status", "registered")},
        {.name = "a node error",
         .args = {"nft", "owner", "--collection", "c", "--token-id", "1"},
         .method = "velkor_nftOwnerOf",
         .params = R"({"collection":"c","token_id":1})",
         .error = kNodeBoom,
         .out = header("NFT Owner"),
         .status = 1,
         .err = "Error: RPC error [-32000]: boom\n"},
    };
    for (const auto& row : rows) check(row);
    // `nft list` needs no options, so the dead node is the sole reason for this run to fail.
    check_dead_node({"nft", "list"}, header("NFT Collections"));

    // Batch lists refused before the header and before anything is sent.
    const std::vector<std::pair<std::vector<std::string>, std::string>> refused = {
        {{"1,,2", "a,b,c"}, "cannot parse integer from empty string"},
        {{"", "a"}, "cannot parse integer from empty string"},
        {{"+", "a"}, "invalid digit found in string"},
        {{"-1", "a"}, "invalid digit found in string"},
        {{"0x10", "a"}, "invalid digit found in string"},
        {{"1 2", "a"}, "invalid digit found in string"},
        {{"18446744073709551616", "a"}, "number too large to fit in target type"},
        {{"99999999999999999999x", "a"}, "number too large to fit in target type"},
        {{"x", "a,b"}, "invalid digit found in string"},
        {{"1,2", "a,b,"}, "Number of token IDs (2) must match number of URIs (3)"},
    };
    // The expected messages fix the order of the checks. Ids are parsed before the two lists are
    // compared, so "x" with two URIs reports the digit and not the mismatch of 1 and 2. Digits are
    // read from the left, so twenty nines followed by "x" overflow 64 bits before the "x" is
    // reached. An empty list counts as one empty item, and the trailing comma in "a,b," adds an
    // empty third URI, which gives 2 ids against 3 URIs.
    for (const auto& [lists, message] : refused) {
        // Several rows share a message, and the message doubles as the case name, so the id list
        // in the trace is what tells a failing "+" from a failing "0x10".
        SCOPED_TRACE(lists[0]);
        // The values are joined to their options with "=" so that an empty list or "-1" stays part
        // of the option instead of standing as an argument of its own, where "-1" would look like
        // another option. No method, params or output are set: unlike `task quote` with too large
        // a price, which prints its header first, these refusals leave standard output empty.
        check({.name = message,
               .args = {"nft", "mint-batch", "--collection", "c", "--to", "t", "--token-ids=" + lists[0],
                        "--uris=" + lists[1]},
               .status = 1,
               .err = "Error: " + message + "\n"});
    }

    // A single `--token-id` is parsed as a number by the parser, so 2^64 and "0x10" are usage
    // errors here, while the same texts inside `--token-ids` pass the parser as plain text and are
    // refused later by the command with status 1. Giving `--collection` twice is an error as well;
    // the second value does not replace the first. `register-pointer` must have a `--vm`, although
    // its table row shows that the text given there is sent on as it stands.
    check_usage_errors({
        {{"nft", "owner", "--collection", "c", "--token-id", "18446744073709551616"}, "--token-id"},
        {{"nft", "owner", "--collection", "c", "--token-id", "0x10"}, "--token-id"},
        {{"nft", "mint-batch", "--collection", "c", "--to", "t", "--token-ids", "1"}, "--uris"},
        {{"nft", "info", "--collection", "a", "--collection", "b"}, "--collection"},
        {{"nft", "list", "--limit", "4294967296"}, "--limit"},
        {{"nft", "register-pointer", "--collection", "c", "--address", "a"}, "--vm"},
        {{"nft", "transfer", "--collection", "c", "--to", "t", "--token-id", "1"}, "--from"},
    });
}

}  // namespace
}  // namespace velkor::test
