/*
 * Checks a proposed alias against fixed rules and hands the first broken one back as a value
 * instead of throwing it. validate_alias tests the length, then the characters, the ends and the
 * reserved list. A failure picks a Kind, from which message_for builds the text passed to Error.
 */
#include "types/alias.hpp"

#include <algorithm>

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

}  // namespace

AliasError::AliasError(Kind kind, char32_t found) : Error(message_for(kind, found)), kind_(kind), found_(found) {}

std::optional<AliasError> validate_alias(std::string_view alias) {
    if (alias.size() < kAliasMinLen) return AliasError(AliasError::Kind::TooShort);
    if (alias.size() > kAliasMaxLen) return AliasError(AliasError::Kind::TooLong);
    // Length was counted in bytes, but characters are decoded whole so that the error carries the
    // one found: "aé" is three bytes, passes the length test and fails here on é. next_code_point
    // must advance pos, since the loop has no other step.
    std::size_t pos = 0;
    while (pos < alias.size()) {
        char32_t c = next_code_point(alias, pos);
        bool ok = (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-';
        if (!ok) return AliasError(AliasError::Kind::InvalidChar, c);
    }
    // front and back need a non-empty view, which the minimum length ensures.
    if (alias.front() == '-' || alias.back() == '-') return AliasError(AliasError::Kind::HyphenAtEnd);
    // Compares whole names without case folding, as capitals were refused above: "api" is caught,
    // "api2" passes.
    if (std::find(std::begin(kReserved), std::end(kReserved), alias) != std::end(kReserved)) {
        return AliasError(AliasError::Kind::Reserved);
    }
    return std::nullopt;
}

}  // namespace velkor::types
