// DOS memory: the allocator under first, best and last fit, merging of
// free neighbours, the largest-block report, resizing, chain checks, UMBs.
#include <gtest/gtest.h>

#include "support.h"

namespace {

using kdos::Machine;

constexpr uint32_t FAILED = 0x10000;

// Blocks A..E of 100h, 300h, 100h, 200h, 100h paragraphs; B and D freed,
// leaving holes of 300h and 200h below the free rest of memory.
struct Holes : ::testing::Test {
    Machine m;
    uint16_t a = 0, b = 0, c = 0, d = 0, e = 0;
    void SetUp() override {
        a = uint16_t(m.dos_alloc(0x100));
        b = uint16_t(m.dos_alloc(0x300));
        c = uint16_t(m.dos_alloc(0x100));
        d = uint16_t(m.dos_alloc(0x200));
        e = uint16_t(m.dos_alloc(0x100));
        ASSERT_EQ(b, a + 0x101);
        ASSERT_EQ(e, d + 0x201);
        ASSERT_EQ(m.dos_free(b), 0u);
        ASSERT_EQ(m.dos_free(d), 0u);
    }
    uint16_t tail_size() {
        return m.mcbs().back().size;
    }
};

TEST_F(Holes, EachStrategyPicksItsBlock) {
    struct Case { uint8_t strategy; const char* name; };
    for (const Case& k : {Case{0, "first"}, Case{1, "best"}, Case{2, "last"}}) {
        Machine fresh;  // the same layout again for every strategy
        fresh.dos_alloc(0x100);
        const uint16_t fb = uint16_t(fresh.dos_alloc(0x300));
        fresh.dos_alloc(0x100);
        const uint16_t fd = uint16_t(fresh.dos_alloc(0x200));
        fresh.dos_alloc(0x100);
        fresh.dos_free(fb);
        fresh.dos_free(fd);
        fresh.set_strategy(k.strategy);
        const uint32_t got = fresh.dos_alloc(0x180);
        ASSERT_EQ(got & FAILED, 0u) << k.name;
        const uint16_t want = k.strategy == 0 ? fb : k.strategy == 1 ? fd : uint16_t(fresh.memory_top() - 0x180);
        EXPECT_EQ(got, want) << k.name << " fit";
        // The split leaves a well-formed chain with the rest free.
        const auto chain = fresh.mcbs();
        EXPECT_EQ(chain.back().type, 'Z');
    }
}

TEST_F(Holes, ExactFitTakesTheWholeBlockWithoutSplitting) {
    const size_t before = m.mcbs().size();
    m.set_strategy(1);
    EXPECT_EQ(m.dos_alloc(0x200), d);
    EXPECT_EQ(m.mcbs().size(), before);
}

TEST_F(Holes, FreeNeighboursMergeWhenDosNextWalksTheChain) {
    // B, C and D free together hold 300h + 1 + 100h + 1 + 200h paragraphs.
    ASSERT_EQ(m.dos_free(c), 0u);
    EXPECT_EQ(m.dos_alloc(0x602), b);
    const auto chain = m.mcbs();
    bool e_follows = false;
    for (const auto& blk : chain)
        if (blk.block() == b) EXPECT_EQ(blk.size, 0x602);
        else if (blk.block() == e) e_follows = true;
    EXPECT_TRUE(e_follows);
}

TEST_F(Holes, FailureReportsTheLargestBlock) {
    uint16_t largest = 0;
    const uint16_t tail = tail_size();
    EXPECT_EQ(m.dos_alloc(0xFFFF, &largest), FAILED | 8);
    EXPECT_EQ(largest, tail);
    // Under every strategy, and with nothing changed by the attempt.
    for (uint8_t s : {0, 1, 2}) {
        m.set_strategy(s);
        largest = 0;
        EXPECT_EQ(m.dos_alloc(uint16_t(tail + 1), &largest), FAILED | 8);
        EXPECT_EQ(largest, tail);
    }
    EXPECT_EQ(tail_size(), tail);
}

TEST_F(Holes, ResizeGrowsIntoFreeSpaceAndShrinksWithAFreeRest) {
    uint16_t largest = 0;
    // A is followed by the 300h hole: it can grow to 100h + 1 + 300h.
    EXPECT_EQ(m.dos_resize(a, 0x402, &largest), FAILED | 8);
    EXPECT_EQ(largest, 0x401);
    EXPECT_EQ(m.dos_resize(a, 0x401), 0u);
    EXPECT_EQ(m.mcbs()[3].size, 0x401);  // DOS, the shell and its environment come first
    EXPECT_EQ(m.dos_resize(a, 0x80), 0u);
    bool rest_free = false;
    for (const auto& blk : m.mcbs())
        if (blk.seg == a + 0x80) rest_free = blk.owner == 0 && blk.size == 0x401 - 0x80 - 1;
    EXPECT_TRUE(rest_free) << m.mcb_dump();
}

TEST_F(Holes, BadBlockAndBrokenChain) {
    EXPECT_EQ(m.dos_free(uint16_t(a + 5)), FAILED | 9);
    EXPECT_EQ(m.dos_resize(uint16_t(a + 5), 1), FAILED | 9);
    m.write8(uint16_t(c - 1), 0, 'X');
    try {
        m.mcbs();
        FAIL() << "a broken chain must not pass the check";
    } catch (const kdos::MachineError& e) {
        const std::string msg = e.what();
        EXPECT_NE(msg.find("MCB chain broken"), std::string::npos) << msg;
        EXPECT_NE(msg.find("type 58 'X'"), std::string::npos) << msg;  // the dump shows the bad MCB
    }
    EXPECT_EQ(m.dos_alloc(0x10), FAILED | 7);
}

TEST(Memory, ChainAtBoot) {
    kdos::Config cfg;
    cfg.conventional_kb = 512;
    Machine m(cfg);
    const auto chain = m.mcbs();
    ASSERT_GE(chain.size(), 4u);
    EXPECT_EQ(chain[0].owner, 8);                 // DOS
    EXPECT_EQ(chain[1].block(), m.shell_psp());   // the shell's PSP block, then its environment
    EXPECT_EQ(chain[1].owner, m.shell_psp());
    EXPECT_EQ(chain[2].owner, m.shell_psp());
    EXPECT_EQ(m.get(m.shell_psp(), FIELD(Psp, environment)), chain[2].block());
    EXPECT_EQ(chain.back().owner, 0);
    EXPECT_EQ(chain.back().seg + chain.back().size + 1, 512 * 64);
    EXPECT_EQ(m.get(m.shell_psp(), FIELD(Psp, memoryTop)), 512 * 64);
}

TEST(Memory, UpperMemoryLinkedIntoTheChain) {
    kdos::Config cfg;
    cfg.umbs = {{0xC800, 0x0800}, {0xD800, 0x1000}};
    Machine m(cfg);
    auto chain = m.mcbs();
    // ... conventional memory, the divider at 9FFFh, two free regions with
    // a divider between them.
    std::vector<uint16_t> segs;
    for (const auto& b : chain) segs.push_back(b.seg);
    EXPECT_NE(std::find(segs.begin(), segs.end(), 0x9FFF), segs.end());
    EXPECT_EQ(chain.back().seg, 0xD800);
    EXPECT_EQ(chain.back().size, 0x0FFF);
    // High first takes upper memory, high only refuses what does not fit there.
    m.set_strategy(0x80);
    EXPECT_EQ(m.dos_alloc(0x100), 0xC801u);
    m.set_strategy(0x40);
    uint16_t largest = 0;
    EXPECT_EQ(m.dos_alloc(0x2000, &largest), FAILED | 8);
    EXPECT_EQ(largest, 0x0FFF);
    m.set_strategy(0x82);  // high first, last fit
    EXPECT_EQ(m.dos_alloc(0x100), 0xD800u + 0x1000u - 0x100u);
}

TEST(Memory, UnlinkedUpperMemoryEndsTheChainBelowA000) {
    kdos::Config cfg;
    cfg.umbs = {{0xC800, 0x0800}};
    cfg.umb_linked = false;
    Machine m(cfg);
    const auto chain = m.mcbs();
    EXPECT_EQ(chain.back().type, 'Z');
    EXPECT_EQ(chain.back().seg + chain.back().size + 1, 0x9FFF);
    m.set_strategy(2);
    EXPECT_LT(m.dos_alloc(0x100), 0xA000u);
}

}  // namespace
