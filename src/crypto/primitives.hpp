#pragma once
// Hashes, MACs, key derivation and randomness, all from OpenSSL.
#include <cstddef>

#include "types/bytes.hpp"
#include "types/digest.hpp"

namespace velkor::crypto {

using types::Bytes;
using types::Bytes32;
using types::ByteView;
using types::SecureBytes;

using types::sha256;
using types::Sha256;

// HMAC-SHA256.
Bytes32 hmac_sha256(ByteView key, ByteView data);

// HKDF-SHA256 (extract then expand) into `length` bytes.
SecureBytes hkdf_sha256(ByteView ikm, ByteView salt, ByteView info, std::size_t length);
// The two halves on their own.
SecureBytes hkdf_sha256_extract(ByteView salt, ByteView ikm);
SecureBytes hkdf_sha256_expand(ByteView prk, ByteView info, std::size_t length);

// Bytes from the operating system's random source (OpenSSL's DRBG seeded
// from it). Throws when no randomness can be had.
void fill_random(std::uint8_t* out, std::size_t size);
Bytes random_bytes(std::size_t size);

}  // namespace velkor::crypto
