// Failures that the load passes over without a word: no room for the fake
// stub or for the environment hole.  LoadProgram then prints nothing and
// leaves the chain as it found it.  And what a failed EXEC leaves: the
// hole as a free block of its own size, the probed block unowned.
#include <gtest/gtest.h>

#include <string>
#include <tuple>
#include <vector>

#include "image.h"

namespace {

constexpr uint8_t ENVLOW = 0x08, FAKESTUB = 0x80;

std::vector<std::tuple<uint16_t, uint16_t, uint16_t>> Blocks(const kdos::Machine& m)
{
    std::vector<std::tuple<uint16_t, uint16_t, uint16_t>> v;
    for (const kdos::Mcb& b : m.mcbs())
        v.emplace_back(b.seg, b.owner, b.size);
    return v;
}

TEST(QuietFailure, NoRoomForStubOrHole)
{
    for (const uint8_t flags : {uint8_t(FAKESTUB), uint8_t(ENVLOW), uint8_t(FAKESTUB | ENVLOW)}) {
        SCOPED_TRACE(int(flags));
        kdos::Config cfg;
        cfg.umbs = {{0xC800, 0x1000}};
        kdos::ImageSetup s;
        s.com = KESTRANE_COM;
        s.elf = KESTRANE_ELF;
        kdos::Image img(cfg, s);
        kdos::Machine& m = img.machine();
        const uint16_t result = img.put(std::string(4, '\0'));  // the child's PSP, then the DOS error
        img.write16("FirstMcb", m.first_mcb());
        img.write_bytes("TokenBuffer", std::string("CHILD\0\0\r\xFF", 9));
        img.write16("SpecLength", 5);
        img.write8("OptionFlags", flags);
        img.call("BuildProgramSpec");
        // Every free paragraph, upper memory too, goes to the shell.
        const uint16_t self = m.current_psp();
        m.set_current_psp(m.shell_psp());
        for (;;) {
            uint16_t largest = 0;
            m.dos_alloc(0xFFFF, &largest);
            if (!largest || (m.dos_alloc(largest) & 0x10000))
                break;
        }
        m.set_current_psp(self);
        img.write16("LoadSegment", 0xC801);
        const auto before = Blocks(m);
        const uint16_t env = m.read16(img.seg(), 0x2C);

        EXPECT_EQ(img.call("LoadProgram", {env, result, uint16_t(result + 2)}) & 0xFF, 1u);
        EXPECT_EQ(img.output(), "");
        EXPECT_EQ(Blocks(m), before);
        EXPECT_EQ(m.read16(img.seg(), 0x2C), env);
        EXPECT_EQ(img.read16("EnvironmentHole"), 0);
    }
}

TEST(QuietFailure, FailedExecLeavesTheHoleFree)
{
    kdos::ImageSetup s;
    s.com = KESTRANE_COM;
    s.elf = KESTRANE_ELF;
    kdos::Image img(kdos::Config(), s);
    kdos::Machine& m = img.machine();
    const uint16_t result = img.put(std::string(4, '\0'));  // the child's PSP, then the DOS error
    img.write16("FirstMcb", m.first_mcb());
    img.write_bytes("TokenBuffer", std::string("NOSUCH\0\0\r\xFF", 10));
    img.write16("SpecLength", 6);
    img.write8("OptionFlags", ENVLOW);
    img.call("BuildProgramSpec");
    const uint16_t env = m.read16(img.seg(), 0x2C);
    const uint16_t need = uint16_t(img.call("EnvironmentCopySize", {env}));
    ASSERT_NE(need, 0);
    const uint16_t probe = uint16_t(img.call("ProbeLoadSegment"));
    img.write16("LoadSegment", probe);

    EXPECT_EQ(img.call("LoadProgram", {env, result, uint16_t(result + 2)}) & 0xFF, 2u);
    EXPECT_EQ(img.output(), "");
    const uint16_t hole = img.read16("EnvironmentHole");
    ASSERT_NE(hole, 0);
    EXPECT_EQ(m.read16(uint16_t(hole - 1), 1), 0);     // free
    EXPECT_EQ(m.read16(uint16_t(hole - 1), 3), need);  // of exactly its size
    EXPECT_EQ(m.read16(uint16_t(probe - 1), 1), 0);
    EXPECT_EQ(m.read16(img.seg(), 0x2C), env);
    EXPECT_NO_THROW(m.mcbs());
}

}  // namespace
