// DPoP proofs checked by joserfc (dpop_check.py), independently of the
// program: signature, header, claims, and the RFC 7638 thumbprint.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "support/run_velkor.hpp"

namespace velkor::test {

inline nlohmann::json joserfc_check(const std::vector<std::string>& proofs, const std::optional<std::string>& token,
                                    const std::string& method, const std::string& htu) {
    nlohmann::json job = {{"proofs", proofs}, {"token", token ? nlohmann::json(*token) : nlohmann::json()},
                          {"method", method}, {"htu", htu}};
    auto r = run_process({"python3", std::string(VELKOR_TEST_DIR) + "/dpop_check.py"}, make_env({}, nullptr),
                         {.input = job.dump()});
    EXPECT_EQ(r.status, 0) << r;
    return r.status == 0 ? nlohmann::json::parse(r.out) : nlohmann::json::array();
}

}  // namespace velkor::test
