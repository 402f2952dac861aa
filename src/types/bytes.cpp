/*
 * Appends integers and byte strings to a buffer in byte orders fixed by shifts, whatever the
 * host's own, and wipes memory.
 */
#include "types/bytes.hpp"

#include <openssl/crypto.h>

namespace velkor::types {

void secure_zero(void* data, std::size_t size) noexcept {
    // An empty container may supply a null pointer, so that case does nothing. A plain memset just
    // before a free could be optimised away; OPENSSL_cleanse is not.
    if (data != nullptr && size != 0) OPENSSL_cleanse(data, size);
}

void put_u16_be(Bytes& out, std::uint16_t v) {
    out.push_back(static_cast<std::uint8_t>(v >> 8));
    out.push_back(static_cast<std::uint8_t>(v & 0xFF));
}
std::uint32_t read_u32_be(const std::uint8_t* p) noexcept {
    // The shifted bytes are widened first, since a byte is otherwise promoted to signed int, which
    // 0x80 << 24 does not fit. 00 00 01 02 reads as 258.
    return (std::uint32_t{p[0]} << 24) | (std::uint32_t{p[1]} << 16) | (std::uint32_t{p[2]} << 8) | p[3];
}
void put_u32_be(Bytes& out, std::uint32_t v) {
    for (int shift = 24; shift >= 0; shift -= 8) out.push_back(static_cast<std::uint8_t>(v >> shift));
}
void put_u64_be(Bytes& out, std::uint64_t v) {
    for (int shift = 56; shift >= 0; shift -= 8) out.push_back(static_cast<std::uint8_t>(v >> shift));
}
void put_u64_le(Bytes& out, std::uint64_t v) {
    // Low byte first: 258 appends 02 01 and then six zero bytes.
    for (int shift = 0; shift < 64; shift += 8) out.push_back(static_cast<std::uint8_t>(v >> shift));
}
void put_u32_le(Bytes& out, std::uint32_t v) {
    for (int shift = 0; shift < 32; shift += 8) out.push_back(static_cast<std::uint8_t>(v >> shift));
}
void put_bytes(Bytes& out, ByteView b) { out.insert(out.end(), b.begin(), b.end()); }
void put_len_prefixed(Bytes& out, ByteView b) {
    put_u32_be(out, static_cast<std::uint32_t>(b.size()));
    put_bytes(out, b);
}

}  // namespace velkor::types
