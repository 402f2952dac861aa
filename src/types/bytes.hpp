#pragma once
// Byte strings shared by every layer, and the zero-on-release buffer used for
// secrets (private keys, seeds, derived keys, shared secrets).
#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace velkor::types {

using Bytes = std::vector<std::uint8_t>;
using ByteView = std::span<const std::uint8_t>;
using Bytes32 = std::array<std::uint8_t, 32>;

// Overwrites `size` bytes at `data` with zeros in a way the optimiser keeps.
void secure_zero(void* data, std::size_t size) noexcept;

// An allocator that zeroes the whole block it hands back (its full capacity,
// not only the used length) before freeing it. A vector growing moves its
// bytes to a new block and the old block is zeroed on the way out too.
template <class T>
struct ZeroingAllocator {
    using value_type = T;
    ZeroingAllocator() noexcept = default;
    template <class U>
    ZeroingAllocator(const ZeroingAllocator<U>&) noexcept {}
    T* allocate(std::size_t n) { return std::allocator<T>{}.allocate(n); }
    void deallocate(T* p, std::size_t n) noexcept {
        secure_zero(p, n * sizeof(T));
        std::allocator<T>{}.deallocate(p, n);
    }
    template <class U>
    bool operator==(const ZeroingAllocator<U>&) const noexcept { return true; }
};

// Secret bytes: released storage is always zeroed.
using SecureBytes = std::vector<std::uint8_t, ZeroingAllocator<std::uint8_t>>;

// A fixed-size secret that zeroes itself when it goes out of scope.
template <std::size_t N>
struct SecretArray {
    std::array<std::uint8_t, N> bytes{};
    SecretArray() = default;
    explicit SecretArray(const std::array<std::uint8_t, N>& b) : bytes(b) {}
    SecretArray(const SecretArray&) = default;
    SecretArray& operator=(const SecretArray&) = default;
    ~SecretArray() { secure_zero(bytes.data(), N); }
    std::uint8_t* data() noexcept { return bytes.data(); }
    const std::uint8_t* data() const noexcept { return bytes.data(); }
    static constexpr std::size_t size() noexcept { return N; }
    operator ByteView() const noexcept { return ByteView(bytes.data(), N); }
};

// Zeroes a buffer it does not own when it leaves scope (temporary copies).
class ScopedZero {
public:
    ScopedZero(void* data, std::size_t size) noexcept : data_(data), size_(size) {}
    template <class C>
    explicit ScopedZero(C& container) noexcept : ScopedZero(container.data(), container.size() * sizeof(*container.data())) {}
    ScopedZero(const ScopedZero&) = delete;
    ScopedZero& operator=(const ScopedZero&) = delete;
    ~ScopedZero() { secure_zero(data_, size_); }

private:
    void* data_;
    std::size_t size_;
};

inline ByteView as_bytes(std::string_view s) noexcept {
    return ByteView(reinterpret_cast<const std::uint8_t*>(s.data()), s.size());
}
inline Bytes to_bytes(std::string_view s) { return Bytes(s.begin(), s.end()); }
inline Bytes to_bytes(ByteView b) { return Bytes(b.begin(), b.end()); }
inline std::string to_string(ByteView b) { return std::string(b.begin(), b.end()); }

// Appends big-endian / little-endian integers and length-prefixed fields.
void put_u16_be(Bytes& out, std::uint16_t v);
void put_u32_be(Bytes& out, std::uint32_t v);
// Reads a big-endian number from four bytes; the caller checks the length.
std::uint32_t read_u32_be(const std::uint8_t* p) noexcept;
void put_u64_be(Bytes& out, std::uint64_t v);
void put_u64_le(Bytes& out, std::uint64_t v);
void put_u32_le(Bytes& out, std::uint32_t v);
void put_bytes(Bytes& out, ByteView b);
// 4-byte big-endian length, then the bytes.
void put_len_prefixed(Bytes& out, ByteView b);

}  // namespace velkor::types
