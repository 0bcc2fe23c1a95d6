// Whole runs where a user trips: files that are not programs, loads that
// DOS refuses for another reason than memory, and the entry prompt read
// from a redirected standard input.  The console up to the child's first
// line, the exit code, the memory chain after the run, and the keys left
// in the BIOS buffer.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "constants.h"
#include "support.h"

namespace fs = std::filesystem;
namespace key = kdos::key;
using namespace kt::text;

namespace {

// An MZ header (20h bytes, two paragraphs) for an image of `imageBytes`
// bytes, with `extra` paragraphs needed beyond the load module.
std::string Header(uint32_t imageBytes, uint16_t extra = 0x10, uint16_t headerParas = 2)
{
    ExeHeader h = kt::exe_header(imageBytes, extra, extra);
    h.headerParagraphs = headerParas;
    return kt::bytes_of(h);
}

class RoughEdge : public kt::RunFolder {
protected:
    std::unique_ptr<kdos::Machine> m;
    std::string own, child;  // KESTRANE's console output and the child's
    kt::FreeRuns freeBefore;

    void SetUp() override
    {
        // Code that ends its program with exit code 77h, had DOS been
        // given the file to run.
        const std::string exit77 = kt::exit_program(0x77);
        kt::copy_program(dir.string(), "REPORT.COM");
        File("T.BAT", exit77);
        File("ZERO.COM", "");
        // The header promises 549 bytes; the file ends after the code.
        File("TRUNC.EXE", Header(512 + 0x25) + exit77);
        fs::create_directory(dir / "X.COM");
        // A header of 40h paragraphs in an image of one page.
        File("BAD.EXE", Header(512, 0x10, 0x40) + exit77 + std::string(512 - 0x25, '\0'));
        // F000h paragraphs beyond the load module: 960 KB.
        File("BIG.EXE", Header(0x25, 0xF000) + exit77);
    }

    kdos::RunResult Run(const std::string& args, const std::vector<uint16_t>& keys = {})
    {
        m = std::make_unique<kdos::Machine>(cfg);
        freeBefore = kt::free_runs(*m);
        m->type_keys(keys);
        const kdos::RunResult r = m->run("C:\\KESTRANE.COM", args);
        const kt::Console c = kt::split_at_child(m->transcript());
        own = c.own, child = c.child;
        return r;
    }

    std::string Loaded() const
    {
        const size_t at = child.find("PSP=");
        return REP + "REPORT loaded at " + (at == std::string::npos ? "?" : child.substr(at + 4, 4)) + CRLF;
    }

    void ExpectMemoryAsBefore() const { EXPECT_TRUE(kt::memory_as_before(*m, freeBefore)); }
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
        // DOS cuts a name to 8.3 when it looks it up: these open T.BAT.
        {"an extension that DOS cuts to BAT", "/N T.BATX", "T.BATX", "T.BATX", "a batch file"},
        {"a longer one", "/N T.BATCH", "T.BATCH", "T.BATCH", "a batch file"},
        {"with a drive and a path", "/N C:\\T.BATX", "C:\\T.BATX", "C:\\T.BATX", "a batch file"},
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
        EXPECT_NE(child.find("TAIL=05 [ /E05]\r\n"), std::string::npos) << child;
        ExpectMemoryAsBefore();
    }
}

// Names that DOS opens as a program are not refused, however they were
// typed: a program that the PATH search finds, and a .COM whose typed
// name DOS cuts to 8.3.
TEST_F(RoughEdge, ProgramsUnderNamesDosCutsAreLoaded)
{
    fs::create_directory(dir / "SUB");
    fs::copy_file(dir / "REPORT.COM", dir / "SUB" / "PATHREP.COM");
    fs::copy_file(dir / "REPORT.COM", dir / "LONGNAME.COM");
    File("SUB/PATHREP.BAT", kt::exit_program(0x77));
    cfg.env = {"PATH=C:\\SUB"};
    for (const char* args : {"/N PATHREP /E05", "/N LONGNAMEXY.COM /E05", "/N longnamexyz.com /E05"}) {
        SCOPED_TRACE(args);
        const kdos::RunResult r = Run(args);
        EXPECT_EQ(r.exit_code, 5);
        EXPECT_EQ(own, "") << own;
        ExpectMemoryAsBefore();
    }
}

TEST_F(RoughEdge, TwoEmptyAnswersAfterARefusalEndTheRun)
{
    const kdos::RunResult r = Run("/N T.BAT", {key::F3, key::ESC, key::ENTER, key::F3, key::ENTER});
    EXPECT_EQ(r.exit_code, EXIT_NOT_RUN);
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
        EXPECT_EQ(r.exit_code, EXIT_NO_MEMORY);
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
        {"two empty answers (the LF of a CR LF starts no line)", "/N NOSUCH", "\r\n\r\n", EXIT_NOT_RUN,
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
