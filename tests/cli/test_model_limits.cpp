// The local model host at the edges of what llama.cpp takes: settings that
// make a context smaller or larger than asked for, prompts that sit between
// the context asked for and the one made, and model files whose headers or
// weights llama.cpp would abort or crash on, in one file or several. Every
// row runs the real program on a generated model and must end normally, with
// the program's own message: no signal and no llama.cpp assertion.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <functional>
#include <iterator>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include <ggml.h>
#include <gguf.h>

#include "catalog/catalog.hpp"
#include "command_case.hpp"
#include "support/fake_node.hpp"
#include "support/file_util.hpp"
#include "support/pty_driver.hpp"
#include "support/run_velkor.hpp"
#include "support/shared_cpu.hpp"
#include "support/tiny_gguf.hpp"

namespace velkor::test {
namespace {

namespace fs = std::filesystem;

const std::string& kChatMl = kTinyChatMl;
TinyModelSpec hello_model() { return tiny_hello_model(); }

// The line a crash in a call of the model `named_as`, in `files`, ends the program with.
std::string crash_report(const std::string& signal, const std::string& named_as, const std::string& files) {
    return "Error: llama.cpp crashed on " + signal + " while running the model " + named_as + " (" + files +
           "). The model file is the likely cause: it is damaged, or it asks for something this build of llama.cpp "
           "cannot do.";
}

// A first chat line that makes a prompt of `tokens` tokens (a token a byte;
// chat's system turn and the ChatML frame of both turns take 57).
std::string line_of(std::size_t tokens) { return std::string(tokens - 57, 'g'); }

const std::string kReply = "[AI] Hello, world\n";
const std::string kBadHeader = "Failed to load GGUF model 'qwen3-0.6b': ";

// A catalog model with its own draft head and no drafter: with
// VELKOR_PREFER_SPECULATION it is served on a single stream, not by the batch engine.
std::string single_stream_model() {
    for (const auto& e : catalog::builtin_catalog()) {
        if (e.mtp_kind == catalog::SpeculativeKind::Mtp && !e.drafter_id && !e.mmproj) return e.id;
    }
    return {};
}

// A catalog model that names its drafter.
const std::string kPaired = "qwen3.8-flash-next";

struct Row {
    std::string name;
    TinyModelSpec model = hello_model();
    EnvVars env;
    std::string input = "hi\n";
    std::vector<std::string> command = {"chat"};  // followed by the model id
    std::string expected;  // in standard output or standard error
    int status = 0;
    std::string model_id = "qwen3-0.6b";
    // Written beside the model, named by VELKOR_BATCH_SPECULATION, or under
    // the drafter id of the model's catalog entry.
    std::optional<TinyModelSpec> drafter;
    bool catalog_drafter = false;
    std::string drafter_reason;  // why the drafter failed to load, in its warning; empty: it loads
    // The load-time graph trial runs the model (and the drafter), as it does
    // where the machine has room for its child: the row's fault shows only
    // when a kernel computes. Otherwise the trial only builds the graphs.
    bool computes = false;
};

TinyModelSpec with(std::vector<std::pair<std::string, std::uint32_t>> keys) {
    TinyModelSpec spec = hello_model();
    spec.extra_u32 = std::move(keys);
    return spec;
}

TinyModelSpec with_f32(const std::string& key, float value) {
    TinyModelSpec spec = hello_model();
    spec.extra_f32 = {{key, value}};
    return spec;
}

TinyModelSpec with_str(const std::string& key, const std::string& value) {
    TinyModelSpec spec = hello_model();
    spec.extra_str = {{key, value}};
    return spec;
}

TinyModelSpec aligned_at(std::uint32_t alignment) {
    TinyModelSpec spec = hello_model();
    spec.alignment = alignment;
    return spec;
}

TinyModelSpec trained_on(std::uint32_t positions) {
    TinyModelSpec spec = hello_model();
    spec.n_ctx_train = positions;
    return spec;
}

// The model with one tensor stored in another type.
TinyModelSpec typed(const std::string& tensor, ggml_type type) {
    TinyModelSpec spec = hello_model();
    spec.tensor_types = {{tensor, static_cast<std::uint32_t>(type)}};
    return spec;
}

std::string cannot_multiply(const std::string& tensor, const std::string& type) {
    return tensor + " is " + type + ", which llama.cpp's CPU back end cannot multiply";
}

std::string f32_only(const std::string& tensor, const std::string& type) {
    return tensor + " is " + type + "; llama.cpp's CPU back end takes one-dimensional tensors in f32 only";
}

// The model with attention biases, rope frequency factors or experts, one
// tensor of them stored in another type.
TinyModelSpec biased(const std::string& tensor, ggml_type type) {
    TinyModelSpec spec = typed(tensor, type);
    spec.attention_biases = true;
    return spec;
}

TinyModelSpec with_rope_freqs(ggml_type type) {
    TinyModelSpec spec = typed("rope_freqs.weight", type);
    spec.rope_freqs = true;
    return spec;
}

TinyModelSpec with_experts(const std::string& tensor, ggml_type type) {
    TinyModelSpec spec = typed(tensor, type);
    spec.n_expert = 2;
    spec.n_expert_used = 1;
    return spec;
}

const std::string kRouter = "blk.0.ffn_gate_inp.weight";

// The model with attention heads of `size`, which the rope turns whole;
// without the rope's own key the count is the key length.
TinyModelSpec heads_of(std::uint32_t size, bool rope_key = true) {
    TinyModelSpec spec = hello_model();
    spec.head_dim = size;
    if (!rope_key) spec.removed_keys = {"llama.rope.dimension_count"};
    return spec;
}

std::string odd_rope(std::uint32_t count, const std::string& from = "llama.rope.dimension_count") {
    return "the rope dimension count is " + std::to_string(count) + " (" + from +
           "); llama.cpp's rope takes an even number";
}

// Models whose compute graph llama.cpp cannot build: query heads that the KV
// heads do not divide, a qwen3 rope count other than its head size.
TinyModelSpec grouped(std::uint32_t n_head, std::uint32_t n_head_kv) {
    TinyModelSpec spec = hello_model();
    spec.head_dim = 64;
    spec.n_head = n_head;
    spec.n_head_kv = n_head_kv;
    return spec;
}

std::string no_multiple(std::uint32_t n_head, std::uint32_t n_head_kv) {
    return "llama.cpp cannot build the model's compute graph: llama.attention.head_count is " +
           std::to_string(n_head) + ", which is no multiple of llama.attention.head_count_kv " +
           std::to_string(n_head_kv) + ": llama.cpp's attention gives each KV head a whole group of query heads";
}

TinyModelSpec qwen3_heads(std::uint32_t key_length, std::uint32_t rope) {
    TinyModelSpec spec = hello_model();
    spec.architecture = "qwen3";
    spec.head_dim = key_length;
    spec.extra_u32 = {{"qwen3.rope.dimension_count", rope}};
    return spec;
}

std::string rope_not_head(std::uint32_t rope, std::uint32_t head) {
    return "llama.cpp cannot build the model's compute graph: qwen3.rope.dimension_count is " + std::to_string(rope) +
           " where the head size (qwen3.attention.key_length) is " + std::to_string(head) +
           ": llama.cpp ropes the whole head of this architecture";
}

// A state-space model, one tensor of it stored in another type.
TinyModelSpec mamba(const std::string& tensor = {}, ggml_type type = GGML_TYPE_F32) {
    TinyModelSpec spec = hello_model();
    spec.architecture = "mamba";
    if (!tensor.empty()) spec.tensor_types = {{tensor, static_cast<std::uint32_t>(type)}};
    return spec;
}

// Models whose values only a computing kernel checks: heads of 128 in a
// width of 384, with a rope of sections or a rope count of their own (none:
// no rope key, the count is the head's).
TinyModelSpec heads_of_128(const std::string& architecture) {
    TinyModelSpec spec = hello_model();
    spec.architecture = architecture;
    spec.n_embd = 384;
    spec.n_head = spec.n_head_kv = 3;
    spec.head_dim = 128;
    return spec;
}

TinyModelSpec qwen2vl(std::vector<std::int32_t> sections) {
    TinyModelSpec spec = heads_of_128("qwen2vl");
    spec.rope_sections = std::move(sections);
    return spec;
}

TinyModelSpec stablelm(std::optional<std::uint32_t> rope) {
    TinyModelSpec spec = heads_of_128("stablelm");
    set_rope_dimension_count(spec, rope);
    return spec;
}

TinyModelSpec phi2(std::optional<std::uint32_t> rope) {
    TinyModelSpec spec = heads_of_128("phi2");
    set_rope_dimension_count(spec, rope);
    return spec;
}

// A rope count of 0, with which ggml's rope never ends, where the
// architecture ropes a part of each head.
std::string no_rope(const std::string& arch) {
    return arch + ".rope.dimension_count is 0; llama.cpp takes a rope count of 2 or more";
}

const std::string kCannotRun = "llama.cpp cannot run the model: ";

std::string sections_past_head(const std::string& sections, int sum) {
    return kCannotRun + "qwen2vl.rope.dimension_sections is " + sections + ", which adds up to " +
           std::to_string(sum) +
           " where the head size (qwen2vl.attention.key_length) is 128: llama.cpp's rope takes sections that add up "
           "to at most the head, one of the first three above 0";
}

std::string rope_past_head(std::uint32_t rope) {
    return kCannotRun + "stablelm.rope.dimension_count is " + std::to_string(rope) +
           " where the head size (stablelm.attention.key_length) is 128: llama.cpp's rope turns at most the whole "
           "head";
}

// A state-space model of no convolution or no time step rank.
TinyModelSpec mamba_of(std::optional<std::uint32_t> conv_kernel, std::optional<std::uint32_t> time_step_rank) {
    TinyModelSpec spec = hello_model();
    spec.architecture = "mamba";
    spec.ssm_conv_kernel = conv_kernel;
    spec.ssm_time_step_rank = time_step_rank;
    return spec;
}

const std::string kNoConvolution = "mamba.ssm.conv_kernel is 0; llama.cpp takes a convolution of 1 or more";
const std::string kNoTimeStep = "mamba.ssm.time_step_rank is 0; llama.cpp takes a time step rank of 1 or more";

std::string f32_kernel(const std::string& tensor, const std::string& type) {
    return tensor + " is " + type + "; llama.cpp's CPU back end takes the weights of its state-space kernels in f32 only";
}

// The model in two files, its block in the second ("tiny-00002-of-00002.gguf").
TinyModelSpec split_in_two(TinyModelSpec spec = hello_model()) {
    spec.shards = 2;
    return spec;
}

std::string fallback(const std::string& why) { return "Failed to load locally: " + why + ". Falling back to network."; }

std::string bad_header(const std::string& id, const std::string& why) {
    return "Failed to load GGUF model '" + id + "': " + why;
}

const std::string kRmsEps = "llama.attention.layer_norm_rms_epsilon";

std::string bad_eps(const std::string& shown) {
    return kRmsEps + " is " + shown + "; llama.cpp takes a finite value of 0 or more";
}

std::string bad_rope(const std::string& shown) {
    return "llama.rope.scaling.type is " + shown + "; llama.cpp takes none, linear, yarn or longrope";
}

std::string seats(std::uint64_t slots) {
    return "batch context init failed: " + std::to_string(slots) +
           " slots need as many sequences, and llama.cpp seats at most 256";
}

// A margin of memory, in GiB, that no machine has free.
const std::string kNoRoom = "1000000";

constexpr std::uint64_t kGiB = std::uint64_t{1} << 30;

// Whether the machine the program is shown has room to run a model's graphs
// beside its load (some 2 GiB for a tiny model), as the load-time graph
// trial reads it.
enum class Room { None, Enough };

// A home whose models folder holds the generated model `id`, and a node that
// serves none of its models, for a local chat or `model serve`.
struct ModelHost {
    FakeNode node;
    std::shared_ptr<TempHome> home = std::make_shared<TempHome>();
    fs::path models = home->velkor_home() / "models";
    fs::path file;  // the model's (first) file
    fs::path meminfo = home->path() / "meminfo";
    EnvVars env;

    ModelHost(const std::string& id, const TinyModelSpec& model, EnvVars extra, Room room = Room::None)
        : env(std::move(extra)) {
        node.on("velkor_listModelEndpoints").result(json::array({"other-model"}));
        fs::create_directories(models);
        // A split model (in two files) lies in a folder of its own, as the
        // store keeps one.
        file = model.shards > 1 ? models / id / "tiny-00001-of-00002.gguf" : models / (id + ".gguf");
        fs::create_directories(file.parent_path());
        write_tiny_gguf(file, model);
        env["VELKOR_MODELS_DIR"] = models.string();
        env["VELKOR_GPU_LAYERS"] = "0";
        env["VELKOR_NOTHINK_MODELS"] = id;
        env.try_emplace("VELKOR_SKIP_MODEL_ADMISSION", "1");
        // On a machine shown with 1 GiB free, the graph trial builds the
        // model's graphs without running them: the same trial on every
        // machine, and the cheaper one for a table of loads. A test whose
        // model's fault only a computing kernel finds shows it room.
        write_meminfo(meminfo, 32 * kGiB, (room == Room::Enough ? 16 : 1) * kGiB);
        env.try_emplace("VELKOR_TEST_MEMINFO", meminfo.string());
        env["NO_COLOR"] = "1";
    }
};

TEST(ModelLimits, SettingsPromptsAndHeadersLlamaCannotTakeEndWithTheProgramsMessage) {
    const std::string refused_window =
        "the conversation no longer fits the model's context window (a prompt of 358 tokens for a window of 256)";
    const std::string single = single_stream_model();
    ASSERT_FALSE(single.empty());
    const EnvVars single_road = {{"VELKOR_PREFER_SPECULATION", "1"}};
    const float nan = std::nanf("");
    const std::vector<Row> rows = {
        // A context smaller than the slot count: llama.cpp makes 256
        // positions, a batch of the size asked for and an output row per slot.
        {.name = "context 16", .env = {{"VELKOR_MAX_CONTEXT", "16"}}, .expected = kReply},
        {.name = "context 0 (read as 1)", .env = {{"VELKOR_MAX_CONTEXT", "0"}}, .expected = kReply},
        {.name = "64 slots on a batch of 32",
         .env = {{"VELKOR_MAX_SLOTS", "64"}, {"VELKOR_PHYSICAL_BATCH", "32"}},
         .expected = kReply},
        // Prompts longer than the context asked for and shorter than the one made.
        {.name = "context 32, a prompt of 60",
         .env = {{"VELKOR_MAX_CONTEXT", "32"}},
         .input = line_of(60) + "\n",
         .expected = kReply},
        {.name = "trained on 200, a prompt of 230", .model = trained_on(200), .input = line_of(230) + "\n",
         .expected = kReply},
        {.name = "trained on 200, a prompt of 358", .model = trained_on(200), .input = line_of(358) + "\n",
         .expected = refused_window},
        // More slots than llama.cpp has sequences: the load fails, naming the limit.
        {.name = "256 slots", .env = {{"VELKOR_MAX_SLOTS", "256"}}, .expected = kReply},
        {.name = "257 slots",
         .env = {{"VELKOR_MAX_SLOTS", "257"}},
         .expected = fallback(seats(257))},
        {.name = "300 slots", .env = {{"VELKOR_MAX_SLOTS", "300"}}, .expected = fallback(seats(300))},
        {.name = "4096 slots", .env = {{"VELKOR_MAX_SLOTS", "4096"}}, .expected = fallback(seats(4096))},
        {.name = "18446744073709551615 slots",
         .env = {{"VELKOR_MAX_SLOTS", "18446744073709551615"}},
         .expected = fallback(seats(18446744073709551615ULL))},
        // A physical batch beyond any context: the batch is the context's.
        {.name = "batch 2147483647", .env = {{"VELKOR_PHYSICAL_BATCH", "2147483647"}}, .expected = kReply},
        {.name = "batch 500000000", .env = {{"VELKOR_PHYSICAL_BATCH", "500000000"}}, .expected = kReply},
        {.name = "batch 18446744073709551615",
         .env = {{"VELKOR_PHYSICAL_BATCH", "18446744073709551615"}},
         .expected = kReply},
        // Headers llama.cpp asserts on.
        {.name = "block_count 0",
         .model = with({{"llama.block_count", 0}}),
         .expected = fallback(kBadHeader + "llama.block_count is 0; llama.cpp takes 1 to 512 layers")},
        {.name = "block_count 600",
         .model = with({{"llama.block_count", 600}}),
         .expected = fallback(kBadHeader + "llama.block_count is 600; llama.cpp takes 1 to 512 layers")},
        {.name = "block_count 600, model serve",
         .model = with({{"llama.block_count", 600}}),
         .input = "",
         .command = {"model", "serve"},
         .expected = "Error: Failed to load model: " + kBadHeader +
                     "llama.block_count is 600; llama.cpp takes 1 to 512 layers\n",
         .status = 1},
        {.name = "4 experts, 8 used",
         .model = with({{"llama.expert_count", 4}, {"llama.expert_used_count", 8}}),
         .expected = fallback(kBadHeader + "llama.expert_used_count is 8, more than the 4 experts")},
        {.name = "100000 experts",
         .model = with({{"llama.expert_count", 100000}, {"llama.expert_used_count", 8}}),
         .expected = fallback(kBadHeader + "llama.expert_count is 100000; llama.cpp takes at most 1024 experts")},
        {.name = "a token text twice",
         .model = [] {
             TinyModelSpec spec = hello_model();
             spec.extra_tokens = {"a"};  // the byte token of "a" is token 5 + 97
             return spec;
         }(),
         .expected = fallback(kBadHeader + "tokens 102 and 263 of tokenizer.ggml.tokens have the same text")},
        // Norm epsilons that ggml asserts on in the model's first step.
        {.name = "epsilon NaN", .model = with_f32(kRmsEps, nan), .expected = fallback(kBadHeader + bad_eps("nan"))},
        {.name = "epsilon -1", .model = with_f32(kRmsEps, -1.0F), .expected = fallback(kBadHeader + bad_eps("-1"))},
        {.name = "epsilon NaN, model serve",
         .model = with_f32(kRmsEps, nan),
         .input = "",
         .command = {"model", "serve"},
         .expected = "Error: Failed to load model: " + kBadHeader + bad_eps("nan") + "\n",
         .status = 1},
        {.name = "epsilon -1, model serve",
         .model = with_f32(kRmsEps, -1.0F),
         .input = "",
         .command = {"model", "serve"},
         .expected = "Error: Failed to load model: " + kBadHeader + bad_eps("-1") + "\n",
         .status = 1},
        {.name = "epsilon NaN, single stream",
         .model = with_f32(kRmsEps, nan),
         .env = single_road,
         .expected = fallback(bad_header(single, bad_eps("nan"))),
         .model_id = single},
        {.name = "epsilon -1, single stream",
         .model = with_f32(kRmsEps, -1.0F),
         .env = single_road,
         .expected = fallback(bad_header(single, bad_eps("-1"))),
         .model_id = single},
        // Rope scaling types llama.cpp has no name for (its names are lower case).
        {.name = "rope bogus",
         .model = with_str("llama.rope.scaling.type", "bogus"),
         .expected = fallback(kBadHeader + bad_rope("\"bogus\""))},
        {.name = "rope empty",
         .model = with_str("llama.rope.scaling.type", ""),
         .expected = fallback(kBadHeader + bad_rope("\"\""))},
        {.name = "rope Linear",
         .model = with_str("llama.rope.scaling.type", "Linear"),
         .expected = fallback(kBadHeader + bad_rope("\"Linear\""))},
        {.name = "rope YARN",
         .model = with_str("llama.rope.scaling.type", "YARN"),
         .expected = fallback(kBadHeader + bad_rope("\"YARN\""))},
        // Tensor data off ggml's 32-byte alignment cannot be mapped: the
        // file is read, with the default mapping setting.
        {.name = "alignment 1", .model = aligned_at(1), .expected = kReply},
        {.name = "alignment 2", .model = aligned_at(2), .expected = kReply},
        {.name = "alignment 4", .model = aligned_at(4), .expected = kReply},
        {.name = "alignment 8", .model = aligned_at(8), .expected = kReply},
        {.name = "alignment 16", .model = aligned_at(16), .expected = kReply},
        {.name = "alignment 16, mapping asked for",
         .model = aligned_at(16),
         .env = {{"VELKOR_USE_MMAP", "1"}},
         .expected = kReply},
        {.name = "alignment 1, single stream", .model = aligned_at(1), .env = single_road, .expected = kReply,
         .model_id = single},
        // Weights of a type that ggml's CPU back end cannot compute in their
        // role: the first step would crash or abort.
        {.name = "attn_q i32",
         .model = typed("blk.0.attn_q.weight", GGML_TYPE_I32),
         .expected = fallback(kBadHeader + cannot_multiply("blk.0.attn_q.weight", "i32"))},
        {.name = "attn_v i8",
         .model = typed("blk.0.attn_v.weight", GGML_TYPE_I8),
         .expected = fallback(kBadHeader + cannot_multiply("blk.0.attn_v.weight", "i8"))},
        {.name = "ffn_down q8_1",
         .model = typed("blk.0.ffn_down.weight", GGML_TYPE_Q8_1),
         .expected = fallback(kBadHeader + cannot_multiply("blk.0.ffn_down.weight", "q8_1"))},
        {.name = "output f64",
         .model = typed("output.weight", GGML_TYPE_F64),
         .expected = fallback(kBadHeader + cannot_multiply("output.weight", "f64"))},
        {.name = "attn_norm f16",
         .model = typed("blk.0.attn_norm.weight", GGML_TYPE_F16),
         .expected = fallback(kBadHeader + f32_only("blk.0.attn_norm.weight", "f16"))},
        {.name = "output_norm bf16",
         .model = typed("output_norm.weight", GGML_TYPE_BF16),
         .expected = fallback(kBadHeader + f32_only("output_norm.weight", "bf16"))},
        {.name = "token_embd i8",
         .model = typed("token_embd.weight", GGML_TYPE_I8),
         .expected = fallback(kBadHeader + "token_embd.weight is i8, from which llama.cpp's CPU back end cannot "
                                           "read token rows")},
        {.name = "token_embd q8_1",
         .model = typed("token_embd.weight", GGML_TYPE_Q8_1),
         .expected = fallback(kBadHeader + "token_embd.weight is q8_1, from which llama.cpp's CPU back end cannot "
                                           "read token rows")},
        {.name = "attn_q i32, model serve",
         .model = typed("blk.0.attn_q.weight", GGML_TYPE_I32),
         .input = "",
         .command = {"model", "serve"},
         .expected = "Error: Failed to load model: " + kBadHeader + cannot_multiply("blk.0.attn_q.weight", "i32") +
                     "\n",
         .status = 1},
        {.name = "attn_q i32, single stream",
         .model = typed("blk.0.attn_q.weight", GGML_TYPE_I32),
         .env = single_road,
         .expected = fallback(bad_header(single, cannot_multiply("blk.0.attn_q.weight", "i32"))),
         .model_id = single},
        {.name = "attn_norm f16, single stream",
         .model = typed("blk.0.attn_norm.weight", GGML_TYPE_F16),
         .env = single_road,
         .expected = fallback(bad_header(single, f32_only("blk.0.attn_norm.weight", "f16"))),
         .model_id = single},
        // Tensors of any name, told by their shape: every one-dimensional
        // tensor is f32, every other one can be multiplied.
        {.name = "attention biases in f32", .model = biased("blk.0.attn_q.bias", GGML_TYPE_F32), .expected = kReply},
        {.name = "attn_q.bias f16",
         .model = biased("blk.0.attn_q.bias", GGML_TYPE_F16),
         .expected = fallback(kBadHeader + f32_only("blk.0.attn_q.bias", "f16"))},
        {.name = "attn_output.bias q8_0",
         .model = biased("blk.0.attn_output.bias", GGML_TYPE_Q8_0),
         .expected = fallback(kBadHeader + f32_only("blk.0.attn_output.bias", "q8_0"))},
        {.name = "attn_v.bias bf16, single stream",
         .model = biased("blk.0.attn_v.bias", GGML_TYPE_BF16),
         .env = single_road,
         .expected = fallback(bad_header(single, f32_only("blk.0.attn_v.bias", "bf16"))),
         .model_id = single},
        {.name = "attn_k.bias f16, model serve",
         .model = biased("blk.0.attn_k.bias", GGML_TYPE_F16),
         .input = "",
         .command = {"model", "serve"},
         .expected = "Error: Failed to load model: " + kBadHeader + f32_only("blk.0.attn_k.bias", "f16") + "\n",
         .status = 1},
        {.name = "split in two, attn_q.bias f16 in the second file",
         .model = split_in_two(biased("blk.0.attn_q.bias", GGML_TYPE_F16)),
         .expected = fallback(kBadHeader + "tiny-00002-of-00002.gguf: " + f32_only("blk.0.attn_q.bias", "f16"))},
        {.name = "rope_freqs f32", .model = with_rope_freqs(GGML_TYPE_F32), .expected = kReply},
        {.name = "rope_freqs f16",
         .model = with_rope_freqs(GGML_TYPE_F16),
         .expected = fallback(kBadHeader + f32_only("rope_freqs.weight", "f16"))},
        {.name = "experts", .model = with_experts(kRouter, GGML_TYPE_F32), .expected = kReply},
        {.name = "router q8_0", .model = with_experts(kRouter, GGML_TYPE_Q8_0), .expected = kReply},
        {.name = "router q8_1",
         .model = with_experts(kRouter, GGML_TYPE_Q8_1),
         .expected = fallback(kBadHeader + cannot_multiply(kRouter, "q8_1"))},
        {.name = "router i16",
         .model = with_experts(kRouter, GGML_TYPE_I16),
         .expected = fallback(kBadHeader + cannot_multiply(kRouter, "i16"))},
        {.name = "router f64, single stream",
         .model = with_experts(kRouter, GGML_TYPE_F64),
         .env = single_road,
         .expected = fallback(bad_header(single, cannot_multiply(kRouter, "f64"))),
         .model_id = single},
        {.name = "ffn_down_exps i32",
         .model = with_experts("blk.0.ffn_down_exps.weight", GGML_TYPE_I32),
         .expected = fallback(kBadHeader + cannot_multiply("blk.0.ffn_down_exps.weight", "i32"))},
        // Heads the rope turns whole: an odd count stops ggml's rope.
        {.name = "heads of 126", .model = heads_of(126), .expected = kReply},
        {.name = "heads of 125", .model = heads_of(125), .expected = fallback(kBadHeader + odd_rope(125))},
        {.name = "heads of 1", .model = heads_of(1), .expected = fallback(kBadHeader + odd_rope(1))},
        {.name = "heads of 125 without a rope key",
         .model = heads_of(125, false),
         .expected = fallback(kBadHeader + odd_rope(125, "llama.attention.key_length, in place of "
                                                         "llama.rope.dimension_count"))},
        {.name = "heads of 1, single stream",
         .model = heads_of(1),
         .env = single_road,
         .expected = fallback(bad_header(single, odd_rope(1))),
         .model_id = single},
        {.name = "heads of 125, model serve",
         .model = heads_of(125),
         .input = "",
         .command = {"model", "serve"},
         .expected = "Error: Failed to load model: " + kBadHeader + odd_rope(125) + "\n",
         .status = 1},
        {.name = "64 heads of 1 in a width of 64, model serve",
         .model = [] {
             TinyModelSpec spec;
             spec.n_layer = 1;
             spec.n_head = spec.n_head_kv = 64;
             spec.removed_keys = {"llama.rope.dimension_count"};
             return spec;
         }(),
         .input = "",
         .command = {"model", "serve"},
         .expected = "Error: Failed to load model: " + kBadHeader +
                     odd_rope(1, "llama.embedding_length over 64 heads, in place of llama.rope.dimension_count") +
                     "\n",
         .status = 1},
        // Models that load and whose graph llama.cpp cannot build, or whose
        // state-space kernels cannot take a tensor's type.
        {.name = "grouped heads 4 over 2", .model = grouped(4, 2), .expected = kReply},
        {.name = "heads 4 over 3", .model = grouped(4, 3), .expected = fallback(kBadHeader + no_multiple(4, 3))},
        {.name = "heads 4 over 8, single stream",
         .model = grouped(4, 8),
         .env = single_road,
         .expected = fallback(bad_header(single, no_multiple(4, 8))),
         .model_id = single},
        {.name = "heads 6 over 4, model serve",
         .model = grouped(6, 4),
         .input = "",
         .command = {"model", "serve"},
         .expected = "Error: Failed to load model: " + kBadHeader + no_multiple(6, 4) + "\n",
         .status = 1},
        {.name = "qwen3 heads of 64", .model = qwen3_heads(64, 64), .expected = kReply},
        {.name = "qwen3 key length 63, rope 62",
         .model = qwen3_heads(63, 62),
         .expected = fallback(kBadHeader + rope_not_head(62, 63))},
        {.name = "qwen3 key length 130, rope 128, single stream",
         .model = qwen3_heads(130, 128),
         .env = single_road,
         .expected = fallback(bad_header(single, rope_not_head(128, 130))),
         .model_id = single},
        {.name = "mamba", .model = mamba(), .expected = kReply},
        {.name = "mamba ssm_conv1d f16",
         .model = mamba("blk.0.ssm_conv1d.weight", GGML_TYPE_F16),
         .expected = fallback(kBadHeader + f32_kernel("blk.0.ssm_conv1d.weight", "f16"))},
        {.name = "mamba ssm_a bf16, single stream",
         .model = mamba("blk.0.ssm_a", GGML_TYPE_BF16),
         .env = single_road,
         .expected = fallback(bad_header(single, f32_kernel("blk.0.ssm_a", "bf16"))),
         .model_id = single},
        // Values that only a kernel checks, when it computes: refused at
        // load, on either road; their neighbours run.
        {.name = "qwen2vl sections [16, 24, 24, 0]",
         .model = qwen2vl({16, 24, 24, 0}),
         .expected = kReply,
         .computes = true},
        {.name = "qwen2vl sections [0, 0, 0, 0]",
         .model = qwen2vl({0, 0, 0, 0}),
         .expected = fallback(kBadHeader + sections_past_head("[0, 0, 0, 0]", 0)),
         .computes = true},
        {.name = "qwen2vl sections [-8, 0, 0, 0]",
         .model = qwen2vl({-8, 0, 0, 0}),
         .expected = fallback(kBadHeader + sections_past_head("[-8, 0, 0, 0]", -8)),
         .computes = true},
        {.name = "qwen2vl sections [0, 0, 0, 32]",
         .model = qwen2vl({0, 0, 0, 32}),
         .expected = fallback(kBadHeader + sections_past_head("[0, 0, 0, 32]", 32)),
         .computes = true},
        {.name = "qwen2vl sections [1000, 1000, 1000, 0]",
         .model = qwen2vl({1000, 1000, 1000, 0}),
         .expected = fallback(kBadHeader + sections_past_head("[1000, 1000, 1000, 0]", 3000)),
         .computes = true},
        {.name = "qwen2vl sections [16, 24, 24, 0], single stream",
         .model = qwen2vl({16, 24, 24, 0}),
         .env = single_road,
         .expected = kReply,
         .model_id = single,
         .computes = true},
        {.name = "qwen2vl sections [0, 0, 0, 32], single stream",
         .model = qwen2vl({0, 0, 0, 32}),
         .env = single_road,
         .expected = fallback(bad_header(single, sections_past_head("[0, 0, 0, 32]", 32))),
         .model_id = single,
         .computes = true},
        {.name = "qwen2vl sections [1000, 1000, 1000, 0], model serve",
         .model = qwen2vl({1000, 1000, 1000, 0}),
         .input = "",
         .command = {"model", "serve"},
         .expected = "Error: Failed to load model: " + kBadHeader +
                     sections_past_head("[1000, 1000, 1000, 0]", 3000) + "\n",
         .status = 1,
         .computes = true},
        {.name = "stablelm without a rope count",
         .model = stablelm(std::nullopt),
         .expected = kReply,
         .computes = true},
        {.name = "stablelm rope 130",
         .model = stablelm(130),
         .expected = fallback(kBadHeader + rope_past_head(130)),
         .computes = true},
        {.name = "stablelm rope 256",
         .model = stablelm(256),
         .expected = fallback(kBadHeader + rope_past_head(256)),
         .computes = true},
        {.name = "stablelm without a rope count, single stream",
         .model = stablelm(std::nullopt),
         .env = single_road,
         .expected = kReply,
         .model_id = single,
         .computes = true},
        {.name = "stablelm rope 256, single stream",
         .model = stablelm(256),
         .env = single_road,
         .expected = fallback(bad_header(single, rope_past_head(256))),
         .model_id = single,
         .computes = true},
        {.name = "stablelm rope 0", .model = stablelm(0), .expected = fallback(kBadHeader + no_rope("stablelm"))},
        {.name = "stablelm rope 0, single stream",
         .model = stablelm(0),
         .env = single_road,
         .expected = fallback(bad_header(single, no_rope("stablelm"))),
         .model_id = single},
        {.name = "phi2 rope 32", .model = phi2(32), .expected = kReply},
        {.name = "phi2 without a rope count", .model = phi2(std::nullopt), .expected = kReply},
        {.name = "phi2 rope 32, single stream",
         .model = phi2(32),
         .env = single_road,
         .expected = kReply,
         .model_id = single},
        {.name = "phi2 rope 0", .model = phi2(0), .expected = fallback(kBadHeader + no_rope("phi2"))},
        {.name = "phi2 rope 0, single stream",
         .model = phi2(0),
         .env = single_road,
         .expected = fallback(bad_header(single, no_rope("phi2"))),
         .model_id = single},
        {.name = "phi2 rope 0, model serve",
         .model = phi2(0),
         .input = "",
         .command = {"model", "serve"},
         .expected = "Error: Failed to load model: " + kBadHeader + no_rope("phi2") + "\n",
         .status = 1},
        {.name = "mamba time step rank 0",
         .model = mamba_of(std::nullopt, 0),
         .expected = fallback(kBadHeader + kNoTimeStep)},
        {.name = "mamba convolution 0",
         .model = mamba_of(0, std::nullopt),
         .expected = fallback(kBadHeader + kNoConvolution)},
        {.name = "mamba convolution 0, single stream",
         .model = mamba_of(0, std::nullopt),
         .env = single_road,
         .expected = fallback(bad_header(single, kNoConvolution)),
         .model_id = single},
        // A model in several files: every file is checked.
        {.name = "split in two", .model = split_in_two(), .expected = kReply},
        {.name = "split in two, the second file at alignment 16",
         .model = [] {
             TinyModelSpec spec = split_in_two();
             spec.shard_alignment = 16;
             return spec;
         }(),
         .expected = kReply},
        {.name = "split in two, the second file at alignment 1, single stream",
         .model = [] {
             TinyModelSpec spec = split_in_two();
             spec.shard_alignment = 1;
             return spec;
         }(),
         .env = single_road,
         .expected = kReply,
         .model_id = single},
        {.name = "split in two, attn_q i32 in the second file",
         .model = split_in_two(typed("blk.0.attn_q.weight", GGML_TYPE_I32)),
         .expected = fallback(kBadHeader + "tiny-00002-of-00002.gguf: " +
                              cannot_multiply("blk.0.attn_q.weight", "i32"))},
        {.name = "split in two, attn_norm f16 in the second file, single stream",
         .model = split_in_two(typed("blk.0.attn_norm.weight", GGML_TYPE_F16)),
         .env = single_road,
         .expected = fallback(bad_header(single, "tiny-00002-of-00002.gguf: " +
                                                     f32_only("blk.0.attn_norm.weight", "f16"))),
         .model_id = single},
        // A drafter that llama.cpp would abort on is warned about; the
        // model serves without it.
        {.name = "drafter with block_count 0",
         .expected = kReply,
         .drafter = with({{"llama.block_count", 0}}),
         .drafter_reason = "llama.block_count is 0; llama.cpp takes 1 to 512 layers"},
        {.name = "drafter with epsilon NaN",
         .expected = kReply,
         .drafter = with_f32(kRmsEps, nan),
         .drafter_reason = bad_eps("nan")},
        {.name = "drafter with epsilon -1",
         .expected = kReply,
         .drafter = with_f32(kRmsEps, -1.0F),
         .drafter_reason = bad_eps("-1")},
        {.name = "drafter with attn_q i32",
         .expected = kReply,
         .drafter = typed("blk.0.attn_q.weight", GGML_TYPE_I32),
         .drafter_reason = cannot_multiply("blk.0.attn_q.weight", "i32")},
        {.name = "drafter with token_embd f64",
         .expected = kReply,
         .drafter = typed("token_embd.weight", GGML_TYPE_F64),
         .drafter_reason = "token_embd.weight is f64, from which llama.cpp's CPU back end cannot read token rows"},
        {.name = "drafter with attn_q.bias f16",
         .expected = kReply,
         .drafter = biased("blk.0.attn_q.bias", GGML_TYPE_F16),
         .drafter_reason = f32_only("blk.0.attn_q.bias", "f16")},
        {.name = "drafter with heads of 125",
         .expected = kReply,
         .drafter = heads_of(125),
         .drafter_reason = odd_rope(125)},
        {.name = "drafter with heads 4 over 3",
         .expected = kReply,
         .drafter = grouped(4, 3),
         .drafter_reason = no_multiple(4, 3)},
        {.name = "drafter qwen3 with key length 63, rope 62",
         .expected = kReply,
         .drafter = qwen3_heads(63, 62),
         .drafter_reason = rope_not_head(62, 63)},
        {.name = "drafter mamba with ssm_a f16",
         .expected = kReply,
         .drafter = mamba("blk.0.ssm_a", GGML_TYPE_F16),
         .drafter_reason = f32_kernel("blk.0.ssm_a", "f16")},
        {.name = "drafter qwen2vl with sections [16, 24, 24, 0]",
         .expected = kReply,
         .drafter = qwen2vl({16, 24, 24, 0}),
         .computes = true},
        {.name = "drafter qwen2vl with sections [-8, 0, 0, 0]",
         .expected = kReply,
         .drafter = qwen2vl({-8, 0, 0, 0}),
         .drafter_reason = sections_past_head("[-8, 0, 0, 0]", -8),
         .computes = true},
        {.name = "drafter qwen2vl with sections [0, 0, 0, 0]",
         .expected = kReply,
         .drafter = qwen2vl({0, 0, 0, 0}),
         .drafter_reason = sections_past_head("[0, 0, 0, 0]", 0),
         .computes = true},
        {.name = "drafter stablelm without a rope count",
         .expected = kReply,
         .drafter = stablelm(std::nullopt),
         .computes = true},
        {.name = "drafter stablelm with rope 130",
         .expected = kReply,
         .drafter = stablelm(130),
         .drafter_reason = rope_past_head(130),
         .computes = true},
        {.name = "drafter stablelm with rope 0",
         .expected = kReply,
         .drafter = stablelm(0),
         .drafter_reason = no_rope("stablelm")},
        {.name = "drafter phi2 with rope 32", .expected = kReply, .drafter = phi2(32)},
        {.name = "drafter phi2 with rope 0", .expected = kReply, .drafter = phi2(0), .drafter_reason = no_rope("phi2")},
        {.name = "drafter mamba with time step rank 0",
         .expected = kReply,
         .drafter = mamba_of(std::nullopt, 0),
         .drafter_reason = kNoTimeStep},
        // A drafter whose data cannot be mapped is read, and drafts.
        {.name = "drafter at alignment 1", .expected = kReply, .drafter = aligned_at(1)},
        {.name = "drafter at alignment 16", .expected = kReply, .drafter = aligned_at(16)},
        // The catalog's drafter, which the user never named: only its file is broken.
        {.name = "catalog drafter with epsilon NaN",
         .expected = kReply,
         .model_id = kPaired,
         .drafter = with_f32(kRmsEps, nan),
         .catalog_drafter = true,
         .drafter_reason = bad_eps("nan")},
        {.name = "catalog drafter with epsilon -1",
         .expected = kReply,
         .model_id = kPaired,
         .drafter = with_f32(kRmsEps, -1.0F),
         .catalog_drafter = true,
         .drafter_reason = bad_eps("-1")},
        {.name = "catalog drafter with epsilon NaN, single stream",
         .env = single_road,
         .expected = kReply,
         .model_id = kPaired,
         .drafter = with_f32(kRmsEps, nan),
         .catalog_drafter = true,
         .drafter_reason = bad_eps("nan")},
        {.name = "catalog drafter with epsilon -1, single stream",
         .env = single_road,
         .expected = kReply,
         .model_id = kPaired,
         .drafter = with_f32(kRmsEps, -1.0F),
         .catalog_drafter = true,
         .drafter_reason = bad_eps("-1")},
        {.name = "catalog drafter with attn_q i32, single stream",
         .env = single_road,
         .expected = kReply,
         .model_id = kPaired,
         .drafter = typed("blk.0.attn_q.weight", GGML_TYPE_I32),
         .catalog_drafter = true,
         .drafter_reason = cannot_multiply("blk.0.attn_q.weight", "i32")},
        {.name = "catalog drafter with router q8_1, single stream",
         .env = single_road,
         .expected = kReply,
         .model_id = kPaired,
         .drafter = with_experts(kRouter, GGML_TYPE_Q8_1),
         .catalog_drafter = true,
         .drafter_reason = cannot_multiply(kRouter, "q8_1")},
        {.name = "catalog drafter with rope_freqs f16",
         .expected = kReply,
         .model_id = kPaired,
         .drafter = with_rope_freqs(GGML_TYPE_F16),
         .catalog_drafter = true,
         .drafter_reason = f32_only("rope_freqs.weight", "f16")},
        {.name = "catalog drafter with heads 6 over 4, single stream",
         .env = single_road,
         .expected = kReply,
         .model_id = kPaired,
         .drafter = grouped(6, 4),
         .catalog_drafter = true,
         .drafter_reason = no_multiple(6, 4)},
        {.name = "catalog drafter mamba with ssm_conv1d bf16",
         .expected = kReply,
         .model_id = kPaired,
         .drafter = mamba("blk.0.ssm_conv1d.weight", GGML_TYPE_BF16),
         .catalog_drafter = true,
         .drafter_reason = f32_kernel("blk.0.ssm_conv1d.weight", "bf16")},
        {.name = "catalog drafter qwen2vl with sections [1000, 1000, 1000, 0], single stream",
         .env = single_road,
         .expected = kReply,
         .model_id = kPaired,
         .drafter = qwen2vl({1000, 1000, 1000, 0}),
         .catalog_drafter = true,
         .drafter_reason = sections_past_head("[1000, 1000, 1000, 0]", 3000),
         .computes = true},
        {.name = "catalog drafter stablelm with rope 256",
         .expected = kReply,
         .model_id = kPaired,
         .drafter = stablelm(256),
         .catalog_drafter = true,
         .drafter_reason = rope_past_head(256),
         .computes = true},
        {.name = "catalog drafter phi2 with rope 0, single stream",
         .env = single_road,
         .expected = kReply,
         .model_id = kPaired,
         .drafter = phi2(0),
         .catalog_drafter = true,
         .drafter_reason = no_rope("phi2")},
        {.name = "catalog drafter stablelm with rope 0",
         .expected = kReply,
         .model_id = kPaired,
         .drafter = stablelm(0),
         .catalog_drafter = true,
         .drafter_reason = no_rope("stablelm")},
        {.name = "catalog drafter with ffn_norm f16",
         .expected = kReply,
         .model_id = kPaired,
         .drafter = typed("blk.0.ffn_norm.weight", GGML_TYPE_F16),
         .catalog_drafter = true,
         .drafter_reason = f32_only("blk.0.ffn_norm.weight", "f16")},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        ModelHost host(row.model_id, row.model, row.env, row.computes ? Room::Enough : Room::None);
        const fs::path& models = host.models;
        EnvVars& env = host.env;
        std::string drafter_log;
        if (row.drafter) {
            fs::path drafter = models / "broken-draft.gguf";
            if (row.catalog_drafter) {
                const auto entry = catalog::find_catalog_entry(row.model_id);
                ASSERT_TRUE(entry && entry->drafter_id);
                drafter = models / (*entry->drafter_id + ".gguf");
            } else {
                env["VELKOR_BATCH_SPECULATION"] = drafter.string();
            }
            write_tiny_gguf(drafter, *row.drafter);
            drafter_log = row.drafter_reason.empty()
                                  ? row.model_id + ": batched speculation with drafter " + drafter.string()
                                  : row.model_id + ": drafter " + drafter.string() + " failed to load (" +
                                        row.drafter_reason + "); serving without speculation";
        }
        std::vector<std::string> args = row.command;
        args.push_back(row.model_id);
        // The node only says what it serves; `model serve` without --rpc
        // takes the local road.
        if (args.front() == "chat") args.insert(args.end(), {"--temperature", "0", "--rpc", host.node.url()});
        const RunResult r = run_velkor(args, {.env = env, .input = row.input + "/exit\n", .home = host.home});
        EXPECT_FALSE(r.signaled()) << r;
        EXPECT_FALSE(r.timed_out) << r;
        EXPECT_EQ(r.status, row.status) << r;
        const std::string all = r.out + r.err;
        EXPECT_EQ(all.find("GGML_ASSERT"), std::string::npos) << r;
        EXPECT_NE(all.find(row.expected), std::string::npos) << r;
        if (!drafter_log.empty()) {
            EXPECT_NE(r.err.find(drafter_log), std::string::npos) << r;
        }
    }
}

// Where the machine has no room to run a model beside its load beyond the
// margin that loads keep, the trial builds the model's graphs without
// running them, says why in a debug line, and the model loads: one of
// llama.cpp's most layers too, whose graphs take the most address space to
// build. With admission skipped no margin is kept, however large the
// setting: whether the graphs run depends on what the machine has free
// alone, and the line names no margin.
TEST(ModelLimits, WithoutRoomToRunTheModelTheTrialBuildsItsGraphsAlone) {
    // 512 layers of width 512, their zero matrices in IQ1_S: 0.3 MB a layer,
    // and a context of 512 positions, whose cache takes 0.5 MB a layer.
    TinyModelSpec deepest = hello_model();
    deepest.n_layer = 512;
    deepest.n_embd = 512;
    deepest.n_ff = 256;
    deepest.n_ctx_train = 512;
    deepest.weight_type = TinyWeightType::IQ1_S;
    const std::string built = "qwen3-0.6b: the compute graph trial builds the model's graphs without running them: "
                              "running it beside the model's load needs ";
    struct Machine {
        std::uint64_t total_gib;
        std::uint64_t available_gib;
    };
    struct GraphRow {
        std::string name;
        TinyModelSpec model;
        EnvVars env;
        Machine machine;
        std::optional<std::string> why;  // after `built` and the figure; none: the graphs run
    };
    const std::vector<GraphRow> rows = {
        {"one layer, admission skipped, 1 GiB free", hello_model(), {}, {32, 1}, " and the machine has 1.0 GiB free"},
        {"512 layers, admission skipped, 1 GiB free", deepest, {}, {32, 1}, " and the machine has 1.0 GiB free"},
        {"admission skipped under a margin no machine has free, 16 GiB free",
         hello_model(),
         {{"VELKOR_GROUND_MARGIN_GB", kNoRoom}},
         {32, 16},
         std::nullopt},
        {"admission kept, 1 GiB free beyond a margin of 19 GiB",
         hello_model(),
         {{"VELKOR_SKIP_MODEL_ADMISSION", std::nullopt}, {"VELKOR_GROUND_MARGIN_GB", "19"}},
         {64, 20},
         " and the machine has 1.0 GiB free beyond its margin of 19.0 GiB"},
    };
    for (const GraphRow& row : rows) {
        SCOPED_TRACE(row.name);
        ModelHost host("qwen3-0.6b", row.model, row.env);
        write_meminfo(host.meminfo, row.machine.total_gib * kGiB, row.machine.available_gib * kGiB);
        const RunResult r =
            run_velkor({"--verbose", "chat", "qwen3-0.6b", "--temperature", "0", "--rpc", host.node.url()},
                       {.env = host.env, .input = "hi\n/exit\n", .home = host.home});
        EXPECT_FALSE(r.signaled()) << r;
        EXPECT_EQ(r.status, 0) << r;
        EXPECT_NE(r.out.find(kReply), std::string::npos) << r;
        const std::size_t at = r.err.find(built);
        if (row.why) {
            ASSERT_NE(at, std::string::npos) << r;
            const std::size_t figure_end = r.err.find(" and ", at + built.size());
            const std::size_t line_end = r.err.find('\n', at);
            ASSERT_NE(figure_end, std::string::npos) << r;
            EXPECT_EQ(r.err.substr(figure_end, line_end - figure_end), *row.why) << r;
        } else {
            EXPECT_EQ(r.err.find("the compute graph trial builds the model's graphs without running them"),
                      std::string::npos)
                << r;
        }
        EXPECT_EQ(r.err.find("could not finish"), std::string::npos) << r;
    }
}

// On a processor that six busy processes share with it (as a machine under
// a heavy build shares its processors), the program gets about a seventh of
// the processor: a sound model's checks run on past their clock limits while
// they get CPU time, and pass, and the model loads and answers.
TEST(ModelLimits, OnAProcessorOthersShareASoundModelLoadsAndAnswers) {
    // The trial that runs the model, as on a machine with room for it.
    ModelHost host("qwen3-0.6b", hello_model(), {}, Room::Enough);
    const SharedCpu shared;
    const RunResult r = run_velkor({"chat", "qwen3-0.6b", "--temperature", "0", "--rpc", host.node.url()},
                                   {.env = host.env, .input = "hi\n/exit\n", .home = host.home});
    EXPECT_FALSE(r.signaled()) << r;
    EXPECT_EQ(r.status, 0) << r;
    EXPECT_NE(r.out.find(kReply), std::string::npos) << r;
    EXPECT_EQ((r.out + r.err).find("could not finish"), std::string::npos) << r;
}

// Where the first string `name` of a GGUF file's bytes ends, its length
// before it: a tensor info's dimension count, or a key's type.
std::size_t string_end(const std::string& bytes, const std::string& name) {
    std::string key(sizeof(std::uint64_t), '\0');
    const std::uint64_t length = name.size();
    std::memcpy(key.data(), &length, sizeof length);  // little-endian host
    key += name;
    const std::size_t at = bytes.find(key);
    if (at == std::string::npos) throw std::runtime_error("no string " + name);
    return at + key.size();
}

template <class T>
void poke(std::string& bytes, std::size_t at, T value) {
    std::memcpy(bytes.data() + at, &value, sizeof value);
}
template <class T>
T peek(const std::string& bytes, std::size_t at) {
    T value{};
    std::memcpy(&value, bytes.data() + at, sizeof value);
    return value;
}

// Rewrites the file with `change` made to its bytes.
void damage(const fs::path& file, const std::function<void(std::string&)>& change) {
    std::string bytes = read_file(file);
    change(bytes);
    write_fixture(file, bytes);
}

// Where the value of a metadata key lies, after the key and its type.
std::size_t value_at(const std::string& bytes, const std::string& key) {
    return string_end(bytes, key) + sizeof(std::uint32_t);
}

// Where a tensor info's fields lie: its dimensions, type and offset.
struct InfoFields {
    std::size_t dims, type, offset;
};
InfoFields fields_of(const std::string& bytes, const std::string& name) {
    const std::size_t at = string_end(bytes, name);
    const auto n_dims = peek<std::uint32_t>(bytes, at);
    const std::size_t type = at + 4 + 8 * n_dims;
    return {at + 4, type, type + 4};
}

// Rewrites the file with `edit` made to its metadata, its tensors as they were.
void edit_metadata(const fs::path& file, const std::function<void(gguf_context*)>& edit) {
    ggml_context* data = nullptr;
    gguf_context* in = gguf_init_from_file(file.c_str(), {false, &data});
    if (in == nullptr) throw std::runtime_error("cannot read " + file.string());
    gguf_context* out = gguf_init_empty();
    gguf_set_kv(out, in);
    edit(out);
    for (std::int64_t i = 0; i < gguf_get_n_tensors(in); ++i) {
        gguf_add_tensor(out, ggml_get_tensor(data, gguf_get_tensor_name(in, i)));
    }
    const bool written = gguf_write_to_file(out, file.c_str(), false);
    gguf_free(out);
    gguf_free(in);
    ggml_free(data);
    if (!written) throw std::runtime_error("cannot write " + file.string());
}

// Files that llama.cpp's own loader refuses: the refusal names the tensor or
// the key and what is wrong with it, in the program's words (never with
// the names of llama.cpp's functions, nor its "error loading model" heads).
TEST(ModelLimits, LlamaCppsOwnRefusalSaysWhy) {
    const std::string q = "blk.0.attn_q.weight";
    struct Refused {
        std::string name;
        TinyModelSpec model = hello_model();
        // Done to the (first) file of the model, or of its drafter.
        std::function<void(const fs::path&)> change;
        std::string cause;
        std::vector<std::string> command = {"chat"};
        bool drafter = false;  // the model's drafter is the one refused
    };
    const auto in_first = [](std::function<void(std::string&)> change) {
        return [change](const fs::path& file) { damage(file, change); };
    };
    const auto retype = [&](std::uint32_t type) {
        return in_first([&q, type](std::string& b) { poke(b, fields_of(b, q).type, type); });
    };
    const std::vector<Refused> rows = {
        {.name = "a type id ggml does not have",
         .change = retype(99),
         .cause = q + " has the type id 99, which ggml does not have (it has 0 to " +
                  std::to_string(GGML_TYPE_COUNT - 1) + ")"},
        {.name = "a type id ggml no longer has",
         .change = retype(4),
         .cause = q + " has the type id 4, a type that ggml has removed and no longer reads"},
        {.name = "a dimension too large",
         .change = in_first([&q](std::string& b) { poke<std::int64_t>(b, fields_of(b, q).dims + 8, 1LL << 30); }),
         .cause = q + " has the shape 320 x 1073741824, whose f32 data of 1374389534720 bytes does not fit in the "
                      "file's "},
        {.name = "a tensor of the wrong shape",
         .change = in_first([](std::string& b) {
             const std::size_t dims = fields_of(b, "blk.0.ffn_up.weight").dims;
             const auto ne0 = peek<std::int64_t>(b, dims), ne1 = peek<std::int64_t>(b, dims + 8);
             poke(b, dims, ne1);
             poke(b, dims + 8, ne0);
         }),
         .cause = "tensor 'blk.0.ffn_up.weight' has wrong shape; expected 320, 128, got 128, 320, 1, 1"},
        {.name = "a tensor offset out of place",
         .change = in_first([](std::string& b) {
             const std::size_t offset = fields_of(b, "output.weight").offset;
             poke(b, offset, peek<std::uint64_t>(b, offset) + 32);
         }),
         .cause = "the data of output.weight does not start where the data of output_norm.weight before it ends: "
                  "the file is damaged"},
        {.name = "a file cut short",
         .change = in_first([](std::string& b) { b.resize(b.size() - 64); }),
         .cause = "tensor 'blk.0.ffn_down.weight' data is not within the file bounds, model is corrupted or "
                  "incomplete"},
        {.name = "a shard missing",
         .model = split_in_two(),
         .change = [](const fs::path& file) { fs::remove(tiny_shard_path(file, 1, 2)); },
         .cause = "failed to open GGUF file '"},
        {.name = "a shard count the file names do not have",
         .model = split_in_two(),
         .change = in_first([](std::string& b) { poke<std::uint16_t>(b, value_at(b, "split.count"), 3); }),
         .cause = "invalid split file name: "},
        {.name = "a shard missing, model serve",
         .model = split_in_two(),
         .change = [](const fs::path& file) { fs::remove(tiny_shard_path(file, 1, 2)); },
         .cause = "failed to open GGUF file '",
         .command = {"model", "serve"}},
        {.name = "experts used given per layer",
         .model = with_experts(kRouter, GGML_TYPE_F32),
         .change =
             [](const fs::path& file) {
                 edit_metadata(file, [](gguf_context* g) {
                     const std::uint32_t used[] = {1, 1};
                     gguf_remove_key(g, "llama.expert_used_count");
                     gguf_set_arr_data(g, "llama.expert_used_count", GGUF_TYPE_UINT32, used, std::size(used));
                 });
             },
         .cause = "key llama.expert_used_count has wrong array length; expected 1, got 2"},
        {.name = "an end token id of another type",
         .change =
             [](const fs::path& file) {
                 edit_metadata(file, [](gguf_context* g) {
                     gguf_remove_key(g, "tokenizer.ggml.eos_token_id");
                     gguf_set_val_i32(g, "tokenizer.ggml.eos_token_id", kTinyImEnd);
                 });
             },
         .cause = "key tokenizer.ggml.eos_token_id has wrong type i32 but expected type u32"},
        {.name = "a drafter of a type id ggml does not have",
         .change = retype(99),
         .cause = q + " has the type id 99, which ggml does not have (it has 0 to " +
                  std::to_string(GGML_TYPE_COUNT - 1) + ")",
         .drafter = true},
    };
    for (const Refused& row : rows) {
        SCOPED_TRACE(row.name);
        ModelHost host("qwen3-0.6b", row.drafter ? hello_model() : row.model, {});
        const fs::path drafter = host.models / "broken-draft.gguf";
        if (row.drafter) {
            write_tiny_gguf(drafter, row.model);
            host.env["VELKOR_BATCH_SPECULATION"] = drafter.string();
        }
        row.change(row.drafter ? drafter : host.file);
        std::vector<std::string> args = row.command;
        args.push_back("qwen3-0.6b");
        const bool chat = args.front() == "chat";
        if (chat) args.insert(args.end(), {"--temperature", "0", "--rpc", host.node.url()});
        // A refused drafter leaves the model to answer on its own.
        const std::string input = !chat ? "" : row.drafter ? "hi\n/exit\n" : "/exit\n";
        const RunResult r = run_velkor(args, {.env = host.env, .input = input, .home = host.home});
        EXPECT_FALSE(r.signaled()) << r;
        EXPECT_EQ(r.status, chat ? 0 : 1) << r;
        std::string said = (chat ? "Failed to load locally: " : "Error: Failed to load model: ") + kBadHeader;
        if (row.drafter) {
            EXPECT_NE(r.out.find(kReply), std::string::npos) << r;
            said = "qwen3-0.6b: drafter " + drafter.string() + " failed to load (";
        }
        said += row.cause;
        EXPECT_EQ(r.err.find("llama_model_load"), std::string::npos) << r;
        EXPECT_EQ(r.err.find("gguf_init_from"), std::string::npos) << r;
        EXPECT_EQ(r.err.find("error loading model"), std::string::npos) << r;
        EXPECT_NE((r.out + r.err).find(said), std::string::npos) << r;
    }
}

// A check inside llama.cpp that fails names the files of the model whose
// call failed: a drafter's own file when the drafter's call fails within its
// target's turn, every file of a model split into several. Both models'
// attention is not causal, so llama.cpp takes no more tokens in one decode
// than its micro-batch (512), while the single-stream road decodes a prompt,
// and the drafter catches up on it, in batches four times that size: the
// first turn fits, the second, longer one fails llama.cpp's assertion.
TEST(ModelLimits, AFailedCheckNamesTheFilesOfTheModelWhoseCallFailed) {
    const std::string single = single_stream_model();
    ASSERT_FALSE(single.empty());
    const auto paired = catalog::find_catalog_entry(kPaired);
    ASSERT_TRUE(paired && paired->drafter_id);
    const std::string& drafter_id = *paired->drafter_id;
    TinyModelSpec not_causal = hello_model();
    not_causal.extra_bool = {{"llama.attention.causal", false}};
    struct Failing {
        std::string name;
        std::string model_id;
        TinyModelSpec model;
        std::optional<TinyModelSpec> drafter;  // the catalog's drafter, beside the model
        std::vector<std::string> files;        // the files the line names, in the models folder
        std::string named_as;                  // the id the line names them under
    };
    const std::vector<Failing> rows = {
        {.name = "a drafter's call within its target's turn",
         .model_id = kPaired,
         .model = hello_model(),
         .drafter = not_causal,
         .files = {drafter_id + ".gguf"},
         .named_as = drafter_id},
        {.name = "a model in two files",
         .model_id = single,
         .model = split_in_two(not_causal),
         .files = {single + "/tiny-00001-of-00002.gguf", single + "/tiny-00002-of-00002.gguf"},
         .named_as = single},
    };
    std::string second;
    for (int i = 0; i < 300; ++i) second += "go ";
    for (const Failing& row : rows) {
        SCOPED_TRACE(row.name);
        ModelHost host(row.model_id, row.model, {{"VELKOR_PREFER_SPECULATION", "1"}});
        if (row.drafter) write_tiny_gguf(host.models / (drafter_id + ".gguf"), *row.drafter);
        const RunResult r =
            run_velkor({"chat", row.model_id, "--temperature", "0", "--rpc", host.node.url()},
                       {.env = host.env, .input = "hi\n" + second + "\n/exit\n", .home = host.home});
        EXPECT_FALSE(r.signaled()) << r;
        EXPECT_EQ(r.status, 1) << r;
        EXPECT_NE(r.out.find(kReply), std::string::npos) << r;
        std::string files;
        for (const auto& f : row.files) files += (files.empty() ? "" : ", ") + (host.models / f).string();
        const std::string report = without_log_lines(r.err);
        EXPECT_TRUE(report.starts_with("Error: llama.cpp stopped on a failed check while running the model " +
                                       row.named_as + " (" + files + "): GGML_ASSERT("))
            << r;
        EXPECT_NE(report.find("non-causal attention requires n_ubatch >= n_tokens"), std::string::npos) << r;
        EXPECT_EQ(std::count(report.begin(), report.end(), '\n'), 1) << r;
    }
}

// A crash in a model's call names that model, on whichever thread llama.cpp
// ran into it: on the single stream with a drafter, the target's calls and
// the drafter's take turns on one thread, and ggml computes each one's graph
// on its worker threads too. Here a model file is cut short under the chat
// after the first turn: its weights are mapped from the file, so the next
// call that reads them, on any of those threads, raises SIGBUS.
TEST(ModelLimits, ACrashNamesTheModelWhoseCallRanOnEveryThread) {
    const auto paired = catalog::find_catalog_entry(kPaired);
    ASSERT_TRUE(paired && paired->drafter_id);
    const std::string& drafter_id = *paired->drafter_id;
    struct Cut {
        std::string name;
        TinyModelSpec model;
        std::string cut;                 // the file cut short, in the models folder
        std::vector<std::string> files;  // the files the line names
        std::string named_as;            // the id the line names them under
    };
    const std::vector<Cut> rows = {
        {"the target's file", hello_model(), kPaired + ".gguf", {kPaired + ".gguf"}, kPaired},
        {"the file of a target in two that holds its block", split_in_two(), kPaired + "/tiny-00002-of-00002.gguf",
         {kPaired + "/tiny-00001-of-00002.gguf", kPaired + "/tiny-00002-of-00002.gguf"}, kPaired},
        {"the drafter's file", hello_model(), drafter_id + ".gguf", {drafter_id + ".gguf"}, drafter_id},
    };
    for (const Cut& row : rows) {
        SCOPED_TRACE(row.name);
        ModelHost host(kPaired, row.model, {{"VELKOR_PREFER_SPECULATION", "1"}});
        write_tiny_gguf(host.models / (drafter_id + ".gguf"), hello_model());
        PtySession s({VELKOR_BINARY, "chat", kPaired, "--temperature", "0", "--rpc", host.node.url()},
                     make_env(host.env, host.home.get()), host.home->path());
        ASSERT_TRUE(s.expect("> ")) << s.output();
        s.send("hi\n");
        ASSERT_TRUE(s.expect("[AI] Hello, world")) << s.output();
        ASSERT_TRUE(s.expect("> ")) << s.output();
        fs::resize_file(host.models / row.cut, 0);
        s.send("again\n");
        const RunResult r = s.wait();
        EXPECT_EQ(r.status, 1) << r.out;
        std::string files;
        for (const auto& f : row.files) files += (files.empty() ? "" : ", ") + (host.models / f).string();
        // The whole line, which the terminal may end with a carriage return.
        const std::string report = crash_report("SIGBUS (a bus error)", row.named_as, files);
        const std::size_t at = r.out.find(report);
        ASSERT_NE(at, std::string::npos) << r.out;
        const std::string end = r.out.substr(at + report.size(), 2);
        EXPECT_TRUE(end == "\r\n" || end.starts_with("\n")) << r.out;
        EXPECT_EQ(r.out.find("Goodbye!"), std::string::npos) << r.out;
    }
}

}  // namespace
}  // namespace velkor::test
