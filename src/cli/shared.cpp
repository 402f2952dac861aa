#include "cli/shared.hpp"

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/rand.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <memory>

#include "types/error.hpp"

namespace velkor::cli {

namespace {

int digit_value(char c, int base) {
    int d;
    if (c >= '0' && c <= '9')
        d = c - '0';
    else if (c >= 'a' && c <= 'f')
        d = c - 'a' + 10;
    else if (c >= 'A' && c <= 'F')
        d = c - 'A' + 10;
    else
        return -1;
    return d < base ? d : -1;
}

template <class U>
std::optional<U> read_plain(std::string_view text, int base) {
    if (text.empty() || text == "+" || text == "-") return std::nullopt;
    if (text.front() == '+') text.remove_prefix(1);
    const U max = std::numeric_limits<U>::max();
    U value = 0;
    for (char c : text) {
        int d = digit_value(c, base);
        if (d < 0) return std::nullopt;
        if (value > (max - static_cast<U>(d)) / static_cast<U>(base)) return std::nullopt;
        value = value * static_cast<U>(base) + static_cast<U>(d);
    }
    return value;
}

bool is_ascii_digit(char c) { return c >= '0' && c <= '9'; }

bool is_unicode_ws(std::uint32_t cp) {
    return (cp >= 0x09 && cp <= 0x0D) || cp == 0x20 || cp == 0x85 || cp == 0xA0 || cp == 0x1680 ||
           (cp >= 0x2000 && cp <= 0x200A) || cp == 0x2028 || cp == 0x2029 || cp == 0x202F ||
           cp == 0x205F || cp == 0x3000;
}

// Code point starting at text[i] and its length; malformed bytes count as
// one non-space unit.
std::pair<std::uint32_t, std::size_t> decode_at(std::string_view text, std::size_t i) {
    auto c = static_cast<unsigned char>(text[i]);
    std::size_t len = c < 0x80 ? 1 : c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : c >= 0xC0 ? 2 : 1;
    if (len == 1 || i + len > text.size()) return {c, 1};
    std::uint32_t cp = c & (0xFF >> (len + 1));
    for (std::size_t k = 1; k < len; ++k) cp = (cp << 6) | (static_cast<unsigned char>(text[i + k]) & 0x3F);
    return {cp, len};
}

std::string_view trim_unicode_ws(std::string_view text) {
    std::size_t start = 0;
    while (start < text.size()) {
        auto [cp, len] = decode_at(text, start);
        if (!is_unicode_ws(cp)) break;
        start += len;
    }
    std::size_t end = text.size();
    while (end > start) {
        std::size_t k = end - 1;
        while (k > start && (static_cast<unsigned char>(text[k]) & 0xC0) == 0x80) --k;
        auto [cp, len] = decode_at(text, k);
        if (k + len != end || !is_unicode_ws(cp)) break;
        end = k;
    }
    return text.substr(start, end - start);
}

// The decoder's complaint for a character: 'c' with Rust-like escapes.
std::string char_literal(unsigned char c) {
    switch (c) {
        case '\t': return "'\\t'";
        case '\r': return "'\\r'";
        case '\n': return "'\\n'";
        case '\0': return "'\\0'";
        case '\\': return "'\\\\'";
        case '\'': return "'\\''";
        default: break;
    }
    if (c < 0x20 || c == 0x7F || (c >= 0x80 && c < 0xA0)) {
        char buf[16];
        std::snprintf(buf, sizeof buf, "'\\u{%x}'", c);
        return buf;
    }
    std::string out = "'";
    if (c < 0x80) {
        out += static_cast<char>(c);
    } else {
        out += static_cast<char>(0xC0 | (c >> 6));
        out += static_cast<char>(0x80 | (c & 0x3F));
    }
    out += "'";
    return out;
}

// Decodes hexadecimal; on failure the partly decoded bytes are wiped, since
// the text may be a secret key.
std::vector<std::uint8_t> hex_decode_or_throw(std::string_view text) {
    if (text.size() % 2 != 0) throw Error("Odd number of digits");
    std::vector<std::uint8_t> out;
    out.reserve(text.size() / 2);
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (digit_value(text[i], 16) < 0) {
            OPENSSL_cleanse(out.data(), out.size());
            throw Error("Invalid character " + char_literal(static_cast<unsigned char>(text[i])) +
                        " at position " + std::to_string(i));
        }
        if (i % 2 == 1)
            out.push_back(static_cast<std::uint8_t>(digit_value(text[i - 1], 16) * 16 +
                                                    digit_value(text[i], 16)));
    }
    return out;
}

void put_be32(std::vector<std::uint8_t>& out, std::size_t v) {
    for (int s = 24; s >= 0; s -= 8) out.push_back(static_cast<std::uint8_t>((v >> s) & 0xFF));
}

void put_be64(std::vector<std::uint8_t>& out, std::uint64_t v) {
    for (int s = 56; s >= 0; s -= 8) out.push_back(static_cast<std::uint8_t>((v >> s) & 0xFF));
}

void put_bytes(std::vector<std::uint8_t>& out, const void* data, std::size_t size) {
    const auto* p = static_cast<const std::uint8_t*>(data);
    out.insert(out.end(), p, p + size);
}

// The envelope's fields after the domain label.
void put_envelope_fields(std::vector<std::uint8_t>& out, const VelkorDidEnvelope& e) {
    put_be32(out, e.did.size());
    put_bytes(out, e.did.data(), e.did.size());
    put_be32(out, e.method.size());
    put_bytes(out, e.method.data(), e.method.size());
    put_bytes(out, e.params_hash.data(), e.params_hash.size());
    put_be64(out, e.timestamp_ms);
    put_bytes(out, e.nonce.data(), e.nonce.size());
}

struct PkeyFree {
    void operator()(EVP_PKEY* k) const { EVP_PKEY_free(k); }
};
struct MdCtxFree {
    void operator()(EVP_MD_CTX* c) const { EVP_MD_CTX_free(c); }
};

std::unique_ptr<EVP_PKEY, PkeyFree> ed25519_private(const std::array<std::uint8_t, 32>& seed) {
    std::unique_ptr<EVP_PKEY, PkeyFree> key(
        EVP_PKEY_new_raw_private_key(EVP_PKEY_ED25519, nullptr, seed.data(), seed.size()));
    if (!key) throw Error("Ed25519 key setup failed");
    return key;
}

}  // namespace

// ---------------------------------------------------------------- numbers

std::optional<std::uint64_t> read_plain_u64(std::string_view text, int base) {
    return read_plain<std::uint64_t>(text, base);
}

std::optional<u128> read_plain_u128(std::string_view text, int base) {
    return read_plain<u128>(text, base);
}

std::string parse_amount_wei(std::string_view amount) {
    const std::string quoted(amount);
    std::string_view s = trim_unicode_ws(amount);
    if (s.empty()) throw Error("empty amount");
    if (s.front() == '+') {
        if (s.size() == 1) throw Error("empty amount");
        s.remove_prefix(1);
    }
    if (s.front() == '-') throw Error("negative amount: " + quoted);
    if (s.find_first_of("eE") != std::string_view::npos)
        throw Error("scientific notation not supported: " + quoted + " (use plain decimal)");
    auto dot = s.find('.');
    std::string_view integer = s.substr(0, dot);
    std::string_view fraction = dot == std::string_view::npos ? std::string_view{} : s.substr(dot + 1);
    for (char c : integer)
        if (!is_ascii_digit(c)) throw Error("invalid VLKR amount: " + quoted);
    if (integer.empty() && fraction.empty()) throw Error("invalid VLKR amount: " + quoted);
    for (char c : fraction)
        if (!is_ascii_digit(c)) throw Error("invalid VLKR amount: " + quoted);
    if (fraction.size() > 18) throw Error("too many decimal places (max 18): " + quoted);
    std::string digits(integer);
    digits += fraction;
    digits.append(18 - fraction.size(), '0');
    auto first = digits.find_first_not_of('0');
    digits = first == std::string::npos ? "0" : digits.substr(first);
    if (!read_plain_u128(digits, 10)) throw Error("amount overflows u128: " + quoted);
    return digits;
}

std::uint64_t parse_hex_u64(std::string_view quantity) {
    if (quantity.size() >= 2 && quantity.substr(0, 2) == "0x") quantity.remove_prefix(2);
    return read_plain_u64(quantity, 16).value_or(0);
}

u128 parse_hex_u128(std::string_view quantity) {
    if (quantity.size() >= 2 && quantity.substr(0, 2) == "0x") quantity.remove_prefix(2);
    return read_plain_u128(quantity, 16).value_or(0);
}

std::optional<u128> read_amount_wei(const ordered_json& value) {
    auto text = json_member_text(value, "amount_wei");
    if (!text) return std::nullopt;
    return read_plain_u128(*text, 10);
}

std::optional<u128> json_value_to_u128(const ordered_json& value) {
    if (auto u = json_as_u64(value)) return *u;
    if (value.is_string()) return read_plain_u128(value.get_ref<const std::string&>(), 10);
    return std::nullopt;
}

std::string format_vlkr(u128 wei) {
    const double t = static_cast<double>(wei) / 1e18;
    u128 w;
    if (!(t > 0))
        w = 0;
    else if (t >= 340282366920938463463374607431768211455.0)
        w = ~u128{0};
    else
        w = static_cast<u128>(t);
    if (static_cast<double>(w) == t) return u128_to_string(w) + " VLKR";
    char buf[512];
    std::snprintf(buf, sizeof buf, "%.6f VLKR", t);
    return buf;
}

// ---------------------------------------------------------------- paths

std::optional<std::filesystem::path> home_dir() {
    for (const char* name : {"HOME", "USERPROFILE"}) {
        const char* v = std::getenv(name);
        if (v && *v) return std::filesystem::path(v);
    }
    return std::nullopt;
}

std::filesystem::path expand_tilde(std::string_view path) {
    if (path == "~") {
        auto home = home_dir();
        return home ? *home : std::filesystem::path("~");
    }
    if (path.size() >= 2 && path.substr(0, 2) == "~/") {
        if (auto home = home_dir()) return *home / std::filesystem::path(path.substr(2));
    }
    return std::filesystem::path(path);
}

std::filesystem::path expand_tilde_owned(std::string&& path) {
    std::string owned = std::move(path);
    return expand_tilde(owned);
}

// ---------------------------------------------------------------- hex

std::string hex_encode(const std::uint8_t* data, std::size_t size) {
    static const char* digits = "0123456789abcdef";
    std::string out;
    out.reserve(size * 2);
    for (std::size_t i = 0; i < size; ++i) {
        out += digits[data[i] >> 4];
        out += digits[data[i] & 0xF];
    }
    return out;
}

std::vector<std::uint8_t> decode_hex_arg(std::string_view label, std::string_view text) {
    if (text.size() > 1 && text.substr(0, 2) == "0x") text.remove_prefix(2);
    try {
        return hex_decode_or_throw(text);
    } catch (const Error& e) {
        throw Error("invalid " + std::string(label) + " hex", {e.message()});
    }
}

// ---------------------------------------------------------------- signing

Ed25519Signer::Ed25519Signer(Ed25519Signer&& other) noexcept
    : seed_(other.seed_), public_(other.public_) {
    OPENSSL_cleanse(other.seed_.data(), other.seed_.size());
}

Ed25519Signer::~Ed25519Signer() { OPENSSL_cleanse(seed_.data(), seed_.size()); }

Ed25519Signer Ed25519Signer::from_seed(const std::uint8_t* seed, std::size_t size) {
    if (size != 32)
        throw Error("Invalid secret key: Invalid Ed25519 secret key length: expected 32, got " +
                    std::to_string(size));
    Ed25519Signer signer;
    std::copy(seed, seed + 32, signer.seed_.begin());
    auto key = ed25519_private(signer.seed_);
    std::size_t len = signer.public_.size();
    if (EVP_PKEY_get_raw_public_key(key.get(), signer.public_.data(), &len) != 1 || len != 32)
        throw Error("Invalid secret key: public key derivation failed");
    return signer;
}

std::array<std::uint8_t, 64> Ed25519Signer::sign(const std::uint8_t* data, std::size_t size) const {
    auto key = ed25519_private(seed_);
    std::unique_ptr<EVP_MD_CTX, MdCtxFree> ctx(EVP_MD_CTX_new());
    std::array<std::uint8_t, 64> sig{};
    std::size_t len = sig.size();
    if (!ctx || EVP_DigestSignInit(ctx.get(), nullptr, nullptr, nullptr, key.get()) != 1 ||
        EVP_DigestSign(ctx.get(), sig.data(), &len, data, size) != 1 || len != sig.size())
        throw Error("Ed25519 signing failed");
    return sig;
}

std::string VelkorDidEnvelope::to_header_value() const {
    std::vector<std::uint8_t> bytes;
    put_envelope_fields(bytes, *this);
    put_be32(bytes, signature.size());
    put_bytes(bytes, signature.data(), signature.size());
    return hex_encode(bytes.data(), bytes.size());
}

std::vector<std::uint8_t> did_envelope_signing_bytes(const VelkorDidEnvelope& envelope) {
    std::vector<std::uint8_t> bytes;
    bytes.reserve(86 + envelope.did.size() + envelope.method.size());
    put_bytes(bytes, kDidEnvelopeDomain.data(), kDidEnvelopeDomain.size());
    put_envelope_fields(bytes, envelope);
    return bytes;
}

Ed25519Signer ed25519_signer_from_hex(std::string_view key_hex) {
    std::vector<std::uint8_t> seed = decode_hex_arg("signing key", key_hex);
    struct Wipe {
        std::vector<std::uint8_t>& v;
        ~Wipe() { OPENSSL_cleanse(v.data(), v.size()); }
    } wipe{seed};
    try {
        return Ed25519Signer::from_seed(seed.data(), seed.size());
    } catch (const Error& e) {
        throw Error("invalid Ed25519 signing key: " + e.message());
    }
}

std::string build_did_envelope(std::string_view did, std::string_view method,
                               const std::array<std::uint8_t, 32>& params_hash,
                               std::string_view key_hex) {
    Ed25519Signer signer = ed25519_signer_from_hex(key_hex);
    VelkorDidEnvelope envelope;
    envelope.did = std::string(did);
    envelope.method = std::string(method);
    envelope.params_hash = params_hash;
    if (RAND_bytes(envelope.nonce.data(), static_cast<int>(envelope.nonce.size())) != 1)
        throw Error("envelope signing failed: the system random source gave no nonce");
    auto since_epoch = std::chrono::system_clock::now().time_since_epoch();
    auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(since_epoch).count();
    envelope.timestamp_ms = ms > 0 ? static_cast<std::uint64_t>(ms) : 0;
    auto bytes = did_envelope_signing_bytes(envelope);
    try {
        auto sig = signer.sign(bytes.data(), bytes.size());
        envelope.signature.assign(sig.begin(), sig.end());
    } catch (const Error& e) {
        throw Error("envelope signing failed: " + e.message());
    }
    return envelope.to_header_value();
}

// ---------------------------------------------------------------- schedule

ordered_json serialize_provider_schedule(const ProviderSchedule& s) {
    ordered_json out = ordered_json::object();
    out["enabled"] = s.enabled;
    out["start_hour"] = s.start_hour;
    out["end_hour"] = s.end_hour;
    out["timezone"] = s.timezone;
    ordered_json days = ordered_json::array();
    for (bool d : s.days_of_week) days.push_back(d);
    out["days_of_week"] = std::move(days);
    if (!s.windows.empty()) out["windows"] = s.windows;
    return out;
}

namespace {

std::array<bool, 7> read_days(JsonReader& r) {
    std::array<bool, 7> days{};
    r.begin_array("an array of length 7");
    std::size_t n = 0;
    while (r.has_element()) {
        if (n == 7) r.fail("trailing characters");
        days[n++] = r.read_bool();
    }
    if (n < 7) r.fail("invalid length " + std::to_string(n) + ", expected an array of length 7");
    return days;
}

std::vector<ordered_json> read_windows(JsonReader& r) {
    std::vector<ordered_json> out;
    r.begin_array("a sequence");
    while (r.has_element()) out.push_back(r.read_value());
    return out;
}

}  // namespace

std::optional<ProviderSchedule> deserialize_provider_schedule(JsonReader& r) {
    constexpr std::string_view kExpected = "struct ProviderSchedule";
    if (r.try_null()) return std::nullopt;
    ProviderSchedule s;
    if (r.peek() == JsonReader::Kind::Array) {
        r.begin_array(kExpected);
        std::size_t n = 0;
        auto need = [&]() {
            if (!r.has_element())
                r.fail("invalid length " + std::to_string(n) +
                       ", expected struct ProviderSchedule with 6 elements");
            ++n;
        };
        need();
        s.enabled = r.read_bool();
        need();
        s.start_hour = r.read_u8();
        need();
        s.end_hour = r.read_u8();
        need();
        s.timezone = r.read_string();
        need();
        s.days_of_week = read_days(r);
        if (r.has_element()) {
            s.windows = read_windows(r);
            if (r.has_element()) r.fail("trailing characters");
        }
        return s;
    }
    r.begin_object(kExpected);
    bool seen[6] = {};
    static constexpr std::string_view names[6] = {"enabled",  "start_hour",   "end_hour",
                                                  "timezone", "days_of_week", "windows"};
    while (auto key = r.next_key()) {
        int index = -1;
        for (int i = 0; i < 6; ++i)
            if (*key == names[i]) index = i;
        if (index < 0) {
            r.skip_value();
            continue;
        }
        if (seen[index]) r.fail("duplicate field `" + *key + "`");
        seen[index] = true;
        switch (index) {
            case 0: s.enabled = r.read_bool(); break;
            case 1: s.start_hour = r.read_u8(); break;
            case 2: s.end_hour = r.read_u8(); break;
            case 3: s.timezone = r.read_string(); break;
            case 4: s.days_of_week = read_days(r); break;
            case 5: s.windows = read_windows(r); break;
        }
    }
    for (int i = 0; i < 5; ++i)
        if (!seen[i]) r.fail("missing field `" + std::string(names[i]) + "`");
    return s;
}

std::optional<ProviderSchedule> deserialize_provider_schedule(std::string_view text) {
    JsonReader r(text);
    auto s = deserialize_provider_schedule(r);
    r.finish();
    return s;
}

}  // namespace velkor::cli
