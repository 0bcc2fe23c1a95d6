// Messages on the console, inside the image: the banner, the labels and
// classes, the end-of-run pause and Ctrl-Break, and every item type.  The
// transcript is compared byte for byte.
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
    // Item types and message flags share one flags word, so tests OR them together. A text item is
    // the one with no type bit set.
    FIELD = ITEM_FIELD, NUMBER = ITEM_NUMBER, SEGOFF = ITEM_SEGOFF, KEY = ITEM_KEY, HANDLE = ITEM_HANDLE,
    MORE = MSG_MORE, NOPAUSE = MSG_NOPAUSE, NOCRLF = MSG_NOCRLF, FINAL = MSG_FINAL,
    ADVICE = MSG_ADVICE, WARNING = MSG_WARNING, ERROR = MSG_ERROR, REPORT = MSG_REPORT,
};
// ConsoleState: the fields the tests look at.
constexpr uint16_t kBannerShown = offsetof(ConsoleStateRecord, bannerShown),
                   kSavedBanner = offsetof(ConsoleStateRecord, savedBanner),
                   kSavedBreak = offsetof(ConsoleStateRecord, savedBreak),
                   kIssueCount = offsetof(ConsoleStateRecord, issueCount),
                   kRecordedPsp = offsetof(ConsoleStateRecord, recordedPsp);

// A message being built in the harness's scratch memory.  An item is 8
// bytes: the flags word, the first value as a word, then the second value
// as a 32-bit slot (texts and destinations as offsets in the utility's
// segment).  A text item's text word and the zero second value read
// together as its 32-bit pointer.
class Msg {
public:
    explicit Msg(Image& img) : img_(img) {}

    // Values go in low byte first and `first` is cut to 16 bits. For SegOff with A000h and 12h the
    // last six bytes are 12 00 00 A0 00 00. Successive calls append, which gives the unbroken run
    // of 8-byte items that ShowMessage walks through.
    Msg& Item(uint16_t flags, uint32_t first, uint32_t second)
    {
        const uint32_t w[3] = {flags, first, second};
        const int size[3] = {2, 2, 4};
        for (int i = 0; i < 3; ++i)
            for (int b = 0; b < size[i]; ++b)
                bytes_ += char(w[i] >> (8 * b));
        return *this;
    }
    // Offset 0 stands for no text, which is not the same as the text "$": the banner tests show
    // different output for the two. The added zero only closes the string in memory; message texts
    // end at their "$".
    uint32_t Str(const char* s) { return s ? img_.put(std::string(s) + '\0') : 0; }
    Msg& Text(uint16_t flags, const char* s) { return Item(flags, Str(s), 0); }
    // The text is stored without an added zero, so s has to bring its own end mark unless it fills
    // the width. It is a std::string so that a case can put a zero in the middle.
    Msg& Field(uint16_t flags, uint16_t width, const std::string& s)
    {
        return Item(flags | FIELD, width, img_.put(s));
    }
    Msg& Number(uint16_t flags, uint16_t format, uint16_t n) { return Item(flags | NUMBER, format, n); }
    // A 32-bit number does not travel in the item. Its four bytes go into scratch memory, the item
    // carries their offset, and NUMBER_32BIT in the format tells the routine to follow it.
    Msg& Number32(uint16_t flags, uint16_t format, uint32_t n)
    {
        std::string v;
        for (int b = 0; b < 4; ++b)
            v += char(n >> (8 * b));
        return Item(flags | NUMBER, format | NUMBER_32BIT, img_.put(v));
    }
    // The offset is the item's first value and the segment its second, the reverse of the
    // parameters and of the printed order.
    Msg& SegOff(uint16_t flags, uint16_t seg, uint16_t off) { return Item(flags | SEGOFF, off, seg); }
    // A destination of 0 means the key is waited for but not stored.
    Msg& Key(uint16_t flags, const char* prompt, uint16_t destination)
    {
        return Item(flags | KEY, Str(prompt), destination);
    }
    Msg& Handle(uint16_t flags, uint16_t handle, const char* s) { return Item(flags | HANDLE, handle, Str(s)); }

    // Puts a copy of the items built so far into the image, so a message must be complete before
    // Place or Show is called.
    uint16_t Place() { return img_.put(bytes_); }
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

// The banner line as the image holds it, "$" cut off.
std::string Banner(Image& img)
{
    // The expected text comes from the image itself, so the other tests hold when the banner's
    // wording changes; only the Text test of the banner fixes its form.
    const std::string b = img.string_at(img.sym("Banner"));
    return b.substr(0, b.find('$'));
}

std::string BannerBlock(Image& img)
{
    return CRLF + Banner(img) + CRLF;
}

// Reads one byte. The issue count and the recorded PSP are words and are read with read16 instead.
uint8_t State(Image& img, uint16_t field) { return img.read8("ConsoleState", field); }

// The Ctrl-Break state as DOS has it now (INT 21h 3300h through the funnel).
uint8_t BreakState(Image& img)
{
    // The 44 bytes are a register block, used for input and output alike: AX lies at offset 28 and
    // DL, where DOS returns the break state, at 20. initregs must fill the block before AX is set.
    // The query does not go through ShowMessage, so it cannot trigger the save and switch-off
    // being tested.
    const uint16_t r = img.put(std::string(44, '\0'));
    img.call("initregs", {r});
    img.machine().write16(img.seg(), uint16_t(r + 28), 0x3300);
    img.call("intcall", {0x21, r, r});
    return img.machine().read8(img.seg(), uint16_t(r + 20));
}

// Calls ShowMessage as the harness does, but types `late` only after the
// routine has heard from INT 16h 01h that no key is waiting: keys that a
// user presses once the prompt is there.  (The machine hands every typed
// key out at once, so type-ahead and a later key are told apart here.)
std::string ShowTypingLate(Image& img, Msg& msg, const std::vector<uint16_t>& late)
{
    kdos::Machine& m = img.machine();
    const uint16_t items = msg.Place();
    // A plain call, made only to learn where the stack pointer stands after a harness call. The
    // hand-made call below starts from that level.
    img.call("OwnSegment");
    const uint32_t baseEsp = img.regs_after().esp;

    const kdos::Far vec = m.vector(0x16);
    const std::vector<uint8_t> stub = m.read(vec.linear(), 2);
    // The method depends on this stub. At its IRET the keyboard service has already answered, but
    // the caller does not have the answer yet, so that is the place to look at it.
    if (stub != std::vector<uint8_t>{0x90, 0xCF})
        throw kdos::MachineError("INT 16h is not the machine's NOP, IRET stub");
    const uint32_t iret = vec.linear() + 1;

    kdos::Regs r = m.regs();
    r.cs = r.ds = r.es = r.ss = img.seg();
    r.eflags = 0x0202;
    // Room for a 4-byte return address, which points to HarnessStop so that ShowMessage ends where
    // an ordinary harness call would. The item offset goes in EAX, as its first argument.
    r.esp = (baseEsp & 0xFFFF) - 4;
    m.write32(img.seg(), uint16_t(r.esp), img.sym("HarnessStop"));
    r.eax = items;
    r.edx = r.ecx = 0;
    r.eip = img.sym("ShowMessage");
    m.set_regs(r);
    m.reset_budget();
    // Output of earlier calls is already in the transcript, so only what follows this mark is
    // returned.
    const size_t mark = m.transcript().size();

    bool typed = false;
    uint32_t breakpoint = iret;
    uint32_t at = 0;
    for (;;) {
        // Once the late keys are typed there is nothing more to watch for, and the breakpoint
        // moves to an address that is not reached. From then on the next stop ends the loop,
        // whatever its address.
        at = m.execute(typed ? 0xFFFFFFFF : breakpoint);
        if (at == kdos::Machine::STOPPED)
            continue;
        if (typed || at != breakpoint)
            break;
        const kdos::Regs now = m.regs();
        if (at == iret) {
            // An interrupt leaves IP, CS and flags on the stack, so the flags are at SP+4. The
            // zero flag (40h) must be read there, since IRET loads that copy; for function 01h it
            // means that no key is waiting.
            const uint16_t flags = m.read16(now.ss, uint16_t(now.sp() + 4));
            if (uint8_t(now.eax >> 8) == 0x01 && (flags & 0x40)) {
                m.type_keys(late);
                typed = true;
            } else {  // step past the IRET to the caller
                // Execution now stands on the breakpoint itself, so the next stop is set at the
                // return address taken from SP and SP+2. When that is reached, the breakpoint goes
                // back to the IRET to catch the next keyboard call.
                breakpoint = kdos::Far{m.read16(now.ss, uint16_t(now.sp() + 2)), m.read16(now.ss, now.sp())}.linear();
            }
        } else {
            breakpoint = iret;
        }
    }
    // A proper return stops one byte past HarnessStop. Another address means the routine ended
    // elsewhere, and its partial output must not pass for a result.
    const uint32_t stop = (uint32_t(img.seg()) << 4) + img.sym("HarnessStop") + 1;
    if (at != stop)
        throw kdos::MachineError("ShowMessage did not return: stopped at " + std::to_string(at));
    return m.transcript().substr(mark);
}

// ---- the banner ------------------------------------------------------------------------

TEST(Banner, Text)
{
    Image img(kdos::Config(), image_setup());
    const std::string b = Banner(img);
    // Searching backwards from position 0 can match only at the start, so this is a prefix test.
    // The prefix is 26 characters long, the number used for the notice below. The colon stands in
    // the column that the class labels use too.
    EXPECT_EQ(b.rfind("KESTRANE.COM :  Ver. 1.0, ", 0), 0u) << b;
    EXPECT_EQ(b.find(':'), 13u) << "the colon in column 14";
    EXPECT_GT(b.size(), 26u) << "a notice follows the version";
    EXPECT_EQ(b.find_first_of("\r\n$"), std::string::npos);
}

struct BannerCase {
    const char* what;
    // A function and not a finished message: texts need offsets in an Image, and none exists while
    // the table of cases is set up.
    std::function<void(Msg&)> build;
    std::string after;  // printed after the banner block
    bool lineEndAlone;  // the first output is the line end: no second line end
};

// gtest shows a case by its name, not as a dump of its bytes.
void PrintTo(const BannerCase& c, std::ostream* os) { *os << c.what; }

class BannerFirst : public ::testing::TestWithParam<BannerCase> {};

TEST_P(BannerFirst, OnceBeforeTheFirstOutput)
{
    const BannerCase& c = GetParam();
    Image img(kdos::Config(), image_setup());
    Msg msg(img);
    c.build(msg);
    // When a bare line end is the first output, the line end that closes the banner serves for it.
    // A text item of no characters does not count as bare and gets a CRLF of its own.
    const std::string expect = c.lineEndAlone ? CRLF + Banner(img) + CRLF : BannerBlock(img) + c.after;
    EXPECT_EQ(msg.Show(), expect);
    EXPECT_EQ(State(img, kBannerShown), 1);
    Msg again(img);
    EXPECT_EQ(again.Text(0, "more$").Show(), "more" + CRLF) << "at most once";
}

// The last argument turns `what` into part of the test name. gtest wants such names unique within
// a suite and made of letters and digits, so new cases must follow that.
INSTANTIATE_TEST_SUITE_P(
    FirstOutput, BannerFirst,
    ::testing::Values(
        BannerCase{"Text", [](Msg& m) { m.Text(0, "Hello$"); }, "Hello" + CRLF, false},
        BannerCase{"LineEndAlone", [](Msg& m) { m.Text(0, nullptr); }, "", true},
        BannerCase{"EmptyTextThenLineEnd", [](Msg& m) { m.Text(0, "$"); }, CRLF, false},
        BannerCase{"Character", [](Msg& m) { m.Field(NOCRLF, 1, "x$"); }, "x", false},
        BannerCase{"Label", [](Msg& m) { m.Text(WARNING | NOCRLF, nullptr); }, "     WARNING :  ", false},
        BannerCase{"Number", [](Msg& m) { m.Number(NOCRLF, NUMBER_DECIMAL, 42); }, "42", false}),
    [](const ::testing::TestParamInfo<BannerCase>& i) { return std::string(i.param.what); });

TEST(Banner, NeverAfterTheEndOfRunCall)
{
    Image img(kdos::Config(), image_setup());
    Msg final(img);
    // The closing line end does not bring the banner, but it does mark it as shown, so the later
    // message prints without one.
    EXPECT_EQ(final.Text(FINAL, nullptr).Show(), CRLF) << "a run that printed nothing";
    Msg msg(img);
    EXPECT_EQ(msg.Text(0, "late$").Show(), "late" + CRLF);
}

TEST(Banner, NotForQueriesOrASuppressedMessage)
{
    Image img(kdos::Config(), image_setup());
    Msg report(img);
    EXPECT_EQ(report.Text(REPORT, "quiet$").Show(), "") << "3300h and 3301h print nothing";
    // Function 62h asks DOS for the current PSP. The answer lands in recordedPsp and nothing is
    // printed, so the banner is still due for the next message.
    img.call("ConsoleCall", {0x6200, 0});
    EXPECT_EQ(img.output(), "");
    EXPECT_EQ(State(img, kBannerShown), 0);
    EXPECT_EQ(img.read16("ConsoleState", kRecordedPsp), img.seg());
    Msg msg(img);
    EXPECT_EQ(msg.Text(0, "now$").Show(), BannerBlock(img) + "now" + CRLF);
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

class MessageClass : public ::testing::TestWithParam<ClassCase> {};

// Checks three effects of a message's class together: the label, the report option and the issue
// count.
TEST_P(MessageClass, LabelAndEffects)
{
    const ClassCase& c = GetParam();
    Image img(kdos::Config(), image_setup());
    img.write8("ConsoleState", 1, kBannerShown);
    img.write8("OptionFlags", c.optionsBefore);
    Msg msg(img);
    c.build(msg);
    EXPECT_EQ(msg.Show(), c.output);
    EXPECT_EQ(img.read8("OptionFlags"), c.optionsAfter);
    EXPECT_EQ(img.read16("ConsoleState", kIssueCount), c.issues);
}

// The strongest class wins: error, warning, advice, report. The first three switch the report
// option on and leave other options alone; they count as an issue unless OPT_NOPAUSE is set. Class
// and line end are taken from the first item's flags, so ERROR, NOCRLF and FINAL on a second item
// have no effect.
INSTANTIATE_TEST_SUITE_P(
    Classes, MessageClass,
    ::testing::Values(
        ClassCase{"Error", 0, [](Msg& m) { m.Text(ERROR, "e$"); }, "       ERROR :  e" + CRLF, OPT_REPORT, 1},
        ClassCase{"Warning", 0, [](Msg& m) { m.Text(WARNING, "w$"); }, "     WARNING :  w" + CRLF, OPT_REPORT, 1},
        ClassCase{"Advice", OPT_FCBDRIVE, [](Msg& m) { m.Text(ADVICE, "a$"); }, "      ADVICE :  a" + CRLF,
                  OPT_FCBDRIVE | OPT_REPORT, 1},
        ClassCase{"ErrorWithNoPause", OPT_NOPAUSE, [](Msg& m) { m.Text(ERROR, "e$"); },
                  "       ERROR :  e" + CRLF, OPT_NOPAUSE | OPT_REPORT, 0},
        ClassCase{"ReportShownWhileReportSet", OPT_REPORT, [](Msg& m) { m.Text(REPORT, "r$"); },
                  "             :  r" + CRLF, OPT_REPORT, 0},
        ClassCase{"ReportSuppressed", 0, [](Msg& m) { m.Text(REPORT | NOCRLF, "r$"); }, "", 0, 0},
        ClassCase{"ErrorBeatsReport", 0, [](Msg& m) { m.Text(ERROR | REPORT, "x$"); },
                  "       ERROR :  x" + CRLF, OPT_REPORT, 1},
        ClassCase{"ErrorBeatsWarning", 0, [](Msg& m) { m.Text(ERROR | WARNING | ADVICE, "x$"); },
                  "       ERROR :  x" + CRLF, OPT_REPORT, 1},
        ClassCase{"WarningBeatsAdvice", 0, [](Msg& m) { m.Text(WARNING | ADVICE, "x$"); },
                  "     WARNING :  x" + CRLF, OPT_REPORT, 1},
        ClassCase{"NoClass", 0, [](Msg& m) { m.Text(0, "plain$"); }, "plain" + CRLF, 0, 0},
        ClassCase{"EmptyMessage", 0, [](Msg& m) { m.Text(0, nullptr); }, CRLF, 0, 0},
        ClassCase{"NoLineEnd", 0, [](Msg& m) { m.Text(ERROR | NOCRLF, "p$"); }, "       ERROR :  p", OPT_REPORT, 1},
        ClassCase{"ClassOnSecondItemIgnored", 0,
                  [](Msg& m) { m.Text(MORE, "a$").Text(ERROR | NOCRLF | FINAL, "b$"); }, "ab" + CRLF, 0, 0},
        ClassCase{"ItemsUpToTheFirstWithoutMore", 0,
                  [](Msg& m) { m.Text(MORE, "1$").Text(MORE, "2$").Text(0, "3$").Text(0, "4$"); },
                  "123" + CRLF, 0, 0}),
    [](const ::testing::TestParamInfo<ClassCase>& i) { return std::string(i.param.what); });

TEST(MessageClass, ReportShownOnceAnErrorWasShown)
{
    Image img(kdos::Config(), image_setup());
    const uint16_t key = img.put(std::string("\xAA\xAA", 2));
    // Scan code 15h, character "y". It is waiting before the message is shown, so a key item that
    // did run would take it at once and overwrite the AAAAh at the destination.
    img.machine().type_keys({0x1579});
    Msg quiet(img);
    EXPECT_EQ(quiet.Text(REPORT | MORE, "one$").Key(0, "?$", key).Show(), "");
    EXPECT_EQ(img.machine().keys_left(), 1u) << "no item of a suppressed message runs";
    EXPECT_EQ(img.machine().read16(img.seg(), key), 0xAAAA);

    Msg error(img);
    // The banner appears here because the suppressed message did not use it up. The error also
    // switches the report option on, which is why the next report is printed.
    EXPECT_EQ(error.Text(ERROR, "bad$").Show(), BannerBlock(img) + "       ERROR :  bad" + CRLF);
    Msg shown(img);
    EXPECT_EQ(shown.Text(REPORT, "two$").Show(), "             :  two" + CRLF);
    EXPECT_EQ(img.read16("ConsoleState", kIssueCount), 1);
}

// ---- the end-of-run call ---------------------------------------------------------------

struct FinalCase {
    const char* what;
    uint8_t options;
    // Each entry becomes one message with the text "m", shown before the end-of-run call; an empty
    // list makes that call the first of the run.
    std::vector<uint16_t> before;  // messages shown first (first item's flags)
    uint16_t finalFlags;
    bool pause;
};

// gtest shows a case by its name, not as a dump of its bytes.
void PrintTo(const FinalCase& c, std::ostream* os) { *os << c.what; }

class EndOfRun : public ::testing::TestWithParam<FinalCase> {};

// Builds the expected transcript step by step next to the real one, so the same test covers runs
// with and without a pause and with and without earlier output.
TEST_P(EndOfRun, PauseDecision)
{
    const FinalCase& c = GetParam();
    Image img(kdos::Config(), image_setup());
    img.write8("OptionFlags", c.options);
    std::string expect;
    for (uint16_t flags : c.before) {
        Msg m(img);
        m.Text(flags, "m$").Show();
        expect += img.output();
    }
    // Keys typed before the prompt do not end the pause; Enter afterwards does.
    img.machine().type_keys({0x1E61, 0x3062});
    Msg final(img);
    final.Text(c.finalFlags, nullptr);
    // Earlier output stands on both sides, so the comparison checks only what the end-of-run call
    // adds.
    std::string got = expect;
    if (c.pause) {
        got += ShowTypingLate(img, final, {0x1C0D});
        // With nothing printed before, the prompt is the first output and brings the banner with
        // it.
        if (expect.empty())
            expect = BannerBlock(img);
        expect += PAUSE_PROMPT + CRLF;
    } else {
        got += final.Show();
    }
    if (!(c.finalFlags & NOCRLF))
        expect += CRLF;
    EXPECT_EQ(got, expect);
    // A pause first throws away the two early keys and then takes Enter, leaving none. Without a
    // pause the keyboard is not touched and both early keys remain.
    EXPECT_EQ(img.machine().keys_left(), c.pause ? 0u : 2u);
    // The flag stays 0 only if the run printed nothing at all: no earlier message, no prompt and
    // no closing line end.
    EXPECT_EQ(State(img, kBannerShown), (c.finalFlags & NOCRLF) && !c.pause && c.before.empty() ? 0 : 1);
}

// Two things cause a pause: a counted issue, which MSG_NOPAUSE cannot stop, or OPT_PAUSE, which it
// can. OPT_NOPAUSE works earlier, by keeping issues from being counted, so OPT_PAUSE still pauses
// when both options are set. A class on the end-of-run call prints no label and leads to no pause.
INSTANTIATE_TEST_SUITE_P(
    Cases, EndOfRun,
    ::testing::Values(
        FinalCase{"NothingPrinted", 0, {}, FINAL, false},
        FinalCase{"NothingPrintedNoLineEnd", 0, {}, FINAL | NOCRLF, false},
        FinalCase{"PauseOption", OPT_PAUSE, {}, FINAL, true},
        FinalCase{"PauseOptionButNoPauseFlag", OPT_PAUSE, {}, FINAL | NOPAUSE, false},
        FinalCase{"AfterWarning", 0, {WARNING}, FINAL, true},
        FinalCase{"AfterAdvice", 0, {ADVICE}, FINAL, true},
        FinalCase{"IssueBeatsNoPauseFlag", 0, {ERROR}, FINAL | NOPAUSE, true},
        FinalCase{"AfterReportOnly", OPT_REPORT, {REPORT, 0}, FINAL, false},
        FinalCase{"ErrorWithNoPauseOption", OPT_NOPAUSE, {ERROR}, FINAL, false},
        FinalCase{"ErrorWithNoPauseAndPause", OPT_NOPAUSE | OPT_PAUSE, {ERROR}, FINAL, true},
        FinalCase{"PauseWithoutLineEnd", OPT_PAUSE, {}, FINAL | NOCRLF, true},
        FinalCase{"ItemsAndClassIgnored", 0, {}, FINAL | ERROR, false}),
    [](const ::testing::TestParamInfo<FinalCase>& i) { return std::string(i.param.what); });

TEST(EndOfRun, PauseWaitsForAKeyAfterTheTypeAhead)
{
    Image img(kdos::Config(), image_setup());
    Msg warn(img);
    warn.Text(WARNING, "w$").Show();
    img.machine().type_keys({0x1E61, 0x3062, 0x2E63});
    Msg final(img);
    // With no key left the machine cannot go on waiting and throws, so the exception proves that a
    // fresh key was asked for. The prompt is out by then, but the line end after it is not.
    EXPECT_THROW(final.Text(FINAL, nullptr).Show(), kdos::MachineError)
        << "the keys typed before the prompt are taken away, then a fresh key is awaited";
    EXPECT_EQ(img.machine().keys_left(), 0u);
    EXPECT_EQ(img.output(), PAUSE_PROMPT);
}

TEST(EndOfRun, CtrlBreakOffDuringTheRunThenRestored)
{
    // Both starting states are needed: a routine that restored a fixed value would pass one of
    // them.
    for (bool on : {true, false}) {
        SCOPED_TRACE(on);
        kdos::Config cfg;
        cfg.break_on = on;
        Image img(cfg, image_setup());
        EXPECT_EQ(BreakState(img), on ? 1 : 0);
        Msg quiet(img);
        quiet.Text(REPORT, "r$").Show();
        EXPECT_EQ(BreakState(img), 0) << "switched off by the first call, shown or not";
        EXPECT_EQ(State(img, kSavedBreak), on ? 1 : 0);
        Msg msg(img);
        msg.Text(0, "x$").Show();
        EXPECT_EQ(BreakState(img), 0);
        Msg final(img);
        final.Text(FINAL, nullptr).Show();
        EXPECT_EQ(BreakState(img), on ? 1 : 0);
    }
}

// Here saving, switching off and restoring take place within a single call. Restoring before
// saving would leave Ctrl-Break off.
TEST(EndOfRun, FirstCallOfTheRunSavesBreak)
{
    kdos::Config cfg;
    cfg.break_on = true;
    Image img(cfg, image_setup());
    Msg final(img);
    EXPECT_EQ(final.Text(FINAL, nullptr).Show(), CRLF);
    EXPECT_EQ(BreakState(img), 1) << "the end-of-run call as the only call restores what it found";
}

// ---- fields and numbers ------------------------------------------------------------------

struct ItemCase {
    const char* what;
    std::function<void(Msg&)> build;
    std::string output;
};

// gtest shows a case by its name, not as a dump of its bytes.
void PrintTo(const ItemCase& c, std::ostream* os) { *os << c.what; }

class Items : public ::testing::TestWithParam<ItemCase> {};

TEST_P(Items, Printed)
{
    const ItemCase& c = GetParam();
    Image img(kdos::Config(), image_setup());
    // With the banner marked as shown, the transcript holds nothing but the item under test.
    img.write8("ConsoleState", 1, kBannerShown);
    Msg msg(img);
    c.build(msg);
    EXPECT_EQ(msg.Show(), c.output);
}

// The lambda runs long after this helper has returned, so width and text are captured by copy.
// NOCRLF keeps the line end out of the expected output.
ItemCase Field(const char* what, uint16_t width, const std::string& text, const std::string& out)
{
    return ItemCase{what, [=](Msg& m) { m.Field(NOCRLF, width, text); }, out};
}
ItemCase Num(const char* what, uint16_t format, uint16_t n, const std::string& out)
{
    return ItemCase{what, [=](Msg& m) { m.Number(NOCRLF, format, n); }, out};
}
// The same for a number passed through memory; the format is given without NUMBER_32BIT, which
// Number32 adds.
ItemCase Num32(const char* what, uint16_t format, uint32_t n, const std::string& out)
{
    return ItemCase{what, [=](Msg& m) { m.Number32(NOCRLF, format, n); }, out};
}

// A field prints exactly `width` characters, cut or padded with blanks on the right. The text ends
// at the first "$" or zero, and what follows it is ignored. With both the FIELD and NUMBER bits
// set, the item is a field.
INSTANTIATE_TEST_SUITE_P(
    Fields, Items,
    ::testing::Values(
        Field("Short", 8, "ab$", "ab      "),
        Field("Long", 8, "abcdefghij$", "abcdefgh"),
        Field("DollarSecond", 8, "a$c$", "a       "),
        Field("ZeroEnds", 5, std::string("ab\0cd", 5), "ab   "),
        Field("Exact", 3, "abc$", "abc"),
        Field("WidthZero", 0, "abc$", ""),
        ItemCase{"TypeThreeIsField", [](Msg& m) { m.Item(NOCRLF | FIELD | NUMBER, 4, m.Str("xy$")); }, "xy  "}),
    [](const ::testing::TestParamInfo<ItemCase>& i) { return std::string(i.param.what); });

// The format's high byte is the radix. In the low byte, bit 0 asks for zero fill and the bits
// above it give the width, 0 meaning as many digits as needed: 0A05h is decimal, width 2, zero
// filled, so 7 prints as 07. A number too long for its width loses its leading digits, so 1234
// prints as 34.
INSTANTIATE_TEST_SUITE_P(
    Numbers, Items,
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
        Num("Octal", 0x0800, 65535, "177777"),
        Num("Radix16Letters", 0x1000, 0xFACE, "FACE"),
        Num("Radix13", 0x0D00, 168, "CC"),
        Num("Width20Blank", 0x0A28, 99, "                  99"),
        Num32("Long", NUMBER_DECIMAL, 100000, "100000"),
        Num32("LongMax", NUMBER_DECIMAL, 0xFFFFFFFFu, "4294967295"),
        Num32("LongHex", 0x1000, 0x12345678, "12345678"),
        Num32("LongBinary", 0x0200, 0x80000001u, "1" + std::string(30, '0') + "1"),
        Num32("LongHexZeroFill", 0x1015, 0xABCDEF, "0000ABCDEF"),
        Num32("LongCut", 0x0A0D, 4012345678u, "345678"),
        Num32("LongRadix3", 0x0300, 0xFFFFFFFFu, "102002022201221111210"),
        Num32("LongZero", NUMBER_DECIMAL, 0, "0"),
        ItemCase{"HighWordOnly", [](Msg& m) { m.Number32(NOCRLF, 0x1000, 0x00010000); }, "10000"}),
    [](const ::testing::TestParamInfo<ItemCase>& i) { return std::string(i.param.what); });

// Both halves of a segment and offset pair are printed as four hex digits, zero filled, with the
// segment first.
INSTANTIATE_TEST_SUITE_P(
    Mixed, Items,
    ::testing::Values(
        ItemCase{"SegOff", [](Msg& m) { m.SegOff(NOCRLF, 0xA000, 0x12); }, "A000:0012"},
        ItemCase{"SegOffZero", [](Msg& m) { m.SegOff(NOCRLF, 0, 0xFFFF); }, "0000:FFFF"},
        ItemCase{"ReportLine",
                 [](Msg& m) {
                     // MORE on an item says that another follows, so the last one goes without it.
                     // The line end comes because the first item lacks NOCRLF.
                     m.Field(MORE, 8, "PROG.COM$").Text(MORE, " loaded at $").Number(0, NUMBER_HEX4, 0x2D5);
                 },
                 "PROG.COM loaded at 02D5" + CRLF}),
    [](const ::testing::TestParamInfo<ItemCase>& i) { return std::string(i.param.what); });

// A number item whose type field also has the ITEM_SEGOFF bit: the lowest
// bit decides.
TEST(Items, TypeSixIsNumber)
{
    Image img(kdos::Config(), image_setup());
    img.write8("ConsoleState", 1, kBannerShown);
    Msg msg(img);
    // Taken as a segment and offset pair, the item would have printed a colon and a second group
    // of digits.
    EXPECT_EQ(msg.Item(NOCRLF | NUMBER | SEGOFF, NUMBER_HEX4, 0xBEEF).Show(), "BEEF");
}

// ---- ITEM_KEY ------------------------------------------------------------------------------

struct KeyCase {
    const char* what;
    const char* prompt;
    // False passes destination 0, and the word in memory must then keep its 5555h.
    bool store;
    // The scan code is in the high byte and the character in the low byte, as INT 16h returns
    // them: 1579h is the Y key with "y".
    uint16_t key;
    std::string output;
};

// gtest shows a case by its name, not as a dump of its bytes.
void PrintTo(const KeyCase& c, std::ostream* os) { *os << c.what; }

class KeyItem : public ::testing::TestWithParam<KeyCase> {};

TEST_P(KeyItem, StoresAndEchoes)
{
    const KeyCase& c = GetParam();
    Image img(kdos::Config(), image_setup());
    img.write8("ConsoleState", 1, kBannerShown);
    const uint16_t at = img.put(std::string("\x55\x55", 2));
    img.machine().type_keys({0x1F73});  // typed before: taken away unread
    Msg msg(img);
    msg.Key(NOCRLF, c.prompt, c.store ? at : 0);
    // The early key must not satisfy the item, so the key that counts is typed only after the
    // routine has found the keyboard empty.
    EXPECT_EQ(ShowTypingLate(img, msg, {c.key}), c.output);
    EXPECT_EQ(img.machine().read16(img.seg(), at), c.store ? c.key : 0x5555);
    EXPECT_EQ(img.machine().keys_left(), 0u);
}

// The whole word is stored, scan code included. The character is echoed if it is printable, blank
// and codes above 7Fh included; Enter and a function key, whose character is 0, are stored without
// an echo. A key that is not stored is not echoed either.
INSTANTIATE_TEST_SUITE_P(
    Keys, KeyItem,
    ::testing::Values(
        KeyCase{"Letter", "Go? $", true, 0x1579, "Go? y"},
        KeyCase{"Blank", "Go? $", true, 0x3920, "Go?  "},
        KeyCase{"Enter", "Go? $", true, 0x1C0D, "Go? "},
        KeyCase{"FunctionKey", "Go? $", true, 0x3B00, "Go? "},
        KeyCase{"HighCharacter", nullptr, true, 0x0082, "\x82"},
        KeyCase{"NoPrompt", nullptr, true, 0x1E41, "A"},
        KeyCase{"NotStored", "Go? $", false, 0x1579, "Go? "}),
    [](const ::testing::TestParamInfo<KeyCase>& i) { return std::string(i.param.what); });

// ---- ITEM_HANDLE -----------------------------------------------------------------------------

// The job file table as the PSP's far pointer at 34h finds it.
std::vector<uint8_t> Jft(Image& img, uint16_t n = 20)
{
    // Following the pointer, and not reading the table inside the PSP directly, keeps this right
    // if the table has been moved. The default of 20 is the size of the table in the PSP.
    kdos::Machine& m = img.machine();
    const kdos::Far t{m.read16(img.seg(), offsetof(Psp, handleTable.segment)),
                      m.read16(img.seg(), offsetof(Psp, handleTable.offset))};
    return m.read(t.linear(), n);
}

TEST(HandleItem, SwapsStandardOutputAndBack)
{
    Image img(kdos::Config(), image_setup());
    kdos::Machine& m = img.machine();
    // Handle 5 needs an entry that differs from standard output's, or the swap could not be seen
    // in the table.
    m.write8(img.seg(), PSP_JFT_INLINE + 5, 0x07);  // handle 5: a file
    const std::vector<uint8_t> before = Jft(img);
    ASSERT_EQ(before[0], before[1]);

    Msg away(img);
    EXPECT_EQ(away.Handle(0, 5, "to the file$").Show(), "to the file" + CRLF) << "no banner into the file";
    std::vector<uint8_t> swapped = before;
    std::swap(swapped[1], swapped[5]);
    EXPECT_EQ(Jft(img), swapped);
    // While output goes to the file, the banner state of the console is kept here. It is 0 because
    // nothing had been shown before the switch.
    EXPECT_EQ(State(img, kSavedBanner), 0);
    EXPECT_EQ(img.read16("ConsoleState", kRecordedPsp), img.seg());

    Msg back(img);
    // The second swap with the same handle undoes the first and brings back the saved banner
    // state. The item has no text, so its line end is the first console output and the banner
    // block covers it.
    EXPECT_EQ(back.Handle(0, 5, nullptr).Show(), CRLF + Banner(img) + CRLF)
        << "back on the console the banner is still due";
    EXPECT_EQ(Jft(img), before);

    Msg msg(img);
    EXPECT_EQ(msg.Text(0, "console$").Show(), "console" + CRLF);
}

TEST(HandleItem, BannerAlreadyShownStaysShown)
{
    Image img(kdos::Config(), image_setup());
    // Handle 19 is the last entry of a 20-entry table, the highest one that may still be swapped.
    img.machine().write8(img.seg(), PSP_JFT_INLINE + 19, 0x09);
    Msg first(img);
    EXPECT_EQ(first.Text(0, "a$").Show(), BannerBlock(img) + "a" + CRLF);
    Msg away(img);
    EXPECT_EQ(away.Handle(NOCRLF, 19, "f$").Show(), "f");
    EXPECT_EQ(Jft(img)[1], 0x09);
    // The banner had been shown before the switch, so 1 is saved, and coming back prints none.
    EXPECT_EQ(State(img, kSavedBanner), 1);
    Msg back(img);
    EXPECT_EQ(back.Handle(NOCRLF, 19, nullptr).Show(), "");
    EXPECT_EQ(Jft(img)[1], 0x01);
    EXPECT_EQ(Jft(img)[19], 0x09);
    EXPECT_EQ(State(img, kBannerShown), 1);
}

TEST(HandleItem, HandleOutsideTheTableDoesNothing)
{
    Image img(kdos::Config(), image_setup());
    const std::vector<uint8_t> before = Jft(img);
    Msg msg(img);
    // Handle 20 is the first one past the table. The swap is refused before the table or the
    // banner state changes, and the text must not reach the console in place of the file.
    EXPECT_EQ(msg.Handle(NOCRLF, 20, "text$").Show(), "") << "not even the text";
    EXPECT_EQ(Jft(img), before);
    EXPECT_EQ(State(img, kBannerShown), 0);
    EXPECT_EQ(State(img, kSavedBanner), 0);
}

// A job file table moved out of the PSP (as after a raised handle count):
// the swap follows the far pointer and the size word.
TEST(HandleItem, TableBehindTheFarPointer)
{
    Image img(kdos::Config(), image_setup());
    kdos::Machine& m = img.machine();
    // FFh marks a free handle. The standard handles share one entry, and handle 25 gets another,
    // beyond the 20 that fit into the PSP, so a swap in the wrong table cannot pass.
    std::string table(30, '\xFF');
    table[0] = table[1] = table[2] = 0x01;
    table[25] = 0x0B;
    const kdos::Far t = img.put_far(table);
    const uint16_t size = m.read16(img.seg(), PSP_JFT_SIZE);
    const uint32_t pointer = m.read32(img.seg(), PSP_JFT_POINTER);
    // Size and pointer must change together: with the old size of 20, handle 25 would count as
    // outside the table and nothing would be swapped.
    m.write16(img.seg(), PSP_JFT_SIZE, 30);
    m.write32(img.seg(), PSP_JFT_POINTER, t.packed());
    img.write8("ConsoleState", 1, kBannerShown);

    Msg msg(img);
    EXPECT_EQ(msg.Handle(NOCRLF, 25, nullptr).Show(), "");
    const std::vector<uint8_t> now = m.read(t.linear(), 30);
    EXPECT_EQ(now[1], 0x0B);
    EXPECT_EQ(now[25], 0x01);
    EXPECT_EQ(now[0], 0x01);
    EXPECT_EQ(m.read8(img.seg(), PSP_JFT_INLINE + 1), 0x01) << "the table inside the PSP is not the one in use";
    m.write16(img.seg(), PSP_JFT_SIZE, size);
    m.write32(img.seg(), PSP_JFT_POINTER, pointer);
}

}  // namespace
