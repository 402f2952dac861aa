/*
 * Implements ML-DSA-65 key generation, signing and verification on top of separate Keccak and
 * polynomial helpers. A key pair stores just its 32-byte seed and the encoded public key; signing
 * expands the seed again on each call. A signing attempt derives a mask, commits to it, turns the
 * commitment hash into a challenge and is repeated with fresh mask indices until the bounds hold.
 * Verification decodes the signature strictly, rebuilds the commitment from public values and
 * compares hashes. Products are taken in the NTT domain, so the order of forward and inverse
 * transforms matters throughout.
 */
#include "crypto/mldsa65.hpp"

#include <openssl/crypto.h>
#include <openssl/rand.h>

#include <cstring>
#include <memory>
#include <string>

#include "crypto/mldsa65_keccak.hpp"
#include "crypto/mldsa65_poly.hpp"

namespace velkor::crypto {

using namespace mldsa65_detail;

namespace {

constexpr std::size_t kSeedBytes = 32;
constexpr std::size_t kTrBytes = 64;
constexpr std::size_t kMuBytes = 64;
// A signature is c~ (48 bytes), five packed z polynomials of 640 bytes, then the hints: the offset
// is 48 + 5 * 640 = 3248, and 55 position bytes plus 6 end markers bring the total to 3309.
constexpr std::size_t kHintOffset = kCTildeBytes + kL * kZPackedBytes;
static_assert(32 + kK * kT1PackedBytes == kMlDsa65VerifyingKeyBytes);
static_assert(kHintOffset + kOmega + kK == kMlDsa65SignatureBytes);

using Bytes = std::span<const std::uint8_t>;

// Wipes an object's bytes when it goes out of scope.
template <class T>
struct Wiped {
    // T must keep its data inline. The destructor overwrites the raw bytes before value's own
    // destructor runs, so a std::vector here would lose its pointer and leave its heap data
    // unwiped.
    T value{};
    Wiped() = default;
    Wiped(const Wiped&) = delete;
    Wiped& operator=(const Wiped&) = delete;
    ~Wiped() { OPENSSL_cleanse(&value, sizeof(T)); }
};

// ---------------------------------------------------------------------------
// Sampling

// Accepts 23-bit candidates below q from `buf` into a[count..]; returns the new count.
// The matrix is public, so branching on the candidates is fine.
int rej_uniform(Poly& a, int count, const std::uint8_t* buf, std::size_t length) noexcept {
    for (std::size_t pos = 0; count < kN && pos + 3 <= length; pos += 3) {
        // Three little-endian bytes with the top bit dropped: 01 02 03 gives 0x030201 = 197121,
        // which is kept, while FF FF FF gives 8388607, which is not below q = 8380417 and is
        // skipped.
        const std::uint32_t t = (buf[pos] | (buf[pos + 1] << 8) | (std::uint32_t{buf[pos + 2]} << 16)) & 0x7FFFFF;
        if (t < static_cast<std::uint32_t>(kQ)) a.c[count++] = static_cast<std::int32_t>(t);
    }
    return count;
}

// Accepts half-bytes below 9 as 4 - b. The coefficient is stored
// unconditionally and only the count depends on the test, so which values
// were taken is not visible in the memory access pattern; the position of a
// rejected half-byte is all that rejection sampling reveals. `a` holds two
// slots of slack past kN for the unconditional stores.
struct EtaPoly {
    std::int32_t c[kN + 2];
};

int rej_eta(EtaPoly& a, int count, const std::uint8_t* buf, std::size_t length) noexcept {
    for (std::size_t pos = 0; pos < length && count < kN; ++pos) {
        const std::uint32_t lo = buf[pos] & 0x0F;
        const std::uint32_t hi = buf[pos] >> 4;
        a.c[count] = 4 - static_cast<std::int32_t>(lo);
        // The unsigned subtraction wraps for lo below 9 and sets the top bit, so the shift adds 1
        // for lo = 3 and 0 for lo = 9. A rejected value is simply overwritten by the next store.
        count += static_cast<int>((lo - 9) >> 31);
        a.c[count] = 4 - static_cast<std::int32_t>(hi);
        // The second factor is zero once count has reached kN, so a polynomial completed by the
        // low half-byte does not count the high one; its store lands in the slack.
        count += static_cast<int>(((hi - 9) >> 31) & static_cast<std::uint32_t>((count - kN) >> 31));
    }
    return count;
}

// The 2-byte little-endian index appended to a seed.
std::array<std::uint8_t, 2> index_bytes(unsigned i) {
    return {static_cast<std::uint8_t>(i), static_cast<std::uint8_t>(i >> 8)};
}

// ExpandA: A[r][s] from SHAKE128(rho || s || r), four entries at a time.
void expand_a(Matrix& a, const std::uint8_t rho[32]) noexcept {
    constexpr int kEntries = kK * kL;  // 30
    constexpr std::size_t kBlocks = 5;  // 840 bytes: 280 candidates, almost always enough
    constexpr std::size_t kBuf = kBlocks * Shake128::kRate;
    std::array<std::array<std::uint8_t, 34>, 4> seeds{};
    alignas(64) std::uint8_t buf[4][kBuf];
    for (int first = 0; first < kEntries; first += 4) {
        // With 30 entries the last group starts at 28 and has two real lanes. The idle ones repeat
        // entry 28 to give the four-way hash valid input, and their output is ignored.
        const int lanes = kEntries - first < 4 ? kEntries - first : 4;
        std::array<std::span<const std::uint8_t>, 4> inputs;
        for (int l = 0; l < 4; ++l) {
            const int e = first + (l < lanes ? l : 0);
            std::memcpy(seeds[l].data(), rho, 32);
            // The column byte precedes the row byte. Swapping them would produce the transposed
            // matrix and break agreement with other implementations.
            seeds[l][32] = static_cast<std::uint8_t>(e % kL);  // column
            seeds[l][33] = static_cast<std::uint8_t>(e / kL);  // row
            inputs[l] = seeds[l];
        }
        Shake128X4 xof(inputs);
        for (std::size_t b = 0; b < kBlocks; ++b) {
            xof.squeeze_block({buf[0] + b * Shake128::kRate, buf[1] + b * Shake128::kRate,
                               buf[2] + b * Shake128::kRate, buf[3] + b * Shake128::kRate});
        }
        int counts[4];
        for (int l = 0; l < lanes; ++l) {
            const int e = first + l;
            counts[l] = rej_uniform(a[e / kL][e % kL], 0, buf[l], kBuf);
        }
        // Rarely a lane needs more; squeeze further blocks for all four.
        for (;;) {
            bool more = false;
            for (int l = 0; l < lanes; ++l) more = more || counts[l] < kN;
            if (!more) break;
            // Each rate block is 168 bytes, a multiple of 3, so no candidate straddles two blocks
            // and buf can be refilled from its start. Lanes that are already full are left
            // unchanged.
            xof.squeeze_block({buf[0], buf[1], buf[2], buf[3]});
            for (int l = 0; l < lanes; ++l) {
                const int e = first + l;
                counts[l] = rej_uniform(a[e / kL][e % kL], counts[l], buf[l], Shake128::kRate);
            }
        }
    }
}

// ExpandS: s1[r] from SHAKE256(rho' || r), s2[r] from SHAKE256(rho' || r + l).
void expand_s(PolyVecL& s1, PolyVecK& s2, const std::uint8_t rho_prime[64]) noexcept {
    constexpr int kPolys = kL + kK;  // 11
    constexpr std::size_t kBlocks = 2;  // 544 half-bytes; 256 accepted almost always
    constexpr std::size_t kBuf = kBlocks * Shake256::kRate;
    Wiped<std::array<std::array<std::uint8_t, 66>, 4>> seeds;
    Wiped<std::array<std::array<std::uint8_t, kBuf>, 4>> buf;
    Wiped<std::array<EtaPoly, 4>> tmp;
    for (int first = 0; first < kPolys; first += 4) {
        // The 11 polynomials are drawn in groups of 4, 4 and 3; the idle lane of the last group
        // repeats that group's first index.
        const int lanes = kPolys - first < 4 ? kPolys - first : 4;
        std::array<std::span<const std::uint8_t>, 4> inputs;
        for (int l = 0; l < 4; ++l) {
            const auto idx = index_bytes(static_cast<unsigned>(first + (l < lanes ? l : 0)));
            std::memcpy(seeds.value[l].data(), rho_prime, 64);
            seeds.value[l][64] = idx[0];
            seeds.value[l][65] = idx[1];
            inputs[l] = seeds.value[l];
        }
        Shake256X4 xof(inputs);
        auto& b = buf.value;
        for (std::size_t k = 0; k < kBlocks; ++k) {
            xof.squeeze_block({b[0].data() + k * Shake256::kRate, b[1].data() + k * Shake256::kRate,
                               b[2].data() + k * Shake256::kRate, b[3].data() + k * Shake256::kRate});
        }
        int counts[4];
        for (int l = 0; l < lanes; ++l) counts[l] = rej_eta(tmp.value[l], 0, b[l].data(), kBuf);
        for (;;) {
            bool more = false;
            for (int l = 0; l < lanes; ++l) more = more || counts[l] < kN;
            if (!more) break;
            xof.squeeze_block({b[0].data(), b[1].data(), b[2].data(), b[3].data()});
            for (int l = 0; l < lanes; ++l) counts[l] = rej_eta(tmp.value[l], counts[l], b[l].data(), Shake256::kRate);
        }
        for (int l = 0; l < lanes; ++l) {
            // The first kL indices fill s1 and the rest s2, so p = 7 is s2[2]. Copying
            // sizeof(dst.c) bytes leaves the slack slots behind.
            const int p = first + l;
            Poly& dst = p < kL ? s1[p] : s2[p - kL];
            std::memcpy(dst.c, tmp.value[l].c, sizeof(dst.c));
        }
    }
}

// ExpandMask: y[r] from the first 640 bytes of SHAKE256(rho'' || kappa + r).
void expand_mask(PolyVecL& y, const std::uint8_t rho2[64], unsigned kappa) noexcept {
    constexpr std::size_t kBlocks = 5;  // 680 bytes >= 640
    Wiped<std::array<std::array<std::uint8_t, 66>, 4>> seeds;
    Wiped<std::array<std::array<std::uint8_t, kBlocks * Shake256::kRate>, 4>> buf;
    auto& b = buf.value;
    std::array<std::span<const std::uint8_t>, 4> inputs;
    for (int l = 0; l < 4; ++l) {
        // Each polynomial of the mask has its own index, so the four lanes use kappa to kappa + 3
        // and the fifth polynomial, hashed alone below, uses kappa + 4.
        const auto idx = index_bytes(kappa + static_cast<unsigned>(l));
        std::memcpy(seeds.value[l].data(), rho2, 64);
        seeds.value[l][64] = idx[0];
        seeds.value[l][65] = idx[1];
        inputs[l] = seeds.value[l];
    }
    {
        Shake256X4 xof(inputs);
        for (std::size_t k = 0; k < kBlocks; ++k) {
            xof.squeeze_block({b[0].data() + k * Shake256::kRate, b[1].data() + k * Shake256::kRate,
                               b[2].data() + k * Shake256::kRate, b[3].data() + k * Shake256::kRate});
        }
    }
    for (int l = 0; l < 4; ++l) unpack_z(y[l], b[l].data());
    const auto idx = index_bytes(kappa + 4);
    Shake256 xof;
    xof.absorb(Bytes(rho2, 64));
    xof.absorb(idx);
    xof.finalize();
    // b[0] can be reused because y[0] has already been unpacked from it.
    xof.squeeze_blocks(b[0].data(), kBlocks);
    unpack_z(y[4], b[0].data());
}

// SampleInBall: tau coefficients of +-1 placed by a Fisher-Yates shuffle
// driven by SHAKE256(c~). c~ is part of the signature, hence public.
void sample_in_ball(Poly& c, const std::uint8_t ctilde[kCTildeBytes]) noexcept {
    Shake256 xof;
    xof.absorb(Bytes(ctilde, kCTildeBytes));
    xof.finalize();
    std::uint8_t buf[Shake256::kRate];
    xof.squeeze_blocks(buf, 1);
    std::uint64_t signs = 0;
    // The first 8 bytes supply 64 sign bits, of which tau = 49 are used; positions are read from
    // byte 8 onward.
    for (int i = 0; i < 8; ++i) signs |= std::uint64_t{buf[i]} << (8 * i);
    std::size_t pos = 8;
    std::memset(c.c, 0, sizeof(c.c));
    for (int i = kN - kTau; i < kN; ++i) {
        int j;
        do {
            if (pos == Shake256::kRate) {
                xof.squeeze_blocks(buf, 1);
                pos = 0;
            }
            // Bytes above i are discarded, not reduced, to keep the position uniform over 0 to i.
            // At the first step, i = 207, a byte of 230 is skipped.
            j = buf[pos++];
        } while (j > i);
        // Slot i is still zero here, so each step adds exactly one nonzero coefficient. The old
        // c[j] must move before the new sign is written; when j equals i, the sign simply lands in
        // slot i.
        c.c[i] = c.c[j];
        c.c[j] = 1 - 2 * static_cast<std::int32_t>(signs & 1);
        signs >>= 1;
    }
}

// ---------------------------------------------------------------------------
// Key expansion

// Everything derived from the seed. The secret parts are wiped with the object.
struct ExpandedKey {
    // The NTT form of s2 and t0 holds only after expand_key has run with for_signing set;
    // otherwise both stay in the normal domain.
    std::uint8_t rho[32];
    std::uint8_t key[32];
    std::uint8_t tr[kTrBytes];
    Matrix a;      // public
    PolyVecL s1;   // NTT domain
    PolyVecK s2;   // NTT domain
    PolyVecK t0;   // NTT domain
    std::uint8_t public_key[kMlDsa65VerifyingKeyBytes];
};

// ML-DSA.KeyGen_internal, keeping what signing needs. With `for_signing`
// false only the encoded public key is produced.
void expand_key(ExpandedKey& out, const std::uint8_t xi[kSeedBytes], bool for_signing) noexcept {
    Wiped<std::array<std::uint8_t, 128>> h;
    const std::uint8_t params[2] = {static_cast<std::uint8_t>(kK), static_cast<std::uint8_t>(kL)};
    // The 128 output bytes are split into rho (0 to 31), rho' (32 to 95) and the signing key value
    // (96 to 127). Hashing k and l along with the seed ties the result to this parameter set.
    shake256(h.value.data(), 128, {Bytes(xi, kSeedBytes), Bytes(params, 2)});
    const std::uint8_t* rho = h.value.data();
    const std::uint8_t* rho_prime = h.value.data() + 32;
    std::memcpy(out.rho, rho, 32);
    std::memcpy(out.key, h.value.data() + 96, 32);

    expand_a(out.a, rho);
    expand_s(out.s1, out.s2, rho_prime);
    // Only s1 is transformed before the loop, since it is multiplied by the matrix. s2 is added
    // after the inverse transform and must still be in the normal domain there.
    for (auto& p : out.s1) ntt(p);

    // t = A s1 + s2, split into t1 (published) and t0 (kept for signing).
    Wiped<Poly> t;
    std::memcpy(out.public_key, rho, 32);
    for (int i = 0; i < kK; ++i) {
        pointwise_acc_montgomery(t.value, out.a[i], out.s1);
        // Reduces the accumulated sum before the inverse transform, which in turn cancels the
        // Montgomery factor left by the pointwise products.
        poly_reduce(t.value);
        invntt_tomont(t.value);
        Poly t1;
        for (int n = 0; n < kN; ++n) {
            const std::int32_t v = freeze(t.value.c[n] + out.s2[i].c[n]);
            std::int32_t low;
            // Splits v into t1 * 2^13 + low with low centred around zero: 10000 gives 1 and 1808,
            // while 5000 gives 1 and -3192.
            t1.c[n] = power2round(v, low);
            out.t0[i].c[n] = low;
        }
        pack_t1(out.public_key + 32 + i * kT1PackedBytes, t1);
    }
    // tr hashes the complete encoded key, so it has to follow the loop that packs t1.
    shake256(out.tr, kTrBytes, {Bytes(out.public_key, kMlDsa65VerifyingKeyBytes)});
    if (for_signing) {
        for (auto& p : out.s2) ntt(p);
        for (auto& p : out.t0) ntt(p);
    }
}

// mu = SHAKE256(tr || 0 || 0 || M, 64): pure mode, empty context.
void message_representative(std::uint8_t mu[kMuBytes], const std::uint8_t tr[kTrBytes], Bytes message) noexcept {
    // The first zero selects pure mode and the second is the length of the context; signing and
    // verification both get the prefix from here.
    const std::uint8_t prefix[2] = {0, 0};
    shake256(mu, kMuBytes, {Bytes(tr, kTrBytes), Bytes(prefix, 2), message});
}

// c~ = SHAKE256(mu || w1Encode(w1), 48).
void commitment_hash(std::uint8_t ctilde[kCTildeBytes], const std::uint8_t mu[kMuBytes], const PolyVecK& w1) noexcept {
    std::uint8_t packed[kK * kW1PackedBytes];
    for (int i = 0; i < kK; ++i) pack_w1(packed + i * kW1PackedBytes, w1[i]);
    shake256(ctilde, kCTildeBytes, {Bytes(mu, kMuBytes), Bytes(packed, sizeof(packed))});
    OPENSSL_cleanse(packed, sizeof(packed));  // the commitment of a rejected attempt stays private
}

using K = CryptoError::Kind;

// The variables of one signing attempt; secret-dependent, so wiped.
struct SignScratch {
    // Some members change roles within an attempt: z first holds the transformed mask and later
    // the response, and w1 holds the commitment and then the hint bits.
    PolyVecL y, z;
    PolyVecK w, w1, r, ct0;
    Poly c, tmp;
};

}  // namespace

MlDsa65KeyPair::~MlDsa65KeyPair() {
    OPENSSL_cleanse(seed.data(), seed.size());
}

MlDsa65KeyPair ml_dsa65_generate() {
    Wiped<std::array<std::uint8_t, kSeedBytes>> seed;
    if (RAND_bytes(seed.value.data(), static_cast<int>(kSeedBytes)) != 1) {
        throw CryptoError(K::Other, "the operating system's random source failed");
    }
    return ml_dsa65_from_seed(seed.value);
}

MlDsa65KeyPair ml_dsa65_from_seed(std::span<const std::uint8_t> seed) {
    // expand_key reads 32 bytes through a bare pointer, so the length has to be settled first.
    if (seed.size() != kSeedBytes) {
        throw CryptoError(K::InvalidSecretKey, "ML-DSA-65 seed must be 32 bytes, got " + std::to_string(seed.size()));
    }
    // The expanded key holds dozens of polynomials, which is a lot for a stack frame. Wiped clears
    // it when the unique_ptr deletes it, also when a later allocation throws.
    auto expanded = std::make_unique<Wiped<ExpandedKey>>();
    expand_key(expanded->value, seed.data(), false);
    MlDsa65KeyPair pair;
    pair.verifying_key.assign(expanded->value.public_key, expanded->value.public_key + kMlDsa65VerifyingKeyBytes);
    std::memcpy(pair.seed.data(), seed.data(), kSeedBytes);
    return pair;
}

std::vector<std::uint8_t> ml_dsa65_sign(const MlDsa65KeyPair& pair, std::span<const std::uint8_t> message) {
    auto expanded = std::make_unique<Wiped<ExpandedKey>>();
    auto scratch = std::make_unique<Wiped<SignScratch>>();
    ExpandedKey& sk = expanded->value;
    SignScratch& s = scratch->value;
    expand_key(sk, pair.seed.data(), true);

    Wiped<std::array<std::uint8_t, kMuBytes>> mu;
    Wiped<std::array<std::uint8_t, 64>> rho2;
    message_representative(mu.value.data(), sk.tr, message);
    const std::uint8_t rnd[32] = {};  // deterministic variant
    // With rnd fixed, rho'' depends only on the key and the message, so signing the same message
    // twice gives the same signature.
    shake256(rho2.value.data(), 64, {Bytes(sk.key, 32), Bytes(rnd, 32), Bytes(mu.value.data(), kMuBytes)});

    std::vector<std::uint8_t> signature(kMlDsa65SignatureBytes, 0);
    std::uint8_t ctilde[kCTildeBytes];
    // Each attempt uses kL mask indices, 0 to 4 and then 5 to 9, so stepping by kL keeps a mask
    // from being reused after a rejection. The return at the end is the only way out of the loop.
    for (unsigned kappa = 0;; kappa += kL) {
        expand_mask(s.y, rho2.value.data(), kappa);
        for (int j = 0; j < kL; ++j) {
            // The transform works on a copy, because y is needed in the normal domain for z = y +
            // c s1.
            s.z[j] = s.y[j];
            ntt(s.z[j]);
        }
        // w = A y; w1 = HighBits(w).
        for (int i = 0; i < kK; ++i) {
            pointwise_acc_montgomery(s.w[i], sk.a[i], s.z);
            poly_reduce(s.w[i]);
            invntt_tomont(s.w[i]);
            // Lifts negative coefficients by q, since decompose expects values from 0 to q - 1.
            poly_caddq(s.w[i]);
            for (int n = 0; n < kN; ++n) {
                std::int32_t low;
                s.w1[i].c[n] = decompose(s.w[i].c[n], low);
            }
        }
        commitment_hash(ctilde, mu.value.data(), s.w1);
        sample_in_ball(s.c, ctilde);
        ntt(s.c);

        // z = y + c s1.
        std::uint32_t reject = 0;
        for (int j = 0; j < kL; ++j) {
            pointwise_montgomery(s.tmp, s.c, sk.s1[j]);
            invntt_tomont(s.tmp);
            for (int n = 0; n < kN; ++n) s.z[j].c[n] = s.y[j].c[n] + reduce32(s.tmp.c[n]);
            // A larger z would reveal something about s1, so the whole attempt is dropped.
            // Failures are OR-ed together and tested after both loops, so the loops run in full
            // whichever coefficient fails.
            reject |= poly_exceeds(s.z[j], kGamma1 - kBeta);
        }
        // r = w - c s2; LowBits(r) must stay inside gamma2 - beta.
        for (int i = 0; i < kK; ++i) {
            pointwise_montgomery(s.tmp, s.c, sk.s2[i]);
            invntt_tomont(s.tmp);
            for (int n = 0; n < kN; ++n) {
                const std::int32_t v = freeze(s.w[i].c[n] - reduce32(s.tmp.c[n]));
                s.r[i].c[n] = v;
                std::int32_t low;
                decompose(v, low);
                s.tmp.c[n] = low;
            }
            // Within this bound, subtracting c s2 leaves the high bits of w unchanged. That is
            // what lets a verifier, who knows only r + c t0, arrive at the same w1.
            reject |= poly_exceeds(s.tmp, kGamma2 - kBeta);
        }
        if (reject) continue;

        // Hints: h = MakeHint(-c t0, r + c t0), i.e. HighBits(r + c t0) != HighBits(r).
        int hints = 0;
        for (int i = 0; i < kK; ++i) {
            pointwise_montgomery(s.ct0[i], s.c, sk.t0[i]);
            invntt_tomont(s.ct0[i]);
            poly_reduce(s.ct0[i]);
            reject |= poly_exceeds(s.ct0[i], kGamma2);
            for (int n = 0; n < kN; ++n) {
                std::int32_t low;
                const std::int32_t high_r = decompose(s.r[i].c[n], low);
                // r + c t0 equals A z - c t1 2^d, the value a verifier can compute without t0. A
                // hint marks each coefficient whose high part differs from that of r.
                const std::int32_t high_rc = decompose(freeze(s.r[i].c[n] + s.ct0[i].c[n]), low);
                // x | -x has its top bit set exactly when x is nonzero, so the shift gives 1 for
                // differing high parts and 0 for equal ones without a branch.
                const std::int32_t differs = static_cast<std::int32_t>(static_cast<std::uint32_t>((high_r ^ high_rc) | -(high_r ^ high_rc)) >> 31);
                s.w1[i].c[n] = differs;  // reuse w1 for the hint bits
                hints += differs;
            }
        }
        // The encoding has kOmega position slots, so an attempt with more hints could not be
        // written out.
        if (reject || hints > kOmega) continue;

        // sigEncode(c~, z, h). The hint positions are part of the signature.
        std::uint8_t* out = signature.data();
        std::memcpy(out, ctilde, kCTildeBytes);
        for (int j = 0; j < kL; ++j) pack_z(out + kCTildeBytes + j * kZPackedBytes, s.z[j]);
        std::uint8_t* hint = out + kHintOffset;
        int index = 0;
        for (int i = 0; i < kK; ++i) {
            for (int n = 0; n < kN; ++n) {
                // Positions come out in ascending order within each polynomial, which the verifier
                // insists on. Unused slots keep the zeros the vector was created with.
                if (s.w1[i].c[n]) hint[index++] = static_cast<std::uint8_t>(n);
            }
            // The marker is a running total: 3 hints in the first polynomial and 2 in the second
            // store 3 and then 5.
            hint[kOmega + i] = static_cast<std::uint8_t>(index);
        }
        return signature;
    }
}

// Returns normally only for a valid signature. Wrong sizes and malformed encodings throw
// InvalidPublicKey or InvalidSignature before any hashing; a mismatch at the end throws
// VerificationFailed.
void ml_dsa65_verify(std::span<const std::uint8_t> verifying_key, std::span<const std::uint8_t> message,
                     std::span<const std::uint8_t> signature) {
    if (verifying_key.size() != kMlDsa65VerifyingKeyBytes) {
        throw CryptoError(K::InvalidPublicKey,
                          "ML-DSA-65 verifying key must be 1952 bytes, got " + std::to_string(verifying_key.size()));
    }
    if (signature.size() != kMlDsa65SignatureBytes) {
        throw CryptoError(K::InvalidSignature,
                          "ML-DSA-65 signature must be 3309 bytes, got " + std::to_string(signature.size()));
    }
    const std::string kDecodeFailure = "ML-DSA-65 signature failed to decode";

    // sigDecode: hints first (HintBitUnpack), then z with its norm bound.
    struct State {
        Matrix a;
        PolyVecL z;
        PolyVecK t1, w, hint;
        Poly c;
    };
    auto state = std::make_unique<State>();
    State& v = *state;
    const std::uint8_t* hint = signature.data() + kHintOffset;
    int index = 0;
    for (int i = 0; i < kK; ++i) {
        std::memset(v.hint[i].c, 0, sizeof(v.hint[i].c));
        const int end = hint[kOmega + i];
        // The running totals may not decrease or pass kOmega, which also keeps the reads below
        // inside the position slots.
        if (end < index || end > kOmega) throw CryptoError(K::InvalidSignature, kDecodeFailure);
        const int first = index;
        for (; index < end; ++index) {
            // Positions must rise strictly within a polynomial: 4, 9 is accepted, while 9, 4 and
            // 4, 4 are refused. The test on first skips the comparison with the previous
            // polynomial's last position.
            if (index > first && hint[index - 1] >= hint[index]) throw CryptoError(K::InvalidSignature, kDecodeFailure);
            v.hint[i].c[hint[index]] = 1;
        }
    }
    for (; index < kOmega; ++index) {
        // Together with the ordering rule, zero padding leaves one valid encoding for each set of
        // hints, so the bytes cannot be altered without changing their meaning.
        if (hint[index] != 0) throw CryptoError(K::InvalidSignature, kDecodeFailure);
    }
    for (int j = 0; j < kL; ++j) {
        unpack_z(v.z[j], signature.data() + kCTildeBytes + j * kZPackedBytes);
        // Applies the signer's own bound and has to come before z is transformed, because the size
        // of the coefficients means nothing in the NTT domain.
        if (poly_exceeds(v.z[j], kGamma1 - kBeta)) throw CryptoError(K::InvalidSignature, kDecodeFailure);
    }

    const std::uint8_t* rho = verifying_key.data();
    for (int i = 0; i < kK; ++i) unpack_t1(v.t1[i], verifying_key.data() + 32 + i * kT1PackedBytes);

    std::uint8_t tr[kTrBytes];
    std::uint8_t mu[kMuBytes];
    shake256(tr, kTrBytes, {verifying_key});
    message_representative(mu, tr, message);

    const std::uint8_t* ctilde = signature.data();
    sample_in_ball(v.c, ctilde);
    ntt(v.c);
    expand_a(v.a, rho);
    for (auto& p : v.z) ntt(p);

    // w'_approx = A z - c t1 2^d, then w1' = UseHint(h, w'_approx).
    Poly ct1;
    for (int i = 0; i < kK; ++i) {
        // t1 has 10-bit coefficients, so the largest result is 1023 * 8192 = 8380416, which is q -
        // 1 and needs no reduction.
        for (auto& x : v.t1[i].c) x <<= kD;
        ntt(v.t1[i]);
        pointwise_montgomery(ct1, v.c, v.t1[i]);
        pointwise_acc_montgomery(v.w[i], v.a[i], v.z);
        // Subtracting while both terms are in the NTT domain saves a second inverse transform.
        for (int n = 0; n < kN; ++n) v.w[i].c[n] -= ct1.c[n];
        poly_reduce(v.w[i]);
        invntt_tomont(v.w[i]);
        poly_caddq(v.w[i]);
        // Overwrites w with the corrected high bits, so from here v.w is the recomputed w1 that
        // commitment_hash packs.
        for (int n = 0; n < kN; ++n) v.w[i].c[n] = use_hint(v.w[i].c[n], v.hint[i].c[n] != 0);
    }
    std::uint8_t recomputed[kCTildeBytes];
    commitment_hash(recomputed, mu, v.w);
    // The challenge came from the signature's c~, so equality shows that the rebuilt commitment
    // hashes, together with this message and key, to that same c~.
    if (CRYPTO_memcmp(recomputed, ctilde, kCTildeBytes) != 0) {
        throw CryptoError::verification_failed();
    }
}

}  // namespace velkor::crypto
