// `capability` against the fake node: each query's params, the tables with
// their value rules, and a failed call wrapped in "calling <method>".
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "command_case.hpp"

namespace velkor::test {
namespace {

// Runs the `capability` sub-commands through the shared command check, one table row per answer
// shape, then covers two paths outside the table: a node that cannot be reached and a required
// option left out. A row fixes both ends of a call, the method and params sent and the text
// printed from the reply. The header is expected even when the call fails, so the command has to
// print it before it asks the node.
TEST(Capability, EachQuerySendsItsParamsAndPrintsTheAnswer) {
    // Column order for the attestation rows below: the five cells of a row follow it, with the TEE
    // mark last.
    const std::vector<std::string> att_headers = {"Agent", "Capability", "Attester", "Attested At", "TEE"};
    // Only a non-negative integer counts: 3.0, -1 and a missing agent_count all print 0, while 4
    // prints 4. Text cells take strings alone, so agent_id 7 leaves its cell empty, and
    // attested_at works the other way round: the integer 1700000000 prints, the same digits as a
    // string do not. A list entry that is no object still gets a row. In the table a TEE mark that
    // is no boolean shows "?", but best-agent drops the whole line. Designated initializers must
    // keep the field order of CommandCase.
    const CommandCase rows[] = {
        {.name = "list: counts by the count rule; a capability that is no text as JSON",
         .args = {"capability", "list"},
         .method = "velkor_listCapabilities",
         .params = "{}",
         .reply = json::parse(R"({"rejected_attestation_count":3.0,"capabilities":[
             {"capability":"nlp","agent_count":2,"attestation_count":5},
             {"capability":{"x":"y"},"attestation_count":-1},"odd"]})"),
         .out = header("Registered Capabilities") + field("Rejected attestations (since boot)", "0") +
                table({"Capability", "Agents", "Attestations"},
                      {{"nlp", "2", "5"}, {R"({"x":"y"})", "0", "0"}, {"", "0", "0"}})},
        {.name = "list: none registered",
         .args = {"capability", "list"},
         .method = "velkor_listCapabilities",
         .params = "{}",
         .reply = json::parse(R"({"rejected_attestation_count":4,"capabilities":[]})"),
         .out = header("Registered Capabilities") + field("Rejected attestations (since boot)", "4") +
                info("No capabilities registered.")},
        {.name = "attestations: verified_only always sent; empty cells and marks",
         .args = {"capability", "attestations", "--capability", "code"},
         .method = "velkor_getCapabilityAttestations",
         .params = R"({"capability":"code","verified_only":false})",
         .reply = json::parse(R"({"attestations":[
             {"agent_id":"ag1","capability":"code","attester_address":"0xat","attested_at":1700000000,"tee_backed":true},
             {"agent_id":7,"attested_at":"1700000000","tee_backed":null},
             {"attested_at":-4,"tee_backed":false},3]})"),
         .out = header("Attestations for code") + table(att_headers, {{"ag1", "code", "0xat", "1700000000", "yes"},
                                                                      {"", "", "", "", "?"},
                                                                      {"", "", "", "", "no"},
                                                                      {"", "", "", "", "?"}})},
        {.name = "attestations: verified only; a null list",
         .args = {"capability", "attestations", "--capability", "nlp", "--verified-only"},
         .method = "velkor_getCapabilityAttestations",
         .params = R"({"capability":"nlp","verified_only":true})",
         .reply = json::parse(R"({"attestations":null})"),
         .out = header("Attestations for nlp") + info("No attestations found.")},
        {.name = "agent-attestations: a bare array is no answer shape",
         .args = {"capability", "agent-attestations", "--agent", "ag1"},
         .method = "velkor_getAgentCapabilityAttestations",
         .params = R"({"agent_id":"ag1"})",
         .reply = json::array({1}),
         .out = header("Attestations issued for agent ag1") + info("No attestations found.")},
        {.name = "best-agent: all three lines",
         .args = {"capability", "best-agent", "--capability", "vision"},
         .method = "velkor_findBestAgentForCapability",
         .params = R"({"capability":"vision"})",
         .reply = json::parse(R"({"agent_id":"ag2","attester_address":"0xb","tee_backed":false})"),
         .out = header("Best agent for vision") + field("Agent ID", "ag2") + field("Attester address", "0xb") +
                field("TEE-backed", "no")},
        {.name = "best-agent: a mark that is no boolean is left out",
         .args = {"capability", "best-agent", "--capability", "vision"},
         .method = "velkor_findBestAgentForCapability",
         .params = R"({"capability":"vision"})",
         .reply = json::parse(R"({"agent_id":"ag2","tee_backed":"yes"})"),
         .out = header("Best agent for vision") + field("Agent ID", "ag2")},
        {.name = "best-agent: an empty id is no agent",
         .args = {"capability", "best-agent", "--capability", "vision"},
         .method = "velkor_findBestAgentForCapability",
         .params = R"({"capability":"vision"})",
         .reply = json::parse(R"({"agent_id":"","attester_address":"0xb","tee_backed":true})"),
         .out = header("Best agent for vision") + info("No agent claims this capability with a valid attestation.")},
        {.name = "a node error under its method",
         .args = {"capability", "list"},
         .method = "velkor_listCapabilities",
         .params = "{}",
         .error = NodeError{-32000, "registry down"},
         .out = header("Registered Capabilities"),
         .status = 1,
         .err = "Error: calling velkor_listCapabilities\n\nCaused by:\n    RPC error [-32000]: registry down\n"},
    };
    for (const auto& row : rows) check(row);

    // Calls the program directly, since this case points --rpc at a loopback port where no node is
    // expected to answer. The header must still be the entire standard output.
    const RunResult dead = run_velkor({"capability", "best-agent", "--capability", "x", "--rpc", "http://127.0.0.1:9"});
    EXPECT_EQ(dead.status, 1) << dead;
    EXPECT_EQ(dead.out, header("Best agent for x"));
    // rfind with start position 0 can match only at the very beginning, so this is a "starts with"
    // test. The cause printed after the method line is left open, as its wording belongs to the
    // transport.
    EXPECT_EQ(dead.err.rfind("Error: calling velkor_findBestAgentForCapability\n", 0), 0u) << dead;

    // Naming the vector type on the first element fixes the element type of the list; the plain
    // brace lists after it then convert to it. The first and third entries lack --capability, the
    // second lacks --agent.
    for (const std::vector<std::string>& args : {std::vector<std::string>{"capability", "attestations"},
                                                 {"capability", "agent-attestations"},
                                                 {"capability", "best-agent"}}) {
        check_usage_error(args, "");
    }
}

}  // namespace
}  // namespace velkor::test
