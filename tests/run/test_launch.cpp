// Whole runs: the shell starts KESTRANE, KESTRANE loads a child that
// records how it was started, the child ends, and the shell sees its exit
// code with nothing of KESTRANE left in memory.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support.h"

namespace {

// DUMP stores AX, BX, CX, DX, SI, DI, BP, SP, DS, ES, SS, CS and FLAGS as
// it starts, then its PSP segment (INT 21h 62h) and the 256 bytes of that
// PSP, writes these 284 bytes to standard output and ends with exit code
// 7.  Assembled with "org 100h" for the .COM, and at 0 behind an MZ header
// (SS 20h, SP 100h, 100h paragraphs more) for the .EXE.
const char* const DUMP = R"(
        mov [cs:rec+0], ax
        mov [cs:rec+2], bx
        mov [cs:rec+4], cx
        mov [cs:rec+6], dx
        mov [cs:rec+8], si
        mov [cs:rec+10], di
        mov [cs:rec+12], bp
        mov [cs:rec+14], sp
        mov [cs:rec+16], ds
        mov [cs:rec+18], es
        mov [cs:rec+20], ss
        mov [cs:rec+22], cs
        pushf
        pop word [cs:rec+24]
        mov ah, 62h
        int 21h
        mov [cs:rec+26], bx
        push cs
        pop es
        mov ds, bx
        xor si, si
        mov di, rec+28
        mov cx, 128
        cld
        rep movsw
        push cs
        pop ds
        mov ah, 40h
        mov bx, 1
        mov cx, 28+256
        mov dx, rec
        int 21h
        mov ax, 4C07h
        int 21h
rec:
)";

std::string DumpCom() { return kt::nasm(std::string("org 100h\n") + DUMP); }

std::string DumpExe()
{
    const std::string code = kt::nasm(DUMP);
    ExeHeader h = kt::exe_header(uint32_t(0x20 + code.size()), 0x100, 0xFFFF);
    h.initialSs = 0x20;
    return kt::bytes_of(h) + code;
}

struct Start {
    uint16_t ax, bx, cx, dx, si, di, bp, sp, ds, es, ss, cs, flags, psp;
    std::vector<uint8_t> block;  // the PSP
};

struct Launch : kt::RunFolder {
    Launch()
    {
        File("DUMP.COM", DumpCom());
        File("DUMP.EXE", DumpExe());
    }
    // The record is the last thing the run printed.
    static bool Read(const std::string& out, Start* s)
    {
        if (out.size() < 28 + 256)
            return false;
        const std::string b = out.substr(out.size() - 28 - 256);
        uint16_t* w = &s->ax;
        for (int i = 0; i < 14; ++i)
            w[i] = uint16_t(uint8_t(b[2 * i]) | (uint8_t(b[2 * i + 1]) << 8));
        s->block.assign(b.begin() + 28, b.end());
        return true;
    }
};

std::string Bytes(const std::vector<uint8_t>& v, size_t from, size_t n)
{
    return std::string(v.begin() + long(from), v.begin() + long(from + n));
}

TEST_F(Launch, ChildStartsWithThePromisedStateAndEndsToTheShell)
{
    struct Case {
        const char* program;
        bool exe;
    } cases[] = {{"DUMP", false}, {"DUMP.EXE", true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.program);
        kdos::Machine m(cfg);
        const std::vector<kdos::Mcb> before = m.mcbs();
        const kdos::RunResult r = m.run("C:\\KESTRANE.COM", std::string(c.program) + " A:FILE.TXT B:X");
        ASSERT_FALSE(r.exec_failed);
        EXPECT_EQ(r.exit_code, 7);
        EXPECT_EQ(r.exit_type, 0);

        Start s;
        ASSERT_TRUE(Read(m.transcript(), &s));
        // As DOS starts a program: AX = BX = 0 (valid drives), CX 00FFh,
        // DX the PSP, SI and DI the entry IP and SP, BP 091Ch.
        const uint16_t ip = c.exe ? 0 : 0x0100;
        EXPECT_EQ(std::vector<uint16_t>({s.ax, s.bx, s.cx, s.dx, s.si, s.di, s.bp}),
                  std::vector<uint16_t>({0, 0, 0x00FF, s.psp, ip, s.sp, 0x091C}));
        EXPECT_EQ(s.ds, s.psp);
        EXPECT_EQ(s.es, s.psp);
        EXPECT_EQ(s.flags & 0x0202, 0x0202);
        if (c.exe) {
            EXPECT_EQ(s.cs, s.psp + 0x10);
            EXPECT_EQ(s.ss, s.psp + 0x30);
            EXPECT_EQ(s.sp, 0x0100);
        } else {
            EXPECT_EQ(s.cs, s.psp);
            EXPECT_EQ(s.ss, s.psp);
            EXPECT_EQ(s.sp, 0xFFFE);
        }
        // The tail as the shell gives it: the blank after the name first.
        EXPECT_EQ(Bytes(s.block, offsetof(::Psp, tailLength), 17), "\x0F" " A:FILE.TXT B:X\r");
        EXPECT_EQ(Bytes(s.block, offsetof(::Psp, fcb1), 12), "\x01" "FILE    TXT");
        EXPECT_EQ(Bytes(s.block, offsetof(::Psp, fcb2), 12), "\x02X          ");
        // The child stood in KESTRANE's place: the shell was its parent.
        EXPECT_EQ(s.block[offsetof(::Psp, parent)] | (s.block[offsetof(::Psp, parent) + 1] << 8), m.shell_psp());

        // The chain is whole and holds nothing but what was there before.
        const std::vector<kdos::Mcb> after = m.mcbs();
        EXPECT_TRUE(kt::only_dos_and_shell(m));
        for (const kdos::Mcb& b : after)
            if (b.owner) {
                EXPECT_NE(b.name, "KESTRANE");
            }
        size_t owned = 0;
        for (const kdos::Mcb& b : before)
            owned += b.owner != 0;
        size_t ownedAfter = 0;
        for (const kdos::Mcb& b : after)
            ownedAfter += b.owner != 0;
        EXPECT_EQ(ownedAfter, owned) << m.mcb_dump();
    }
}

TEST_F(Launch, FakeStubIsAllThatStaysOfAnUpperMemoryLoad)
{
    // Upper memory larger than what conventional memory has free, so that
    // the program is meant to land there.
    cfg.conventional_kb = 64;
    cfg.umbs = {{0xC800, 0x2800}};  // up to the ROM at F000h
    kdos::Machine m(cfg);
    const kdos::RunResult r = m.run("C:\\KESTRANE.COM", "/R /S DUMP");
    ASSERT_FALSE(r.exec_failed);
    EXPECT_EQ(r.exit_code, 7);
    Start s;
    ASSERT_TRUE(Read(m.transcript(), &s));
    EXPECT_GE(s.psp, 0xC800);
    const size_t at = m.transcript().find("FAKESTUB built at ");
    ASSERT_NE(at, std::string::npos) << m.transcript();
    const uint16_t stub = uint16_t(std::stoul(m.transcript().substr(at + 18, 4), nullptr, 16));

    size_t stubs = 0;
    for (const kdos::Mcb& b : m.mcbs()) {
        if (b.owner) {
            EXPECT_NE(b.name, "KESTRANE");
        }
        if (b.owner != MCB_OWNER_FREE && b.owner != MCB_OWNER_DOS && b.owner != m.shell_psp()) {
            EXPECT_EQ(b.block(), stub) << m.mcb_dump();
            EXPECT_EQ(b.owner, stub);
            EXPECT_EQ(b.size, 0x10);
            EXPECT_EQ(b.name, "DUMP");
            ++stubs;
        }
    }
    EXPECT_EQ(stubs, 1u);
    EXPECT_EQ(m.vector(0x21).packed(), (kdos::Far{stub, 0x5E}.packed()));
    EXPECT_EQ(m.read16(stub, offsetof(::Psp, fcb1)), s.psp);
}

// The child starts with the registers, tail and FCBs of the shell's start of
// the same program, .COM and .EXE, also when an argument names a drive
// that does not exist (AL and AH say so).
TEST_F(Launch, TheChildStartsAsTheShellStartsIt)
{
    for (const char* program : {"DUMP", "DUMP.EXE"}) {
        for (const std::string args : {"A:FILE.TXT B:X", "X Q:Y", "Q:X", "/C:YNQ  Proceed"}) {
            SCOPED_TRACE(std::string(program) + " " + args);
            Start shell, ours;
            {
                kdos::Machine m(cfg);
                m.run(std::string("C:\\") + (std::string(program) == "DUMP" ? "DUMP.COM" : program), args);
                ASSERT_TRUE(Read(m.transcript(), &shell));
            }
            {
                kdos::Machine m(cfg);
                m.run("C:\\KESTRANE.COM", std::string("/N ") + program + " " + args);
                ASSERT_TRUE(Read(m.transcript(), &ours));
            }
            EXPECT_EQ(std::vector<uint16_t>({ours.ax, ours.bx, ours.cx, ours.si, ours.di, ours.bp, ours.sp,
                                             uint16_t(ours.flags & 0x0202)}),
                      std::vector<uint16_t>({shell.ax, shell.bx, shell.cx, shell.si, shell.di, shell.bp, shell.sp,
                                             uint16_t(shell.flags & 0x0202)}));
            // DX: the PSP, each the child's own.
            EXPECT_EQ(ours.dx, ours.psp);
            EXPECT_EQ(shell.dx, shell.psp);
            // The count, the text and its CR.
            const size_t tail = shell.block[offsetof(::Psp, tailLength)] + 2u;
            EXPECT_EQ(Bytes(ours.block, offsetof(::Psp, tailLength), tail), Bytes(shell.block, offsetof(::Psp, tailLength), tail));
            EXPECT_EQ(Bytes(ours.block, offsetof(::Psp, fcb1), 16), Bytes(shell.block, offsetof(::Psp, fcb1), 16));
            EXPECT_EQ(Bytes(ours.block, offsetof(::Psp, fcb2), 16), Bytes(shell.block, offsetof(::Psp, fcb2), 16));
        }
    }
}

}  // namespace
