/*
 * Picks the largest logits of a row by sorting indices instead of values, so each result keeps its
 * position.
 */
#include "sorvane/top_candidates.hpp"

#include <algorithm>
#include <bit>
#include <numeric>

namespace velkor::sorvane {
namespace {

// A key whose signed order is the IEEE 754 total order of the float.
std::int32_t total_order_key(float f) {
    const auto bits = std::bit_cast<std::int32_t>(f);
    // Flipping the low 31 bits of a negative float makes larger magnitudes sort lower; -0.0
    // becomes -1, just below the 0 of +0.0.
    return bits < 0 ? static_cast<std::int32_t>(bits ^ 0x7FFFFFFF) : bits;
}

}  // namespace

std::vector<std::pair<std::uint32_t, float>> top_candidates(std::span<const float> logits,
                                                            std::size_t k) {
    const std::size_t take = std::min(k, logits.size());
    std::vector<std::pair<std::uint32_t, float>> out;
    if (take == 0) return out;
    std::vector<std::uint32_t> idx(logits.size());
    std::iota(idx.begin(), idx.end(), 0U);
    // The index tie-break makes the order strict, so partial_sort, which is not stable, still
    // gives one defined result.
    const auto better = [&](std::uint32_t a, std::uint32_t b) {
        const std::int32_t ka = total_order_key(logits[a]);
        const std::int32_t kb = total_order_key(logits[b]);
        return ka != kb ? ka > kb : a < b;
    };
    std::partial_sort(idx.begin(), idx.begin() + static_cast<std::ptrdiff_t>(take), idx.end(),
                      better);
    out.reserve(take);
    for (std::size_t i = 0; i < take; ++i) out.emplace_back(idx[i], logits[idx[i]]);
    return out;
}

}  // namespace velkor::sorvane
