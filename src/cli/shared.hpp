#pragma once
// Helpers shared by the command modules: amount and quantity parsers, wei
// readers for JSON replies, "~" expansion, the VLKR amount text, hex
// arguments, DID-envelope signing and the provider schedule record that the
// RPC layer reads.
#include <array>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "cli/json.hpp"
#include "crypto/keys.hpp"
#include "identity/did_envelope.hpp"

namespace velkor::cli {

// ---------------------------------------------------------------- numbers

// Plain unsigned reading: one optional leading "+", then digits of `base`
// only (no whitespace, no prefix), value within the width.
std::optional<std::uint64_t> read_plain_u64(std::string_view text, int base);
std::optional<u128> read_plain_u128(std::string_view text, int base);

// A decimal VLKR amount (at most 18 fraction digits) as its wei value in
// decimal digits. Throws velkor::Error with one of six fixed messages.
std::string parse_amount_wei(std::string_view amount);

// How many leading lower-case "0x" a hexadecimal quantity may carry: one
// (the usual reading, so "0x0x10" is unreadable), or any number of them
// (the few readers that tolerate a doubled prefix: "0x0x1f" is 31).
enum class HexPrefix { One, Repeated };

// A node's hexadecimal quantity: the leading "0x" removed as `prefix` says,
// then an optional "+" and hexadecimal digits that fit. Nothing when the
// text is not one ("0x", "0xzz", too large).
std::optional<std::uint64_t> read_hex_u64(std::string_view quantity, HexPrefix prefix = HexPrefix::One);
std::optional<u128> read_hex_u128(std::string_view quantity, HexPrefix prefix = HexPrefix::One);
// The same, 0 on any failure (for readouts whose fallback is 0; an amount
// or anything that is signed or sent uses the readers above).
std::uint64_t parse_hex_u64(std::string_view quantity);
u128 parse_hex_u128(std::string_view quantity);

// The member "amount_wei" of an object, when it is a decimal text.
std::optional<u128> read_amount_wei(const ordered_json& value);
// A non-negative 64-bit JSON integer or a decimal text.
std::optional<u128> json_value_to_u128(const ordered_json& value);

// A double in plain decimal, the shortest text that reads back to it, never
// with an exponent: 0, 1.5, 1e21 as "1" and 21 zeros; NaN, inf, -inf.
std::string plain_decimal(double value);
// A double with exactly `decimals` digits after the point (0.70 for two),
// as the user reads it: NaN (whatever its sign bit), inf, -inf.
std::string fixed_decimals(double value, int decimals);

// A wei amount as VLKR, exactly from the integer: whole amounts as their
// digits ("1000 VLKR"), others with six decimals, rounded half to even
// ("1.500000 VLKR", 1 wei is "0.000000 VLKR").
std::string format_vlkr(u128 wei);

// ---------------------------------------------------------------- paths

// "~" and "~/..." resolved against the home directory (HOME, else
// USERPROFILE); anything else as is.
std::filesystem::path expand_tilde(std::string_view path);
std::filesystem::path expand_tilde_owned(std::string&& path);

// ---------------------------------------------------------------- hex

// One leading "0x" dropped (when the text is longer than one character),
// the rest decoded. Error "invalid <label> hex" with the decoder's complaint
// ("Odd number of digits", "Invalid character 'g' at position 3") as cause.
std::vector<std::uint8_t> decode_hex_arg(std::string_view label, std::string_view text);

// Hex typed on the command line: Unicode white space trimmed from both ends,
// every leading "0x" removed, then decoded. A decoder fault is
// "invalid hex for <name>: Odd number of digits" or "...: Invalid character
// 'g' at position 0" (counted after the trimming).
std::vector<std::uint8_t> parse_hex_bytes(std::string_view text, std::string_view name);
// The same for a 32-byte value (address, key, hash); another length is
// "<name> must be 32 bytes (64 hex chars), got <n>".
std::array<std::uint8_t, 32> parse_hex32(std::string_view text, std::string_view name);
// The hex text of a reply member, every leading "0x" removed, otherwise as
// sent (not trimmed, not decoded). A reply that is no object, or whose
// member is missing or no string, is "node did not return `<key>`".
std::string json_hex_field(const ordered_json& reply, std::string_view key);
// Bytes as the node's JSON takes them: an array of numbers 0-255 in order.
ordered_json json_byte_array(std::span<const std::uint8_t> bytes);

// ---------------------------------------------------------------- signing

// The signing key text (64 hex digits, optional "0x") as a signing key.
crypto::Ed25519Signer ed25519_signer_from_hex(std::string_view key_hex);
// A fresh envelope (identity::VelkorDidEnvelope) for (did, method,
// params_hash) signed with the key, returned as its header value.
std::string build_did_envelope(std::string_view did, std::string_view method,
                               const std::array<std::uint8_t, 32>& params_hash,
                               std::string_view key_hex);

// ---------------------------------------------------------------- schedule

// A provider's serving schedule as the node sends and takes it. `windows`
// are the node's scheduling windows, kept unexamined.
struct ProviderSchedule {
    bool enabled = false;
    std::uint8_t start_hour = 0;
    std::uint8_t end_hour = 0;
    std::string timezone;
    std::array<bool, 7> days_of_week{};
    std::vector<ordered_json> windows;

    bool operator==(const ProviderSchedule&) const = default;
};

ordered_json serialize_provider_schedule(const ProviderSchedule& schedule);
// Exactly seven booleans, Monday first: fewer fail with "invalid length",
// more with "trailing characters".
std::array<bool, 7> read_days_of_week(JsonReader& reader);
// Reads the next value of `reader`: null gives nothing; an object or the
// positional array gives the record; anything else throws JsonError.
std::optional<ProviderSchedule> deserialize_provider_schedule(JsonReader& reader);
std::optional<ProviderSchedule> deserialize_provider_schedule(std::string_view text);
// The same for the settings file's copy, which never carries `windows`: a
// stored `windows` member is skipped like any unknown one.
std::optional<ProviderSchedule> read_stored_provider_schedule(JsonReader& reader);

// The hour of an "HH:MM" text (the minutes are not read). Throws "Invalid
// time format. Use HH:MM (e.g., 09:00, 17:30)" unless there is exactly one
// ":", "Invalid hour: <hour text>" unless the hour is a plain decimal of at
// most 255, "Hour must be 0-23" above 23.
std::uint8_t parse_hhmm(std::string_view text);
// Seven day flags, Monday first, from comma-separated names (trimmed, any
// letter case). Throws "Invalid day: <name>. Use mon, tue, wed, thu, fri,
// sat, sun" for the first piece that is no day name, an empty one included.
std::array<bool, 7> parse_days(std::string_view text);
// "Mon, Tue, ..." of the flags set, or "None".
std::string format_days(const std::array<bool, 7>& days);

}  // namespace velkor::cli
