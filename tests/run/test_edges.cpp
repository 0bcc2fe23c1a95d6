// Whole runs at the edges of the input: what DOS makes of an argument is not
// the utility's concern, and the load goes on.
#include <gtest/gtest.h>

#include <string>

#include "support.h"

namespace {

class Edge : public kt::RunFolder {
protected:
    void SetUp() override { kt::copy_program(dir.string(), "REPORT.COM"); }
};

// DOS's FCB parse refuses the drive letter of both arguments (FFh); the
// child is loaded and starts all the same, with the arguments in its tail.
// AX says which FCBs name an invalid drive, as DOS prepared it: both.
TEST_F(Edge, InvalidDrivesInTheArgumentsStillLoad)
{
    kdos::Machine m(cfg);
    const kdos::RunResult r = m.run("C:\\KESTRANE.COM", "REPORT Q:FILE.TXT R:X /E05");
    EXPECT_EQ(r.exit_code, 5);
    const std::string& t = m.transcript();
    EXPECT_EQ(t.find("ERROR"), std::string::npos) << t;
    EXPECT_NE(t.find("TAIL=14 [ Q:FILE.TXT R:X /E05]"), std::string::npos) << t;
    EXPECT_NE(t.find("AX=FFFF BX=FFFF "), std::string::npos) << t;
}

// Found by kfuzz: DOS 3.30 with upper memory, KESTRANE loaded there and
// its environment in the last free conventional block.  ZEROENV gives that
// environment back after the probe, DOS joins it to the probed block, and
// the child must still land in a block of its own that the chain shows.
TEST_F(Edge, ZeroEnvJoinedToTheProbedBlock)
{
    kt::copy_program(dir.string(), "REPORT.COM", "A.COM");
    cfg.dos_major = 3, cfg.dos_minor = 30;
    cfg.umbs = {{0xC230, 0x1006}};
    // The move fails (upper memory is too small for a second copy): the
    // end-of-run pause gets Enter; a test for a key (AH = 01h) finds none.
    kdos::Machine* running = nullptr;
    cfg.key_source = [&running]() { return (running->regs().ax() >> 8) == 0x01 ? -1 : int(kdos::key::ENTER); };
    kdos::Machine m(cfg);
    running = &m;
    // All conventional memory but the last 72Fh paragraphs is taken.
    for (int i = 0; i < 64; ++i) {
        uint16_t largest = 0;
        m.dos_alloc(0xFFFF, &largest);
        if (largest <= 0x72F || (m.dos_alloc(uint16_t(largest - 0x72F), &largest) & 0x10000))
            break;
    }
    ASSERT_TRUE(m.start("C:\\KESTRANE.COM", "/ZEROENV C:A /E06"));
    ASSERT_GE(m.child_psp(), 0xA000);   // KESTRANE itself in upper memory
    ASSERT_TRUE(m.run_to_loaded_child());
    const uint16_t child = m.child_psp();
    bool listed = false;
    for (const kdos::Mcb& b : m.mcbs())
        listed |= b.block() == child && b.owner == child;
    EXPECT_TRUE(listed) << m.mcb_dump();
    const kdos::RunResult r = m.finish();
    EXPECT_EQ(r.exit_code, 6);
    EXPECT_TRUE(kt::only_dos_and_shell(m));
}

// A KESTRANE started by one with ZEROENV gets an environment with no
// strings: a zero, the count word and its name.  With ENVLOW it reserves
// a hole of one paragraph for its child's copy (the environment ends at
// its first byte: Load.EnvironmentCopySize), and nothing outside the
// blocks of the run changes: the blocks in use are those before, names
// included, every block of ours gone.
TEST_F(Edge, AnEnvironmentWithNoStrings)
{
    kt::copy_kestrane(dir.string());
    cfg.dos_major = 5, cfg.dos_minor = 0;
    for (const char* inner : {"/N REPORT /E07", "/N /E REPORT /E07"}) {
        SCOPED_TRACE(inner);
        kdos::Machine m(cfg);
        const std::vector<kdos::Mcb> before = m.mcbs();
        const kt::FreeRuns free = kt::free_runs(m);
        const kdos::RunResult r = m.run("C:\\KESTRANE.COM", std::string("/N /Z KESTRANE ") + inner);
        EXPECT_EQ(r.exit_code, 7);
        const std::string& t = m.transcript();
        EXPECT_EQ(t.find("ERROR"), std::string::npos) << t;
        // The child's environment has no strings either: REPORT prints
        // none (a line "ENV=" each), while its PSP names one, with the
        // count word and the program's path after its first byte.
        EXPECT_EQ(t.find("\nENV="), std::string::npos) << t;
        EXPECT_NE(kt::field(t, "ENV"), "0000") << t;
        EXPECT_EQ(kt::line(t, "PATH="), "PATH=C:\\REPORT.COM") << t;
        EXPECT_TRUE(kt::memory_as_before(m, free));
        // The blocks in use, names included, are those before; free memory
        // is as before too (ENVLOW's copy is a free block of its own).
        auto used = [](const std::vector<kdos::Mcb>& chain) {
            std::vector<std::string> v;
            for (const kdos::Mcb& b : chain)
                if (b.owner)
                    v.push_back(std::to_string(b.seg) + " " + std::to_string(b.owner) + " " +
                                std::to_string(b.size) + " " + b.name);
            return v;
        };
        EXPECT_EQ(used(m.mcbs()), used(before)) << m.mcb_dump();
    }
}

// Our copy waits in upper memory that is not linked in, above free memory
// there.  DOS frees a process's blocks at its end without joining them to
// the free block below; so the free block below our copy takes our blocks
// in at the hand-over, as ours, and the terminate frees it whole.  After
// the run every MCB, upper memory's too, is as after the shell's run of
// the same program.
TEST_F(Edge, TheCopysBlocksInUpperMemoryLeaveNoMcbBehind)
{
    kt::copy_kestrane(dir.string());
    cfg.umbs = {{0xC800, 0x2000}};
    auto every = [](const kdos::Machine& m) {
        std::vector<std::string> v;
        for (uint16_t seg : m.every_mcb())
            v.push_back(std::to_string(seg) + " " + char(m.read8(seg, offsetof(::Mcb, type))) + " " +
                        std::to_string(m.read16(seg, offsetof(::Mcb, owner))) + " " + std::to_string(m.read16(seg, offsetof(::Mcb, size))));
        return v;
    };
    // A child that allocates nothing: an allocation would have DOS join
    // the free blocks it walks past.
    File("EXIT5.COM", kt::exit_program(5));
    kdos::Machine shell(cfg);
    EXPECT_EQ(shell.run("C:\\EXIT5.COM").exit_code, 5);
    kdos::Machine m(cfg);
    // Without the take-over by the free block, upper memory would end as
    // C800 free, then the copy's two blocks, free and apart.
    const kdos::RunResult r = m.run("C:\\KESTRANE.COM", "/N EXIT5");
    EXPECT_EQ(r.exit_code, 5);
    EXPECT_EQ(every(m), every(shell)) << m.mcb_dump();
}

}  // namespace
