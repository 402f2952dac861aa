// `moe` against the fake node: per sub-command the title, the exact request
// and the printed answer; the local checks that stop a command after its
// title; and the hidden-state and output files of `forward` checked with
// Python's struct module (values, order, lengths).
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "command_case.hpp"
#include "support/file_util.hpp"

namespace velkor::test {
namespace {

namespace fs = std::filesystem;

// Runs a Python snippet with the arguments; gives its standard output.
std::string python(const std::string& code, const std::vector<std::string>& args = {}) {
    std::vector<std::string> argv = {"python3", "-c", code};
    argv.insert(argv.end(), args.begin(), args.end());
    const RunResult r = run_process(argv, make_env({}, nullptr));
    // A failing snippet is recorded but does not end the test, and whatever it printed is still
    // returned. A caller that cannot go on without its effect needs its own ASSERT, as with
    // hidden.f32 below.
    EXPECT_EQ(r.status, 0) << r;
    return r.out;
}

// The fixtures come first because the rows embed their paths. Rows with a .method give the request
// and the answer the node hands back; rows without one end with status 1 on a local check, with
// the title already printed.
TEST(Moe, InspectionResidencyAndPreparation) {
    TempHome files;
    const fs::path routings = files.path() / "r.json";
    // The file is spaced, while the expected request has the same value without spaces. The
    // command therefore has to parse the file and write it out again, keeping token_index before
    // experts as in the file.
    write_fixture(routings, R"([{"token_index": 0, "experts": [{"layer": 1, "expert": 2}]}])");
    const fs::path empty_routings = files.path() / "e.json";
    write_fixture(empty_routings, " []\n");
    const fs::path trailing = files.path() / "t.json";
    // Begins with a complete JSON value, so a reader that stops after the first value would accept
    // it. The row that uses it expects an error, because the whole file has to be one value.
    write_fixture(trailing, "{} x");
    const fs::path weights = files.path() / "w.safetensors";
    // One byte gives the shortest padded encoding: 0x01 splits into the six-bit groups 000000 and
    // 010000, which are A and Q, and two padding signs complete AQ==.
    write_fixture(weights, "\x01");
    const fs::path empty_weights = files.path() / "empty.safetensors";
    // An empty file is still a source: the load-gate row expects an empty blob_base64 to be sent.
    // The check for exactly one source must therefore look at whether the option was given, not at
    // whether there is any content.
    write_fixture(empty_weights, "");
    const std::string dash = " \u2014 ";
    // Shared by the row with both sources and the row with none, since both break the same rule.
    // In the row with both, the --file path does not exist, so reading it before counting the
    // sources would give an os error instead of this text.
    const std::string exactly_one = "Error: pass exactly one of --file or --uri\n";

    // The .params texts show key order too: the source, uri or blob_base64, comes before model_id.
    // Numbers are sent and titled in plain form, so --layer +1 --expert 007 becomes l1/e7.
    // Repeated --experts add up in order with duplicates kept, 7,3,7 and then 1 giving [7,3,7,1].
    // Without --quant or --quant-json the quant key is left out, whereas --quant-json null sends
    // an explicit null.
    const CommandCase rows[] = {
        {.name = "shard-map: an empty model id",
         .args = {"moe", "shard-map", "--model-id", ""},
         .method = "velkor_moeShardMap",
         .params = R"({"model_id":""})",
         .reply = json::parse(R"({"z":1,"a":2})"),
         .out = header("MoE Shard Map" + dash) + "{\n  \"z\": 1,\n  \"a\": 2\n}\n"},
        {.name = "plan-dispatch: routings as the file has them",
         .args = {"moe", "plan-dispatch", "--model-id", "m", "--routings-json", routings.string()},
         .method = "velkor_moePlanDispatch",
         .params = R"({"model_id":"m","allow_cold":false,"routings":[{"token_index":0,"experts":[{"layer":1,"expert":2}]}]})",
         .reply = "plan",
         .out = header("MoE Dispatch Plan" + dash + "m") + "\"plan\"\n"},
        {.name = "plan-dispatch: an empty array, cold allowed",
         .args = {"moe", "plan-dispatch", "--allow-cold", "--model-id", "m", "--routings-json",
                  empty_routings.string()},
         .method = "velkor_moePlanDispatch",
         .params = R"({"model_id":"m","allow_cold":true,"routings":[]})",
         .reply = json::object(),
         .out = header("MoE Dispatch Plan" + dash + "m") + "{}\n"},
        {.name = "plan-dispatch: trailing text after the value",
         .args = {"moe", "plan-dispatch", "--model-id", "m", "--routings-json", trailing.string()},
         .out = header("MoE Dispatch Plan" + dash + "m"),
         .status = 1,
         .err = "Error: "},
        {.name = "plan-dispatch: a missing file, after the title",
         .args = {"moe", "plan-dispatch", "--model-id", "m", "--routings-json", "nope.json"},
         .out = header("MoE Dispatch Plan" + dash + "m"),
         .status = 1,
         .err = "Error: No such file or directory (os error 2)\n"},
        {.name = "replication-policy",
         .args = {"moe", "replication-policy"},
         .method = "velkor_moeReplicationPolicy",
         .params = "{}",
         .reply = json::array(),
         .out = header("MoE Replication Policy") + "[]\n"},
        {.name = "catalog-shape",
         .args = {"moe", "catalog-shape", "--model-id", "m"},
         .method = "velkor_moeCatalogShape",
         .params = R"({"model_id":"m"})",
         .reply = json::object(),
         .out = header("MoE Catalog Shape" + dash + "m") + "{}\n"},
        {.name = "load-expert: a URI first",
         .args = {"moe", "load-expert", "--model-id", "m", "--layer", "0", "--expert", "4294967295", "--uri", ""},
         .method = "velkor_moeExpertLoad",
         .params = R"({"uri":"","model_id":"m","layer":0,"expert":4294967295})",
         .reply = json::object(),
         .out = header("MoE Load Expert" + dash + "m l0/e4294967295") + "{}\n"},
        {.name = "load-expert: a file as base64 first",
         .args = {"moe", "load-expert", "--model-id", "m", "--layer", "+1", "--expert", "007", "--file",
                  weights.string()},
         .method = "velkor_moeExpertLoad",
         .params = R"({"blob_base64":"AQ==","model_id":"m","layer":1,"expert":7})",
         .reply = json::object(),
         .out = header("MoE Load Expert" + dash + "m l1/e7") + "{}\n"},
        {.name = "load-gate: an empty file",
         .args = {"moe", "load-gate", "--model-id", "m", "--layer", "3", "--file", empty_weights.string()},
         .method = "velkor_moeGateLoad",
         .params = R"({"blob_base64":"","model_id":"m","layer":3})",
         .reply = json::object(),
         .out = header("MoE Load Gate" + dash + "m l3") + "{}\n"},
        {.name = "load-gate: both sources, the file never opened",
         .args = {"moe", "load-gate", "--model-id", "m", "--layer", "3", "--file", "missing", "--uri", "u"},
         .out = header("MoE Load Gate" + dash + "m l3"),
         .status = 1,
         .err = exactly_one},
        {.name = "load-expert: no source",
         .args = {"moe", "load-expert", "--model-id", "m", "--layer", "3", "--expert", "1"},
         .out = header("MoE Load Expert" + dash + "m l3/e1"),
         .status = 1,
         .err = exactly_one},
        {.name = "unload-expert",
         .args = {"moe", "unload-expert", "--model-id", "m", "--layer", "1", "--expert", "2"},
         .method = "velkor_moeExpertUnload",
         .params = R"({"model_id":"m","layer":1,"expert":2})",
         .reply = json::object(),
         .out = header("MoE Unload Expert" + dash + "m l1/e2") + "{}\n"},
        {.name = "unload-gate",
         .args = {"moe", "unload-gate", "--model-id", "m", "--layer", "1"},
         .method = "velkor_moeGateUnload",
         .params = R"({"model_id":"m","layer":1})",
         .reply = json::object(),
         .out = header("MoE Unload Gate" + dash + "m l1") + "{}\n"},
        {.name = "status: a node error after the title",
         .args = {"moe", "status"},
         .method = "velkor_moeExpertStatus",
         .params = "{}",
         .error = kNodeBoom,
         .out = header("MoE Expert Runtime Status"),
         .status = 1,
         .err = "Error: RPC error [-32000]: boom\n"},
        {.name = "status: a null answer is an empty response",
         .args = {"moe", "status"},
         .method = "velkor_moeExpertStatus",
         .params = "{}",
         .reply = nullptr,
         .out = header("MoE Expert Runtime Status"),
         .status = 1,
         .err = "Error: Empty RPC response\n"},
        {.name = "prepare-experts: defaults send no experts and no quant",
         .args = {"moe", "prepare-experts", "--model-id", "m", "--layer", "0"},
         .method = "velkor_moePrepareExperts",
         .params = R"({"model_id":"m","layer":0,"include_gate":true})",
         .reply = json::parse(R"({"job_id":"j"})"),
         .out = header("MoE Prepare Experts" + dash + "m l0") + "{\n  \"job_id\": \"j\"\n}\n"},
        {.name = "prepare-experts: experts in order with duplicates, no gate, a preset",
         .args = {"moe", "prepare-experts", "--model-id", "m", "--layer", "2", "--experts", "7,3,7", "--experts", "1",
                  "--no-gate", "--quant", "q5_x"},
         .method = "velkor_moePrepareExperts",
         .params = R"({"model_id":"m","layer":2,"include_gate":false,"experts":[7,3,7,1],"quant":"q5_x"})",
         .reply = json::object(),
         .out = header("MoE Prepare Experts" + dash + "m l2") + "{}\n"},
        {.name = "prepare-experts: quant as JSON keeps its key order",
         .args = {"moe", "prepare-experts", "--model-id", "m", "--layer", "2", "--quant-json",
                  R"({"up":"q4_k","gate":"q4_k"})"},
         .method = "velkor_moePrepareExperts",
         .params = R"({"model_id":"m","layer":2,"include_gate":true,"quant":{"up":"q4_k","gate":"q4_k"}})",
         .reply = json::object(),
         .out = header("MoE Prepare Experts" + dash + "m l2") + "{}\n"},
        {.name = "prepare-experts: quant JSON of null",
         .args = {"moe", "prepare-experts", "--model-id", "m", "--layer", "2", "--quant-json", "null"},
         .method = "velkor_moePrepareExperts",
         .params = R"({"model_id":"m","layer":2,"include_gate":true,"quant":null})",
         .reply = json::object(),
         .out = header("MoE Prepare Experts" + dash + "m l2") + "{}\n"},
        {.name = "prepare-experts: quant that is not JSON, after the title",
         .args = {"moe", "prepare-experts", "--model-id", "m", "--layer", "2", "--quant-json", "plan.json"},
         .out = header("MoE Prepare Experts" + dash + "m l2"),
         .status = 1,
         .err = "Error: "},
        {.name = "prepare-status",
         .args = {"moe", "prepare-status", "--job-id", "j"},
         .method = "velkor_moePrepareStatus",
         .params = R"({"job_id":"j"})",
         .reply = json::object(),
         .out = header("MoE Prepare Status") + "{}\n"},
    };
    for (const auto& row : rows) check(row);

    // The title is expected even when the node cannot be reached, so it must be printed before the
    // call is made and not after the answer.
    check_dead_node({"moe", "status"}, header("MoE Expert Runtime Status"));
}

// Follows the values both ways with Python as the independent side: it packs the input and the
// node's answer, and it unpacks the request and the saved file. A byte-order mistake made alike in
// the command's encoding and decoding would still show.
TEST(Moe, ForwardShipsTheHiddenStatesAndSavesTheOutputs) {
    TempHome files;
    // Python writes the hidden states: 2 tokens x 3 values, little-endian f32.
    const fs::path hidden = files.path() / "hidden.f32";
    // The format <6f packs six four-byte floats, low byte first and without padding. 3e-5 has no
    // exact f32 form, which is why the later comparison expects 2.9999999242136255e-05, and -0.0
    // differs from 0.0 in its sign bit alone, so losing the sign would be noticed.
    python("import struct,sys\nopen(sys.argv[1],'wb').write(struct.pack('<6f',1.5,-2.25,3e-5,0.0,-0.0,65504.0))",
           {hidden.string()});
    // An ASSERT, because python() merely records a failure and the rest of the test has no meaning
    // without the file. Six values of 4 bytes make 24.
    ASSERT_EQ(fs::file_size(hidden), 24u);
    const std::string dash = " \u2014 ";

    FakeNode node;
    // The outputs, packed and encoded by Python.
    const std::string outputs =
        python("import base64,struct\nprint(base64.b64encode(struct.pack('<3f',0.5,-1.0,7.25)).decode(),end='')");
    // The outputs key stands between two others, so the printed answer shows whether it is
    // replaced in place. It holds three values, not 2 x 3 = 6, and the run must still succeed: the
    // command saves what it decodes without comparing it with n_tokens and d_model.
    node.on("velkor_moeForward").result(json{{"n_tokens", 2}, {"outputs", outputs}, {"d_model", 3}});
    const fs::path out = files.path() / "out.f32";
    const RunResult r = run_velkor({"moe", "forward", "--model-id", "m", "--layer", "5", "--d-model", "3",
                                    "--hidden-file", hidden.string(), "--out-file", out.string(), "--rpc", node.url()});
    ASSERT_EQ(r.status, 0) << r;
    // With --out-file a note with the path and the decoded size, 3 floats of 4 bytes being 12,
    // takes the place of the base64 text. The other members keep their values and order.
    EXPECT_EQ(r.out, header("MoE Forward" + dash + "m l5") + "{\n  \"n_tokens\": 2,\n  \"outputs\": \"written to " +
                         out.string() + " (12 bytes)\",\n  \"d_model\": 3\n}\n");
    const auto sent = node.requests();
    ASSERT_EQ(sent.size(), 1u);
    const json params = sent[0].body_json()["params"];
    // Without --top-k, top_k is sent as null and not left out, and allow_cold is spelled out as
    // false. The expected base64 is spliced into the raw text, so the comparison covers the
    // complete body.
    EXPECT_EQ(sent[0].body, rpc_body("velkor_moeForward", R"({"model_id":"m","layer":5,"d_model":3,"hidden_states":")" +
                                                             python_base64({hidden}).at(0) +
                                                             R"(","top_k":null,"allow_cold":false})"));
    // Python decodes what was sent back into the same six values, in order.
    EXPECT_EQ(python("import base64,struct,sys\nb=base64.b64decode(sys.argv[1],validate=True)\n"
                     "print(len(b),struct.unpack('<%df'%(len(b)//4),b))",
                     {params["hidden_states"].get<std::string>()}),
              "24 (1.5, -2.25, 2.9999999242136255e-05, 0.0, -0.0, 65504.0)\n");
    // And reads the written file as the three outputs, in order.
    EXPECT_EQ(python("import struct,sys\nb=open(sys.argv[1],'rb').read()\nprint(len(b),struct.unpack('<3f',b))",
                     {out.string()}),
              "12 (0.5, -1.0, 7.25)\n");
}

TEST(Moe, ForwardEdges) {
    TempHome files;
    const fs::path empty = files.path() / "empty.f32";
    // Zero is a multiple of 4, so the length check lets an empty file through and hidden_states is
    // sent as an empty string.
    write_fixture(empty, "");
    const fs::path six = files.path() / "six.f32";
    write_fixture(six, "123456");
    const fs::path eight = files.path() / "eight.f32";
    // The length 8 is needed because the literal contains zero bytes, and a string built from the
    // pointer alone would end at the first one. The bytes are 1.0 and 2.0 as little-endian f32.
    // Two values do not fill a row of d_model 3, yet they are sent: the length is checked against
    // 4 bytes, not against d_model.
    write_fixture(eight, std::string("\0\0\x80?\0\0\0@", 8));
    const fs::path out = files.path() / "out.f32";
    const std::string title = header("MoE Forward \u2014 m l0");
    auto forward = [&](const fs::path& hidden, std::vector<std::string> more) {
        std::vector<std::string> a = {"moe", "forward", "--model-id", "m", "--layer", "0", "--d-model", "3",
                                      "--hidden-file", hidden.string()};
        a.insert(a.end(), more.begin(), more.end());
        return a;
    };

    // Without --out-file the outputs text is printed as received. With it, a value that is not a
    // string, here the number 5, is printed unchanged and counts as success. AACAPw lacks the two
    // padding signs that would bring it to eight characters, so decoding fails; the title alone is
    // expected then, which means the answer has to be decoded before it is printed.
    const CommandCase rows[] = {
        {.name = "an empty file; top-k 0; cold allowed",
         .args = forward(empty, {"--top-k", "0", "--allow-cold"}),
         .method = "velkor_moeForward",
         .params = R"({"model_id":"m","layer":0,"d_model":3,"hidden_states":"","top_k":0,"allow_cold":true})",
         .reply = json{{"outputs", "AAAA"}},
         .out = title + "{\n  \"outputs\": \"AAAA\"\n}\n"},
        {.name = "8 bytes with d_model 3 go out unchanged",
         .args = forward(eight, {}),
         .method = "velkor_moeForward",
         .params = R"({"model_id":"m","layer":0,"d_model":3,"hidden_states":"AACAPwAAAEA=","top_k":null,)"
                   R"("allow_cold":false})",
         .reply = json::object(),
         .out = title + "{}\n"},
        {.name = "6 bytes are refused after the title",
         .args = forward(six, {}),
         .out = title,
         .status = 1,
         .err = "Error: hidden-state file length must be a multiple of 4 (f32 LE)\n"},
        {.name = "a missing file",
         .args = forward(files.path() / "none.f32", {}),
         .out = title,
         .status = 1,
         .err = "Error: No such file or directory (os error 2)\n"},
        {.name = "an answer without outputs writes nothing",
         .args = forward(eight, {"--out-file", out.string()}),
         .method = "velkor_moeForward",
         .params = R"({"model_id":"m","layer":0,"d_model":3,"hidden_states":"AACAPwAAAEA=","top_k":null,)"
                   R"("allow_cold":false})",
         .reply = json{{"outputs", 5}},
         .out = title + "{\n  \"outputs\": 5\n}\n"},
        {.name = "outputs without their padding are refused and nothing is written",
         .args = forward(eight, {"--out-file", out.string()}),
         .method = "velkor_moeForward",
         .params = R"({"model_id":"m","layer":0,"d_model":3,"hidden_states":"AACAPwAAAEA=","top_k":null,)"
                   R"("allow_cold":false})",
         .reply = json{{"outputs", "AACAPw"}},
         .out = title,
         .status = 1,
         .err = "Error: "},
    };
    for (const auto& row : rows) check(row);
    // Checked after the loop because the two rows that pass --out-file share this path, and
    // neither may leave a file behind, not even an empty one.
    EXPECT_FALSE(fs::exists(out));
}

TEST(Moe, TheParserRefusesBeforeAnythingIsSent) {
    struct Row {
        std::vector<std::string> args;
        std::string err_holds;
    };
    // Besides missing and unknown options, the rows cover the limits of single values.
    // --allow-cold is a flag and takes no value. 4294967296 is 2^32, one above the expert number
    // accepted in the first test. In a list, "1, 2" fails on the space and "1,2," on the empty
    // last item. --quant and --quant-json exclude each other.
    const Row rows[] = {
        {{"moe", "catalog-shape"}, "--model-id"},
        {{"moe", "plan-dispatch", "--model-id", "m", "--routings-json", "r", "--allow-cold=true"}, "--allow-cold"},
        {{"moe", "shard-map", "--model-id", "a", "--rpc", "x", "--rpc", "y"}, "cannot be used multiple times"},
        {{"moe", "load-expert", "--model-id", "m", "--layer", "4294967296", "--expert", "0"}, "4294967296"},
        {{"moe", "unload-gate", "--model-id", "m", "--layer", "1", "--expert", "1"}, "--expert"},
        {{"moe", "prepare-experts", "--model-id", "m", "--layer", "1", "--experts", "1, 2"}, "--experts"},
        {{"moe", "prepare-experts", "--model-id", "m", "--layer", "1", "--experts", "1,2,"}, "--experts"},
        {{"moe", "prepare-experts", "--model-id", "m", "--layer", "1", "--quant", "a", "--quant-json", "{}"},
         "cannot be used"},
        {{"moe", "forward", "--model-id", "m", "--layer", "1", "--hidden-file", "h"}, "--d-model"},
        {{"moe", "forward", "--model-id", "m", "--layer", "1", "--d-model", "1", "--hidden-file", "h", "--experts",
          "1"},
         "--experts"},
        {{"moe", "status", "--model-id", "m"}, "--model-id"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.args.at(1));
        check_usage_error(row.args, row.err_holds);
    }
    const RunResult empty = run_velkor({"moe"});
    // A bare `moe` is a usage error with status 2, and the help on standard error has to list the
    // sub-commands; prepare-status stands for the list.
    EXPECT_EQ(empty.status, 2) << empty;
    EXPECT_NE(empty.err.find("prepare-status"), std::string::npos) << empty;
}

}  // namespace
}  // namespace velkor::test
