// Messages on the console, inside the image: the banner, the labels and
// classes, the end-of-run call (its pause, its closing line end and
// Ctrl-Break), fields and numbers.  The transcript is compared byte for
// byte.
#include <gtest/gtest.h>

#include <cstddef>
#include <functional>
#include <string>
#include <vector>

#include "constants.h"
#include "support.h"

using namespace kt::text;

namespace {

using kdos::Image;
using kt::image_setup;

// Message flags and item types by their short names.
enum : uint16_t {
    FIELD = ITEM_FIELD, NUMBER = ITEM_NUMBER,
    MORE = MSG_MORE, FINAL = MSG_FINAL, WARNING = MSG_WARNING, ERROR = MSG_ERROR, REPORT = MSG_REPORT,
};
// ConsoleState: the fields the tests look at.
constexpr uint16_t kBannerShown = offsetof(ConsoleStateRecord, bannerShown),
                   kSavedBreak = offsetof(ConsoleStateRecord, savedBreak),
                   kIssueCount = offsetof(ConsoleStateRecord, issueCount);

// A message being built in the harness's scratch memory.  An item is 8
// bytes: the flags word, the first value as a word, then the second value
// as a 32-bit slot (texts as offsets in the utility's segment).  A text
// item's text word and the zero second value read together as its 32-bit
// pointer.  Placing the message (or showing it) empties the builder for
// the next one.
class Msg {
public:
    explicit Msg(Image& img) : img_(img) {}

    Msg& Item(uint16_t flags, uint32_t first, uint32_t second)
    {
        const uint32_t w[3] = {flags, first, second};
        const int size[3] = {2, 2, 4};
        for (int i = 0; i < 3; ++i)
            for (int b = 0; b < size[i]; ++b)
                bytes_ += char(w[i] >> (8 * b));
        return *this;
    }
    uint32_t Str(const char* s) { return s ? img_.put(std::string(s) + '\0') : 0; }
    Msg& Text(uint16_t flags, const char* s) { return Item(flags, Str(s), 0); }
    Msg& Field(uint16_t flags, uint16_t width, const std::string& s)
    {
        return Item(flags | FIELD, width, img_.put(s));
    }
    Msg& Number(uint16_t flags, uint16_t format, uint16_t n) { return Item(flags | NUMBER, format, n); }

    uint16_t Place()
    {
        const uint16_t at = img_.put(bytes_);
        bytes_.clear();
        return at;
    }
    // Shows the message; returns what it printed.
    std::string Show()
    {
        img_.call("ShowMessage", {Place()});
        return img_.output();
    }

private:
    Image& img_;
    std::string bytes_;
};

// Each test's image, fresh as at the start of a run (with the default
// machine unless a test gives its own), and the builder of its messages.
class ConsoleTest : public ::testing::Test {
protected:
    explicit ConsoleTest(const kdos::Config& cfg = kdos::Config()) : img(cfg, image_setup()), msg(img) {}

    // The banner line as the image holds it, "$" cut off.
    std::string BannerLine() const
    {
        const std::string b = img.string_at(img.sym("Banner"));
        return b.substr(0, b.find('$'));
    }
    std::string BannerBlock() const { return CRLF + BannerLine() + CRLF; }

    uint8_t State(uint16_t field) const { return img.read8("ConsoleState", field); }
    // As after the first output of the run.
    void BannerAlreadyShown() { img.write8("ConsoleState", 1, kBannerShown); }

    // The Ctrl-Break state as DOS has it now (INT 21h 3300h through the funnel).
    uint8_t BreakState()
    {
        const uint16_t r = img.put(std::string(44, '\0'));
        img.call("initregs", {r});
        img.machine().write16(img.seg(), uint16_t(r + 28), 0x3300);
        img.call("intcall", {0x21, r, r});
        return img.machine().read8(img.seg(), uint16_t(r + 20));
    }

    // Shows the message being built as the harness does, but types `late`
    // only after the routine has heard from INT 16h 01h that no key is
    // waiting: keys that a user presses once the prompt is there.  (The
    // machine hands every typed key out at once, so type-ahead and a later
    // key are told apart here.)
    std::string ShowTypingLate(const std::vector<uint16_t>& late)
    {
        kdos::Machine& m = img.machine();
        const uint16_t items = msg.Place();
        img.call("OwnSegment");
        const uint32_t baseEsp = img.regs_after().esp;

        const kdos::Far vec = m.vector(0x16);
        const std::vector<uint8_t> stub = m.read(vec.linear(), 2);
        if (stub != std::vector<uint8_t>{0x90, 0xCF})
            throw kdos::MachineError("INT 16h is not the machine's NOP, IRET stub");
        const uint32_t iret = vec.linear() + 1;

        kdos::Regs r = m.regs();
        r.cs = r.ds = r.es = r.ss = img.seg();
        r.eflags = 0x0202;
        r.esp = (baseEsp & 0xFFFF) - 4;
        m.write32(img.seg(), uint16_t(r.esp), img.sym("HarnessStop"));
        r.eax = items;
        r.edx = r.ecx = 0;
        r.eip = img.sym("ShowMessage");
        m.set_regs(r);
        m.reset_budget();
        const size_t mark = m.transcript().size();

        bool typed = false;
        uint32_t breakpoint = iret;
        uint32_t at = 0;
        for (;;) {
            at = m.execute(typed ? 0xFFFFFFFF : breakpoint);
            if (at == kdos::Machine::STOPPED)
                continue;
            if (typed || at != breakpoint)
                break;
            const kdos::Regs now = m.regs();
            if (at == iret) {
                const uint16_t flags = m.read16(now.ss, uint16_t(now.sp() + 4));
                if (uint8_t(now.eax >> 8) == 0x01 && (flags & 0x40)) {
                    m.type_keys(late);
                    typed = true;
                } else {  // step past the IRET to the caller
                    breakpoint =
                        kdos::Far{m.read16(now.ss, uint16_t(now.sp() + 2)), m.read16(now.ss, now.sp())}.linear();
                }
            } else {
                breakpoint = iret;
            }
        }
        const uint32_t stop = (uint32_t(img.seg()) << 4) + img.sym("HarnessStop") + 1;
        if (at != stop)
            throw kdos::MachineError("ShowMessage did not return: stopped at " + std::to_string(at));
        return m.transcript().substr(mark);
    }

    Image img;
    Msg msg;
};

// The suites: each a name for the same fixture.
class Banner : public ConsoleTest {};
class MessageClass : public ConsoleTest {};
class EndOfRun : public ConsoleTest {};

// ---- the banner ------------------------------------------------------------------------

TEST_F(Banner, Text)
{
    const std::string b = BannerLine();
    EXPECT_EQ(b.rfind("KESTRANE.COM :  Ver. 1.0, ", 0), 0u) << b;
    EXPECT_EQ(b.find(':'), 13u) << "the colon in column 14";
    EXPECT_GT(b.size(), 26u) << "a notice follows the version";
    EXPECT_EQ(b.find_first_of("\r\n$"), std::string::npos);
    EXPECT_EQ(BannerBlock(), BANNER) << "the block the tables below expect";
}

struct BannerCase {
    const char* what;
    std::function<void(Msg&)> build;
    std::string after;  // printed after the banner block
};

// gtest shows a case by its name, not as a dump of its bytes.
void PrintTo(const BannerCase& c, std::ostream* os) { *os << c.what; }

class FirstOutput : public ConsoleTest, public ::testing::WithParamInterface<BannerCase> {};

TEST_P(FirstOutput, OnceBeforeTheFirstOutput)
{
    const BannerCase& c = GetParam();
    c.build(msg);
    EXPECT_EQ(msg.Show(), BannerBlock() + c.after);
    EXPECT_EQ(State(kBannerShown), 1);
    EXPECT_EQ(msg.Text(0, "more$").Show(), "more" + CRLF) << "at most once";
}

INSTANTIATE_TEST_SUITE_P(
    Banner, FirstOutput,
    ::testing::Values(
        BannerCase{"Text", [](Msg& m) { m.Text(0, "Hello$"); }, "Hello" + CRLF},
        // The first output is the line end itself: it is the banner's
        // second line end, and nothing follows.
        BannerCase{"LineEndAlone", [](Msg& m) { m.Text(0, nullptr); }, ""},
        BannerCase{"EmptyTextThenLineEnd", [](Msg& m) { m.Text(0, "$"); }, CRLF},
        BannerCase{"Character", [](Msg& m) { m.Field(0, 1, "x$"); }, "x" + CRLF},
        BannerCase{"Label", [](Msg& m) { m.Text(WARNING, nullptr); }, WARN + CRLF},
        BannerCase{"Number", [](Msg& m) { m.Number(0, NUMBER_DECIMAL, 42); }, "42" + CRLF}),
    [](const ::testing::TestParamInfo<BannerCase>& i) { return std::string(i.param.what); });

// The end-of-run call of a run that printed nothing prints no banner and
// counts as no output: the banner is still due before any output after it.
TEST_F(Banner, NotFromTheEndOfRunCallOfASilentRun)
{
    EXPECT_EQ(msg.Text(FINAL, nullptr).Show(), "") << "a run that printed nothing";
    EXPECT_EQ(State(kBannerShown), 0);
    EXPECT_EQ(msg.Text(0, "late$").Show(), BannerBlock() + "late" + CRLF);
}

TEST_F(Banner, NotForQueriesOrASuppressedMessage)
{
    EXPECT_EQ(msg.Text(REPORT, "quiet$").Show(), "") << "3300h and 3301h print nothing";
    img.call("ConsoleCall", {0x3300, 0});
    EXPECT_EQ(img.output(), "");
    img.call("ConsoleCall", {0x3301, 0});
    EXPECT_EQ(img.output(), "");
    EXPECT_EQ(State(kBannerShown), 0);
    EXPECT_EQ(msg.Text(0, "now$").Show(), BannerBlock() + "now" + CRLF);
}

// ---- classes -----------------------------------------------------------------------------

struct ClassCase {
    const char* what;
    uint8_t optionsBefore;
    std::function<void(Msg&)> build;
    // The test sets bannerShown beforehand, so these strings start with the label.
    std::string output;  // banner already out of the way
    uint8_t optionsAfter;
    uint16_t issues;
};

// gtest shows a case by its name, not as a dump of its bytes.
void PrintTo(const ClassCase& c, std::ostream* os) { *os << c.what; }

class Classes : public ConsoleTest, public ::testing::WithParamInterface<ClassCase> {};

TEST_P(Classes, LabelAndEffects)
{
    const ClassCase& c = GetParam();
    BannerAlreadyShown();
    img.write8("OptionFlags", c.optionsBefore);
    c.build(msg);
    EXPECT_EQ(msg.Show(), c.output);
    EXPECT_EQ(img.read8("OptionFlags"), c.optionsAfter);
    EXPECT_EQ(img.read16("ConsoleState", kIssueCount), c.issues);
}

INSTANTIATE_TEST_SUITE_P(
    MessageClass, Classes,
    ::testing::Values(
        ClassCase{"Error", 0, [](Msg& m) { m.Text(ERROR, "e$"); }, ERR + "e" + CRLF, OPT_REPORT, 1},
        ClassCase{"Warning", 0, [](Msg& m) { m.Text(WARNING, "w$"); }, WARN + "w" + CRLF, OPT_REPORT, 1},
        ClassCase{"OtherOptionsKept", OPT_FCBDRIVE, [](Msg& m) { m.Text(WARNING, "w$"); }, WARN + "w" + CRLF,
                  OPT_FCBDRIVE | OPT_REPORT, 1},
        ClassCase{"ErrorWithNoPause", OPT_NOPAUSE, [](Msg& m) { m.Text(ERROR, "e$"); }, ERR + "e" + CRLF,
                  OPT_NOPAUSE | OPT_REPORT, 0},
        ClassCase{"ReportShownWhileReportSet", OPT_REPORT, [](Msg& m) { m.Text(REPORT, "r$"); },
                  REP + "r" + CRLF, OPT_REPORT, 0},
        ClassCase{"ReportSuppressed", 0, [](Msg& m) { m.Text(REPORT, "r$"); }, "", 0, 0},
        ClassCase{"ErrorBeatsReport", 0, [](Msg& m) { m.Text(ERROR | REPORT, "x$"); }, ERR + "x" + CRLF,
                  OPT_REPORT, 1},
        ClassCase{"ErrorBeatsWarning", 0, [](Msg& m) { m.Text(ERROR | WARNING, "x$"); }, ERR + "x" + CRLF,
                  OPT_REPORT, 1},
        ClassCase{"NoClass", 0, [](Msg& m) { m.Text(0, "plain$"); }, "plain" + CRLF, 0, 0},
        ClassCase{"EmptyMessage", 0, [](Msg& m) { m.Text(0, nullptr); }, CRLF, 0, 0},
        ClassCase{"ClassOnSecondItemIgnored", 0, [](Msg& m) { m.Text(MORE, "a$").Text(ERROR | FINAL, "b$"); },
                  "ab" + CRLF, 0, 0},
        ClassCase{"ItemsUpToTheFirstWithoutMore", 0,
                  [](Msg& m) { m.Text(MORE, "1$").Text(MORE, "2$").Text(0, "3$").Text(0, "4$"); },
                  "123" + CRLF, 0, 0}),
    [](const ::testing::TestParamInfo<ClassCase>& i) { return std::string(i.param.what); });

TEST_F(MessageClass, ReportShownOnceAnErrorWasShown)
{
    EXPECT_EQ(msg.Text(REPORT | MORE, "one$").Number(MORE, NUMBER_DECIMAL, 7).Field(0, 2, "ab$").Show(), "")
        << "no item of a suppressed message runs";
    EXPECT_EQ(State(kBannerShown), 0);

    EXPECT_EQ(msg.Text(ERROR, "bad$").Show(), BannerBlock() + ERR + "bad" + CRLF);
    EXPECT_EQ(msg.Text(REPORT, "two$").Show(), REP + "two" + CRLF);
    EXPECT_EQ(img.read16("ConsoleState", kIssueCount), 1);
}

// ---- the end-of-run call ---------------------------------------------------------------

struct FinalCase {
    const char* what;
    uint8_t options;
    std::vector<uint16_t> before;  // messages shown first (their flags; each prints "m")
    uint16_t finalFlags;
    const char* finalText;  // the end-of-run item's text: never printed
    bool pause;
    std::string ending;  // what the end-of-run call prints
};

// gtest shows a case by its name, not as a dump of its bytes.
void PrintTo(const FinalCase& c, std::ostream* os) { *os << c.what; }

class FinalCall : public ConsoleTest, public ::testing::WithParamInterface<FinalCase> {};

TEST_P(FinalCall, PauseAndClosingLineEnd)
{
    const FinalCase& c = GetParam();
    img.write8("OptionFlags", c.options);
    for (uint16_t flags : c.before)
        msg.Text(flags, "m$").Show();
    // Keys typed before the prompt do not end the pause; Enter afterwards does.
    img.machine().type_keys({0x1E61, 0x3062});
    const uint16_t issues = img.read16("ConsoleState", kIssueCount);
    msg.Text(c.finalFlags, c.finalText);
    const std::string got = c.pause ? ShowTypingLate({0x1C0D}) : msg.Show();
    EXPECT_EQ(got, c.ending);
    EXPECT_EQ(img.machine().keys_left(), c.pause ? 0u : 2u);
    EXPECT_EQ(img.read16("ConsoleState", kIssueCount), issues) << "the end-of-run call counts no issue";
    EXPECT_EQ(State(kBannerShown), c.ending.empty() ? 0 : 1) << "some output of ours came, or none at all";
}

const std::string kPaused = PAUSE_PROMPT + CRLF + CRLF;  // the pause line, then the closing line end

INSTANTIATE_TEST_SUITE_P(
    EndOfRun, FinalCall,
    ::testing::Values(
        FinalCase{"NothingPrinted", 0, {}, FINAL, nullptr, false, ""},
        FinalCase{"OnlyASuppressedReport", 0, {REPORT}, FINAL, nullptr, false, ""},
        FinalCase{"AfterAMessage", 0, {0}, FINAL, nullptr, false, CRLF},
        FinalCase{"AfterReportOnly", OPT_REPORT, {REPORT, 0}, FINAL, nullptr, false, CRLF},
        FinalCase{"ErrorWithNoPauseOption", OPT_NOPAUSE, {ERROR}, FINAL, nullptr, false, CRLF},
        FinalCase{"PauseOption", OPT_PAUSE, {}, FINAL, nullptr, true, BANNER + kPaused},
        FinalCase{"PauseOptionAfterAMessage", OPT_PAUSE, {0}, FINAL, nullptr, true, kPaused},
        FinalCase{"AfterWarning", 0, {WARNING}, FINAL, nullptr, true, kPaused},
        FinalCase{"AfterError", 0, {ERROR}, FINAL, nullptr, true, kPaused},
        FinalCase{"ErrorWithNoPauseAndPause", OPT_NOPAUSE | OPT_PAUSE, {ERROR}, FINAL, nullptr, true, kPaused},
        FinalCase{"ItemsAndClassIgnored", 0, {}, FINAL | ERROR, "m$", false, ""},
        FinalCase{"ItemsAndClassIgnoredAfterAMessage", 0, {0}, FINAL | ERROR, "m$", false, CRLF}),
    [](const ::testing::TestParamInfo<FinalCase>& i) { return std::string(i.param.what); });

// A run that printed nothing: the end-of-run call adds nothing either, so
// a program that shares our redirected output finds its file untouched.
TEST_F(EndOfRun, SilentRunPrintsNothingAtAll)
{
    const size_t mark = img.machine().transcript().size();
    EXPECT_EQ(msg.Text(REPORT, "quiet$").Show(), "");
    EXPECT_EQ(msg.Text(FINAL, nullptr).Show(), "");
    EXPECT_EQ(img.machine().transcript().substr(mark), "") << "the whole run";
}

// A run that printed something still ends its last line at the end.
TEST_F(EndOfRun, RunWithOutputEndsItsLastLine)
{
    const size_t mark = img.machine().transcript().size();
    msg.Text(0, "done$").Show();
    EXPECT_EQ(msg.Text(FINAL, nullptr).Show(), CRLF);
    EXPECT_EQ(img.machine().transcript().substr(mark), BANNER + "done" + CRLF + CRLF);
}

TEST_F(EndOfRun, RunWithOutputEndsItsLastLineAfterThePause)
{
    const size_t mark = img.machine().transcript().size();
    img.write8("OptionFlags", OPT_PAUSE);
    msg.Text(0, "done$").Show();
    msg.Text(FINAL, nullptr);
    EXPECT_EQ(ShowTypingLate({0x1C0D}), PAUSE_PROMPT + CRLF + CRLF);
    EXPECT_EQ(img.machine().transcript().substr(mark), BANNER + "done" + CRLF + PAUSE_PROMPT + CRLF + CRLF);
}

TEST_F(EndOfRun, PauseWaitsForAKeyAfterTheTypeAhead)
{
    msg.Text(WARNING, "w$").Show();
    img.machine().type_keys({0x1E61, 0x3062, 0x2E63});
    EXPECT_THROW(msg.Text(FINAL, nullptr).Show(), kdos::MachineError)
        << "the keys typed before the prompt are taken away, then a fresh key is awaited";
    EXPECT_EQ(img.machine().keys_left(), 0u);
    EXPECT_EQ(img.output(), PAUSE_PROMPT);
}

// Ctrl-Break on or off in DOS when the run starts.
kdos::Config WithBreak(bool on)
{
    kdos::Config cfg;
    cfg.break_on = on;
    return cfg;
}

class CtrlBreak : public ConsoleTest, public ::testing::WithParamInterface<bool> {
protected:
    CtrlBreak() : ConsoleTest(WithBreak(GetParam())) {}
    uint8_t AtStart() const { return GetParam() ? 1 : 0; }
};

TEST_P(CtrlBreak, OffDuringTheRunThenRestored)
{
    EXPECT_EQ(BreakState(), AtStart());
    msg.Text(REPORT, "r$").Show();
    EXPECT_EQ(BreakState(), 0) << "switched off by the first call, shown or not";
    EXPECT_EQ(State(kSavedBreak), AtStart());
    msg.Text(0, "x$").Show();
    EXPECT_EQ(BreakState(), 0);
    EXPECT_EQ(msg.Text(FINAL, nullptr).Show(), CRLF);
    EXPECT_EQ(BreakState(), AtStart());
}

TEST_P(CtrlBreak, FirstCallOfTheRunSavesBreak)
{
    EXPECT_EQ(BreakState(), AtStart());
    EXPECT_EQ(msg.Text(FINAL, nullptr).Show(), "");
    EXPECT_EQ(State(kSavedBreak), AtStart());
    EXPECT_EQ(BreakState(), AtStart()) << "the end-of-run call as the only call restores what it found";
}

INSTANTIATE_TEST_SUITE_P(EndOfRun, CtrlBreak, ::testing::Bool(),
                         [](const ::testing::TestParamInfo<bool>& i) { return std::string(i.param ? "On" : "Off"); });

// ---- fields and numbers ------------------------------------------------------------------

struct ItemCase {
    const char* what;
    std::function<void(Msg&)> build;
    std::string output;
};

// gtest shows a case by its name, not as a dump of its bytes.
void PrintTo(const ItemCase& c, std::ostream* os) { *os << c.what; }

class ItemTest : public ConsoleTest, public ::testing::WithParamInterface<ItemCase> {
protected:
    void ExpectPrinted()
    {
        const ItemCase& c = GetParam();
        BannerAlreadyShown();
        c.build(msg);
        EXPECT_EQ(msg.Show(), c.output);
    }
};
TEST_P(ItemTest, Printed) { ExpectPrinted(); }

ItemCase Field(const char* what, uint16_t width, const std::string& text, const std::string& out)
{
    return ItemCase{what, [=](Msg& m) { m.Field(0, width, text); }, out + CRLF};
}
ItemCase Num(const char* what, uint16_t format, uint16_t n, const std::string& out)
{
    return ItemCase{what, [=](Msg& m) { m.Number(0, format, n); }, out + CRLF};
}

INSTANTIATE_TEST_SUITE_P(
    Fields, ItemTest,
    ::testing::Values(
        Field("Short", 8, "ab$", "ab      "),
        Field("Long", 8, "abcdefghij$", "abcdefgh"),
        Field("DollarSecond", 8, "a$c$", "a       "),
        Field("ZeroEnds", 5, std::string("ab\0cd", 5), "ab   "),
        Field("Exact", 3, "abc$", "abc"),
        Field("WidthZero", 0, "abc$", ""),
        ItemCase{"TypeThreeIsField", [](Msg& m) { m.Item(FIELD | NUMBER, 4, m.Str("xy$")); }, "xy  " + CRLF}),
    [](const ::testing::TestParamInfo<ItemCase>& i) { return std::string(i.param.what); });

INSTANTIATE_TEST_SUITE_P(
    Numbers, ItemTest,
    ::testing::Values(
        Num("DecimalZero", NUMBER_DECIMAL, 0, "0"),
        Num("DecimalMax", NUMBER_DECIMAL, 65535, "65535"),
        Num("Hex4Segment", NUMBER_HEX4, 0xA000, "A000"),
        Num("Hex4Small", NUMBER_HEX4, 0x12, "0012"),
        Num("Hex4Zero", NUMBER_HEX4, 0, "0000"),
        Num("WidthTwoBlank", 0x0A04, 7, " 7"),
        Num("WidthTwoCut", 0x0A04, 1234, "34"),
        Num("WidthTwoZeroFill", 0x0A05, 7, "07"),
        Num("WidthOne", 0x0A02, 0, "0"),
        Num("Binary", 0x0200, 5, "101"),
        Num("BinaryWide", 0x0200, 0x8001, "1000000000000001"),
        Num("BinaryMax", 0x0200, 0xFFFF, std::string(16, '1')),
        Num("Octal", 0x0800, 65535, "177777"),
        Num("Radix16Letters", 0x1000, 0xFACE, "FACE"),
        Num("Radix13", 0x0D00, 168, "CC"),
        Num("Width20Blank", 0x0A28, 99, "                  99"),
        Num("Width20ZeroFill", 0x1029, 0xBEEF, "0000000000000000BEEF"),
        ItemCase{"LowWordOfTheSlotOnly", [](Msg& m) { m.Item(NUMBER, 0x1000, 0x00010005); }, "5" + CRLF}),
    [](const ::testing::TestParamInfo<ItemCase>& i) { return std::string(i.param.what); });

INSTANTIATE_TEST_SUITE_P(
    Mixed, ItemTest,
    ::testing::Values(ItemCase{"ReportLine",
                               [](Msg& m) {
                                   m.Field(MORE, 8, "PROG.COM$").Text(MORE, " loaded at $").Number(0, NUMBER_HEX4, 0x2D5);
                               },
                               "PROG.COM loaded at 02D5" + CRLF},
                      ItemCase{"NumberFieldNumber",
                               [](Msg& m) {
                                   m.Number(MORE, NUMBER_DECIMAL, 12).Field(MORE, 3, "x$").Number(0, 0x0A05, 3);
                               },
                               "12x  03" + CRLF}),
    [](const ::testing::TestParamInfo<ItemCase>& i) { return std::string(i.param.what); });

}  // namespace
