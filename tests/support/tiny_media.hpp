#pragma once
// Small media files made in memory for the multimodal tests: a PNG image and
// a WAV recording, both written from scratch (no sample files).
#include <cstdint>
#include <vector>

namespace velkor::test {

// An RGB PNG of `width` x `height` pixels with a gradient picture (the
// compressed stream uses stored deflate blocks).
std::vector<std::uint8_t> tiny_png(std::uint32_t width, std::uint32_t height);

// A mono 16-bit PCM WAV of `samples` samples of a 440 Hz tone at 16 kHz.
std::vector<std::uint8_t> tiny_wav(std::uint32_t samples);

}  // namespace velkor::test
