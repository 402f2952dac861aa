#include "types/alias.hpp"

#include <algorithm>
#include <cstdio>

#include "types/utf8.hpp"

namespace velkor::types {

namespace {

constexpr std::string_view kReserved[] = {
    "_acme-challenge", "admin", "api", "auth", "cdn", "dashboard", "edge", "faucet", "ftp", "gateway", "id",
    "identity", "keys", "localhost", "login", "mail", "mcp", "ns", "ns1", "ns2", "rpc", "signin", "signup",
    "smtp", "ssl", "status", "support", "test", "velkor", "wallet", "web", "www"};

std::string message_for(AliasError::Kind kind, char32_t found) {
    switch (kind) {
        case AliasError::Kind::TooShort:
            return "alias must be at least " + std::to_string(kAliasMinLen) + " characters";
        case AliasError::Kind::TooLong:
            return "alias must be at most " + std::to_string(kAliasMaxLen) + " characters";
        case AliasError::Kind::InvalidChar:
            return "alias may only contain lowercase letters, digits and hyphens (found " + char_literal(found) + ")";
        case AliasError::Kind::HyphenAtEnd:
            return "alias must not start or end with a hyphen";
        case AliasError::Kind::Reserved:
            return "alias is reserved by the network";
    }
    return {};
}

struct Range {
    char32_t lo, hi;
};

// Characters shown escaped: controls, format characters, separators other
// than the space, private use, surrogates, non-characters and the common
// blocks of combining marks.
constexpr Range kEscaped[] = {
    {0x00, 0x1F},     {0x7F, 0x9F},     {0xA0, 0xA0},     {0xAD, 0xAD},     {0x300, 0x36F},   {0x483, 0x489},
    {0x591, 0x5BD},   {0x5BF, 0x5BF},   {0x5C1, 0x5C2},   {0x5C4, 0x5C5},   {0x5C7, 0x5C7},   {0x600, 0x605},
    {0x610, 0x61A},   {0x61C, 0x61C},   {0x64B, 0x65F},   {0x670, 0x670},   {0x6D6, 0x6DD},   {0x6DF, 0x6E4},
    {0x6E7, 0x6E8},   {0x6EA, 0x6ED},   {0x70F, 0x70F},   {0x900, 0x903},   {0x93A, 0x94F},   {0x951, 0x957},
    {0x962, 0x963},   {0xE31, 0xE31},   {0xE34, 0xE3A},   {0xE47, 0xE4E},   {0x1680, 0x1680}, {0x180B, 0x180F},
    {0x1AB0, 0x1AFF}, {0x1DC0, 0x1DFF}, {0x2000, 0x200F}, {0x2028, 0x202F}, {0x205F, 0x206F}, {0x20D0, 0x20FF},
    {0x3000, 0x3000}, {0x302A, 0x302F}, {0x3099, 0x309A}, {0xD800, 0xF8FF}, {0xFE00, 0xFE0F}, {0xFE20, 0xFE2F},
    {0xFEFF, 0xFEFF}, {0xFFF0, 0xFFFB}, {0xFFFE, 0xFFFF}, {0xE0000, 0xE0FFF}, {0xF0000, 0x10FFFF},
};

bool shown_escaped(char32_t c) {
    if ((c & 0xFFFE) == 0xFFFE) return true;  // non-characters of every plane
    return std::any_of(std::begin(kEscaped), std::end(kEscaped), [c](const Range& r) { return c >= r.lo && c <= r.hi; });
}

}  // namespace

AliasError::AliasError(Kind kind, char32_t found) : Error(message_for(kind, found)), kind_(kind), found_(found) {}

std::string char_literal(char32_t c) {
    std::string out = "'";
    switch (c) {
        case '\'': out += "\\'"; break;
        case '\\': out += "\\\\"; break;
        case '\t': out += "\\t"; break;
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        case '\0': out += "\\0"; break;
        default:
            if (shown_escaped(c)) {
                char buf[24];
                std::snprintf(buf, sizeof buf, "\\u{%x}", static_cast<unsigned>(c));
                out += buf;
            } else {
                append_utf8(out, c);
            }
    }
    out += "'";
    return out;
}

std::optional<AliasError> validate_alias(std::string_view alias) {
    if (alias.size() < kAliasMinLen) return AliasError(AliasError::Kind::TooShort);
    if (alias.size() > kAliasMaxLen) return AliasError(AliasError::Kind::TooLong);
    std::size_t pos = 0;
    while (pos < alias.size()) {
        char32_t c = next_code_point(alias, pos);
        bool ok = (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-';
        if (!ok) return AliasError(AliasError::Kind::InvalidChar, c);
    }
    if (alias.front() == '-' || alias.back() == '-') return AliasError(AliasError::Kind::HyphenAtEnd);
    if (std::find(std::begin(kReserved), std::end(kReserved), alias) != std::end(kReserved)) {
        return AliasError(AliasError::Kind::Reserved);
    }
    return std::nullopt;
}

}  // namespace velkor::types
