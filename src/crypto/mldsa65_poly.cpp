/*
 * Builds the NTT root table at compile time and provides the transforms, products, reductions,
 * norm test and bit packings for polynomials of 256 coefficients. A product in the ring goes
 * through ntt on both factors, a pointwise product that leaves a factor 2^-32, then invntt_tomont,
 * whose factor 2^32 cancels it. Butterfly sums are not reduced on the way, so callers must respect
 * the input bounds of each step. The packers do not mask their input, so coefficients must already
 * be in range.
 */
#include "crypto/mldsa65_poly.hpp"

namespace velkor::crypto::mldsa65_detail {
namespace {

// Square-and-multiply. Both factors stay below q < 2^23, so each product is below 2^46 and fits in
// 64 bits.
constexpr std::int64_t pow_mod(std::int64_t base, unsigned exp) {
    std::int64_t result = 1;
    base %= kQ;
    while (exp > 0) {
        if (exp & 1) result = result * base % kQ;
        base = base * base % kQ;
        exp >>= 1;
    }
    return result;
}

// Mirrors the low eight bits: 1 becomes 128 and 3 becomes 192.
constexpr unsigned bit_reverse8(unsigned k) {
    unsigned r = 0;
    for (int i = 0; i < 8; ++i) r |= ((k >> i) & 1u) << (7 - i);
    return r;
}

// Powers of the 512th root of unity 1753 in bit-reversed order, in
// Montgomery form (times 2^32 mod q) and centred around zero.
constexpr std::array<std::int32_t, kN> make_zetas() {
    std::array<std::int32_t, kN> z{};
    const std::int64_t mont = (std::int64_t{1} << 32) % kQ;
    for (unsigned k = 0; k < kN; ++k) {
        std::int64_t v = mont * pow_mod(1753, bit_reverse8(k)) % kQ;
        // Centring halves the largest magnitude: 2^32 mod q is 4193792, above q / 2, so z[0] is
        // stored as -4186625.
        if (v > kQ / 2) v -= kQ;
        z[k] = static_cast<std::int32_t>(v);
    }
    return z;
}

constexpr auto kZetas = make_zetas();
// A 256th power of -1 means the order is exactly 512, which X^256 + 1 needs to split into linear
// factors.
static_assert(pow_mod(1753, 256) == kQ - 1, "1753 must be a primitive 512th root of unity");

// 2^64 / 256 mod q: undoes the 1/256 of the inverse transform and leaves the
// result in Montgomery form.
constexpr std::int32_t kInvNttScale = static_cast<std::int32_t>(pow_mod(2, 56));

}  // namespace

// Eight layers of butterflies. Each adds less than q to a magnitude, so inputs below q end below
// 9q without any reduction of the sums.
[[gnu::target_clones("avx2", "default")]] void ntt(Poly& poly) noexcept {
    std::int32_t* a = poly.c;
    unsigned k = 0;
    for (unsigned len = 128; len > 0; len >>= 1) {
        for (unsigned start = 0; start < kN; start += 2 * len) {
            // Pre-increment skips entry 0; the 1 + 2 + ... + 128 = 255 blocks use entries 1 to
            // 255.
            const std::int64_t zeta = kZetas[++k];
            for (unsigned j = start; j < start + len; ++j) {
                const std::int32_t t = montgomery_reduce(zeta * a[j + len]);
                // The upper half is written first because it still needs the old a[j].
                a[j + len] = a[j] - t;
                a[j] = a[j] + t;
            }
        }
    }
}

// Undoes the layers of ntt in reverse, reading the table backwards with negated roots. Sums can
// double in each of the eight layers, up to 256q = 2145386752, just under 2^31, so inputs must be
// below q.
[[gnu::target_clones("avx2", "default")]] void invntt_tomont(Poly& poly) noexcept {
    std::int32_t* a = poly.c;
    unsigned k = kN;
    for (unsigned len = 1; len < kN; len <<= 1) {
        for (unsigned start = 0; start < kN; start += 2 * len) {
            const std::int64_t zeta = -kZetas[--k];
            for (unsigned j = start; j < start + len; ++j) {
                const std::int32_t t = a[j];
                a[j] = t + a[j + len];
                a[j + len] = montgomery_reduce(zeta * (t - a[j + len]));
            }
        }
    }
    // Multiplying by 2^56 and reducing by 2^32 leaves 2^24 = 2^32 / 256, and brings each
    // coefficient back below q.
    for (int j = 0; j < kN; ++j) a[j] = montgomery_reduce(std::int64_t{kInvNttScale} * a[j]);
}

[[gnu::target_clones("avx2", "default")]] void pointwise_montgomery(Poly& r, const Poly& a, const Poly& b) noexcept {
    for (int i = 0; i < kN; ++i) r.c[i] = montgomery_reduce(std::int64_t{a.c[i]} * b.c[i]);
}

// Sums five products before a single reduction, so the sum must stay below 2^31 q. Factors below q
// and 9q give at most 45 q^2, well inside.
[[gnu::target_clones("avx2", "default")]] void pointwise_acc_montgomery(Poly& r, const PolyVecL& a,
                                                                        const PolyVecL& b) noexcept {
    for (int i = 0; i < kN; ++i) {
        std::int64_t acc = 0;
        for (int j = 0; j < kL; ++j) acc += std::int64_t{a[j].c[i]} * b[j].c[i];
        r.c[i] = montgomery_reduce(acc);
    }
}

void poly_reduce(Poly& a) noexcept {
    for (auto& x : a.c) x = reduce32(x);
}

// Reaches [0, q) only from inputs in (-q, q), such as the output of poly_reduce.
void poly_caddq(Poly& a) noexcept {
    for (auto& x : a.c) x = caddq(x);
}

void poly_freeze(Poly& a) noexcept {
    for (auto& x : a.c) x = freeze(x);
}

std::uint32_t poly_exceeds(const Poly& a, std::int32_t bound) noexcept {
    std::uint32_t over = 0;
    for (std::int32_t x : a.c) {
        // The mask is 0 or -1, and (x ^ -1) + 1 is -x, so this takes the absolute value without a
        // branch.
        const std::int32_t sign = x >> 31;
        const std::int32_t magnitude = (x ^ sign) - sign;
        // bound - 1 - |x| is negative exactly when |x| >= bound.
        over |= static_cast<std::uint32_t>(bound - 1 - magnitude) >> 31;
    }
    return over;
}

// Four 10-bit coefficients fill five bytes. Each must be in [0, 1023], or its high bits spill into
// its neighbour: 1023 and 1 start with bytes 0xFF, 0x07.
void pack_t1(std::uint8_t* out, const Poly& t1) noexcept {
    for (int i = 0; i < kN / 4; ++i) {
        const std::int32_t* c = t1.c + 4 * i;
        std::uint8_t* o = out + 5 * i;
        o[0] = static_cast<std::uint8_t>(c[0]);
        o[1] = static_cast<std::uint8_t>((c[0] >> 8) | (c[1] << 2));
        o[2] = static_cast<std::uint8_t>((c[1] >> 6) | (c[2] << 4));
        o[3] = static_cast<std::uint8_t>((c[2] >> 4) | (c[3] << 6));
        o[4] = static_cast<std::uint8_t>(c[3] >> 2);
    }
}

void unpack_t1(Poly& t1, const std::uint8_t* in) noexcept {
    for (int i = 0; i < kN / 4; ++i) {
        const std::uint8_t* b = in + 5 * i;
        std::int32_t* c = t1.c + 4 * i;
        c[0] = (b[0] | (b[1] << 8)) & 0x3FF;
        c[1] = ((b[1] >> 2) | (b[2] << 6)) & 0x3FF;
        c[2] = ((b[2] >> 4) | (b[3] << 4)) & 0x3FF;
        c[3] = ((b[3] >> 6) | (b[4] << 2)) & 0x3FF;
    }
}

// gamma1 - z maps gamma1 to 0 and -gamma1 + 1 to 2^20 - 1, so two values fill five bytes.
void pack_z(std::uint8_t* out, const Poly& z) noexcept {
    for (int i = 0; i < kN / 2; ++i) {
        const auto u0 = static_cast<std::uint32_t>(kGamma1 - z.c[2 * i]);
        const auto u1 = static_cast<std::uint32_t>(kGamma1 - z.c[2 * i + 1]);
        std::uint8_t* o = out + 5 * i;
        o[0] = static_cast<std::uint8_t>(u0);
        o[1] = static_cast<std::uint8_t>(u0 >> 8);
        // The middle byte is shared: the top four bits of u0 below, the low four bits of u1 above.
        o[2] = static_cast<std::uint8_t>((u0 >> 16) | (u1 << 4));
        o[3] = static_cast<std::uint8_t>(u1 >> 4);
        o[4] = static_cast<std::uint8_t>(u1 >> 12);
    }
}

// Every 20-bit pattern decodes into (-gamma1, gamma1], so nothing is rejected here; a tighter
// bound needs poly_exceeds.
void unpack_z(Poly& z, const std::uint8_t* in) noexcept {
    for (int i = 0; i < kN / 2; ++i) {
        const std::uint8_t* b = in + 5 * i;
        const std::uint32_t u0 = (b[0] | (b[1] << 8) | (std::uint32_t{b[2]} << 16)) & 0xFFFFF;
        const std::uint32_t u1 = ((b[2] >> 4) | (b[3] << 4) | (std::uint32_t{b[4]} << 12)) & 0xFFFFF;
        z.c[2 * i] = kGamma1 - static_cast<std::int32_t>(u0);
        z.c[2 * i + 1] = kGamma1 - static_cast<std::int32_t>(u1);
    }
}

// Needs values in [0, 15], as decompose returns; 3 and 10 pack to 0xA3.
void pack_w1(std::uint8_t* out, const Poly& w1) noexcept {
    for (int i = 0; i < kN / 2; ++i) out[i] = static_cast<std::uint8_t>(w1.c[2 * i] | (w1.c[2 * i + 1] << 4));
}

}  // namespace velkor::crypto::mldsa65_detail
