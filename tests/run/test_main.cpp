// Whole runs of KESTRANE.COM from the machine's shell: the console byte for
// byte up to the child's first line, the exit code, the memory chain after
// the run and, where a child is loaded, what it found at its start.
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "constants.h"
#include "support.h"

namespace key = kdos::key;
using namespace kt::text;

namespace {

const std::string PAUSED = PAUSE_PROMPT + CRLF + CRLF;

std::string Erased(size_t n)
{
    std::string s;
    for (size_t i = 0; i < n; ++i)
        s += "\b \b";
    return s;
}

std::vector<uint16_t> Keys(std::initializer_list<std::vector<uint16_t>> parts)
{
    std::vector<uint16_t> out;
    for (const auto& p : parts)
        out.insert(out.end(), p.begin(), p.end());
    return out;
}

std::vector<uint16_t> Backspaces(size_t n) { return std::vector<uint16_t>(n, key::BACKSPACE); }

// An .EXE file of one 512-byte page that needs `extra` paragraphs beyond its
// load module (minimum and maximum alike) and ends with exit code 7.  DOS
// sizes the load module by whole pages: 1Eh paragraphs after the header.
std::string Exe(uint16_t extra)
{
    const std::string code = kt::exit_program(7);
    return kt::bytes_of(kt::exe_header(uint32_t(0x20 + code.size()), extra, extra)) + code;
}

class MainRun : public kt::RunFolder {
protected:
    std::unique_ptr<kdos::Machine> m;
    std::string own, child;  // KESTRANE's console output and the child's
    kt::FreeRuns freeBefore;
    size_t waited = 0;       // times the run waited for a key

    void SetUp() override
    {
        kt::copy_program(dir.string(), "REPORT.COM", "HELLO.COM");
        // CODE.COM ends with 40h plus the exit code of the process that
        // ended before it (INT 21h 4Dh): KESTRANE's own.
        File("CODE.COM", kt::nasm("mov ah, 4Dh\nint 21h\nadd al, 40h\nmov ah, 4Ch\nint 21h"));
    }

    kdos::Machine& Boot()
    {
        m = std::make_unique<kdos::Machine>(cfg);
        freeBefore = kt::free_runs(*m);
        return *m;
    }

    // Runs KESTRANE (or `program`) to the end with `keys` typed ahead.
    // The machine has every typed key waiting from the start: the first
    // console output already moves one into the BIOS buffer, ahead of the F3
    // that the entry prompt places there, so each answer at the prompt
    // begins with an F3 of its own (a second F3 copies nothing more).  The
    // end-of-run pause empties the type-ahead before it waits; its key is
    // typed only when the run is found waiting (the BIOS read is then made
    // again).
    kdos::RunResult Run(const std::string& args, std::vector<uint16_t> keys = {}, bool pause = false,
                        const std::string& program = "C:\\KESTRANE.COM")
    {
        if (!m)
            Boot();
        m->type_keys(keys);
        const std::vector<std::vector<uint16_t>> waits(pause ? 1 : 0, {key::ENTER});
        kdos::RunResult r;
        waited = 0;
        for (bool first = true;; first = false) {
            try {
                r = first ? m->run(program, args) : m->finish();
                break;
            } catch (const kdos::MachineError& e) {
                if (std::string(e.what()).find("keyboard input exhausted") == std::string::npos ||
                    waited == waits.size())
                    throw;
                m->type_keys(waits[waited++]);
            }
        }
        EXPECT_EQ(waited, waits.size()) << "the run waited for fewer keys";
        const kt::Console c = kt::split_at_child(m->transcript());
        own = c.own, child = c.child;
        return r;
    }

    // The child's value of a field such as "PSP=", up to the next blank.
    std::string Field(const std::string& name) const
    {
        const size_t at = child.find(name);
        if (at == std::string::npos)
            return "(no " + name + ")";
        const size_t from = at + name.size();
        return child.substr(from, child.find_first_of(" \r", from) - from);
    }
    std::string Loaded(const std::string& name) const { return REP + name + " loaded at " + Field("PSP=") + CRLF; }

    // Segments below A000h whose memory, free or not, holds the utility's
    // code from offset 100h on.
    std::vector<uint16_t> ImageCopies() const
    {
        const std::string file = kt::read_file(KESTRANE_COM);
        // From 104h on: the byte at 103h is OptionFlags.
        const std::vector<uint8_t> code(file.begin() + 0x24, file.begin() + 0x64);
        std::vector<uint16_t> found;
        for (uint32_t seg = 0; seg < 0xA000; ++seg)
            if (m->read((seg << 4) + 0x104, code.size()) == code)
                found.push_back(uint16_t(seg));
        return found;
    }

    // Nothing of the run is left in memory: every block belongs to DOS, to
    // the shell, or is free as before.
    void ExpectMemoryAsBefore() const { EXPECT_TRUE(kt::memory_as_before(*m, freeBefore)); }

    // The child started as DOS starts a .COM program: AX = BX = 0 (valid
    // drives), CX 00FFh, DX its PSP, SI and DI its entry IP and SP, BP
    // 091Ch, all segments its PSP, the utility's parent as its parent.
    void ExpectChildStart(const std::string& tail) const
    {
        const std::string psp = Field("PSP=");
        EXPECT_EQ(Field("AX="), "0000");
        EXPECT_EQ(Field("BX="), "0000");
        EXPECT_EQ(Field("CX="), "00FF");
        EXPECT_EQ(Field("DX="), psp);
        EXPECT_EQ(Field("SI="), "0100");
        EXPECT_EQ(Field("DI="), Field("SP="));
        EXPECT_EQ(Field("BP="), "091C");
        for (const char* r : {"CS=", "DS=", "ES=", "SS=", "CUR="})
            EXPECT_EQ(Field(r), psp) << r;
        EXPECT_EQ(Field("IP="), "0100");
        EXPECT_TRUE(std::stoul(Field("FL="), nullptr, 16) & 0x200);
        char shell[5];
        std::snprintf(shell, sizeof shell, "%04X", m->shell_psp());
        EXPECT_EQ(Field("PARENT="), shell);
        EXPECT_NE(child.find("TAIL=" + tail + "\r\n"), std::string::npos) << child;
    }
};

// ---------------------------------------------------------------- version --

TEST_F(MainRun, OldDosIsRefusedBeforeAnythingElse)
{
    for (const uint8_t minor : {0, 5}) {
        cfg.dos_major = 3;
        cfg.dos_minor = minor;
        m.reset();
        // NOPAUSE would drop the pause if the line had been read.
        const kdos::RunResult r = Run("/N /R HELLO", {}, true);
        EXPECT_EQ(r.exit_code, EXIT_NOT_RUN);
        EXPECT_EQ(own, BANNER + ERR + "MS-DOS version 3.10 or above is required\r\n" + PAUSED);
        EXPECT_EQ(child, "");
        ExpectMemoryAsBefore();
    }
}

// ------------------------------------------------------------ entry prompt --

TEST_F(MainRun, NoArgumentsShowsOnlyTheEntryLine)
{
    const kdos::RunResult r = Run("", {key::F3, key::ENTER});
    EXPECT_EQ(r.exit_code, EXIT_NOT_RUN);
    EXPECT_EQ(own, BANNER + ENTRY + "\r" + CRLF + CRLF);
    ExpectMemoryAsBefore();
}

TEST_F(MainRun, CtrlCAtTheEntryPromptIsIgnored)
{
    const kdos::RunResult r = Run("", {key::F3, key::CTRL_C, key::ENTER});
    EXPECT_EQ(r.exit_type, 0);
    EXPECT_EQ(r.exit_code, EXIT_NOT_RUN);
    EXPECT_EQ(own.rfind(BANNER + ENTRY + "^C", 0), 0u) << own;
    EXPECT_EQ(own.substr(own.size() - 5), "\r" + CRLF + CRLF);
    ExpectMemoryAsBefore();
}

TEST_F(MainRun, NotFoundNameIsOfferedForCorrection)
{
    const kdos::RunResult r =
        Run("NOSUCH.EXE A B", Keys({{key::F3}, Backspaces(14), key::text("HELLO /E05"), {key::ENTER}}), true);
    EXPECT_EQ(r.exit_code, 5);
    EXPECT_EQ(own, BANNER + ERR + "Exec of NOSUCH.EXE failed\r\n" + REENTER + ENTRY + "NOSUCH.EXE A B" +
                       Erased(14) + "HELLO /E05\r" + CRLF + Loaded("HELLO") + PAUSED);
    ExpectChildStart("05 [ /E05]");
    ExpectMemoryAsBefore();
}

TEST_F(MainRun, EmptyAnswersAreCountedAcrossPrompts)
{
    const kdos::RunResult r = Run("NOSUCH", Keys({{key::F3}, Backspaces(6), {key::ENTER, key::F3, key::ENTER}}), true);
    EXPECT_EQ(r.exit_code, EXIT_NOT_RUN);
    EXPECT_EQ(own, BANNER + ERR + "Exec of NOSUCH failed\r\n" + REENTER + ENTRY + "NOSUCH" + Erased(6) + "\r" +
                       CRLF + REENTER + ENTRY + "\r" + CRLF + PAUSED);
    ExpectMemoryAsBefore();
}

// NOPAUSE from the first line stays in effect, though the template holds
// only the name and its arguments.
TEST_F(MainRun, OptionsBeforeTheNameStayForLaterPasses)
{
    const kdos::RunResult r = Run("/N NOSUCH X", Keys({{key::F3}, Backspaces(8), key::text("HELLO"), {key::ENTER}}));
    EXPECT_EQ(r.exit_code, 0);
    EXPECT_EQ(own, BANNER + ERR + "Exec of NOSUCH failed\r\n" + REENTER + ENTRY + "NOSUCH X" + Erased(8) +
                       "HELLO\r" + CRLF + Loaded("HELLO") + CRLF);
    ExpectChildStart("00 []");
    ExpectMemoryAsBefore();
}

// ------------------------------------------------------------------ loads --

// The utility ends with exit code 0 (the child reads it with 4Dh), prints
// nothing at all (the child shares its standard output), and leaves "S" at
// offset 80h of its PSP.
TEST_F(MainRun, LoadedRunEndsWithCodeZero)
{
    const kdos::RunResult r = Run("CODE");
    EXPECT_EQ(r.exit_code, 0x40);
    EXPECT_EQ(m->transcript(), "");
    int marked = 0;
    for (const uint16_t seg : ImageCopies())
        marked += m->read8(seg, offsetof(::Psp, tailLength)) == 'S';
    EXPECT_EQ(marked, 1);
    ExpectMemoryAsBefore();
}

TEST_F(MainRun, ReportedLoadStartsTheChild)
{
    const kdos::RunResult r = Run("/R HELLO A:X B:Y /E2A");
    EXPECT_EQ(r.exit_code, 0x2A);
    EXPECT_EQ(own, BANNER + Loaded("HELLO") + CRLF);
    ExpectChildStart("0D [ A:X B:Y /E2A]");
    ExpectMemoryAsBefore();
}

// ZEROENV gives the utility's environment back before the load, so that
// the child's copy is empty; from DOS 6 on it changes nothing.
TEST_F(MainRun, ZeroEnvironmentBelowDos6)
{
    for (const uint8_t major : {5, 6}) {
        cfg.dos_major = major;
        cfg.dos_minor = 0;
        m.reset();
        const kdos::RunResult r = Run("/Z /R HELLO");
        EXPECT_EQ(r.exit_code, 0);
        EXPECT_EQ(own, BANNER + Loaded("HELLO") + CRLF);
        EXPECT_EQ(child.find("ENV=COMSPEC=C:\\COMMAND.COM\r\n") != std::string::npos, major >= 6) << child;
        EXPECT_NE(child.find("PATH=C:\\HELLO.COM\r\n"), std::string::npos) << child;
        ExpectMemoryAsBefore();
    }
}

// With too little memory for a second copy the utility stays where it is,
// says so, and still loads; the error makes the load's line visible and
// the run pause.
TEST_F(MainRun, FailedMoveIsReportedAndTheRunGoesOn)
{
    kdos::Machine& mm = Boot();
    // KESTRANE takes the largest block and keeps its kept size; what
    // remains above it is then too small for the copy.
    const uint16_t kept = kt::kept_paragraphs();
    ASSERT_TRUE(kt::leave_largest(mm, uint16_t(0x40 + kept + kept / 2)));
    freeBefore = kt::free_runs(mm);

    const kdos::RunResult r = Run("HELLO /E03", {}, true);
    EXPECT_EQ(r.exit_code, 3);
    EXPECT_EQ(own, BANNER + ERR + "Unable to relocate KESTRANE\r\n" + Loaded("HELLO") + PAUSED);
    ExpectChildStart("05 [ /E03]");
    ExpectMemoryAsBefore();
}

// Upper memory is the largest block, the program does not fit there: one
// more attempt is made with upper memory held back, in conventional
// memory, and then the run gives up.
TEST_F(MainRun, RetryFromConventionalMemoryIsMadeOnce)
{
    const uint16_t kept = kt::kept_paragraphs();
    cfg.umbs = {{0xC800, uint16_t(kept - 0x10)}};
    kdos::Machine& mm = Boot();
    // Conventional memory just big enough for KESTRANE and a little more,
    // so that the upper block, a little smaller than KESTRANE, is the
    // largest once it runs, and the copy finds no room.
    ASSERT_TRUE(kt::leave_largest(mm, uint16_t(kept + 0x5F)));
    freeBefore = kt::free_runs(mm);
    File("BIG.EXE", Exe(0x8000));  // 512 KB

    const kdos::RunResult r = Run("BIG.EXE", {}, true);
    EXPECT_EQ(r.exit_code, EXIT_NO_MEMORY);
    EXPECT_EQ(own, BANNER + ERR + "Unable to relocate KESTRANE\r\n" + ERR + "Not enough memory for BIG.EXE\r\n" +
                       PAUSED);
    // The last attempt was meant for conventional memory.
    const std::vector<uint16_t> copies = ImageCopies();
    ASSERT_EQ(copies.size(), 1u) << m->mcb_dump();
    const uint16_t last = m->read16(copies[0], uint16_t(kt::kestrane_symbol("LoadSegment")));
    EXPECT_NE(last, 0);
    EXPECT_LT(last, 0xA000);
    ExpectMemoryAsBefore();
}

// Where the stub that FAKESTUB asks for comes out of the upper block (the
// strategy in force is upper memory first), the program fits there no more;
// the attempt from conventional memory, without a stub, loads it.
TEST_F(MainRun, RetryFromConventionalMemoryCanLoad)
{
    const uint16_t upper = 0x80;  // free paragraphs in upper memory
    cfg.umbs = {{0xC800, uint16_t(upper + 1)}};
    kdos::Machine& mm = Boot();
    ASSERT_TRUE(mm.start("C:\\KESTRANE.COM", "/S /R BIG.EXE"));
    const uint16_t p = mm.child_psp();
    ASSERT_TRUE(mm.run_to((uint32_t(p) << 4) + kt::kestrane_symbol("MainSequence")));
    // Conventional memory above the utility: a little less than upper memory.
    const uint16_t conventional = upper - 8;
    const uint16_t current = mm.current_psp();
    mm.set_current_psp(mm.shell_psp());
    uint16_t largest = 0;
    mm.dos_alloc(0xFFFF, &largest);
    ASSERT_GT(largest, upper);
    ASSERT_FALSE(mm.dos_alloc(uint16_t(largest - conventional - 1)) & 0x10000);
    mm.set_current_psp(current);
    mm.set_strategy(0x80);
    freeBefore = kt::free_runs(mm, p);
    // The child's environment copy: the utility's strings, the count word
    // and its name.
    const uint16_t environment = uint16_t((sizeof "COMSPEC=C:\\COMMAND.COM" + 1 + 2 + sizeof "C:\\BIG.EXE" + 15) / 16);
    const uint16_t program = uint16_t(conventional - environment - 1 - 2);
    ASSERT_GT(program + environment + 1, upper - 0x11);
    File("BIG.EXE", Exe(uint16_t(program - 0x10 - 0x1E)));

    kdos::RunResult r;
    try {
        r = mm.finish();
    } catch (const kdos::MachineError& e) {
        ASSERT_NE(std::string(e.what()).find("keyboard input exhausted"), std::string::npos) << e.what();
        mm.type_keys({key::ENTER});
        r = mm.finish();
    }
    const std::string t = mm.transcript();
    const size_t at = t.find(" loaded at ");
    ASSERT_NE(at, std::string::npos) << t;
    const uint16_t child = uint16_t(std::stoul(t.substr(at + 11, 4), nullptr, 16));
    EXPECT_LT(child, 0xA000);
    EXPECT_EQ(t, BANNER + ERR + "Unable to relocate KESTRANE\r\n" + REP + "BIG.EXE loaded at " + t.substr(at + 11, 4) +
                     CRLF + PAUSED);
    EXPECT_EQ(r.exit_code, 7);
    ExpectMemoryAsBefore();
}

// ----------------------------------------------- started as the shell --

struct ShellRun {
    const char* what;
    uint8_t major, minor, trueMajor;
    std::string text;
    uint16_t offset;
    uint8_t exit;  // 2: the start-up line was read, 1: the command tail
};

class ShellStart : public MainRun, public ::testing::WithParamInterface<ShellRun> {};

void PrintTo(const ShellRun& c, std::ostream* os) { *os << c.what; }

const std::string Own("KESTRANE.COM\0", 13);

TEST_P(ShellStart, CommandLineSource)
{
    const ShellRun& c = GetParam();
    cfg.dos_major = c.major;
    cfg.dos_minor = c.minor;
    cfg.true_major = c.trueMajor;
    cfg.startup_shell = true;
    cfg.startup_text = c.text;
    cfg.startup_text_offset = c.offset;
    const kdos::RunResult r = Run("/R HELLO /E01");
    EXPECT_EQ(r.exit_code, c.exit);
    EXPECT_EQ(own, BANNER + Loaded("HELLO") + CRLF);
    ExpectMemoryAsBefore();
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ShellStart,
    ::testing::Values(
        ShellRun{"Dos330AfterLineFeed", 3, 30, 0, "\nSC:\\UTIL\\" + Own + " /R HELLO /E02\r", 5, 2},
        ShellRun{"Dos330OnParagraph", 3, 30, 0, "\rS" + Own + " /R HELLO /E02\r", 15, 2},
        ShellRun{"Dos330BlankAfterS", 3, 30, 0, "\nS C:\\" + Own + " /R HELLO /E02\r", 5, 1},
        ShellRun{"Dos4AfterLineFeed", 4, 0, 0, "\nSC:\\" + Own + " /R HELLO /E02\r", 5, 2},
        ShellRun{"Dos5UsesTheTail", 5, 0, 5, "\nSC:\\" + Own + " /R HELLO /E02\r", 5, 1}),
    [](const ::testing::TestParamInfo<ShellRun>& i) { return std::string(i.param.what); });

// --------------------------------------------------------------- start-up --

// Loaded without its header, as a plain .COM image, into a block that
// cannot hold it and its stack: exit code 3 and not a byte printed.  With
// room, the same image moves and loads as the one with its header.
TEST_F(MainRun, HeaderlessImageWithoutRoomEndsAtOnce)
{
    const std::string file = kt::read_file(KESTRANE_COM);
    File("BARE.COM", file.substr(0x20));
    const uint16_t kept = kt::kept_paragraphs();
    const uint16_t image = uint16_t((file.size() - 0x20 + 0x100 + 15) / 16);
    ASSERT_LT(image + 0x20, kept);

    kdos::Machine& mm = Boot();
    // Room for the environment and a block between the image and the kept size.
    ASSERT_TRUE(kt::leave_largest(mm, uint16_t(0x10 + (image + kept) / 2)));
    freeBefore = kt::free_runs(mm);
    const kdos::RunResult r = Run("HELLO", {}, false, "C:\\BARE.COM");
    EXPECT_FALSE(r.exec_failed);
    EXPECT_EQ(r.exit_code, EXIT_START_FAILED);
    EXPECT_EQ(m->transcript(), "");
    ExpectMemoryAsBefore();

    m.reset();
    const kdos::RunResult roomy = Run("/R HELLO /E09", {}, false, "C:\\BARE.COM");
    EXPECT_EQ(roomy.exit_code, 9);
    EXPECT_EQ(own, BANNER + Loaded("HELLO") + CRLF);
    ExpectChildStart("05 [ /E09]");
    ExpectMemoryAsBefore();
}

}  // namespace
