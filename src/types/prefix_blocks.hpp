#pragma once
// Fingerprints of 512-byte blocks of conversation text, chained so that a
// block's fingerprint depends on everything before it, and the tree of such
// chains that the model host keeps per model.
#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

namespace velkor::types {

inline constexpr std::uint32_t kPrefixBlockSize = 512;

// One 64-bit FNV-1a fingerprint per whole 512-byte block (a trailing partial
// block is ignored). The state carries from block to block and absorbs its own
// 8 bytes (little-endian) before each block.
std::vector<std::uint64_t> chained_block_hashes(std::string_view bytes);

struct PrefixBlockNode {
    std::optional<std::uint32_t> parent;  // index of an earlier node
    std::uint64_t fingerprint = 0;
    std::uint32_t length = kPrefixBlockSize;

    bool operator==(const PrefixBlockNode&) const = default;
};

struct PrefixBlockTree {
    std::vector<PrefixBlockNode> nodes;  // insertion order; parents come first
    std::uint32_t total = 0;             // sum of the node lengths

    bool operator==(const PrefixBlockTree&) const = default;
};

// The chain of `bytes` as a new tree.
PrefixBlockTree block_hash_entries(std::string_view bytes);

// Walks the chain of `bytes` through `tree`, appending the blocks that are not
// there yet under the last matching node. Nothing is removed.
void merge_block_hash_entries(PrefixBlockTree& tree, std::string_view bytes);

}  // namespace velkor::types
