// The prediction-head road: a tiny generated model of an architecture whose
// draft head this llama.cpp runs (a dense "qwen35" model with one multi-token
// prediction block after its layers), loaded with its head, drafting for
// itself in the batch engine and on a single stream. Its head drafts at
// random, so nearly every draft is rejected: what counts is that the head
// follows every batch the target decodes and the reply stays the target's.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <random>

#include <ggml.h>
#include <gguf.h>
#include <llama.h>

#include "model/log_capture.hpp"
#include "sorvane/engine.hpp"
#include "sorvane/llama_util.hpp"
#include "sorvane/speculative.hpp"
#include "support/temp_dir.hpp"
#include "support/tiny_gguf.hpp"

namespace velkor::sorvane {
namespace {

using model::testing::LogCapture;

// Stateless deleters, so the smart pointers below release each C handle on every way out, a thrown
// exception included.
struct GgufFree {
    void operator()(gguf_context* c) const noexcept { gguf_free(c); }
};
struct GgmlFree {
    void operator()(ggml_context* c) const noexcept { ggml_free(c); }
};
struct ModelFree {
    void operator()(llama_model* m) const noexcept { llama_model_free(m); }
};

// Writes a random-weight qwen35 model: a linear-attention layer, a
// full-attention layer and one prediction block, with the tokenizer of
// `vocab_from`.
void write_tiny_mtp_model(const std::filesystem::path& path, const std::filesystem::path& vocab_from) {
    // Two heads of width 32 make up the embedding of 64. HKV equals H, so keys and values have as
    // many heads as the queries.
    constexpr std::int64_t E = 64, H = 2, HKV = 2, HD = 32, F = 128;
    constexpr std::uint32_t trunk = 2;
    std::unique_ptr<gguf_context, GgufFree> out(gguf_init_empty());
    {
        // With no_alloc set and no tensor context asked for, only the metadata of the vocabulary
        // file is read; its weights stay on disk.
        gguf_init_params p{true, nullptr};
        std::unique_ptr<gguf_context, GgufFree> src(gguf_init_from_file(vocab_from.c_str(), p));
        if (!src) throw std::runtime_error("cannot read the vocabulary");
        gguf_set_kv(out.get(), src.get());
        // Walks from the last key down: a removal shifts the keys after it, so the indices still
        // to visit stay valid. The key is copied first because its text belongs to the entry being
        // removed.
        for (std::int64_t i = gguf_get_n_kv(out.get()) - 1; i >= 0; --i) {
            const std::string key = gguf_get_key(out.get(), i);
            if (key.rfind("tokenizer.", 0) != 0) gguf_remove_key(out.get(), key.c_str());
        }
    }
    // The row count of the embedding and output matrices comes from the copied token list, so both
    // fit the tokenizer whatever its size. The vocabulary file must hold that list.
    const auto V = static_cast<std::int64_t>(gguf_get_arr_n(out.get(), gguf_find_key(out.get(), "tokenizer.ggml.tokens")));
    gguf_context* g = out.get();
    gguf_set_val_str(g, "general.architecture", "qwen35");
    gguf_set_val_str(g, "general.name", "velkor tiny prediction-head model");
    gguf_set_val_u32(g, "qwen35.context_length", 4096);
    gguf_set_val_u32(g, "qwen35.embedding_length", E);
    // The count includes the prediction block: 3 blocks, of which the next key marks the last one
    // as the head, leaving blocks 0 and 1 as the ordinary layers.
    gguf_set_val_u32(g, "qwen35.block_count", trunk + 1);
    gguf_set_val_u32(g, "qwen35.nextn_predict_layers", 1);
    gguf_set_val_u32(g, "qwen35.feed_forward_length", F);
    gguf_set_val_u32(g, "qwen35.attention.head_count", H);
    gguf_set_val_u32(g, "qwen35.attention.head_count_kv", HKV);
    gguf_set_val_u32(g, "qwen35.attention.key_length", HD);
    gguf_set_val_u32(g, "qwen35.attention.value_length", HD);
    gguf_set_val_f32(g, "qwen35.attention.layer_norm_rms_epsilon", 1e-6F);
    gguf_set_val_u32(g, "qwen35.rope.dimension_count", HD);
    // The sections share out the rotated pairs of one head: 6 + 5 + 5 + 0 = 16, half of the head
    // width of 32. A change of HD needs new sections.
    const std::int32_t sections[4] = {6, 5, 5, 0};
    gguf_set_arr_data(g, "qwen35.rope.dimension_sections", GGUF_TYPE_INT32, sections, 4);
    gguf_set_val_f32(g, "qwen35.rope.freq_base", 10000.0F);
    gguf_set_val_u32(g, "qwen35.full_attention_interval", 2);  // layer 0 linear, layer 1 full attention
    gguf_set_val_u32(g, "qwen35.ssm.conv_kernel", 4);
    gguf_set_val_u32(g, "qwen35.ssm.inner_size", 64);
    gguf_set_val_u32(g, "qwen35.ssm.state_size", 32);
    gguf_set_val_u32(g, "qwen35.ssm.time_step_rank", 2);
    gguf_set_val_u32(g, "qwen35.ssm.group_count", 2);
    gguf_set_val_u32(g, "general.file_type", 0);

    // An upper bound, since the pool cannot grow: headers for 256 tensors (42 are added), 4 bytes
    // for each float, and 1 MiB to spare. Per block it allows 10 * E * E + 3 * E * F = 65536
    // floats; the largest, the prediction block, takes about 53600. Larger or additional matrices
    // need this sum checked again.
    std::size_t bytes = 256 * ggml_tensor_overhead() + 4 * static_cast<std::size_t>(2 * E * V + (trunk + 1) * (8 * E * E + 3 * E * F + 2 * E * E)) + (1 << 20);
    ggml_init_params ip{bytes, nullptr, false};
    std::unique_ptr<ggml_context, GgmlFree> ctx(ggml_init(ip));
    // A fixed seed repeats the same weights with the same standard library. Tensors draw from one
    // generator in the order they are added, so inserting a random one changes all random weights
    // after it; tensors of ones draw nothing.
    std::mt19937_64 rng(4242);
    std::normal_distribution<float> normal(0.0F, 1.0F);
    // Creates a tensor in the pool, fills it and registers it for writing. ne0 is the input width
    // and ne1 the number of outputs, ggml's order; ne1 == 1 makes a vector. The file entry refers
    // to the pool's data, so ctx must live until the file is written.
    const auto add = [&](const std::string& name, std::int64_t ne0, std::int64_t ne1, float scale, bool ones = false) {
        ggml_tensor* t = ne1 == 1 ? ggml_new_tensor_1d(ctx.get(), GGML_TYPE_F32, ne0)
                                  : ggml_new_tensor_2d(ctx.get(), GGML_TYPE_F32, ne0, ne1);
        ggml_set_name(t, name.c_str());
        auto* data = static_cast<float*>(t->data);
        for (std::int64_t i = 0; i < ne0 * ne1; ++i) data[i] = ones ? 1.0F : normal(rng) * scale;
        gguf_add_tensor(g, t);
    };
    // 1 / sqrt(64) = 0.125 keeps a sum over 64 inputs near unit size, so activations neither blow
    // up nor fade through the blocks. ffn_down takes 128 inputs and therefore scales by 1 /
    // sqrt(F).
    const float s = 1.0F / std::sqrt(static_cast<float>(E));
    add("token_embd.weight", E, V, 1.0F);
    add("output_norm.weight", E, 1, 0, true);
    add("output.weight", E, V, 0.1F);
    // Runs to trunk inclusive: 0 and 1 are the layers, 2 is the prediction block, which has the
    // same norms and feed-forward part.
    for (std::uint32_t l = 0; l <= trunk; ++l) {
        const std::string p = "blk." + std::to_string(l) + ".";
        add(p + "attn_norm.weight", E, 1, 0, true);
        add(p + "post_attention_norm.weight", E, 1, 0, true);
        add(p + "ffn_gate.weight", E, F, s);
        add(p + "ffn_up.weight", E, F, s);
        add(p + "ffn_down.weight", F, E, 1.0F / std::sqrt(static_cast<float>(F)));
        if (l == 0) {
            // Gated delta net: 2 key heads and 2 value heads of 32.
            constexpr std::int64_t key_dim = 64, value_dim = 64, heads = 2;
            // One matrix yields queries, keys and values together, 64 + 64 + 64 = 192 outputs. The
            // convolution below has one row for each of these 192 channels, and its width of 4
            // must match conv_kernel.
            add(p + "attn_qkv.weight", E, key_dim * 2 + value_dim, s);
            add(p + "attn_gate.weight", E, value_dim, s);
            add(p + "ssm_conv1d.weight", 4, key_dim * 2 + value_dim, 0.5F);
            add(p + "ssm_dt.bias", heads, 1, 0.1F);
            add(p + "ssm_a", heads, 1, 0.1F);
            add(p + "ssm_beta.weight", E, heads, s);
            add(p + "ssm_alpha.weight", E, heads, s);
            add(p + "ssm_norm.weight", 32, 1, 0, true);
            add(p + "ssm_out.weight", value_dim, E, s);
            continue;
        }
        // Twice the width of the keys, 128 against 64: this architecture takes the query and a
        // gate on the attention output from the same matrix.
        add(p + "attn_q.weight", E, HD * H * 2, s);
        add(p + "attn_k.weight", E, HD * HKV, s);
        add(p + "attn_v.weight", E, HD * HKV, s);
        add(p + "attn_output.weight", HD * H, E, s);
        add(p + "attn_q_norm.weight", HD, 1, 0, true);
        add(p + "attn_k_norm.weight", HD, 1, 0, true);
        // The prediction block is a full-attention block with an entry of its own: a token's
        // embedding and a hidden state, each normalized, are joined to 2 * E = 128 values and
        // projected back to 64.
        if (l == trunk) {
            add(p + "nextn.eh_proj.weight", 2 * E, E, s);
            add(p + "nextn.enorm.weight", E, 1, 0, true);
            add(p + "nextn.hnorm.weight", E, 1, 0, true);
        }
    }
    // The last argument is only_meta; false writes the weights along with the metadata.
    if (!gguf_write_to_file(g, path.c_str(), false)) throw std::runtime_error("cannot write " + path.string());
}

// The model file is generated once for the suite, and tests load it from the shared directory.
class PredictionHead : public ::testing::Test {
protected:
    // The order matters: the constructors run before other llama.cpp calls, and vocab.gguf must
    // exist before the head model copies its tokenizer.
    static void SetUpTestSuite() {
        run_llama_constructors();
        llama_log_set([](ggml_log_level, const char*, void*) {}, nullptr);
        llama_backend_init();
        dir_ = new test::TempDir();
        test::TinyModelSpec vocab;
        test::write_tiny_gguf(*dir_ / "vocab.gguf", vocab);
        write_tiny_mtp_model(*dir_ / "head.gguf", *dir_ / "vocab.gguf");
    }
    static void TearDownTestSuite() { delete dir_; }

    // A failed load gives a null pointer, not an exception, so callers check the result before
    // using it.
    static std::shared_ptr<llama_model> load(bool with_head) {
        llama_model_params mp = llama_model_default_params();
        mp.n_gpu_layers = 0;
        mp.load_mtp = with_head;
        return {llama_model_load_from_file((*dir_ / "head.gguf").c_str(), mp), ModelFree{}};
    }
    // Answers one prompt on a fresh engine and blocks until the reply is there. A draft_n of 0
    // turns the drafter off and gives the plain reply to compare with. The drafter is given no
    // model of its own, only the head kind.
    static EngineReply serve(const std::shared_ptr<llama_model>& model, std::uint8_t draft_n, const std::string& prompt,
                             std::uint32_t max_tokens) {
        EngineModel m;
        m.model = model.get();
        m.n_ctx = 2048;
        // The engine gets the raw pointer above; this shared reference keeps the model loaded for
        // as long as the engine holds it.
        m.keep_alive = model;
        EngineOptions opt;
        opt.slots = 2;
        opt.threads = 2;
        DrafterConfig d;
        d.present = draft_n != 0;
        d.kind = DrafterKind::MtpHead;
        d.draft_n = draft_n;
        auto engine = start_batch_engine("head", std::move(m), d, std::move(opt));
        auto [tx, rx] = make_reply_channel();
        GenerationParams p;
        // Greedy choice and a neutral repeat penalty take chance out of the reply, so the plain
        // and drafted runs can be compared.
        p.temperature = 0.0;
        p.max_tokens = max_tokens;
        p.repeat_penalty = 1.0F;
        send_engine_request(engine, EngineRequest{PromptInput{prompt}, p, {}, {}, std::move(tx)});
        return rx.get();
    }
    static test::TempDir* dir_;
};
test::TempDir* PredictionHead::dir_ = nullptr;

TEST_F(PredictionHead, LoadsWithItsHeadAndDraftsForItself) {
    const auto with_head = load(true);
    ASSERT_NE(with_head, nullptr) << "this llama.cpp no longer loads the generated prediction-head model";
    EXPECT_EQ(llama_model_n_layer_nextn(with_head.get()), 1);

    const std::string prompt = "Speculation with a head\n";
    const EngineReply plain = serve(with_head, 0, prompt, 48);
    // Created after the plain run, so the lines checked below come from the drafted one.
    LogCapture log("sorvane_runtime::batching");
    const EngineReply drafted = serve(with_head, 3, prompt, 48);
    // Proves that drafting was really on; a silent fall back to plain decoding would satisfy the
    // token count just as well.
    EXPECT_TRUE(log.contains("info batch engine for head: speculative decoding on (MTP head, up to 3 drafted tokens "
                             "per sequence)"));
    EXPECT_FALSE(log.contains("lost step")) << "the head must follow every batch";
    // A step can yield several tokens when drafts are accepted, yet the reply must end exactly at
    // the limit.
    EXPECT_EQ(drafted.completion_tokens, 48U);
    std::size_t same = 0;
    // Counts the common prefix in bytes, bounded by the shorter reply: "abcd" against "abxd" gives
    // 2. The number is only printed, since different batch shapes can change floating-point
    // rounding and tip a greedy choice between near-equal tokens.
    while (same < std::min(plain.content.size(), drafted.content.size()) && plain.content[same] == drafted.content[same]) {
        ++same;
    }
    std::printf("[ prediction head ] engine: %zu of %zu bytes agree with plain decoding\n", same, plain.content.size());

    LogCapture spec_log("sorvane_runtime::speculative");
    GenerationParams p;
    p.temperature = 0.0;
    p.max_tokens = 48;
    p.repeat_penalty = 1.0F;
    std::string error;
    const auto tokens = tokenize(llama_model_get_vocab(with_head.get()), prompt, true, true, error);
    ASSERT_TRUE(tokens) << error;
    // The same model is passed as target and as drafter, so the single stream also drafts from the
    // model's own head, without the batch engine.
    const EngineReply single =
        generate_speculative(with_head.get(), 2048, with_head.get(), 2048, 0, *tokens, p, nullptr, 3, nullptr);
    EXPECT_EQ(single.completion_tokens, 48U);
    for (const auto& line : spec_log.lines()) std::printf("[ prediction head ] single stream: %s\n", line.c_str());
}

}  // namespace
}  // namespace velkor::sorvane
