// The branch-free rounding helpers against FIPS 204's definitions, over
// every value in [0, q): the wrap-around case of Decompose (a1 = 16 folded
// to 0) is reached by only a few thousand inputs, too rarely for the
// signature comparisons to be sure to meet it.
#include <gtest/gtest.h>

#include "crypto/mldsa65_poly.hpp"

namespace velkor::crypto::mldsa65_detail {
namespace {

TEST(MlDsa65Rounding, DecomposeAndPower2RoundFollowTheDefinitionsEverywhere) {
    long mismatches = 0;
    for (std::int32_t a = 0; a < kQ; ++a) {
        // Decompose: r0 = a mod+- 2 gamma2; the top value folds to r1 = 0, r0 - 1.
        std::int32_t r0 = a % (2 * kGamma2);
        if (r0 > kGamma2) r0 -= 2 * kGamma2;
        std::int32_t r1 = (a - r0) / (2 * kGamma2);
        if (a - r0 == kQ - 1) {
            r1 = 0;
            r0 -= 1;
        }
        std::int32_t low = 0;
        const std::int32_t high = decompose(a, low);
        // Power2Round: a0 = a mod+- 2^13.
        std::int32_t p0 = a % (1 << kD);
        if (p0 > (1 << (kD - 1))) p0 -= 1 << kD;
        std::int32_t plow = 0;
        const std::int32_t phigh = power2round(a, plow);
        if (high != r1 || low != r0 || phigh != (a - p0) >> kD || plow != p0) {
            if (++mismatches < 5) ADD_FAILURE() << "a = " << a;
        }
    }
    EXPECT_EQ(mismatches, 0);
}

}  // namespace
}  // namespace velkor::crypto::mldsa65_detail
