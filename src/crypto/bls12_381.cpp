#include "crypto/bls12_381.hpp"

#include <openssl/crypto.h>

#include <cstring>
#include <vector>

#include "crypto/primitives.hpp"

namespace velkor::crypto {
namespace {

using u64 = std::uint64_t;
using u128 = unsigned __int128;

// ---------------------------------------------------------------------------
// Multi-precision helpers (little-endian 64-bit limbs)

template <std::size_t N>
using Limbs = std::array<u64, N>;

template <std::size_t N>
constexpr Limbs<N> from_hex(const char* hex) {
    Limbs<N> out{};
    std::size_t len = 0;
    while (hex[len] != '\0') ++len;
    for (std::size_t i = 0; i < len; ++i) {
        const char ch = hex[len - 1 - i];
        const u64 digit = ch >= '0' && ch <= '9' ? static_cast<u64>(ch - '0') : static_cast<u64>(ch - 'a' + 10);
        out[i / 16] |= digit << (4 * (i % 16));
    }
    return out;
}

// r = a + b; returns the carry.
template <std::size_t N>
constexpr u64 add_n(Limbs<N>& r, const Limbs<N>& a, const Limbs<N>& b) {
    u64 carry = 0;
    for (std::size_t i = 0; i < N; ++i) {
        const u128 t = static_cast<u128>(a[i]) + b[i] + carry;
        r[i] = static_cast<u64>(t);
        carry = static_cast<u64>(t >> 64);
    }
    return carry;
}

// r = a - b; returns the borrow (0 or 1).
template <std::size_t N>
constexpr u64 sub_n(Limbs<N>& r, const Limbs<N>& a, const Limbs<N>& b) {
    u64 borrow = 0;
    for (std::size_t i = 0; i < N; ++i) {
        const u128 t = static_cast<u128>(a[i]) - b[i] - borrow;
        r[i] = static_cast<u64>(t);
        borrow = static_cast<u64>(t >> 64) & 1;
    }
    return borrow;
}

// r = mask ? a : b, mask all ones or zero.
template <std::size_t N>
constexpr void select_n(Limbs<N>& r, u64 mask, const Limbs<N>& a, const Limbs<N>& b) {
    for (std::size_t i = 0; i < N; ++i) r[i] = (a[i] & mask) | (b[i] & ~mask);
}

// All ones when a is zero, without branching on a.
template <std::size_t N>
constexpr u64 is_zero_mask(const Limbs<N>& a) {
    u64 acc = 0;
    for (u64 limb : a) acc |= limb;
    return ((acc | (0 - acc)) >> 63) - 1;
}

// (a + b) mod m for a, b < m, constant-time.
template <std::size_t N>
constexpr Limbs<N> add_mod(const Limbs<N>& a, const Limbs<N>& b, const Limbs<N>& m) {
    Limbs<N> sum{}, reduced{};
    const u64 carry = add_n(sum, a, b);
    const u64 borrow = sub_n(reduced, sum, m);
    // Keep the sum when it was already below m (borrow without carry).
    const u64 keep = 0 - (borrow & (carry ^ 1));
    Limbs<N> r{};
    select_n(r, keep, sum, reduced);
    return r;
}

// ---------------------------------------------------------------------------
// The base field F_p, in Montgomery form with R = 2^384.

constexpr auto kP = from_hex<6>(
    "1a0111ea397fe69a4b1ba7b6434bacd764774b84f38512bf6730d2a0f6b0f6241eabfffeb153ffffb9feffffffffaaab");
// (p - 1) / 2, for the sign of y in the compressed encoding.
constexpr Limbs<6> half_of(const Limbs<6>& a) {
    Limbs<6> r{};
    for (int i = 0; i < 6; ++i) r[i] = (a[i] >> 1) | (i < 5 ? a[i + 1] << 63 : 0);
    return r;
}
constexpr auto kPHalf = half_of(kP);
// The order r of G1.
constexpr auto kR = from_hex<4>("73eda753299d7d483339d80809a1d80553bda402fffe5bfeffffffff00000001");

// -p^-1 mod 2^64 by Newton iteration.
constexpr u64 make_p_inv() {
    u64 inv = 1;
    for (int i = 0; i < 7; ++i) inv *= 2 - kP[0] * inv;
    return 0 - inv;
}
constexpr u64 kPInv = make_p_inv();
static_assert(kP[0] * (0 - kPInv) == 1);

// 2^k mod p by doubling.
constexpr Limbs<6> pow2_mod_p(int k) {
    Limbs<6> r{};
    r[0] = 1;
    for (int i = 0; i < k; ++i) r = add_mod(r, r, kP);
    return r;
}
constexpr Limbs<6> kOne = pow2_mod_p(384);  // R mod p
constexpr Limbs<6> kR2 = pow2_mod_p(768);   // R^2 mod p

struct Fp {
    Limbs<6> v{};  // Montgomery form
};

Fp fp_add(const Fp& a, const Fp& b) {
    return Fp{add_mod(a.v, b.v, kP)};
}

Fp fp_sub(const Fp& a, const Fp& b) {
    Fp r;
    const u64 borrow = sub_n(r.v, a.v, b.v);
    Limbs<6> corrected{};
    add_n(corrected, r.v, kP);
    select_n(r.v, 0 - borrow, corrected, r.v);
    return r;
}

// Montgomery product a * b / R mod p (coarsely integrated operand scanning).
Fp fp_mul(const Fp& a, const Fp& b) {
    u64 t[8] = {};
    for (int i = 0; i < 6; ++i) {
        u64 carry = 0;
        for (int j = 0; j < 6; ++j) {
            const u128 x = static_cast<u128>(a.v[j]) * b.v[i] + t[j] + carry;
            t[j] = static_cast<u64>(x);
            carry = static_cast<u64>(x >> 64);
        }
        u128 x = static_cast<u128>(t[6]) + carry;
        t[6] = static_cast<u64>(x);
        t[7] = static_cast<u64>(x >> 64);

        const u64 m = t[0] * kPInv;
        x = static_cast<u128>(m) * kP[0] + t[0];
        carry = static_cast<u64>(x >> 64);
        for (int j = 1; j < 6; ++j) {
            x = static_cast<u128>(m) * kP[j] + t[j] + carry;
            t[j - 1] = static_cast<u64>(x);
            carry = static_cast<u64>(x >> 64);
        }
        x = static_cast<u128>(t[6]) + carry;
        t[5] = static_cast<u64>(x);
        t[6] = t[7] + static_cast<u64>(x >> 64);
    }
    Fp r;
    Limbs<6> lo{};
    for (int i = 0; i < 6; ++i) lo[i] = t[i];
    Limbs<6> reduced{};
    const u64 borrow = sub_n(reduced, lo, kP);
    // The result is below 2p; subtract p unless that borrows past the top limb.
    const u64 keep = 0 - (borrow & (t[6] ^ 1) & 1);
    select_n(r.v, keep, lo, reduced);
    return r;
}

Fp fp_from_limbs(const Limbs<6>& plain) {
    return fp_mul(Fp{plain}, Fp{kR2});
}

Limbs<6> fp_to_limbs(const Fp& a) {
    Limbs<6> one{};
    one[0] = 1;
    return fp_mul(a, Fp{one}).v;
}

// a^(p-2): the exponent is public, so the square-and-multiply schedule is too.
Fp fp_inverse(const Fp& a) {
    Limbs<6> e{};
    Limbs<6> two{};
    two[0] = 2;
    sub_n(e, kP, two);
    Fp result{kOne};
    for (int bit = 380; bit >= 0; --bit) {
        result = fp_mul(result, result);
        if ((e[bit / 64] >> (bit % 64)) & 1) result = fp_mul(result, a);
    }
    return result;
}

// ---------------------------------------------------------------------------
// G1: y^2 = x^3 + 4 in homogeneous projective coordinates. The complete
// addition law for a = 0 curves holds for every pair of inputs, the identity
// and equal points included, so the ladder below has no special cases.

struct Point {
    Fp x, y, z;
};

const Fp& b3() {
    static const Fp value = [] {
        Limbs<6> twelve{};
        twelve[0] = 12;
        return fp_from_limbs(twelve);
    }();
    return value;
}

Point point_add(const Point& p, const Point& q) {
    const Fp& k = b3();
    Fp t0 = fp_mul(p.x, q.x);
    Fp t1 = fp_mul(p.y, q.y);
    Fp t2 = fp_mul(p.z, q.z);
    Fp t3 = fp_mul(fp_add(p.x, p.y), fp_add(q.x, q.y));
    Fp t4 = fp_add(t0, t1);
    t3 = fp_sub(t3, t4);  // x1 y2 + x2 y1
    t4 = fp_mul(fp_add(p.y, p.z), fp_add(q.y, q.z));
    t4 = fp_sub(t4, fp_add(t1, t2));  // y1 z2 + y2 z1
    Fp x3 = fp_mul(fp_add(p.x, p.z), fp_add(q.x, q.z));
    Fp y3 = fp_sub(x3, fp_add(t0, t2));  // x1 z2 + x2 z1
    x3 = fp_add(t0, t0);
    t0 = fp_add(x3, t0);  // 3 x1 x2
    t2 = fp_mul(k, t2);   // 3b z1 z2
    Fp z3 = fp_add(t1, t2);
    t1 = fp_sub(t1, t2);
    y3 = fp_mul(k, y3);
    x3 = fp_mul(t4, y3);
    t2 = fp_mul(t3, t1);
    x3 = fp_sub(t2, x3);
    y3 = fp_mul(y3, t0);
    t1 = fp_mul(t1, z3);
    y3 = fp_add(t1, y3);
    t0 = fp_mul(t0, t3);
    z3 = fp_mul(z3, t4);
    z3 = fp_add(z3, t0);
    return Point{x3, y3, z3};
}

void fp_cswap(Fp& a, Fp& b, u64 mask) {
    for (int i = 0; i < 6; ++i) {
        const u64 d = (a.v[i] ^ b.v[i]) & mask;
        a.v[i] ^= d;
        b.v[i] ^= d;
    }
}

// Swaps a and b when bit is 1, by masking rather than branching.
void point_cswap(Point& a, Point& b, u64 bit) {
    const u64 mask = 0 - bit;
    fp_cswap(a.x, b.x, mask);
    fp_cswap(a.y, b.y, mask);
    fp_cswap(a.z, b.z, mask);
}

const Point& generator() {
    static const Point g{
        fp_from_limbs(from_hex<6>("17f1d3a73197d7942695638c4fa9ac0fc3688c4f9774b905a14e3a3f171bac586c55e83ff97a1aeffb3af00adb22c6bb")),
        fp_from_limbs(from_hex<6>("08b3f481e3aaa0f1a09e30ed741d8ae4fcf5e095d5d00af600db18cb2c04b3edd03cc744a2888ae40caa232946c5e7e1")),
        Fp{kOne}};
    return g;
}

// k * P by a Montgomery ladder over all 255 bit positions of the scalar:
// the same additions and swaps happen whatever the scalar's value.
Point scalar_mul(const Limbs<4>& k, const Point& p) {
    Point r0{Fp{}, Fp{kOne}, Fp{}};  // the identity (0 : 1 : 0)
    Point r1 = p;
    for (int bit = 254; bit >= 0; --bit) {
        const u64 b = (k[bit / 64] >> (bit % 64)) & 1;
        point_cswap(r0, r1, b);
        r1 = point_add(r0, r1);
        r0 = point_add(r0, r0);
        point_cswap(r0, r1, b);
    }
    OPENSSL_cleanse(&r1, sizeof(r1));
    return r0;
}

// The 48-byte compressed encoding: x big-endian with the compression flag
// (0x80) and, when y is the larger of the two roots, the sign flag (0x20).
// The point is never the identity here (the scalar is in [1, r - 1]).
std::array<std::uint8_t, kBlsPublicKeyBytes> compress(const Point& p) {
    const Fp zinv = fp_inverse(p.z);
    const Limbs<6> x = fp_to_limbs(fp_mul(p.x, zinv));
    const Limbs<6> y = fp_to_limbs(fp_mul(p.y, zinv));
    Limbs<6> scratch{};
    const u64 y_is_larger = sub_n(scratch, kPHalf, y);  // borrow when y > (p - 1) / 2
    std::array<std::uint8_t, kBlsPublicKeyBytes> out{};
    for (int i = 0; i < 48; ++i) out[47 - i] = static_cast<std::uint8_t>(x[i / 8] >> (8 * (i % 8)));
    out[0] |= 0x80;
    out[0] |= static_cast<std::uint8_t>(y_is_larger << 5);
    return out;
}

// ---------------------------------------------------------------------------
// Scalars

// Reads 32 big-endian bytes; returns all ones when the value is in [1, r - 1].
u64 scalar_from_bytes(Limbs<4>& k, std::span<const std::uint8_t, kBlsSecretKeyBytes> bytes) {
    for (int i = 0; i < 4; ++i) {
        u64 limb = 0;
        for (int j = 0; j < 8; ++j) limb = (limb << 8) | bytes[static_cast<std::size_t>(8 * (3 - i) + j)];
        k[i] = limb;
    }
    Limbs<4> scratch{};
    const u64 below_r = sub_n(scratch, k, kR);  // borrow when k < r
    OPENSSL_cleanse(scratch.data(), sizeof(scratch));
    return (0 - below_r) & ~is_zero_mask(k);
}

void scalar_to_bytes(std::span<std::uint8_t, kBlsSecretKeyBytes> out, const Limbs<4>& k) {
    for (int i = 0; i < 32; ++i) out[31 - static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(k[i / 8] >> (8 * (i % 8)));
}

// A big-endian byte string modulo r, one bit at a time with a constant
// schedule: acc = 2 acc + bit stays below 2r, so one masked subtraction
// brings it back below r.
Limbs<4> reduce_mod_r(std::span<const std::uint8_t> bytes) {
    Limbs<4> acc{};
    Limbs<4> doubled{}, reduced{};
    for (std::uint8_t byte : bytes) {
        for (int bit = 7; bit >= 0; --bit) {
            const u64 top = add_n(doubled, acc, acc);
            doubled[0] |= (byte >> bit) & 1u;
            const u64 borrow = sub_n(reduced, doubled, kR);
            select_n(acc, 0 - (borrow & (top ^ 1)), doubled, reduced);
        }
    }
    OPENSSL_cleanse(doubled.data(), sizeof(doubled));
    OPENSSL_cleanse(reduced.data(), sizeof(reduced));
    return acc;
}

std::string bls_prefix(BlsError::Kind kind) {
    switch (kind) {
        case BlsError::Kind::InvalidSignature: return "Invalid BLS signature: ";
        case BlsError::Kind::InvalidPublicKey: return "Invalid BLS public key: ";
        case BlsError::Kind::InvalidSecretKey: return "Invalid BLS secret key: ";
        case BlsError::Kind::AggregationFailed: return "Signature aggregation error: ";
        case BlsError::Kind::SerializationFailed: return "Serialization error: ";
    }
    return {};
}

}  // namespace

BlsError::BlsError(Kind kind, const std::string& payload)
    : velkor::Error(bls_prefix(kind) + payload), kind_(kind), payload_(payload) {}

BlsKeyPair::~BlsKeyPair() {
    OPENSSL_cleanse(secret_key.data(), secret_key.size());
}

namespace {

// KeyGen into the caller's (wiped) storage.
void keygen_into(std::span<std::uint8_t, kBlsSecretKeyBytes> out, std::span<const std::uint8_t> ikm,
                 std::span<const std::uint8_t> key_info) {
    if (ikm.size() < kBlsMinSeedBytes) {
        throw BlsError(BlsError::Kind::InvalidSecretKey, std::string("Key generation failed: ") + kBlsBadEncoding);
    }
    constexpr std::size_t kOkmBytes = 48;  // ceil(3 * ceil(log2(r)) / 16)

    // IKM || I2OSP(0, 1) and key_info || I2OSP(L, 2).
    SecureBytes input;
    input.reserve(ikm.size() + 1);
    input.assign(ikm.begin(), ikm.end());
    input.push_back(0);
    std::vector<std::uint8_t> info(key_info.begin(), key_info.end());
    info.push_back(0);
    info.push_back(static_cast<std::uint8_t>(kOkmBytes));

    Bytes32 salt = sha256(types::as_bytes("BLS-SIG-KEYGEN-SALT-"));
    Limbs<4> sk{};
    types::ScopedZero sk_wipe(sk);
    // The attempt repeats only for a zero scalar (probability about 2^-255).
    while (true) {
        const SecureBytes prk = hkdf_sha256_extract(salt, input);
        const SecureBytes okm = hkdf_sha256_expand(prk, info, kOkmBytes);
        sk = reduce_mod_r(okm);
        if (is_zero_mask(sk) == 0) break;
        salt = sha256(salt);
    }
    scalar_to_bytes(out, sk);
}

}  // namespace

std::array<std::uint8_t, kBlsSecretKeyBytes> bls_keygen(std::span<const std::uint8_t> ikm,
                                                       std::span<const std::uint8_t> key_info) {
    std::array<std::uint8_t, kBlsSecretKeyBytes> out{};
    keygen_into(out, ikm, key_info);
    return out;
}

std::array<std::uint8_t, kBlsPublicKeyBytes> bls_public_key(std::span<const std::uint8_t, kBlsSecretKeyBytes> secret) {
    Limbs<4> k{};
    const u64 valid = scalar_from_bytes(k, secret);
    if (!valid) {
        OPENSSL_cleanse(k.data(), sizeof(k));
        throw BlsError(BlsError::Kind::InvalidSecretKey, std::string("Failed to parse secret key: ") + kBlsBadEncoding);
    }
    Point p = scalar_mul(k, generator());
    OPENSSL_cleanse(k.data(), sizeof(k));
    auto out = compress(p);
    OPENSSL_cleanse(&p, sizeof(p));
    return out;
}

BlsKeyPair bls_keypair_from_seed(std::span<const std::uint8_t> seed) {
    BlsKeyPair pair;
    keygen_into(pair.secret_key, seed, {});
    pair.public_key = bls_public_key(pair.secret_key);
    return pair;
}

BlsKeyPair bls_keypair_from_secret_key(std::span<const std::uint8_t> secret) {
    if (secret.size() != kBlsSecretKeyBytes) {
        throw BlsError(BlsError::Kind::InvalidSecretKey, "Expected 32 bytes, got " + std::to_string(secret.size()));
    }
    BlsKeyPair pair;
    std::memcpy(pair.secret_key.data(), secret.data(), kBlsSecretKeyBytes);
    pair.public_key = bls_public_key(pair.secret_key);
    return pair;
}

}  // namespace velkor::crypto
