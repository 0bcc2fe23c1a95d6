// Processes: EXEC 4B00h and 4B01h of .COM and .EXE programs, what the
// child finds (registers, PSP, tail, FCBs, environment), terminate in all
// its forms, and a hand-over through terminate as the utility does it.
#include <gtest/gtest.h>

#include "support.h"

namespace {

using kdos::Machine;
using kdos::RunResult;

struct Process : ::testing::Test {
    std::string dir = kt::temp_dir();
    void SetUp() override {
        kt::copy_program(dir, "REPORT.COM");
        kt::copy_program(dir, "REPORTX.EXE");
    }
};

std::string hex4(unsigned v) {
    char b[8];
    std::snprintf(b, sizeof b, "%04X", v & 0xFFFF);
    return b;
}

TEST_F(Process, ComChildStartsAsDosStartsIt) {
    Machine m(kt::config_for(dir));
    const auto before = m.mcbs();
    const RunResult r = m.run("C:\\REPORT.COM", "a:foo.txt B:BAR /E2A");
    const std::string& t = m.transcript();
    ASSERT_FALSE(r.exec_failed);
    EXPECT_EQ(r.exit_code, 0x2A);
    EXPECT_EQ(r.exit_type, 0);
    const std::string psp = kt::field(t, "PSP");
    EXPECT_EQ(kt::field(t, "CS"), psp);
    EXPECT_EQ(kt::field(t, "DS"), psp);
    EXPECT_EQ(kt::field(t, "ES"), psp);
    EXPECT_EQ(kt::field(t, "SS"), psp);
    EXPECT_EQ(kt::field(t, "CUR"), psp);
    EXPECT_EQ(kt::field(t, "IP"), "0100");
    EXPECT_EQ(kt::field(t, "SP"), "FFFE");
    EXPECT_EQ(kt::field(t, "W0"), "0000");   // RET goes to PSP:0000, INT 20h
    EXPECT_EQ(kt::field(t, "AX"), "0000");   // both FCB drives valid
    EXPECT_EQ(kt::field(t, "FL"), "0202");
    EXPECT_EQ(kt::field(t, "PARENT"), hex4(m.shell_psp()));
    EXPECT_EQ(kt::field(t, "TOP"), "A000");
    // The terminate address is the return address of the shell's EXEC call.
    EXPECT_EQ(kt::field(t, "TERM"), hex4(m.shell_psp()) + ":010B");
    EXPECT_EQ(kt::field(t, "CTRLC"), "F000:0070");
    EXPECT_EQ(kt::field(t, "JFT"), psp + ":0018/0014");
    EXPECT_EQ(kt::line(t, "HANDLES="), "HANDLES=01 01 01 00 02");
    EXPECT_EQ(kt::line(t, "FCB1="), "FCB1=01 464F4F2020202020545854");  // A: FOO.TXT
    EXPECT_EQ(kt::line(t, "FCB2="), "FCB2=02 4241522020202020202020");  // B: BAR
    EXPECT_EQ(kt::line(t, "TAIL="), "TAIL=15 [ a:foo.txt B:BAR /E2A]");
    EXPECT_EQ(kt::line(t, "ENV="), "ENV=COMSPEC=C:\\COMMAND.COM");
    EXPECT_EQ(kt::line(t, "PATH="), "PATH=C:\\REPORT.COM");
    EXPECT_EQ(kt::line(t, "MCB="), "MCB=Z " + psp + " " + hex4(0xA000 - std::stoul(psp, nullptr, 16)) + " REPORT");
    EXPECT_EQ(kt::field(t, "FREE"), "0000");  // a .COM gets the largest block
    // The shell resumed with the registers it had at its EXEC call.
    EXPECT_EQ(r.shell_regs.si(), 0x5151);
    EXPECT_EQ(r.shell_regs.di(), 0xD1D1);
    EXPECT_EQ(r.shell_regs.bp(), 0xB0B0);
    EXPECT_EQ(r.shell_regs.cx(), 0xC1C1);
    EXPECT_EQ(r.shell_regs.ds, m.shell_psp());
    EXPECT_EQ(r.shell_regs.es, m.shell_psp());
    EXPECT_EQ(r.shell_regs.ss, m.shell_psp());
    EXPECT_EQ(r.shell_regs.sp(), 0x400);
    EXPECT_EQ(m.current_psp(), m.shell_psp());
    // The child's memory (environment and PSP block) is free again: after
    // DOS's next walk has merged the free blocks, the chain is as before.
    m.dos_alloc(0xFFFF);
    const auto after = m.mcbs();
    ASSERT_EQ(after.size(), before.size());
    for (size_t i = 0; i < after.size(); ++i) {
        EXPECT_EQ(after[i].owner, before[i].owner) << i;
        EXPECT_EQ(after[i].size, before[i].size) << i;
    }
}

TEST_F(Process, ExeChildIsRelocatedWithItsOwnStackAndMaximumAllocation) {
    Machine m(kt::config_for(dir));
    ASSERT_TRUE(m.start("C:\\REPORTX.EXE", "hello"));
    const kdos::Regs r = m.child_regs();
    const uint16_t psp = m.child_psp();
    const RunResult res = m.finish();
    const std::string& t = m.transcript();
    EXPECT_EQ(res.exit_code, 0);
    EXPECT_EQ(r.cs, psp + 0x10);
    EXPECT_EQ(r.ip(), 0);
    EXPECT_EQ(r.ds, psp);
    EXPECT_EQ(r.es, psp);
    EXPECT_EQ(r.sp(), 0x200);
    const uint16_t code_paras = uint16_t(r.ss - r.cs);   // the stack follows code and data
    EXPECT_EQ(kt::field(t, "SS"), hex4(psp + 0x10 + code_paras));
    EXPECT_EQ(kt::line(t, "RELOC="), "RELOC=" + hex4(r.ss - 1) + " DATA=[REPORTX data]");
    // Block: PSP + load module (counted in whole 512-byte pages, as DOS
    // sizes it) + maximum allocation 100h.
    const std::string exe = kt::read_file(dir + "/REPORTX.EXE");
    const unsigned pages = uint8_t(exe[4]) | (uint8_t(exe[5]) << 8), header = uint8_t(exe[8]);
    EXPECT_GT(pages * 32 - header, code_paras + 0u);  // the last page is not full
    EXPECT_EQ(kt::field(t, "TOP"), hex4(psp + 0x10 + pages * 32 - header + 0x100));
    EXPECT_EQ(kt::line(t, "FCB1="), "FCB1=00 48454C4C4F202020202020");
    EXPECT_EQ(kt::line(t, "PATH="), "PATH=C:\\REPORTX.EXE");
    EXPECT_NE(kt::field(t, "FREE"), "0000");
}

TEST_F(Process, InvalidFcbDrivesShowInAx) {
    Machine m(kt::config_for(dir));
    m.run("C:\\REPORT.COM", "Q:X R:Y");
    EXPECT_EQ(kt::field(m.transcript(), "AX"), "FFFF");
    Machine m2(kt::config_for(dir));
    m2.run("C:\\REPORT.COM", "C:X Q:Y");
    EXPECT_EQ(kt::field(m2.transcript(), "AX"), "FF00");
}

TEST_F(Process, ExecErrors) {
    struct Case { const char* program; uint16_t error; };
    for (const Case& c : {Case{"C:\\NOSUCH.COM", 2}, Case{"C:\\NODIR\\REPORT.COM", 3},
                          Case{"M:\\REPORT.COM", 3}}) {
        Machine m(kt::config_for(dir));
        const RunResult r = m.run(c.program);
        EXPECT_TRUE(r.exec_failed) << c.program;
        EXPECT_EQ(r.exec_error, c.error) << c.program;
    }
    // Not enough memory: the shell owns everything.
    Machine m(kt::config_for(dir));
    uint16_t largest = 0;
    m.dos_alloc(0xFFFF, &largest);
    m.set_current_psp(m.shell_psp());
    m.dos_alloc(largest);
    const auto before = m.mcbs();
    const RunResult r = m.run("C:\\REPORTX.EXE");
    EXPECT_TRUE(r.exec_failed);
    EXPECT_EQ(r.exec_error, 8);
    EXPECT_EQ(m.mcbs().size(), before.size());  // nothing left allocated
}

TEST_F(Process, ComNeedsRoomForPspProgramAndAStackOf256Bytes) {
    // A 5-byte .COM needs 100h + 5 + 100h bytes: 21h paragraphs.  The
    // environment copy goes to a first hole; the program's block is the
    // second hole, the largest one.
    kt::write_file(dir + "/A.COM", kt::exit_program(0));
    for (const uint16_t hole : {uint16_t(0x20), uint16_t(0x21)}) {
        Machine m(kt::config_for(dir));
        m.set_current_psp(m.shell_psp());
        uint16_t largest = 0;
        const uint16_t env_hole = uint16_t(m.dos_alloc(0x10));
        m.dos_alloc(1);
        const uint16_t program_hole = uint16_t(m.dos_alloc(hole));
        m.dos_alloc(0xFFFF, &largest);
        m.dos_alloc(largest);
        m.dos_free(env_hole);
        m.dos_free(program_hole);
        if (hole == 0x20) {
            const RunResult r = m.run("C:\\A.COM");
            EXPECT_TRUE(r.exec_failed);
            EXPECT_EQ(r.exec_error, 8);
            continue;
        }
        ASSERT_TRUE(m.start("C:\\A.COM", ""));
        EXPECT_EQ(m.child_psp(), program_hole);
        EXPECT_EQ(m.child_regs().sp(), 0x21 * 16 - 2);
        EXPECT_EQ(m.finish().exit_code, 0);
    }
}

TEST_F(Process, EveryWayToTerminateRestoresTheParent) {
    // Each child sets its own INT 23h and INT 24h and allocates memory
    // before it ends; DOS restores the parent's vectors and frees it all.
    const char* endings[] = {"mov ax, 4C05h\nint 21h", "int 20h", "mov ah, 0\nint 21h", "ret"};
    const uint8_t codes[] = {5, 0, 0, 0};
    for (int i = 0; i < 4; ++i) {
        kt::assemble(dir, "END.COM", std::string(R"(
            org 100h
            mov sp, 1000h
            mov bx, 100h
            mov ah, 4Ah
            int 21h
            mov ax, 2523h
            mov dx, 1234h
            int 21h
            mov ax, 2524h
            int 21h
            mov ah, 48h
            mov bx, 10h
            int 21h
            xor ax, ax
            push ax
        )") + endings[i] + "\n");
        Machine m(kt::config_for(dir));
        const kdos::Far v23 = m.vector(0x23), v24 = m.vector(0x24);
        const auto before = m.mcbs();
        const RunResult r = m.run("C:\\END.COM");
        EXPECT_EQ(r.exit_code, codes[i]) << endings[i];
        EXPECT_EQ(m.vector(0x23).packed(), v23.packed()) << endings[i];
        EXPECT_EQ(m.vector(0x24).packed(), v24.packed()) << endings[i];
        // Vector 22h comes from the child's PSP: the shell's return point.
        EXPECT_EQ(m.vector(0x22).packed(), (uint32_t(m.shell_psp()) << 16) | 0x10B) << endings[i];
        EXPECT_EQ(r.shell_regs.si(), 0x5151) << endings[i];
        size_t owned = 0;
        for (const auto& b : m.mcbs()) owned += b.owner != 0 && b.owner != 8 && b.owner != m.shell_psp();
        EXPECT_EQ(owned, 0u) << endings[i] << "\n" << m.mcb_dump();
        m.dos_alloc(0xFFFF);
        EXPECT_EQ(m.mcbs().size(), before.size()) << m.mcb_dump();
    }
}

TEST_F(Process, StayResidentKeepsTheMemory) {
    kt::assemble(dir, "TSR.COM", "org 100h\nmov dx, 20h\nmov ax, 3107h\nint 21h\n");
    Machine m(kt::config_for(dir));
    ASSERT_TRUE(m.start("C:\\TSR.COM"));
    const uint16_t psp = m.child_psp();
    const RunResult r = m.finish();
    EXPECT_EQ(r.exit_code, 7);
    EXPECT_EQ(r.exit_type, 3);
    bool kept = false;
    for (const auto& b : m.mcbs()) kept |= b.block() == psp && b.owner == psp && b.size == 0x20;
    EXPECT_TRUE(kept) << m.mcb_dump();
}

// A loader that takes REPORT.COM with 4B01h, stops at CHECK, then hands
// over to it through its own terminate as the utility does: the two PSPs'
// parent and terminate fields swapped, a start frame on the child's stack.
const std::string LOADER = kt::handover_loader(R"(
        times 200h - ($ - $$) nop
check:                              ; LOADER_CHECK = PSP:0300h
)") + R"(
        times 280h - ($ - $$) db 0
pblock: dw 0, tail, 0, fcb1, 0, fcb2, 0     ; PBLOCK = PSP:0380h
        dw 0, 0, 0, 0
name:   db 'C:\REPORT.COM', 0
tail:   db 15, ' Q:ONE TWO /E05', 13
fcb1:   db 17, 'ONE        ', 0, 0, 0, 0
fcb2:   db 0, 'TWO        ', 0, 0, 0, 0
child:  dw 0
)";
constexpr uint16_t LOADER_CHECK = 0x300, LOADER_PBLOCK = 0x380;

TEST_F(Process, LoadWithoutRunFillsTheBlockAndLeavesTheChildCurrent) {
    kt::assemble(dir, "LOADER.COM", LOADER);
    Machine m(kt::config_for(dir));
    ASSERT_TRUE(m.start("C:\\LOADER.COM"));
    const uint16_t loader = m.child_psp();
    ASSERT_TRUE(m.run_to((uint32_t(loader) << 4) + LOADER_CHECK));
    const uint16_t child = m.current_psp();
    EXPECT_NE(child, loader);
    EXPECT_EQ(m.read16(child, 0x16), loader);
    // Parameter block: SS:SP at the initial AX word, CS:IP the entry.
    const uint16_t pbo = LOADER_PBLOCK;
    const uint16_t sp = m.read16(loader, uint16_t(pbo + 0x0E)), ss = m.read16(loader, uint16_t(pbo + 0x10));
    const uint16_t ip = m.read16(loader, uint16_t(pbo + 0x12)), cs = m.read16(loader, uint16_t(pbo + 0x14));
    EXPECT_EQ(ss, child);
    EXPECT_EQ(sp, 0xFFFC);
    EXPECT_EQ(cs, child);
    EXPECT_EQ(ip, 0x100);
    EXPECT_EQ(m.read16(ss, sp), 0x00FF);        // AL: the first FCB's drive Q: is invalid
    EXPECT_EQ(m.read16(ss, uint16_t(sp + 2)), 0);
    // The tail and both FCBs copied; the terminate address is the return
    // address of the loader's EXEC call, in the PSP and in vector 22h.
    EXPECT_EQ(m.read_string(child, 0x81, 15), " Q:ONE TWO /E05");
    EXPECT_EQ(m.read8(child, 0x5C), 17);
    EXPECT_EQ(m.read_string(child, 0x5D, 3), "ONE");
    EXPECT_EQ(m.read_string(child, 0x6D, 3), "TWO");
    const kdos::Far term{m.read16(child, 0x0C), m.read16(child, 0x0A)};
    EXPECT_EQ(term.seg, loader);
    EXPECT_EQ(m.read16(loader, term.off - 2), 0x21CD);
    EXPECT_EQ(m.vector(0x22).packed(), term.packed());
    EXPECT_EQ(m.read16(child, 0x2C) != 0, true);
}

TEST_F(Process, HandOverThroughTerminateStartsTheLoadedChild) {
    kt::assemble(dir, "LOADER.COM", LOADER);
    Machine m(kt::config_for(dir));
    const RunResult r = m.run("C:\\LOADER.COM");
    const std::string& t = m.transcript();
    EXPECT_EQ(r.exit_code, 5);   // the child's, given to the loader's parent
    const std::string psp = kt::field(t, "PSP");
    // Registers from the start frame, SS:SP just above the AX word.
    EXPECT_EQ(kt::line(t, "AX="), "AX=0000 BX=0000 CX=0000 DX=0000 SI=0000 DI=0000 BP=0000 SP=FFFE");
    EXPECT_EQ(kt::line(t, "CS="), "CS=" + psp + " IP=0100 DS=" + psp + " ES=" + psp + " SS=" + psp +
                                      " FL=0202 W0=0000");
    EXPECT_EQ(kt::field(t, "CUR"), psp);
    EXPECT_EQ(kt::field(t, "PARENT"), hex4(m.shell_psp()));
    EXPECT_EQ(kt::field(t, "TERM"), hex4(m.shell_psp()) + ":010B");
    EXPECT_EQ(kt::line(t, "TAIL="), "TAIL=0F [ Q:ONE TWO /E05]");
    // The loader's memory went when it ended, the child's when it ended.
    for (const auto& b : m.mcbs())
        EXPECT_TRUE(b.owner == 0 || b.owner == 8 || b.owner == m.shell_psp()) << m.mcb_dump();
}

TEST_F(Process, StopAtTheFirstInstructionOfAChildStartedByHandOver) {
    kt::assemble(dir, "LOADER.COM", LOADER);
    Machine m(kt::config_for(dir));
    ASSERT_TRUE(m.start("C:\\LOADER.COM"));
    const uint16_t loader = m.child_psp();
    ASSERT_TRUE(m.run_to_loaded_child());
    const kdos::Regs r = m.child_regs();
    const uint16_t child = m.child_psp();
    EXPECT_NE(child, loader);
    EXPECT_EQ(m.current_psp(), child);
    EXPECT_EQ(r.cs, child);
    EXPECT_EQ(r.ip(), 0x100);
    EXPECT_EQ(r.ss, child);
    EXPECT_EQ(r.sp(), 0xFFFE);
    EXPECT_EQ(r.ax(), 0);
    EXPECT_EQ(r.eflags & 0x0FFF, 0x0202u);
    EXPECT_EQ(m.read16(child, 0x16), m.shell_psp());
    EXPECT_EQ(m.read8(m.child_psp(), 0x100), m.read8(r.cs, uint16_t(r.eip)));
    EXPECT_FALSE(m.run_to_loaded_child());   // REPORT loads nothing; the run ends
    EXPECT_EQ(m.result().exit_code, 5);
}

// The previous-PSP pointer at 38h: EXEC gives the child its creator's PSP
// (the PSP current at the EXEC call) with offset 0, in both modes; the
// resident shell, which nothing created, has FFFF:FFFF.
TEST_F(Process, PreviousPspNamesTheCreator) {
    kt::assemble(dir, "LOADER.COM", LOADER);
    kt::assemble(dir, "STARTER.COM", R"(
        org 100h
        mov sp, 200h
        mov bx, 20h
        mov ah, 4Ah
        int 21h
        mov dx, name
        mov bx, pblock
        mov ax, 4B00h
        int 21h
        mov ax, 4C00h
        int 21h
pblock: dw 0, tail, 0, 5Ch, 0, 6Ch, 0
tail:   db 0, 13
name:   db 'C:\REPORT.COM', 0
)");
    // Who starts the child: the shell itself, a program with 4B00h, or a
    // program with 4B01h (looked at before it hands over).
    enum class By { Shell, Exec, Load };
    struct Case { const char* program; By by; const char* how; };
    for (const Case c : {Case{"C:\\REPORT.COM", By::Shell, "4B00h by the shell"},
                         Case{"C:\\STARTER.COM", By::Exec, "4B00h by a program"},
                         Case{"C:\\LOADER.COM", By::Load, "4B01h by a program, before its hand-over"}}) {
        Machine m(kt::config_for(dir));
        EXPECT_EQ(m.read32(m.shell_psp(), offsetof(::Psp, previousPsp)), 0xFFFFFFFFu) << c.how;
        ASSERT_TRUE(m.start(c.program)) << c.how;
        uint16_t creator = m.shell_psp(), child = m.child_psp();
        if (c.by == By::Exec) {
            creator = m.child_psp();
            ASSERT_TRUE(m.run_to_loaded_child()) << c.how;
            child = m.child_psp();
        } else if (c.by == By::Load) {
            creator = m.child_psp();
            ASSERT_TRUE(m.run_to((uint32_t(creator) << 4) + LOADER_CHECK)) << c.how;
            child = m.current_psp();
        }
        ASSERT_NE(child, creator) << c.how;
        EXPECT_EQ(m.read16(child, offsetof(::Psp, previousPsp.offset)), 0) << c.how;
        EXPECT_EQ(m.read16(child, offsetof(::Psp, previousPsp.segment)), creator) << c.how;
        EXPECT_EQ(m.read32(m.shell_psp(), offsetof(::Psp, previousPsp)), 0xFFFFFFFFu) << c.how;
    }
}

TEST_F(Process, StartupShellModeHasNoParentEnvironmentAndTheTextBelowItsPsp) {
    kdos::Config cfg = kt::config_for(dir);
    cfg.startup_shell = true;
    cfg.startup_text = "FILES=20\nSC:\\REPORT.COM\0 /E01\r";
    cfg.startup_text_offset = 0x20;
    Machine m(cfg);
    const RunResult r = m.run("C:\\REPORT.COM", "/E03");
    EXPECT_EQ(r.exit_code, 3);
    const uint16_t parent = m.shell_psp();
    EXPECT_EQ(m.read16(parent, 0x2C), 0);
    EXPECT_GE(parent, 0x2000);
    const std::string t = m.transcript();
    EXPECT_EQ(kt::field(t, "PARENT"), hex4(parent));
    EXPECT_EQ(kt::line(t, "ENV="), "");             // nothing to copy: no strings
    EXPECT_EQ(kt::line(t, "PATH="), "PATH=C:\\REPORT.COM");
    // The text lies in the 2000h paragraphs below the parent's PSP.
    const std::vector<uint8_t> below = m.read((uint32_t(parent) - 0x2000) << 4, 0x20000);
    const std::string mem(below.begin(), below.end());
    const size_t at = mem.find(cfg.startup_text);
    ASSERT_NE(at, std::string::npos);
    EXPECT_EQ(((uint32_t(parent) - 0x2000) * 16 + at) % 16, 0u);  // the block starts the text at 20h
}

}  // namespace

namespace {

TEST(Frame, EveryInt21StoresTheCallersRegistersOnItsStack) {
    // After 30h the nine registers lie below the interrupt frame and SS:SP
    // of that frame is in PSP 2Eh; 62h leaves it alone.
    const std::string dir = kt::temp_dir();
    const kt::Probe p = kt::probe(dir, R"(
        mov word [2Eh], 0
        mov ax, 1111h
        mov bx, 2222h
        mov cx, 3333h
        mov dx, 4444h
        mov si, 5555h
        mov di, 6666h
        mov bp, 7777h
        mov [RES + 30h], sp
        mov ah, 30h
        int 21h
        mov ax, [2Eh]
        mov [RES], ax
        mov ax, [30h]
        mov [RES + 2], ax
        mov si, [2Eh]
        mov di, RES + 10h
        mov cx, 9
        rep movsw
        mov word [2Eh], 0ABCDh
        mov ah, 62h
        int 21h
        mov ax, [2Eh]
        mov [RES + 4], ax
        mov ax, 4C00h
        int 21h
    )", kt::config_for(dir));
    const uint16_t sp = p.w(0x30);
    EXPECT_EQ(p.w(0), uint16_t(sp - 6 - 18));
    EXPECT_EQ(p.w(2), p.psp);
    const uint16_t want[9] = {0x3011, 0x2222, 0x3333, 0x4444, 0x5555, 0x6666, 0x7777, p.psp, p.psp};
    for (int i = 0; i < 9; ++i) EXPECT_EQ(p.w(uint16_t(0x10 + 2 * i)), want[i]) << "register " << i;
    EXPECT_EQ(p.w(4), 0xABCD);
}

TEST(Frame, StrategyAndUmbLinkThroughInt21) {
    const std::string dir = kt::temp_dir();
    kdos::Config cfg = kt::config_for(dir);
    cfg.umbs = {{0xD000, 0x1000}};
    const kt::Probe p = kt::probe(dir, R"(
        mov ax, 5801h
        mov bx, 2
        int 21h
        mov ax, 5800h
        int 21h
        mov [RES], ax
        mov ax, 5801h
        mov bx, 3               ; no such fit
        int 21h
        sbb dx, dx
        mov [RES + 2], ax
        mov [RES + 4], dx
        mov ax, 5803h
        mov bx, 0
        int 21h
        mov ax, 5802h
        int 21h
        mov [RES + 6], al
        mov ah, 48h             ; last fit, unlinked: below A000h
        mov bx, 10h
        int 21h
        mov [RES + 8], ax
        mov ax, 5803h
        mov bx, 1
        int 21h
        mov ah, 48h             ; linked: the top of upper memory
        mov bx, 10h
        int 21h
        mov [RES + 0Ah], ax
        mov ax, 4C00h
        int 21h
    )", cfg);
    EXPECT_EQ(p.w(0), 2);
    EXPECT_EQ(p.w(2), 1);
    EXPECT_NE(p.w(4), 0);
    EXPECT_EQ(p.b(6), 0);
    EXPECT_LT(p.w(8), 0xA000);
    EXPECT_EQ(p.w(0x0A), 0xD000 + 0x1000 - 0x10);
}

TEST(Frame, TerminateFreesUpperMemoryThatIsNoLongerLinked) {
    // The program takes a block in upper memory, unlinks upper memory and
    // ends: DOS frees its blocks there too, past the 'Z' of conventional
    // memory.
    const std::string dir = kt::temp_dir();
    kdos::Config cfg = kt::config_for(dir);
    cfg.umbs = {{0xD000, 0x1000}};
    cfg.umb_linked = false;
    const kt::Probe p = kt::probe(dir, R"(
        mov ax, 5803h
        mov bx, 1
        int 21h
        mov ax, 5801h           ; high only
        mov bx, 40h
        int 21h
        mov ah, 48h
        mov bx, 10h
        int 21h
        mov [RES], ax
        mov ax, 5803h
        mov bx, 0
        int 21h
        mov ax, 4C00h
        int 21h
    )", cfg);
    const uint16_t block = p.w(0);
    ASSERT_GE(block, 0xD000);
    EXPECT_EQ(p.m->get(uint16_t(block - 1), FIELD(Mcb, owner)), MCB_OWNER_FREE) << p.m->mcb_dump();
}

}  // namespace
