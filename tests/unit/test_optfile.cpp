// Option files inside the image: ParseOptions on command lines that name
// files on drive D:, with OptionFlags and the console output checked.
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "constants.h"
#include "support.h"

namespace fs = std::filesystem;
using kdos::Far;
using namespace kt::text;

namespace {

enum : uint8_t {
    R = OPT_REPORT, P = OPT_PAUSE, N = OPT_NOPAUSE, E = OPT_ENVLOW,
    Z = OPT_ZEROENV, D = OPT_NOAUTOEXEC, F = OPT_FCBDRIVE, S = OPT_FAKESTUB,
};

std::string Processing(const std::string& name) { return REP + "Processing option file " + name + " \r\n"; }
std::string Missing(const std::string& name) { return WARN + "Missing or invalid option file " + name + " \r\n"; }
std::string Effective(const std::string& section) { return REP + "Effective section is [" + section + "]\r\n"; }
std::string Overflow(int line) { return REP + "Line length overflow at line #" + std::to_string(line) + "\r\n"; }
std::string Unknown(int line, const std::string& text)
{
    return WARN + "Unknown option on line #" + std::to_string(line) + "\r\n" + REP + "{" + text + "} is invalid\r\n";
}

// An INT 21h hook for the tests, its code at seg:0010h of a scratch block,
// its data below: 0000 the previous vector; 0004 reads left until the one
// that fails (0: none fails); 0006 the List of Lists word at 20h when the
// last open was made; 0008 number of opens.
const char* const HOOK = R"(
        cmp ah, 3Dh
        jne read
        inc word [cs:8]
        push es
        push bx
        push ax
        mov ah, 52h
        pushf
        call far [cs:0]
        mov ax, [es:bx+20h]
        mov [cs:6], ax
        pop ax
        pop bx
        pop es
        jmp chain
read:   cmp ah, 3Fh
        jne chain
        cmp word [cs:4], 0
        je chain
        dec word [cs:4]
        jnz chain
        mov ax, 5               ; access denied
        stc
        retf 2
chain:  jmp far [cs:0]
)";

// A hook that makes the size measurement (42h from the end) report
// `measured` bytes, the word at seg:0004, and leaves the file pointer there.
const char* const MEASURE = R"(
        cmp ax, 4202h
        jne chain
        mov al, 0
        xor cx, cx
        mov dx, [cs:4]
chain:  jmp far [cs:0]
)";

class OptFile : public ::testing::Test {
protected:
    fs::path dir = kt::temp_dir();
    std::unique_ptr<kdos::Image> img;
    uint16_t hook = 0;

    void File(const std::string& name, const std::string& content) { kt::write_file((dir / name).string(), content); }

    kdos::Config Cfg(const std::string& config = "")
    {
        kdos::Config cfg;
        cfg.drives['D'] = dir.string();
        if (!config.empty())
            cfg.env.push_back("CONFIG=" + config);
        return cfg;
    }

    kdos::Image& Boot(const kdos::Config& cfg)
    {
        img = std::make_unique<kdos::Image>(cfg, kt::image_setup());
        img->write8("ConsoleState", 1, offsetof(ConsoleStateRecord, bannerShown));  // banner already shown
        // The DOS version as the main sequence's probe leaves it before
        // the first line is parsed (the sections and the drive counts
        // depend on it).
        img->call("ProbeDosVersion");
        return *img;
    }
    kdos::Image& Boot(const std::string& config = "") { return Boot(Cfg(config)); }

    uint16_t Parse(const std::string& line)
    {
        return (uint16_t)img->call("ParseOptions", {img->put_far(line + "\r").packed(), img->sym("MainTableSet")});
    }
    uint8_t Flags() const { return img->read8("OptionFlags"); }

    // Puts a hook in front of INT 21h, with `word` at its offset 4;
    // returns its segment.
    uint16_t Hook(uint16_t word, const char* source = HOOK)
    {
        const std::string code = kt::nasm(source);
        Far block = img->alloc(code.size() + 0x30);
        uint32_t linear = (block.linear() + 15) & ~15u;
        hook = uint16_t(linear >> 4);
        kdos::Machine& m = img->machine();
        m.write(linear + 0x10, code.data(), code.size());
        m.write32(hook, 0, m.vector(0x21).packed());
        m.write16(hook, 4, word);
        m.write16(hook, 6, 0);
        m.write16(hook, 8, 0);
        m.set_vector(0x21, Far{hook, 0x10});
        return hook;
    }
    uint16_t CountsAtOpen() const { return img->machine().read16(hook, 6); }
    uint16_t Counts() const
    {
        Far lol = img->machine().list_of_lists();
        return img->machine().read16(lol.seg, uint16_t(lol.off + offsetof(::ListOfLists, blockDevices)));
    }
};

TEST_F(OptFile, EmptyFileIsOnlyReported)
{
    File("E.TXT", "");
    Boot();
    Parse("/R /@D:\\E.TXT");
    EXPECT_EQ(img->output(), Processing("D:\\E.TXT"));
    EXPECT_EQ(Flags(), R);
}

TEST_F(OptFile, MissingFileWarnsAndSetsReport)
{
    Boot();
    Parse("/@D:\\NONE.TXT");
    EXPECT_EQ(img->output(), Missing("D:\\NONE.TXT"));
    EXPECT_EQ(Flags(), R);
}

// A file of `size` bytes: comment lines, then the line P at its very end.
std::string FileOfSize(size_t size)
{
    std::string s;
    while (s.size() + 64 + 3 <= size)
        s += ";" + std::string(61, 'x') + "\r\n";
    s += std::string(size - 3 - s.size(), ' ');
    return s + "P\r\n";
}

TEST_F(OptFile, SizeLimit)
{
    struct Case {
        size_t size;
        bool read;
    } cases[] = {{65408, true}, {65409, false}, {70000, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.size);
        File("BIG.TXT", FileOfSize(c.size));
        ASSERT_EQ(fs::file_size(dir / "BIG.TXT"), c.size);
        Boot();
        Parse("/R /@D:\\BIG.TXT");
        EXPECT_EQ(img->output(), Processing("D:\\BIG.TXT") + (c.read ? "" : Missing("D:\\BIG.TXT")));
        EXPECT_EQ(Flags(), c.read ? R | P : R);
    }
}

TEST_F(OptFile, LongLinesAndLineNumbers)
{
    struct Case {
        const char* what;
        std::string content;
        std::string output;  // after the processing line
        uint8_t flags;
    } cases[] = {
        // The CR is the 127th byte, its LF starts the next piece.
        {"126 characters", std::string(125, ' ') + "P\r\nX\r\n", Unknown(2, "X"), R | P},
        {"127 characters", std::string(126, ' ') + "P\r\nX\r\n", Overflow(1) + Unknown(2, "X"), R | P},
        {"cut between two options", std::string(125, ' ') + "EZ\r\n\r\nX\r\n",
         Overflow(1) + Unknown(3, "X"), R | E | Z},
        {"253 characters", std::string(252, ' ') + "P\r\nX\r\n", Overflow(1) + Overflow(1) + Unknown(2, "X"),
         R | P},
        // The same with LF line ends.
        {"126 characters, LF", std::string(125, ' ') + "P\nX\n", Unknown(2, "X"), R | P},
        {"127 characters, LF", std::string(126, ' ') + "P\nX\n", Overflow(1) + Unknown(2, "X"), R | P},
        {"253 characters, LF", std::string(252, ' ') + "P\nX\n", Overflow(1) + Overflow(1) + Unknown(2, "X"), R | P},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        File("L.TXT", c.content);
        Boot();
        Parse("/R /@D:\\L.TXT");
        EXPECT_EQ(img->output(), Processing("D:\\L.TXT") + c.output);
        EXPECT_EQ(Flags(), c.flags);
    }
}

// A line ends at CR LF, at a lone LF or at a lone CR, each line with a
// number of its own; the line X is the fourth in every file.
TEST_F(OptFile, LineEnds)
{
    struct Case {
        const char* what;
        std::string content;
    } cases[] = {
        {"CR LF", "E\r\n\r\nP\r\nX\r\nZ\r\n"},
        {"LF", "E\n\nP\nX\nZ\n"},
        {"CR", "E\r\rP\rX\rZ\r"},
        {"mixed", "E\n\r\nP\nX\r\nZ\n"},
        {"LF, the last line without an end", "E\n\nP\nX\nZ"},
        {"CR LF, the last line without an end", "E\r\n\r\nP\r\nX\r\nZ"},
        {"LF LF after CR LF", "E\r\n\nP\r\nX\nZ"},
        // A CR LF pair split between two reads counts once.
        {"CR as the 127th byte", std::string(125, ' ') + "E\r\n\nP\nX\nZ\n"},
        {"LF as the 127th byte", std::string(125, ' ') + "E\n\nP\nX\nZ\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        File("L.TXT", c.content);
        Boot();
        Parse("/R /@D:\\L.TXT");
        EXPECT_EQ(img->output(), Processing("D:\\L.TXT") + Unknown(4, "X"));
        EXPECT_EQ(Flags(), R | E | P | Z);
    }
}

// The file is read no further than the size measured at the start, even
// when the reads would give more: a device, whose size measures 0, gives
// no line at all.
TEST_F(OptFile, ReadsStopAtTheMeasuredSize)
{
    File("M.TXT", "E\r\nP\r\nZ\r\n");
    struct Case {
        uint16_t measured;
        uint8_t flags;
    } cases[] = {
        {0, R},              // a device
        {3, R | E},          // the first line and its end
        {4, R | E | P},      // one byte of the second line
        {9, R | E | P | Z},  // the whole file
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.measured);
        Boot();
        Hook(c.measured, MEASURE);
        Parse("/R /@D:\\M.TXT");
        EXPECT_EQ(img->output(), Processing("D:\\M.TXT"));
        EXPECT_EQ(Flags(), c.flags);
    }
}

TEST_F(OptFile, LastLineWithoutLineEnd)
{
    struct Case {
        const char* what;
        std::string content;
        uint8_t flags;
    } cases[] = {
        {"single byte", "E\r\nP", R | E | P},
        {"end-of-file mark", "E\r\n\x1A", R | E},
        {"two characters", "E\r\nPZ", R | E | P | Z},
        {"the only line", "PZ", R | P | Z},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        File("T.TXT", c.content);
        Boot();
        Parse("/R /@D:\\T.TXT");
        EXPECT_EQ(img->output(), Processing("D:\\T.TXT"));
        EXPECT_EQ(Flags(), c.flags);
    }
}

TEST_F(OptFile, OuterLineGoesOnAfterTheFile)
{
    File("O.TXT", "E\r\n; a comment stops its line only\r\nZ ; and this\r\n");
    Boot();
    EXPECT_EQ(Parse("/@D:\\O.TXT /P PROG ARG"), 4 + 3);
    EXPECT_EQ(img->bytes("TokenBuffer", 10), (std::vector<uint8_t>{'P', 'R', 'O', 'G', 0, 3, 'A', 'R', 'G', 0x0D}));
    EXPECT_EQ(Flags(), E | Z | P);
    EXPECT_EQ(img->read16("OptionLineNumber"), 3);
}

TEST_F(OptFile, NoNestedFiles)
{
    File("A.TXT", "@D:\\B.TXT\r\nP\r\n");
    File("B.TXT", "Z\r\n");
    Boot();
    Parse("/R /@D:\\A.TXT");
    EXPECT_EQ(img->output(), Processing("D:\\A.TXT"));
    EXPECT_EQ(Flags(), R | P);
}

TEST_F(OptFile, ReadFailureKeepsEarlierLines)
{
    File("F.TXT", "P\r\n" + std::string(200, ';') + "\r\nZ\r\n");
    Boot();
    Hook(2);
    EXPECT_EQ(Parse("/R /@D:\\F.TXT PROG ARG"), 4 + 3);
    EXPECT_EQ(img->output(), Processing("D:\\F.TXT") + Missing("D:\\F.TXT"));
    EXPECT_EQ(Flags(), R | P);
    EXPECT_EQ(img->bytes("TokenBuffer", 10), (std::vector<uint8_t>{'P', 'R', 'O', 'G', 0, 3, 'A', 'R', 'G', 0x0D}));
}

// Which lines apply, by the CONFIG value and the headers.
TEST_F(OptFile, Sections)
{
    const std::string fallbackFirst =
        "E\r\n[ALL OTHERS]\r\nP\r\n[NET]\r\nZ\r\n[ALL OTHERS]\r\nF\r\n[OTHER]\r\nS\r\n";
    struct Case {
        const char* config;
        std::string content;
        uint8_t flags;
        std::string reports;
    } cases[] = {
        {"", fallbackFirst, R | E | P | F, Effective("ALL OTHERS") + Effective("ALL OTHERS")},
        {"NET", fallbackFirst, R | E | P | Z, Effective("ALL OTHERS") + Effective("NET")},
        {"net", fallbackFirst, R | E | P | Z, Effective("ALL OTHERS") + Effective("NET")},
        {"NET", "[NET]\r\nZ\r\n[ALL OTHERS]\r\nP\r\n", R | Z, Effective("NET")},
        {"NET", "[net]\r\nZ\r\n[Net]\r\nS\r\n[ALL OTHERS]\r\nP\r\n", R | P, Effective("ALL OTHERS")},
        {"net", "[net]\r\nZ\r\n[Net]\r\nS\r\n[ALL OTHERS]\r\nP\r\n", R | Z | S, Effective("net") + Effective("Net")},
        {"", "[all others]\r\nP\r\n[ALL OTHER]\r\nZ\r\n[ALL OTHERS]\r\nS\r\n", R | S, Effective("ALL OTHERS")},
        {"OTHER", "[OTHER]\r\n; counts as the first line\r\nP\r\n[X]\r\nE\r\n[OTHER]\r\nZ\r\n", R | P | Z,
         Effective("OTHER") + Effective("OTHER")},
        {"NETWORK", fallbackFirst, R | E | P | F, Effective("ALL OTHERS") + Effective("ALL OTHERS")},
        // A header behind 126 blanks starts the line's second piece; the
        // blanks of the first are taken as part of the header, and no line
        // under [NET] has applied yet.
        {"NET", "[NET]\r\n" + std::string(126, ' ') + "[OTHER]\r\nP\r\n[NET]\r\nZ\r\n", R | Z,
         Overflow(2) + Effective("NET")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string("CONFIG=") + c.config + " file " + c.content);
        File("S.TXT", c.content);
        Boot(c.config);
        Parse("/R /@D:\\S.TXT");
        EXPECT_EQ(img->output(), Processing("D:\\S.TXT") + c.reports);
        EXPECT_EQ(Flags(), c.flags);
    }
}

TEST_F(OptFile, SectionCarriesIntoTheNextFile)
{
    File("A.TXT", "[NET]\r\nZ\r\n");
    File("B.TXT", "P\r\n[ALL OTHERS]\r\nE\r\n");
    struct Case {
        const char* config;
        uint8_t flags;
        std::string inFirst, inSecond;  // reports while each file is read
    } cases[] = {
        {"NET", R | Z | P, Effective("NET"), ""},
        {"", R | E, "", Effective("ALL OTHERS")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.config);
        Boot(c.config);
        Parse("/R /@D:\\A.TXT /@D:\\B.TXT");
        EXPECT_EQ(img->output(), Processing("D:\\A.TXT") + c.inFirst + Processing("D:\\B.TXT") + c.inSecond);
        EXPECT_EQ(Flags(), c.flags);
    }
}

TEST_F(OptFile, HeaderOnTheCommandLine)
{
    File("F.TXT", "Z\r\n[ALL OTHERS]\r\nP\r\n");
    struct Case {
        const char* config;
        uint8_t flags;
    } cases[] = {{"NET", R | Z}, {"", R | P}, {"OTHER", R | P}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.config);
        Boot(c.config);
        Parse("/R /[NET]");
        Parse("/@D:\\F.TXT");
        EXPECT_EQ(Flags(), c.flags);
    }
}

// The drive counts of the List of Lists: raised for the open from DOS 6
// on, and put back after it.
TEST_F(OptFile, DriveCountsAroundTheOpen)
{
    struct Case {
        uint8_t major;
        bool opened;
        uint16_t atOpen;
    } cases[] = {{6, true, 0x0606}, {7, true, 0x0606}, {5, false, 0x0302}};
    for (const Case& c : cases) {
        SCOPED_TRACE(int(c.major));
        kdos::Config cfg;
        cfg.dos_major = c.major;
        cfg.dos_minor = 0;
        cfg.drives['F'] = dir.string();  // blocks for A: to F:
        cfg.lol_block_devices = 2;
        cfg.lol_lastdrive = 3;
        File("O.TXT", "P\r\n");
        Boot(cfg);
        Hook(0);
        Parse("/@F:\\O.TXT");
        EXPECT_EQ(CountsAtOpen(), c.atOpen);
        EXPECT_EQ(Counts(), 0x0302);
        EXPECT_EQ(Flags() & P, c.opened ? P : 0);
        EXPECT_EQ(img->output(), c.opened ? "" : Missing("F:\\O.TXT"));
    }
}

TEST_F(OptFile, LongDriveParameterBlockChain)
{
    struct Case {
        int blocks;  // 0: a block that names itself as the next one
        uint16_t atOpen;
    } cases[] = {{26, 0x1A1A}, {0, 0x1B1B}, {27, 0x1B1B}, {3, 0x0403}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.blocks);
        kdos::Config cfg = Cfg();
        cfg.lol_block_devices = 2;
        cfg.lol_lastdrive = 4;  // A: to D:
        File("O.TXT", "P\r\n");
        Boot(cfg);
        kdos::Machine& m = img->machine();
        int n = c.blocks ? c.blocks : 1;
        Far chain = img->alloc(n * 0x20);
        for (int i = 0; i < n; ++i) {
            uint16_t off = uint16_t(chain.off + i * 0x20);
            bool last = i + 1 == n;
            uint16_t next = c.blocks == 0 ? off : last ? 0xFFFF : uint16_t(off + 0x20);
            m.write16(chain.seg, uint16_t(off + offsetof(DpbLink, next.offset)), next);
            m.write16(chain.seg, uint16_t(off + offsetof(DpbLink, next.segment)), chain.seg);
        }
        Far lol = m.list_of_lists();
        m.write32(lol.seg, lol.off, chain.packed());
        Hook(0);
        Parse("/@D:\\O.TXT");
        EXPECT_EQ(CountsAtOpen(), c.atOpen);
        EXPECT_EQ(Counts(), 0x0402);
        EXPECT_EQ(Flags(), P);
    }
}

}  // namespace
