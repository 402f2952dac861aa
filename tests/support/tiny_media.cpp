/*
 * Builds a PNG and a WAV byte by byte in vectors, without an image, audio or compression library.
 * The put_ helpers append to the caller's vector, big-endian for the PNG fields and little-endian
 * for the WAV fields and the deflate block lengths. tiny_png lays out the raw rows first, wraps
 * them in a zlib stream, then lets put_chunk frame header and stream with length and checksum.
 * tiny_wav derives the sizes in its header from the sample count before it writes the samples.
 */
#include "support/tiny_media.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <string_view>

namespace velkor::test {
namespace {

void put_be32(std::vector<std::uint8_t>& out, std::uint32_t v) {
    for (int shift = 24; shift >= 0; shift -= 8) out.push_back(static_cast<std::uint8_t>(v >> shift));
}
void put_le(std::vector<std::uint8_t>& out, std::uint32_t v, int bytes) {
    for (int i = 0; i < bytes; ++i) out.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
}
void put_text(std::vector<std::uint8_t>& out, std::string_view text) { out.insert(out.end(), text.begin(), text.end()); }

std::uint32_t crc32(const std::uint8_t* data, std::size_t n) {
    static const std::array<std::uint32_t, 256> table = [] {
        std::array<std::uint32_t, 256> t{};
        for (std::uint32_t i = 0; i < 256; ++i) {
            std::uint32_t c = i;
            for (int k = 0; k < 8; ++k) c = (c & 1U) != 0 ? 0xEDB88320U ^ (c >> 1) : c >> 1;
            t[i] = c;
        }
        return t;
    }();
    std::uint32_t c = 0xFFFFFFFFU;
    for (std::size_t i = 0; i < n; ++i) c = table[(c ^ data[i]) & 0xFFU] ^ (c >> 8);
    return c ^ 0xFFFFFFFFU;
}

// The length counts the body alone, while the CRC covers the type and the body, so start is taken
// after the length is written.
void put_chunk(std::vector<std::uint8_t>& out, std::string_view type, const std::vector<std::uint8_t>& body) {
    put_be32(out, static_cast<std::uint32_t>(body.size()));
    const std::size_t start = out.size();
    put_text(out, type);
    out.insert(out.end(), body.begin(), body.end());
    put_be32(out, crc32(out.data() + start, out.size() - start));
}

}  // namespace

std::vector<std::uint8_t> tiny_png(std::uint32_t width, std::uint32_t height) {
    std::vector<std::uint8_t> raw;  // filter byte 0, then RGB, per row
    for (std::uint32_t y = 0; y < height; ++y) {
        raw.push_back(0);
        for (std::uint32_t x = 0; x < width; ++x) {
            // Scales the column to 0..255: with width 3 the values are 0, 127, 255. The max keeps
            // a one-pixel width from dividing by zero.
            raw.push_back(static_cast<std::uint8_t>(x * 255 / std::max<std::uint32_t>(width - 1, 1)));
            raw.push_back(static_cast<std::uint8_t>(y * 255 / std::max<std::uint32_t>(height - 1, 1)));
            raw.push_back(static_cast<std::uint8_t>((x + y) % 2 == 0 ? 200 : 40));
        }
    }
    std::vector<std::uint8_t> z = {0x78, 0x01};  // zlib header, no preset dictionary
    std::size_t pos = 0;
    // A stored block holds at most 65535 bytes. The test comes last so that an empty picture still
    // gets one block with the final flag.
    do {
        const std::size_t n = std::min<std::size_t>(raw.size() - pos, 65535);
        z.push_back(pos + n == raw.size() ? 1 : 0);  // stored block, final flag
        put_le(z, static_cast<std::uint32_t>(n), 2);
        put_le(z, static_cast<std::uint32_t>(~n & 0xFFFFU), 2);
        z.insert(z.end(), raw.begin() + static_cast<std::ptrdiff_t>(pos), raw.begin() + static_cast<std::ptrdiff_t>(pos + n));
        pos += n;
    } while (pos < raw.size());
    std::uint32_t a = 1, b = 0;  // Adler-32 of the uncompressed data
    for (const std::uint8_t byte : raw) {
        a = (a + byte) % 65521U;
        b = (b + a) % 65521U;
    }
    put_be32(z, (b << 16) | a);

    std::vector<std::uint8_t> png = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    std::vector<std::uint8_t> header;
    put_be32(header, width);
    put_be32(header, height);
    header.insert(header.end(), {8, 2, 0, 0, 0});  // 8-bit RGB, deflate, no interlace
    put_chunk(png, "IHDR", header);
    put_chunk(png, "IDAT", z);
    put_chunk(png, "IEND", {});
    return png;
}

std::vector<std::uint8_t> tiny_wav(std::uint32_t samples) {
    constexpr std::uint32_t rate = 16000;
    std::vector<std::uint8_t> wav;
    put_text(wav, "RIFF");
    // The RIFF size leaves out its own eight leading bytes: 4 for "WAVE", 24 for the fmt chunk and
    // 8 for the data header make 36, plus two bytes a sample.
    put_le(wav, 36 + samples * 2, 4);
    put_text(wav, "WAVEfmt ");
    put_le(wav, 16, 4);         // fmt chunk size
    put_le(wav, 1, 2);          // PCM
    put_le(wav, 1, 2);          // mono
    put_le(wav, rate, 4);
    put_le(wav, rate * 2, 4);   // bytes per second
    put_le(wav, 2, 2);          // block align
    put_le(wav, 16, 2);         // bits per sample
    put_text(wav, "data");
    put_le(wav, samples * 2, 4);
    for (std::uint32_t i = 0; i < samples; ++i) {
        const double v = std::sin(2.0 * 3.14159265358979 * 440.0 * i / rate) * 8000.0;
        // Going through int16_t first gives negative samples their two's complement form: -1
        // becomes 0xFFFF.
        put_le(wav, static_cast<std::uint32_t>(static_cast<std::int16_t>(v)) & 0xFFFFU, 2);
    }
    return wav;
}

}  // namespace velkor::test
