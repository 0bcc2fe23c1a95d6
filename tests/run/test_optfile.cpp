// Whole runs with option files: KESTRANE.COM on C: with its option files,
// REPORT.COM on D:, CONFIG in the shell's environment.  KESTRANE's part of
// the console is compared byte for byte; the child's tail shows the load.
#include <gtest/gtest.h>

#include <string>

#include "support.h"

using namespace kt::text;

namespace {

const std::string END = CRLF;  // the end-of-run call ends the last line

class OptFileRun : public kt::RunFolder {
protected:
    std::string own, child;  // KESTRANE's console output and the child's

    // Runs KESTRANE with `args`; splits the console at the child's first line.
    kdos::RunResult Run(const std::string& args, const std::string& config = "")
    {
        kdos::Config c = cfg;
        c.drives['D'] = KDOS_PROGRAM_DIR;
        if (!config.empty())
            c.env.push_back("CONFIG=" + config);
        kdos::Machine m(c);
        kdos::RunResult r = m.run("C:\\KESTRANE.COM", args);
        const kt::Console console = kt::split_at_child(m.transcript());
        own = console.own, child = console.child;
        return r;
    }
    // The child's value of a field such as "PSP=" or "TAIL=", to the line end.
    std::string Field(const std::string& name) const
    {
        size_t at = child.find(name);
        if (at == std::string::npos)
            return "(no " + name + ")";
        at += name.size();
        return child.substr(at, child.find("\r\n", at) - at);
    }
    std::string Loaded() const { return REP + "D:\\REPORT.COM loaded at " + Field("PSP=").substr(0, 4) + "\r\n"; }
};

TEST_F(OptFileRun, ConfigChoosesTheSections)
{
    File("OPTS.TXT",
         "; the fallback before the matching section applies\r\n"
         "[ALL OTHERS]\r\nNOAUTOEXEC\r\n[NET]\r\nREPORT\r\n[ALL OTHERS]\r\nREPORT-\r\n");
    struct Case {
        const char* config;
        bool report;  // the REPORT line of the load is shown
    } cases[] = {{"NET", true}, {"net", true}, {"", false}, {"NETWORK", false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.config);
        kdos::RunResult r = Run("/@OPTS.TXT D:\\REPORT.COM ONE", c.config);
        EXPECT_EQ(r.exit_code, 0);
        EXPECT_EQ(Field("TAIL="), "07 [ /D ONE]");
        // A run that shows nothing ends with nothing: no line end.
        EXPECT_EQ(own, c.report ? BANNER + Loaded() + END : "");
    }
}

TEST_F(OptFileRun, ReportsWhileTheFileIsRead)
{
    File("L.TXT", "NOPAUSE\r\n" + std::string(126, ' ') + "D\r\n[NET]\r\nX\r\n[ALL OTHERS]\r\nQ\r\n");
    kdos::RunResult r = Run("/R /@L.TXT D:\\REPORT.COM", "NET");
    EXPECT_EQ(r.exit_code, 0);
    EXPECT_EQ(own, BANNER + REP + "Processing option file L.TXT \r\n" + REP + "Line length overflow at line #2\r\n" +
                       REP + "Effective section is [NET]\r\n" + WARN + "Unknown option on line #4\r\n" + REP +
                       "{X} is invalid\r\n" + Loaded() + END);
    EXPECT_EQ(Field("TAIL="), "04 [ /D ]");
}

// A file written on Linux: every line applies, under its own number.
TEST_F(OptFileRun, LfLineEnds)
{
    File("LF.TXT", "NOPAUSE\nNOAUTOEXEC\n\n[NET]\nX\n[ALL OTHERS]\nQ\n");
    kdos::RunResult r = Run("/R /@LF.TXT D:\\REPORT.COM", "NET");
    EXPECT_EQ(r.exit_code, 0);
    EXPECT_EQ(own, BANNER + REP + "Processing option file LF.TXT \r\n" + REP + "Effective section is [NET]\r\n" + WARN +
                       "Unknown option on line #5\r\n" + REP + "{X} is invalid\r\n" + Loaded() + END);
    EXPECT_EQ(Field("TAIL="), "04 [ /D ]");
}

// Control characters in an option file reach the console only as "?".
TEST_F(OptFileRun, ControlBytesAreNotEchoed)
{
    File("CTRL.TXT", "NOPAUSE\r\nX\x1b[2J\x07\tY\r\nNOAUTOEXEC\r\n");
    kdos::RunResult r = Run("/@CTRL.TXT D:\\REPORT.COM", "");
    EXPECT_EQ(r.exit_code, 0);
    EXPECT_EQ(own, BANNER + WARN + "Unknown option on line #2\r\n" + REP + "{X?[2J?\tY} is invalid\r\n" + Loaded() + END);
    EXPECT_EQ(Field("TAIL="), "04 [ /D ]");
}

TEST_F(OptFileRun, MissingFileStillLoads)
{
    kdos::RunResult r = Run("/N /@NONE.TXT D:\\REPORT.COM ARG");
    EXPECT_EQ(r.exit_code, 0);
    EXPECT_EQ(own, BANNER + WARN + "Missing or invalid option file NONE.TXT \r\n" + Loaded() + END);
    EXPECT_EQ(Field("TAIL="), "04 [ ARG]");
}

TEST_F(OptFileRun, TwoFilesShareTheSection)
{
    File("A.TXT", "[NET]\r\nREPORT\r\n");
    File("B.TXT", "NOAUTOEXEC\r\n[ALL OTHERS]\r\nREPORT-\r\n");
    kdos::RunResult r = Run("/@A.TXT /@B.TXT D:\\REPORT.COM", "NET");
    EXPECT_EQ(r.exit_code, 0);
    EXPECT_EQ(own, BANNER + REP + "Processing option file B.TXT \r\n" + Loaded() + END);
    EXPECT_EQ(Field("TAIL="), "04 [ /D ]");
}

}  // namespace
