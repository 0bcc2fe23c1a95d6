// Whole runs at the edges of the input: what DOS makes of an argument is not
// the utility's concern, and the load goes on.
#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "machine.h"

namespace fs = std::filesystem;

namespace {

class Edge : public ::testing::Test {
protected:
    fs::path dir;
    kdos::Config cfg;

    void SetUp() override
    {
        dir = fs::temp_directory_path() /
              ("kestrane-edge-" + std::to_string(getpid()) + "-" +
               ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(dir);
        fs::create_directories(dir);
        fs::copy_file(KESTRANE_COM, dir / "KESTRANE.COM");
        fs::copy_file(fs::path(KDOS_PROGRAM_DIR) / "REPORT.COM", dir / "REPORT.COM");
        cfg.drives['C'] = dir.string();
    }
    void TearDown() override { fs::remove_all(dir); }
};

// DOS's FCB parse refuses the drive letter of both arguments (FFh); the
// child is loaded and starts all the same, with the arguments in its tail.
TEST_F(Edge, InvalidDrivesInTheArgumentsStillLoad)
{
    kdos::Machine m(cfg);
    const kdos::RunResult r = m.run("C:\\KESTRANE.COM", "REPORT Q:FILE.TXT R:X /E05");
    EXPECT_EQ(r.exit_code, 5);
    const std::string& t = m.transcript();
    EXPECT_EQ(t.find("ERROR"), std::string::npos) << t;
    EXPECT_NE(t.find("TAIL=13 [Q:FILE.TXT R:X /E05]"), std::string::npos) << t;
}

}  // namespace
