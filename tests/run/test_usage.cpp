// KESTRANE /? on the command line: the usage screen, exit code 0FFh,
// nothing loaded and no entry prompt.  In an option file "?" is no option.
#include <gtest/gtest.h>

#include <string>

#include "constants.h"
#include "support.h"

using namespace kt::text;

namespace {

class Usage : public kt::RunFolder {
protected:
    void SetUp() override { kt::copy_program(dir.string(), "REPORT.COM", "HELLO.COM"); }
};

TEST_F(Usage, ScreenThenExitWithoutLoading)
{
    kdos::Machine m(cfg);
    const kt::FreeRuns before = kt::free_runs(m);
    const kdos::RunResult r = m.run("C:\\KESTRANE.COM", "/R /? HELLO");
    EXPECT_EQ(r.exit_code, EXIT_NOT_RUN);
    const std::string& t = m.transcript();
    ASSERT_EQ(t.compare(0, BANNER.size(), BANNER), 0) << t;
    // The syntax, the eight options with letter and keyword, option files
    // and sections.
    EXPECT_NE(t.find(BANNER + "Usage: KESTRANE [options] program [arguments]\r\n"), std::string::npos) << t;
    // An option file is named as an option, /@file: a bare @file would be
    // taken for the program's name.
    for (const char* option : {"/R REPORT", "/P PAUSE", "/N NOPAUSE", "/E ENVLOW", "/Z ZEROENV",
                               "/D NOAUTOEXEC", "/F FCBDRIVE", "/S FAKESTUB", "\r\n/@file ", " [name] "})
        EXPECT_NE(t.find(option), std::string::npos) << option;
    // The manual tells the rest.
    EXPECT_NE(t.find("; see KESTRANE.TXT\r\n"), std::string::npos) << t;
    // Every line fits an 80-column screen without wrapping.
    for (size_t at = 0, end; (end = t.find("\r\n", at)) != std::string::npos; at = end + 2)
        EXPECT_LT(end - at, 80u) << t.substr(at, end - at);
    // The end-of-run line end closes the run; no prompt, no load, no child.
    EXPECT_EQ(t.substr(t.size() - 4), "\r\n\r\n");
    EXPECT_EQ(t.find("ENTRY"), std::string::npos) << t;
    EXPECT_EQ(t.find("loaded at"), std::string::npos) << t;
    EXPECT_EQ(t.find("REPORT COM"), std::string::npos) << t;
    // Everything KESTRANE owned (the moved copy and the placeholder
    // included) went back to DOS: the free memory is as before.
    EXPECT_TRUE(kt::memory_as_before(m, before));
}

TEST_F(Usage, QuestionMarkInAnOptionFileIsUnknown)
{
    File("OPTS.TXT", "?\r\nD\r\n");
    kdos::Machine m(cfg);
    const kdos::RunResult r = m.run("C:\\KESTRANE.COM", "/N /@OPTS.TXT HELLO");
    EXPECT_EQ(r.exit_code, 0);
    const std::string& t = m.transcript();
    EXPECT_NE(t.find(WARN + "Unknown option on line #1\r\n" + REP + "{?} is invalid\r\n"),
              std::string::npos) << t;
    EXPECT_EQ(t.find("Usage:"), std::string::npos) << t;
    // The file's next line still applies, and the program is loaded.
    EXPECT_NE(t.find("TAIL=04 [ /D ]"), std::string::npos) << t;
}

}  // namespace
