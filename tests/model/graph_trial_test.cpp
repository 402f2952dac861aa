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
#include "support/shared_cpu.hpp"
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

// The trials of these tests compute whatever memory the machine has free
// (which would otherwise decide it): a verdict, and the key it is kept by,
// do not change with what else the machine runs.
const GraphTrialSeam kComputing{true, {}};

// The same, under a CPU limit of `seconds` in place of the model's: a step
// that never ends meets it sooner, on however busy a machine.
GraphTrialSeam computing_for(rlim_t seconds) {
    return {true, [seconds](bounded::Limits limits) {
                limits.cpu_seconds = seconds;
                limits.outer_clock = std::chrono::seconds{static_cast<std::int64_t>(30 * seconds)};
                return limits;
            }};
}

std::string past_cpu(rlim_t seconds) {
    return kCannotRun + "the compute graph trial went past its CPU time limit of " + std::to_string(seconds) + " s";
}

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
    constexpr rlim_t kCpu = 4;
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
        // once its step has run for as long as its CPU limit (here of a few
        // seconds: the model's own is met in the test below).
        {"stablelm rope 0", stablelm(0), past_cpu(kCpu), no_rope("stablelm")},
        {"phi2 rope 0", phi2(0), past_cpu(kCpu), no_rope("phi2")},
    };
    for (const GraphRole role : {GraphRole::Model, GraphRole::Drafter}) {
        test::TempDir dir;  // nothing kept from an earlier run
        const test::ScopedEnv fresh("VELKOR_HOME", (dir.path() / "home").string());
        for (const Row& row : rows) {
            SCOPED_TRACE(row.name + (role == GraphRole::Model ? "" : ", as a drafter"));
            const fs::path file = dir.path() / (row.name + ".gguf");
            test::write_tiny_gguf(file, row.model);
            ASSERT_EQ(llama_model_fault({file}), row.header_fault);
            const auto fault = graph_fault({{file}, row.name, role, false}, computing_for(kCpu));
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

// A home of its own for a trial, where it keeps its verdicts, and the path of
// the model it tries.
struct TrialHome {
    test::TempDir dir;
    fs::path home = dir.path() / "home";
    test::ScopedEnv fresh{"VELKOR_HOME", home.string()};
    fs::path list = home / "cache" / "graph-trials";
    fs::path file = dir.path() / "model.gguf";
};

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
    const TrialHome at;
    test::write_tiny_gguf(at.file, heads(4, 3));
    const GraphTrialInput input{{at.file}, "model", GraphRole::Model, false};
    const auto first = graph_fault(input, kComputing);
    ASSERT_TRUE(first.has_value());
    // The kept reason is what a second load gives: no trial runs.
    replace_kept(at.list, *first);
    EXPECT_EQ(graph_fault(input, kComputing), "kept reason");
    // The same file loaded as a drafter is another trial.
    EXPECT_EQ(graph_fault({{at.file}, "model", GraphRole::Drafter, false}, kComputing), first);
    // A model that passes is kept as well; once rewritten, it is tried anew.
    test::write_tiny_gguf(at.file, heads(4, 2));
    EXPECT_EQ(graph_fault(input, kComputing), std::nullopt);
    EXPECT_NE(read_text(at.list).find(" P\n"), std::string::npos);
    test::write_tiny_gguf(at.file, heads(6, 4));
    const auto again = graph_fault(input, kComputing);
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
        const TrialHome at;
        test::write_tiny_gguf(at.file, row.model);
        const GraphTrialInput input{{at.file}, "tiny", GraphRole::Model, false};
        testing::LogCapture log(kLogRuntime);
        std::optional<std::string> fault;
        {
            const testing::StoppedChildren stopped(row.stop_child);
            fault = graph_fault(input, kComputing);
        }
        EXPECT_EQ(fault, row.fault);
        const bool warned = log.contains("warning tiny: the check of the model's compute graph could not finish (the "
                                         "compute graph trial stopped making progress); loading it without the check");
        EXPECT_EQ(warned, row.stop_child) << ::testing::PrintToString(log.lines());
        if (row.stop_child) {
            EXPECT_FALSE(fs::exists(at.list)) << "a trial that did not finish is not kept";
            EXPECT_EQ(graph_fault(input, kComputing), std::nullopt);
            EXPECT_NE(read_text(at.list).find(" P\n"), std::string::npos) << "tried again, and kept";
            continue;
        }
        // Kept, as any refusal: a second load gives the kept reason.
        replace_kept(at.list, kPastCpu);
        EXPECT_EQ(graph_fault(input, kComputing), "kept reason");
    }
}

// gemma3, whose layers over a sliding window rope by a count of their own:
// 0 there (which llama.cpp and the header check let pass) makes a step that
// never ends.
test::TinyModelSpec gemma3(std::optional<std::uint32_t> window_rope) {
    test::TinyModelSpec spec = one_layer("gemma3");
    spec.head_dim = 32;
    if (window_rope) spec.extra_u32 = {{"gemma3.rope.dimension_count_swa", *window_rope}};
    return spec;
}

// On a processor that six busy processes share with it (as a machine under
// a heavy build shares its processors), a trial's child gets about a
// seventh of the processor: its clock runs seven times as fast as its CPU
// time, and would meet its clock limit long before its CPU limit. While it
// gets CPU time its clock limit does not end it: a step that never ends
// meets the CPU limit, the file is refused and the verdict kept as on an idle
// machine, and the load hears once that the check is slow. A sound file
// passes. A child that gets no CPU time at all (it is stopped) ends at its
// clock limit with a warning, and nothing is kept. Here the limits are the
// model's with a CPU limit of 3 s and a clock limit of 5 s, which the child
// reaches with well under a second of CPU time.
TEST(GraphTrial, OnAProcessorOthersShareTheCpuLimitStillDecides) {
    const auto backend = llama_backend();
    const GraphTrialSeam seam{true, [](bounded::Limits limits) {
                                  limits.cpu_seconds = 3;
                                  limits.clock = std::chrono::seconds{5};
                                  // Far more than a seventh of 3 s takes.
                                  limits.outer_clock = std::chrono::seconds{300};
                                  limits.running = std::chrono::seconds{3};
                                  limits.slow_after = std::chrono::seconds{3};
                                  return limits;
                              }};
    const std::string slow =
        "info tiny: the check of the model's compute graph is slow: the machine is busy, and gave it ";
    struct Row {
        std::string name;
        test::TinyModelSpec model;
        bool stop_child;
        std::optional<std::string> fault;
        std::optional<std::string> warning;
        std::optional<std::string> kept;  // what the list keeps; none: no list
        bool slow_note;
    };
    const Row rows[] = {
        {"a step that never ends", gemma3(0), false, past_cpu(3), std::nullopt, " F " + past_cpu(3), true},
        {"a sound file", gemma3(std::nullopt), false, std::nullopt, std::nullopt, " P", false},
        {"a child that gets no CPU time", gemma3(0), true, std::nullopt,
         "warning tiny: the check of the model's compute graph could not finish (the compute graph trial went past "
         "its time limit of 5 s); loading it without the check",
         std::nullopt, false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const TrialHome at;
        test::write_tiny_gguf(at.file, row.model);
        ASSERT_EQ(llama_model_fault({at.file}), std::nullopt);
        testing::LogCapture log(kLogRuntime);
        std::optional<std::string> fault;
        {
            const test::SharedCpu shared;
            const testing::StoppedChildren stopped(row.stop_child);
            fault = graph_fault({{at.file}, "tiny", GraphRole::Model, false}, seam);
        }
        EXPECT_EQ(fault, row.fault);
        std::size_t warnings = 0;
        std::size_t notes = 0;
        for (const std::string& line : log.lines()) {
            warnings += line.starts_with("warning ") ? 1 : 0;
            notes += line.starts_with(slow) ? 1 : 0;
        }
        EXPECT_EQ(warnings, row.warning ? 1U : 0U) << ::testing::PrintToString(log.lines());
        if (row.warning) {
            EXPECT_TRUE(log.contains(*row.warning)) << ::testing::PrintToString(log.lines());
        }
        // A sound file's trial may be slow too: only the others' notes are told.
        if (row.fault || row.warning) {
            EXPECT_EQ(notes, row.slow_note ? 1U : 0U) << ::testing::PrintToString(log.lines());
        }
        if (row.kept) {
            EXPECT_NE(read_text(at.list).find(*row.kept + "\n"), std::string::npos) << read_text(at.list);
        } else {
            EXPECT_FALSE(fs::exists(at.list)) << "a trial that did not finish is not kept";
        }
    }
}

// Building the graphs alone (where the machine has no room to run them)
// takes address space for every tensor of the model, and the trial's memory
// limit grows with them: a sound file of llama.cpp's most layers builds
// within it, and passes. A trial that meets its memory limit (here one made
// small) tells nothing of the file, for a check that failed on an
// allocation is the limit's doing: the model loads with a warning, and
// nothing is kept.
TEST(GraphTrial, BuildingAloneASoundFileOfLlamaCppsMostLayersPasses) {
    const auto backend = llama_backend();
    // Scripted models of width 512, their zero matrices in IQ1_S: some
    // 0.3 MB a layer.
    const auto layers = [](std::uint32_t n) {
        test::TinyModelSpec spec = test::tiny_hello_model();
        spec.n_layer = n;
        spec.n_embd = 512;
        spec.n_ff = 256;
        spec.weight_type = test::TinyWeightType::IQ1_S;
        return spec;
    };
    struct Row {
        std::string name;
        test::TinyModelSpec model;
        std::optional<rlim_t> memory;  // in place of the model's limit
        std::optional<std::string> warning;
    };
    std::vector<Row> rows = {
        {"512 layers", layers(512), std::nullopt, std::nullopt},
    };
#if !defined(__SANITIZE_ADDRESS__)  // the address sanitizer runs under no memory limit
    rows.push_back({"64 layers under a limit of 64 MiB", layers(64), rlim_t{64} << 20,
                    "warning tiny: the check of the model's compute graph could not finish (the compute graph trial "
                    "went past its memory limit of 64 MiB); loading it without the check"});
#endif
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const TrialHome at;
        test::write_tiny_gguf(at.file, row.model);
        testing::LogCapture log(kLogRuntime);
        GraphTrialSeam seam{false, {}};
        if (row.memory) {
            seam.limits = [memory = *row.memory](bounded::Limits limits) {
                limits.memory_bytes = memory;
                return limits;
            };
        }
        EXPECT_EQ(graph_fault({{at.file}, "tiny", GraphRole::Model, false}, seam), std::nullopt);
        std::size_t warnings = 0;
        for (const std::string& line : log.lines()) warnings += line.starts_with("warning ") ? 1 : 0;
        EXPECT_EQ(warnings, row.warning ? 1U : 0U) << ::testing::PrintToString(log.lines());
        if (row.warning) {
            EXPECT_TRUE(log.contains(*row.warning)) << ::testing::PrintToString(log.lines());
            EXPECT_FALSE(fs::exists(at.list)) << "a trial that did not finish is not kept";
        } else {
            EXPECT_NE(read_text(at.list).find(" P\n"), std::string::npos) << read_text(at.list);
        }
    }
}

// A file that llama.cpp refuses itself passes the trial: its load says why.
TEST(GraphTrial, AFileLlamaCppRefusesPassesAndIsNotKept) {
    const auto backend = llama_backend();
    const TrialHome at;
    test::TinyModelSpec spec = heads(4, 3);
    spec.removed_keys = {"llama.embedding_length"};
    test::write_tiny_gguf(at.file, spec);
    EXPECT_EQ(graph_fault({{at.file}, "model", GraphRole::Model, false}, kComputing), std::nullopt);
    EXPECT_FALSE(fs::exists(at.list));
}

// A trial that nobody waits for any more (the load gave up on the file
// first) ends its child and gives no verdict, nor keeps one.
TEST(GraphTrial, ATrialNobodyWaitsForGivesAndKeepsNothing) {
    const auto backend = llama_backend();
    const TrialHome at;
    test::write_tiny_gguf(at.file, heads(4, 3));
    const CancelFlag gone = make_cancel_flag();
    gone->store(true);
    EXPECT_EQ(graph_fault({{at.file}, "model", GraphRole::Model, false, gone}, kComputing), std::nullopt);
    EXPECT_FALSE(fs::exists(at.list));
    EXPECT_TRUE(graph_fault({{at.file}, "model", GraphRole::Model, false}, kComputing).has_value());
}

}  // namespace
}  // namespace velkor::model
