#pragma once
// The most likely candidates of one logits row.
#include <cstdint>
#include <span>
#include <utility>
#include <vector>

namespace velkor::sorvane {

// The min(k, n) largest logits, descending; equal logits in ascending index
// order; compared by the IEEE 754 total order. k = 0 gives an empty list.
std::vector<std::pair<std::uint32_t, float>> top_candidates(std::span<const float> logits,
                                                            std::size_t k);

}  // namespace velkor::sorvane
