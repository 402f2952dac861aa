// Model files whose vocabulary llama.cpp cannot use: a tokenizer named in the
// header that cannot read the vocabulary (it aborts, or loops until the
// memory is gone, or gives tokens outside the vocabulary), no vocabulary at
// all, and byte tokens that are missing, so that the first text needing the
// byte ends the process. Each is
// refused when it is loaded, with the reason, by `chat` (which then goes to
// the network), by `model serve`, and as a drafter (the model serves without
// it); a sound vocabulary of llama.cpp's loads. A vocabulary that needs more
// memory to read than the machine has free beyond the ground margin is
// refused the same way before the program reads it, and one of the same kind
// that fits loads. Every row runs the real program on a generated model and
// must end normally: no signal, and nothing of llama.cpp's own crash reports.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "support/fake_node.hpp"
#include "support/file_util.hpp"
#include "support/run_velkor.hpp"
#include "support/temp_dir.hpp"
#include "support/tiny_gguf.hpp"

namespace velkor::test {
namespace {

namespace fs = std::filesystem;

const std::string& kChatMl = kTinyChatMl;
// The target of the drafter rows: it answers every turn with "Hello, world".
TinyModelSpec hello_model() { return tiny_hello_model(); }

// A model with llama.cpp's sentencepiece vocabulary (byte tokens "<0x0A>").
TinyModelSpec sentencepiece_model() {
    TinyModelSpec spec;
    spec.n_layer = 1;
    spec.chat_template = kChatMl;
    spec.vocab_from = llama_vocab_dir() / "ggml-vocab-llama-spm.gguf";
    return spec;
}

// A model whose vocabulary spells every character in bytes.
TinyModelSpec byte_model() {
    static TempDir dir;
    const fs::path vocab = dir.path() / "bytes.gguf";
    if (!fs::exists(vocab)) write_byte_vocabulary(vocab);
    TinyModelSpec spec = sentencepiece_model();
    spec.vocab_from = vocab;
    return spec;
}

TinyModelSpec with_tokenizer(TinyModelSpec spec, const std::string& name) {
    spec.extra_str = {{"tokenizer.ggml.model", name}};
    return spec;
}

TinyModelSpec without_byte(TinyModelSpec spec, std::uint8_t byte) {
    spec.missing_bytes = {byte};
    return spec;
}

// A model of llama.cpp's unigram tokenizer (tokenizer.ggml.model "t5") over
// the built-in vocabulary and `mib` MiB of long token texts beside it. Reading
// that vocabulary, llama.cpp makes a trie node of some 115 bytes for every
// byte of token text: some 115 MiB for every MiB.
TinyModelSpec unigram_model(std::uint32_t mib) {
    TinyModelSpec spec;
    spec.n_layer = 1;
    spec.chat_template = kChatMl;
    spec.extra_str = {{"tokenizer.ggml.model", "t5"}};
    spec.random_token_bytes = 16 * 1024;
    spec.random_tokens = mib * ((1U << 20) / spec.random_token_bytes);
    return spec;
}


const std::string kBadModel = "Failed to load GGUF model 'qwen3-0.6b': ";

// The machine a run stands on: a file in /proc/meminfo's form, and the
// ground margin kept. Load admission then runs as on that machine.
struct Machine {
    std::uint64_t total_gib;
    std::uint64_t available_mib;
    std::uint64_t margin_gib;
};

struct Case {
    std::string name;
    TinyModelSpec model;
    // Parts of the reason, in order, after "Failed to load GGUF model '…': "
    // (or alone, for a refusal of the load's admission); none: the model
    // loads.
    std::vector<std::string> reason;
    // The run's machine; none: this one, with admission skipped.
    std::optional<Machine> machine;
    bool admission = false;  // the load's admission refuses it
    // The line after the refusal that names the margin's setting; none: no
    // such line.
    std::optional<std::string> hint;
    // That line on the drafter road, where the model loads without its
    // drafter, after the model's id in the log.
    std::optional<std::string> drafter_hint;
    bool hello = false;  // the model is hello_model(): a chat that loads answers "Hello, world"
};

enum class Road { Chat, Serve, Drafter };

// Whether `parts` appear in `text` in this order.
bool in_order(const std::string& text, const std::vector<std::string>& parts) {
    std::size_t at = 0;
    for (const auto& part : parts) {
        at = text.find(part, at);
        if (at == std::string::npos) return false;
        at += part.size();
    }
    return true;
}

// The text without the terminal styles (ESC [ ... m) the program paints.
std::string without_styles(const std::string& text) {
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '\x1b' && i + 1 < text.size() && text[i + 1] == '[') {
            const std::size_t end = text.find('m', i);
            if (end != std::string::npos) {
                i = end;
                continue;
            }
        }
        out += text[i];
    }
    return out;
}

// Runs one road for one case and checks how it ended: in a home of its own,
// or in `home`, where the model's file is kept as an earlier run left it.
void check(const Case& c, Road road, std::shared_ptr<TempHome> home = nullptr) {
    SCOPED_TRACE(c.name + (road == Road::Chat ? ", chat" : road == Road::Serve ? ", model serve" : ", drafter"));
    FakeNode node;
    node.on("velkor_listModelEndpoints").result(json::array({"other-model"}));
    if (!home) home = std::make_shared<TempHome>();
    const fs::path models = home->velkor_home() / "models";
    fs::create_directories(models);
    const fs::path drafter = models / "vocab-draft.gguf";
    if (!fs::exists(models / "qwen3-0.6b.gguf"))
        write_tiny_gguf(models / "qwen3-0.6b.gguf", road == Road::Drafter ? hello_model() : c.model);
    EnvVars env = {{"VELKOR_MODELS_DIR", models.string()},
                   {"VELKOR_GPU_LAYERS", "0"},
                   {"VELKOR_NOTHINK_MODELS", "qwen3-0.6b"},
                   {"VELKOR_SKIP_MODEL_ADMISSION", "1"},
                   {"NO_COLOR", "1"}};
    if (road == Road::Drafter) {
        write_tiny_gguf(drafter, c.model);
        env["VELKOR_BATCH_SPECULATION"] = drafter.string();
    }
    if (c.machine) {
        const fs::path meminfo = home->path() / "meminfo";
        write_meminfo(meminfo, c.machine->total_gib << 30, c.machine->available_mib << 20);
        env["VELKOR_SKIP_MODEL_ADMISSION"] = std::nullopt;
        env["VELKOR_TEST_MEMINFO"] = meminfo.string();
        env["VELKOR_GROUND_MARGIN_GB"] = std::to_string(c.machine->margin_gib);
    }
    std::vector<std::string> args = {"model", "serve", "qwen3-0.6b"};
    // A few tokens of the random model's reply show that it answers; a
    // reply of hundreds would take minutes on a machine that others share.
    if (road != Road::Serve)
        args = {"chat", "qwen3-0.6b", "--temperature", "0", "--max-tokens", "16", "--rpc", node.url()};
    // Text that needs the bytes 0x0A and 0xC3, and a character of three
    // bytes that the sentencepiece vocabulary has no token for.
    const RunResult r = run_velkor(args, {.env = env, .input = "h\u00e9 \u4e02\n/exit\n", .home = home});

    EXPECT_FALSE(r.signaled()) << r;
    EXPECT_FALSE(r.timed_out) << r;
    const std::string all = r.out + r.err;
    for (const char* crash : {"GGML_ASSERT", "fatal error", "terminate called"}) {
        EXPECT_EQ(all.find(crash), std::string::npos) << crash << "\n" << r;
    }
    // The reason's parts, after `before` and followed by `after`.
    // (A drafter's reason has no model's words before it.)
    const auto reason = [&](const std::string& before, const std::string& after) {
        std::vector<std::string> parts = c.reason;
        parts.front().insert(0, before + (c.admission || road == Road::Drafter ? "" : kBadModel));
        parts.push_back(after);
        return parts;
    };
    // The hint is a note of its own line, on standard output with the
    // program's other notes, after the refusal.
    if (c.hint && road == Road::Drafter) {
        ASSERT_TRUE(c.drafter_hint);
        EXPECT_NE(r.err.find("qwen3-0.6b: " + *c.drafter_hint + "\n"), std::string::npos) << r;
        EXPECT_EQ(all.find(*c.hint), std::string::npos) << r;
    } else if (c.hint) {
        EXPECT_NE(without_styles(r.out).find("\n\u2139 " + *c.hint + "\n"), std::string::npos) << r;
        EXPECT_EQ(r.err.find(*c.hint), std::string::npos) << r;
    } else {
        EXPECT_EQ(all.find("VELKOR_GROUND_MARGIN_GB"), std::string::npos) << r;
    }
    const bool loads = c.reason.empty();
    switch (road) {
        case Road::Chat:
            EXPECT_EQ(r.status, 0) << r;
            if (loads) {
                EXPECT_EQ(all.find("Failed to load locally"), std::string::npos) << r;
                EXPECT_NE(r.out.find("Free (local)]"), std::string::npos) << r;
                if (c.hello) {
                    EXPECT_NE(r.out.find("[AI] Hello, world\n"), std::string::npos) << r;
                }
            } else {
                std::vector<std::string> told = reason("Failed to load locally: ", ". Falling back to network.\n");
                if (c.hint) told.push_back(*c.hint);
                EXPECT_TRUE(in_order(r.out, told)) << r;
            }
            break;
        case Road::Serve:
            EXPECT_EQ(r.status, loads ? 0 : 1) << r;
            if (loads) {
                EXPECT_NE(r.out.find("Model 'Qwen 3 0.6B' loaded successfully!"), std::string::npos) << r;
            } else {
                EXPECT_TRUE(in_order(r.err, reason("Error: Failed to load model: ", "\n"))) << r;
            }
            break;
        case Road::Drafter:
            EXPECT_EQ(r.status, 0) << r;
            EXPECT_NE(r.out.find("[AI] Hello, world\n"), std::string::npos) << r;
            EXPECT_TRUE(in_order(r.err, reason("qwen3-0.6b: drafter " + drafter.string() + " failed to load (",
                                               "); serving without speculation")))
                << r;
            break;
    }
}

TEST(ModelVocab, AVocabularyLlamaCppCannotUseIsRefusedAtLoadWithTheReason) {
    const std::vector<Case> cases = {
        {.name = "bert over a sentencepiece vocabulary",
         .model = with_tokenizer(sentencepiece_model(), "bert"),
         .reason = {"llama.cpp aborted while reading the vocabulary"}},
        {.name = "rwkv over a sentencepiece vocabulary",
         .model = with_tokenizer(sentencepiece_model(), "rwkv"),
         .reason = {"tokenizing ", " went past its memory limit of 1024 MiB"}},
        {.name = "rwkv over a byte-level vocabulary",
         .model = with_tokenizer(hello_model(), "rwkv"),
         .reason = {"tokenizing the probe text U+0000 gave the token -1, which is not in the vocabulary of 263 "
                    "tokens"}},
        {.name = "no vocabulary",
         .model = with_tokenizer(hello_model(), "no_vocab"),
         .reason = {"llama.cpp aborted while tokenizing a probe text"}},
        {.name = "no token for the byte 0x0A",
         .model = without_byte(sentencepiece_model(), 0x0A),
         .reason = {"tokenizing the probe text U+000A failed: "}},
        // llama.cpp's sentencepiece vocabulary has every character of the lead
        // byte 0xC3 as a token: without its byte token it is still sound.
        {.name = "no token for the byte 0xC3, characters spelled in bytes",
         .model = without_byte(byte_model(), 0xC3),
         .reason = {"tokenizing the probe text U+00C0 failed on its byte 0xC3: "}},
        {.name = "no token for the byte 0xC3, llama.cpp's sentencepiece vocabulary",
         .model = without_byte(sentencepiece_model(), 0xC3)},
        {.name = "llama.cpp's sentencepiece vocabulary", .model = sentencepiece_model()},
    };
    // The rows are processes of their own: run a few side by side.
    std::vector<std::pair<const Case*, Road>> rows;
    for (const Case& c : cases) {
        rows.emplace_back(&c, Road::Chat);
        rows.emplace_back(&c, Road::Serve);
        if (!c.reason.empty()) rows.emplace_back(&c, Road::Drafter);
    }
    std::atomic<std::size_t> next{0};
    std::vector<std::thread> workers;
    for (int w = 0; w < 4; ++w) {
        workers.emplace_back([&] {
            for (std::size_t i = next++; i < rows.size(); i = next++) check(*rows[i].first, rows[i].second);
        });
    }
    for (auto& w : workers) w.join();
}

// A vocabulary of the unigram tokenizer that needs far more than the machine
// has free beyond the ground margin (some 3.7 GiB for 32 MiB of token text,
// with 2 GiB free beyond a margin of 16 GiB) is refused before the program
// reads it, with the figure, and the program goes on: the chat falls back to
// the network and `model serve` fails; as a drafter, the model it drafts for
// serves without it. The machine has more free than that without the
// margin: the refusal is followed by the line that names the margin's
// setting, and on the drafter's road names the drafter. A smaller one of the
// same kind (some 460 MiB) loads under the same margin and answers.
TEST(ModelVocab, AVocabularyThatNeedsMoreMemoryThanTheMachineHasFreeIsRefusedBeforeItLoads) {
    const Machine machine{64, (16 + 2) << 10, 16};
    const std::vector<Case> cases = {
        {.name = "32 MiB of unigram token text, 2 GiB free beyond the margin",
         .model = unigram_model(32),
         .reason = {"the model's vocabulary needs more memory than this machine has free: reading it took ",
                    " GiB before the memory free beyond the ground margin of 16.0 GiB ran out (2.0 GiB when the "
                    "check began)"},
         .machine = machine,
         .hint = "the machine keeps 16.0 GiB free for itself (VELKOR_GROUND_MARGIN_GB); a smaller margin may let "
                 "this model load",
         .drafter_hint = "the machine keeps 16.0 GiB free for itself (VELKOR_GROUND_MARGIN_GB); a smaller margin "
                         "may let its drafter vocab-draft load"},
        {.name = "4 MiB of unigram token text, 2 GiB free beyond the margin",
         .model = unigram_model(4),
         .machine = machine},
    };
    for (const Case& c : cases) {
        check(c, Road::Chat);
        check(c, Road::Serve);
        if (!c.reason.empty()) check(c, Road::Drafter);
    }
}

// A load that the ground margin alone refuses (what it needs fits in what the
// machine has free) is followed by the line that names the margin kept and
// its setting; a load refused even without the margin (the budget keeps a
// quarter of the machine's memory) and a load that fits have no such line.
// A first load is refused at its file's check, before its vocabulary is
// measured: the margin "may let" it load.
TEST(ModelVocab, ARefusalThatTheMarginAloneCausesNamesItsSetting) {
    const std::string need = "Insufficient memory to load 'qwen3-0.6b': need ~";
    const std::vector<Case> cases = {
        {.name = "the margin alone refuses it",
         .model = hello_model(),
         .reason = {need, " MB, 0 MB available"},
         .machine = Machine{16, 10 << 10, 12},
         .admission = true,
         .hint = "the machine keeps 12.0 GiB free for itself (VELKOR_GROUND_MARGIN_GB); a smaller margin may let "
                 "this model load"},
        {.name = "refused even without the margin",
         .model = hello_model(),
         .reason = {need, " MB, 0 MB available"},
         .machine = Machine{16, 4 << 10, 12},
         .admission = true},
        {.name = "it fits", .model = hello_model(), .machine = Machine{16, 14 << 10, 8}},
    };
    for (const Case& c : cases) {
        check(c, Road::Chat);
        check(c, Road::Serve);
    }
}

// The list of files whose vocabulary passed, in a data root.
fs::path passed_list(const TempHome& home) { return home.velkor_home() / "cache" / "vocabulary-trials"; }

std::string read_text(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// The figure that the one entry of the list holds: the bytes that reading
// the vocabulary took. Nothing when the list is not of this build's form.
std::optional<std::uint64_t> remembered_bytes(const TempHome& home) {
    std::istringstream lines(read_text(passed_list(home)));
    std::string header, entry;
    if (!std::getline(lines, header) || header != "velkor vocabulary trials 4" || !std::getline(lines, entry)) {
        return std::nullopt;
    }
    return std::stoull(entry.substr(entry.rfind(' ') + 1));
}

// The same in whole MiB.
std::optional<std::uint64_t> remembered_mib(const TempHome& home) {
    const auto bytes = remembered_bytes(home);
    if (!bytes) return std::nullopt;
    return *bytes >> 20;
}

// Where a vocabulary's pass is remembered, what it takes is known before the
// load is first checked, and that check counts it with the file: the first
// refusal states the whole need, by whichever check stands in the way. On a
// machine of 1 GiB with 700 MiB available, a margin of 1 GiB used to refuse
// the file alone there, with a line saying that a smaller margin lets the
// model load, which the budget then refused; now the budget's share of 460
// MiB refuses the whole need of some 700 MiB, with no line on the margin. A small
// remembered vocabulary that the margin alone refuses "lets" the model load
// with a smaller margin, and at margin 0 it loads and answers.
TEST(ModelVocab, ARememberedVocabularyCountsFromTheFirstCheck) {
    struct Row {
        std::string name;
        TinyModelSpec model;
        Machine machine;
        std::uint64_t available_mb;  // what the refusal states as available
        std::optional<std::string> hint = std::nullopt;
        std::optional<Machine> and_then = std::nullopt;  // a run after the refusal, which loads
    };
    const Row rows[] = {
        {.name = "the budget's share has no room for the whole need",
         .model = unigram_model(6),  // some 700 MiB to read
         .machine = Machine{1, 700, 1},
         .available_mb = 460},
        {.name = "the margin alone stands in the way of the whole need",
         .model = hello_model(),
         .machine = Machine{16, 10 << 10, 12},
         .available_mb = 0,
         .hint = "the machine keeps 12.0 GiB free for itself (VELKOR_GROUND_MARGIN_GB); a smaller margin lets this "
                 "model load",
         .and_then = Machine{16, 10 << 10, 0}},
    };
    for (const Row& row : rows) {
        for (const Road road : {Road::Chat, Road::Serve}) {
            SCOPED_TRACE(row.name);
            auto home = std::make_shared<TempHome>();
            // First on a machine with room: the vocabulary passes and is
            // remembered with its figure.
            check({.name = "remembered", .model = row.model, .machine = Machine{64, (16 + 20) << 10, 16}},
                  Road::Serve, home);
            const auto vocabulary = remembered_bytes(*home);
            ASSERT_TRUE(vocabulary) << read_text(passed_list(*home));
            const std::uint64_t file = fs::file_size(home->velkor_home() / "models" / "qwen3-0.6b.gguf");
            const std::uint64_t need = file * 135 / 100 + *vocabulary;
            check({.name = "refused",
                   .model = row.model,
                   .reason = {fmt::format("Insufficient memory to load 'qwen3-0.6b': need ~{} MB, {} MB available "
                                          "(its vocabulary takes ~{} MB of that; the machine has 0 MiB free beyond "
                                          "its ground margin of {}.0 GiB)",
                                          need >> 20, row.available_mb, *vocabulary >> 20, row.machine.margin_gib)},
                   .machine = row.machine,
                   .admission = true,
                   .hint = row.hint},
                  road, home);
            if (row.and_then) {
                check({.name = "loads", .model = row.model, .machine = row.and_then, .hello = true}, road, home);
            }
        }
    }
}

// A remembered pass vouches for the file, not for the memory free now: a
// load counts what its vocabulary took, remembered or measured again, in its
// admission, and is refused with both figures when the machine no longer
// has room for it (another program took the memory since the trial), before
// the program reads the vocabulary; a sound one still loads under the same
// margin. An entry that an earlier build kept without the figure is tried
// again and then holds it. The machine's memory is a file in
// /proc/meminfo's form: first much free beyond the margin, when the file is
// first loaded and remembered, then 512 MiB.
TEST(ModelVocab, ALoadCountsWhatItsVocabularyTakesRememberedOrNot) {
    struct Row {
        std::string name;
        TinyModelSpec model;
        bool loads;
        bool earlier_entry = false;  // the list as an earlier build kept it
    };
    const Row rows[] = {
        // Some 700 MiB to read.
        {.name = "a remembered vocabulary that no longer fits", .model = unigram_model(6), .loads = false},
        {.name = "a sound remembered vocabulary", .model = hello_model(), .loads = true},
        {.name = "an entry without the figure, of a vocabulary that no longer fits",
         .model = unigram_model(6),
         .loads = false,
         .earlier_entry = true},
        {.name = "an entry without the figure, of a sound vocabulary",
         .model = hello_model(),
         .loads = true,
         .earlier_entry = true},
    };
    constexpr std::uint64_t kMargin = 16;  // GiB, as the machine's reserve of a quarter of 64 GiB
    for (const Row& row : rows) {
        for (const Road road : {Road::Chat, Road::Serve}) {
            SCOPED_TRACE(row.name + (road == Road::Chat ? ", chat" : ", model serve"));
            FakeNode node;
            node.on("velkor_listModelEndpoints").result(json::array({"other-model"}));
            auto home = std::make_shared<TempHome>();
            const fs::path models = home->velkor_home() / "models";
            fs::create_directories(models);
            write_tiny_gguf(models / "qwen3-0.6b.gguf", row.model);
            const fs::path meminfo = home->path() / "meminfo";
            const auto machine = [&](std::uint64_t free_mib) {
                write_meminfo(meminfo, std::uint64_t{64} << 30, (kMargin << 30) + (free_mib << 20));
            };
            const EnvVars env = {{"VELKOR_MODELS_DIR", models.string()},
                                 {"VELKOR_GPU_LAYERS", "0"},
                                 {"VELKOR_NOTHINK_MODELS", "qwen3-0.6b"},
                                 {"VELKOR_SKIP_MODEL_ADMISSION", std::nullopt},
                                 {"VELKOR_GROUND_MARGIN_GB", std::to_string(kMargin)},
                                 {"VELKOR_TEST_MEMINFO", meminfo.string()},
                                 {"NO_COLOR", "1"}};
            machine(20 << 10);
            const RunResult first = run_velkor({"model", "serve", "qwen3-0.6b"}, {.env = env, .home = home});
            ASSERT_EQ(first.status, 0) << first;
            const auto figure = remembered_mib(*home);
            ASSERT_TRUE(figure) << read_text(passed_list(*home));
            if (row.earlier_entry) {
                // Without the figure, under the list's earlier first line.
                std::istringstream lines(read_text(passed_list(*home)));
                std::string line, earlier = "velkor vocabulary trials 3\n";
                std::getline(lines, line);
                while (std::getline(lines, line)) earlier += line.substr(0, line.rfind(' ')) + "\n";
                std::ofstream(passed_list(*home), std::ios::trunc) << earlier;
            }
            machine(512);
            std::vector<std::string> args = {"model", "serve", "qwen3-0.6b"};
            if (road == Road::Chat)
                args = {"chat", "qwen3-0.6b", "--temperature", "0", "--max-tokens", "4", "--rpc", node.url()};
            const RunResult r = run_velkor(args, {.env = env, .input = "hi\n/exit\n", .home = home});
            EXPECT_FALSE(r.signaled()) << r;
            const std::string all = r.out + r.err;
            const auto remembered = remembered_mib(*home);
            if (row.loads) {
                EXPECT_TRUE(remembered) << "tried again, the list holds the figure: "
                                        << read_text(passed_list(*home));
                EXPECT_EQ(r.status, 0) << r;
                EXPECT_EQ(all.find("Insufficient memory"), std::string::npos) << r;
                EXPECT_NE(r.out.find(road == Road::Chat ? "Free (local)]" : "loaded successfully!"),
                          std::string::npos)
                    << r;
                continue;
            }
            // Remembered, or tried again and passed, the load's admission
            // refuses it with the figure it remembers. Tried again, its
            // trial may itself find that it does not fit (the sanitizers'
            // allocator takes more than the probe's limit for it): the
            // trial's refusal then says so, and nothing is remembered.
            std::vector<std::string> refusal = {
                "the model's vocabulary needs more memory than this machine has free: reading it took ",
                " (512 MiB when the check began)"};
            if (!row.earlier_entry || remembered) {
                ASSERT_TRUE(remembered) << read_text(passed_list(*home));
                EXPECT_GT(*remembered, 512U);
                refusal = {"Insufficient memory to load 'qwen3-0.6b': need ~",
                           " MB, 512 MB available (its vocabulary takes ~" + std::to_string(*remembered) +
                               " MB of that; the machine has 512 MiB free beyond its ground margin of 16.0 GiB)"};
            }
            EXPECT_TRUE(in_order(all, refusal)) << r;
            EXPECT_EQ(all.find("loaded successfully"), std::string::npos) << r;
            EXPECT_EQ(all.find("Free (local)]"), std::string::npos) << r;
            EXPECT_EQ(r.status, road == Road::Chat ? 0 : 1) << r;
        }
    }
}

}  // namespace
}  // namespace velkor::test
