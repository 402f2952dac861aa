#pragma once
// Where `lifi` sends its requests: the public LI.FI endpoint, or, for tests
// only, a plain-HTTP server on the loopback address named by
// VELKOR_TEST_LIFI_BASE ("http://127.0.0.1:PORT" and an optional path). Any
// other value of that variable is ignored, so it cannot send a user's
// requests elsewhere.
#include <string>

namespace velkor::cli::lifi {

// The base URL without a trailing "/".
std::string lifi_api_base();

}  // namespace velkor::cli::lifi
