// ML-DSA-65 key generation, signing and verification, and BLS12-381 key
// generation. Signing runs over changing messages so that the figure is the
// average over the rejection loop's iteration counts, as it is for a
// randomised signer.
#include <benchmark/benchmark.h>

#include <array>
#include <cstdint>
#include <vector>

#include "crypto/bls12_381.hpp"
#include "crypto/mldsa65.hpp"

namespace {

using namespace velkor::crypto;

// Times four operations, each in its own Google Benchmark loop, on inputs that are the same from
// one run to the next. Both key generation loops turn a counter into a new seed per iteration,
// inside the timed part. Signing and verifying build their key pair before the loop, which keeps
// that cost out of their figures.
std::array<std::uint8_t, 32> seed_for(std::uint64_t i) {
    std::array<std::uint8_t, 32> seed{};
    // The counter goes in little-endian, so 258 gives bytes 2, 1, 0 and so on, and two different
    // counters never give the same seed.
    for (int b = 0; b < 8; ++b) seed[static_cast<std::size_t>(b)] = static_cast<std::uint8_t>(i >> (8 * b));
    seed[31] = 0xA5;
    return seed;
}

void BM_MlDsa65KeyGen(benchmark::State& state) {
    std::uint64_t i = 0;
    for (auto _ : state) {
        auto pair = ml_dsa65_from_seed(seed_for(i++));
        benchmark::DoNotOptimize(pair.verifying_key.data());
    }
}
BENCHMARK(BM_MlDsa65KeyGen)->Unit(benchmark::kMicrosecond);

void BM_MlDsa65Sign(benchmark::State& state) {
    const auto pair = ml_dsa65_from_seed(seed_for(1));
    std::vector<std::uint8_t> message(32, 0x11);
    std::uint64_t i = 0;
    for (auto _ : state) {
        ++i;
        // Overwrites only the first 8 of the 32 bytes; the counter is raised first, so the first
        // message begins with 1.
        for (int b = 0; b < 8; ++b) message[static_cast<std::size_t>(b)] = static_cast<std::uint8_t>(i >> (8 * b));
        auto signature = ml_dsa65_sign(pair, message);
        benchmark::DoNotOptimize(signature.data());
    }
}
BENCHMARK(BM_MlDsa65Sign)->Unit(benchmark::kMicrosecond);

void BM_MlDsa65Verify(benchmark::State& state) {
    const auto pair = ml_dsa65_from_seed(seed_for(2));
    const std::vector<std::uint8_t> message(32, 0x22);
    // Signed once before the loop, so each iteration checks the same key, message and signature.
    const auto signature = ml_dsa65_sign(pair, message);
    for (auto _ : state) {
        ml_dsa65_verify(pair.verifying_key, message, signature);
    }
}
BENCHMARK(BM_MlDsa65Verify)->Unit(benchmark::kMicrosecond);

void BM_BlsKeyGen(benchmark::State& state) {
    std::uint64_t i = 0;
    for (auto _ : state) {
        auto pair = bls_keypair_from_seed(seed_for(i++));
        benchmark::DoNotOptimize(pair.public_key.data());
    }
}
BENCHMARK(BM_BlsKeyGen)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
