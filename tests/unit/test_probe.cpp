// The DOS version probe and the first memory control block, inside the
// image, under the DOS versions the machine can pretend to be.
#include <gtest/gtest.h>

#include <string>

#include "support.h"

namespace {

using kdos::Image;
using kt::image_setup;

struct VersionCase {
    const char* what;
    uint8_t major, minor;          // what INT 21h 30h reports
    uint8_t trueMajor, trueMinor;  // 3306h; 0: as reported (the machine answers it from 5.00 on)
    uint16_t drdos;                // AX of 4452h; 0: MS-DOS
    uint16_t version;              // DosVersion expected
    uint16_t drdosVersion;         // DrDosVersion expected
};

// gtest shows a case by its name, not as a dump of its bytes.
void PrintTo(const VersionCase& c, std::ostream* os) { *os << c.what; }

class DosVersionProbe : public ::testing::TestWithParam<VersionCase> {};

TEST_P(DosVersionProbe, StoredWords)
{
    const VersionCase& c = GetParam();
    kdos::Config cfg;
    cfg.dos_major = c.major;
    cfg.dos_minor = c.minor;
    cfg.true_major = c.trueMajor;
    cfg.true_minor = c.trueMinor;
    cfg.drdos = c.drdos;
    Image img(cfg, image_setup());
    img.write16("DosVersion", 0xBEEF);
    img.write16("DrDosVersion", 0xBEEF);
    for (int run = 1; run <= 2; ++run) {
        SCOPED_TRACE(run);
        EXPECT_EQ(img.call("ProbeDosVersion") & 0xFFFF, c.version);
        EXPECT_EQ(img.read16("DosVersion"), c.version);
        EXPECT_EQ(img.read16("DrDosVersion"), c.drdosVersion);
    }
    EXPECT_EQ(img.output(), "") << "the probe prints nothing";
}

INSTANTIATE_TEST_SUITE_P(
    Versions, DosVersionProbe,
    ::testing::Values(
        VersionCase{"Dos211Refused", 2, 11, 0, 0, 0, 0, 0},
        VersionCase{"Dos300Refused", 3, 0, 0, 0, 0, 0, 0},
        VersionCase{"Dos305Refused", 3, 5, 0, 0, 0, 0, 0},
        VersionCase{"Dos309Refused", 3, 9, 0, 0, 0, 0, 0},
        VersionCase{"Dos310", 3, 10, 0, 0, 0, 0x0A03, 0},
        VersionCase{"Dos330", 3, 30, 0, 0, 0, 0x1E03, 0},
        VersionCase{"Dos401", 4, 1, 0, 0, 0, 0x0104, 0},
        VersionCase{"Dos500ReportedAs330", 3, 30, 5, 0, 0, 0x0005, 0},
        VersionCase{"Dos622", 6, 22, 0, 0, 0, 0x1606, 0},
        VersionCase{"Dos622ReportedAs211", 2, 11, 6, 22, 0, 0x1606, 0},
        VersionCase{"Dos710", 7, 10, 0, 0, 0, 0x0A07, 0},
        // A true version below 5 makes the machine leave 3306h unanswered.
        VersionCase{"Reported100WithoutTrueVersion", 10, 0, 4, 0, 0, 0, 0},
        VersionCase{"Reported930WithoutTrueVersion", 9, 30, 4, 0, 0, 0x1E09, 0},
        VersionCase{"True100HasNoUpperLimit", 10, 0, 10, 0, 0, 0x000A, 0},
        VersionCase{"DrDos", 3, 31, 0, 0, 0x1072, 0x1F03, 0x1072},
        VersionCase{"DrDosOnRefusedVersion", 3, 0, 0, 0, 0x1072, 0, 0}),
    [](const ::testing::TestParamInfo<VersionCase>& i) { return std::string(i.param.what); });

// The word below the List of Lists, whatever it holds.
TEST(FirstMcbProbe, WordBelowListOfLists)
{
    Image img(kdos::Config(), image_setup());
    kdos::Machine& m = img.machine();
    const kdos::Far lol = m.list_of_lists();
    img.call("ReadFirstMcb");
    EXPECT_EQ(img.read16("FirstMcb"), m.first_mcb());
    EXPECT_EQ(img.read16("FirstMcb"), m.read16(lol.seg, uint16_t(lol.off + LOL_FIRST_MCB)));

    const uint16_t real = m.read16(lol.seg, uint16_t(lol.off + LOL_FIRST_MCB));
    m.write16(lol.seg, uint16_t(lol.off + LOL_FIRST_MCB), 0x1234);
    img.call("ReadFirstMcb");
    EXPECT_EQ(img.read16("FirstMcb"), 0x1234);
    m.write16(lol.seg, uint16_t(lol.off + LOL_FIRST_MCB), real);
    EXPECT_EQ(img.output(), "");
}

}  // namespace
