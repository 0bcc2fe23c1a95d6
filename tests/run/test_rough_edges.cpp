// Whole runs where a user trips: files that are not programs, loads that
// DOS refuses for another reason than memory, and the entry prompt read
// from a redirected standard input.  The console up to the child's first
// line, the exit code, the memory chain after the run, and the keys left
// in the BIOS buffer.
#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "machine.h"
#include "run_support.h"

namespace fs = std::filesystem;
namespace key = kdos::key;

namespace {

const std::string BANNER = "\r\nKESTRANE.COM :  Ver. 1.0, loads a program where you want it\r\n";
const std::string ERR = "       ERROR :  ";
const std::string REP = "             :  ";
const std::string ENTRY = "       ENTRY :  ";
const std::string REENTER = REP + "Invalid program specification, please re-enter\r\n";
const std::string CRLF = "\r\n";

// Code that ends its program with exit code 77h, had DOS been given the
// file to run.
const std::string EXIT77("\xB8\x77\x4C\xCD\x21", 5);

// An MZ header (20h bytes, two paragraphs) for an image of `pages` pages,
// the last of `lastPage` bytes (0: a whole page), with `extra` paragraphs
// needed beyond the load module; CS:IP 0:0, SS:SP 0:100h.
std::string Header(uint16_t pages, uint16_t lastPage, uint16_t extra = 0x10, uint16_t headerParas = 2)
{
    std::string h(0x20, '\0');
    auto word = [&h](size_t at, uint16_t v) { h[at] = char(v), h[at + 1] = char(v >> 8); };
    h[0] = 'M', h[1] = 'Z';
    word(2, lastPage), word(4, pages), word(8, headerParas);
    word(0x0A, extra), word(0x0C, extra), word(0x10, 0x100), word(0x18, 0x1C);
    return h;
}

class RoughEdge : public ::testing::Test {
protected:
    fs::path dir;
    kdos::Config cfg;
    std::unique_ptr<kdos::Machine> m;
    std::string own, child;  // KESTRANE's console output and the child's
    std::vector<std::pair<uint16_t, uint32_t>> freeBefore;

    void SetUp() override
    {
        dir = fs::temp_directory_path() /
              ("kestrane-rough-" + std::to_string(getpid()) + "-" +
               ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(dir);
        fs::create_directories(dir);
        fs::copy_file(KESTRANE_COM, dir / "KESTRANE.COM");
        fs::copy_file(fs::path(KDOS_PROGRAM_DIR) / "REPORT.COM", dir / "REPORT.COM");
        File("T.BAT", EXIT77);
        File("ZERO.COM", "");
        // The header promises 549 bytes; the file ends after the code.
        File("TRUNC.EXE", Header(2, 0x25) + EXIT77);
        fs::create_directory(dir / "X.COM");
        // A header of 40h paragraphs in an image of one page.
        File("BAD.EXE", Header(1, 0, 0x10, 0x40) + EXIT77 + std::string(512 - 0x25, '\0'));
        // F000h paragraphs beyond the load module: 960 KB.
        File("BIG.EXE", Header(1, 0x25, 0xF000) + EXIT77);
        cfg.drives['C'] = dir.string();
    }
    void TearDown() override { fs::remove_all(dir); }

    void File(const std::string& name, const std::string& content)
    {
        std::ofstream(dir / name, std::ios::binary) << content;
    }

    kdos::RunResult Run(const std::string& args, const std::vector<uint16_t>& keys = {})
    {
        m = std::make_unique<kdos::Machine>(cfg);
        freeBefore = FreeRuns(*m);
        m->type_keys(keys);
        const kdos::RunResult r = m->run("C:\\KESTRANE.COM", args);
        const std::string& t = m->transcript();
        const size_t at = t.find("REPORT COM\r\n");
        own = t.substr(0, at);
        child = at == std::string::npos ? "" : t.substr(at);
        return r;
    }

    std::string Loaded() const
    {
        const size_t at = child.find("PSP=");
        return REP + "REPORT loaded at " + (at == std::string::npos ? "?" : child.substr(at + 4, 4)) + CRLF;
    }

    void ExpectMemoryAsBefore() const
    {
        for (const kdos::Mcb& b : m->mcbs())
            EXPECT_TRUE(b.owner == 0 || b.owner == 8 || b.owner == m->shell_psp()) << m->mcb_dump();
        EXPECT_EQ(FreeRuns(*m), freeBefore) << m->mcb_dump();
    }
};

// The machine's line input offers the last line as its template.  Each
// answer begins with an F3 of our own: the first console output moves the
// first typed key into the BIOS buffer, ahead of the F3 that the prompt
// stuffs (which then copies nothing more).  Esc clears the line.
std::vector<uint16_t> Answer(const std::string& line)
{
    std::vector<uint16_t> keys = {key::F3, key::ESC};
    for (const uint16_t k : key::text(line))
        keys.push_back(k);
    keys.push_back(key::ENTER);
    return keys;
}
std::string Answered(const std::string& offered, const std::string& line)
{
    return ENTRY + offered + "\\\r\n" + line + "\r" + CRLF;
}

// A file that is not a program is refused before DOS could run it, with
// the file as the search found it and the reason; the prompt follows, and
// the answer loads.  Had the file run, the run would end with 77h.
TEST_F(RoughEdge, FilesThatAreNotProgramsAreRefused)
{
    struct Case {
        const char* what;
        std::string args, offered, named, reason;
    };
    const Case cases[] = {
        {"a batch file, by its extension", "/N T.BAT", "T.BAT", "T.BAT",
         "a batch file"},
        {"the extension in any case", "/N t.bAt X", "t.bAt X", "t.bAt",
         "a batch file"},
        {"an empty file, found by the search", "/N ZERO", "ZERO", "C:\\ZERO.COM", "an empty file"},
        {"an EXE shorter than its header says", "/N TRUNC", "TRUNC", "C:\\TRUNC.EXE",
         "shorter than its EXE header says"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const kdos::RunResult r = Run(c.args, Answer("REPORT /E05"));
        EXPECT_EQ(r.exit_code, 5);
        EXPECT_EQ(own, BANNER + ERR + "Cannot load " + c.named + ": " + c.reason + CRLF + REENTER +
                           Answered(c.offered, "REPORT /E05") + Loaded() + CRLF);
        EXPECT_NE(child.find("TAIL=04 [/E05]\r\n"), std::string::npos) << child;
        ExpectMemoryAsBefore();
    }
}

TEST_F(RoughEdge, TwoEmptyAnswersAfterARefusalEndTheRun)
{
    const kdos::RunResult r = Run("/N T.BAT", {key::F3, key::ESC, key::ENTER, key::F3, key::ENTER});
    EXPECT_EQ(r.exit_code, 0xFF);
    EXPECT_EQ(own, BANNER + ERR + "Cannot load T.BAT: a batch file\r\n" + REENTER +
                       Answered("T.BAT", "") + REENTER + ENTRY + "\r" + CRLF + CRLF);
    ExpectMemoryAsBefore();
}

// EXEC refused the file for a reason of its own: the error names it, only
// error 8 says "Not enough memory", and the run ends with 0FEh, without
// the prompt.
TEST_F(RoughEdge, FailedLoadsNameTheDosError)
{
    struct Case {
        const char* what;
        std::string args, says;
    };
    const Case cases[] = {
        {"a directory (access denied)", "/N X.COM", "Exec of X.COM failed, DOS error 5"},
        {"a drive without a disk (failed at INT 24h)", "/N A:PROG", "Exec of A:PROG failed, DOS error 83"},
        {"a header longer than the image (bad format)", "/N BAD", "Exec of BAD failed, DOS error 11"},
        {"an EXE too big for memory", "/N BIG.EXE", "Not enough memory for BIG.EXE"},
    };
    cfg.not_ready = {'A'};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const kdos::RunResult r = Run(c.args);
        EXPECT_EQ(r.exit_code, 0xFE);
        EXPECT_EQ(own, BANNER + ERR + c.says + CRLF + CRLF);
        ExpectMemoryAsBefore();
    }
}

// Standard input from a file: the prompt reads its answers there, and
// leaves no key in the BIOS buffer for the next program (a stuffed F3
// would wait there, as nothing reads the keyboard).
TEST_F(RoughEdge, PromptFromARedirectedInputLeavesNoKey)
{
    // `own` up to the load's line, which shows after an error.
    struct Case {
        const char* what;
        std::string args, input;
        uint8_t exit;
        std::string own;
        bool loadShown;
    };
    const Case cases[] = {
        {"no program given", "", "REPORT /E05\r\n", 5, BANNER + ENTRY + "REPORT /E05\r" + CRLF, false},
        {"after a refusal", "/N T.BAT", "REPORT /E05\r\n", 5,
         BANNER + ERR + "Cannot load T.BAT: a batch file\r\n" + REENTER + ENTRY +
             "REPORT /E05\r" + CRLF,
         true},
        {"two empty answers (the LF of a CR LF starts no line)", "/N NOSUCH", "\r\n\r\n", 0xFF,
         BANNER + ERR + "Exec of NOSUCH failed\r\n" + REENTER + ENTRY + "\r" + CRLF + REENTER + ENTRY + "\r\n\r" +
             CRLF,
         false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        File("ANSWER.TXT", c.input);
        cfg.stdin_file = (dir / "ANSWER.TXT").string();
        const kdos::RunResult r = Run(c.args);
        EXPECT_EQ(r.exit_code, c.exit);
        EXPECT_EQ(own, c.own + (c.loadShown ? Loaded() : "") + CRLF);
        EXPECT_EQ(m->keys_left(), 0u) << "a key waits in the BIOS buffer";
        ExpectMemoryAsBefore();
    }
}

}  // namespace
