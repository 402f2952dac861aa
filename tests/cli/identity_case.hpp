#pragma once
// What the `identity` tests share: the empty line that the command's output
// puts between its header and its fields.
#include <string>

namespace velkor::test {

inline std::string blank() { return "\n"; }

}  // namespace velkor::test
