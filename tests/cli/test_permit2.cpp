// `permit2` against the fake node: the permit's fixed members in wire order,
// the two witness members each only when given, texts as typed and numbers
// as numbers, usage errors and a failed node.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "command_case.hpp"

namespace velkor::test {
namespace {

// Runs a table of `permit2` command lines and compares the method called, the exact params text,
// the printed output, the exit status and the error text with each row. Two lambdas build the long
// command lines, and a shared JSON prefix supplies the members the permit rows have in common, so
// a row spells out only what differs. Command lines that must fail before a valid request exists,
// and a node that doesn't answer, are checked after the table.
TEST(Permit2, EachSubCommandSendsItsParamsAndPrintsTheAnswer) {
    // 78 digits, far past 64 bits, so the amount only survives if it travels as text from the
    // option to the request.
    const std::string big = "1" + std::string(77, '0');
    auto permit = [&](const std::string& sub) {
        // The deadline is 2^64 - 1, the largest unsigned 64-bit value; it must come out as a bare
        // JSON number with no digit lost.
        return std::vector<std::string>{"permit2", sub, "--chain-id", "1", "--owner", "0xo", "--token", "0xt",
                                        "--amount", big, "--spender", "0xs", "--nonce", "7", "--deadline",
                                        "18446744073709551615"};
    };
    // Takes the list by value, so the extra options go into a copy.
    auto with = [](std::vector<std::string> a, std::initializer_list<std::string> more) {
        a.insert(a.end(), more);
        return a;
    };
    // Left without its closing brace: a row adds either "}" or further members and then the brace.
    // Amount and nonce are quoted, chain id and deadline are not.
    const std::string fixed = R"({"chain_id":1,"owner":"0xo","token":"0xt","amount":")" + big +
                              R"(","spender":"0xs","nonce":"7","deadline":18446744073709551615)";
    // A leading plus is accepted, so "+42" is sent as 42. The type string row needs the `j`
    // delimiter because its text contains `)"`, which would end a plain raw string early. Replies
    // may be an object, a text or a bare boolean, and each is printed as JSON under the header.
    // The node error row still expects the header on standard output, with the error apart from it
    // and status 1.
    const std::vector<CommandCase> rows = {
        {.name = "domain-separator",
         .args = {"permit2", "domain-separator", "--chain-id", "+42"},
         .method = "velkor_permit2DomainSeparator",
         .params = R"({"chain_id":42})",
         .reply = "0xd5",
         .out = header("Permit2 \u2014 Domain Separator") + "\"0xd5\"\n"},
        {.name = "digest: seven keys without a witness",
         .args = permit("digest"),
         .method = "velkor_permit2Digest",
         .params = fixed + "}",
         .reply = json{{"digest", "0x1"}},
         .out = header("Permit2 \u2014 Digest") + "{\n  \"digest\": \"0x1\"\n}\n"},
        {.name = "digest: the type string alone",
         .args = with(permit("digest"), {"--witness-type-string", "W w)"}),
         .method = "velkor_permit2Digest",
         .params = fixed + R"j(,"witness_type_string":"W w)"})j",
         .reply = "0x2",
         .out = header("Permit2 \u2014 Digest") + "\"0x2\"\n"},
        {.name = "digest: both, witness first whatever the command line order",
         .args = with(permit("digest"), {"--witness-type-string", "T", "--witness", "0xw"}),
         .method = "velkor_permit2Digest",
         .params = fixed + R"(,"witness":"0xw","witness_type_string":"T"})",
         .reply = "0x3",
         .out = header("Permit2 \u2014 Digest") + "\"0x3\"\n"},
        {.name = "verify-and-consume: the signature after the deadline, before the witness",
         .args = with(permit("verify-and-consume"), {"--signature", "0xsig", "--witness", "0xw"}),
         .method = "velkor_permit2VerifyAndConsume",
         .params = fixed + R"(,"signature":"0xsig","witness":"0xw"})",
         .reply = false,
         .out = header("Permit2 \u2014 Verify & Consume") + "false\n"},
        {.name = "nonce-used: no chain id",
         .args = {"permit2", "nonce-used", "--owner", "0xo", "--nonce", "0x7"},
         .method = "velkor_permit2NonceUsed",
         .params = R"({"owner":"0xo","nonce":"0x7"})",
         .reply = true,
         .out = header("Permit2 \u2014 Nonce Used") + "true\n"},
        {.name = "a node error after the header",
         .args = {"permit2", "nonce-used", "--owner", "0xo", "--nonce", "1"},
         .method = "velkor_permit2NonceUsed",
         .params = R"({"owner":"0xo","nonce":"1"})",
         .error = kNodeBoom,
         .out = header("Permit2 \u2014 Nonce Used"),
         .status = 1,
         .err = "Error: RPC error [-32000]: boom\n"},
    };
    for (const auto& row : rows) check(row);

    check_dead_node({"permit2", "domain-separator", "--chain-id", "1"}, header("Permit2 \u2014 Domain Separator"));
    // Each entry pairs a command line with text to look for in the complaint. Chain ids are
    // decimal and unsigned: hex, a minus sign and 2^64, one past the largest value, are refused.
    // `with` adds nothing in the fourth entry, which leaves a full permit lacking just its
    // signature.
    check_usage_errors({
        {{"permit2", "domain-separator", "--chain-id", "0x1"}, "--chain-id"},
        {{"permit2", "domain-separator", "--chain-id", "-1"}, "--chain-id"},
        {{"permit2", "domain-separator", "--chain-id", "18446744073709551616"}, "--chain-id"},
        {with(permit("verify-and-consume"), {}), "--signature"},
        {{"permit2", "nonce-used", "--nonce", "1"}, "--owner"},
        {{"permit2"}, "Usage"},
    });
}

}  // namespace
}  // namespace velkor::test
