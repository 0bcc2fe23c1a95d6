// An option file, once opened, is closed again whatever became of it: read
// to its end, empty, or refused for its size.  The utility's job file table
// has no handle left open after the parse.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support.h"

namespace {

TEST(OptionFileHandles, ClosedAfterEveryOutcome)
{
    const std::string dir = kt::temp_dir();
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
        kt::write_file(dir + "/OPT.TXT", c.content);
        kdos::Config cfg;
        cfg.drives['D'] = dir;
        kdos::Image img(cfg, kt::image_setup());
        kdos::Machine& m = img.machine();
        ASSERT_GT(m.read16(img.seg(), offsetof(::Psp, handleCount)), 5);
        ASSERT_EQ(kt::open_handles(m, img.seg()), std::vector<uint16_t>());
        img.call("ParseOptions", {img.put_far("/R /@D:\\OPT.TXT PROG\r").packed(), img.sym("MainTableSet")});
        EXPECT_NE(img.output().find(c.shown), std::string::npos) << img.output();
        EXPECT_EQ(kt::open_handles(m, img.seg()), std::vector<uint16_t>());
    }
}

}  // namespace
