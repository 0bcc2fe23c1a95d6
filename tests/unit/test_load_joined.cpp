// Found by kfuzz: a block given back just below the load segment after the
// probe (it was the environment ZEROENV frees, with the utility loaded high;
// the main sequence now gives that back before the probe) is joined to the
// probed block by DOS's next walk of the chain, and no MCB stands at the
// load segment any more.  The load then goes to the joined
// block; the child's blocks stay in the chain, owned by the child.
#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "image.h"

namespace fs = std::filesystem;

namespace {

TEST(JoinedLoadBlock, ChildStaysInTheChain)
{
    const fs::path dir = fs::temp_directory_path() / ("kestrane-joined-" + std::to_string(getpid()));
    fs::create_directories(dir);
    struct Cleanup {
        fs::path p;
        ~Cleanup() { fs::remove_all(p); }
    } cleanup{dir};
    std::ofstream(dir / "CHILD.COM", std::ios::binary) << std::string("\xB8\x07\x4C\xCD\x21", 5);
    kdos::Config cfg;
    cfg.drives['C'] = dir.string();
    kdos::ImageSetup s;
    s.com = KESTRANE_COM;
    s.elf = KESTRANE_ELF;
    s.dos_program = "K:\\KESTRANE.COM";
    {
        kdos::Image img(cfg, s);
        kdos::Machine& m = img.machine();
        const uint16_t result = img.put(std::string(4, '\0'));  // the child's PSP, then the DOS error
        img.write16("FirstMcb", m.first_mcb());
        img.write_bytes("TokenBuffer", std::string("CHILD\0\0\r\xFF", 9));
        img.write16("SpecLength", 5);
        img.write8("OptionFlags", 0);
        img.call("BuildProgramSpec");
        // A small block of ours at the bottom of the largest free block;
        // the probe then gives the free block right above it.
        const uint32_t small = m.dos_alloc(5);
        ASSERT_FALSE(small & 0x10000);
        const uint16_t probe = uint16_t(img.call("ProbeLoadSegment"));
        ASSERT_EQ(probe, uint16_t(small + 6));
        img.write16("LoadSegment", probe);
        ASSERT_EQ(m.dos_free(uint16_t(small)), 0u);

        ASSERT_EQ(img.call("LoadProgram", {0, result, uint16_t(result + 2)}) & 0xFF, 0u);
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
