// Loading behind the memory fence, the environment hole, the fake stub and
// its hook, the hand-over of the two PSPs and the start frame, inside the
// real image.
#include <gtest/gtest.h>

#include <cstddef>
#include <cstdio>
#include <string>
#include <vector>

#include "constants.h"
#include "support.h"

namespace {

// LoadFence, the MCB edited while EXEC runs: its segment, then the owner
// and size words it had before.
constexpr uint16_t FENCE_MCB = 0, FENCE_OWNER = 2, FENCE_SIZE = 4;

// An .EXE file of 64 bytes whose header has `headerParas` paragraphs.
std::string Exe(uint16_t headerParas, uint16_t minExtra)
{
    ExeHeader h = kt::exe_header(64, minExtra, 0xFFFF);
    h.headerParagraphs = headerParas;
    return kt::bytes_of(h) + std::string(32, '\0');
}

// Drive C: CHILD.COM ends with exit code 7; BIG.EXE needs more memory than
// there is; BAD.EXE has a header longer than the file.
struct Folder {
    std::string root = kt::temp_dir();
    Folder()
    {
        kt::write_file(root + "/CHILD.COM", kt::exit_program(7));
        kt::write_file(root + "/BIG.EXE", Exe(2, 0xF000));
        kt::write_file(root + "/BAD.EXE", Exe(0x100, 0));
    }
};

struct Load : ::testing::Test {
    Folder folder;
    std::unique_ptr<kdos::Image> image;
    kdos::Image& img() { return *image; }
    kdos::Machine& m() { return image->machine(); }
    uint16_t result = 0;  // near offset of the word LoadProgram fills

    void Start(kdos::Config cfg = kdos::Config())
    {
        cfg.drives['C'] = folder.root;
        kdos::ImageSetup s = kt::image_setup();
        s.dos_program = "K:\\KESTRANE.COM";
        image = std::make_unique<kdos::Image>(cfg, s);
        result = img().put(std::string(4, '\0'));  // the child's PSP, then the DOS error
        img().write16("FirstMcb", m().first_mcb());
    }
    void Program(const std::string& name, uint8_t flags) { kt::prepare_load(img(), name, flags); }
    uint8_t LoadProgram(uint16_t environment)
    {
        return uint8_t(img().call("LoadProgram", {environment, result, uint16_t(result + 2)}));
    }
    uint16_t Child() { return m().read16(img().seg(), result); }
    uint16_t DosError() { return m().read16(img().seg(), uint16_t(result + 2)); }
    uint16_t OwnEnvironment() { return m().read16(img().seg(), offsetof(::Psp, environment)); }
    const kdos::Mcb* McbOf(uint16_t block)
    {
        chain = m().mcbs();
        for (const kdos::Mcb& b : chain)
            if (b.block() == block)
                return &b;
        return nullptr;
    }
    std::vector<kdos::Mcb> chain;
};

TEST_F(Load, ProbeGivesTheLargestFreeBlockLeftFree)
{
    Start();
    uint16_t largest = 0, size = 0;
    for (const kdos::Mcb& b : m().mcbs())
        if (b.owner == 0 && b.size > size)
            largest = b.block(), size = b.size;
    ASSERT_NE(largest, 0);
    EXPECT_EQ(img().call("ProbeLoadSegment") & 0xFFFF, largest);
    const kdos::Mcb* b = McbOf(largest);
    ASSERT_TRUE(b);
    EXPECT_EQ(b->owner, 0);
    EXPECT_EQ(b->size, size);
}

TEST_F(Load, WithoutAnyFreeBlockTheProbeGivesZeroAndTheLoadFails)
{
    Start();
    kt::take_free_memory(m());
    for (const kdos::Mcb& b : m().mcbs())
        ASSERT_NE(b.owner, 0) << m().mcb_dump();
    const kt::Blocks before = kt::blocks(m());
    EXPECT_EQ(img().call("ProbeLoadSegment") & 0xFFFF, 0u);
    EXPECT_EQ(kt::blocks(m()), before);
    Program("CHILD", 0);
    img().write16("LoadSegment", 0);
    EXPECT_EQ(LoadProgram(OwnEnvironment()), LOAD_FAILED);
    EXPECT_EQ(kt::blocks(m()), before);
}

TEST_F(Load, FenceAtTheFirstMcbWhenTheLargestBlockIsTheLoadSegment)
{
    Start();
    const uint16_t first = m().first_mcb();
    const uint16_t owner = m().read16(first, offsetof(::Mcb, owner)), size = m().read16(first, offsetof(::Mcb, size));
    Program("CHILD", 0);
    const uint16_t target = uint16_t(img().call("ProbeLoadSegment"));
    img().write16("LoadSegment", target);
    ASSERT_EQ(LoadProgram(OwnEnvironment()), LOAD_DONE);
    EXPECT_EQ(img().read16("LoadFence", FENCE_MCB), first);
    EXPECT_EQ(img().read16("LoadFence", FENCE_OWNER), owner);
    EXPECT_EQ(img().read16("LoadFence", FENCE_SIZE), size);
    EXPECT_EQ(m().read16(first, offsetof(::Mcb, owner)), owner);
    EXPECT_EQ(m().read16(first, offsetof(::Mcb, size)), size);
    EXPECT_GT(Child(), target);
    EXPECT_EQ(m().read_string(img().seg(), img().sym("ExecName")), "C:\\CHILD.COM");
}

TEST_F(Load, FenceBelowTheLoadSegmentLeavesTheLargestBlockOutOfReach)
{
    Start();
    // A large free block L below a small separator, the load segment above.
    const uint16_t low = uint16_t(m().dos_alloc(0x5000));
    const uint16_t separator = uint16_t(m().dos_alloc(0x10));
    m().dos_free(low);
    const kdos::Mcb* above = McbOf(uint16_t(separator + 0x11));
    ASSERT_TRUE(above);
    ASSERT_EQ(above->owner, 0);
    ASSERT_LT(above->size, 0x5000);
    const uint16_t target = above->block();

    for (const char* name : {"NOSUCH", "CHILD"}) {
        SCOPED_TRACE(name);
        Program(name, 0);
        img().write16("LoadSegment", target);
        const uint8_t r = LoadProgram(OwnEnvironment());
        EXPECT_EQ(r, name[0] == 'C' ? LOAD_DONE : LOAD_NOT_FOUND);
        EXPECT_EQ(img().read16("LoadFence", FENCE_MCB), low - 1);
        EXPECT_EQ(m().read16(uint16_t(low - 1), offsetof(::Mcb, owner)), MCB_OWNER_FREE);
        EXPECT_EQ(m().read16(uint16_t(low - 1), offsetof(::Mcb, size)), 0x5000);
        if (!r) {
            EXPECT_GT(Child(), target);
            const kdos::Mcb* child = McbOf(Child());
            ASSERT_TRUE(child);
            EXPECT_EQ(child->owner, Child());
            EXPECT_EQ(m().read16(Child(), offsetof(::Psp, environment)), target);  // its environment first
        }
    }
}

TEST_F(Load, ExecErrors)
{
    // The load gives EXEC's DOS error with its result.
    struct Case {
        const char* name;
        uint8_t result;
        uint16_t error;
    } cases[] = {{"NOSUCH", LOAD_NOT_FOUND, 2},
                 {"C:\\NODIR\\CHILD", LOAD_NOT_FOUND, 3},
                 {"BIG.EXE", LOAD_FAILED, DOS_ERROR_NO_MEMORY},
                 {"BAD.EXE", LOAD_FAILED, 11}};
    Start();
    const uint16_t first = m().first_mcb();
    const uint16_t owner = m().read16(first, offsetof(::Mcb, owner)), size = m().read16(first, offsetof(::Mcb, size));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Program(c.name, 0);
        img().write16("LoadSegment", uint16_t(img().call("ProbeLoadSegment")));
        EXPECT_EQ(LoadProgram(OwnEnvironment()), c.result);
        EXPECT_EQ(DosError(), c.error);
        EXPECT_EQ(m().read16(first, offsetof(::Mcb, owner)), owner);
        EXPECT_EQ(m().read16(first, offsetof(::Mcb, size)), size);
        EXPECT_EQ(m().current_psp(), img().seg());
    }
}

TEST_F(Load, FakeStubOnlyForAFlaggedLoadIntoUpperMemory)
{
    kdos::Config cfg;
    cfg.umbs = {{0xC800, 0x1000}};
    Start(cfg);
    struct Case {
        uint8_t flags;
        uint16_t loadSegment;
        bool stub;
    } cases[] = {{OPT_FAKESTUB, 0x9000, false}, {OPT_FAKESTUB, 0x9FFF, false}, {0, 0xC801, false},
                 {OPT_FAKESTUB, 0xA000, true}, {OPT_FAKESTUB, 0xC801, true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.loadSegment);
        img().write8("OptionFlags", c.flags);
        img().write16("LoadSegment", c.loadSegment);
        const uint16_t stub = uint16_t(img().call("ReserveFakeStub"));
        EXPECT_EQ(stub != 0, c.stub);
        if (stub) {
            const kdos::Mcb* b = McbOf(stub);
            ASSERT_TRUE(b);
            EXPECT_EQ(b->size, 0x10);
            EXPECT_EQ(b->owner, img().seg());
            m().dos_free(stub);
        }
    }

    // A failed load gives the stub back.
    const kt::Blocks before = kt::blocks(m());
    Program("NOSUCH", OPT_FAKESTUB);
    img().write16("LoadSegment", 0xC801);
    EXPECT_EQ(LoadProgram(OwnEnvironment()), LOAD_NOT_FOUND);
    EXPECT_EQ(kt::blocks(m()), before);
}

TEST_F(Load, FakeStubAndItsHook)
{
    kdos::Config cfg;
    cfg.umbs = {{0xC800, 0x1000}};
    Start(cfg);
    const kdos::Far previous = m().vector(0x21);
    const uint16_t own = img().seg();
    Program("CHILD", OPT_FAKESTUB | OPT_REPORT);
    img().write16("LoadSegment", 0xC801);
    ASSERT_EQ(LoadProgram(OwnEnvironment()), LOAD_DONE);
    const uint16_t child = Child();
    EXPECT_GT(child, 0xC801);

    const std::string out = img().output();
    const size_t at = out.find("FAKESTUB built at ");
    ASSERT_NE(at, std::string::npos) << out;
    const uint16_t stub = uint16_t(std::stoul(out.substr(at + 18, 4), nullptr, 16));
    char hex[5];
    std::snprintf(hex, sizeof hex, "%04X", stub);
    EXPECT_EQ(out.substr(at + 18, 4), hex);

    const kdos::Mcb* b = McbOf(stub);
    ASSERT_TRUE(b);
    EXPECT_EQ(b->owner, stub);
    EXPECT_EQ(b->size, 0x10);
    EXPECT_EQ(m().read(uint32_t(stub - 1) * 16 + offsetof(::Mcb, name), 8), m().read(uint32_t(child - 1) * 16 + offsetof(::Mcb, name), 8));

    EXPECT_EQ(m().read16(stub, offsetof(::Psp, memoryTop)), m().read16(own, offsetof(::Psp, memoryTop)));
    EXPECT_EQ(m().read16(stub, offsetof(::Psp, parent)), stub);
    EXPECT_EQ(m().read16(stub, offsetof(::Psp, environment)), m().read16(child, offsetof(::Psp, environment)));
    EXPECT_EQ(m().read16(stub, offsetof(::Psp, fcb1)), child);  // the stub keeps the child's PSP there
    EXPECT_EQ(m().read(uint32_t(stub) * 16 + offsetof(::Psp, tailLength), 0x80),
              m().read(uint32_t(child) * 16 + offsetof(::Psp, tailLength), 0x80));
    // On EXEC and on 4Dh the hook copies the environment word of the PSP
    // that the stub's 5Ch names into its own, then jumps on to the vector
    // it found, kept behind the far jump.
    const std::string hook = kt::nasm(R"(
        pushf
        cmp ah, 4Bh
        je copy
        cmp ah, 4Dh
        jne chain
copy:   push ds
        mov ds, [cs:5Ch]
        mov ds, [2Ch]
        mov [cs:2Ch], ds
        pop ds
chain:  popf
        db 0EAh)");
    EXPECT_EQ(m().read(uint32_t(stub) * 16 + 0x5E, hook.size()), std::vector<uint8_t>(hook.begin(), hook.end()));
    EXPECT_EQ(m().read32(stub, 0x7B), previous.packed());
    EXPECT_EQ(m().vector(0x21).packed(), (kdos::Far{stub, 0x5E}.packed()));

}

TEST_F(Load, StubHookKeepsTheEnvironmentWordOnExecAndReturnCode)
{
    kdos::Config cfg;
    cfg.umbs = {{0xC800, 0x1000}};
    Start(cfg);
    const uint16_t own = img().seg();
    // No console call after the stub is built, so that the hook has not run
    // before its far jump is led to an IRET of ours.
    img().write8("ConsoleState", 1);
    Program("CHILD", OPT_FAKESTUB);
    img().write16("LoadSegment", 0xC801);
    ASSERT_EQ(LoadProgram(OwnEnvironment()), LOAD_DONE);
    const uint16_t child = Child();
    const kdos::Far hooked = m().vector(0x21);
    ASSERT_EQ(hooked.off, 0x5E);
    const uint16_t stub = hooked.seg;
    const kdos::Far iret = img().put_far("\xCF");
    m().write32(stub, 0x7B, iret.packed());

    struct Case {
        uint8_t ah;
        bool copied;
    } cases[] = {{0x4B, true}, {0x4C, false}, {0x4D, true}, {0x30, false}, {0x4A, false}};
    uint16_t value = 0x1230;
    for (const Case& c : cases) {
        SCOPED_TRACE(int(c.ah));
        const uint16_t before = m().read16(stub, offsetof(::Psp, environment));
        m().write16(child, offsetof(::Psp, environment), ++value);
        const std::string code = kt::nasm("mov ax, " + std::to_string(c.ah << 8 | 0x5A) + "\nint 21h\no32 ret");
        img().call_at(img().put(code), {}, "hook");
        EXPECT_EQ(m().read16(stub, offsetof(::Psp, environment)), c.copied ? value : before);
        EXPECT_EQ(img().regs_after().eax & 0xFFFF, (c.ah << 8) | 0x5Au);
        EXPECT_EQ(img().regs_after().ds, own);
    }
}

TEST_F(Load, NoStubBelowUpperMemory)
{
    Start();
    const kdos::Far previous = m().vector(0x21);
    Program("CHILD", OPT_FAKESTUB | OPT_REPORT);
    img().write16("LoadSegment", uint16_t(img().call("ProbeLoadSegment")));
    ASSERT_EQ(LoadProgram(OwnEnvironment()), LOAD_DONE);
    EXPECT_EQ(img().output().find("FAKESTUB"), std::string::npos);
    EXPECT_EQ(m().vector(0x21).packed(), previous.packed());
}

TEST_F(Load, EnvironmentCopySize)
{
    Start();
    Program("FOO", 0);
    const uint32_t block = m().dos_alloc(0x801);
    ASSERT_FALSE(block & 0x10000);
    const uint16_t env = uint16_t(block);
    struct Case {
        std::string strings;  // the rest is filled with 'A'
        uint16_t zeros;       // offset of a zero pair, 0 for none
        uint16_t paragraphs;
    } cases[] = {
        {std::string("A=1\0B=22\0\0", 10), 0, 1},   // 10 + 2 + 4 bytes
        {std::string("A=1\0B=222\0\0", 11), 0, 2},  // 17 bytes
        {std::string("\0\0", 2), 0, 1},
        {"", 0x7FFD, 2049},  // the pair ends at the last byte scanned
        {"", 0x7FFE, 0},
        {"", 0, 0},
        // No strings: the environment ends at its first byte (the count
        // word and the name DOS put after it are no strings).
        {std::string("\0\1\0C:\\KESTRANE.COM\0", 19), 0, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.zeros);
        std::vector<uint8_t> data(0x8010, 'A');
        std::copy(c.strings.begin(), c.strings.end(), data.begin());
        if (c.zeros)
            data[c.zeros] = data[c.zeros + 1] = 0;
        m().write(uint32_t(env) << 4, data.data(), data.size());
        EXPECT_EQ(img().call("EnvironmentCopySize", {env}) & 0xFFFF, c.paragraphs);
    }
    EXPECT_EQ(img().call("EnvironmentCopySize", {0}) & 0xFFFF, 0u);
}

TEST_F(Load, EnvLowLeavesTheChildsEnvironmentUnowned)
{
    Start();
    Program("CHILD", OPT_ENVLOW);
    const uint16_t target = uint16_t(img().call("ProbeLoadSegment"));
    img().write16("LoadSegment", target);
    ASSERT_EQ(LoadProgram(OwnEnvironment()), LOAD_DONE);
    EXPECT_EQ(img().read16("EnvironmentHole"), target);  // taken first fit, at the load segment
    const uint16_t env = m().read16(Child(), offsetof(::Psp, environment));
    ASSERT_NE(env, 0);
    const kdos::Mcb* b = McbOf(env);
    ASSERT_TRUE(b);
    EXPECT_EQ(b->owner, MCB_OWNER_FREE);
    EXPECT_NE(OwnEnvironment(), 0);
}

TEST_F(Load, EnvLowWithoutAnEnvironmentOrWithAnUnterminatedOne)
{
    Start();
    // No environment: nothing reserved, and the child's copy still unowned.
    Program("CHILD", OPT_ENVLOW);
    img().write16("LoadSegment", uint16_t(img().call("ProbeLoadSegment")));
    ASSERT_EQ(LoadProgram(0), LOAD_DONE);
    EXPECT_EQ(img().read16("EnvironmentHole"), 0);
    // DOS still copies the environment our PSP names.
    const uint16_t env = m().read16(Child(), offsetof(::Psp, environment));
    ASSERT_NE(env, 0);
    const kdos::Mcb* b = McbOf(env);
    ASSERT_TRUE(b);
    EXPECT_EQ(b->owner, MCB_OWNER_FREE);

    // Strings that never end: our own environment word is dropped.
    Start();
    const uint16_t block = uint16_t(m().dos_alloc(0x800));
    std::vector<uint8_t> data(0x8000, 'A');
    m().write(uint32_t(block) << 4, data.data(), data.size());
    m().write16(img().seg(), offsetof(::Psp, environment), block);
    Program("CHILD", OPT_ENVLOW);
    img().write16("LoadSegment", uint16_t(img().call("ProbeLoadSegment")));
    EXPECT_EQ(LoadProgram(block), LOAD_DONE);
    EXPECT_EQ(OwnEnvironment(), 0);
    EXPECT_EQ(img().read16("EnvironmentHole"), 0);
}

// The hand-over on a child block of our making: the PSP fields and the
// start frame under the frame-top rule.
TEST_F(Load, HandOverAndTheFrameTop)
{
    struct Case {
        const char* what;
        uint16_t paragraphs;  // the child's block
        uint16_t stackAbove;  // S - C
        uint16_t reportedSp;  // what 4B01h put into the EXEC block
        uint16_t top;         // T
        bool com = false;     // CS = SS = the PSP, entry at 0100h
    } cases[] = {
        {"ordinary", 0x1000, 0x100, 0x00FE, 0x0100},
        {"top at the block's end", 0x1000, 0xF00, 0x0FFE, 0x1000},
        {"SP FFFEh, block under 64 KB", 0x0800, 0, 0xFFFE, 0x8000},
        {"SP FFFEh, block of 64 KB or more", 0x1800, 0, 0xFFFE, 0x0000},
        {"block ends below the stack top", 0x0100, 0x10, 0x2FFE, 0x0F00},
        {"one paragraph short", 0x1000, 0xF01, 0x0FFE, 0x0FF0},
        // Below a top of 24 the frame would wrap to the top of the stack
        // segment, past the child's block: it ends at the block's end.
        {"top 4, no room for the frame below it", 0x0100, 0x10, 0x0002, 0x0F00},
        {"top 23", 0x0100, 0x10, 0x0015, 0x0F00},
        {"top 24 stays", 0x0100, 0x10, 0x0016, 0x0018},
        // A .COM starts as DOS starts one in its block, whatever SP DOS
        // reported: two bytes below the end of a block under 64 KB, on a
        // zero word, or at the top of its 64 KB segment.
        {".COM in a block under 64 KB", 0x0800, 0, 0xFFFC, 0x7FFE, true},
        {".COM whose stack DOS put below its block's end", 0x0800, 0, 0x7FFC, 0x7FFE, true},
        {".COM in 64 KB or more", 0x1800, 0, 0xFFFC, 0xFFFE, true},
        {".COM in exactly 64 KB", 0x1000, 0, 0xFFFC, 0xFFFE, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Start();
        const uint16_t own = img().seg();
        const uint32_t got = m().dos_alloc(c.paragraphs);
        ASSERT_FALSE(got & 0x10000);
        const uint16_t child = uint16_t(got);
        std::vector<uint8_t> junk(256, 0x5A);
        m().write(uint32_t(child) << 4, junk.data(), junk.size());
        // The INT 22h, 23h and 24h addresses.
        const auto ownFields = m().read(uint32_t(own) * 16 + offsetof(::Psp, terminate), 12);
        const uint16_t ownParent = m().read16(own, offsetof(::Psp, parent));
        const uint16_t stackSeg = uint16_t(child + c.stackAbove);
        const uint16_t ip = c.com ? 0x0100 : 0x0123, cs = c.com ? child : 0x4567;
        img().write16("ExecBlock", c.reportedSp, offsetof(ExecParamBlock, initialSp));
        img().write16("ExecBlock", stackSeg, offsetof(ExecParamBlock, initialSs));
        img().write16("ExecBlock", ip, offsetof(ExecParamBlock, entryIp));
        img().write16("ExecBlock", cs, offsetof(ExecParamBlock, entryCs));
        m().write16(stackSeg, uint16_t(c.top), 0xA5A5);
        // The AX DOS prepared: an invalid drive in the second FCB.
        const uint16_t ax = 0xFF00;
        m().write16(stackSeg, c.reportedSp, ax);
        m().set_current_psp(child);

        img().call("HandOver", {0});

        EXPECT_EQ(m().current_psp(), own);
        // The block after the child's is not ours: the child keeps its
        // own, and its memory top says where that ends.
        EXPECT_EQ(m().read16(child - 1, offsetof(::Mcb, size)), c.paragraphs);
        EXPECT_EQ(m().read16(child, offsetof(::Psp, memoryTop)), uint16_t(child + c.paragraphs));
        EXPECT_EQ(m().read(uint32_t(child) * 16 + offsetof(::Psp, terminate), 12), ownFields);
        EXPECT_EQ(m().read16(child, offsetof(::Psp, parent)), ownParent);
        EXPECT_EQ(m().read16(own, offsetof(Psp, terminate.offset)), ip);
        EXPECT_EQ(m().read16(own, offsetof(Psp, terminate.segment)), cs);
        EXPECT_EQ(m().read16(own, offsetof(::Psp, parent)), child);

        const uint16_t frame = uint16_t(c.top - 24);
        EXPECT_EQ(m().read16(child, offsetof(::Psp, savedStack.offset)), frame);
        EXPECT_EQ(m().read16(child, offsetof(::Psp, savedStack.segment)), stackSeg);
        std::vector<uint16_t> words;
        for (uint16_t i = 0; i < 12; ++i)
            words.push_back(m().read16(stackSeg, uint16_t(frame + 2 * i)));
        // AX and BX as DOS prepared AX, CX 00FFh, DX the PSP, SI and DI the
        // entry IP and SP, BP 091Ch: as DOS starts a program.
        const std::vector<uint16_t> expected = {ax, ax, 0x00FF, child, ip, c.top, 0x091C, child, child, ip, cs, 0x0202};
        EXPECT_EQ(words, expected);
        // A RET at the end of a .COM reaches its INT 20h.
        if (c.com) {
            EXPECT_EQ(m().read16(stackSeg, c.top), 0);
        }
    }
}

// The child's block is named after its file from DOS 4 on, whatever the
// load left there, and its previous-PSP field is ours: our creator.
TEST_F(Load, HandOverNamesTheBlockAndTheCreator)
{
    struct Case {
        uint16_t dosVersion;
        std::string entry;  // the file's name as find-first reported it
        std::string name;   // the MCB's 8 bytes after the hand-over
    } cases[] = {
        {0x0005, "FOO.EXE", std::string("FOO\0\0\0\0\0", 8)},
        {0x1606, "ABCDEFGH.COM", "ABCDEFGH"},
        {0x0004, "X", std::string("X\0\0\0\0\0\0\0", 8)},
        {0x1E03, "FOO.EXE", std::string("PENV\r\0\0\0", 8)},  // DOS 3.30 names no block
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.entry);
        Start();
        const uint16_t own = img().seg();
        const uint32_t got = m().dos_alloc(0x100);
        ASSERT_FALSE(got & 0x10000);
        const uint16_t child = uint16_t(got);
        // A block of the child's own, as EXEC leaves it, with an old name.
        m().write16(child - 1, offsetof(::Mcb, owner), child);
        m().write16(child, offsetof(::Psp, parent), own);
        m().write(uint32_t(child - 1) * 16 + offsetof(::Mcb, name), (const uint8_t*)"PENV\r\0\0\0", 8);
        m().write16(own, offsetof(Psp, previousPsp.offset), 0);
        m().write16(own, offsetof(Psp, previousPsp.segment), 0x0360);
        m().write16(child, offsetof(Psp, previousPsp.offset), 0);
        m().write16(child, offsetof(Psp, previousPsp.segment), own);
        img().write16("DosVersion", c.dosVersion);
        img().write_bytes("SearchDta", c.entry + '\0', offsetof(Dta, fileName));
        img().write16("ExecBlock", 0x0FFE, offsetof(ExecParamBlock, initialSp));
        img().write16("ExecBlock", uint16_t(child + 0x10), offsetof(ExecParamBlock, initialSs));
        m().set_current_psp(child);

        img().call("HandOver", {0});

        const auto name = m().read(uint32_t(child - 1) * 16 + offsetof(::Mcb, name), 8);
        EXPECT_EQ(std::string(name.begin(), name.end()), c.name);
        EXPECT_EQ(m().read16(child, offsetof(Psp, previousPsp.offset)), 0);
        EXPECT_EQ(m().read16(child, offsetof(Psp, previousPsp.segment)), 0x0360);
    }
}

}  // namespace
