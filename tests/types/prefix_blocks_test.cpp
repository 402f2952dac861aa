/*
 * Checks that text is hashed in whole 512-byte blocks, each hash depending on the blocks before
 * it, and that a prefix table merges such chains into a tree. Entries refer to their parent by
 * index, so the order in which texts are merged decides the numbers expected here.
 */
#include "types/prefix_blocks.hpp"

#include <gtest/gtest.h>

using namespace velkor::types;

namespace {

// Each fill value gives one full block and `extra` adds tail bytes: blocks({1, 2}, 300) is 1324
// bytes holding two blocks.
Bytes blocks(std::initializer_list<std::uint8_t> fills, std::size_t extra = 0) {
    Bytes b;
    for (auto f : fills) b.insert(b.end(), 512, f);
    b.insert(b.end(), extra, 0x7a);
    return b;
}

TEST(PrefixBlocks, ChainedHashes) {
    EXPECT_TRUE(chained_block_hashes(Bytes(511, 0)).empty());
    EXPECT_EQ(chained_block_hashes(Bytes(1023, 0)).size(), 1u);
    EXPECT_EQ(chained_block_hashes(Bytes(1024, 0)).size(), 2u);
    EXPECT_EQ(chained_block_hashes(Bytes(512, 0)), (std::vector<std::uint64_t>{0x252ae50a5c3105ccULL}));
    // Both blocks hold the same zeros, yet the second hash differs because it also covers the
    // first.
    EXPECT_EQ(chained_block_hashes(Bytes(1024, 0)),
              (std::vector<std::uint64_t>{0x252ae50a5c3105ccULL, 0xeaad0a58d16fcb16ULL}));
    // A partial tail changes nothing.
    EXPECT_EQ(chained_block_hashes(blocks({1, 2}, 300)), chained_block_hashes(blocks({1, 2})));
}

TEST(PrefixBlocks, FreshTableAndMerge) {
    PrefixTable empty = block_hash_entries(Bytes(100, 1));
    EXPECT_TRUE(empty.entries.empty());
    EXPECT_EQ(empty.total, 0u);
    merge_block_hash_entries(empty, Bytes(511, 1));
    EXPECT_TRUE(empty.entries.empty());

    PrefixTable t = block_hash_entries(blocks({1, 2}));
    ASSERT_EQ(t.entries.size(), 2u);
    EXPECT_FALSE(t.entries[0].parent.has_value());
    EXPECT_EQ(t.entries[1].parent, 0u);
    EXPECT_EQ(t.entries[1].len, 512u);
    EXPECT_EQ(t.total, 1024u);

    // The same text again adds nothing.
    merge_block_hash_entries(t, blocks({1, 2}));
    EXPECT_EQ(t.entries.size(), 2u);
    EXPECT_EQ(t.total, 1024u);

    // Shared first block, different second block: one new sibling entry.
    merge_block_hash_entries(t, blocks({1, 3}));
    ASSERT_EQ(t.entries.size(), 3u);
    EXPECT_EQ(t.entries[2].parent, 0u);
    // Only the new block is counted: 1024 + 512.
    EXPECT_EQ(t.total, 1536u);

    // Different first blocks, equal second blocks: the chain keeps them apart.
    PrefixTable u;
    merge_block_hash_entries(u, blocks({4, 6}));
    merge_block_hash_entries(u, blocks({5, 6}));
    ASSERT_EQ(u.entries.size(), 4u);
    EXPECT_NE(u.entries[1].hash, u.entries[3].hash);
    // The entries are 4, 6, 5, 6 in order, so the last one's parent is index 2.
    EXPECT_EQ(u.entries[3].parent, 2u);
}

TEST(PrefixBlocks, TotalSaturates) {
    PrefixTable t;
    // Starts 100 below the 32-bit maximum, where adding 512 would wrap to 411. The total must stop
    // at the maximum while new entries are still added.
    t.total = 4294967295u - 100;
    merge_block_hash_entries(t, blocks({1}));
    EXPECT_EQ(t.total, 4294967295u);
    merge_block_hash_entries(t, blocks({2}));
    EXPECT_EQ(t.total, 4294967295u);
    EXPECT_EQ(t.entries.size(), 2u);
}

}  // namespace
