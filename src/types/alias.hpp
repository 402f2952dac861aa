#pragma once
// The network's rules for node aliases, checked locally so that a bad name
// fails with a precise message before anything is sent.
#include <optional>
#include <string>
#include <string_view>

#include "types/error.hpp"

namespace velkor::types {

class AliasError : public Error {
public:
    enum class Kind { TooShort, TooLong, InvalidChar, HyphenAtEnd, Reserved };
    AliasError(Kind kind, char32_t found = 0);
    Kind kind() const noexcept { return kind_; }
    char32_t found() const noexcept { return found_; }  // InvalidChar only

private:
    Kind kind_;
    char32_t found_;
};

inline constexpr std::size_t kAliasMinLen = 3;
inline constexpr std::size_t kAliasMaxLen = 63;

// Nothing when `alias` is valid, else the first rule it breaks: fewer than 3
// bytes, more than 63 bytes, a character other than a-z, 0-9 and "-", a
// hyphen at either end, or one of the reserved names.
[[nodiscard]] std::optional<AliasError> validate_alias(std::string_view alias);

}  // namespace velkor::types
