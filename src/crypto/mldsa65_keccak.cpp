/*
 * Computes the Keccak-f[1600] permutation and runs SHAKE sponges on top of it, one at a time or
 * four abreast. The round tables are built at compile time, and a single round template serves
 * both plain 64-bit lanes and vectors of four lanes. A Shake object must see its absorb calls
 * first, then one finalize, then squeezes, because position_ counts bytes in both phases. ShakeX4
 * does its absorbing and padding in the constructor, so only squeezing is left to the caller. Both
 * sponge classes wipe their state when destroyed.
 */
#include "crypto/mldsa65_keccak.hpp"

#include <openssl/crypto.h>

#include <cstring>
#include <utility>

namespace velkor::crypto::mldsa65_detail {
namespace {

// Round constants of the iota step: bit 2^j - 1 of round i is bit 0 of the
// LFSR x^8 + x^6 + x^5 + x^4 + 1 after j + 7i steps.
constexpr std::array<std::uint64_t, 24> make_round_constants() {
    std::array<std::uint64_t, 24> rc{};
    std::uint8_t lfsr = 1;
    bool bits[24 * 7] = {};
    for (int t = 0; t < 24 * 7; ++t) {
        bits[t] = (lfsr & 1) != 0;
        lfsr = (lfsr & 0x80) ? static_cast<std::uint8_t>((lfsr << 1) ^ 0x71) : static_cast<std::uint8_t>(lfsr << 1);
    }
    for (int round = 0; round < 24; ++round) {
        for (int j = 0; j < 7; ++j) {
            // Round 1 reads bits 7 to 13 of the sequence; those set are j = 1, 3 and 4, which land
            // on bit positions 1, 7 and 15 and give 0x8082.
            if (bits[j + 7 * round]) rc[round] |= std::uint64_t{1} << ((1u << j) - 1);
        }
    }
    return rc;
}

// Rotation offsets of the rho step, indexed x + 5y.
constexpr std::array<unsigned, 25> make_rotations() {
    std::array<unsigned, 25> r{};
    int x = 1, y = 0;
    // The walk starts at (1, 0) and reaches the 24 lanes other than (0, 0), whose offset stays 0.
    // Its first steps give lane 1 offset 1, then lane 10 offset 3.
    for (int t = 0; t < 24; ++t) {
        r[x + 5 * y] = static_cast<unsigned>(((t + 1) * (t + 2) / 2) % 64);
        int nx = y, ny = (2 * x + 3 * y) % 5;
        x = nx;
        y = ny;
    }
    return r;
}

// Destination of each lane under pi: lane (x, y) moves to (y, 2x + 3y).
constexpr std::array<unsigned, 25> make_pi() {
    std::array<unsigned, 25> p{};
    for (int x = 0; x < 5; ++x)
        for (int y = 0; y < 5; ++y) p[x + 5 * y] = static_cast<unsigned>(y + 5 * ((2 * x + 3 * y) % 5));
    return p;
}

constexpr auto kRoundConstants = make_round_constants();
constexpr auto kRotations = make_rotations();
constexpr auto kPi = make_pi();
static_assert(kRoundConstants[0] == 0x0000000000000001ull);
static_assert(kRoundConstants[1] == 0x0000000000008082ull);
static_assert(kRoundConstants[23] == 0x8000000080008008ull);
static_assert(kRotations[1] == 1 && kRotations[2] == 62 && kRotations[24] == 14);

// Lanes travel by reference between these always-inlined helpers, so no
// vector is ever passed by value across a call.
template <unsigned N, class V>
[[gnu::always_inline]] inline void rotl_into(V& dst, const V& v) {
    // Lane 0 has offset 0, and the general form would then shift a 64-bit lane right by 64, which
    // is undefined.
    if constexpr (N == 0) {
        dst = v;
    } else {
        dst = (v << N) | (v >> (64 - N));
    }
}

// The fold expands to one rotate-and-move per lane, with each offset a template argument. Lane 1,
// for example, is rotated by 1 and stored in b[10]. The arrays a and b must not overlap, since a
// later lane is still to be read when an earlier one is written.
template <class V, std::size_t... I>
[[gnu::always_inline]] inline void rho_pi(const V* a, V* b, std::index_sequence<I...>) {
    (rotl_into<kRotations[I]>(b[kPi[I]], a[I]), ...);
}

// theta, rho, pi, chi and iota with compile-time indices, so that the lanes
// stay in registers.
template <class V>
[[gnu::always_inline]] inline void keccak_rounds(V* a) {
    for (int round = 0; round < 24; ++round) {
        V c[5], d[5], b[25];
#pragma GCC unroll 5
        for (int x = 0; x < 5; ++x) c[x] = a[x] ^ a[x + 5] ^ a[x + 10] ^ a[x + 15] ^ a[x + 20];
#pragma GCC unroll 5
        for (int x = 0; x < 5; ++x) {
            rotl_into<1>(d[x], c[(x + 1) % 5]);
            d[x] ^= c[(x + 4) % 5];
        }
#pragma GCC unroll 25
        for (int i = 0; i < 25; ++i) a[i] ^= d[i % 5];
        rho_pi(a, b, std::make_index_sequence<25>{});
#pragma GCC unroll 5
        for (int y = 0; y < 25; y += 5) {
#pragma GCC unroll 5
            // Chi reads from b and writes to a, so every lane of a row is computed from the row's
            // old values.
            for (int x = 0; x < 5; ++x) a[y + x] = b[y + x] ^ (~b[y + (x + 1) % 5] & b[y + (x + 2) % 5]);
        }
        // With vector lanes the scalar constant is applied to all four elements, so the four
        // states stay in the same round.
        a[0] ^= kRoundConstants[round];
    }
}

typedef std::uint64_t V4 __attribute__((vector_size(32)));

// Transposes four states so that a[i] holds lane i of each, permutes them together and transposes
// back. Only this function is compiled for AVX2, so it may be called only after have_avx2() has
// returned true.
[[gnu::target("avx2")]] void keccak_x4_avx2(std::array<std::uint64_t, 25>* s) noexcept {
    V4 a[25];
    for (int i = 0; i < 25; ++i) a[i] = V4{s[0][i], s[1][i], s[2][i], s[3][i]};
    keccak_rounds(a);
    for (int i = 0; i < 25; ++i) {
        s[0][i] = a[i][0];
        s[1][i] = a[i][1];
        s[2][i] = a[i][2];
        s[3][i] = a[i][3];
    }
}

bool have_avx2() noexcept {
    static const bool yes = __builtin_cpu_supports("avx2");
    return yes;
}

// Assembles the lane byte by byte in little-endian order, so neither the host's byte order nor the
// alignment of p matters.
inline std::uint64_t load64(const std::uint8_t* p) noexcept {
    std::uint64_t v = 0;
    for (int i = 7; i >= 0; --i) v = (v << 8) | p[i];
    return v;
}

inline void store64(std::uint8_t* p, std::uint64_t v) noexcept {
    for (int i = 0; i < 8; ++i) p[i] = static_cast<std::uint8_t>(v >> (8 * i));
}

// Byte 135, the last of a 136-byte block, falls in lane 16 at shift 56.
inline void xor_byte(std::array<std::uint64_t, 25>& s, std::size_t index, std::uint8_t byte) noexcept {
    s[index / 8] ^= std::uint64_t{byte} << (8 * (index % 8));
}

inline std::uint8_t get_byte(const std::array<std::uint64_t, 25>& s, std::size_t index) noexcept {
    return static_cast<std::uint8_t>(s[index / 8] >> (8 * (index % 8)));
}

}  // namespace

void keccak_f1600(std::array<std::uint64_t, 25>& state) noexcept {
    keccak_rounds(state.data());
}

void keccak_f1600_x4(std::array<std::uint64_t, 25>* states) noexcept {
    if (have_avx2()) {
        keccak_x4_avx2(states);
    } else {
        for (int i = 0; i < 4; ++i) keccak_f1600(states[i]);
    }
}

template <std::size_t Rate>
Shake<Rate>::~Shake() {
    // OPENSSL_cleanse is used because a plain memset on a dying object may be optimized away.
    OPENSSL_cleanse(state_.data(), sizeof(state_));
}

template <std::size_t Rate>
void Shake<Rate>::absorb(std::span<const std::uint8_t> data) noexcept {
    const std::uint8_t* p = data.data();
    std::size_t n = data.size();
    while (n > 0) {
        // Whole blocks skip the bytewise path, but only when nothing is pending in the current
        // block.
        if (position_ == 0 && n >= Rate) {
            for (std::size_t i = 0; i < Rate / 8; ++i) state_[i] ^= load64(p + 8 * i);
            keccak_f1600(state_);
            p += Rate;
            n -= Rate;
            continue;
        }
        // With Rate 136, position_ 130 and 10 bytes left, 6 bytes fill the block, the state is
        // permuted, and the other 4 start the next block.
        std::size_t take = Rate - position_ < n ? Rate - position_ : n;
        for (std::size_t i = 0; i < take; ++i) xor_byte(state_, position_ + i, p[i]);
        position_ += take;
        p += take;
        n -= take;
        if (position_ == Rate) {
            keccak_f1600(state_);
            position_ = 0;
        }
    }
}

template <std::size_t Rate>
void Shake<Rate>::finalize() noexcept {
    // absorb leaves position_ below Rate, so there is always room for the padding. If only one
    // byte is free, both values fall on it and combine to 0x9F.
    xor_byte(state_, position_, 0x1F);
    xor_byte(state_, Rate - 1, 0x80);
    keccak_f1600(state_);
    position_ = 0;
}

template <std::size_t Rate>
void Shake<Rate>::squeeze_blocks(std::uint8_t* out, std::size_t blocks) noexcept {
    // Only called on a block boundary by the sampling code.
    for (std::size_t b = 0; b < blocks; ++b) {
        for (std::size_t i = 0; i < Rate / 8; ++i) store64(out + 8 * i, state_[i]);
        // Permuting after the copy keeps the next unread block ready in the state, which squeeze
        // relies on as well.
        keccak_f1600(state_);
        out += Rate;
    }
}

template <std::size_t Rate>
void Shake<Rate>::squeeze(std::uint8_t* out, std::size_t length) noexcept {
    while (length > 0) {
        if (position_ == 0 && length >= Rate) {
            squeeze_blocks(out, 1);
            out += Rate;
            length -= Rate;
            continue;
        }
        // A partial read leaves position_ inside the block, and the next call resumes there: 200
        // bytes at Rate 136 take one whole block and then 64 bytes.
        std::size_t take = Rate - position_ < length ? Rate - position_ : length;
        for (std::size_t i = 0; i < take; ++i) out[i] = get_byte(state_, position_ + i);
        position_ += take;
        out += take;
        length -= take;
        if (position_ == Rate) {
            keccak_f1600(state_);
            position_ = 0;
        }
    }
}

// The member definitions live in this source file, so only the rates instantiated here can be
// linked. Rates must be multiples of 8, as whole blocks are handled in 64-bit lanes.
template class Shake<168>;
template class Shake<136>;

void shake256(std::uint8_t* out, std::size_t length, std::initializer_list<std::span<const std::uint8_t>> parts) noexcept {
    Shake256 h;
    // No separator goes between parts, so the split does not affect the output; callers that need
    // distinct boundaries must encode them.
    for (auto part : parts) h.absorb(part);
    h.finalize();
    h.squeeze(out, length);
}

template <std::size_t Rate>
ShakeX4<Rate>::ShakeX4(const std::array<std::span<const std::uint8_t>, 4>& inputs) noexcept {
    for (int k = 0; k < 4; ++k) {
        auto& s = states_[k];
        const auto& in = inputs[k];
        for (std::size_t i = 0; i < in.size(); ++i) xor_byte(s, i, in[i]);
        // The input length must be at most Rate - 1, since the block is padded here without any
        // permutation in between.
        xor_byte(s, in.size(), 0x1F);
        xor_byte(s, Rate - 1, 0x80);
    }
}

template <std::size_t Rate>
ShakeX4<Rate>::~ShakeX4() {
    OPENSSL_cleanse(states_.data(), sizeof(states_));
}

template <std::size_t Rate>
void ShakeX4<Rate>::squeeze_block(std::array<std::uint8_t*, 4> out) noexcept {
    // The state after absorbing is permuted lazily, so that each squeeze
    // costs exactly one four-way permutation.
    keccak_f1600_x4(states_.data());
    // There is no position to track: each call writes Rate bytes to each of the four buffers, so
    // all must have room for a full block.
    for (int k = 0; k < 4; ++k) {
        for (std::size_t i = 0; i < Rate / 8; ++i) store64(out[k] + 8 * i, states_[k][i]);
    }
}

template class ShakeX4<168>;
template class ShakeX4<136>;

}  // namespace velkor::crypto::mldsa65_detail
