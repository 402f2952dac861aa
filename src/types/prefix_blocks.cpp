#include "types/prefix_blocks.hpp"

namespace velkor::types {

std::vector<std::uint64_t> chained_block_hashes(std::string_view bytes) {
    constexpr std::uint64_t kPrime = 0x100000001b3ULL;
    std::uint64_t state = 0xcbf29ce484222325ULL;
    std::vector<std::uint64_t> out;
    out.reserve(bytes.size() / kPrefixBlockSize);
    for (std::size_t off = 0; off + kPrefixBlockSize <= bytes.size(); off += kPrefixBlockSize) {
        const std::uint64_t self = state;
        for (int i = 0; i < 8; ++i) {
            state = (state ^ ((self >> (8 * i)) & 0xFF)) * kPrime;
        }
        for (std::size_t i = 0; i < kPrefixBlockSize; ++i) {
            state = (state ^ static_cast<unsigned char>(bytes[off + i])) * kPrime;
        }
        out.push_back(state);
    }
    return out;
}

PrefixBlockTree block_hash_entries(std::string_view bytes) {
    PrefixBlockTree tree;
    const auto hashes = chained_block_hashes(bytes);
    for (std::size_t i = 0; i < hashes.size(); ++i) {
        PrefixBlockNode node;
        if (i > 0) node.parent = static_cast<std::uint32_t>(i - 1);
        node.fingerprint = hashes[i];
        tree.nodes.push_back(node);
    }
    tree.total = static_cast<std::uint32_t>(hashes.size() * kPrefixBlockSize);
    return tree;
}

void merge_block_hash_entries(PrefixBlockTree& tree, std::string_view bytes) {
    std::optional<std::uint32_t> parent;
    for (const std::uint64_t fp : chained_block_hashes(bytes)) {
        std::optional<std::uint32_t> match;
        for (std::size_t i = 0; i < tree.nodes.size(); ++i) {
            if (tree.nodes[i].fingerprint == fp && tree.nodes[i].parent == parent) {
                match = static_cast<std::uint32_t>(i);
                break;
            }
        }
        if (!match) {
            tree.nodes.push_back(PrefixBlockNode{parent, fp, kPrefixBlockSize});
            match = static_cast<std::uint32_t>(tree.nodes.size() - 1);
            const std::uint64_t t = std::uint64_t{tree.total} + kPrefixBlockSize;
            tree.total = t > 0xFFFFFFFFULL ? 0xFFFFFFFFU : static_cast<std::uint32_t>(t);
        }
        parent = match;
    }
}

}  // namespace velkor::types
