// CheckProgramFile: which files may go to EXEC.  The image an MZ header
// describes at its edges (a partial and a whole last page, beyond 64 KB,
// the swapped signature), files too short to hold the header's start, the
// ".BAT" ending, and files it cannot open, which EXEC gets to judge.  No
// handle stays open after any of them.
#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>

#include "constants.h"
#include "support.h"

namespace fs = std::filesystem;

namespace {

// The start of an MZ header, padded to `size` bytes.
std::string Mz(const char* signature, uint16_t lastPage, uint16_t pages, uint32_t size)
{
    std::string f = std::string(signature, 2) + char(lastPage) + char(lastPage >> 8) + char(pages) + char(pages >> 8);
    f.resize(size, '\x90');
    return f;
}

TEST(ProgramFile, WhatMayGoToExec)
{
    const fs::path dir = kt::temp_dir();
    fs::create_directories(dir / "B.BAT");
    struct Case {
        const char* what;
        const char* name;                    // as EXEC would get it
        std::optional<std::string> content;  // none: no such file
        uint8_t result;
    };
    const Case cases[] = {
        {"the image to its last byte (a partial last page)", "D:\\A.EXE", Mz("MZ", 0x25, 3, 1024 + 0x25), LOAD_DONE},
        {"one byte short of it", "D:\\A.EXE", Mz("MZ", 0x25, 3, 1024 + 0x24), LOAD_TRUNCATED},
        {"a whole last page, to its end", "D:\\A.EXE", Mz("MZ", 0, 3, 1536), LOAD_DONE},
        {"a whole last page, one byte short", "D:\\A.EXE", Mz("MZ", 0, 3, 1535), LOAD_TRUNCATED},
        {"more than the image (an overlay behind it)", "D:\\A.EXE", Mz("MZ", 0x25, 3, 5000), LOAD_DONE},
        {"an image beyond 64 KB, whole", "D:\\A.EXE", Mz("MZ", 0, 0x90, 0x12000), LOAD_DONE},
        {"an image beyond 64 KB, one byte short", "D:\\A.EXE", Mz("MZ", 0, 0x90, 0x11FFF), LOAD_TRUNCATED},
        {"the swapped signature, short", "D:\\A.EXE", Mz("ZM", 0, 2, 600), LOAD_TRUNCATED},
        {"an MZ under any extension, short", "D:\\A.OVL", Mz("MZ", 0, 2, 600), LOAD_TRUNCATED},
        {"no MZ: a .COM of one byte", "D:\\A.COM", std::string("\xC3"), LOAD_DONE},
        {"too short for the header's sizes", "D:\\A.EXE", std::string("MZ\x25\x00\x03", 5), LOAD_DONE},
        {"an empty file", "D:\\A.COM", std::string(), LOAD_EMPTY_FILE},
        {"a batch file", "D:\\A.BAT", std::string("\xC3"), LOAD_BATCH_FILE},
        {"a batch file in lower case, empty", "D:\\a.bat", std::string(), LOAD_BATCH_FILE},
        {"BAT without the dot", "D:\\ABAT", std::string("\xC3"), LOAD_DONE},
        {".BAT on the directory, not the file", "D:\\B.BAT\\A.COM", std::string("\xC3"), LOAD_DONE},
        {"no such file", "D:\\A.COM", std::nullopt, LOAD_DONE},
        {"no such batch file", "D:\\A.BAT", std::nullopt, LOAD_DONE},
        {"a directory", "D:\\B.BAT", std::nullopt, LOAD_DONE},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        for (const char* f : {"A.EXE", "A.OVL", "A.COM", "A.BAT", "ABAT", "B.BAT/A.COM"})
            fs::remove(dir / f);
        if (c.content) {
            std::string file = c.name + 3;  // after "D:\"
            for (char& ch : file)
                ch = ch == '\\' ? '/' : char(toupper(ch));
            kt::write_file((dir / file).string(), *c.content);
        }
        kdos::Config cfg;
        cfg.drives['D'] = dir.string();
        kdos::Image img(cfg, kt::image_setup());
        EXPECT_EQ(uint8_t(img.call("CheckProgramFile", {img.put(c.name)})), c.result);
        EXPECT_EQ(kt::open_handles(img.machine(), img.seg()), std::vector<uint16_t>()) << "left open";
    }
}

}  // namespace
