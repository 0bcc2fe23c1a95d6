// Failures that the load passes over without a word: no room for the fake
// stub or for the environment hole.  LoadProgram then prints nothing and
// leaves the chain as it found it.  And what a failed EXEC leaves: the
// hole as a free block of its own size, the probed block unowned.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "constants.h"
#include "support.h"

namespace {

TEST(QuietFailure, NoRoomForStubOrHole)
{
    for (const uint8_t flags : {uint8_t(OPT_FAKESTUB), uint8_t(OPT_ENVLOW), uint8_t(OPT_FAKESTUB | OPT_ENVLOW)}) {
        SCOPED_TRACE(int(flags));
        kdos::Config cfg;
        cfg.umbs = {{0xC800, 0x1000}};
        kdos::Image img(cfg, kt::image_setup());
        kdos::Machine& m = img.machine();
        const uint16_t result = img.put(std::string(4, '\0'));  // the child's PSP, then the DOS error
        kt::prepare_load(img, "CHILD", flags);
        // Every free paragraph, upper memory too, goes to the shell.
        kt::take_free_memory(m, m.shell_psp());
        img.write16("LoadSegment", 0xC801);
        const kt::Blocks before = kt::blocks(m);
        const uint16_t env = m.read16(img.seg(), offsetof(::Psp, environment));

        EXPECT_EQ(img.call("LoadProgram", {env, result, uint16_t(result + 2)}) & 0xFF, LOAD_FAILED);
        EXPECT_EQ(img.output(), "");
        EXPECT_EQ(kt::blocks(m), before);
        EXPECT_EQ(m.read16(img.seg(), offsetof(::Psp, environment)), env);
        EXPECT_EQ(img.read16("EnvironmentHole"), 0);
    }
}

TEST(QuietFailure, FailedExecLeavesTheHoleFree)
{
    kdos::Image img(kdos::Config(), kt::image_setup());
    kdos::Machine& m = img.machine();
    const uint16_t result = img.put(std::string(4, '\0'));  // the child's PSP, then the DOS error
    kt::prepare_load(img, "NOSUCH", OPT_ENVLOW);
    const uint16_t env = m.read16(img.seg(), offsetof(::Psp, environment));
    const uint16_t need = uint16_t(img.call("EnvironmentCopySize", {env}));
    ASSERT_NE(need, 0);
    const uint16_t probe = uint16_t(img.call("ProbeLoadSegment"));
    img.write16("LoadSegment", probe);

    EXPECT_EQ(img.call("LoadProgram", {env, result, uint16_t(result + 2)}) & 0xFF, LOAD_NOT_FOUND);
    EXPECT_EQ(img.output(), "");
    const uint16_t hole = img.read16("EnvironmentHole");
    ASSERT_NE(hole, 0);
    EXPECT_EQ(m.read16(uint16_t(hole - 1), offsetof(::Mcb, owner)), MCB_OWNER_FREE);
    EXPECT_EQ(m.read16(uint16_t(hole - 1), offsetof(::Mcb, size)), need);  // of exactly its size
    EXPECT_EQ(m.read16(uint16_t(probe - 1), offsetof(::Mcb, owner)), MCB_OWNER_FREE);
    EXPECT_EQ(m.read16(img.seg(), offsetof(::Psp, environment)), env);
    EXPECT_NO_THROW(m.mcbs());
}

}  // namespace
