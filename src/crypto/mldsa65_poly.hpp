#pragma once
// Polynomial arithmetic of ML-DSA-65 over Z_q[X]/(X^256 + 1): Montgomery
// reduction, the number-theoretic transform, rounding, and the bit packings
// of keys and signatures. Every routine that touches secret coefficients runs
// without branches or memory indices that depend on their values.
#include <array>
#include <cstddef>
#include <cstdint>

namespace velkor::crypto::mldsa65_detail {

inline constexpr int kN = 256;
inline constexpr std::int32_t kQ = 8380417;
inline constexpr int kK = 6;  // rows of A
inline constexpr int kL = 5;  // columns of A
inline constexpr int kEta = 4;
inline constexpr int kTau = 49;
inline constexpr std::int32_t kBeta = kTau * kEta;  // 196
inline constexpr std::int32_t kGamma1 = 1 << 19;
inline constexpr std::int32_t kGamma2 = (kQ - 1) / 32;  // 261888
inline constexpr int kOmega = 55;
inline constexpr int kD = 13;
inline constexpr std::size_t kCTildeBytes = 48;

inline constexpr std::size_t kT1PackedBytes = 320;  // 10 bits a coefficient
inline constexpr std::size_t kZPackedBytes = 640;   // 20 bits a coefficient
inline constexpr std::size_t kW1PackedBytes = 128;  // 4 bits a coefficient

struct Poly {
    alignas(64) std::int32_t c[kN];
};
using PolyVecL = std::array<Poly, kL>;
using PolyVecK = std::array<Poly, kK>;
using Matrix = std::array<PolyVecL, kK>;  // A[row][column], in the NTT domain

// q^-1 mod 2^32.
inline constexpr std::uint32_t kQInv = 58728449;
static_assert(static_cast<std::uint32_t>(kQ) * kQInv == 1u);

// a * 2^-32 mod q, in (-q, q) for |a| < 2^31 q.
inline std::int32_t montgomery_reduce(std::int64_t a) noexcept {
    const auto t = static_cast<std::int32_t>(static_cast<std::uint32_t>(static_cast<std::uint64_t>(a)) * kQInv);
    return static_cast<std::int32_t>((a - static_cast<std::int64_t>(t) * kQ) >> 32);
}

// A representative of a mod q in [-6283008, 6283008], for a below 2^31 - 2^22.
inline std::int32_t reduce32(std::int32_t a) noexcept {
    const std::int32_t t = (a + (1 << 22)) >> 23;
    return a - t * kQ;
}

// Adds q to a negative a.
inline std::int32_t caddq(std::int32_t a) noexcept {
    return a + ((a >> 31) & kQ);
}

// The standard representative in [0, q).
inline std::int32_t freeze(std::int32_t a) noexcept {
    return caddq(reduce32(a));
}

// Forward NTT in place; coefficients below q in absolute value in, below 9q out.
void ntt(Poly& a) noexcept;
// Inverse NTT in place, times 2^32; coefficients below q in absolute value in
// and out.
void invntt_tomont(Poly& a) noexcept;
// r = a * b * 2^-32, coefficient by coefficient.
void pointwise_montgomery(Poly& r, const Poly& a, const Poly& b) noexcept;
// r = sum over j of a[j] * b[j] * 2^-32, for the row-times-vector products.
void pointwise_acc_montgomery(Poly& r, const PolyVecL& a, const PolyVecL& b) noexcept;

void poly_reduce(Poly& a) noexcept;
void poly_caddq(Poly& a) noexcept;
void poly_freeze(Poly& a) noexcept;

// 1 when some coefficient (a centred value) has absolute value >= bound,
// without stopping early or branching on the coefficients.
std::uint32_t poly_exceeds(const Poly& a, std::int32_t bound) noexcept;

// Decompose for gamma2 = (q - 1) / 32: a in [0, q) -> (a1, a0) with
// a = a1 * 2 gamma2 + a0 mod q, a0 in (-gamma2, gamma2], a1 in [0, 15].
inline std::int32_t decompose(std::int32_t a, std::int32_t& a0) noexcept {
    const auto u = static_cast<std::uint32_t>(a);
    // m = floor((a + gamma2 - 1) / (2 gamma2)) in [0, 16]. 2 gamma2 = 2^9 * 1023,
    // and the division by 1023 is a multiplication by ceil(2^32 / 1023), exact
    // for every input here, so no division instruction (whose timing can
    // depend on its operands) is ever emitted.
    const std::uint32_t m =
        static_cast<std::uint32_t>((std::uint64_t{(u + kGamma2 - 1) >> 9} * 4198405u) >> 32);
    const std::uint32_t wrap = m >> 4;                           // 1 only for m == 16
    a0 = static_cast<std::int32_t>(u - m * (2 * kGamma2) - wrap);
    return static_cast<std::int32_t>(m & 15);
}

// Power2Round: a in [0, q) -> (a1, a0) with a = a1 2^13 + a0, a0 in (-2^12, 2^12].
inline std::int32_t power2round(std::int32_t a, std::int32_t& a0) noexcept {
    const std::int32_t a1 = (a + (1 << (kD - 1)) - 1) >> kD;
    a0 = a - (a1 << kD);
    return a1;
}

// UseHint for one coefficient (public values only).
inline std::int32_t use_hint(std::int32_t a, bool hint) noexcept {
    std::int32_t a0;
    const std::int32_t a1 = decompose(a, a0);
    if (!hint) return a1;
    return a0 > 0 ? (a1 + 1) & 15 : (a1 - 1) & 15;
}

void pack_t1(std::uint8_t* out, const Poly& t1) noexcept;
void unpack_t1(Poly& t1, const std::uint8_t* in) noexcept;
// z coefficients in (-gamma1, gamma1], stored as gamma1 - z in 20 bits.
void pack_z(std::uint8_t* out, const Poly& z) noexcept;
void unpack_z(Poly& z, const std::uint8_t* in) noexcept;
void pack_w1(std::uint8_t* out, const Poly& w1) noexcept;

}  // namespace velkor::crypto::mldsa65_detail
