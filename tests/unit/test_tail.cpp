// The program name, the child's command tail and FCBs, and the line left in
// the utility's PSP for the entry prompt, built inside the real image.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <string>

#include "constants.h"
#include "support.h"

namespace {

constexpr uint16_t TAIL = offsetof(ExecParamBlock, tail), FCB1 = offsetof(ExecParamBlock, fcb1),
                   FCB2 = offsetof(ExecParamBlock, fcb2);

// The tail's count byte in ProgramSpec, behind the one-letter name P and
// its zero.
constexpr uint16_t TAIL_COUNT = 2;

uint32_t Packed(uint16_t seg, size_t off) { return (uint32_t(seg) << 16) | uint16_t(off); }

struct Tail : ::testing::Test {
    kdos::Image img{kdos::Config(), kt::image_setup()};

    // The parser's result for a name and its argument text, then both
    // routines as the main sequence runs them.
    void Build(const std::string& name, const std::string& args, uint8_t flags)
    {
        std::string t = name + '\0' + char(args.size()) + args + "\r\xFF";
        img.write_bytes("TokenBuffer", t);
        img.write16("SpecLength", uint16_t(name.size() + args.size()));
        img.write8("OptionFlags", flags);
        img.call("BuildProgramSpec");
        output = img.output();
        img.call("RebuildCommandLine");
    }
    std::string SpecBytes(uint16_t from, size_t n)
    {
        auto b = img.bytes("ProgramSpec", n, from);
        return std::string(b.begin(), b.end());
    }
    uint8_t Psp(uint16_t off) { return img.machine().read8(img.seg(), off); }
    std::string Line()
    {
        std::string s;
        for (uint16_t i = 0; i < Psp(offsetof(::Psp, tailLength)); ++i)
            s += char(Psp(uint16_t(offsetof(::Psp, tail) + i)));
        return s;
    }
    // The FCB the ExecBlock names at `field` (FCB1 or FCB2): drive byte,
    // then the 11 name characters.
    std::string Fcb(uint16_t field)
    {
        const kdos::Far f = kdos::Far::unpack(img.read32("ExecBlock", field));
        std::string s;
        for (uint16_t i = 0; i < 12; ++i)
            s += char(img.machine().read8(f.seg, uint16_t(f.off + i)));
        return s;
    }
    std::string output;
};

TEST_F(Tail, NameWithoutArguments)
{
    struct Case {
        uint8_t flags;
        std::string tail;  // count byte, text, CR
        std::string line;
    } cases[] = {
        {0, std::string("\0\r", 2), "FOO"},
        // The shell's blank after the name, then "/D ".
        {OPT_NOAUTOEXEC, "\x04 /D \r", "FOO /D "},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(int(c.flags));
        Build("FOO", "", c.flags);
        EXPECT_EQ(SpecBytes(0, 4), std::string("FOO\0", 4));
        EXPECT_EQ(SpecBytes(4, c.tail.size()), c.tail);
        const uint16_t base = img.sym("ProgramSpec");
        EXPECT_EQ(img.read32("ExecBlock", TAIL), Packed(img.seg(), base + 4));
        EXPECT_EQ(img.read32("ExecBlock", FCB1), Packed(img.seg(), base + 4 + c.tail.size()));
        EXPECT_EQ(img.read32("ExecBlock", FCB2), Packed(img.seg(), base + 4 + c.tail.size() + 16));
        EXPECT_EQ(Fcb(FCB1), std::string(1, '\0') + std::string(11, ' '));
        EXPECT_EQ(Fcb(FCB2), std::string(1, '\0') + std::string(11, ' '));

        EXPECT_EQ(Psp(offsetof(::Psp, tailMax)), 0x7F);
        EXPECT_EQ(Line(), c.line);
        EXPECT_EQ(Psp(uint16_t(offsetof(::Psp, tail) + c.line.size())), 0x0D);
        EXPECT_EQ(img.read32("CommandLine"), Packed(img.seg(), offsetof(::Psp, tail)));
        EXPECT_EQ(img.read8("OptionFlags") & OPT_NOAUTOEXEC, 0);
    }
}

TEST_F(Tail, FcbsAndTheSingleBlank)
{
    struct Case {
        uint8_t flags;
        uint8_t ownDrive;  // the utility's PSP byte at 5Ch
        uint8_t firstDrive;
    } cases[] = {
        {0, 3, 1},  // as DOS parsed it: A:
        {OPT_FCBDRIVE, 3, 3},
        {OPT_FCBDRIVE, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(int(c.flags));
        img.machine().write8(img.seg(), offsetof(::Psp, fcb1), c.ownDrive);
        Build("C:\\BIN\\FOO", "A:FILE.TXT B:X", c.flags);
        EXPECT_EQ(Fcb(FCB1), std::string(1, char(c.firstDrive)) + "FILE    TXT");
        EXPECT_EQ(Fcb(FCB2), "\x02X          ");
        // One blank between name and tail, whatever the line had.
        EXPECT_EQ(Line(), "C:\\BIN\\FOO A:FILE.TXT B:X");
        EXPECT_EQ(Psp(offsetof(::Psp, tail) + 25), 0x0D);
    }
}

// The child's tail is what the shell hands a program: the blank after the
// name, then the arguments as they stood (CHOICE, for one, prints its text
// from the tail's second byte on).
TEST_F(Tail, TheShellsBlankStandsBeforeTheArguments)
{
    Build("CHOICE", "/C:YNQ Proceed", 0);
    EXPECT_EQ(SpecBytes(7, 17), "\x0F /C:YNQ Proceed\r");
    EXPECT_EQ(Line(), "CHOICE /C:YNQ Proceed");
    EXPECT_EQ(Psp(uint16_t(offsetof(::Psp, tail) + 21)), 0x0D);
}

TEST_F(Tail, NoAutoexecActsOnceAndPrecedesTheFcbs)
{
    Build("FOO", "A:X", OPT_NOAUTOEXEC);
    EXPECT_EQ(SpecBytes(4, 9), "\x07 /D A:X\r");
    // The FCBs are parsed from the tail with "/D " in front, where DOS's
    // parse stops at the switch character; without it the first holds X.
    EXPECT_EQ(Fcb(FCB1), std::string(1, '\0') + std::string(11, ' '));
    EXPECT_EQ(Fcb(FCB2), std::string(1, '\0') + std::string(11, ' '));
    EXPECT_EQ(Line(), "FOO /D A:X");
    // The next pass reads that line back: the bit is clear, no second "/D ".
    Build("FOO", "/D A:X", img.read8("OptionFlags"));
    EXPECT_EQ(SpecBytes(4, 9), "\x07 /D A:X\r");
    EXPECT_EQ(Line(), "FOO /D A:X");
    Build("FOO", "A:X", 0);
    EXPECT_EQ(Fcb(FCB1), "\x01X          ");
}

TEST_F(Tail, NothingGiven)
{
    struct Case {
        uint8_t flags;
        std::string tail;
        std::string line;
    } cases[] = {{0, std::string("\0\r", 2), ""}, {OPT_NOAUTOEXEC, "\x04 /D \r", " /D "}};
    for (const Case& c : cases) {
        SCOPED_TRACE(int(c.flags));
        // Whatever the parser's buffer holds, length 0 is an empty name.
        img.write_bytes("TokenBuffer", "JUNK");
        img.write16("SpecLength", 0);
        img.write8("OptionFlags", c.flags);
        img.call("BuildProgramSpec");
        img.call("RebuildCommandLine");
        EXPECT_EQ(SpecBytes(0, 1 + c.tail.size()), std::string(1, '\0') + c.tail);
        EXPECT_EQ(Line(), c.line);
        EXPECT_EQ(Psp(uint16_t(offsetof(::Psp, tail) + c.line.size())), 0x0D);
        EXPECT_EQ(img.read8("SpecTooLong"), 0);
    }
}

TEST_F(Tail, LinesBeyond126CharactersAreRefused)
{
    struct Case {
        uint16_t argLength;
        uint8_t flags;
        bool refused;
    } cases[] = {
        {124, 0, false},          // name, blank and tail: 126
        {121, OPT_NOAUTOEXEC, false}, // with "/D ": 126
        {125, 0, true},
        {122, OPT_NOAUTOEXEC, true},
        {249, OPT_NOAUTOEXEC, true},  // as long as the parser's buffer allows
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.argLength);
        const std::string args(c.argLength, 'x');
        const auto after = img.bytes("ProgramSpec", 4, 288);
        Build("P", args, c.flags | OPT_REPORT);
        // The child's tail: the blank, any "/D ", the arguments.
        const uint16_t tail = uint16_t(1 + c.argLength + (c.flags ? 3 : 0));
        EXPECT_EQ(img.read8("SpecTooLong"), c.refused ? 1 : 0);
        EXPECT_EQ(output.find("126 characters") != std::string::npos, c.refused) << output;
        EXPECT_EQ(img.bytes("ProgramSpec", 4, 288), after);
        EXPECT_EQ(Psp(0xFF), 0x0D);
        EXPECT_EQ(Psp(PSP_SIZE), 0xE9);  // the code that follows the PSP
        if (c.refused) {
            // Nothing inserted, the switch kept for the next line, the line
            // offered for editing cut to what fits, and no load.
            EXPECT_EQ(img.read8("ProgramSpec", TAIL_COUNT), uint8_t(c.argLength));
            EXPECT_EQ(img.read8("ProgramSpec", uint16_t(3 + c.argLength)), 0x0D);
            EXPECT_EQ(img.read8("OptionFlags") & OPT_NOAUTOEXEC, c.flags);
            EXPECT_EQ(Psp(offsetof(::Psp, tailLength)), std::min(126, 2 + c.argLength));
            img.write16("LoadSegment", 0x5000);
            EXPECT_EQ(img.call("LoadProgram", {0, img.put(std::string(2, '\0')), img.put(std::string(2, '\0'))}) & 0xFF, LOAD_NOT_FOUND);
        } else {
            EXPECT_EQ(img.read8("ProgramSpec", TAIL_COUNT), tail);
            EXPECT_EQ(Psp(offsetof(::Psp, tailLength)), 1 + tail);
            EXPECT_EQ(Line().substr(0, 2), "P ");
        }
    }
}

}  // namespace
