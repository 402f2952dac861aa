// `model list` and `model info`: the built-in catalog with what lies in the
// models directory and what the configuration records as served, as a
// table, as JSON rows and as labelled fields. No node is involved.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "cli/commands/model/model.hpp"
#include "model_support.hpp"

namespace velkor::test {
namespace {

// Runs the listing and detail commands on temporary machines and compares what they print with
// text built from shared layout helpers. A test puts model files on the machine and marks ids as
// served, then runs the command; those two facts decide the availability, cost and status shown
// beside the fixed catalog data. The small colour helpers here build the cells whose colour
// depends on that state. Wrong command lines are checked at the end, by exit status and by which
// output stream the message reaches.
cli::Styled green(std::string_view s) { return cli::painted(cli::style::green, s); }
cli::Styled cyan(std::string_view s) { return cli::painted(cli::style::cyan, s); }

// Counts line feeds, so a last line without one would not be counted.
std::size_t count_lines(const std::string& text) { return static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n')); }

TEST(ModelSize, DecimalUnitsWithOneDecimalAboveAMegabyte) {
    // The unit is chosen from the exact byte count before rounding. Below a megabyte the kilobytes
    // are cut off, so 999,999 bytes give 999 KB; above it one decimal is rounded, so 999,999,999
    // bytes stay in megabytes and read 1000.0 MB. 4,683,074,048 bytes are 4.68 GB, shown as 4.7.
    const std::pair<std::uint64_t, std::string> rows[] = {
        {0, "0 KB"},          {999, "0 KB"},           {999'999, "999 KB"},          {1'000'000, "1.0 MB"},
        {1'500'000, "1.5 MB"}, {999'999'999, "1000.0 MB"}, {1'000'000'000, "1.0 GB"}, {4'683'074'048, "4.7 GB"},
    };
    for (const auto& [bytes, text] : rows) EXPECT_EQ(cli::model::format_model_size(bytes), text) << bytes;
}

TEST(ModelList, EveryCatalogRowInBothFormsWithItsLocalState) {
    ModelMachine m;
    // The file name is the model id with ".gguf" added; that is what marks a model as downloaded.
    m.add_file("qwen3-0.6b.gguf");
    // A served id that the catalog does not know must not add a row: both forms still count 108.
    m.serve({"qwen3-1.7b", "not-in-catalog"});

    const RunResult table = m.run({"model", "list"});
    ASSERT_EQ(table.status, 0) << table;
    // Header (3 lines), column headers and rule, 108 rows, the empty line, the total.
    EXPECT_EQ(count_lines(table.out), 3u + 2u + 108u + 1u + 1u) << table;
    EXPECT_TRUE(table.out.ends_with("\nTotal: 108 models\n")) << table;

    const RunResult json_run = m.run({"model", "list", "--format", "json"});
    ASSERT_EQ(json_run.status, 0) << json_run;
    // Only the JSON on standard output; the header went to standard error.
    const json rows = json::parse(json_run.out);
    ASSERT_EQ(rows.size(), 108u);
    EXPECT_NE(json_run.err.find("Available Models"), std::string::npos) << json_run;
    // Dumping the parsed row again removes the command's indentation from the comparison but keeps
    // its key order and number forms, so a reordered or renamed key fails here.
    EXPECT_EQ(rows[0].dump(),
              R"({"id":"qwen3-0.6b","name":"Qwen 3 0.6B","family":"qwen3","parameters":"0.6B",)"
              R"("architecture":"qwen3","quantization":"Q4_K_M","size_bytes":396705472,"min_ram_gb":2,)"
              R"("context_length":32768,"license":"Apache 2.0","downloaded":true,"serving":false,)"
              R"("availability":"downloaded","pricing":{"input_per_token":0.0001,"output_per_token":0.0002,)"
              R"("currency":"VLKR"}})");
    // The served model has no file. Serving alone makes it "local" while "downloaded" stays false,
    // so the two members must be read separately.
    EXPECT_EQ(rows[1]["availability"], "local");
    EXPECT_EQ(rows[1]["downloaded"], false);
    // A served model is free, and its prices are written as floats.
    EXPECT_NE(json_run.out.find("\"input_per_token\": 0.0,\n      \"output_per_token\": 0.0,"), std::string::npos);
    // Neither on disk nor served, the state of a catalog model nobody has touched.
    EXPECT_EQ(rows[2]["availability"], "downloadable");
}

TEST(ModelList, FiltersAndTheirEmptyResults) {
    ModelMachine m;
    // Three states for the filters to tell apart: qwen3-0.6b has a file, qwen3-4b has a file and
    // is served, and qwen3-8b is served without a file.
    m.add_file("qwen3-0.6b.gguf");
    m.add_file("qwen3-4b.gguf");
    m.serve({"qwen3-4b", "qwen3-8b"});
    const std::vector<std::string> headers = {"Model ID", "Name", "Params", "Quant", "Size", "Availability", "Cost"};

    // The whole of standard output is expected, so a row that slips through a filter fails the
    // case as surely as a missing one.
    struct Row {
        std::string name;
        std::vector<std::string> args;
        std::string out;
    };
    // Serving outranks a local file: qwen3-4b has both and shows "local" and "free", not
    // "downloaded" and a price. Filters given together must all hold, which leaves qwen3-4b alone.
    // The format is compared exactly, so "JSON" prints the table. With "json" the header is absent
    // from standard output even when nothing matches.
    const Row rows[] = {
        {"family qwen3, downloaded only",
         {"model", "list", "--family", "qwen3", "--downloaded"},
         header("Available Models") +
             styled_table(headers, {{"qwen3-0.6b", "Qwen 3 0.6B", "0.6B", "Q4_K_M", "396.7 MB", cyan("downloaded"), "VLKR"},
                             {"qwen3-4b", "Qwen 3 4B", "4B", "Q4_K_M", "2.5 GB", green("local"), green("free")}}) +
             "Total: 2 models\n"},
        {"serving only: a served model without its file is local all the same",
         {"model", "list", "--serving"},
         header("Available Models") +
             styled_table(headers, {{"qwen3-4b", "Qwen 3 4B", "4B", "Q4_K_M", "2.5 GB", green("local"), green("free")},
                             {"qwen3-8b", "Qwen 3 8B", "8B", "Q4_K_M", "5.0 GB", green("local"), green("free")}}) +
             "Total: 2 models\n"},
        {"both flags: present and served",
         {"model", "list", "--downloaded", "--serving", "--format", "JSON"},
         header("Available Models") +
             styled_table(headers, {{"qwen3-4b", "Qwen 3 4B", "4B", "Q4_K_M", "2.5 GB", green("local"), green("free")}}) +
             "Total: 1 models\n"},
        {"the family is compared exactly", {"model", "list", "--family", "Qwen3"},
         header("Available Models") + info("No models found matching filters")},
        {"no match as JSON is an empty array", {"model", "list", "--family", "Qwen3", "--format", "json"}, "[]\n"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const RunResult r = m.run(row.args);
        EXPECT_EQ(r.status, 0) << r;
        EXPECT_EQ(r.out, row.out) << r;
    }
}

TEST(ModelList, WorksOnAFreshMachineWithNothingSetUp) {
    // No data root, no models directory, no configuration, no node.
    const RunResult r = run_velkor({"model", "list", "--family", "gemma3"});
    EXPECT_EQ(r.status, 0) << r;
    EXPECT_NE(r.out.find("Total: "), std::string::npos) << r;
    EXPECT_FALSE(std::filesystem::exists(r.home->velkor_home())) << "a read-only listing created the data root";
}

TEST(ModelInfo, FieldsByModelAndTheUnknownId) {
    ModelMachine m;
    // 1,500,000 bytes give a local size of 1.5 MB, far from the catalog's 18.6 GB, so the two size
    // lines cannot be mistaken for each other.
    m.add_file("qwen3-30b-a3b.gguf", std::string(1'500'000, 'w'));
    m.serve({"qwen3-32b"});
    // Both known models in the table share these serving values, so the block is built once.
    const std::string serving = field("Serving \u2014 Temperature", "0.6") + field("Serving \u2014 Top-P", "0.95") +
                                field("Serving \u2014 Top-K", "20") +
                                field("Serving \u2014 Chat Template (jinja)", "required") +
                                field("Serving \u2014 Reasoning", "on by default");
    struct Row {
        std::string id;
        std::string out;
    };
    // Which groups appear depends on the model: the first shows its expert routing, the second its
    // drafter. Local size and path are tied to the file, not to serving. Ids are compared exactly,
    // so "Qwen3-32B" is as unknown as "nope".
    const Row rows[] = {
        {"qwen3-30b-a3b",
         header("Model Information: qwen3-30b-a3b") + "\n" + field("Model ID", "qwen3-30b-a3b") +
             field("Name", "Qwen 3 30B-A3B (MoE)") + field("Family", "qwen3") +
             field("Parameters", "30B (MoE, 3B active)") + field("Architecture", "qwen3moe") +
             field("Context Length", "131072 tokens") + field("Quantization", "Q4_K_M") + field("Size", "18.6 GB") +
             field("Min RAM", "12 GB") + field("License", "Apache 2.0") + "\n" + field("Mixture-of-Experts", "Yes") +
             field("Total Parameters", "30B") + field("Active Parameters", "3B active") +
             field("Routing", "Sparse expert routing (llama.cpp auto-detects expert count from GGUF)") + "\n" +
             serving + "\n" + field("HF Repo", "unsloth/Qwen3-30B-A3B-GGUF") +
             field("Description", "Mixture-of-Experts with 3B active params for efficient scaling") + "\n" +
             field("Status", green("\u25cf")) + std::string(25, ' ') + "Downloaded (not serving)\n" +
             field("Local Size", "1.5 MB") + field("Local Path", (m.models() / "qwen3-30b-a3b.gguf").string())},
        {"qwen3-32b",
         header("Model Information: qwen3-32b") + "\n" + field("Model ID", "qwen3-32b") + field("Name", "Qwen 3 32B") +
             field("Family", "qwen3") + field("Parameters", "32B") + field("Architecture", "qwen3") +
             field("Context Length", "131072 tokens") + field("Quantization", "Q4_K_M") + field("Size", "19.8 GB") +
             field("Min RAM", "24 GB") + field("License", "Apache 2.0") + "\n" +
             field("Speculative Decoding", "None") + field("Drafter", "qwen3-0.6b") + "\n" + serving + "\n" +
             field("HF Repo", "unsloth/Qwen3-32B-GGUF") +
             field("Description", "Top-tier model with 128K context window") + "\n" +
             // Served but not on disk: no local lines.
             field("Status", green("\u25cf")) + std::string(25, ' ') + "Serving locally\n"},
        {"Qwen3-32B", warning("Model 'Qwen3-32B' not found in catalog") +
                          info("Use 'velkor model list' to see available models")},
        {"nope", warning("Model 'nope' not found in catalog") + info("Use 'velkor model list' to see available models")},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.id);
        const RunResult r = m.run({"model", "info", row.id});
        // An unknown id is answered with a warning and a hint on standard output, and still exits
        // with 0.
        EXPECT_EQ(r.status, 0) << r;
        EXPECT_EQ(r.out, row.out) << r;
    }
}

TEST(ModelInfo, TheConditionalGroups) {
    struct Row {
        std::string id;
        std::string holds;
    };
    // Each fragment begins with the empty line before its group, so the fields must open the group
    // and follow one another without a gap.
    const Row rows[] = {
        {"cosmos-reason2-8b", "\n" + field("Multimodal", "Yes (text + image)") +
                                  field("Projector (mmproj)", "Cosmos-Reason2-8B.mmproj-f16.gguf") + "\n"},
        // A drafter with its default draft n; a whole sampling value has no fraction.
        {"gemma4-e2b", "\n" + field("Speculative Decoding", "MTP (joint draft head)") +
                           field("Drafter", "gemma4-e2b-mtp-draft") + field("Draft n (default)", "2") + "\n" +
                           field("Serving \u2014 Temperature", "1")},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.id);
        // A bare home is enough, because these groups come from the built-in catalog and not from
        // local state.
        const RunResult r = run_velkor({"model", "info", row.id});
        EXPECT_EQ(r.status, 0) << r;
        EXPECT_NE(r.out.find(row.holds), std::string::npos) << r;
        EXPECT_EQ(r.out.find("Mixture-of-Experts"), std::string::npos) << r;
    }
}

TEST(ModelGroup, HelpListsTheSubCommandsAndABareGroupIsAUsageError) {
    // A group without a sub-command prints its help on standard error and exits with 2, leaving
    // standard output empty for a caller that reads it.
    const RunResult bare = run_velkor({"model"});
    EXPECT_EQ(bare.status, 2) << bare;
    EXPECT_EQ(bare.out, "") << bare;
    // The two lines are searched as one piece, so "recipient-key" must be the last command before
    // "help".
    EXPECT_NE(bare.err.find("  recipient-key        Show the node's X25519 recipient public key for sealed models\n"
                            "  help                 Print this message or the help of the given subcommand(s)\n"),
              std::string::npos)
        << bare;
    // Sub-command names are case-sensitive. An option placed before the sub-command is reported as
    // a missing sub-command, and the listing has no --rpc option because it asks no node.
    const std::pair<std::vector<std::string>, std::string> usage[] = {
        {{"model", "List"}, "unrecognized subcommand 'List'"},
        {{"model", "--format", "json"}, "'velkor model' requires a subcommand but one was not provided"},
        {{"model", "info"}, "the following required argument"},
        {{"model", "list", "--rpc", "http://127.0.0.1:1"}, "unexpected argument '--rpc'"},
    };
    for (const auto& [args, holds] : usage) {
        SCOPED_TRACE(holds);
        const RunResult r = run_velkor(args);
        EXPECT_EQ(r.status, 2) << r;
        EXPECT_EQ(r.out, "") << r;
        EXPECT_NE(r.err.find(holds), std::string::npos) << r;
    }
}

}  // namespace
}  // namespace velkor::test
