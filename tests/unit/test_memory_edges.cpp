// The run with no memory to spare: DOS refusing to make the block the kept
// size ends it at once with exit code 3 and no output; with nothing free
// after start-up, neither the placeholder nor the move nor the load can be
// had, and the chain stays as it was.
#include <gtest/gtest.h>

#include <vector>

#include "constants.h"
#include "support.h"

namespace {

TEST(StartUp, RefusedResizeEndsWithCodeThreeAndNoOutput)
{
    kdos::Config cfg;
    // The stack's top lies in memory that is given away below: the guard
    // would (rightly) stop the first push there.
    cfg.guard_writes = false;
    kdos::Image img(cfg, kt::image_setup());
    kdos::Machine& m = img.machine();
    const uint16_t kept = m.read16(uint16_t(img.seg() - 1), offsetof(::Mcb, size));
    // The block loses its upper 40h paragraphs to the shell, so that it
    // cannot grow back to the kept size.
    ASSERT_EQ(m.dos_resize(img.seg(), uint16_t(kept - 0x40)), 0u);
    const uint16_t saved = m.current_psp();
    m.set_current_psp(m.shell_psp());
    uint16_t largest = 0;
    m.dos_alloc(0xFFFF, &largest);
    ASSERT_FALSE(m.dos_alloc(largest) & 0x10000);
    m.set_current_psp(saved);

    const kdos::RunResult r = img.call_to_exit("StartUp");
    EXPECT_EQ(r.exit_code, EXIT_START_FAILED);
    EXPECT_EQ(img.output(), "");
    EXPECT_NO_THROW(m.mcbs());
}

TEST(MainSequence, NothingFreeLeavesTheChainAsItWas)
{
    kdos::ImageSetup s = kt::image_setup();
    s.args = "HELLO";
    kdos::Image img(kdos::Config(), s);
    kdos::Machine& m = img.machine();
    kt::take_free_memory(m, m.shell_psp());
    const kt::Blocks before = kt::blocks(m);

    EXPECT_EQ(img.call("MainSequence"), EXIT_NO_MEMORY);
    EXPECT_NE(img.output().find("ERROR :  Unable to relocate KESTRANE\r\n"), std::string::npos) << img.output();
    EXPECT_NE(img.output().find("ERROR :  Not enough memory for HELLO\r\n"), std::string::npos) << img.output();
    EXPECT_EQ(kt::blocks(m), before) << m.mcb_dump();
}

}  // namespace
