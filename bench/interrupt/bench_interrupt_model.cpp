// The model of bench/interrupt/run.
//   bench_interrupt_model FILE     writes a 4-layer generated model with a
//                                  32k context and a ChatML template that
//                                  answers every turn with "Hello, world",
//                                  and prints the catalog id that
//                                  VELKOR_PREFER_SPECULATION=1 serves on a
//                                  single stream (a model with its own draft
//                                  head, no drafter and no projector)
#include <cstdio>
#include <exception>
#include <filesystem>

#include "catalog/catalog.hpp"
#include "support/tiny_gguf.hpp"

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: bench_interrupt_model FILE\n");
        return 2;
    }
    try {
        velkor::test::TinyModelSpec spec = velkor::test::tiny_hello_model();
        spec.n_layer = 4;
        spec.n_ctx_train = 32768;
        velkor::test::write_tiny_gguf(argv[1], spec);
        for (const auto& e : velkor::catalog::builtin_catalog()) {
            if (e.mtp_kind == velkor::catalog::SpeculativeKind::Mtp && !e.drafter_id && !e.mmproj) {
                std::printf("%s\n", e.id.c_str());
                return 0;
            }
        }
        std::fprintf(stderr, "bench_interrupt_model: no catalog model is served on a single stream\n");
    } catch (const std::exception& e) {
        std::fprintf(stderr, "bench_interrupt_model: %s\n", e.what());
    }
    return 1;
}
