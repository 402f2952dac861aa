#pragma once
// Fingerprints of conversation prefixes for the local model runtime: the
// text is cut into whole 512-byte blocks, each hashed with 64-bit FNV-1a
// chained to the previous block, and kept in a per-model prefix tree.
#include <cstdint>
#include <optional>
#include <vector>

#include "types/bytes.hpp"

namespace velkor::types {

inline constexpr std::size_t kPrefixBlockSize = 512;

struct PrefixBlock {
    std::optional<std::uint32_t> parent;  // index of the previous block's entry
    std::uint64_t hash = 0;
    std::uint32_t len = kPrefixBlockSize;
};

struct PrefixTable {
    std::vector<PrefixBlock> entries;  // in insertion order
    std::uint32_t total = 0;           // bytes covered, saturating
};

// The model host's name for the same table.
using PrefixBlockTree = PrefixTable;

// One chained hash per whole block; a trailing partial block is ignored.
std::vector<std::uint64_t> chained_block_hashes(ByteView data);

// A fresh table holding the chain of `data`.
PrefixTable block_hash_entries(ByteView data);

// Adds the chain of `data`, sharing the entries of prefixes already known.
void merge_block_hash_entries(PrefixTable& table, ByteView data);

}  // namespace velkor::types
