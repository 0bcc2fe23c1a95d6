// Whole runs: the program KESTRANE loads gets the memory the shell would
// have given it.  At the child's first instruction its block (from its
// MCB), its PSP word 02h and the chain are read from the machine; after
// the run the chain must be whole and free memory as before.  MEMKID (see
// machine/progs/memkid.asm) is the child: it allocates, starts a program,
// stays resident or ends with RET when asked.
#include <gtest/gtest.h>

#include <cctype>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "constants.h"
#include "support.h"

namespace fs = std::filesystem;

namespace {

std::string ReadFile(const fs::path& p) { return kt::read_file(p.string()); }

// The paragraphs DOS loads an .EXE into before its extra paragraphs: the
// PSP and the load module, in whole 512-byte pages less the header.
uint16_t ExeImage(const std::string& f)
{
    const ExeHeader h = kt::exe_header_of(f);
    return uint16_t(0x10 + (h.start.pages * 512 - h.headerParagraphs * 16 + 15) / 16);
}

// The hexadecimal value after "NAME=" in a child's output.
int Field(const std::string& out, const std::string& name, size_t from = 0)
{
    const size_t at = out.find(name + "=", from);
    if (at == std::string::npos || !std::isxdigit(uint8_t(out[at + name.size() + 1])))
        return -1;
    return int(std::stoul(out.substr(at + name.size() + 1, 4), nullptr, 16));
}

struct Started {
    uint16_t psp = 0;
    kdos::Mcb mcb;  // the child's block
    uint16_t top = 0, sp = 0, w0 = 0;
    std::vector<kdos::Mcb> chain;
};

struct WholeMemory : kt::RunFolder {
    std::unique_ptr<kdos::Machine> m;
    kt::FreeRuns freeBefore;

    void SetUp() override
    {
        for (const char* p : {"MEMKID.COM", "REPORT.COM"})
            kt::copy_program(dir.string(), p);
    }

    // A machine in the layout, with the memory `prepare` takes, and what
    // is free not zero, as programs that ran before leave it.
    kdos::Machine& Boot(const kdos::Config& config, const std::function<void(kdos::Machine&)>& prepare)
    {
        m = std::make_unique<kdos::Machine>(config);
        if (prepare)
            prepare(*m);
        Litter(*m);
        freeBefore = kt::free_runs(*m);
        return *m;
    }
    static void Litter(kdos::Machine& mm)
    {
        for (const kdos::Mcb& b : mm.mcbs())
            if (b.owner == MCB_OWNER_FREE) {
                const std::vector<uint8_t> junk(size_t(b.size) * 16, 0xA5);
                mm.write(uint32_t(b.block()) << 4, junk.data(), junk.size());
            }
    }
    // Runs on to the first instruction of the program KESTRANE loads.  A
    // run that pauses at its end (after an error) gets its key when it
    // waits for it: the pause empties the keys typed ahead.
    Started ChildStart(bool pauses = false)
    {
        Started s;
        try {
            EXPECT_TRUE(m->run_to_loaded_child()) << m->transcript();
        } catch (const kdos::MachineError& e) {
            if (!pauses || std::string(e.what()).find("keyboard input exhausted") == std::string::npos)
                throw;
            m->type_keys({kdos::key::ENTER});
            EXPECT_TRUE(m->run_to(m->last_exec().linear())) << m->transcript();
        }
        const kdos::Regs r = m->regs();
        s.psp = m->current_psp();
        s.chain = m->mcbs();  // throws if broken
        for (const kdos::Mcb& b : s.chain)
            if (b.block() == s.psp)
                s.mcb = b;
        s.top = m->read16(s.psp, offsetof(::Psp, memoryTop));
        s.sp = r.sp();
        s.w0 = m->read16(r.ss, r.sp());
        return s;
    }
    // The end of the free memory that held `segment` before the run.
    uint16_t FreeEnd(uint16_t segment) const
    {
        for (const auto& [mcb, paras] : freeBefore)
            if (segment > mcb && segment <= mcb + paras)
                return uint16_t(mcb + 1 + paras);
        return 0;
    }
    // The block the shell itself gives the program in the same layout.
    uint16_t DirectBlock(const kdos::Config& config, const std::function<void(kdos::Machine&)>& prepare,
                         const std::string& program)
    {
        kdos::Machine d(config);
        if (prepare)
            prepare(d);
        Litter(d);
        if (!d.start("C:\\" + program))
            return 0;
        for (const kdos::Mcb& b : d.mcbs())
            if (b.block() == d.child_psp())
                return b.size;
        return 0;
    }
};

// Every block belongs to DOS, the shell, the child or (FAKESTUB) the stub,
// or is free.
void ExpectOnlyKnownOwners(const kdos::Machine& m, uint16_t child)
{
    for (const kdos::Mcb& b : m.mcbs()) {
        const bool stub = b.owner == b.block() && b.size == 0x10;
        EXPECT_TRUE(b.owner == MCB_OWNER_FREE || b.owner == MCB_OWNER_DOS || b.owner == m.shell_psp() ||
                    b.owner == child || stub)
            << m.mcb_dump();
    }
}

enum class Block {
    Whole,    // all the free memory that held it before the run
    AsAsked,  // an .EXE's image and its maximum, not one paragraph more
};

struct Row {
    const char* what;
    std::string args;  // KESTRANE's command line
    std::string program;  // the file the child is loaded from
    std::function<void(kdos::Config&)> layout;
    std::function<void(kdos::Machine&)> prepare;
    Block block;
    uint8_t exit;
    bool ratio = true;  // the block at least 0.998 times the shell's
};

TEST_F(WholeMemory, TheChildGetsWhatTheShellWouldGiveIt)
{
    File("FULL.EXE", kt::memkid_exe(0));
    File("SMALL.EXE", kt::memkid_exe(0x20, 0x100));
    File("BIG384.EXE", kt::memkid_exe(0x6000));
    File("BIG560.EXE", kt::memkid_exe(0x8C00, 0x8C00));
    auto umbs = [](std::vector<kdos::UmbRegion> u) { return [u](kdos::Config& c) { c.umbs = u; }; };
    const Row rows[] = {
        {".COM", "MEMKID /E05", "MEMKID.COM", nullptr, nullptr, Block::Whole, 5},
        {".EXE with maximum FFFFh", "FULL.EXE /E06", "FULL.EXE", nullptr, nullptr, Block::Whole, 6},
        {".EXE with a small maximum", "SMALL.EXE", "SMALL.EXE", nullptr, nullptr, Block::AsAsked, 0},
        {".EXE needing 384 KB", "BIG384.EXE /E07", "BIG384.EXE", nullptr, nullptr, Block::Whole, 7},
        {".EXE needing 560 KB, no more", "BIG560.EXE", "BIG560.EXE", nullptr, nullptr, Block::AsAsked, 0},
        {"ENVLOW", "/E MEMKID", "MEMKID.COM", nullptr, nullptr, Block::Whole, 0},
        {"ENVLOW, .EXE", "/E FULL.EXE", "FULL.EXE", nullptr, nullptr, Block::Whole, 0},
        {"ZEROENV under DOS 5", "/Z MEMKID", "MEMKID.COM", [](kdos::Config& c) { c.dos_major = 5, c.dos_minor = 0; },
         nullptr, Block::Whole, 0},
        // The copies go to upper memory, the highest; the program stays
        // low and ends at the MCB that links upper memory in.
        {"upper memory linked, the program below it", "MEMKID", "MEMKID.COM", umbs({{0xC800, 0x0100}}), nullptr,
         Block::Whole, 0},
        {"upper memory linked, an .EXE below it", "FULL.EXE", "FULL.EXE", umbs({{0xC800, 0x0100}}), nullptr,
         Block::Whole, 0},
        {"FAKESTUB, the program in upper memory", "/S MEMKID", "MEMKID.COM", umbs({{0xC800, 0x2000}}),
         [](kdos::Machine& mm) { EXPECT_TRUE(kt::leave_conventional(mm, 0x400)); }, Block::Whole, 0},
        // A .COM ending with RET in upper memory under 64 KB: the machine's
        // INT 20h ends it with code 0.
        {".COM in upper memory under 64 KB, ending with RET", "MEMKID /R /E07", "MEMKID.COM",
         umbs({{0xC800, 0x0F00}}), [](kdos::Machine& mm) { EXPECT_TRUE(kt::leave_conventional(mm, 0x400)); }, Block::Whole, 0},
        // 64 KB with our copies taken in, less without: the start frame
        // stays below our block's MCB.
        {".COM in 80 KB of conventional memory, ending with RET", "MEMKID /R", "MEMKID.COM",
         [](kdos::Config& c) { c.conventional_kb = 80; }, nullptr, Block::Whole, 0},
        {".COM in 64 KB of conventional memory, ending with RET", "MEMKID /R", "MEMKID.COM",
         [](kdos::Config& c) { c.conventional_kb = 64; }, nullptr, Block::Whole, 0},
        // Upper memory the largest block, but smaller than conventional
        // memory once our copies are in it: they move on to conventional
        // memory, and the program gets all of upper memory.
        {"upper memory the largest until our copies take its top", "MEMKID", "MEMKID.COM",
         [](kdos::Config& c) { c.conventional_kb = 64, c.umbs = {{0xC800, 0x0F00}}; }, nullptr, Block::Whole, 0},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.what);
        kdos::Config layout = cfg;
        if (r.layout)
            r.layout(layout);
        Boot(layout, r.prepare);
        const std::vector<kdos::Mcb> before = m->mcbs();
        ASSERT_TRUE(m->start("C:\\KESTRANE.COM", r.args));
        const Started s = ChildStart();
        ASSERT_NE(s.mcb.seg, 0) << m->mcb_dump();
        const uint16_t end = uint16_t(s.psp + s.mcb.size);

        // While the child runs: the chain is whole (ChildStart walked it),
        // nothing of KESTRANE is in it, and the child's memory top is the
        // end of its own block.
        ExpectOnlyKnownOwners(*m, s.psp);
        EXPECT_EQ(s.top, end);
        if (r.block == Block::Whole) {
            EXPECT_EQ(end, FreeEnd(s.psp)) << m->mcb_dump();
        } else {
            const std::string f = ReadFile(dir / r.program);
            EXPECT_EQ(s.mcb.size, uint16_t(ExeImage(f) + kt::exe_header_of(f).maxExtra));
            EXPECT_EQ(s.mcb.type, MCB_NOT_LAST);
            // The memory after it stays free.
            for (const kdos::Mcb& b : s.chain)
                if (b.seg == end) {
                    EXPECT_EQ(b.owner, MCB_OWNER_FREE) << m->mcb_dump();
                }
        }
        // Every block that held anything before the run is still there.
        for (const kdos::Mcb& b : before)
            if (b.owner) {
                bool kept = false;
                for (const kdos::Mcb& a : s.chain)
                    kept |= a.seg == b.seg && a.owner == b.owner && a.size == b.size;
                EXPECT_TRUE(kept) << "the block at " << b.seg << " is gone\n" << m->mcb_dump();
            }
        if (r.program.find(".COM") != std::string::npos) {
            // Started as DOS starts a .COM: at the top of its 64 KB, or two
            // bytes below the end of a smaller block, on a zero word.
            EXPECT_EQ(s.w0, 0);
            if (s.mcb.size < 0x1000) {
                EXPECT_LE(uint32_t(s.sp) + 2, uint32_t(s.mcb.size) * 16);
            }
        }
        if (r.ratio) {
            const uint16_t direct = DirectBlock(layout, r.prepare, r.program);
            EXPECT_GE(s.mcb.size, direct * 0.998) << "directly " << direct;
        }

        const kdos::RunResult res = m->finish();
        EXPECT_EQ(res.exit_code, r.exit) << m->transcript();
        EXPECT_EQ(res.exit_type, 0);
        EXPECT_NE(m->transcript().find("CHAIN=OK"), std::string::npos) << m->transcript();
        ExpectOnlyKnownOwners(*m, 0);
        if (r.args.find("/S") == std::string::npos) {
            EXPECT_EQ(kt::free_runs(*m), freeBefore) << m->mcb_dump();
        }
    }
}

// An .EXE that needs more than there is fails as before.
TEST_F(WholeMemory, MoreThanIsFreeIsNotEnoughMemory)
{
    File("HUGE.EXE", kt::memkid_exe(0x9F00));
    Boot(cfg, nullptr);
    ASSERT_TRUE(m->start("C:\\KESTRANE.COM", "/N HUGE.EXE"));
    EXPECT_FALSE(m->run_to_loaded_child());
    const kdos::RunResult r = m->finish();
    EXPECT_EQ(r.exit_code, EXIT_NO_MEMORY);
    EXPECT_NE(m->transcript().find("Not enough memory for HUGE.EXE\r\n"), std::string::npos) << m->transcript();
    ExpectOnlyKnownOwners(*m, 0);
    EXPECT_EQ(kt::free_runs(*m), freeBefore) << m->mcb_dump();
}

// Too little memory for the copy: KESTRANE stays where it started, below
// the child, and the child keeps what DOS gave it: a .COM all that is left
// above KESTRANE, an .EXE with a small maximum what it asked for.  Either
// way its memory top is its own block's end.
TEST_F(WholeMemory, AFailedMoveTakesNothingOver)
{
    const uint16_t kept = kt::kept_paragraphs();
    File("SMALL.EXE", kt::memkid_exe(0x20, 0x100));
    for (const char* program : {"MEMKID", "SMALL.EXE"}) {
        SCOPED_TRACE(program);
        Boot(cfg, [kept](kdos::Machine& mm) { ASSERT_TRUE(kt::leave_largest(mm, uint16_t(0x40 + kept + kept / 2))); });
        ASSERT_TRUE(m->start("C:\\KESTRANE.COM", program));
        const uint16_t utility = m->child_psp();
        const Started s = ChildStart(true);
        EXPECT_NE(m->transcript().find("Unable to relocate KESTRANE"), std::string::npos) << m->transcript();
        EXPECT_GT(s.psp, utility);
        const uint16_t end = uint16_t(s.psp + s.mcb.size);
        EXPECT_EQ(s.top, end);
        if (std::string(program) == "MEMKID") {
            EXPECT_EQ(end, FreeEnd(s.psp)) << m->mcb_dump();
        } else {
            EXPECT_EQ(s.mcb.size, ExeImage(ReadFile(dir / program)) + 0x100);
            EXPECT_LT(end, FreeEnd(s.psp)) << m->mcb_dump();
        }
        ExpectOnlyKnownOwners(*m, s.psp);
        EXPECT_EQ(m->finish().exit_code, 0);
        EXPECT_EQ(kt::free_runs(*m), freeBefore) << m->mcb_dump();
    }
}

// A child that believes its 02h, as C start-up code does, fills its memory
// up to it, shrinks, and allocates: it gets a block outside its own and
// the chain holds.  One that starts another program gives it memory
// outside its own too.
TEST_F(WholeMemory, TheChildAllocatesAndStartsAProgramOutsideItsBlock)
{
    for (const char* program : {"MEMKID", "MEMKID.EXE"}) {
        SCOPED_TRACE(program);
        File("MEMKID.EXE", kt::memkid_exe(0));
        Boot(cfg, nullptr);
        const kdos::RunResult r = m->run("C:\\KESTRANE.COM", std::string(program) + " /A /XC:\\REPORT.COM /E03");
        EXPECT_EQ(r.exit_code, 3);
        const std::string& out = m->transcript();
        const int psp = Field(out, "PSP");
        ASSERT_GT(psp, 0) << out;
        EXPECT_NE(out.find("SHRINK=OK"), std::string::npos) << out;
        const int alloc = Field(out, "ALLOC");
        EXPECT_GT(alloc, psp) << out;
        // Outside the child's block as it stands after the shrink.
        const size_t shrunk = out.find("SHRINK=OK");
        int size = -1;
        for (size_t at = out.find("BLOCK=", shrunk); at != std::string::npos; at = out.find("BLOCK=", at + 1))
            if (Field(out, "BLOCK", at) == psp - 1) {
                size = int(std::stoul(out.substr(at + 18, 4), nullptr, 16));
                break;
            }
        ASSERT_GT(size, 0) << out;
        EXPECT_GE(alloc, psp + size + 1) << out;
        // REPORT, started by the child: its block lies beyond the child's
        // and its memory top is its own block's end.
        const size_t report = out.find("REPORT COM");
        ASSERT_NE(report, std::string::npos) << out;
        const int grandchild = Field(out, "PSP", report);
        EXPECT_GT(grandchild, psp + size) << out;
        const size_t mcb = out.find("MCB=", report);
        ASSERT_NE(mcb, std::string::npos) << out;
        EXPECT_EQ(Field(out, "TOP", report), grandchild + int(std::stoul(out.substr(mcb + 11, 4), nullptr, 16)));
        EXPECT_EQ(Field(out, "EXEC"), 9) << out;
        EXPECT_EQ(out.find("CHAIN=BAD"), std::string::npos) << out;
        ExpectOnlyKnownOwners(*m, 0);
        EXPECT_EQ(kt::free_runs(*m), freeBefore) << m->mcb_dump();
    }
}

// A TSR child keeps its resident part and nothing else: no block of its
// own besides it, none of KESTRANE.
TEST_F(WholeMemory, AResidentChildKeepsJustItsResidentPart)
{
    Boot(cfg, nullptr);
    const kdos::RunResult r = m->run("C:\\KESTRANE.COM", "MEMKID /T /E04");
    EXPECT_EQ(r.exit_code, 4);
    EXPECT_EQ(r.exit_type, 3);
    const std::string& out = m->transcript();
    const int psp = Field(out, "PSP"), kept = Field(out, "TSR");
    ASSERT_GT(psp, 0) << out;
    ASSERT_GT(kept, 0) << out;
    size_t resident = 0;
    for (const kdos::Mcb& b : m->mcbs()) {
        EXPECT_TRUE(b.owner == MCB_OWNER_FREE || b.owner == MCB_OWNER_DOS || b.owner == m->shell_psp() ||
                    b.owner == psp)
            << m->mcb_dump();
        if (b.owner == psp) {
            EXPECT_EQ(b.block(), psp);
            EXPECT_EQ(b.size, kept);
            ++resident;
        }
    }
    EXPECT_EQ(resident, 1u) << m->mcb_dump();
    // Free memory is what was free before, less the resident block.
    kt::FreeRuns expected;
    for (auto [mcb, paras] : freeBefore) {
        if (psp > mcb && uint32_t(psp) <= mcb + paras) {
            if (psp - 1 > mcb)
                expected.emplace_back(mcb, psp - 2 - mcb);
            expected.emplace_back(uint16_t(psp + kept), mcb + paras - (psp + kept));
        } else {
            expected.emplace_back(mcb, paras);
        }
    }
    EXPECT_EQ(kt::free_runs(*m), expected) << m->mcb_dump();
}

}  // namespace
