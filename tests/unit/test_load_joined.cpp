// Found by kfuzz: a block given back just below the load segment after the
// probe (it was the environment ZEROENV frees, with the utility loaded high;
// the main sequence now gives that back before the probe) is joined to the
// probed block by DOS's next walk of the chain, and no MCB stands at the
// load segment any more.  The load then goes to the joined
// block; the child's blocks stay in the chain, owned by the child.
#include <gtest/gtest.h>

#include <string>

#include "constants.h"
#include "support.h"

namespace {

TEST(JoinedLoadBlock, ChildStaysInTheChain)
{
    const std::string dir = kt::temp_dir();
    kt::write_file(dir + "/CHILD.COM", kt::exit_program(7));
    const kdos::Config cfg = kt::config_for(dir);
    kdos::ImageSetup s = kt::image_setup();
    s.dos_program = "K:\\KESTRANE.COM";
    {
        kdos::Image img(cfg, s);
        kdos::Machine& m = img.machine();
        const uint16_t result = img.put(std::string(4, '\0'));  // the child's PSP, then the DOS error
        kt::prepare_load(img, "CHILD", 0);
        // A small block of ours at the bottom of the largest free block;
        // the probe then gives the free block right above it.
        const uint32_t small = m.dos_alloc(5);
        ASSERT_FALSE(small & 0x10000);
        const uint16_t probe = uint16_t(img.call("ProbeLoadSegment"));
        ASSERT_EQ(probe, uint16_t(small + 6));
        img.write16("LoadSegment", probe);
        ASSERT_EQ(m.dos_free(uint16_t(small)), 0u);

        ASSERT_EQ(img.call("LoadProgram", {0, result, uint16_t(result + 2)}) & 0xFF, LOAD_DONE);
        const uint16_t child = m.read16(img.seg(), result);
        bool found = false;
        for (const kdos::Mcb& b : m.mcbs())
            if (b.block() == child) {
                found = true;
                EXPECT_EQ(b.owner, child);
            }
        EXPECT_TRUE(found) << "the child's block is not in the chain\n" << m.mcb_dump();
        EXPECT_GE(child, uint16_t(small));
    }
}

}  // namespace
