// Finding the program file and building full paths, inside the real image,
// over host folders that stand for drives C, D and E.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "support.h"

namespace fs = std::filesystem;

namespace {

// Drives C, D and E as folders, with C:\WORK and D:\WORK the current
// directories.
struct Drives {
    // This initialiser runs before the constructor body, which builds its paths on root.
    fs::path root = kt::temp_dir();
    Drives()
    {
        // FOO exists as .EXE in the current directory and as .COM in C:\BIN, so the order of the
        // search shows in its result. DEE.COM lies on two drives to show which one a drive letter
        // picks. The two README files only make D:\WORK and E:\Y exist.
        for (const char* f : {"C/WORK/FOO.EXE", "C/BIN/FOO.COM", "C/BIN/DEE.COM", "C/WORK/DIR.X/BAR.EXE",
                              "C/WORK/BIN/REL.COM", "C/WORK/RUN.BAT", "C/BIN/RUN.BAT", "D/WORK/README",
                              "D/TOOLS/DEE.COM", "E/TOOLS/ROOT.COM", "E/Y/README"}) {
            fs::create_directories((root / f).parent_path());
            kt::write_file((root / f).string(), "x");
        }
    }
    kdos::Config Config(std::vector<std::string> env) const
    {
        kdos::Config cfg;
        for (char d : {'C', 'D', 'E'})
            cfg.drives[d] = (root / std::string(1, d)).string();
        // E has no entry, so paths relative to E start at its root: FullPaths expects "E:." to
        // become "E:\".
        cfg.current_dir = {{'C', "WORK"}, {'D', "WORK"}};
        cfg.env = std::move(env);
        return cfg;
    }
};

kdos::ImageSetup ImageFor()
{
    kdos::ImageSetup s = kt::image_setup();
    s.dos_program = "K:\\KESTRANE.COM";
    return s;
}

// gtest constructs the fixture anew for each test, so no test sees files left by another.
struct PathSearch : ::testing::Test {
    Drives drives;
};

TEST_F(PathSearch, CandidateLoop)
{
    const std::string longElement = "C:\\" + std::string(300, 'X');
    struct Case {
        const char* name;
        std::vector<std::string> env;
        const char* execName;
        bool accepted;
    } cases[] = {
        {"FOO", {"PATH=C:\\BIN"}, "C:\\BIN\\FOO.COM", true},  // .COM on PATH before .EXE here
        {"FOO", {}, "C:\\WORK\\FOO.EXE", true},
        {"FOO.EXE", {"PATH=C:\\BIN"}, "C:\\WORK\\FOO.EXE", true},
        {"DIR.X\\BAR", {}, "C:\\WORK\\DIR.X\\BAR.EXE", true},
        {"foo", {"PATH=c:\\bin"}, "C:\\BIN\\FOO.COM", true},
        {"FOO", {"PATH=C:\\DOS;;C:\\BIN;"}, "C:\\BIN\\FOO.COM", true},
        {"REL", {"PATH=BIN"}, "C:\\WORK\\BIN\\REL.COM", true},
        {"D:DEE", {"PATH=C:\\BIN;D:\\TOOLS"}, "D:\\TOOLS\\DEE.COM", true},
        {"\\TOOLS\\ROOT", {"PATH=C:\\BIN;E:\\Y"}, "E:\\TOOLS\\ROOT.COM", true},
        {"FOO", {"COMSPEC=C:\\COMMAND.COM", "Path=C:\\BIN"}, "C:\\BIN\\FOO.COM", true},
        {"FOO", {"PATH=" + longElement + ";C:\\BIN"}, "C:\\BIN\\FOO.COM", true},
        {"RUN.BAT", {"PATH=C:\\BIN"}, "RUN.BAT", false},
        {"Q:FOO", {"PATH=C:\\BIN"}, "Q:FOO.EXE", false},
        {"NOSUCH", {"PATH=C:\\BIN"}, "NOSUCH.EXE", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name + (c.env.empty() ? std::string() : " " + c.env.back()));
        kdos::Image img(drives.Config(c.env), ImageFor());
        img.write_bytes("ProgramSpec", std::string(c.name) + std::string("\0\0\r", 3));
        // The command line at 80h of our PSP, which the entry prompt
        // offers, is no DTA of the search: the search leaves it as it was.
        const uint32_t tail = uint32_t(img.seg()) * 16 + 0x80;
        const auto before = img.machine().read(tail, 128);
        img.call("CandidateLoop");
        EXPECT_EQ(img.string_at(img.sym("ExecName")), c.execName);
        EXPECT_EQ(img.machine().read(tail, 128), before);
        // FindProgramFile answers the same for the name it was given.
        img.write_bytes("ExecName", std::string(c.execName) + '\0');
        EXPECT_EQ((img.call("FindProgramFile", {img.sym("ExecName")}) & 0xFF) != 0, c.accepted);
    }
}

TEST_F(PathSearch, ANameWithoutRoomForItsExtensionIsNotSought)
{
    // 251 characters, ".COM" and the zero fill ExecName; a longer name,
    // with a type or without, names no file and leaves ExecName empty.
    // Nothing behind ExecName changes.  (None of these is found: the full
    // paths do not fit.)
    const std::string guard(16, '\xEE');
    // ExecName has 256 bytes: 251 + 4 + 1. The limit applies to the name as given, so 251 letters
    // plus ".COM" are refused, though those 255 characters and a zero would fit.
    struct Case {
        std::string name, execName;
    } cases[] = {
        {std::string(251, 'A'), std::string(251, 'A') + ".EXE"},
        {std::string(247, 'A') + ".COM", std::string(247, 'A') + ".COM"},
        {std::string(252, 'A'), ""},
        {std::string(255, 'A'), ""},
        {std::string(251, 'A') + ".COM", ""},
    };
    // The cases share one image, so ExecName still holds the previous name when a too long one
    // arrives. The empty result therefore shows that the call clears it.
    kdos::Image img(drives.Config({"PATH=C:\\BIN"}), ImageFor());
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.name.size()) + " characters");
        img.write_bytes("ProgramSpec", c.name + std::string("\0\0\r", 3));
        img.write_bytes("ExecName", guard, 256);
        img.call("CandidateLoop");
        EXPECT_EQ(img.string_at(img.sym("ExecName"), 257), c.execName);
        const std::vector<uint8_t> behind = img.bytes("ExecName", 16, 256);
        EXPECT_EQ(std::string(behind.begin(), behind.end()), guard);
    }
}

TEST_F(PathSearch, FirstCandidateOfAnInvalidDrive)
{
    kdos::Image img(drives.Config({}), ImageFor());
    img.write_bytes("ProgramSpec", std::string("Q:FOO\0\0\r", 8));
    img.call("CandidateLoop");
    // Q has no current directory, so the name is placed at the root. The type is .EXE, as in the
    // ExecName of a search that fails, although .COM is tried first.
    EXPECT_EQ(img.string_at(img.sym("FirstCandidate")), "Q:\\FOO.EXE");
}

TEST_F(PathSearch, EmptyFloppyOnPathIsPassedOverWithoutAQuestion)
{
    kdos::Config cfg = drives.Config({"PATH=A:\\;C:\\BIN"});
    cfg.not_ready = {'A'};
    kdos::Image img(cfg, ImageFor());
    img.machine().set_vector(0x24, kdos::Far{img.seg(), img.sym("FailCriticalError")});
    img.write_bytes("ExecName", std::string("FOO.COM\0", 8));
    EXPECT_NE(img.call("FindProgramFile", {img.sym("ExecName")}) & 0xFF, 0u);  // found
    EXPECT_EQ(img.string_at(img.sym("ExecName")), "C:\\BIN\\FOO.COM");
    EXPECT_EQ(img.output(), "");
}

TEST_F(PathSearch, FullPaths)
{
    struct Case {
        std::string name, directory, full;
    } cases[] = {
        {"C:\\A\\..\\..\\B", "", "C:\\B"},
        {"C:\\A\\.\\B", "", "C:\\A\\B"},
        {"C:\\A\\..", "", "C:\\"},
        {"C:.", "", "C:\\WORK"},
        {"E:.", "", "E:\\"},
        {"c:/a/b", "", "C:\\A\\B"},
        {"FOO", "", "C:\\WORK\\FOO"},
        {"..\\FOO", "", "C:\\FOO"},
        {"FOO;BAR", "", "C:\\WORK\\FOO"},
        {"Q:FOO", "", "Q:\\FOO"},
        {"FOO.COM", "\\\\SERVER\\SHARE\\BIN", "\\\\SERVER\\SHARE\\BIN\\FOO.COM"},
        {"\\\\SRV\\X\\..\\Y", "C:\\BIN", "\\\\SRV\\Y"},
        {"FOO", "C:\\BIN\\", "C:\\BIN\\FOO"},
        {"D:FOO", "C:\\BIN", "D:\\WORK\\FOO"},
        {"D:FOO", "D:\\TOOLS", "D:\\TOOLS\\FOO"},
        {"\\TOOLS\\FOO", "E:\\Y", "E:\\TOOLS\\FOO"},
        {"\\TOOLS\\FOO", "", "C:\\TOOLS\\FOO"},
        {"C:\\" + std::string(252, 'N'), "", "C:\\" + std::string(252, 'N')},  // 255 characters
        {"C:\\" + std::string(253, 'N'), "", ""},                            // one too many
        {std::string(247, 'N'), "", "C:\\WORK\\" + std::string(247, 'N')},
        {std::string(248, 'N'), "", ""},
        {std::string(200, 'N'), "C:\\" + std::string(60, 'D'), ""},
    };
    kdos::Image img(drives.Config({}), ImageFor());
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name + " in " + c.directory);
        // The filler is not zero, so an empty result proves that the routine wrote the terminator
        // itself.
        const uint16_t out = img.put(std::string(300, '\xEE'));
        img.call("MakeFullPath", {out, img.put(c.name + '\0'), img.put(c.directory + '\0')});
        EXPECT_EQ(img.string_at(out, 300), c.full);
        // The output buffer counts as 256 bytes; the other 44 of the 300 must keep their filler.
        const auto past = img.machine().read(kdos::Far{img.seg(), uint16_t(out + 256)}.linear(), 44);
        EXPECT_EQ(std::vector<uint8_t>(44, 0xEE), past);
    }
}

TEST_F(PathSearch, PathDirectories)
{
    kdos::Image img(drives.Config({"PATH=\\\\SERVER\\SHARE\\BIN;bin"}), ImageFor());
    const uint16_t out = img.sym("SearchDirectory");
    // Cursor 0 starts at the first element. The result is a far pointer to the rest of PATH,
    // segment in the high word, to be passed to the next call.
    uint32_t cursor = img.call("NextPathDirectory", {out, 0});
    EXPECT_EQ(img.string_at(out), "\\\\SERVER\\SHARE\\BIN");
    ASSERT_NE(cursor, 0u);
    EXPECT_EQ(img.machine().read_string(uint16_t(cursor >> 16), uint16_t(cursor)), "bin");
    cursor = img.call("NextPathDirectory", {out, cursor});
    EXPECT_EQ(img.string_at(out), "C:\\WORK\\BIN");
    // Zero comes back together with the last directory, so a caller must use the buffer before it
    // stops.
    EXPECT_EQ(cursor, 0u);

    kdos::Image none(drives.Config({"COMSPEC=C:\\COMMAND.COM"}), ImageFor());
    none.write_bytes("SearchDirectory", std::string("KEPT\0", 5));
    // Without a PATH the result is also zero, but the buffer is untouched. Zero alone does not
    // tell the two situations apart.
    EXPECT_EQ(none.call("NextPathDirectory", {none.sym("SearchDirectory"), 0}), 0u);
    EXPECT_EQ(none.string_at(none.sym("SearchDirectory")), "KEPT");
}

TEST_F(PathSearch, EnvironmentLookup)
{
    kdos::Image img(drives.Config({"COMSPEC=C:\\COMMAND.COM", "Path=C:\\X"}), ImageFor());
    const uint16_t psp = img.seg();
    uint32_t at = img.call("FindEnvironmentEntry", {img.put(std::string("PATH=\0", 6))});
    ASSERT_NE(at, 0u);
    EXPECT_EQ(uint16_t(at >> 16), img.machine().read16(psp, offsetof(::Psp, environment)));
    EXPECT_EQ(img.machine().read_string(uint16_t(at >> 16), uint16_t(at)), "Path=C:\\X");
    EXPECT_EQ(img.call("FindEnvironmentEntry", {img.put(std::string("PATHS=\0", 7))}), 0u);

    // A string whose zero lies at 7FFDh still counts; at 7FFEh the
    // environment has run out.
    kdos::Machine& m = img.machine();
    const uint32_t block = m.dos_alloc(0x800);
    ASSERT_FALSE(block & 0x10000);
    const uint16_t env = uint16_t(block);
    m.write16(psp, offsetof(::Psp, environment), env);
    for (uint16_t end : {0x7FFD, 0x7FFE}) {
        SCOPED_TRACE(end);
        std::vector<uint8_t> strings(0x8000, 'A');
        std::copy_n("PATH=", 5, strings.begin());
        strings[end] = 0;
        strings[end + 1] = 0;
        m.write(uint32_t(env) << 4, strings.data(), strings.size());
        const uint32_t found = img.call("FindEnvironmentEntry", {img.put(std::string("PATH=\0", 6))});
        EXPECT_EQ(found, end == 0x7FFD ? uint32_t(env) << 16 : 0u);
    }
    // The lookup stops at the first match: strings after it that do not
    // end do not undo it (the CONFIG lookup, which needs the whole
    // environment to end, walks it to the end first).
    {
        std::vector<uint8_t> strings(0x8000, 'A');
        std::copy_n("X=1\0PATH=C:\\\0", 14, strings.begin());
        m.write(uint32_t(env) << 4, strings.data(), strings.size());
        EXPECT_EQ(img.call("FindEnvironmentEntry", {img.put(std::string("PATH=\0", 6))}), uint32_t(env) << 16 | 4);
        EXPECT_EQ(img.call("FindEnvironmentEntry", {img.put(std::string("PATHS=\0", 7))}), 0u);
    }
    m.write16(psp, offsetof(::Psp, environment), 0);
    EXPECT_EQ(img.call("FindEnvironmentEntry", {img.put(std::string("PATH=\0", 6))}), 0u);
}

TEST_F(PathSearch, Folding)
{
    kdos::Image img(drives.Config({}), ImageFor());
    // "{" and "`" border the range a-z and must stay unchanged, as must 84h, which is outside
    // ASCII. ";" folds to 0, so it ends a path just as a terminator does.
    const std::pair<uint8_t, uint8_t> folds[] = {{'a', 'A'}, {'z', 'Z'}, {'A', 'A'}, {'/', '\\'}, {';', 0},
                                                 {'{', '{'}, {'`', '`'}, {0x84, 0x84}, {'1', '1'}};
    for (auto [in, out] : folds)
        EXPECT_EQ(img.call("FoldPathChar", {in}) & 0xFF, out) << int(in);

    // A length of 0 counts as unequal. "A;" equals "A" over 2 characters because the folded ";"
    // matches the terminating zero.
    struct Compare {
        std::string a, b;
        uint16_t n;
        bool equal;
    } compares[] = {{"path=", "PATH=", 5, true}, {"c:/x", "C:\\X", 4, true}, {"AB", "AC", 2, false},
                    {"ABX", "ABY", 2, true}, {"A", "A", 0, false}, {"A;", "A", 2, true}};
    for (const Compare& c : compares) {
        const kdos::Far a = img.put_far(c.a + '\0'), b = img.put_far(c.b + '\0');
        EXPECT_EQ(img.call("CompareFolded", {a.packed(), b.packed(), c.n}) != 0, c.equal) << c.a << " " << c.b;
    }

    const uint16_t dst = img.put(std::string(16, '\xEE'));
    img.call("CopyFolded", {dst, img.put(std::string("c:/x;y\0", 7))});
    // Five bytes are written, the last being the zero made from ";". The sixth keeps its filler,
    // so copying stops there and "y" is never reached.
    EXPECT_EQ(img.machine().read(kdos::Far{img.seg(), dst}.linear(), 6),
              (std::vector<uint8_t>{'C', ':', '\\', 'X', 0, 0xEE}));
}

}  // namespace
