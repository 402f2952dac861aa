/*
 * Turns bytes into one hash per whole block, each depending on all the bytes before it, and stores
 * such chains as a tree in which texts with a common beginning share entries. Parents are indices
 * into `entries`, so entries may be appended but not moved or removed.
 */
#include "types/prefix_blocks.hpp"

#include <algorithm>
#include <limits>

namespace velkor::types {

namespace {
constexpr std::uint64_t kFnvOffset = 14695981039346656037ULL;
constexpr std::uint64_t kFnvPrime = 1099511628211ULL;

inline std::uint64_t fnv_byte(std::uint64_t h, std::uint8_t b) { return (h ^ b) * kFnvPrime; }
}  // namespace

// 1300 bytes give two hashes; the last 276 bytes are left out.
std::vector<std::uint64_t> chained_block_hashes(ByteView data) {
    std::vector<std::uint64_t> out;
    const std::size_t blocks = data.size() / kPrefixBlockSize;
    out.reserve(blocks);
    std::uint64_t h = kFnvOffset;
    for (std::size_t i = 0; i < blocks; ++i) {
        // Absorb the previous state, least significant byte first.
        const std::uint64_t prev = h;
        for (int k = 0; k < 8; ++k) h = fnv_byte(h, static_cast<std::uint8_t>(prev >> (8 * k)));
        const std::uint8_t* block = data.data() + i * kPrefixBlockSize;
        for (std::size_t k = 0; k < kPrefixBlockSize; ++k) h = fnv_byte(h, block[k]);
        out.push_back(h);
    }
    return out;
}

PrefixTable block_hash_entries(ByteView data) {
    PrefixTable table;
    auto chain = chained_block_hashes(data);
    table.entries.reserve(chain.size());
    for (std::size_t i = 0; i < chain.size(); ++i) {
        PrefixBlock e;
        if (i > 0) e.parent = static_cast<std::uint32_t>(i - 1);
        e.hash = chain[i];
        table.entries.push_back(e);
    }
    table.total = static_cast<std::uint32_t>(
        std::min<std::uint64_t>(chain.size() * kPrefixBlockSize, std::numeric_limits<std::uint32_t>::max()));
    return table;
}

void merge_block_hash_entries(PrefixTable& table, ByteView data) {
    std::optional<std::uint32_t> prev;
    for (std::uint64_t h : chained_block_hashes(data)) {
        std::optional<std::uint32_t> found;
        for (std::size_t i = 0; i < table.entries.size(); ++i) {
            const auto& e = table.entries[i];
            // The parent must match as well; for the first block `prev` is empty, so only root
            // entries fit. With A, B stored, merging A, C finds A at 0 and appends C at 2 with
            // parent 0.
            if (e.parent == prev && e.hash == h) {
                found = static_cast<std::uint32_t>(i);
                break;
            }
        }
        if (!found) {
            table.entries.push_back(PrefixBlock{prev, h, static_cast<std::uint32_t>(kPrefixBlockSize)});
            // Only new blocks add to the total. The test comes before the addition, which could
            // otherwise wrap past 32 bits.
            constexpr std::uint32_t kMax = std::numeric_limits<std::uint32_t>::max();
            table.total = table.total > kMax - kPrefixBlockSize ? kMax
                                                                : table.total + static_cast<std::uint32_t>(kPrefixBlockSize);
            found = static_cast<std::uint32_t>(table.entries.size() - 1);
        }
        prev = found;
    }
}

}  // namespace velkor::types
