// Where the command line comes from: our own command tail, or the start-up
// line found below a parent that has no environment.
#include <gtest/gtest.h>

#include <string>

#include "constants.h"
#include "support.h"

namespace {

using kdos::Far;
using kdos::Image;

kdos::ImageSetup ImageFiles()
{
    kdos::ImageSetup s = kt::image_setup();
    s.args = "/R TAIL";
    return s;
}

const std::string Name("KESTRANE.COM\0", 13);

TEST(LocateCommandLine, ParentWithEnvironmentGivesOwnTail)
{
    Image img(kdos::Config(), ImageFiles());
    const Far got = Far::unpack(img.call("LocateCommandLine"));
    EXPECT_EQ(got.seg, img.seg());
    EXPECT_EQ(got.off, offsetof(::Psp, tail));
    EXPECT_EQ(img.read8("OptionFlags"), 0);
}

struct ShellCase {
    const char* what;
    uint8_t major, minor, trueMajor;
    unsigned kb;
    std::string text;
    uint16_t offset;
    const char* expect;  // the text the result points at; 0: our own tail
};

void PrintTo(const ShellCase& c, std::ostream* os) { *os << c.what; }

class ShellStart : public ::testing::TestWithParam<ShellCase> {};

TEST_P(ShellStart, ShellDefaultsAndSource)
{
    const ShellCase& c = GetParam();
    kdos::Config cfg;
    cfg.dos_major = c.major;
    cfg.dos_minor = c.minor;
    cfg.true_major = c.trueMajor;
    cfg.conventional_kb = c.kb;
    cfg.startup_shell = true;
    cfg.startup_text = c.text;
    cfg.startup_text_offset = c.offset;
    Image img(cfg, ImageFiles());
    img.call("ProbeDosVersion");

    const Far got = Far::unpack(img.call("LocateCommandLine"));
    EXPECT_EQ(img.read8("OptionFlags"), OPT_SHELL_DEFAULTS);
    if (!c.expect) {
        EXPECT_EQ(got.seg, img.seg());
        EXPECT_EQ(got.off, offsetof(::Psp, tail));
    } else {
        const std::string expect(c.expect);
        const std::vector<uint8_t> at = img.machine().read(got.linear() - 13, 13 + expect.size());
        EXPECT_EQ(std::string(at.begin(), at.end()), Name + expect);
        EXPECT_LT(img.seg(), got.seg);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ShellStart,
    ::testing::Values(
        ShellCase{"AfterLineFeed", 3, 30, 0, 640, "AUTOEXEC\n\nSC:\\UTIL\\" + Name + " /R HELLO\r", 3, " /R HELLO\r"},
        ShellCase{"BlankAfterS", 3, 30, 0, 640, "\nS C:\\UTIL\\" + Name + " /R HELLO\r", 3, nullptr},
        ShellCase{"LaterMatch", 3, 30, 0, 640,
                  "\nS C:\\" + Name + " /A\r\nSC:\\" + Name + " /B\r", 3, " /B\r"},
        ShellCase{"CarriageReturnOffParagraph", 3, 30, 0, 640, "\rSC:\\" + Name + " /R X\r", 0, nullptr},
        ShellCase{"CarriageReturnOnParagraph", 3, 30, 0, 640, "\rSC:\\" + Name + " /R X\r", 15, " /R X\r"},
        ShellCase{"NoName", 3, 30, 0, 640, "\nSC:\\COMMAND.COM /P\r", 3, nullptr},
        ShellCase{"Dos4Searched", 4, 0, 0, 640, "\nS" + Name + " /R\r", 3, " /R\r"},
        ShellCase{"Dos4ParentBelow2000", 4, 0, 0, 128, "\nS" + Name + " /R\r", 3, nullptr},
        ShellCase{"Dos5NotSearched", 5, 0, 5, 640, "\nS" + Name + " /R\r", 3, nullptr},
        ShellCase{"Dos6ReportingLower", 3, 30, 6, 640, "\nS" + Name + " /R\r", 3, nullptr}),
    [](const ::testing::TestParamInfo<ShellCase>& i) { return std::string(i.param.what); });

// IsShellLine on its own: the word that holds the name must begin with S,
// and follow a line feed or start on a paragraph.
struct LineCase {
    const char* what;
    std::string before;  // the bytes before the name
    uint16_t at;         // offset of the first of them within a paragraph-aligned buffer
    bool accept;
};

void PrintTo(const LineCase& c, std::ostream* os) { *os << c.what; }

class ShellLine : public ::testing::TestWithParam<LineCase> {};

TEST_P(ShellLine, Verdict)
{
    const LineCase& c = GetParam();
    Image img(kdos::Config(), ImageFiles());
    const Far buf = img.alloc(256);
    img.machine().write(buf.linear() + 0x80 + c.at, (c.before + Name).data(), c.before.size() + 13);
    const Far after{buf.seg, uint16_t(0x80 + c.at + c.before.size() + 13)};
    EXPECT_EQ(img.call("IsShellLine", {after.packed()}) != 0, c.accept);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ShellLine,
    ::testing::Values(LineCase{"LineFeed", "\nSC:\\UTIL\\", 0, true},
                      LineCase{"LineFeedOffParagraph", "\nSC:\\UTIL\\", 4, true},
                      LineCase{"BlankAfterS", "\nS C:\\UTIL\\", 0, false},
                      LineCase{"LowerCaseS", "\nsC:\\", 0, false},
                      LineCase{"BlankOnParagraph", " SC:\\", 15, true},
                      LineCase{"BlankOffParagraph", " SC:\\", 14, false},
                      LineCase{"ReturnOnParagraph", "\rS", 31, true},
                      LineCase{"ReturnOffParagraph", "\rS", 3, false}),
    [](const ::testing::TestParamInfo<LineCase>& i) { return std::string(i.param.what); });

// The walk back stops at the start of the pointer's segment.
TEST(ShellLineEdge, WalkStopsAtSegmentStart)
{
    Image img(kdos::Config(), ImageFiles());
    const Far buf = img.alloc(64);
    const std::string text = "\nS" + Name;
    img.machine().write(buf.linear() + 15, text.data(), text.size());
    // Seen from the next paragraph the S is at offset 0, the line feed out of reach.
    const Far near{uint16_t(buf.seg + 1), uint16_t(text.size() - 1)};
    const Far far{buf.seg, uint16_t(15 + text.size())};
    EXPECT_EQ(img.call("IsShellLine", {near.packed()}), 0u);
    EXPECT_NE(img.call("IsShellLine", {far.packed()}), 0u);
}

}  // namespace
