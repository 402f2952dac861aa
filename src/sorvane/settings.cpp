/*
 * Turns two environment variables into batch engine limits, each fixed by its first call.
 */
#include "sorvane/settings.hpp"

#include "types/env.hpp"

namespace velkor::sorvane {

std::uint64_t physical_batch_size() {
    static const std::uint64_t value = [] {
        const auto v = types::env_u64("VELKOR_PHYSICAL_BATCH");
        // A value of 31 gives 2048, while 32 is kept.
        return v && *v >= 32 ? *v : 2048;
    }();
    return value;
}

std::uint64_t max_slots() {
    static const std::uint64_t value = [] {
        const auto v = types::env_u64("VELKOR_MAX_SLOTS");
        return v && *v != 0 ? *v : 32;
    }();
    return value;
}

}  // namespace velkor::sorvane
