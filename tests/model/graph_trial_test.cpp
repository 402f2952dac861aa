// The compute graph trial on generated models that llama.cpp loads and then
// cannot build a graph for, as a model and as a drafter, and on models it
// runs, which must pass; a verdict is kept and read back.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

#include "log_capture.hpp"
#include "stopped_children.hpp"
#include "model/gguf.hpp"
#include "model/graph_trial.hpp"
#include "model/llama_handles.hpp"
#include "model/log.hpp"
#include "support/scoped_env.hpp"
#include "support/temp_dir.hpp"
#include "support/tiny_gguf.hpp"

namespace velkor::model {
namespace {

namespace fs = std::filesystem;

test::TinyModelSpec heads(std::uint32_t n_head, std::uint32_t n_head_kv) {
    test::TinyModelSpec spec;
    spec.n_layer = 1;
    spec.n_head = n_head;
    spec.n_head_kv = n_head_kv;
    spec.head_dim = 32;
    return spec;
}

test::TinyModelSpec qwen3(std::uint32_t key_length, std::uint32_t rope) {
    test::TinyModelSpec spec;
    spec.architecture = "qwen3";
    spec.n_layer = 1;
    spec.head_dim = key_length;
    spec.extra_u32 = {{"qwen3.rope.dimension_count", rope}};
    return spec;
}

test::TinyModelSpec one_layer(const std::string& architecture) {
    test::TinyModelSpec spec;
    spec.architecture = architecture;
    spec.n_layer = 1;
    return spec;
}

// Heads of 128 in a width of 256, with a rope of sections.
test::TinyModelSpec qwen2vl(std::vector<std::int32_t> sections) {
    test::TinyModelSpec spec = one_layer("qwen2vl");
    spec.n_embd = 256;
    spec.rope_sections = std::move(sections);
    return spec;
}

// Heads of 128 in a width of 256, with a rope of `rope` (none: no key).
test::TinyModelSpec heads_of_128(const std::string& architecture, std::optional<std::uint32_t> rope) {
    test::TinyModelSpec spec = one_layer(architecture);
    spec.n_embd = 256;
    test::set_rope_dimension_count(spec, rope);
    return spec;
}
test::TinyModelSpec stablelm(std::optional<std::uint32_t> rope) { return heads_of_128("stablelm", rope); }
test::TinyModelSpec phi2(std::optional<std::uint32_t> rope) { return heads_of_128("phi2", rope); }

const std::string kCannotRun = "llama.cpp cannot run the model: ";

// A step that never ends (ggml's rope on a count of 0) meets the trial's CPU
// limit, which a model of a few MB has at its least.
const std::string kPastCpu = kCannotRun + "the compute graph trial went past its CPU time limit of 20 s";

std::string no_rope(const std::string& arch) {
    return arch + ".rope.dimension_count is 0; llama.cpp takes a rope count of 2 or more";
}

std::string sections_past_head(const std::string& sections, int sum) {
    return kCannotRun + "qwen2vl.rope.dimension_sections is " + sections + ", which adds up to " +
           std::to_string(sum) +
           " where the head size (qwen2vl.embedding_length over 2 heads) is 128: llama.cpp's rope takes sections "
           "that add up to at most the head, one of the first three above 0";
}

std::string rope_past_head(std::uint32_t rope) {
    return kCannotRun + "stablelm.rope.dimension_count is " + std::to_string(rope) +
           " where the head size (stablelm.embedding_length over 2 heads) is 128: llama.cpp's rope turns at most the "
           "whole head";
}

std::string no_multiple(const std::string& arch, std::uint32_t n_head, std::uint32_t n_head_kv) {
    return "llama.cpp cannot build the model's compute graph: " + arch + ".attention.head_count is " +
           std::to_string(n_head) + ", which is no multiple of " + arch + ".attention.head_count_kv " +
           std::to_string(n_head_kv);
}

std::string rope_not_head(std::uint32_t rope, std::uint32_t head) {
    return "llama.cpp cannot build the model's compute graph: qwen3.rope.dimension_count is " + std::to_string(rope) +
           " where the head size (qwen3.attention.key_length) is " + std::to_string(head);
}

TEST(GraphTrial, AModelWhoseGraphLlamaCppCannotBuildIsRefused) {
    const auto backend = llama_backend();
    struct Row {
        std::string name;
        test::TinyModelSpec model;
        std::string fault;  // the start of the reason; empty: it passes
        std::optional<std::string> header_fault;  // what the check of the header says first
    };
    const std::vector<Row> rows = {
        {"llama", heads(2, 2), ""},
        {"grouped heads 4 over 2", heads(4, 2), ""},
        {"qwen3 heads of 64", qwen3(64, 64), ""},
        {"mamba", one_layer("mamba"), ""},
        {"qwen2vl sections [16, 24, 24, 0]", qwen2vl({16, 24, 24, 0}), ""},
        {"stablelm without a rope count", stablelm(std::nullopt), ""},
        {"stablelm rope 32", stablelm(32), ""},
        {"phi2 without a rope count", phi2(std::nullopt), ""},
        {"phi2 rope 32", phi2(32), ""},
        {"heads 4 over 3", heads(4, 3), no_multiple("llama", 4, 3)},
        {"heads 4 over 8", heads(4, 8), no_multiple("llama", 4, 8)},
        {"heads 6 over 4", heads(6, 4), no_multiple("llama", 6, 4)},
        {"qwen3 key length 63, rope 62", qwen3(63, 62), rope_not_head(62, 63)},
        {"qwen3 key length 130, rope 128", qwen3(130, 128), rope_not_head(128, 130)},
        // Values that only a kernel checks, when it computes.
        {"qwen2vl sections [0, 0, 0, 0]", qwen2vl({0, 0, 0, 0}), sections_past_head("[0, 0, 0, 0]", 0)},
        {"qwen2vl sections [-8, 0, 0, 0]", qwen2vl({-8, 0, 0, 0}), sections_past_head("[-8, 0, 0, 0]", -8)},
        {"qwen2vl sections [0, 0, 0, 32]", qwen2vl({0, 0, 0, 32}), sections_past_head("[0, 0, 0, 32]", 32)},
        {"qwen2vl sections [1000, 1000, 1000, 0]", qwen2vl({1000, 1000, 1000, 0}),
         sections_past_head("[1000, 1000, 1000, 0]", 3000)},
        {"stablelm rope 130", stablelm(130), rope_past_head(130)},
        {"stablelm rope 256", stablelm(256), rope_past_head(256)},
        // Found from the header first; the trial, on its own, is refused
        // once its step has run for as long as its CPU limit.
        {"stablelm rope 0", stablelm(0), kPastCpu, no_rope("stablelm")},
        {"phi2 rope 0", phi2(0), kPastCpu, no_rope("phi2")},
    };
    for (const GraphRole role : {GraphRole::Model, GraphRole::Drafter}) {
        test::TempDir dir;  // nothing kept from an earlier run
        const test::ScopedEnv fresh("VELKOR_HOME", (dir.path() / "home").string());
        for (const Row& row : rows) {
            SCOPED_TRACE(row.name + (role == GraphRole::Model ? "" : ", as a drafter"));
            const fs::path file = dir.path() / (row.name + ".gguf");
            test::write_tiny_gguf(file, row.model);
            ASSERT_EQ(llama_model_fault({file}), row.header_fault);
            const auto fault = graph_fault({{file}, row.name, role, false});
            if (row.fault.empty()) {
                EXPECT_EQ(fault, std::nullopt);
            } else {
                ASSERT_TRUE(fault.has_value());
                EXPECT_EQ(fault->rfind(row.fault, 0), 0U) << *fault;
            }
        }
    }
}

std::string read_text(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Puts "kept reason" in place of the reason the list keeps, so that what a
// load gives shows whether it was read from the list (no trial ran).
void replace_kept(const fs::path& list, const std::string& reason) {
    std::string kept = read_text(list);
    const auto at = kept.find(reason);
    ASSERT_NE(at, std::string::npos) << kept;
    kept.replace(at, reason.size(), "kept reason");
    std::ofstream out(list, std::ios::binary | std::ios::trunc);
    out << kept;
}

// A verdict is kept by the digest of the headers: read back while they stay
// the same, tried again once they change.
TEST(GraphTrial, AVerdictIsKeptUntilTheHeaderChanges) {
    const auto backend = llama_backend();
    test::TempDir dir;
    const fs::path home = dir.path() / "home";
    const test::ScopedEnv fresh("VELKOR_HOME", home.string());
    const fs::path list = home / "cache" / "graph-trials";
    const fs::path file = dir.path() / "model.gguf";
    test::write_tiny_gguf(file, heads(4, 3));
    const GraphTrialInput input{{file}, "model", GraphRole::Model, false};
    const auto first = graph_fault(input);
    ASSERT_TRUE(first.has_value());
    // The kept reason is what a second load gives: no trial runs.
    replace_kept(list, *first);
    EXPECT_EQ(graph_fault(input), "kept reason");
    // The same file loaded as a drafter is another trial.
    EXPECT_EQ(graph_fault({{file}, "model", GraphRole::Drafter, false}), first);
    // A model that passes is kept as well; once rewritten, it is tried anew.
    test::write_tiny_gguf(file, heads(4, 2));
    EXPECT_EQ(graph_fault(input), std::nullopt);
    EXPECT_NE(read_text(list).find(" P\n"), std::string::npos);
    test::write_tiny_gguf(file, heads(6, 4));
    const auto again = graph_fault(input);
    ASSERT_TRUE(again.has_value());
    EXPECT_EQ(again->rfind(no_multiple("llama", 6, 4), 0), 0U) << *again;
}

// The CPU time of a trial's child is its work's alone, which a busy machine
// does not make longer: a trial past its CPU limit was in a step that never
// ends, and refuses the file, a verdict kept like any other. A trial that
// the machine held up (its child stands still) tells nothing of the file:
// the model loads with a warning, nothing is kept, and the next load tries
// it again.
TEST(GraphTrial, ATrialPastItsCpuLimitRefusesTheFileOneHeldUpTellsNothing) {
    const auto backend = llama_backend();
    // Data off ggml's alignment cannot be mapped: that trial builds the
    // graphs alone, under a limit on standing still.
    test::TinyModelSpec unmappable = stablelm(32);
    unmappable.alignment = 16;
    struct Row {
        std::string name;
        test::TinyModelSpec model;
        bool stop_child;
        std::optional<std::string> fault;
    };
    const Row rows[] = {
        {"a step that never ends", stablelm(0), false, kPastCpu},
        {"a child that stands still", unmappable, true, std::nullopt},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        test::TempDir dir;
        const fs::path home = dir.path() / "home";
        const test::ScopedEnv fresh("VELKOR_HOME", home.string());
        const fs::path list = home / "cache" / "graph-trials";
        const fs::path file = dir.path() / "model.gguf";
        test::write_tiny_gguf(file, row.model);
        const GraphTrialInput input{{file}, "tiny", GraphRole::Model, false};
        testing::LogCapture log(kLogRuntime);
        std::optional<std::string> fault;
        {
            const testing::StoppedChildren stopped(row.stop_child);
            fault = graph_fault(input);
        }
        EXPECT_EQ(fault, row.fault);
        const bool warned = log.contains("warning tiny: the check of the model's compute graph could not finish (the "
                                         "compute graph trial stopped making progress); loading it without the check");
        EXPECT_EQ(warned, row.stop_child) << ::testing::PrintToString(log.lines());
        if (row.stop_child) {
            EXPECT_FALSE(fs::exists(list)) << "a trial that did not finish is not kept";
            EXPECT_EQ(graph_fault(input), std::nullopt);
            EXPECT_NE(read_text(list).find(" P\n"), std::string::npos) << "tried again, and kept";
            continue;
        }
        // Kept, as any refusal: a second load gives the kept reason.
        replace_kept(list, kPastCpu);
        EXPECT_EQ(graph_fault(input), "kept reason");
    }
}

// A file that llama.cpp refuses itself passes the trial: its load says why.
TEST(GraphTrial, AFileLlamaCppRefusesPassesAndIsNotKept) {
    const auto backend = llama_backend();
    test::TempDir dir;
    const fs::path home = dir.path() / "home";
    const test::ScopedEnv fresh("VELKOR_HOME", home.string());
    const fs::path file = dir.path() / "model.gguf";
    test::TinyModelSpec spec = heads(4, 3);
    spec.removed_keys = {"llama.embedding_length"};
    test::write_tiny_gguf(file, spec);
    EXPECT_EQ(graph_fault({{file}, "model", GraphRole::Model, false}), std::nullopt);
    EXPECT_FALSE(fs::exists(home / "cache" / "graph-trials"));
}

// A trial that nobody waits for any more (the load gave up on the file
// first) ends its child and gives no verdict, nor keeps one.
TEST(GraphTrial, ATrialNobodyWaitsForGivesAndKeepsNothing) {
    const auto backend = llama_backend();
    test::TempDir dir;
    const fs::path home = dir.path() / "home";
    const test::ScopedEnv fresh("VELKOR_HOME", home.string());
    const fs::path file = dir.path() / "model.gguf";
    test::write_tiny_gguf(file, heads(4, 3));
    const CancelFlag gone = make_cancel_flag();
    gone->store(true);
    EXPECT_EQ(graph_fault({{file}, "model", GraphRole::Model, false, gone}), std::nullopt);
    EXPECT_FALSE(fs::exists(home / "cache" / "graph-trials"));
    EXPECT_TRUE(graph_fault({{file}, "model", GraphRole::Model, false}).has_value());
}

}  // namespace
}  // namespace velkor::model
