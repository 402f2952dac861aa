#pragma once
// SHAKE128 and SHAKE256 (FIPS 202) for the ML-DSA-65 code: an incremental
// sponge that squeezes whole blocks straight into the caller's buffer, which
// rejection sampling and mask expansion need and a one-shot XOF does not give.
#include <array>
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <span>

namespace velkor::crypto::mldsa65_detail {

void keccak_f1600(std::array<std::uint64_t, 25>& state) noexcept;

// Four independent Keccak-f[1600] permutations at once. Uses AVX2 where the
// processor has it, else runs the scalar permutation four times.
void keccak_f1600_x4(std::array<std::uint64_t, 25>* states) noexcept;

template <std::size_t Rate>
class Shake {
public:
    static constexpr std::size_t kRate = Rate;

    Shake() = default;
    Shake(const Shake&) = delete;
    Shake& operator=(const Shake&) = delete;
    ~Shake();

    void absorb(std::span<const std::uint8_t> data) noexcept;
    void absorb_byte(std::uint8_t byte) noexcept { absorb(std::span<const std::uint8_t>(&byte, 1)); }
    // Ends absorbing (SHAKE padding); squeezing starts at the first block.
    void finalize() noexcept;
    // Writes the next `blocks` whole blocks of output (Rate bytes each).
    void squeeze_blocks(std::uint8_t* out, std::size_t blocks) noexcept;
    // Writes the next `length` bytes of output.
    void squeeze(std::uint8_t* out, std::size_t length) noexcept;

private:
    std::array<std::uint64_t, 25> state_{};
    std::size_t position_ = 0;  // bytes absorbed into, or squeezed from, the current block
};

using Shake128 = Shake<168>;
using Shake256 = Shake<136>;

// One-shot SHAKE256 over the concatenation of `parts`.
void shake256(std::uint8_t* out, std::size_t length, std::initializer_list<std::span<const std::uint8_t>> parts) noexcept;

// Four SHAKE sponges run side by side over inputs of the same length, for
// the sampling steps that hash many short seeds (one permutation call moves
// all four lanes). Each input must be shorter than one block.
template <std::size_t Rate>
class ShakeX4 {
public:
    ShakeX4(const std::array<std::span<const std::uint8_t>, 4>& inputs) noexcept;
    ShakeX4(const ShakeX4&) = delete;
    ShakeX4& operator=(const ShakeX4&) = delete;
    ~ShakeX4();
    // Squeezes the next block of each of the four sponges into out[i].
    void squeeze_block(std::array<std::uint8_t*, 4> out) noexcept;

private:
    std::array<std::array<std::uint64_t, 25>, 4> states_{};
};

using Shake128X4 = ShakeX4<168>;
using Shake256X4 = ShakeX4<136>;

}  // namespace velkor::crypto::mldsa65_detail
