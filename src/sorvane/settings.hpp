#pragma once
// Process-wide settings of the batch engine, read from the environment.
#include <cstdint>

namespace velkor::sorvane {

// VELKOR_PHYSICAL_BATCH: read once per process; below 32 or unreadable: 2048.
std::uint64_t physical_batch_size();
// VELKOR_MAX_SLOTS: read once per process; 0 or unreadable: 32.
std::uint64_t max_slots();

}  // namespace velkor::sorvane
