// An option file, once opened, is closed again whatever became of it: read
// to its end, empty, or refused for its size.  The utility's job file table
// has no handle left open after the parse.
#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "image.h"

namespace fs = std::filesystem;

namespace {

TEST(OptionFileHandles, ClosedAfterEveryOutcome)
{
    const fs::path dir = fs::temp_directory_path() / ("kestrane-handles-" + std::to_string(getpid()));
    fs::create_directories(dir);
    struct Cleanup {
        fs::path p;
        ~Cleanup() { fs::remove_all(p); }
    } cleanup{dir};
    struct Case {
        const char* what;
        std::string content;
        const char* shown;  // a text the run must show
    } cases[] = {
        {"read to the end", "P\r\n[X]\r\nZ\r\n", "Processing option file"},
        {"empty", "", "Processing option file"},
        {"too large", std::string(65409, ';'), "Missing or invalid option file"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::ofstream(dir / "OPT.TXT", std::ios::binary) << c.content;
        kdos::Config cfg;
        cfg.drives['D'] = dir.string();
        kdos::ImageSetup s;
        s.com = KESTRANE_COM;
        s.elf = KESTRANE_ELF;
        kdos::Image img(cfg, s);
        kdos::Machine& m = img.machine();
        const kdos::Far jft{m.read16(img.seg(), 0x36), m.read16(img.seg(), 0x34)};
        const uint16_t handles = m.read16(img.seg(), 0x32);
        ASSERT_GT(handles, 5);
        ASSERT_EQ(m.read8(jft.seg, uint16_t(jft.off + 5)), 0xFF);
        img.call("ParseOptions", {img.put_far("/R /@D:\\OPT.TXT PROG\r").packed(), img.sym("MainTableSet")});
        EXPECT_NE(img.output().find(c.shown), std::string::npos) << img.output();
        for (uint16_t h = 5; h < handles; ++h)
            EXPECT_EQ(m.read8(jft.seg, uint16_t(jft.off + h)), 0xFF) << "handle " << h;
    }
}

}  // namespace
