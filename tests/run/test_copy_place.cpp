// Whole runs: where KESTRANE's copy waits while DOS loads the program, and
// what that leaves the program.  The copy waits in the highest free block
// that can hold it other than the one the program loads into: upper
// memory (linked for the move when it is not), a hole in conventional
// memory, or conventional memory while upper memory is the largest block.
// With no such block it waits at the top of the program's block, which
// the program takes over at the hand-over.
//
// Each row checks where the copy waited (found at the program's first
// instruction: the block that holds KESTRANE's image with the program as
// its parent), the largest .EXE minimum that runs against the shell's, the
// chain, the upper memory link and the strategy after the run against
// before, and the exit code.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "constants.h"
#include "support.h"

namespace {

using Prepare = std::function<void(kdos::Machine&)>;

enum class Wait {
    High,      // in upper memory, outside the program's block
    Low,       // in conventional memory, outside the program's block
    AtItsTop,  // at the top of the program's block, taken over
};

const char* Name(Wait w) { return w == Wait::High ? "high" : w == Wait::Low ? "low" : "at the program's top"; }

// A free hole of `paras` paragraphs low in conventional memory, below a
// block the shell keeps.
void Hole(kdos::Machine& m, uint16_t paras)
{
    const uint16_t hole = kt::alloc_low(m, paras);
    ASSERT_NE(hole, 0) << m.mcb_dump();
    ASSERT_NE(kt::alloc_low(m, 0x20), 0) << m.mcb_dump();
    m.dos_free(hole);
}

// Whether the upper memory blocks are linked in: the MCB that ends
// conventional memory is then not the last.
bool Linked(const kdos::Machine& m)
{
    for (const kdos::Mcb& b : m.mcbs())
        if (b.seg >= m.memory_top() - 1)
            return true;
    return false;
}

// What a run leaves, upper memory included whether linked or not: the
// blocks in use, and the free memory as DOS merges it; blocks of
// `leave_out_owner` count as free.
struct Chain {
    std::vector<std::tuple<uint16_t, uint16_t, uint16_t>> used;  // MCB, owner, size
    kt::FreeRuns free;
    bool operator==(const Chain& o) const { return used == o.used && free == o.free; }
};
Chain ChainOf(const kdos::Machine& m, uint16_t leave_out_owner = 0)
{
    Chain c;
    const std::vector<kdos::Mcb> blocks = m.all_mcbs();
    c.free = kt::free_runs(blocks, leave_out_owner);
    for (const kdos::Mcb& b : blocks)
        if (b.owner != MCB_OWNER_FREE && !(leave_out_owner && b.owner == leave_out_owner))
            c.used.emplace_back(b.seg, b.owner, b.size);
    return c;
}
std::ostream& operator<<(std::ostream& o, const Chain& c)
{
    for (auto [seg, owner, size] : c.used)
        o << std::hex << "  used " << seg << " " << owner << " " << size << "\n";
    for (auto [seg, size] : c.free)
        o << std::hex << "  free " << seg << " " << size << "\n";
    return o;
}

struct Row {
    const char* what;
    std::function<void(kdos::Config&)> layout;
    Prepare prepare;
    std::string options;  // KESTRANE's, before the program's name
    bool tsr;             // started through EXECHOG, which takes memory on every EXEC
    Wait wait;            // where the copy waits
    bool high;            // the program loads in upper memory
    uint8_t strategy = 0;  // the strategy in force when the run starts
};

struct CopyPlace : kt::RunFolder {
    void SetUp() override
    {
        for (const char* p : {"MEMKID.COM", "EXECHOG.COM"})
            kt::copy_program(dir.string(), p);
        const std::string file = kt::read_file(KESTRANE_COM);
        image.assign(file.begin(), file.end());
        image.erase(image.begin(), image.begin() + kdos::image_offset(image));
    }
    std::vector<uint8_t> image;  // KESTRANE.COM as it stands from PSP offset 100h on

    kdos::Config Layout(const Row& r) const
    {
        kdos::Config c = cfg;
        if (r.layout)
            r.layout(c);
        return c;
    }
    std::unique_ptr<kdos::Machine> Boot(const Row& r) const
    {
        auto m = std::make_unique<kdos::Machine>(Layout(r));
        if (r.prepare)
            r.prepare(*m);
        m->set_strategy(r.strategy);
        return m;
    }
    // The program and tail the shell starts: KESTRANE with `tail`, or
    // (kestrane false) the program of `tail` itself; through EXECHOG when
    // the row says so.
    static std::pair<std::string, std::string> Command(const Row& r, bool kestrane, const std::string& tail)
    {
        const std::string program = kestrane ? "C:\\KESTRANE.COM" : "C:\\" + tail.substr(0, tail.find(' '));
        const std::string args = kestrane ? tail : (tail.find(' ') == std::string::npos ? "" : tail.substr(tail.find(' ') + 1));
        if (r.tsr)
            return {"C:\\EXECHOG.COM", program + (args.empty() ? "" : " " + args)};
        return {program, args};
    }

    // The largest header minimum of an .EXE that runs, started by the
    // shell or through KESTRANE: a minimum of 0 runs, one of A000h (all of
    // conventional memory) cannot.
    uint16_t LargestMinimum(const Row& r, bool kestrane)
    {
        uint32_t lo = 0, hi = 0xA000;
        while (hi - lo > 1) {
            const uint32_t mid = (lo + hi) / 2;
            File("BIG.EXE", kt::memkid_exe(uint16_t(mid)));
            auto m = Boot(r);
            const auto [program, args] = Command(r, kestrane, kestrane ? r.options + "/N BIG.EXE" : "BIG.EXE");
            m->run(program, args);
            (m->transcript().find("EXIT=") != std::string::npos ? lo : hi) = mid;
        }
        return uint16_t(lo);
    }

    // The block that holds KESTRANE's copy at the program's first
    // instruction: the PSP with our code whose parent is the program.  (The
    // byte at 103h, past the first jump, is the option byte.)
    uint16_t CopyOf(const kdos::Machine& m, uint16_t child) const
    {
        std::vector<uint8_t> mem(0x100000);
        m.read(0, mem.data(), mem.size());
        for (uint32_t seg = 0x60; (seg << 4) + 0x104 + 64 <= mem.size(); ++seg) {
            const uint8_t* p = &mem[seg << 4];
            if (p[0] == 0xCD && p[1] == 0x20 && std::equal(image.begin() + 4, image.begin() + 68, p + 0x104) &&
                uint16_t(p[0x16] | p[0x17] << 8) == child)
                return uint16_t(seg);
        }
        return 0;
    }
};

TEST_F(CopyPlace, TheCopyWaitsWhereTheProgramWillNotLoad)
{
    auto umbs = [](std::vector<kdos::UmbRegion> u, bool linked = true) {
        return [u, linked](kdos::Config& c) { c.umbs = u, c.umb_linked = linked; };
    };
    const Row rows[] = {
        {"no upper memory", nullptr, nullptr, "", false, Wait::AtItsTop, false},
        {"upper memory, not linked", umbs({{0xC800, 0x2000}}, false), nullptr, "", false, Wait::High, false},
        {"upper memory, linked", umbs({{0xC800, 0x2000}}), nullptr, "", false, Wait::High, false, 1},
        {"upper memory the largest block: the program high, the copy low",
         [](kdos::Config& c) { c.conventional_kb = 128, c.umbs = {{0xC800, 0x2800}}; }, nullptr, "", false, Wait::Low,
         true},
        {"a hole in conventional memory that holds the copy", nullptr, [](kdos::Machine& m) { Hole(m, 0x600); }, "",
         false, Wait::Low, false, 2},
        {"too little memory anywhere else", umbs({{0xC800, 0x0100}}), [](kdos::Machine& m) { Hole(m, 0x100); }, "",
         false, Wait::AtItsTop, false},
        {"ENVLOW and FAKESTUB, the program and the copy high in two blocks",
         umbs({{0xC800, 0x1800}, {0xE800, 0x0800}}), [](kdos::Machine& m) { EXPECT_TRUE(kt::leave_conventional(m, 0x200)); },
         "/R /E /S ", false, Wait::High, true},
        {"DOS 4: no 5803h, upper memory stays unlinked",
         [](kdos::Config& c) { c.dos_major = 4, c.dos_minor = 0, c.umbs = {{0xC800, 0x2000}}, c.umb_linked = false; },
         nullptr, "", false, Wait::AtItsTop, false},
        {"a TSR that takes memory on every EXEC", umbs({{0xC800, 0x2000}}, false), nullptr, "", true, Wait::High,
         false},
    };
    // The copy's paragraphs: our block and its MCB, our environment (3
    // paragraphs in the machine's shell) and its MCB.
    const uint16_t copy = uint16_t(kt::kept_paragraphs() + 1 + 3 + 1);
    for (const Row& r : rows) {
        SCOPED_TRACE(r.what);
        auto m = Boot(r);
        const bool linked = Linked(*m);
        const Chain before = ChainOf(*m);
        const auto [program, args] = Command(r, true, r.options + "MEMKID /E05");
        ASSERT_TRUE(m->start(program, args));
        if (r.tsr) {
            ASSERT_TRUE(m->run_to_loaded_child()) << m->transcript();  // KESTRANE
        }
        ASSERT_TRUE(m->run_to_loaded_child()) << m->transcript();      // MEMKID
        const uint16_t child = m->current_psp();
        uint16_t size = 0;
        for (const kdos::Mcb& b : m->mcbs())
            if (b.block() == child)
                size = b.size;
        ASSERT_NE(size, 0) << m->mcb_dump();
        const uint16_t at = CopyOf(*m, child);
        ASSERT_NE(at, 0) << m->mcb_dump();
        const Wait wait = at > child && at < child + size ? Wait::AtItsTop : at >= 0xA000 ? Wait::High : Wait::Low;
        EXPECT_EQ(Name(wait), std::string(Name(r.wait))) << "the copy at " << std::hex << at << ", the program at "
                                                         << child << "\n" << m->mcb_dump();
        EXPECT_EQ(child >= 0xA000, r.high) << std::hex << "the program at " << child;
        const bool stub = r.options.find("/S") != std::string::npos, envlow = r.options.find("/E") != std::string::npos;
        if (stub) {
            EXPECT_NE(m->transcript().find("FAKESTUB built at "), std::string::npos) << m->transcript();
        }
        if (envlow) {  // the program's environment unowned, as ENVLOW leaves it
            EXPECT_EQ(m->get(uint16_t(m->read16(child, offsetof(::Psp, environment)) - 1), FIELD(Mcb, owner)), MCB_OWNER_FREE);
        }

        const kdos::RunResult res = m->finish();
        EXPECT_EQ(res.exit_code, 5) << m->transcript();
        EXPECT_EQ(res.exit_type, r.tsr ? 3 : 0);  // EXECHOG stays resident
        EXPECT_EQ(Linked(*m), linked);
        EXPECT_EQ(m->strategy(), r.strategy);
        // Nothing of the run stays but what the TSR keeps, and the stub.
        uint16_t tsr = 0;
        for (const kdos::Mcb& b : m->mcbs())
            if (b.name == "EXECHOG")
                tsr = b.owner;
        Chain after = ChainOf(*m, tsr);
        if (stub) {
            // The stub stays, a block of its own: free memory is less by it.
            const auto self_owned = [](const auto& b) { return std::get<1>(b) == std::get<0>(b) + 1 && std::get<2>(b) == 0x10; };
            EXPECT_EQ(std::count_if(after.used.begin(), after.used.end(), self_owned), 1) << m->mcb_dump();
            after.used.erase(std::remove_if(after.used.begin(), after.used.end(), self_owned), after.used.end());
            EXPECT_EQ(after.used, before.used) << m->mcb_dump();
        } else {
            EXPECT_EQ(after, before) << m->mcb_dump();
        }
        EXPECT_EQ(tsr != 0, r.tsr) << m->mcb_dump();

        // The largest .EXE: where another block holds the copy, at least
        // 0.999 of what the shell runs (the fence may keep the program's
        // environment copy out of a block below it, where the shell puts
        // it); where none does, the shell's less the copy's paragraphs.
        const uint16_t shell = LargestMinimum(r, false), through = LargestMinimum(r, true);
        if (r.wait == Wait::AtItsTop) {
            EXPECT_NEAR(through, shell - copy, 1) << std::hex << "shell " << shell << ", through KESTRANE " << through;
        } else {
            EXPECT_GE(through, shell * 0.999) << std::hex << "shell " << shell << ", through KESTRANE " << through;
        }
    }
}

// A move that fails (no block holds a copy of our block) leaves the upper
// memory link and the strategy as they were, linked or not: the run goes
// on where it started.
TEST_F(CopyPlace, AFailedMoveLeavesTheLinkAndTheStrategy)
{
    const uint16_t kept = kt::kept_paragraphs();
    for (const bool linked : {false, true}) {
        SCOPED_TRACE(linked ? "linked" : "not linked");
        kdos::Config c = cfg;
        c.umbs = {{0xC800, 0x0100}};
        c.umb_linked = linked;
        // Enter for the pause after the error, once it waits for a key.
        kdos::Machine* mm = nullptr;
        c.key_source = [&mm] { return mm->key_awaited() ? int(kdos::key::ENTER) : -1; };
        kdos::Machine m(c);
        mm = &m;
        ASSERT_TRUE(kt::leave_largest(m, uint16_t(0x40 + kept + kept / 2)));
        m.set_strategy(1);
        const Chain before = ChainOf(m);
        const kdos::RunResult r = m.run("C:\\KESTRANE.COM", "MEMKID /E05");
        EXPECT_NE(m.transcript().find("Unable to relocate KESTRANE"), std::string::npos) << m.transcript();
        EXPECT_EQ(r.exit_code, 5) << m.transcript();
        EXPECT_EQ(Linked(m), linked);
        EXPECT_EQ(m.strategy(), 1);
        EXPECT_EQ(ChainOf(m), before) << m.mcb_dump();
    }
}

}  // namespace
