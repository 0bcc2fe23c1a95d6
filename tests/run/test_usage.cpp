// KESTRANE /? on the command line: the usage screen, exit code 0FFh,
// nothing loaded and no entry prompt.  In an option file "?" is no option.
#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <utility>
#include <vector>

#include "machine.h"
#include "run_support.h"

namespace fs = std::filesystem;

namespace {

const std::string BANNER = "\r\nKESTRANE.COM :  Ver. 1.0, loads a program where you want it\r\n";

class Usage : public ::testing::Test {
protected:
    fs::path dir;
    kdos::Config cfg;

    void SetUp() override
    {
        dir = fs::temp_directory_path() /
              ("kestrane-usage-" + std::to_string(getpid()) + "-" +
               ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(dir);
        fs::create_directories(dir);
        fs::copy_file(KESTRANE_COM, dir / "KESTRANE.COM");
        fs::copy_file(fs::path(KDOS_PROGRAM_DIR) / "REPORT.COM", dir / "HELLO.COM");
        cfg.drives['C'] = dir.string();
    }
    void TearDown() override { fs::remove_all(dir); }
};

TEST_F(Usage, ScreenThenExitWithoutLoading)
{
    kdos::Machine m(cfg);
    const auto before = FreeRuns(m);
    const kdos::RunResult r = m.run("C:\\KESTRANE.COM", "/R /? HELLO");
    EXPECT_EQ(r.exit_code, 0xFF);
    const std::string& t = m.transcript();
    ASSERT_EQ(t.compare(0, BANNER.size(), BANNER), 0) << t;
    // The syntax, the eight options with letter and keyword, option files,
    // sections, one line each, and the exit codes.
    EXPECT_NE(t.find(BANNER + "Usage: KESTRANE [options] program [arguments]\r\n"), std::string::npos) << t;
    // An option file is named as an option, /@file: a bare @file would be
    // taken for the program's name.
    for (const char* option : {"/R REPORT", "/P PAUSE", "/N NOPAUSE", "/E ENVLOW", "/Z ZEROENV",
                               "/D NOAUTOEXEC", "/F FCBDRIVE", "/S FAKESTUB", "\r\n/@file ", " [name] "})
        EXPECT_NE(t.find(option), std::string::npos) << option;
    // Once the program is loaded, the shell sees the program's own code.
    EXPECT_NE(t.find("\r\nExit: 3 start-up failed, 254 load failed, 255 not run, else the program's own\r\n"),
              std::string::npos) << t;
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
    for (const kdos::Mcb& b : m.mcbs())
        EXPECT_TRUE(b.owner == 0 || b.owner == 8 || b.owner == m.shell_psp()) << m.mcb_dump();
    EXPECT_EQ(FreeRuns(m), before) << m.mcb_dump();
}

TEST_F(Usage, QuestionMarkInAnOptionFileIsUnknown)
{
    std::ofstream(dir / "OPTS.TXT", std::ios::binary) << "?\r\nD\r\n";
    kdos::Machine m(cfg);
    const kdos::RunResult r = m.run("C:\\KESTRANE.COM", "/N /@OPTS.TXT HELLO");
    EXPECT_EQ(r.exit_code, 0);
    const std::string& t = m.transcript();
    EXPECT_NE(t.find("     WARNING :  Unknown option on line #1\r\n             :  {?} is invalid\r\n"),
              std::string::npos) << t;
    EXPECT_EQ(t.find("Usage:"), std::string::npos) << t;
    // The file's next line still applies, and the program is loaded.
    EXPECT_NE(t.find("TAIL=03 [/D ]"), std::string::npos) << t;
}

}  // namespace
