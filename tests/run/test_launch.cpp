// Whole runs: the shell starts KESTRANE, KESTRANE loads a child that
// records how it was started, the child ends, and the shell sees its exit
// code with nothing of KESTRANE left in memory.
#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "machine.h"

namespace fs = std::filesystem;

namespace {

// DUMP stores AX, BX, CX, DX, SI, DI, BP, SP, DS, ES, SS, CS and FLAGS as
// it starts, then its PSP segment (INT 21h 62h) and the 256 bytes of that
// PSP, writes these 284 bytes to standard output and ends with exit code
// 7.  NASM source, assembled with "org 100h" for the .COM and behind a
// 32-byte MZ header (SS 20h, SP 100h, 100h paragraphs more) with
// "vstart=0" for the .EXE:
//
//     mov [cs:rec+0],ax ... mov [cs:rec+22],cs   ; the twelve registers
//     pushf / pop word [cs:rec+24]
//     mov ah,62h / int 21h / mov [cs:rec+26],bx
//     push cs / pop es / mov ds,bx / xor si,si / mov di,rec+28
//     mov cx,128 / cld / rep movsw
//     push cs / pop ds / mov ah,40h / mov bx,1 / mov cx,28+256 / mov dx,rec
//     int 21h / mov ax,4C07h / int 21h
//     rec:
std::vector<uint8_t> DumpCode(uint8_t base)  // high byte of the data offsets
{
    std::vector<uint8_t> c = {
        0x2E, 0xA3, 0x6D, base, 0x2E, 0x89, 0x1E, 0x6F, base, 0x2E, 0x89, 0x0E, 0x71, base, 0x2E, 0x89,
        0x16, 0x73, base, 0x2E, 0x89, 0x36, 0x75, base, 0x2E, 0x89, 0x3E, 0x77, base, 0x2E, 0x89, 0x2E,
        0x79, base, 0x2E, 0x89, 0x26, 0x7B, base, 0x2E, 0x8C, 0x1E, 0x7D, base, 0x2E, 0x8C, 0x06, 0x7F,
        base, 0x2E, 0x8C, 0x16, 0x81, base, 0x2E, 0x8C, 0x0E, 0x83, base, 0x9C, 0x2E, 0x8F, 0x06, 0x85,
        base, 0xB4, 0x62, 0xCD, 0x21, 0x2E, 0x89, 0x1E, 0x87, base, 0x0E, 0x07, 0x8E, 0xDB, 0x31, 0xF6,
        0xBF, 0x89, base, 0xB9, 0x80, 0x00, 0xFC, 0xF3, 0xA5, 0x0E, 0x1F, 0xB4, 0x40, 0xBB, 0x01, 0x00,
        0xB9, 0x1C, 0x01, 0xBA, 0x6D, base, 0xCD, 0x21, 0xB8, 0x07, 0x4C, 0xCD, 0x21};
    return c;
}

std::vector<uint8_t> DumpExe()
{
    std::vector<uint8_t> code = DumpCode(0x00);
    std::vector<uint8_t> h = {'M', 'Z', uint8_t(32 + code.size()), 0, 1, 0, 0, 0, 2, 0, 0, 1, 0xFF, 0xFF,
                              0x20, 0, 0x00, 0x01, 0, 0, 0, 0, 0, 0, 0x1C, 0};
    h.resize(32, 0);
    h.insert(h.end(), code.begin(), code.end());
    return h;
}

struct Start {
    uint16_t ax, bx, cx, dx, si, di, bp, sp, ds, es, ss, cs, flags, psp;
    std::vector<uint8_t> block;  // the PSP
};

struct Launch : ::testing::Test {
    fs::path root;
    Launch()
    {
        char t[] = "/tmp/kestrane-launch.XXXXXX";
        root = mkdtemp(t);
        fs::copy_file(KESTRANE_COM, root / "KESTRANE.COM");
        Write("DUMP.COM", DumpCode(0x01));
        Write("DUMP.EXE", DumpExe());
    }
    ~Launch() { fs::remove_all(root); }
    void Write(const char* name, const std::vector<uint8_t>& b)
    {
        std::ofstream(root / name, std::ios::binary).write((const char*)b.data(), std::streamsize(b.size()));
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
    kdos::Config Config()
    {
        kdos::Config cfg;
        cfg.drives['C'] = root.string();
        return cfg;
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
        kdos::Machine m(Config());
        const std::vector<kdos::Mcb> before = m.mcbs();
        const kdos::RunResult r = m.run("C:\\KESTRANE.COM", std::string(c.program) + " A:FILE.TXT B:X");
        ASSERT_FALSE(r.exec_failed);
        EXPECT_EQ(r.exit_code, 7);
        EXPECT_EQ(r.exit_type, 0);

        Start s;
        ASSERT_TRUE(Read(m.transcript(), &s));
        EXPECT_EQ(std::vector<uint16_t>({s.ax, s.bx, s.cx, s.dx, s.si, s.di, s.bp}), std::vector<uint16_t>(7, 0));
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
        EXPECT_EQ(Bytes(s.block, 0x80, 16), "\x0E" "A:FILE.TXT B:X\r");
        EXPECT_EQ(Bytes(s.block, 0x5C, 12), std::string(1, '\0') + "FILE    TXT");
        EXPECT_EQ(Bytes(s.block, 0x6C, 12), "\x02X          ");
        // The child stood in KESTRANE's place: the shell was its parent.
        EXPECT_EQ(s.block[0x16] | (s.block[0x17] << 8), m.shell_psp());

        // The chain is whole and holds nothing but what was there before.
        const std::vector<kdos::Mcb> after = m.mcbs();
        for (const kdos::Mcb& b : after) {
            EXPECT_TRUE(b.owner == 0 || b.owner == 8 || b.owner == m.shell_psp()) << m.mcb_dump();
            if (b.owner)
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
    kdos::Config cfg = Config();
    cfg.conventional_kb = 64;
    cfg.umbs = {{0xC800, 0x3800}};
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
        if (b.owner)
            EXPECT_NE(b.name, "KESTRANE");
        if (b.owner != 0 && b.owner != 8 && b.owner != m.shell_psp()) {
            EXPECT_EQ(b.block(), stub) << m.mcb_dump();
            EXPECT_EQ(b.owner, stub);
            EXPECT_EQ(b.size, 0x10);
            EXPECT_EQ(b.name, "DUMP");
            ++stubs;
        }
    }
    EXPECT_EQ(stubs, 1u);
    EXPECT_EQ(m.vector(0x21).packed(), (kdos::Far{stub, 0x5E}.packed()));
    EXPECT_EQ(m.read16(stub, 0x5C), s.psp);
}

}  // namespace
