#pragma once
// python `cryptography` on the other side of a JSON job (independent.py).
#include "test_bls_mldsa65_child.hpp"

namespace velkor::test {

inline nlohmann::json independent(const nlohmann::json& job) { return run_checker("python3", "independent.py", job); }

}  // namespace velkor::test
