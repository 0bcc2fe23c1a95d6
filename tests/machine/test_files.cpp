// Files on host folders: 29h, find-first and its DTA, handles, current
// drive and directory, List of Lists, and the critical error of a drive
// without a disk.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include "support.h"

namespace {

using kdos::Machine;

// The folder and configuration are built anew for each test, so a test may add drives to cfg or
// delete files without affecting the others.
struct Files : ::testing::Test {
    // Has to be declared before cfg, whose initializer uses it: members are initialized in the
    // order of declaration.
    std::string dir = kt::temp_dir();
    kdos::Config cfg = kt::config_for(dir);
    void SetUp() override {
        // Several tests rely on these contents: the text is 14 bytes long with its CR LF, which
        // the seek test uses as its offset, and PROG.COM is 300 bytes, which the find-first test
        // reads back as the size.
        kt::write_file(dir + "/hello.txt", "Hello, world\r\n");
        kt::write_file(dir + "/PROG.COM", std::string(300, 'x'));
        // Eleven characters before the dot do not fit an 8.3 name, so directory searches are
        // expected to pass over this file.
        kt::write_file(dir + "/toolongname.txt", "invisible");
        mkdir((dir + "/sub").c_str(), 0755);
        kt::write_file(dir + "/sub/Inner.Dat", "12345");
    }
};

// 29h on TEXT with AL = MODE over an FCB preset to 16 bytes of PRESET.
const char* PARSE = R"(
        mov si, text
        mov di, RES + 10h
        mov al, [mode]
        mov ah, 29h
        int 21h
        mov [RES], al
        sub si, text
        mov [RES + 2], si
        mov ax, 4C00h
        int 21h
mode:   db %MODE%
text:   db %TEXT%, 13
)";

TEST_F(Files, ParseFilenameIntoFcb) {
    struct Case {
        uint8_t mode;
        // It goes into a db line unchanged, so it carries its own quotes.
        const char* text;   // NASM string expression
        uint8_t result;
        uint16_t stop;      // SI advance
        const char* fcb;    // drive as hex, then the 11 name characters
    };
    // Mode bit 0 skips leading separators; bits 1, 2 and 3 leave the drive, name or extension
    // alone when the text gives none. So ".ext" with mode 4 keeps the preset E's in the name,
    // while "name." with mode 8 still blanks the extension, because the dot alone counts as giving
    // one. Result 1 means wildcards and FFh an invalid drive, yet "q:x y" still fills in drive 11h
    // (Q is the 17th letter) and stops after 3 characters.
    const Case cases[] = {
        {0x01, "'  foo.txt rest'", 0x00, 9, "00FOO     TXT"},
        {0x01, "';a:*.c'", 0x01, 6, "01????????C  "},
        {0x00, "';foo'", 0x00, 0, "00           "},
        {0x01, "'q:x y'", 0xFF, 3, "11X          "},
        {0x01, "'longfilename.extension/'", 0x00, 22, "00LONGFILEEXT"},
        {0x01, "'a?c.d'", 0x01, 5, "00A?C     D  "},
        {0x01, "'=  b:'", 0x00, 5, "02           "},
        {0x02, "'foo'", 0x00, 3, "EEFOO        "},
        {0x04, "'.ext'", 0x00, 4, "00EEEEEEEEEXT"},
        {0x08, "'name'", 0x00, 4, "00NAME    EEE"},
        {0x08, "'name.'", 0x00, 5, "00NAME       "},
        {0x0E, "''", 0x00, 0, "EEEEEEEEEEEEE"},
    };
    for (const Case& c : cases) {
        std::string body = PARSE;
        // Works on a copy, so the template keeps its placeholders for the next case. The 6 is the
        // length of "%MODE%", and of "%TEXT%" below.
        body.replace(body.find("%MODE%"), 6, std::to_string(c.mode));
        body.replace(body.find("%TEXT%"), 6, c.text);
        // Preset the FCB area with 'E' bytes: only what 29h writes changes.
        body = "mov di, RES + 10h\nmov cx, 16\nmov al, 'E'\nrep stosb\n" + body;
        const kt::Probe p = kt::probe(dir, body, cfg);
        EXPECT_EQ(p.b(0), c.result) << c.text << " mode " << int(c.mode);
        EXPECT_EQ(p.w(2), c.stop) << c.text << " mode " << int(c.mode);
        char drive[4];
        const uint8_t d = p.b(0x10);
        // An untouched drive byte still holds 'E' (45h). It is shown as EE so that it reads like
        // the E's of an untouched name in the expected strings.
        std::snprintf(drive, sizeof drive, "%02X", d == 'E' ? 0xEE : d);
        EXPECT_EQ(drive + p.bytes(0x11, 11), c.fcb) << c.text << " mode " << int(c.mode);
        // RES + 1Ch is offset 0Ch of the FCB at RES + 10h. These four bytes are expected to be
        // zero in every mode, even when drive, name and extension all keep their preset.
        EXPECT_EQ(p.bytes(0x1C, 4), std::string(4, '\0')) << "bytes 0Ch-0Fh are cleared";
    }
}

// Find first with CX = ATTR on PATTERN, then find next until it fails;
// DTA at RES+100h; names found at RES+200h, 16 bytes each; RES = count,
// RES+2 = the last error, RES+4 = the first call's DTA bytes 00h-2Ah at RES+40h.
const char* FIND = R"(
        mov dx, RES + 100h
        mov ah, 1Ah
        int 21h
        mov di, RES + 200h
        mov cx, %ATTR%
        mov dx, pattern
        mov ah, 4Eh
        int 21h
        jc done
        push di
        mov si, RES + 100h
        mov di, RES + 40h
        mov cx, 43
        rep movsb
        pop di
more:   inc word [RES]
        mov si, RES + 100h + 1Eh
        mov cx, 13
        push di
        rep movsb
        pop di
        add di, 16
        mov ah, 4Fh
        int 21h
        jnc more
done:   mov [RES + 2], ax
        mov ax, 4C00h
        int 21h
pattern: db %PATTERN%, 0
)";

// Fills in the template and runs it. The pattern is wrapped in single quotes here, so callers pass
// it bare, and one containing a single quote would not assemble. Without a drive or a leading
// backslash it is searched from the current directory.
kt::Probe find(const std::string& dir, const kdos::Config& cfg, const std::string& pattern, int attr) {
    std::string body = FIND;
    body.replace(body.find("%ATTR%"), 6, std::to_string(attr));
    body.replace(body.find("%PATTERN%"), 9, "'" + pattern + "'");
    return kt::probe(dir, body, cfg);
}

// Reads the names back from guest memory after the program has ended, which works because the
// probe still holds its machine. RES is at offset 400h of the PSP segment, so the list at RES +
// 200h starts at 600h and the second name is at 610h. 13 bytes hold the longest name: 8, a dot, 3
// and the closing zero.
std::vector<std::string> names(const kt::Probe& p) {
    std::vector<std::string> v;
    for (uint16_t i = 0; i < p.w(0); ++i) v.push_back(p.m->read_string(p.psp, uint16_t(0x600 + 16 * i), 13));
    return v;
}

// The DTA is checked in the copy taken right after the first call, since each find-next writes
// over the original.
TEST_F(Files, FindFirstFillsTheDtaWithTheTemplateAndTheEntry) {
    // Attribute 27h admits read-only, hidden, system and archive entries but not directories,
    // which need bit 10h.
    const kt::Probe p = find(dir, cfg, "C:\\*.COM", 0x27);
    ASSERT_EQ(p.w(0), 1);
    EXPECT_EQ(p.b(0x40), 3);                          // drive C:, as in an FCB
    EXPECT_EQ(p.bytes(0x41, 11), "????????COM");     // the template, FCB form
    EXPECT_EQ(p.b(0x40 + 0x15), 0x20);                // archive
    EXPECT_EQ(p.w(0x40 + 0x1A), 300);                 // size
    // 440h is the DTA copy at RES + 40h, and 1Eh is the offset of the name in it.
    EXPECT_EQ(p.m->read_string(p.psp, 0x440 + 0x1E), "PROG.COM");
    EXPECT_EQ(p.w(2), 0x12);                          // then no more files

    // A path without wildcards, in lower case: the template and the name found both come back in
    // upper case, though the host file is Inner.Dat.
    const kt::Probe q = find(dir, cfg, "c:\\sub\\inner.dat", 0x27);
    ASSERT_EQ(q.w(0), 1);
    EXPECT_EQ(q.bytes(0x41, 11), "INNER   DAT");
    EXPECT_EQ(names(q), std::vector<std::string>{"INNER.DAT"});
}

TEST_F(Files, FindFirstMatchesAndFailsAsDosDoes) {
    struct Case { const char* pattern; int attr; std::vector<std::string> found; uint16_t error; };
    // The error column is from the call that ended the search. Once a name was found that is
    // find-next's 12h; with nothing found it is find-first's own 2 for no such file or 3 for no
    // such directory. 37h is 27h with the directory bit added, which is what brings in SUB and the
    // dot entries.
    const Case cases[] = {
        {"C:\\*.*", 0x27, {"HELLO.TXT", "PROG.COM"}, 0x12},      // no directory, no long name
        {"C:\\*.*", 0x37, {"HELLO.TXT", "PROG.COM", "SUB"}, 0x12},
        {"SUB", 0x10, {"SUB"}, 0x12},
        {"SUB", 0x27, {}, 0x02},
        {"C:\\NODIR\\*.*", 0x27, {}, 0x03},
        {"C:\\HELLO.T?T", 0x27, {"HELLO.TXT"}, 0x12},
        {"C:\\TOOLONGNAME.TXT", 0x27, {}, 0x02},              // seen as TOOLONGN.TXT: no such entry
        {"SUB\\*.*", 0x37, {".", "..", "INNER.DAT"}, 0x12},   // a subdirectory lists . and ..
        {"SUB\\*.*", 0x27, {"INNER.DAT"}, 0x12},
    };
    for (const Case& c : cases) {
        const kt::Probe p = find(dir, cfg, c.pattern, c.attr);
        // Whole lists are compared, so the order of the names counts as well.
        EXPECT_EQ(names(p), c.found) << c.pattern;
        EXPECT_EQ(p.w(2), c.error) << c.pattern;
    }
}

TEST_F(Files, HandlesReadSeekAndClose) {
    const kt::Probe p = kt::probe(dir, R"(
        mov dx, name
        mov ax, 3D00h
        int 21h
        mov [RES], ax
        mov bx, ax
        mov ax, 4202h           ; to the end: DX:AX = size
        xor cx, cx
        xor dx, dx
        int 21h
        mov [RES + 2], ax
        mov ax, 4201h           ; back by the size, relative
        mov cx, 0FFFFh
        mov dx, -14
        int 21h
        mov [RES + 4], ax
        mov ah, 3Fh
        mov cx, 5
        mov dx, RES + 10h
        int 21h
        mov [RES + 6], ax
        mov ah, 3Eh
        int 21h
        mov ah, 3Eh             ; twice: invalid handle
        int 21h
        mov [RES + 8], ax
        mov dx, missing
        mov ax, 3D00h
        int 21h
        mov [RES + 0Ah], ax
        mov dx, subdir
        mov ax, 3D00h
        int 21h
        mov [RES + 0Ch], ax
        mov ax, 4C00h
        int 21h
subdir:  db 'C:\SUB', 0
name:    db 'c:\hello.txt', 0
missing: db 'C:\SUB\NONE.TXT', 0
    )", cfg);
    EXPECT_EQ(p.w(0), 5);           // the first free handle after the five standard ones
    EXPECT_EQ(p.w(2), 14);
    // The move is CX:DX = FFFF:FFF2, which is -14 as a 32-bit number; from position 14 it leads
    // back to 0. With CX zero it would be a move forward by 65522.
    EXPECT_EQ(p.w(4), 0);
    EXPECT_EQ(p.w(6), 5);
    // Reading "Hello" confirms that the seek moved the real file position and did not merely
    // return 0.
    EXPECT_EQ(p.bytes(0x10, 5), "Hello");
    // Error 6, from closing a handle that the first 3Eh has already released.
    EXPECT_EQ(p.w(8), 6);
    EXPECT_EQ(p.w(0x0A), 2);
    EXPECT_EQ(p.w(0x0C), 5);        // a directory: access denied
}

TEST_F(Files, CreateWriteAndDelete) {
    const kt::Probe p = kt::probe(dir, R"(
        mov dx, newname
        xor cx, cx
        mov ah, 3Ch
        int 21h
        mov bx, ax
        mov ah, 40h
        mov cx, 5
        mov dx, text
        int 21h
        mov [RES], ax
        mov ah, 3Eh
        int 21h
        mov dx, newname         ; 5Bh refuses a file that exists
        xor cx, cx
        mov ah, 5Bh
        int 21h
        mov [RES + 2], ax
        mov dx, oldname
        mov ah, 41h
        int 21h
        mov dx, oldname
        mov ah, 41h
        int 21h
        mov [RES + 4], ax
        mov ax, 4C00h
        int 21h
newname: db 'sub\new.txt', 0
oldname: db 'C:\HELLO.TXT', 0
text:    db 'abcde'
    )", cfg);
    EXPECT_EQ(p.w(0), 5);
    // Error 50h, file exists. The file has to be there from the 3Ch call for 5Bh to refuse it.
    EXPECT_EQ(p.w(2), 0x50);
    // The second 41h on the same name gives error 2, which shows that the first one removed the
    // file from the guest's view.
    EXPECT_EQ(p.w(4), 2);
    // The guest asked for sub\new.txt: the existing folder is found under its own lower-case name,
    // while the new file gets an upper-case one on the host.
    EXPECT_EQ(kt::read_file(dir + "/sub/NEW.TXT"), "abcde");
    EXPECT_EQ(kt::read_file(dir + "/hello.txt"), "");   // deleted
}

TEST_F(Files, CurrentDriveAndDirectory) {
    cfg.drives['E'] = dir + "/sub";
    const kt::Probe p = kt::probe(dir, R"(
        mov ah, 19h
        int 21h
        mov [RES], al
        mov dx, sub
        mov ah, 3Bh
        int 21h
        mov dx, nodir
        mov ah, 3Bh
        int 21h
        mov [RES + 2], ax
        xor dl, dl
        mov si, RES + 10h
        mov ah, 47h
        int 21h
        mov dl, 7               ; G: does not exist
        mov si, RES + 50h
        mov ah, 47h
        int 21h
        mov [RES + 4], ax
        mov dl, 4               ; select E:
        mov ah, 0Eh
        int 21h
        mov [RES + 6], al
        mov ah, 19h
        int 21h
        mov [RES + 7], al
        mov dl, 6               ; G: is not selected
        mov ah, 0Eh
        int 21h
        mov ah, 19h
        int 21h
        mov [RES + 8], al
        mov ax, 4C00h
        int 21h
sub:    db 'sub', 0
nodir:  db 'C:\NODIR', 0
    )", cfg);
    // 19h and 0Eh count drives from 0 for A:, while 47h counts from 1 and takes 0 as the current
    // drive. So C: is 2 here, and G: is 7 in the 47h call but 6 in the 0Eh call.
    EXPECT_EQ(p.b(0), 2);
    EXPECT_EQ(p.w(2), 3);
    // 410h is RES + 10h. The directory was read after the failed change to C:\NODIR, so this also
    // shows that a failed 3Bh leaves the current directory as it was. 47h returns the path without
    // drive or leading backslash.
    EXPECT_EQ(p.m->read_string(p.psp, 0x410), "SUB");
    // Error 0Fh, invalid drive.
    EXPECT_EQ(p.w(4), 0x0F);
    EXPECT_EQ(p.b(6), 5);    // LASTDRIVE
    EXPECT_EQ(p.b(7), 4);
    // Still E:, because selecting a drive that does not exist leaves the current one in place.
    EXPECT_EQ(p.b(8), 4);
}

TEST_F(Files, ListOfListsAndTheDriveParameterBlockChain) {
    // One version from each side of the DOS 4 change in layout: the link to the next drive
    // parameter block is at 19h from DOS 4 on and at 18h before.
    for (uint8_t major : {6, 3}) {
        kdos::Config c = cfg;
        c.dos_major = major;
        c.dos_minor = major == 3 ? 30 : 22;
        c.drives['D'] = dir;
        Machine m(c);
        const kdos::Far lol = m.list_of_lists();
        // The word just before the List of Lists holds the segment of the first memory control
        // block.
        EXPECT_EQ(m.read16(lol.seg, uint16_t(lol.off - 2)), m.first_mcb());
        EXPECT_EQ(m.read8(lol.seg, uint16_t(lol.off + 0x20)), 4);   // A: to D:
        EXPECT_EQ(m.read8(lol.seg, uint16_t(lol.off + 0x21)), 5);
        const uint16_t next = major >= 4 ? 0x19 : 0x18;
        // Far pointers are stored offset first, so the segment comes from the word 2 bytes further
        // on, here and in the loop.
        kdos::Far dpb{m.read16(lol.seg, uint16_t(lol.off + 2)), m.read16(lol.seg, lol.off)};
        int n = 0;
        // An offset of FFFFh ends the chain. The limit of 30 stops the walk if the links form a
        // loop, so the test fails on the count instead of hanging.
        while (dpb.off != 0xFFFF && n < 30) {
            EXPECT_EQ(m.read8(dpb.seg, dpb.off), n) << "drive number of DPB " << n;
            // Both words are read through the old dpb before the assignment replaces it.
            dpb = kdos::Far{m.read16(dpb.seg, uint16_t(dpb.off + next + 2)), m.read16(dpb.seg, uint16_t(dpb.off + next))};
            ++n;
        }
        EXPECT_EQ(n, 4) << "DOS " << int(major);
    }
}

TEST_F(Files, DriveBeyondLastdriveIsInvalid) {
    cfg.drives['G'] = dir;
    cfg.lol_lastdrive = 5;   // G: is past LASTDRIVE until the byte is raised
    const std::string body = R"(
        mov ah, 52h
        int 21h
        mov al, [raise]
        or al, al
        jz .open
        mov byte [es:bx + 21h], 7
.open:  mov dx, name
        mov ax, 3D00h
        int 21h
        mov [RES], ax
        mov ax, 4C00h
        int 21h
name:   db 'G:\HELLO.TXT', 0
raise:  db %RAISE%
    )";
    std::string low = body, raised = body;
    // Both programs are otherwise identical and run with the same cfg, so any difference in the
    // result comes from the guest writing 7 to the LASTDRIVE byte itself.
    low.replace(low.find("%RAISE%"), 7, "0");
    raised.replace(raised.find("%RAISE%"), 7, "1");
    // Error 3, path not found, while G: lies past LASTDRIVE. In the next probe the 5 is the first
    // free handle, so the open went through.
    EXPECT_EQ(kt::probe(dir, low, cfg).w(0), 3);
    EXPECT_EQ(kt::probe(dir, raised, cfg).w(0), 5);
}

// Opens A:\X with an INT 24h handler that answers the AL values listed at
// `answers` in turn; RES = the open's AX, RES+2 = calls, RES+4 = AX and
// RES+6 = DI the handler saw, RES+8 = the carry.
const char* CRITICAL = R"(
        mov dx, handler
        mov ax, 2524h
        int 21h
        mov dx, name
        mov ax, 3D00h
        int 21h
        mov [RES], ax
        sbb ax, ax
        mov [RES + 8], ax
        mov ax, 4C09h
        int 21h
handler:
        mov [cs:RES + 4], ax
        mov [cs:RES + 6], di
        mov bx, [cs:RES + 2]
        inc word [cs:RES + 2]
        mov al, [cs:answers + bx]
        iret
name:    db 'A:\X', 0
answers: db %ANSWERS%
)";

TEST_F(Files, CriticalErrorOnADriveWithoutDisk) {
    cfg.not_ready.insert('A');
    struct Case { const char* answers; uint16_t calls; bool carry; uint16_t ax; uint8_t exit_type; };
    // The handler uses its call count, before raising it, as the index into answers. For "1, 1, 3"
    // it answers 1, 1 and then 3, so the open is tried again twice and calls ends at 3. A list has
    // to end in an answer other than retry, or the index runs past it.
    const Case cases[] = {
        {"3", 1, true, 0x53, 0},         // fail: error 53h
        {"1, 1, 3", 3, true, 0x53, 0},   // retried twice, then failed
        {"2", 1, false, 0, 2},           // abort: the program ends, type 2
    };
    for (const Case& c : cases) {
        std::string body = CRITICAL;
        body.replace(body.find("%ANSWERS%"), 9, c.answers);
        const kt::Probe p = kt::probe(dir, body, cfg);
        EXPECT_EQ(p.w(2), c.calls) << c.answers;
        EXPECT_EQ(p.w(4), 0x3800) << c.answers;   // AL = drive A:, AH: fail, retry, ignore allowed
        EXPECT_EQ(p.w(6), 0x0002) << c.answers;   // drive not ready
        EXPECT_EQ(p.r.exit_type, c.exit_type) << c.answers;
        // After an abort the program does not get back from its 3Dh call, so the open's result and
        // carry are not stored and there is nothing to check. Exit code 9 shows that a failed open
        // did return and the program reached its own 4Ch.
        if (c.exit_type == 0) {
            EXPECT_EQ(p.r.exit_code, 9) << c.answers;
            // The guest stores the carry through SBB AX, AX, which gives FFFFh when it is set and
            // 0 when clear; hence the test for nonzero.
            EXPECT_EQ(p.w(8) != 0, c.carry) << c.answers;
            EXPECT_EQ(p.w(0), c.ax) << c.answers;
        }
    }
    // The default handler of the shell answers Fail.
    const kt::Probe d = kt::probe(dir, "mov dx, n\nmov ax, 3D00h\nint 21h\nmov [RES], ax\nmov ax, 4C00h\nint 21h\nn: db 'A:X', 0", cfg);
    EXPECT_EQ(d.w(0), 0x53);
}

// A temporary file (5Ah) in the root of a drive without disk: the same
// critical error, not a search for a free name that never ends.
TEST_F(Files, TemporaryFileOnADriveWithoutDisk) {
    cfg.not_ready.insert('A');
    std::string body = CRITICAL;
    body.replace(body.find("mov ax, 3D00h"), 13, "xor cx, cx\n        mov ah, 5Ah");
    body.replace(body.find("name:    db 'A:\\X', 0"), 21, "name:    db 'A:\\', 0\n        times 13 db 0");
    body.replace(body.find("%ANSWERS%"), 9, "3");
    const kt::Probe p = kt::probe(dir, body, cfg);
    EXPECT_EQ(p.w(2), 1);
    EXPECT_EQ(p.w(6), 0x0002);  // drive not ready
    EXPECT_NE(p.w(8), 0);
    EXPECT_EQ(p.w(0), 0x53);
}

}  // namespace
