#pragma once
// Texts put into URLs.
#include <string>
#include <string_view>

namespace velkor::cli {

// `text` as one component of a URL (a path segment or a query value): every
// byte but the unreserved ones (A-Z a-z 0-9 - . _ ~) and the ASCII ones
// listed in `keep` written as "%XX" (upper-case hex), UTF-8 byte by byte.
// Encoding is done once: a "%" in the text becomes "%25".
std::string percent_encode(std::string_view text, std::string_view keep = {});

}  // namespace velkor::cli
