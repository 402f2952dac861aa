#include "cli/shared.hpp"

#include <algorithm>
#include <charconv>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <memory>

#include "cli/readers.hpp"
#include "crypto/primitives.hpp"
#include "types/bytes.hpp"
#include "types/case_map.hpp"
#include "types/encoding.hpp"
#include "types/error.hpp"
#include "types/paths.hpp"
#include "types/utf8.hpp"

namespace velkor::cli {

namespace {

template <class U>
std::optional<U> read_plain(std::string_view text, int base) {
    const auto parsed = types::parse_unsigned(text, static_cast<unsigned>(base), std::numeric_limits<U>::max());
    if (!parsed) return std::nullopt;
    return static_cast<U>(parsed.value);
}

bool is_ascii_digit(char c) { return c >= '0' && c <= '9'; }

std::string_view hex_digits_of(std::string_view quantity, HexPrefix prefix) {
    return prefix == HexPrefix::One ? types::strip_0x(quantity) : types::strip_all_0x(quantity);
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
    std::string_view s = types::trim(amount);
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

std::optional<std::uint64_t> read_hex_u64(std::string_view quantity, HexPrefix prefix) {
    return read_plain_u64(hex_digits_of(quantity, prefix), 16);
}

std::optional<u128> read_hex_u128(std::string_view quantity, HexPrefix prefix) {
    return read_plain_u128(hex_digits_of(quantity, prefix), 16);
}

std::uint64_t parse_hex_u64(std::string_view quantity) { return read_hex_u64(quantity).value_or(0); }

u128 parse_hex_u128(std::string_view quantity) { return read_hex_u128(quantity).value_or(0); }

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

std::string plain_decimal(double value) {
    if (std::isnan(value)) return "NaN";
    if (std::isinf(value)) return value < 0 ? "-inf" : "inf";
    char buf[400];  // the longest fixed form of a double is about 330 characters
    const auto r = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::fixed);
    return std::string(buf, r.ptr);
}

std::string fixed_decimals(double value, int decimals) {
    if (std::isnan(value)) return "NaN";
    if (std::isinf(value)) return value < 0 ? "-inf" : "inf";
    char buf[400];
    const auto r = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::fixed, decimals);
    return std::string(buf, r.ptr);
}

std::string format_vlkr(u128 wei) {
    constexpr u128 kWeiPerVlkr = 1000000000000000000ULL;
    constexpr u128 kStep = 1000000000000ULL;  // wei per millionth of a VLKR
    u128 whole = wei / kWeiPerVlkr;
    const u128 fraction = wei % kWeiPerVlkr;
    if (fraction == 0) return u128_to_string(whole) + " VLKR";
    u128 micros = fraction / kStep;
    const u128 rest = fraction % kStep;
    if (rest > kStep / 2 || (rest == kStep / 2 && micros % 2 == 1)) ++micros;
    if (micros == 1000000) {
        ++whole;
        micros = 0;
    }
    std::string digits = u128_to_string(micros);
    return u128_to_string(whole) + "." + std::string(6 - digits.size(), '0') + digits + " VLKR";
}

// ---------------------------------------------------------------- paths

std::filesystem::path expand_tilde(std::string_view path) {
    return types::expand_home(std::filesystem::path(path));
}

std::filesystem::path expand_tilde_owned(std::string&& path) {
    std::string owned = std::move(path);
    return expand_tilde(owned);
}

// ---------------------------------------------------------------- hex

std::vector<std::uint8_t> decode_hex_arg(std::string_view label, std::string_view text) {
    try {
        return types::hex_decode(types::strip_0x(text));
    } catch (const types::DecodeError& e) {
        throw Error("invalid " + std::string(label) + " hex", {e.message()});
    }
}

std::vector<std::uint8_t> parse_hex_bytes(std::string_view text, std::string_view name) {
    try {
        return types::hex_decode(types::strip_all_0x(types::trim(text)));
    } catch (const types::DecodeError& e) {
        throw Error("invalid hex for " + std::string(name) + ": " + e.message());
    }
}

std::array<std::uint8_t, 32> parse_hex32(std::string_view text, std::string_view name) {
    const std::vector<std::uint8_t> bytes = parse_hex_bytes(text, name);
    if (bytes.size() != 32) {
        throw Error(std::string(name) + " must be 32 bytes (64 hex chars), got " + std::to_string(bytes.size()));
    }
    std::array<std::uint8_t, 32> out{};
    std::copy(bytes.begin(), bytes.end(), out.begin());
    return out;
}

std::string json_hex_field(const ordered_json& reply, std::string_view key) {
    if (reply.is_object()) {
        const auto it = reply.find(std::string(key));
        if (it != reply.end() && it->is_string()) {
            return std::string(types::strip_all_0x(it->get_ref<const std::string&>()));
        }
    }
    throw Error("node did not return `" + std::string(key) + "`");
}

ordered_json json_byte_array(std::span<const std::uint8_t> bytes) {
    ordered_json a = ordered_json::array();
    for (std::uint8_t b : bytes) a.push_back(b);
    return a;
}

// ---------------------------------------------------------------- signing

crypto::Ed25519Signer ed25519_signer_from_hex(std::string_view key_hex) {
    std::vector<std::uint8_t> decoded = decode_hex_arg("signing key", key_hex);
    types::ScopedZero wipe(decoded);
    crypto::KeyPair pair;
    try {
        pair = crypto::keypair_from_private_key(crypto::PrivateKey{
            types::SecureBytes(decoded.begin(), decoded.end()), crypto::KeyType::Ed25519});
    } catch (const Error& e) {
        throw Error("invalid Ed25519 signing key: " + e.message());
    }
    try {
        return crypto::ed25519_signer_from_keypair(std::move(pair));
    } catch (const Error& e) {
        throw Error("failed to build signer: " + e.message());
    }
}

std::string build_did_envelope(std::string_view did, std::string_view method,
                               const std::array<std::uint8_t, 32>& params_hash,
                               std::string_view key_hex) {
    crypto::Ed25519Signer signer = ed25519_signer_from_hex(key_hex);
    identity::VelkorDidEnvelope envelope;
    envelope.did = std::string(did);
    envelope.method = std::string(method);
    envelope.params_hash = params_hash;
    crypto::fill_random(envelope.nonce.data(), envelope.nonce.size());
    auto since_epoch = std::chrono::system_clock::now().time_since_epoch();
    auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(since_epoch).count();
    envelope.timestamp_ms = ms > 0 ? static_cast<std::uint64_t>(ms) : 0;
    const auto bytes = identity::did_envelope_signing_bytes(envelope);
    try {
        envelope.signature = crypto::ed25519_sign(signer, bytes).bytes;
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

std::array<bool, 7> read_days_of_week(JsonReader& r) {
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

namespace {

std::vector<ordered_json> read_windows(JsonReader& r) {
    std::vector<ordered_json> out;
    r.begin_array("a sequence");
    while (r.has_element()) out.push_back(r.read_value());
    return out;
}

}  // namespace

namespace {

// `windows` is the one member that may be left out; the stored form in the
// settings file never carries it (it reads only the first five members).
constexpr std::string_view kScheduleMembers[] = {"enabled",  "start_hour",   "end_hour",
                                                 "timezone", "days_of_week", "windows"};

std::optional<ProviderSchedule> read_schedule(JsonReader& r, std::size_t members) {
    if (r.try_null()) return std::nullopt;
    ProviderSchedule s;
    read_record(r, {"struct ProviderSchedule", std::span(kScheduleMembers).first(members), 5, 5},
                [&](std::size_t i) {
                    switch (i) {
                        case 0: s.enabled = r.read_bool(); break;
                        case 1: s.start_hour = r.read_u8(); break;
                        case 2: s.end_hour = r.read_u8(); break;
                        case 3: s.timezone = r.read_string(); break;
                        case 4: s.days_of_week = read_days_of_week(r); break;
                        case 5: s.windows = read_windows(r); break;
                    }
                });
    return s;
}

}  // namespace

std::optional<ProviderSchedule> deserialize_provider_schedule(JsonReader& r) {
    return read_schedule(r, std::size(kScheduleMembers));
}

std::optional<ProviderSchedule> read_stored_provider_schedule(JsonReader& r) { return read_schedule(r, 5); }

std::optional<ProviderSchedule> deserialize_provider_schedule(std::string_view text) {
    JsonReader r(text);
    auto s = deserialize_provider_schedule(r);
    r.finish();
    return s;
}

std::uint8_t parse_hhmm(std::string_view text) {
    const auto colon = text.find(':');
    if (colon == std::string_view::npos || text.find(':', colon + 1) != std::string_view::npos)
        throw Error("Invalid time format. Use HH:MM (e.g., 09:00, 17:30)");
    // Whole hours only: the minutes are not read.
    const std::string_view hour_text = text.substr(0, colon);
    const auto hour = read_plain_u64(hour_text, 10);
    if (!hour || *hour > 255) throw Error("Invalid hour: " + std::string(hour_text));
    if (*hour > 23) throw Error("Hour must be 0-23");
    return static_cast<std::uint8_t>(*hour);
}

namespace {
constexpr std::string_view kDayNames[] = {"mon", "tue", "wed", "thu", "fri", "sat", "sun"};
constexpr std::string_view kDayTitles[] = {"Mon", "Tue", "Wed", "Thu", "Fri", "Sat", "Sun"};
}  // namespace

std::array<bool, 7> parse_days(std::string_view text) {
    std::array<bool, 7> days{};
    for (const auto& piece : split_commas(text, CommaPieces::Trimmed)) {
        const std::string name = types::unicode_lower(piece);
        bool known = false;
        for (std::size_t i = 0; i < 7; ++i) {
            if (name == kDayNames[i]) {
                days[i] = true;
                known = true;
            }
        }
        if (!known) throw Error("Invalid day: " + name + ". Use mon, tue, wed, thu, fri, sat, sun");
    }
    return days;
}

std::string format_days(const std::array<bool, 7>& days) {
    std::string out;
    for (std::size_t i = 0; i < 7; ++i) {
        if (!days[i]) continue;
        if (!out.empty()) out += ", ";
        out += kDayTitles[i];
    }
    return out.empty() ? "None" : out;
}

}  // namespace velkor::cli
