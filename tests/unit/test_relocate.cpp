// Moving the running utility into fresh memory: RelocateSelf and its block
// helpers, called inside the real image.
#include <gtest/gtest.h>

#include <cstddef>
#include <vector>

#include "support.h"

namespace {

using kdos::Far;
using kdos::Image;
using kdos::Machine;
using kt::image_setup;

// The owner of the memory that holds `segment` (0 when it is free).
int OwnerAt(const Machine& m, uint16_t segment)
{
    for (const kdos::Mcb& b : m.mcbs())
        if (b.block() <= segment && segment < b.block() + b.size)
            return b.owner;
    return -1;
}

int BlocksOwnedBy(const Machine& m, uint16_t owner)
{
    int n = 0;
    for (const kdos::Mcb& b : m.mcbs())
        n += b.owner == owner;
    return n;
}

// Takes every free paragraph for the current process, then gives back a
// block of exactly `paras` paragraphs at the top of the last one taken.
void LeaveFree(Machine& m, uint16_t paras)
{
    const uint16_t last = kt::take_free_memory(m);
    ASSERT_NE(last, 0);
    if (paras == 0)
        return;
    const uint16_t size = m.read16(uint16_t(last - 1), offsetof(::Mcb, size));
    ASSERT_GT(size, paras + 1);
    ASSERT_EQ(m.dos_resize(last, uint16_t(size - paras - 1)), 0u);
}

class Relocate : public ::testing::Test {
protected:
    Image img{kdos::Config(), image_setup()};
    Machine& m = img.machine();
    const uint16_t p = img.seg();

    void InstallHandlers()
    {
        m.set_vector(0x23, Far{p, img.sym("IgnoreCtrlC")});
        m.set_vector(0x24, Far{p, img.sym("FailCriticalError")});
    }
};

TEST_F(Relocate, RunsOnInTheCopy)
{
    InstallHandlers();
    const uint16_t env = m.read16(p, offsetof(::Psp, environment));
    ASSERT_NE(env, 0);
    const uint16_t size = m.read16(uint16_t(p - 1), offsetof(::Mcb, size));
    const uint16_t envSize = m.read16(uint16_t(env - 1), offsetof(::Mcb, size));
    const std::vector<uint8_t> envText = m.read(uint32_t(env) << 4, envSize * 16u);
    ASSERT_EQ(m.read16(p, offsetof(Psp, handleTable.segment)), p);  // the handle table inside the PSP
    img.write16("LoadSegment", 0x5A5A);

    const uint16_t q = uint16_t(img.call("RelocateSelf"));
    ASSERT_NE(q, 0);
    ASSERT_NE(q, p);

    // Returned through the copy's stack into the copy's code.
    const kdos::Regs& r = img.regs_after();
    EXPECT_EQ(r.cs, q);
    EXPECT_EQ(r.ds, q);
    EXPECT_EQ(r.es, q);
    EXPECT_EQ(r.ss, q);
    EXPECT_EQ(m.current_psp(), q);
    EXPECT_EQ(img.seg(), q);
    EXPECT_EQ(img.read16("LoadSegment"), 0x5A5A);

    // The new PSP and its environment.
    EXPECT_EQ(m.read16(uint16_t(q - 1), offsetof(::Mcb, size)), size);
    EXPECT_EQ(m.read16(uint16_t(q - 1), offsetof(::Mcb, owner)), q);
    EXPECT_EQ(m.read16(q, offsetof(Psp, handleTable.segment)), q);
    EXPECT_EQ(m.read16(q, offsetof(::Psp, savedStack.segment)), q);
    const uint16_t newEnv = m.read16(q, offsetof(::Psp, environment));
    ASSERT_NE(newEnv, 0);
    EXPECT_NE(newEnv, env);
    EXPECT_EQ(m.read16(uint16_t(newEnv - 1), offsetof(::Mcb, owner)), q);
    EXPECT_EQ(m.read(uint32_t(newEnv) << 4, envSize * 16u), envText);

    // The old blocks are free; the handlers run from the copy.
    EXPECT_EQ(OwnerAt(m, p), 0);
    EXPECT_EQ(OwnerAt(m, env), 0);
    EXPECT_EQ(BlocksOwnedBy(m, p), 0);
    EXPECT_EQ(m.vector(0x23).seg, q);
    EXPECT_EQ(m.vector(0x23).off, img.sym("IgnoreCtrlC"));
    EXPECT_EQ(m.vector(0x24).seg, q);
    EXPECT_EQ(m.vector(0x24).off, img.sym("FailCriticalError"));

    // Segments in the old block translate into the copy, others stay.
    const uint16_t last = uint16_t(p + size - 1);
    const struct {
        uint16_t in, out;
    } cases[] = {
        {uint16_t(p - 1), uint16_t(p - 1)},
        {p, q},
        {last, uint16_t(q + size - 1)},
        {uint16_t(last + 1), uint16_t(last + 1)},
    };
    for (const auto& c : cases)
        EXPECT_EQ(img.call("TranslateSegment", {c.in}) & 0xFFFF, c.out) << std::hex << c.in;
}

TEST_F(Relocate, WithoutEnvironmentOnlyThePspBlockMoves)
{
    m.write16(p, offsetof(::Psp, environment), 0);
    const uint16_t q = uint16_t(img.call("RelocateSelf"));
    ASSERT_NE(q, 0);
    EXPECT_EQ(m.read16(q, offsetof(::Psp, environment)), 0);
    EXPECT_EQ(BlocksOwnedBy(m, q), 1);
    EXPECT_EQ(m.current_psp(), q);
}

// Room for nothing, or for the environment copy but not the PSP block:
// the call gives 0 and leaves everything as it was.
TEST(RelocateWithoutRoom, NothingChanges)
{
    for (const bool roomForEnvironment : {false, true}) {
        Image img{kdos::Config(), image_setup()};
        Machine& m = img.machine();
        const uint16_t p = img.seg();
        const uint16_t env = m.read16(p, offsetof(::Psp, environment));
        const uint16_t envSize = m.read16(uint16_t(env - 1), offsetof(::Mcb, size));
        ASSERT_LT(envSize + 1, m.read16(uint16_t(p - 1), offsetof(::Mcb, size)));
        m.set_vector(0x23, Far{p, img.sym("IgnoreCtrlC")});
        LeaveFree(m, roomForEnvironment ? envSize : 0);
        const auto before = kt::blocks(m);

        EXPECT_EQ(img.call("RelocateSelf") & 0xFFFF, 0u) << roomForEnvironment;
        EXPECT_EQ(kt::blocks(m), before) << m.mcb_dump();
        EXPECT_EQ(m.current_psp(), p);
        EXPECT_EQ(img.seg(), p);
        EXPECT_EQ(img.regs_after().cs, p);
        EXPECT_EQ(m.vector(0x23).seg, p);
        EXPECT_EQ(m.read16(p, offsetof(::Psp, environment)), env);
        EXPECT_EQ(img.call("TranslateSegment", {p}) & 0xFFFF, p);
    }
}

// A block larger than 64 KB is copied whole, every paragraph in its place.
TEST_F(Relocate, CopyBlockCopiesPastOneSegment)
{
    const uint16_t paras = 0x1800;
    const uint32_t got = m.dos_alloc(paras);
    ASSERT_FALSE(got & 0x10000);
    const uint16_t src = uint16_t(got);
    std::vector<uint8_t> data(paras * 16u);
    for (size_t i = 0; i < data.size(); ++i)
        data[i] = uint8_t(i ^ (i >> 8) ^ (i >> 16));
    m.write(uint32_t(src) << 4, data.data(), data.size());

    const uint16_t copy = uint16_t(img.call("CopyBlock", {src}));
    ASSERT_NE(copy, 0);
    EXPECT_EQ(m.read16(uint16_t(copy - 1), offsetof(::Mcb, size)), paras);
    EXPECT_EQ(m.read(uint32_t(copy) << 4, data.size()), data);
}

TEST_F(Relocate, CopyBlockWithoutRoomGivesZero)
{
    uint16_t largest = 0;
    m.dos_alloc(0xFFFF, &largest);
    const uint32_t got = m.dos_alloc(uint16_t(largest / 2 + 1));
    ASSERT_FALSE(got & 0x10000);
    const auto before = kt::blocks(m);
    EXPECT_EQ(img.call("CopyBlock", {got}) & 0xFFFF, 0u);
    EXPECT_EQ(kt::blocks(m), before);
}

TEST_F(Relocate, BlockOwnerAndRelease)
{
    const uint32_t got = m.dos_alloc(4);
    ASSERT_FALSE(got & 0x10000);
    const uint16_t seg = uint16_t(got);
    img.call("SetBlockOwner", {seg, 0x1234});
    EXPECT_EQ(m.read16(uint16_t(seg - 1), offsetof(::Mcb, owner)), 0x1234);

    // Segment 0 names no block: nothing is written below it.
    const uint16_t wrapped = m.read16(0xFFFF, offsetof(::Mcb, owner));
    img.call("SetBlockOwner", {0, 0x4321});
    EXPECT_EQ(m.read16(0xFFFF, offsetof(::Mcb, owner)), wrapped);

    img.call("SetBlockOwner", {seg, p});
    img.call("ReleaseBlock", {seg});
    EXPECT_EQ(OwnerAt(m, seg), 0);
}

}  // namespace
