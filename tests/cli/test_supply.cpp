// `secure-mint`, `stable-asset`, `global-supply`, `adaptive-burn`, `rails`
// and `interaction` against the fake node: the exact requests (optional
// members present, null or absent), the readouts, the local refusals and the
// error policy of each group.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "command_case.hpp"
#include "support/file_util.hpp"
#include "support/temp_dir.hpp"

namespace velkor::test {
namespace {

// Held as a std::string so that expressions like "Secure-Mint " + kDash + " Set Policy" compile;
// two plain literals could not be joined with +. The universal character name keeps the source
// ASCII, and the program's own output must carry the same encoded dash for the headers to match.
// It is built at namespace scope but used just inside test bodies, which run after static
// initialisation has finished.
const std::string kDash = "\u2014";

// ------------------------------------------------------------------ secure-mint

TEST(SecureMint, EachSubCommandSendsWhatWasTyped) {
    // Holds the required options of set-policy and none of the optional ones, so a row can use it
    // as it is or add to it. The attested-at value is typed with a plus sign to show that it is
    // parsed: the request carries the number 1700000000. The reserve stays the text "1000.5", so
    // no decimal conversion can change it.
    const std::vector<std::string> policy = {
        "secure-mint", "set-policy",         "--token",         "0xT", "--asset-id", "iso4217:USD", "--reserve",
        "1000.5",      "--por-feed-id",      "feed",            "--attester-did",     "did:a",       "--attestation-hash",
        "0xh",         "--attested-at",      "+1700000000",     "--ttl-secs",         "30"};
    // The closing brace is left off on purpose: a row adds "}" for the plain request, or further
    // members and then the brace. It ends in "paused":false, so a row that passes --paused cannot
    // build on it and has to spell out the whole object.
    const std::string fixed = R"({"token":"0xT","asset_id":"iso4217:USD","reserve":"1000.5","por_feed_id":"feed",)"
                              R"("attester_did":"did:a","attestation_hash":"0xh","attested_at":1700000000,)"
                              R"("ttl_secs":30,"paused":false)";
    // Works on a copy, so each row starts from the same options whatever the rows before it added.
    // The extra arguments go at the end, after the sub-command and its required options.
    auto with = [&](std::vector<std::string> extra) {
        std::vector<std::string> args = policy;
        args.insert(args.end(), extra.begin(), extra.end());
        return args;
    };
    // The three set- commands have a title in words, while get-policy, clear-policy, check, apply
    // and record-burn are headed with the name of the RPC method they call. A new row has to use
    // the form of its own command.
    const std::string set_head = header("Secure-Mint " + kDash + " Set Policy");
    // Designated initialisers must follow the order of the members in CommandCase, and a member
    // left out takes its default, so successful rows name no status or err. A row gives either a
    // reply or an error. In the third row the options are typed as cap, heartbeat, paused,
    // circulating, but the request has them as paused, circulating, heartbeat_secs,
    // mint_window_cap; the heartbeat is the number 0 and the cap the string "0". The get-policy
    // reply has b before a, so json must keep insertion order for the expected printout to hold.
    const CommandCase rows[] = {
        {.name = "set-policy: the nine fixed members only",
         .args = policy,
         .method = "velkor_setSecureMintPolicy",
         .params = fixed + "}",
         .reply = json::parse(R"({"ok":true})"),
         .out = set_head + "{\n  \"ok\": true\n}\n"},
        {.name = "set-policy: a window length alone follows paused",
         .args = with({"--mint-window-secs", "600"}),
         .method = "velkor_setSecureMintPolicy",
         .params = fixed + R"(,"mint_window_secs":600})",
         .reply = 1,
         .out = set_head + "1\n"},
        {.name = "set-policy: every optional member in its order, a given 0 sent, the flag set",
         .args = with({"--mint-window-cap", "0", "--heartbeat-secs", "0", "--paused", "--circulating", "abc"}),
         .method = "velkor_setSecureMintPolicy",
         .params = R"({"token":"0xT","asset_id":"iso4217:USD","reserve":"1000.5","por_feed_id":"feed",)"
                   R"("attester_did":"did:a","attestation_hash":"0xh","attested_at":1700000000,)"
                   R"("ttl_secs":30,"paused":true,"circulating":"abc","heartbeat_secs":0,"mint_window_cap":"0"})",
         .reply = 1,
         .out = set_head + "1\n"},
        {.name = "get-policy is headed with its method",
         .args = {"secure-mint", "get-policy", "--token", "0xT"},
         .method = "velkor_getSecureMintPolicy",
         .params = R"({"token":"0xT"})",
         .reply = json::parse(R"({"b":1,"a":2})"),
         .out = header("Secure-Mint " + kDash + " velkor_getSecureMintPolicy") + "{\n  \"b\": 1,\n  \"a\": 2\n}\n"},
        {.name = "clear-policy",
         .args = {"secure-mint", "clear-policy", "--token", "0xT"},
         .method = "velkor_clearSecureMintPolicy",
         .params = R"({"token":"0xT"})",
         .reply = true,
         .out = header("Secure-Mint " + kDash + " velkor_clearSecureMintPolicy") + "true\n"},
        {.name = "check sends the amount as a string",
         .args = {"secure-mint", "check", "--token", "0xT", "--amount", "1.5"},
         .method = "velkor_secureMintCheck",
         .params = R"({"token":"0xT","amount":"1.5"})",
         .reply = json::parse(R"({"allowed":false})"),
         .out = header("Secure-Mint " + kDash + " velkor_secureMintCheck") + "{\n  \"allowed\": false\n}\n"},
        {.name = "apply",
         .args = {"secure-mint", "apply", "--amount", "", "--token", "0xT"},
         .method = "velkor_secureMintApply",
         .params = R"({"token":"0xT","amount":""})",
         .reply = "ok",
         .out = header("Secure-Mint " + kDash + " velkor_secureMintApply") + "\"ok\"\n"},
        {.name = "record-burn: the node's refusal, unchanged, after the header",
         .args = {"secure-mint", "record-burn", "--token", "0xT", "--amount", "abc"},
         .method = "velkor_secureMintRecordBurn",
         .params = R"({"token":"0xT","amount":"abc"})",
         .error = kNodeBoom,
         .out = header("Secure-Mint " + kDash + " velkor_secureMintRecordBurn"),
         .status = 1,
         .err = "Error: RPC error [-32000]: boom\n"},
        {.name = "set-paused false",
         .args = {"secure-mint", "set-paused", "--token", "0xT", "--paused", "false"},
         .method = "velkor_setSecureMintPaused",
         .params = R"({"token":"0xT","paused":false})",
         .reply = true,
         .out = header("Secure-Mint " + kDash + " Set Paused") + "true\n"},
        {.name = "set-global-pause: no token",
         .args = {"secure-mint", "set-global-pause", "--paused", "true"},
         .method = "velkor_setGlobalIssuancePause",
         .params = R"({"paused":true})",
         .reply = true,
         .out = header("Secure-Mint " + kDash + " Set Global Pause") + "true\n"},
    };
    for (const auto& row : rows) check(row);

    // A null result is the client's "Empty RPC response", after the header.
    FakeNode node;
    // The answer has to be set up before the command starts, because run_velkor returns only once
    // the command has an exit status.
    node.on("velkor_getSecureMintPolicy").null_result();
    // Here the node's address is passed by hand with --rpc. The rows of the table leave that
    // option out of their args, so do not add it there when copying this call.
    const RunResult empty = run_velkor({"secure-mint", "get-policy", "--token", "t", "--rpc", node.url()});
    EXPECT_EQ(empty.status, 1) << empty;
    // The header is expected even though the command fails, because this group prints it before it
    // has looked at the answer. The error goes to stderr and must not show up in this text.
    EXPECT_EQ(empty.out, header("Secure-Mint " + kDash + " velkor_getSecureMintPolicy")) << empty;
    EXPECT_EQ(empty.err, "Error: Empty RPC response\n") << empty;

    // The header is passed as well because this command writes it before it contacts the node, so
    // it is on stdout even when nothing answers. Groups that print after the reply, such as rails,
    // call the helper without it.
    check_dead_node({"secure-mint", "set-global-pause", "--paused", "true"},
                    header("Secure-Mint " + kDash + " Set Global Pause"));
    // Each entry pairs an argument list with a piece of text that the complaint must contain:
    // "Usage:" for a group without a sub-command, otherwise the option or value at fault. The
    // boolean is case-sensitive: the rows above send true and false, while TRUE is turned down and
    // quoted back.
    check_usage_errors({
        {{"secure-mint"}, "Usage:"},
        {with({"--ttl-secs", "-1"}), "--ttl-secs"},
        {with({"--ttl-secs", "0x1e"}), "--ttl-secs"},
        {with({"--attested-at", "18446744073709551616"}), "--attested-at"},
        {{"secure-mint", "set-policy", "--token", "t", "--asset-id", "a", "--reserve", "r", "--por-feed-id", "f",
          "--attester-did", "d", "--attestation-hash", "h", "--attested-at", "1"},
         "--ttl-secs"},
        {{"secure-mint", "set-paused", "--token", "t", "--paused"}, "--paused"},
        {{"secure-mint", "set-paused", "--token", "t", "--paused", "TRUE"}, "TRUE"},
        {{"secure-mint", "set-global-pause"}, "--paused"},
        {{"secure-mint", "check", "--token", "t"}, "--amount"},
    });
}

// ------------------------------------------------------------------ stable-asset

TEST(StableAsset, RegisterBuildsTheReserveSourceOfItsKind) {
    // Leaves out --rail although register requires it, so every row that builds on this list adds
    // at least one. The bare list is used further down to show that a missing rail is a usage
    // error.
    const std::vector<std::string> base = {"stable-asset", "register",  "--issuer",       "0xI",  "--unit-token",
                                           "0xU",          "--symbol",  "USDX",           "--asset-caip19",
                                           "iso4217:USD",  "--por-feed-id", "feed",        "--settlement-dst",
                                           "0xD"};
    // Appends to a copy, which keeps base free of any --rail for the usage check at the end of the
    // test.
    auto with = [&](std::vector<std::string> extra) {
        std::vector<std::string> args = base;
        args.insert(args.end(), extra.begin(), extra.end());
        return args;
    };
    const std::string head = header("Stable-Asset " + kDash + " Register");
    // Both arguments are pasted in as raw JSON text, so a caller must pass a complete object for
    // the source and a complete array for the rails. The value of --asset-caip19 is not among the
    // fixed members here: it belongs inside the reserve source, which is why each row repeats it
    // there.
    auto params = [](const std::string& source, const std::string& rails) {
        return R"({"issuer":"0xI","unit_token":"0xU","symbol":"USDX","reserve_source":)" + source +
               R"(,"por_feed_id":"feed","allowed_rails":)" + rails + R"(,"settlement_dst":"0xD"})";
    };
    // The reserve kind decides which member the source carries: custodial takes attester_did,
    // on_chain_vault takes vault. The one that applies is sent as "" when not given, and the other
    // is dropped even when given. Rails go out as typed, in order: "x402,ap2" followed by "x402"
    // gives two elements, and an unknown name such as carrier-pigeon is left for the node to
    // judge. The two rows with a bad kind name no method, since that check fails after the header
    // and before any request, with exit status 1.
    const CommandCase rows[] = {
        {.name = "custodial by default, the attester empty when not given",
         .args = with({"--rail", "x402", "--rail", "ap2"}),
         .method = "velkor_registerStableAsset",
         .params = params(R"({"kind":"custodial","attester_did":"","asset_caip19":"iso4217:USD"})", R"(["x402","ap2"])"),
         .reply = json::parse(R"({"registered":true})"),
         .out = head + "{\n  \"registered\": true\n}\n"},
        {.name = "custodial with its attester; a given vault is not sent; a rail is never split",
         .args = with({"--vault", "0xV", "--attester-did", "did:a", "--rail", "x402,ap2", "--rail", "x402"}),
         .method = "velkor_registerStableAsset",
         .params = params(R"({"kind":"custodial","attester_did":"did:a","asset_caip19":"iso4217:USD"})",
                          R"(["x402,ap2","x402"])"),
         .reply = 1,
         .out = head + "1\n"},
        {.name = "an on-chain vault without --vault sends it empty; the attester is not sent",
         .args = with({"--reserve-kind", "on_chain_vault", "--attester-did", "did:a", "--rail", "carrier-pigeon"}),
         .method = "velkor_registerStableAsset",
         .params = params(R"({"kind":"on_chain_vault","vault":"","asset_caip19":"iso4217:USD"})",
                          R"(["carrier-pigeon"])"),
         .reply = 1,
         .out = head + "1\n"},
        {.name = "a reserve kind in capitals is refused after the header, nothing sent",
         .args = with({"--reserve-kind", "Custodial", "--rail", "x402"}),
         .out = head,
         .status = 1,
         .err = "Error: reserve_kind must be \"custodial\" or \"on_chain_vault\", got Custodial\n"},
        {.name = "a reserve kind of another name",
         .args = with({"--reserve-kind", "vault", "--rail", "x402"}),
         .out = head,
         .status = 1,
         .err = "Error: reserve_kind must be \"custodial\" or \"on_chain_vault\", got vault\n"},
        {.name = "get is headed with its method",
         .args = {"stable-asset", "get", "--issuer", "0xI", "--unit-token", "0xU"},
         .method = "velkor_getStableAsset",
         .params = R"({"issuer":"0xI","unit_token":"0xU"})",
         .reply = "p",
         .out = header("Stable-Asset " + kDash + " velkor_getStableAsset") + "\"p\"\n"},
        {.name = "mint sends the amount as typed",
         .args = {"stable-asset", "mint", "--issuer", "0xI", "--unit-token", "0xU", "--amount", "1.5"},
         .method = "velkor_mintStableAsset",
         .params = R"({"issuer":"0xI","unit_token":"0xU","amount":"1.5"})",
         .reply = "m",
         .out = header("Stable-Asset " + kDash + " velkor_mintStableAsset") + "\"m\"\n"},
        {.name = "redeem: a node error, no JSON",
         .args = {"stable-asset", "redeem", "--issuer", "0xI", "--unit-token", "0xU", "--amount", "lots"},
         .method = "velkor_redeemStableAsset",
         .params = R"({"issuer":"0xI","unit_token":"0xU","amount":"lots"})",
         .error = kNodeBoom,
         .out = header("Stable-Asset " + kDash + " velkor_redeemStableAsset"),
         .status = 1,
         .err = "Error: RPC error [-32000]: boom\n"},
    };
    for (const auto& row : rows) check(row);
    // This runs get rather than register, so the expected header is the method name and not a
    // title in words.
    check_dead_node({"stable-asset", "get", "--issuer", "i", "--unit-token", "u"},
                    header("Stable-Asset " + kDash + " velkor_getStableAsset"));
    // Passing base unchanged tests the missing rail by itself, because every other required option
    // of register is present in it.
    check_usage_errors({
        {{"stable-asset"}, "Usage:"},
        {base, "--rail"},
        {{"stable-asset", "mint", "--issuer", "i", "--unit-token", "u"}, "--amount"},
    });
    // Help is a success: exit status 0, with the text on stdout and not on stderr. The checks look
    // for fragments, so the layout and the other options may change without breaking the test.
    // What must stay is the placeholder RAILS after --rail and a mention of custodial, the kind
    // used when none is given.
    const RunResult help = run_velkor({"stable-asset", "register", "--help"});
    EXPECT_EQ(help.status, 0) << help;
    EXPECT_NE(help.out.find("--rail <RAILS>"), std::string::npos) << help.out;
    EXPECT_NE(help.out.find("custodial"), std::string::npos) << help.out;
}

// ------------------------------------------------------------------ global-supply, adaptive-burn

TEST(SupplyViews, GlobalSupplyAndAdaptiveBurnReadOneThingEach) {
    // All headers here are fixed titles, unlike the method names used for many commands above. The
    // adaptive-burn commands take no options but still send an empty object as params. An empty
    // reply object prints as {} on one line, while one with members is spread over lines with two
    // spaces of indent. An empty asset id is a given value and goes to the node, whereas leaving
    // the option out is a usage error.
    const CommandCase rows[] = {
        {.name = "global-supply policy",
         .args = {"global-supply", "policy", "--asset-id", "iso4217:USD"},
         .method = "velkor_globalSupplyPolicy",
         .params = R"({"asset_id":"iso4217:USD"})",
         .reply = json::parse(R"({"cap":"1"})"),
         .out = header("Global Supply " + kDash + " Policy") + "{\n  \"cap\": \"1\"\n}\n"},
        {.name = "global-supply circulating with an empty asset id",
         .args = {"global-supply", "circulating", "--asset-id", ""},
         .method = "velkor_globalSupplyCirculating",
         .params = R"({"asset_id":""})",
         .reply = "0",
         .out = header("Global Supply " + kDash + " Circulating") + "\"0\"\n"},
        {.name = "global-supply: a node error after the header",
         .args = {"global-supply", "policy", "--asset-id", "x"},
         .method = "velkor_globalSupplyPolicy",
         .params = R"({"asset_id":"x"})",
         .error = kNodeBoom,
         .out = header("Global Supply " + kDash + " Policy"),
         .status = 1,
         .err = "Error: RPC error [-32000]: boom\n"},
        {.name = "adaptive-burn config: {} sent, an empty object printed",
         .args = {"adaptive-burn", "config"},
         .method = "velkor_getBurnRateConfig",
         .params = "{}",
         .reply = json::object(),
         .out = header("Adaptive Burn " + kDash + " BurnRateConfig") + "{}\n"},
        {.name = "adaptive-burn metrics in the node's order",
         .args = {"adaptive-burn", "metrics"},
         .method = "velkor_getSupplyMetrics",
         .params = "{}",
         .reply = json::parse(R"({"z":1,"a":2})"),
         .out = header("Adaptive Burn " + kDash + " SupplyMetricsSnapshot") + "{\n  \"z\": 1,\n  \"a\": 2\n}\n"},
        {.name = "adaptive-burn recommendation",
         .args = {"adaptive-burn", "recommendation"},
         .method = "velkor_getBurnRateRecommendation",
         .params = "{}",
         .reply = "r",
         .out = header("Adaptive Burn " + kDash + " Recommendation") + "\"r\"\n"},
        {.name = "adaptive-burn proposals: a node error",
         .args = {"adaptive-burn", "proposals"},
         .method = "velkor_listAdaptiveBurnProposals",
         .params = "{}",
         .error = kNodeBoom,
         .out = header("Adaptive Burn " + kDash + " In-flight Proposals"),
         .status = 1,
         .err = "Error: RPC error [-32000]: boom\n"},
    };
    for (const auto& row : rows) check(row);
    // The two groups are separate commands, so each gets its own run against a node that does not
    // answer.
    check_dead_node({"global-supply", "circulating", "--asset-id", "x"},
                    header("Global Supply " + kDash + " Circulating"));
    check_dead_node({"adaptive-burn", "config"}, header("Adaptive Burn " + kDash + " BurnRateConfig"));
    // The last entry gives adaptive-burn an option that belongs to global-supply. It has to be
    // refused by name and not ignored, or a user could believe that the result was filtered by
    // asset.
    check_usage_errors({
        {{"global-supply"}, "Usage:"},
        {{"global-supply", "policy"}, "--asset-id"},
        {{"adaptive-burn"}, "Usage:"},
        {{"adaptive-burn", "config", "--asset-id", "x"}, "--asset-id"},
    });
}

// ------------------------------------------------------------------ rails

TEST(Rails, ListFiltersTheNetworksAndRouteShowsTheDecision) {
    const json networks = json::parse(R"({"primary":"velkor:1337","micro_settlement_floor_wei":"1000","networks":[
        {"name":"Velkor","caip2":"velkor:1337","family":"native","min_payment_micro_usd":0,"x402":true,
         "native_stablecoins":[],"native_asset":"VLKR"},
        {"name":"Base","caip2":"eip155:8453","family":"evm","min_payment_micro_usd":"10","x402":"true",
         "native_stablecoins":["USDC",7,"EURC"]},
        {"name":"XRPL","family":"xrpl","native_stablecoins":[1],"native_asset":"RlUsd"},
        {"name":"Other","caip2":"x:1","family":"f","min_payment_micro_usd":5,"x402":true,
         "native_stablecoins":["\u00c9ur"]},
        3]})");
    // The blank line belongs to the head and not to the networks, so a filter that matches nothing
    // still prints all of this and then stops. The floor shows as 1000 because the answer has it
    // as a string; a later row sends it as a number and gets a question mark.
    const std::string list_head = header("Settlement rails") + field("Primary", "velkor:1337") +
                                  field("Micro-settlement floor", "1000") + "\n";
    // The empty stablecoin list leaves no brackets behind, and x402 is mentioned because the
    // answer has it as the boolean true.
    const std::string velkor_line =
        field("Velkor", "velkor:1337 " + kDash + " native, min 0 \u00b5USD, x402");
    // The minimum is printed as JSON, so the string "10" keeps its quotes where a number would
    // have none. The 7 is dropped from the coins because it is not a string, and x402 given as the
    // string "true" earns no mention.
    const std::string base_line = field("Base", "eip155:8453 " + kDash + " evm, min \"10\" \u00b5USD [USDC, EURC]");
    // Missing members do not hide the network: the absent caip2 becomes a question mark and the
    // absent minimum prints as null. The stablecoin list holds just the number 1, so nothing is
    // left to put in brackets. The native asset is not printed although --asset can match it.
    const std::string xrpl_line = field("XRPL", "? " + kDash + " xrpl, min null \u00b5USD");
    const std::string other_line = field("Other", "x:1 " + kDash + " f, min 5 \u00b5USD, x402 [\u00c9ur]");
    // The line for the bare 3 in the list: every member reads as missing, and the entry is shown
    // with placeholders instead of ending the command.
    const std::string unknown_line = field("?", "? " + kDash + " ?, min null \u00b5USD");
    // Both sub-commands call the same method; list sends {} and filters the answer itself, while
    // route sends three members. For route, settles_now counts only as the boolean true, so "true"
    // prints no. The rail comes from detail.caip2 and falls back to velkor:1337 when that cannot
    // be read. It is left out for exactly accumulate and no_viable_rail, which print advice
    // instead; "Accumulate" with a capital is an unknown kind and so shows the fallback rail. The
    // header waits for the reply, so a node error leaves stdout empty.
    const CommandCase rows[] = {
        {.name = "list: every network, empty params",
         .args = {"rails", "list"},
         .method = "velkor_settlementNetworks",
         .params = "{}",
         .reply = networks,
         .out = list_head + velkor_line + base_line + xrpl_line + other_line + unknown_line},
        {.name = "list --x402-only: the string true does not count",
         .args = {"rails", "list", "--x402-only"},
         .method = "velkor_settlementNetworks",
         .params = "{}",
         .reply = networks,
         .out = list_head + velkor_line + other_line},
        {.name = "list --asset matches stablecoins and the native asset, ASCII case folded only",
         .args = {"rails", "list", "--asset", "rlusd"},
         .method = "velkor_settlementNetworks",
         .params = "{}",
         .reply = networks,
         .out = list_head + xrpl_line},
        {.name = "list --asset usdc",
         .args = {"rails", "list", "--asset", "usdc"},
         .method = "velkor_settlementNetworks",
         .params = "{}",
         .reply = networks,
         .out = list_head + base_line},
        {.name = "list --asset: a non-ASCII letter in another case does not match",
         .args = {"rails", "list", "--asset", "\u00e9ur"},
         .method = "velkor_settlementNetworks",
         .params = "{}",
         .reply = networks,
         .out = list_head},
        {.name = "list --json: the whole answer, unfiltered, no header",
         .args = {"rails", "list", "--json", "--asset", "usdc", "--x402-only"},
         .method = "velkor_settlementNetworks",
         .params = "{}",
         .reply = json::parse(R"({"b":[1],"a":null})"),
         .out = "{\n  \"b\": [\n    1\n  ],\n  \"a\": null\n}\n"},
        {.name = "list: no networks, a numeric floor",
         .args = {"rails", "list"},
         .method = "velkor_settlementNetworks",
         .params = "{}",
         .reply = json::parse(R"({"micro_settlement_floor_wei":1000})"),
         .out = header("Settlement rails") + field("Primary", "?") + field("Micro-settlement floor", "?") + "\n"},
        {.name = "route: both options absent go out null",
         .args = {"rails", "route", "1000"},
         .method = "velkor_settlementNetworks",
         .params = R"({"amount_wei":"1000","asset":null,"vlkr_micro_usd":null})",
         .reply = json::parse(R"({"route":{"kind":"settle","settles_now":true,"detail":{"caip2":"eip155:1"}}})"),
         .out = header("Routing decision") + field("Amount (wei)", "1000") + field("Decision", "settle") +
                field("Settles now", "yes") + field("Rail", "eip155:1")},
        {.name = "route: both options given; accumulate draws its advice and no rail",
         .args = {"rails", "route", "lots", "--asset", "USDC", "--vlkr-micro-usd", "+250000"},
         .method = "velkor_settlementNetworks",
         .params = R"({"amount_wei":"lots","asset":"USDC","vlkr_micro_usd":250000})",
         .reply = json::parse(R"({"route":{"kind":"accumulate","settles_now":"true"}})"),
         .out = header("Routing decision") + field("Amount (wei)", "lots") + field("Decision", "accumulate") +
                field("Settles now", "no") +
                warning("Below the micro-settlement floor " + kDash +
                        " hold it in a micropayment channel. Settling it alone would cost more than it moves.")},
        {.name = "route: no viable rail",
         .args = {"rails", "route", "1"},
         .method = "velkor_settlementNetworks",
         .params = R"({"amount_wei":"1","asset":null,"vlkr_micro_usd":null})",
         .reply = json::parse(R"({"route":{"kind":"no_viable_rail"}})"),
         .out = header("Routing decision") + field("Amount (wei)", "1") + field("Decision", "no_viable_rail") +
                field("Settles now", "no") +
                warning("No rail carries this asset at this size. Accumulate, or have the payee accept another "
                        "asset.")},
        {.name = "route: a capitalised kind and a detail that is no object fall back to the home chain",
         .args = {"rails", "route", "1"},
         .method = "velkor_settlementNetworks",
         .params = R"({"amount_wei":"1","asset":null,"vlkr_micro_usd":null})",
         .reply = json::parse(R"({"route":{"kind":"Accumulate","detail":"eip155:1"}})"),
         .out = header("Routing decision") + field("Amount (wei)", "1") + field("Decision", "Accumulate") +
                field("Settles now", "no") + field("Rail", "velkor:1337")},
        {.name = "route: an answer without route",
         .args = {"rails", "route", "1"},
         .method = "velkor_settlementNetworks",
         .params = R"({"amount_wei":"1","asset":null,"vlkr_micro_usd":null})",
         .reply = 5,
         .out = header("Routing decision") + field("Amount (wei)", "1") + field("Decision", "?") +
                field("Settles now", "no") + field("Rail", "velkor:1337")},
        {.name = "a node error: nothing printed at all",
         .args = {"rails", "list"},
         .method = "velkor_settlementNetworks",
         .params = "{}",
         .error = kNodeBoom,
         .out = "",
         .status = 1,
         .err = "Error: RPC error [-32000]: boom\n"},
    };
    for (const auto& row : rows) check(row);
    // No expected header is passed, because rails prints nothing until an answer has arrived.
    check_dead_node({"rails", "route", "1"});
    // The price option must be a whole number that is not negative, so -1 and 1.5 stop before a
    // request is made. The amount has no such check: an earlier row sends "lots" to the node as
    // typed. A missing amount is reported by its placeholder AMOUNT_WEI, since it is a positional
    // argument.
    check_usage_errors({
        {{"rails"}, "Usage:"},
        {{"rails", "route"}, "AMOUNT_WEI"},
        {{"rails", "route", "1", "--vlkr-micro-usd", "-1"}, "--vlkr-micro-usd"},
        {{"rails", "route", "1", "--vlkr-micro-usd", "1.5"}, "--vlkr-micro-usd"},
    });
}

// ------------------------------------------------------------------ interaction

TEST(Interaction, GetVerifyAndMirror) {
    // The rows keep paths to files below this directory, so it has to stay alive until the last
    // row has run.
    TempDir dir;
    // The keys are out of alphabetical order and the integer has 30 digits, far beyond the 20 that
    // an unsigned 64-bit value can hold. A parser that sorts members or goes through a double
    // would change the receipt, and with it whatever digest is taken over it.
    write_fixture(dir / "receipt.json", "{\n  \"b\": 1,\n  \"a\": \"x\",\n  \"n\": 123456789012345678901234567890\n}\n");
    // An array at the top level shows that any JSON value is passed on as the receipt; the command
    // does not insist on an object.
    write_fixture(dir / "array.json", "[\"r\"]");
    const std::string receipt = (dir / "receipt.json").string();
    const std::string verify_head = header("Receipt verification");
    // Expected whenever verified is anything but the boolean true, including the string "true". It
    // is part of normal stdout and the exit status stays that of a success, so a script has to
    // read the output to notice a mismatch.
    const std::string mismatch = warning(
        "The receipt does not match what this node anchored. Either it was altered after issue, or it was anchored "
        "on a different node.");
    const std::string mirror_head = header("Settlement mirror");
    // Expected unless durable_beyond_primary is the boolean true. A missing member and the string
    // "true" both lead here, so an unclear answer is reported as not durable.
    const std::string not_durable = warning(
        "This settlement does NOT survive the Velkor Ledger losing state. A digest-only mirror proves a payload "
        "matches but cannot say what settled; mirror at least one chain with the full settlement bytes.");
    // For verify, a missing reason or submitted digest shows as a question mark, but the anchored
    // digest line disappears when the value is missing or, like 7, not a string. For mirror,
    // --digest-only sets self_contained to false for every chain, even one typed before the flag.
    // An outcome prints as state (durability), then the reference if there is one, else the
    // reason: the first chain has both and shows 0xab. With neither, the dash goes too. Outcomes
    // given as an object instead of an array print no lines.
    const CommandCase rows[] = {
        {.name = "get: the answer alone, no header",
         .args = {"interaction", "get", "abc"},
         .method = "velkor_getInteraction",
         .params = R"({"interaction_id":"abc"})",
         .reply = json::parse(R"({"digest":"0x1"})"),
         .out = "{\n  \"digest\": \"0x1\"\n}\n"},
        {.name = "verify: the receipt as parsed, in the file's order, big integers exact",
         .args = {"interaction", "verify", receipt},
         .method = "velkor_verifyInteraction",
         .params = R"({"interaction":{"b":1,"a":"x","n":123456789012345678901234567890}})",
         .reply = json::parse(R"({"verified":true,"submitted_digest":"0xs","anchored_digest":"0xa"})"),
         .out = verify_head + field("Verified", "yes") + field("Reason", "?") + field("Submitted digest", "0xs") +
                field("Anchored digest", "0xa")},
        {.name = "verify: a mismatch draws the warning and still succeeds",
         .args = {"interaction", "verify", (dir / "array.json").string()},
         .method = "velkor_verifyInteraction",
         .params = R"({"interaction":["r"]})",
         .reply = json::parse(R"({"verified":false,"reason":"digest differs","submitted_digest":"0xs"})"),
         .out = verify_head + field("Verified", "NO") + field("Reason", "digest differs") +
                field("Submitted digest", "0xs") + mismatch},
        {.name = "verify: verified as a string is not verified",
         .args = {"interaction", "verify", receipt},
         .method = "velkor_verifyInteraction",
         .params = R"({"interaction":{"b":1,"a":"x","n":123456789012345678901234567890}})",
         .reply = json::parse(R"({"verified":"true","anchored_digest":7})"),
         .out = verify_head + field("Verified", "NO") + field("Reason", "?") + field("Submitted digest", "?") +
                mismatch},
        {.name = "mirror: no chains, the flags off",
         .args = {"interaction", "mirror", "abc"},
         .method = "velkor_mirrorSettlement",
         .params = R"({"interaction_id":"abc","targets":[],"primary_committed":false})",
         .reply = json::parse(R"({"outcomes":{}})"),
         .out = mirror_head + field("Interaction", "abc") + field("Digest", "?") + field("Fully mirrored", "no") +
                "\n\n" + not_durable},
        {.name = "mirror: two chains in order, digest only, a comma kept inside a chain",
         .args = {"interaction", "mirror", "abc", "--chain", "eip155:1", "--digest-only", "--chain", "a,b",
                  "--primary-committed"},
         .method = "velkor_mirrorSettlement",
         .params = R"({"interaction_id":"abc","targets":[{"chain":"eip155:1","self_contained":false},)"
                   R"({"chain":"a,b","self_contained":false}],"primary_committed":true})",
         .reply = json::parse(R"({"attestation_digest":"0xd","fully_mirrored":true,"outcomes":[
             {"chain":"eip155:1","state":"committed","durability":"full","reference":"0xab","reason":"r"},
             {"chain":"a,b","state":"failed","durability":"none","reason":"timeout"},
             {"state":"pending"},
             "x"],
             "durable_beyond_primary":true})"),
         .out = mirror_head + field("Interaction", "abc") + field("Digest", "0xd") + field("Fully mirrored", "yes") +
                "\n" + field("eip155:1", "committed (full) " + kDash + " 0xab") +
                field("a,b", "failed (none) " + kDash + " timeout") + field("?", "pending (?)") +
                field("?", "? (?)") + "\n" + field("Durability", "survives the Velkor Ledger losing state")},
        {.name = "mirror: full bytes by default",
         .args = {"interaction", "mirror", "abc", "--chain", "velkor:1337"},
         .method = "velkor_mirrorSettlement",
         .params = R"({"interaction_id":"abc","targets":[{"chain":"velkor:1337","self_contained":true}],)"
                   R"("primary_committed":false})",
         .reply = json::parse(R"({"durable_beyond_primary":"true"})"),
         .out = mirror_head + field("Interaction", "abc") + field("Digest", "?") + field("Fully mirrored", "no") +
                "\n\n" + not_durable},
        {.name = "a node error: nothing printed, not even the header",
         .args = {"interaction", "mirror", "abc"},
         .method = "velkor_mirrorSettlement",
         .params = R"({"interaction_id":"abc","targets":[],"primary_committed":false})",
         .error = kNodeBoom,
         .out = "",
         .status = 1,
         .err = "Error: RPC error [-32000]: boom\n"},
    };
    for (const auto& row : rows) check(row);
    // The interaction commands print nothing before the reply, so stdout is not expected to hold a
    // header here.
    check_dead_node({"interaction", "get", "abc"});
    // The two mirror flags are switches that take no value, so the =true and =false forms are
    // errors. This differs from secure-mint set-paused, where --paused needs a value. A --chain at
    // the end of the line with nothing after it is refused as well.
    check_usage_errors({
        {{"interaction"}, "Usage:"},
        {{"interaction", "get"}, "INTERACTION_ID"},
        {{"interaction", "mirror", "abc", "--digest-only=true"}, "--digest-only"},
        {{"interaction", "mirror", "abc", "--primary-committed=false"}, "--primary-committed"},
        {{"interaction", "mirror", "abc", "--chain"}, "--chain"},
    });
}

// The receipt is read, checked as UTF-8 and parsed before the header is printed or the node is
// contacted. Each failure therefore has to leave stdout empty and the node without a request, with
// exit status 1 and one line on stderr.
TEST(Interaction, AReceiptThatCannotBeReadOrParsedSendsNothing) {
    TempDir dir;
    write_fixture(dir / "empty.json", "");
    // The first {} is a complete value, so the parser objects to what follows it. Counting from 1,
    // the second opening brace is the fourth character, which gives the column 4 in the expected
    // message.
    write_fixture(dir / "two.json", "{} {}");
    // The byte 0xE9 would open a three-byte sequence in UTF-8, but a quotation mark follows it
    // instead of a continuation byte. The expected message has no line or column, because the text
    // is refused before JSON parsing begins.
    write_fixture(dir / "latin1.json", "\"\xe9\"");
    // The paths are kept as strings because they go straight into the argument list. none.json is
    // never written, which makes it the missing file, and the directory itself stands in for a
    // file that can be named but not read. The numbers 2 and 21 are the Linux codes for these two
    // errors.
    const struct {
        std::string name;
        std::string path;
        std::string err;
    } rows[] = {
        {"a missing file", (dir / "none.json").string(), "Error: No such file or directory (os error 2)\n"},
        {"a directory", dir.path().string(), "Error: Is a directory (os error 21)\n"},
        {"an empty file", (dir / "empty.json").string(), "Error: EOF while parsing a value at line 1 column 0\n"},
        {"two values", (dir / "two.json").string(), "Error: trailing characters at line 1 column 4\n"},
        {"bytes that are not UTF-8", (dir / "latin1.json").string(), "Error: stream did not contain valid UTF-8\n"},
    };
    for (const auto& row : rows) {
        // The same four checks run for every row, so a failure message needs the row's name to
        // show which file caused it.
        SCOPED_TRACE(row.name);
        // A new node for each row means that its request list can hold nothing from an earlier
        // one. No answer is set up, since no call is expected to arrive.
        FakeNode node;
        const RunResult r = run_velkor({"interaction", "verify", row.path, "--rpc", node.url()});
        EXPECT_EQ(r.status, 1) << r;
        EXPECT_EQ(r.out, "") << r;
        EXPECT_EQ(r.err, row.err) << r;
        // The exit status and the message alone would not show this: a command that contacted the
        // node first and failed on the file afterwards could still pass the checks above.
        EXPECT_TRUE(node.requests().empty());
    }
}

}  // namespace
}  // namespace velkor::test
