#pragma once
// Range test of a 32-byte big-endian scalar against a group order.
#include <cstdint>
#include <cstring>

namespace velkor::crypto {

// 1 <= v <= order - 1.
inline bool scalar_in_range(const std::uint8_t* v, const std::uint8_t (&order)[32]) {
    bool zero = true;
    for (int i = 0; i < 32; ++i) zero = zero && v[i] == 0;
    return !zero && std::memcmp(v, order, 32) < 0;
}

}  // namespace velkor::crypto
