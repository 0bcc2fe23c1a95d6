// The child taking over our memory at the hand-over: which blocks after
// its own TakeOverOurBlocks lets it have, and what HandOver makes of them (the
// child's MCB, its PSP word 02h, the start frame, the chain), inside the
// real image on chains laid out block by block.
#include <gtest/gtest.h>

#include <cstddef>
#include <string>
#include <vector>

#include "support.h"

namespace {

// Who owns a block laid out after the child's.
enum class Owner {
    Ours,      // the utility's PSP
    Free,
    ChildEnv,  // free, and the child's PSP names it as its environment
    Shell,     // another program's PSP
    Dos,       // 8
    Stub,      // a 16-paragraph block that owns itself
};

struct Block {
    Owner owner;
    uint16_t paras;  // 0: all the memory that is left, the last of the chain
};

struct Layout : ::testing::Test {
    std::unique_ptr<kdos::Image> image;
    kdos::Image& img() { return *image; }
    kdos::Machine& m() { return image->machine(); }
    uint16_t own = 0, child = 0;
    std::vector<uint16_t> blocks;  // the segments of the blocks after the child's
    std::vector<kdos::Mcb> before;

    // The child's block of `paras` paragraphs, then `after`, then (unless
    // the last of them takes what is left) a block of the shell's and free
    // memory up to the end of the chain.
    void Build(uint16_t paras, const std::vector<Block>& after)
    {
        image = std::make_unique<kdos::Image>(kdos::Config(), kt::image_setup());
        own = img().seg();
        child = Allocate(paras);
        m().write16(uint16_t(child - 1), offsetof(::Mcb, owner), child);
        std::vector<uint8_t> psp(PSP_SIZE, 0);
        psp[0] = 0xCD, psp[1] = 0x20;
        m().write(uint32_t(child) << 4, psp.data(), psp.size());
        m().write16(child, offsetof(::Psp, parent), own);  // our child: 4B01h made it so
        // Every block is allocated before any is made free, so that DOS
        // places each right after the one before.
        blocks.clear();
        uint16_t next = uint16_t(child + paras);
        bool last = paras == 0;
        for (const Block& b : after) {
            const uint16_t seg = Allocate(b.paras);
            ASSERT_EQ(seg, uint16_t(next + 1)) << "the blocks are not adjacent\n" << m().mcb_dump();
            blocks.push_back(seg);
            next = uint16_t(seg + m().read16(uint16_t(seg - 1), offsetof(::Mcb, size)));
            last = b.paras == 0;
        }
        if (!last)
            m().write16(uint16_t(Allocate(0x10) - 1), offsetof(::Mcb, owner), m().shell_psp());
        for (size_t i = 0; i < after.size(); ++i) {
            const uint16_t seg = blocks[i];
            const Owner o = after[i].owner;
            const uint16_t owner = o == Owner::Ours ? own : o == Owner::Shell ? m().shell_psp()
                                   : o == Owner::Dos ? uint16_t(MCB_OWNER_DOS) : o == Owner::Stub ? seg
                                   : uint16_t(MCB_OWNER_FREE);
            m().write16(uint16_t(seg - 1), offsetof(::Mcb, owner), owner);
            if (o == Owner::ChildEnv)
                m().write16(child, offsetof(::Psp, environment), seg);
        }
        before = m().mcbs();
    }
    uint16_t Allocate(uint16_t paras)
    {
        uint16_t largest = 0;
        if (paras == 0)
            m().dos_alloc(0xFFFF, &largest);
        const uint32_t got = m().dos_alloc(paras ? paras : largest);
        EXPECT_FALSE(got & 0x10000) << m().mcb_dump();
        return uint16_t(got);
    }
    uint16_t End(size_t taken) const
    {
        const uint16_t last = taken ? blocks[taken - 1] : child;
        for (const kdos::Mcb& b : before)
            if (b.block() == last)
                return uint16_t(b.block() + b.size);
        ADD_FAILURE() << "no block at " << last;
        return 0;
    }
    // Starts the child as a .COM (SS = CS = its PSP) or as an .EXE with its
    // stack 100h bytes into its block.
    void HandOver(bool com)
    {
        img().write16("ExecBlock", com ? 0xFFFC : 0x00FE, offsetof(ExecParamBlock, initialSp));
        img().write16("ExecBlock", com ? child : uint16_t(child + 0x10), offsetof(ExecParamBlock, initialSs));
        img().write16("ExecBlock", 0x0100, offsetof(ExecParamBlock, entryIp));
        img().write16("ExecBlock", com ? child : uint16_t(child + 0x10), offsetof(ExecParamBlock, entryCs));
        m().set_current_psp(child);
        img().call("HandOver", {0});
    }
};

struct Row {
    const char* what;
    std::vector<Block> after;
    size_t taken;  // how many of them the child takes in
};

// Which blocks the child takes: ours, and one free block right after
// them, up to the first block of anyone else or the end of the chain;
// nothing when its block is not followed by ours.  HandOver then extends
// the child's block over them: the chain stays whole, with the taken
// blocks gone and the child's MCB the last when the last taken one was,
// and the child's 02h says where its block ends.
TEST_F(Layout, TheChildTakesOurBlocksAndOneFreeBlockAfterThem)
{
    const Row rows[] = {
        {"ours", {{Owner::Ours, 0x40}}, 1},
        {"ours, then another program's", {{Owner::Ours, 0x40}, {Owner::Shell, 0x20}}, 1},
        {"our two copies", {{Owner::Ours, 0x04}, {Owner::Ours, 0x40}}, 2},
        {"ours, then free", {{Owner::Ours, 0x40}, {Owner::Free, 0x100}}, 2},
        {"ours, free, ours again: one free block only", {{Owner::Ours, 0x40}, {Owner::Free, 0x100}, {Owner::Ours, 0x40}}, 2},
        {"ours, then free that is the child's environment", {{Owner::Ours, 0x40}, {Owner::ChildEnv, 0x04}}, 1},
        {"ours, the last of the chain", {{Owner::Ours, 0}}, 1},
        {"ours, then free, the last of the chain", {{Owner::Ours, 0x40}, {Owner::Free, 0}}, 2},
        {"free, not after ours", {{Owner::Free, 0x100}, {Owner::Ours, 0x40}}, 0},
        {"another program's", {{Owner::Shell, 0x40}, {Owner::Ours, 0x40}}, 0},
        {"DOS's", {{Owner::Dos, 0x40}, {Owner::Ours, 0x40}}, 0},
        {"a stub that owns itself", {{Owner::Stub, 0x10}, {Owner::Ours, 0x40}}, 0},
        {"the child's block is the last of the chain", {}, 0},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.what);
        Build(r.after.empty() ? 0 : 0x100, r.after);
        if (HasFatalFailure())
            return;
        const uint16_t end = End(r.taken);
        // HandOver takes the blocks over once; its 02h below says where the
        // child's block then ends.
        HandOver(false);
        std::vector<kdos::Mcb> expected;
        char type = 0;
        for (const kdos::Mcb& b : before) {
            if (b.seg > child - 1 && b.seg < end)
                type = b.type;  // taken in
            else
                expected.push_back(b);
        }
        for (kdos::Mcb& b : expected)
            if (b.block() == child) {
                b.size = uint16_t(end - child);
                if (r.taken)
                    b.type = type;
            }
        std::vector<kdos::Mcb> after;
        ASSERT_NO_THROW(after = m().mcbs());
        ASSERT_EQ(after.size(), expected.size()) << m().mcb_dump();
        for (size_t i = 0; i < after.size(); ++i) {
            EXPECT_EQ(after[i].seg, expected[i].seg) << i;
            EXPECT_EQ(after[i].type, expected[i].type) << i;
            EXPECT_EQ(after[i].owner, expected[i].owner) << i;
            EXPECT_EQ(after[i].size, expected[i].size) << i;
        }
        EXPECT_EQ(m().read16(child, offsetof(::Psp, memoryTop)), end);
    }
}

// A broken MCB after ours ends the memory taken in, as the end of the
// chain would.
TEST_F(Layout, ABrokenMcbEndsTheWalk)
{
    Build(0x100, {{Owner::Ours, 0x40}, {Owner::Free, 0x100}});
    ASSERT_FALSE(HasFatalFailure());
    m().write8(uint16_t(blocks[1] - 1), offsetof(::Mcb, type), 'X');
    EXPECT_EQ(uint16_t(img().call("TakeOverOurBlocks", {child})), End(1));
}

// A .COM starts as DOS starts one in its block as it stands after the
// extension: at FFFEh once the block reaches 64 KB, else two bytes below
// its end; on a zero word, so that a RET reaches the INT 20h at PSP:0000.
// The blocks of ours taken here are not the one the image runs in; when
// that one is taken, the frame stays below its MCB (the whole runs in
// 64 KB and 80 KB of memory check that).
TEST_F(Layout, ComFrameOnTheExtendedBlock)
{
    struct Case {
        const char* what;
        uint16_t paras, ours;
        uint16_t top;  // the child's SP once started
    } cases[] = {
        {"extended past 64 KB", 0x0800, 0x0900, 0xFFFE},
        {"still under 64 KB", 0x0200, 0x0100, 0x300E},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Build(c.paras, {{Owner::Ours, c.ours}});
        ASSERT_FALSE(HasFatalFailure());
        m().write16(child, c.top, 0xA5A5);
        HandOver(true);
        EXPECT_EQ(m().read16(uint16_t(child - 1), offsetof(::Mcb, size)), uint16_t(c.paras + 1 + c.ours));
        const uint16_t frame = uint16_t(c.top - 24);
        EXPECT_EQ(m().read16(child, offsetof(::Psp, savedStack.offset)), frame);
        EXPECT_EQ(m().read16(child, offsetof(::Psp, savedStack.segment)), child);
        // IP and CS the frame gives the child, and the word its RET takes.
        EXPECT_EQ(m().read16(child, uint16_t(frame + 18)), 0x0100);
        EXPECT_EQ(m().read16(child, uint16_t(frame + 20)), child);
        EXPECT_EQ(m().read16(child, c.top), 0);
    }
}

}  // namespace
