// The option vocabulary inside the image: lookup by keyword or letter over
// the chained table sets, and the flag handlers.
#include <gtest/gtest.h>

#include <string>

#include "constants.h"
#include "option_layout.h"
#include "support.h"

namespace {

using kdos::Image;
using kt::image_setup;


struct Row {
    uint8_t letter = 0, valueType = 0, mask = 0;
    uint32_t handler = 0;
};

Row ReadRow(Image& img, uint16_t at)
{
    kdos::Machine& m = img.machine();
    return Row{m.read8(img.seg(), uint16_t(at + kRowLetter)), m.read8(img.seg(), uint16_t(at + kRowValueType)),
               m.read8(img.seg(), uint16_t(at + kRowMask)), m.read32(img.seg(), uint16_t(at + kRowHandler))};
}

struct Found {
    uint16_t row;     // 0: the lookup failed
    uint16_t length;  // of the option's name in the text
};

Found Lookup(Image& img, const std::string& text, uint16_t set)
{
    const uint16_t at = img.put(text);
    const uint16_t length = img.put(std::string("\xEE\xEE", 2));
    const uint32_t row = img.call("LookupOption", {at, set, length});
    EXPECT_EQ(row >> 16, 0u) << "a near pointer";
    return Found{uint16_t(row), img.machine().read16(img.seg(), length)};
}

struct LookupCase {
    const char* what;
    std::string text;
    char letter;        // 0: no row
    uint16_t length;
    uint8_t valueType;
    uint8_t mask;       // the OptionFlags bit of a main row
    const char* handler;
};

// gtest shows a case by its name, not as a dump of its bytes.
void PrintTo(const LookupCase& c, std::ostream* os) { *os << c.what; }

class OptionLookup : public ::testing::TestWithParam<LookupCase> {};

TEST_P(OptionLookup, FromMainTableSet)
{
    const LookupCase& c = GetParam();
    Image img(kdos::Config(), image_setup());
    const Found f = Lookup(img, c.text, img.sym("MainTableSet"));
    if (!c.letter) {
        EXPECT_EQ(f.row, 0) << "no row";
        return;
    }
    ASSERT_NE(f.row, 0);
    const Row row = ReadRow(img, f.row);
    EXPECT_EQ(row.letter, uint8_t(c.letter));
    EXPECT_EQ(f.length, c.length);
    EXPECT_EQ(row.valueType, c.valueType);
    EXPECT_EQ(row.mask, c.mask);
    EXPECT_EQ(row.handler, img.sym(c.handler));
}

const char* const kFlag = "SetOptionFlag";
const char* const kStop = "StopOptions";

INSTANTIATE_TEST_SUITE_P(
    Texts, OptionLookup,
    ::testing::Values(
        LookupCase{"ReportUpper", "REPORT ", 'R', 6, VALUE_SIGN, OPT_REPORT, kFlag},
        LookupCase{"ReportLower", "report\r", 'R', 6, VALUE_SIGN, OPT_REPORT, kFlag},
        LookupCase{"ReportMixed", "RePoRt", 'R', 6, VALUE_SIGN, OPT_REPORT, kFlag},
        LookupCase{"LetterLower", "r", 'R', 1, VALUE_SIGN, OPT_REPORT, kFlag},
        LookupCase{"NoPauseKeyword", "NOPAUSE", 'N', 7, VALUE_SIGN, OPT_NOPAUSE, kFlag},
        LookupCase{"NoIsLetterN", "NO", 'N', 1, VALUE_SIGN, OPT_NOPAUSE, kFlag},
        LookupCase{"ShortenedIsLetter", "REP", 'R', 1, VALUE_SIGN, OPT_REPORT, kFlag},
        LookupCase{"PauseThenX", "PAUSEX", 'P', 5, VALUE_SIGN, OPT_PAUSE, kFlag},
        LookupCase{"EnvLow", "envlow", 'E', 6, VALUE_SIGN, OPT_ENVLOW, kFlag},
        LookupCase{"ZeroEnv", "ZEROENV", 'Z', 7, VALUE_SIGN, OPT_ZEROENV, kFlag},
        LookupCase{"NoAutoexec", "NOAUTOEXEC", 'D', 10, VALUE_SIGN, OPT_NOAUTOEXEC, kFlag},
        LookupCase{"FcbDrive", "FCBDRIVE", 'F', 8, VALUE_SIGN, OPT_FCBDRIVE, kFlag},
        LookupCase{"FakeStub", "FAKESTUB", 'S', 8, VALUE_SIGN, OPT_FAKESTUB, kFlag},
        LookupCase{"FakeShortened", "FAKE", 'F', 1, VALUE_SIGN, OPT_FCBDRIVE, kFlag},
        LookupCase{"LetterE", "e", 'E', 1, VALUE_SIGN, OPT_ENVLOW, kFlag},
        LookupCase{"LetterZ", "Z", 'Z', 1, VALUE_SIGN, OPT_ZEROENV, kFlag},
        LookupCase{"LetterD", "d", 'D', 1, VALUE_SIGN, OPT_NOAUTOEXEC, kFlag},
        LookupCase{"LetterS", "s", 'S', 1, VALUE_SIGN, OPT_FAKESTUB, kFlag},
        LookupCase{"Semicolon", ";x", ';', 1, VALUE_NONE, 0, kStop},
        LookupCase{"Star", "*", '*', 1, VALUE_NONE, 0, kStop},
        LookupCase{"Hash", "#", '#', 1, VALUE_NONE, 0, kStop},
        LookupCase{"At", "@FILE", '@', 1, VALUE_STRING | VALUE_DETACHED, 0, "OptionFileHandler"},
        LookupCase{"OpenBracket", "[NAME]", '[', 1, VALUE_STRING | VALUE_DETACHED, 0, "SectionHandler"},
        LookupCase{"CloseBracket", "]", ']', 1, VALUE_STRING | VALUE_DETACHED, 0, kStop},
        LookupCase{"X", "X", 0, 0, 0, 0, nullptr},
        LookupCase{"Digit", "7", 0, 0, 0, 0, nullptr},
        LookupCase{"Blank", " R", 0, 0, 0, 0, nullptr},
        LookupCase{"CarriageReturn", "\r", 0, 0, 0, 0, nullptr},
        // Next to a-z, but not folded: they must not turn into @ and [.
        LookupCase{"Backquote", "`", 0, 0, 0, 0, nullptr},
        LookupCase{"OpenBrace", "{", 0, 0, 0, 0, nullptr}),
    [](const ::testing::TestParamInfo<LookupCase>& i) { return std::string(i.param.what); });

TEST(OptionTables, TheTwoSets)
{
    Image img(kdos::Config(), image_setup());
    kdos::Machine& m = img.machine();
    const uint16_t main = img.sym("MainTableSet"), line = img.sym("LineTableSet");
    EXPECT_EQ(m.read16(img.seg(), uint16_t(main + kSetFlags)), TABLESET_NEED_SWITCH);
    EXPECT_EQ(m.read32(img.seg(), uint16_t(main + kSetNext)), 0u);
    EXPECT_EQ(m.read16(img.seg(), uint16_t(line + kSetFlags)), 0);
    EXPECT_EQ(m.read32(img.seg(), uint16_t(line + kSetKeywords)), 0u);
    EXPECT_EQ(m.read32(img.seg(), uint16_t(line + kSetNext)), 0u);

    // LineTableSet ends every chain: started there, the main letters and
    // keywords are out of reach.
    EXPECT_EQ(Lookup(img, "R", line).row, 0);
    EXPECT_EQ(Lookup(img, "REPORT", line).row, 0);
    EXPECT_NE(Lookup(img, "#", line).row, 0);
}

// A set of the caller's own, chained in front of MainTableSet: its letters
// come first, but a keyword found in MainTableSet is looked up from there.
TEST(OptionTables, ChainedSet)
{
    Image img(kdos::Config(), image_setup());
    kdos::Machine& m = img.machine();
    std::string rows(3 * kRowSize, '\0');
    const uint32_t stop = img.sym("StopOptions");
    for (int i = 0; i < 2; ++i) {
        rows[i * kRowSize + kRowLetter] = "RQ"[i];
        for (int b = 0; b < 4; ++b)
            rows[i * kRowSize + kRowHandler + b] = char(stop >> (8 * b));
    }
    const uint16_t letters = img.put(rows);
    // Keyword records: name length, name, letter; a length of 0 ends them.
    const uint16_t keywords = img.put(std::string("\x04QUITQ\x00", 7));
    std::string set(16, '\0');
    auto slot = [&](uint16_t at, uint32_t v) {
        for (int b = 0; b < 4; ++b)
            set[at + b] = char(v >> (8 * b));
    };
    slot(kSetLetters, letters);
    slot(kSetKeywords, keywords);
    slot(kSetNext, img.sym("MainTableSet"));
    const uint16_t own = img.put(set);

    Found f = Lookup(img, "r", own);
    EXPECT_EQ(f.row, letters) << "our own R row comes first";
    f = Lookup(img, "quit", own);
    EXPECT_EQ(f.row, uint16_t(letters + kRowSize));
    EXPECT_EQ(f.length, 4);
    f = Lookup(img, "REPORT", own);
    ASSERT_NE(f.row, 0);
    EXPECT_EQ(ReadRow(img, f.row).handler, img.sym("SetOptionFlag")) << "letter search starts at the keyword's set";
    EXPECT_EQ(f.length, 6);
    f = Lookup(img, "P", own);
    ASSERT_NE(f.row, 0);
    EXPECT_EQ(ReadRow(img, f.row).mask, OPT_PAUSE);
    EXPECT_NE(Lookup(img, "]", own).row, 0) << "the chain ends with the line characters";

    // Without a next set the chain goes on to LineTableSet directly.
    m.write32(img.seg(), uint16_t(own + kSetNext), 0);
    EXPECT_EQ(Lookup(img, "P", own).row, 0);
    f = Lookup(img, "REPORT", own);
    EXPECT_EQ(f.row, letters) << "no keyword left, so the letter R of our own set";
    EXPECT_EQ(f.length, 1);
    EXPECT_NE(Lookup(img, "@", own).row, 0);
}

// Each flag row changes its own bit only: set from FFh, cleared from 00h,
// and only the row's bit of the value counts.
TEST(OptionHandlers, SetOptionFlagPerRow)
{
    Image img(kdos::Config(), image_setup());
    const uint16_t main = img.sym("MainTableSet");
    const char* letters = "RPNEZDFS";
    for (int bit = 0; bit < 8; ++bit) {
        SCOPED_TRACE(letters[bit]);
        const uint8_t mask = uint8_t(1 << bit);
        const uint16_t row = Lookup(img, std::string(1, letters[bit]), main).row;
        ASSERT_NE(row, 0);
        struct Step {
            uint8_t before;
            uint32_t value;
            uint8_t after;
        } steps[] = {
            {0x5A, 0xFF, uint8_t(0x5A | mask)},
            {0xA5, 0xFF, uint8_t(0xA5 | mask)},
            {0x5A, 0x00, uint8_t(0x5A & ~mask)},
            {0xFF, 0x00, uint8_t(0xFF & ~mask)},
            {0x00, uint8_t(~mask), 0x00},
            {0xFF, mask, 0xFF},
        };
        for (const Step& s : steps) {
            img.write8("OptionFlags", s.before);
            EXPECT_EQ(img.call("SetOptionFlag", {main, row, s.value, 0}) & 0xFF, HANDLER_CONTINUE);
            EXPECT_EQ(img.read8("OptionFlags"), s.after) << "before " << int(s.before) << " value " << s.value;
        }
    }
}

TEST(OptionHandlers, StopOptionsChangesNothing)
{
    Image img(kdos::Config(), image_setup());
    const uint16_t main = img.sym("MainTableSet");
    const uint16_t row = Lookup(img, ";", main).row;
    img.write8("OptionFlags", 0x3C);
    EXPECT_EQ(img.call("StopOptions", {main, row, 0xFF, 0}) & 0xFF, HANDLER_STOP);
    EXPECT_EQ(img.read8("OptionFlags"), 0x3C);
}

}  // namespace
