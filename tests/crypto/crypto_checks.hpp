#pragma once
// Helpers of the cryptography tests: python `cryptography` on the other side
// of a JSON job (independent.py), the error text of a call, and a table row
// of signature verification.
#include <string>

#include "crypto/keys.hpp"
#include "test_bls_mldsa65_child.hpp"

namespace velkor::test {

inline nlohmann::json independent(const nlohmann::json& job) { return run_checker("python3", "independent.py", job); }

// The message of the velkor::Error that `f` throws, or "<ok>".
template <class F>
std::string error_of(F&& f) {
    try {
        f();
    } catch (const velkor::Error& e) {
        return e.message();
    }
    return "<ok>";
}

struct VerifyCase {
    const char* what;
    crypto::PublicKey key;
    crypto::Bytes msg;
    crypto::Signature sig;
    std::string error;  // "<ok>" when it verifies
};

inline void expect_verify_results(const std::vector<VerifyCase>& cases) {
    for (const auto& c : cases) {
        EXPECT_EQ(error_of([&] { crypto::verify_signature(c.key, c.msg, c.sig); }), c.error) << c.what;
    }
}

}  // namespace velkor::test
