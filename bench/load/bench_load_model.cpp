// The model of bench/load/run.
//   bench_load_model FILE    writes a generated model of qwen3-0.6b's shape
//                            (28 layers, width 1024, 16 query and 8 KV heads
//                            of 128, feed-forward 3072, Q8_0 weights, qwen2's
//                            vocabulary of 151k tokens) with random weights
#include <cstdio>
#include <exception>

#include "support/tiny_gguf.hpp"

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: bench_load_model FILE\n");
        return 2;
    }
    try {
        velkor::test::TinyModelSpec spec;
        spec.chat_template = velkor::test::kTinyChatMl;
        spec.architecture = "qwen3";
        spec.n_layer = 28;
        spec.n_embd = 1024;
        spec.n_head = 16;
        spec.n_head_kv = 8;
        spec.head_dim = 128;
        spec.n_ff = 3072;
        spec.n_ctx_train = 40960;
        spec.weight_type = velkor::test::TinyWeightType::Q8_0;
        spec.vocab_from = velkor::test::llama_vocab_dir() / "ggml-vocab-qwen2.gguf";
        velkor::test::write_tiny_gguf(argv[1], spec);
        return 0;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "bench_load_model: %s\n", e.what());
    }
    return 1;
}
