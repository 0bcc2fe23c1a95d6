// The DOS and BIOS services that real programs ask beyond loading and
// memory: handle duplication and devices, IOCTL, directories, rename, file
// times, truename and extended open, the clock, country information, the
// SDA, unknown functions, the BIOS's equipment and memory queries, and
// what the machine does not model.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include "support.h"

namespace {

struct Services : ::testing::Test {
    std::string dir = kt::temp_dir();
    kdos::Config cfg = kt::config_for(dir);
    void SetUp() override {
        kt::write_file(dir + "/hello.txt", "Hello, world\r\n");
        mkdir((dir + "/sub").c_str(), 0755);
    }
    // The carry flag after the call before, as a word at RES+off.
    static std::string carry_to(const std::string& at) {
        return "        sbb ax, ax\n        mov [" + at + "], ax\n";
    }
};

// 45h shares the file position with the original; 46h makes handle 1 a
// file, so that 40h to standard output lands there; CON and NUL open as
// devices with their device information; 4406h tells a file's end.
TEST_F(Services, DuplicateHandlesAndDevices) {
    const kt::Probe p = kt::probe(dir, R"(
        mov dx, name
        mov ax, 3D02h
        int 21h
        mov [RES], ax           ; the file
        mov bx, ax
        mov ah, 45h
        int 21h
        mov [RES + 2], ax       ; its duplicate
        mov bx, ax
        mov ah, 3Fh             ; 5 bytes through the duplicate
        mov cx, 5
        mov dx, RES + 40h
        int 21h
        mov bx, [RES]
        mov ax, 4201h           ; the original's position: 5
        xor cx, cx
        xor dx, dx
        int 21h
        mov [RES + 4], ax
        mov ax, 4406h           ; not at the end: FFh
        int 21h
        mov [RES + 6], al
        mov ax, 4202h
        xor cx, cx
        xor dx, dx
        int 21h
        mov ax, 4406h           ; at the end: 00h
        int 21h
        mov [RES + 7], al
        mov ax, 4400h           ; a file on C:, not written since it was opened
        int 21h
        mov [RES + 8], dx
        mov cx, 1               ; handle 1 becomes the file
        mov ah, 46h
        int 21h
        mov ah, 40h
        mov bx, 1
        mov cx, 3
        mov dx, text
        int 21h
        mov bx, [RES]
        mov ax, 4400h           ; written now
        int 21h
        mov [RES + 0Ah], dx
        mov dx, con
        mov ax, 3D00h
        int 21h
        mov bx, ax
        mov ax, 4400h
        int 21h
        mov [RES + 0Ch], dx
        mov dx, nul
        mov ax, 3D02h
        int 21h
        mov bx, ax
        mov ax, 4400h
        int 21h
        mov [RES + 0Eh], dx
        mov ah, 3Fh             ; NUL reads nothing
        mov cx, 10
        mov dx, RES + 40h
        int 21h
        mov [RES + 10h], ax
        mov ax, 4C00h
        int 21h
name:   db 'HELLO.TXT', 0
con:    db 'CON', 0
nul:    db 'C:\SUB\NUL.TXT', 0      ; a device in any folder, with any extension
text:   db 'abc'
)", cfg);
    EXPECT_EQ(p.w(2), p.w(0) + 1);
    EXPECT_EQ(p.bytes(0x40, 5), "Hello");
    EXPECT_EQ(p.w(4), 5);
    EXPECT_EQ(p.b(6), 0xFF);
    EXPECT_EQ(p.b(7), 0x00);
    EXPECT_EQ(p.w(8), 0x0042);   // drive C:, bit 6: not written
    EXPECT_EQ(p.w(0x0A), 0x0002);
    EXPECT_EQ(p.w(0x0C), 0x80D3);
    EXPECT_EQ(p.w(0x0E), 0x8084);
    EXPECT_EQ(p.w(0x10), 0);
    EXPECT_EQ(kt::read_file(dir + "/hello.txt"), "Hello, world\r\nabc");
    EXPECT_EQ(p.m->transcript(), "");  // nothing reached the console
}

// "DIR\NUL" exists exactly when DIR does (the batch file's IF EXIST test):
// find-first finds the device with attribute 40h, open opens it; in a
// missing folder both answer path not found.
TEST_F(Services, TheNulDeviceInAFolder) {
    const kt::Probe p = kt::probe(dir, R"(
        mov dx, there
        xor cx, cx
        mov ah, 4Eh
        int 21h
)" + carry_to("RES") + R"(
        mov al, [80h + 15h]
        mov [RES + 2], al
        mov dx, missing
        xor cx, cx
        mov ah, 4Eh
        int 21h
        mov [RES + 4], ax
        mov dx, missing
        mov ax, 3D00h
        int 21h
        mov [RES + 6], ax
        mov dx, there
        mov ax, 3D01h
        int 21h
        mov bx, ax
)" + carry_to("RES + 8") + R"(
        mov cx, 1               ; standard output to it: 09h prints nothing
        mov ah, 46h
        int 21h
        mov dx, hidden
        mov ah, 09h
        int 21h
        mov ax, 4C00h
        int 21h
there:   db 'SUB\NUL', 0
missing: db 'NODIR\NUL', 0
hidden:  db 'not shown$'
)", cfg);
    EXPECT_EQ(p.w(0), 0);
    EXPECT_EQ(p.b(2), 0x40);
    EXPECT_EQ(p.w(4), 3);
    EXPECT_EQ(p.w(6), 3);
    EXPECT_EQ(p.w(8), 0);
    EXPECT_EQ(p.m->transcript(), "");
}

// A search for the volume label (attribute 08h, here with directories,
// 10h) finds no label in a host folder, nor the "." and ".." of a
// subdirectory: nothing, as the machine's find-first answers (error 2).
TEST_F(Services, NoVolumeLabelInASubdirectory) {
    const kt::Probe p = kt::probe(dir, R"(
        mov dx, pattern
        mov cx, 18h
        mov ah, 4Eh
        int 21h
        mov [RES], ax
)" + carry_to("RES + 2") + R"(
        mov ax, 4C00h
        int 21h
pattern: db 'SUB\*.*', 0
)", cfg);
    EXPECT_EQ(p.w(0), 2);
    EXPECT_NE(p.w(2), 0);
}

// Directories, rename, a temporary file, truename, extended open and the
// date and time 5701h gives a file when it is closed; each error as DOS
// reports it.
TEST_F(Services, DirectoriesNamesAndTimes) {
    const kt::Probe p = kt::probe(dir, R"(
        mov dx, newdir
        mov ah, 39h
        int 21h
)" + carry_to("RES") + R"(
        mov ah, 39h             ; again: access denied
        int 21h
        mov [RES + 2], ax
        mov dx, newdir
        mov ah, 3Bh
        int 21h
        mov dx, dotdot          ; the current directory cannot be removed
        mov ah, 3Ah
        int 21h
        mov [RES + 4], ax
        mov dx, root
        mov ah, 3Bh
        int 21h
        mov dx, old             ; rename HELLO.TXT to NEW\MOVED.TXT
        mov di, moved
        push ds
        pop es
        mov ah, 56h
        int 21h
)" + carry_to("RES + 6") + R"(
        mov dx, old             ; gone now: file not found
        mov di, moved
        mov ah, 56h
        int 21h
        mov [RES + 8], ax
        mov dx, moved           ; to another drive: not the same device
        mov di, other
        mov ah, 56h
        int 21h
        mov [RES + 0Ah], ax
        mov si, relative        ; truename
        mov di, RES + 40h
        mov ah, 60h
        int 21h
        mov dx, temp            ; a temporary file in NEW: its name appended
        xor cx, cx
        mov ah, 5Ah
        int 21h
        mov bx, ax
        mov cx, 6000h           ; 12:00:00
        mov dx, 2C86h           ; 2002-04-06
        mov ax, 5701h
        int 21h
        mov ah, 3Eh
        int 21h
        mov dx, temp
        mov ax, 3D00h
        int 21h
        mov bx, ax
        mov ax, 5700h
        int 21h
        mov [RES + 0Ch], cx
        mov [RES + 0Eh], dx
        mov si, fresh           ; 6Ch: create when missing (2), open when there (1),
        mov bx, 2               ; fail when there and asked so (50h)
        xor cx, cx
        mov dx, 0010h
        mov ax, 6C00h
        int 21h
        mov [RES + 10h], cx
        mov dx, 0001h
        mov ax, 6C00h
        int 21h
        mov [RES + 12h], cx
        mov dx, 0010h
        mov ax, 6C00h
        int 21h
        mov [RES + 14h], ax
        mov ax, 4C00h
        int 21h
newdir: db 'NEW', 0
dotdot: db '..\NEW', 0
root:   db '\', 0
old:    db 'HELLO.TXT', 0
moved:  db 'NEW\MOVED.TXT', 0
other:  db 'A:\MOVED.TXT', 0
relative: db 'new\..\new\moved.txt', 0
fresh:  db 'FRESH.DAT', 0
temp:   db 'NEW\', 0
        times 20 db 0
)", cfg);
    EXPECT_EQ(p.w(0), 0);
    EXPECT_EQ(p.w(2), 5);
    EXPECT_EQ(p.w(4), 0x10);
    EXPECT_EQ(p.w(6), 0);
    EXPECT_EQ(p.w(8), 2);
    EXPECT_EQ(p.w(0x0A), 0x11);
    EXPECT_EQ(p.m->read_string(p.psp, 0x440), "C:\\NEW\\MOVED.TXT");
    EXPECT_EQ(kt::read_file(dir + "/NEW/MOVED.TXT"), "Hello, world\r\n");
    EXPECT_EQ(p.w(0x0C), 0x6000);
    EXPECT_EQ(p.w(0x0E), 0x2C86);
    EXPECT_EQ(p.w(0x10), 2);
    EXPECT_EQ(p.w(0x12), 1);
    EXPECT_EQ(p.w(0x14), 0x50);
    size_t in_new = 0;
    for (const auto& e : std::filesystem::directory_iterator(dir + "/NEW")) in_new += e.is_regular_file();
    EXPECT_EQ(in_new, 2u) << "MOVED.TXT and the temporary file";
}

// A search for the volume label (attribute 08h) finds only a label, and a
// drive on a host folder has none; the same name with attribute 00h is found.
TEST_F(Services, NoVolumeLabel) {
    const kt::Probe p = kt::probe(dir, R"(
        mov dx, all
        mov cx, 08h
        mov ah, 4Eh
        int 21h
)" + carry_to("RES") + R"(
        mov dx, all
        xor cx, cx
        mov ah, 4Eh
        int 21h
)" + carry_to("RES + 2") + R"(
        mov ax, 4C00h
        int 21h
all:    db '*.*', 0
)", cfg);
    EXPECT_EQ(p.w(0), 0xFFFF);
    EXPECT_EQ(p.w(2), 0);
}

// 4B03h loads an overlay: an .EXE's load module at the segment named, its
// relocations by the factor given; a flat file as it is; no PSP, and the
// memory stays the caller's.
TEST_F(Services, OverlaysLoadWhereTheCallerSays) {
    ExeHeader h = kt::exe_header(0x20 + 6, 0, 0);
    h.relocations = 1;  // the word at 0000:0002 of the module
    std::string exe = kt::bytes_of(h);
    exe.replace(0x1C, 4, std::string("\x02\x00\x00\x00", 4));
    exe += std::string("\xAB\xCD\x10\x00\xEF\x01", 6);
    kt::write_file(dir + "/OVL.EXE", exe);
    kt::write_file(dir + "/FLAT.BIN", "flat!");
    const kt::Probe p = kt::probe(dir, R"(
        mov bx, 1000h
        mov ah, 4Ah
        int 21h
        mov bx, 10h
        mov ah, 48h
        int 21h
        mov [RES], ax
        mov [block], ax
        mov word [block + 2], 1234h
        mov dx, ovl
        mov bx, block
        mov ax, 4B03h
        int 21h
)" + carry_to("RES + 2") + R"(
        mov ax, [RES]
        add ax, 1
        mov [block], ax
        mov dx, flat
        mov bx, block
        mov ax, 4B03h
        int 21h
)" + carry_to("RES + 4") + R"(
        mov ah, 62h
        int 21h
        mov [RES + 6], bx
        mov ax, 4C00h
        int 21h
ovl:    db 'OVL.EXE', 0
flat:   db 'FLAT.BIN', 0
block:  dw 0, 0
)", cfg);
    ASSERT_EQ(p.w(2), 0);
    EXPECT_EQ(p.w(4), 0);
    const uint16_t seg = p.w(0);
    EXPECT_EQ(p.m->read16(seg, 0), 0xCDAB);
    EXPECT_EQ(p.m->read16(seg, 2), 0x1244);   // 0010h + 1234h
    EXPECT_EQ(p.m->read_string(uint16_t(seg + 1), 0, 5), "flat!");
    EXPECT_EQ(p.w(6), p.psp);                 // no new process
}

// CALL 5, CP/M's way into DOS: the function in CL, back to the caller with
// its stack as before.
TEST_F(Services, CpmCallFive) {
    const kt::Probe p = kt::probe(dir, R"(
        mov [RES], sp
        mov cl, 2
        mov dl, 'A'
        call 5
        mov cl, 9
        mov dx, text
        call 5
        mov [RES + 2], sp
        mov ax, 4C00h
        int 21h
text:   db '-B$'
)", cfg);
    EXPECT_EQ(p.m->transcript(), "A-B");
    EXPECT_EQ(p.w(2), p.w(0));
}

// FCB file access: create, sequential writes of 16-byte records, open,
// sequential, random and block reads (a block read stops at the end with
// AL = 01h and the count read in CX), the size in records, rename, search
// and delete.
TEST_F(Services, FcbFileAccess) {
    const kt::Probe p = kt::probe(dir, R"(
        mov dx, buf
        mov ah, 1Ah
        int 21h
        mov dx, fcb
        mov ah, 16h
        int 21h
        mov [RES], al
        mov word [fcb + 0Eh], 16
        mov ah, 15h
        int 21h
        mov byte [buf], 'X'
        mov ah, 15h
        int 21h
        mov [RES + 1], al
        mov ah, 10h
        int 21h
        mov ah, 0Fh
        int 21h
        mov [RES + 2], al
        mov ax, [fcb + 10h]     ; the size
        mov [RES + 4], ax
        mov word [fcb + 0Eh], 16
        mov byte [fcb + 20h], 0 ; open leaves the current record to the program
        mov byte [buf], 0
        mov ah, 14h
        int 21h
        mov [RES + 6], al
        mov al, [buf]
        mov [RES + 7], al
        mov dword [fcb + 21h], 1
        mov ah, 21h
        int 21h
        mov al, [buf]
        mov [RES + 8], al
        mov ah, 23h
        int 21h
        mov ax, [fcb + 21h]
        mov [RES + 0Ah], ax
        mov dword [fcb + 21h], 0
        mov cx, 3
        mov ah, 27h
        int 21h
        mov [RES + 0Ch], al
        mov [RES + 0Eh], cx
        mov ah, 10h
        int 21h
        mov dx, ren
        mov ah, 17h
        int 21h
        mov [RES + 10h], al
        mov dx, search
        mov ah, 11h
        int 21h
        mov [RES + 11h], al
        mov si, buf             ; the entry found: drive, name
        mov di, RES + 20h
        mov cx, 12
        push ds
        pop es
        rep movsb
        mov dx, gone
        mov ah, 13h
        int 21h
        mov [RES + 12h], al
        mov ax, 4C00h
        int 21h
fcb:    db 0, 'DATA    DAT'
        times 25 db 0
ren:    db 0, 'DATA    DAT', 0, 0, 0, 0, 0, 'NEW     DAT'
        times 10 db 0
search: db 0, '????????DAT'
        times 25 db 0
gone:   db 0, 'NEW     DAT'
        times 25 db 0
buf:    db '0123456789ABCDEF'
        times 48 db 0
)", cfg);
    EXPECT_EQ(p.b(0), 0);
    EXPECT_EQ(p.b(1), 0);
    EXPECT_EQ(p.b(2), 0);
    EXPECT_EQ(p.w(4), 32);
    EXPECT_EQ(p.b(6), 0);
    EXPECT_EQ(p.b(7), '0');
    EXPECT_EQ(p.b(8), 'X');
    EXPECT_EQ(p.w(0x0A), 2);
    EXPECT_EQ(p.b(0x0C), 1);
    EXPECT_EQ(p.w(0x0E), 2);
    EXPECT_EQ(p.b(0x10), 0);
    EXPECT_EQ(p.b(0x11), 0);
    EXPECT_EQ(p.bytes(0x20, 12), std::string("\x03NEW     DAT", 12));
    EXPECT_EQ(p.b(0x12), 0);
    EXPECT_FALSE(std::filesystem::exists(dir + "/NEW.DAT"));
    EXPECT_FALSE(std::filesystem::exists(dir + "/DATA.DAT"));
}

// An FCB rename with "?" that would give two files one name renames the
// first and refuses the second (AL = FFh): no file replaces another.
TEST_F(Services, FcbRenameKeepsEveryFile) {
    kt::write_file(dir + "/A1.TXT", "one");
    kt::write_file(dir + "/A2.TXT", "two");
    const kt::Probe p = kt::probe(dir, R"(
        mov dx, ren
        mov ah, 17h
        int 21h
        mov [RES], al
        mov ax, 4C00h
        int 21h
ren:    db 0, 'A?      TXT', 0, 0, 0, 0, 0, 'B       TXT'
        times 10 db 0
)", cfg);
    EXPECT_EQ(p.b(0), 0xFF);
    const std::string b = kt::read_file(dir + "/B.TXT");
    EXPECT_TRUE(b == "one" || b == "two") << b;
    const bool first_gone = !std::filesystem::exists(dir + "/A1.TXT");
    const bool second_gone = !std::filesystem::exists(dir + "/A2.TXT");
    EXPECT_NE(first_gone, second_gone) << "one of the two renamed, the other kept";
    EXPECT_EQ(kt::read_file(dir + (first_gone ? "/A2.TXT" : "/A1.TXT")), b == "one" ? "two" : "one");
}

// FCB transfers that would wrap the DTA's segment move nothing (AL = 02h,
// CX = 0 for a block), nor do writes that would end past 4 GB (AL = 01h).
TEST_F(Services, FcbTransfersStayInTheDtaSegmentAndBelow4GB) {
    const kt::Probe p = kt::probe(dir, R"(
        mov dx, fcb
        mov ah, 16h
        int 21h
        mov dx, 0FFC0h          ; 40h bytes before the segment's end
        mov ah, 1Ah
        int 21h
        mov dx, fcb
        mov ah, 15h             ; one record of 128 bytes
        int 21h
        mov [RES], al
        mov cx, 2
        mov ah, 28h
        int 21h
        mov [RES + 1], al
        mov [RES + 2], cx
        mov dx, buf
        mov ah, 1Ah
        int 21h
        mov dx, fcb
        mov word [fcb + 0Eh], 128
        mov dword [fcb + 21h], 0FFFFh    ; ends at 8 MB: written
        mov ah, 22h
        int 21h
        mov [RES + 4], al
        mov word [fcb + 0Eh], 1000h
        mov dword [fcb + 21h], 0FFFFFh   ; ends past 4 GB
        mov ah, 22h
        int 21h
        mov [RES + 5], al
        mov ah, 10h
        int 21h
        mov ax, 4C00h
        int 21h
fcb:    db 0, 'WRAP    DAT'
        times 25 db 0
buf:    times 1000h db 0
)", cfg);
    EXPECT_EQ(p.b(0), 2);
    EXPECT_EQ(p.b(1), 2);
    EXPECT_EQ(p.w(2), 0);
    EXPECT_EQ(p.b(4), 0);
    EXPECT_EQ(p.b(5), 1);
    EXPECT_EQ(std::filesystem::file_size(dir + "/WRAP.DAT"), 0x800000u);
}

// A function DOS does not have: AL = 00h with the carry set, so that 71h
// (long file names) answers 7100h; 59h still names the error before it.
// An FCB open of the PSP's blank first FCB finds no file.
TEST_F(Services, UnknownFunctionsAndTheLastError) {
    const kt::Probe p = kt::probe(dir, R"(
        mov dx, missing
        mov ax, 3D00h
        int 21h
        mov ax, 71A0h
        clc
        int 21h
        mov [RES], ax
)" + carry_to("RES + 2") + R"(
        mov ah, 59h
        xor bx, bx
        int 21h
        mov [RES + 4], ax
        mov [RES + 6], bx
        mov [RES + 8], ch
        mov dx, 5Ch
        mov ah, 0Fh
        int 21h
        mov [RES + 0Ah], al
        mov ax, 4C00h
        int 21h
missing: db 'NOSUCH.TXT', 0
)", cfg);
    EXPECT_EQ(p.w(0), 0x7100);
    EXPECT_EQ(p.w(2), 0xFFFF);
    EXPECT_EQ(p.w(4), 2);        // file not found
    EXPECT_EQ(p.w(6), 0x0803);   // class: not found; action: ask the user again
    EXPECT_EQ(p.b(8), 2);        // locus: a block device
    EXPECT_EQ(p.b(0x0A), 0xFF);
}

// The clock: the date and time set are read back, an invalid one is
// refused, and the time runs on with the code the machine executes (it
// has no timer): the BIOS tick count at 0040:006Ch and INT 1Ah agree.
TEST_F(Services, TheClockKeepsWhatIsSetAndRunsOnWithTheCode) {
    const kt::Probe p = kt::probe(dir, R"(
        mov cx, 2001
        mov dx, 0203h
        mov ah, 2Bh
        int 21h
        mov [RES], al
        mov cx, 2001
        mov dx, 021Dh           ; 29 February 2001
        mov ah, 2Bh
        int 21h
        mov [RES + 1], al
        mov ah, 2Ah
        int 21h
        mov [RES + 2], al       ; the weekday
        mov [RES + 4], cx
        mov [RES + 6], dx
        mov cx, 0C22h           ; 12:34
        mov dx, 3800h           ; :56.00
        mov ah, 2Dh
        int 21h
        mov [RES + 8], al
        mov ah, 2Ch
        int 21h
        mov [RES + 0Ah], cx
        mov [RES + 0Ch], dx
        xor ah, ah
        int 1Ah
        mov [RES + 0Eh], dx
        mov ecx, 600000         ; a loop of as many blocks
spin:   dec ecx
        jnz spin
        xor ah, ah
        int 1Ah
        mov [RES + 10h], dx
        push es
        mov ax, 40h
        mov es, ax
        mov ax, [es:6Ch]
        pop es
        mov [RES + 12h], ax
        mov ax, 4C00h
        int 21h
)", cfg);
    EXPECT_EQ(p.b(0), 0);
    EXPECT_EQ(p.b(1), 0xFF);
    EXPECT_EQ(p.b(2), 6);  // 3 February 2001 was a Saturday
    EXPECT_EQ(p.w(4), 2001);
    EXPECT_EQ(p.w(6), 0x0203);
    EXPECT_EQ(p.b(8), 0);
    EXPECT_EQ(p.w(0x0A), 0x0C22);
    EXPECT_EQ(p.w(0x0C) >> 8, 56);
    const int ran = p.w(0x10) - p.w(0x0E);
    EXPECT_GE(ran, 5) << "600000 blocks are about 10 ticks";
    EXPECT_LE(ran, 15);
    EXPECT_EQ(p.w(0x12), p.w(0x10));
}

// Country information for the United States, code page 437: 38h's
// separators, 6501h cut to the buffer's size, the tables of 6502h-6507h,
// the capitalisation and yes/no functions, 6601h.
TEST_F(Services, CountryInformation) {
    const kt::Probe p = kt::probe(dir, R"(
        mov dx, RES + 40h
        mov ax, 3800h
        int 21h
        mov [RES], bx
        mov di, RES + 80h       ; 6501h into 7 bytes: no more is written
        mov byte [RES + 87h], 0AAh
        mov cx, 7
        mov bx, -1
        mov dx, -1
        mov ax, 6501h
        push ds
        pop es
        int 21h
        mov [RES + 2], cx
        mov di, RES + 90h       ; the collating table's pointer
        mov cx, 5
        mov ax, 6506h
        int 21h
        les si, [RES + 91h]
        mov ax, [es:si]
        mov [RES + 4], ax
        mov al, [es:si + 2 + 'a']
        mov [RES + 6], al
        push ds
        pop es
        mov dl, 81h             ; u with diaeresis
        mov ax, 6520h
        int 21h
        mov [RES + 7], dl
        mov dl, 'y'
        mov ax, 6523h
        int 21h
        mov [RES + 8], ax
        mov ax, 6601h
        int 21h
        mov [RES + 0Ah], bx
        mov ax, 4C00h
        int 21h
)", cfg);
    EXPECT_EQ(p.w(0), 1);
    EXPECT_EQ(p.b(0x42), '$');
    EXPECT_EQ(p.b(0x47), ',');
    EXPECT_EQ(p.b(0x49), '.');
    EXPECT_EQ(p.w(2), 7);
    EXPECT_EQ(p.bytes(0x80, 7), std::string("\x01\x26\x00\x01\x00\xB5\x01", 7));
    EXPECT_EQ(p.b(0x87), 0xAA);
    EXPECT_EQ(p.w(4), 256);
    EXPECT_EQ(p.b(6), 'a');
    EXPECT_EQ(p.b(7), 0x9A);
    EXPECT_EQ(p.w(8), 1);
    EXPECT_EQ(p.w(0x0A), 437);
}

// The SDA holds the current PSP as DOS keeps it: 50h shows there, and a
// PSP a program writes there (as a debugger does) is the current one.
// 55h makes a child PSP of the current process, current at once.
TEST_F(Services, TheSdaAndChildPsps) {
    const kt::Probe p = kt::probe(dir, R"(
        mov ax, 5D06h
        int 21h
        mov ax, ds
        push cs
        pop ds
        mov [RES], si
        mov [RES + 2], ax
        mov bx, 1234h
        mov ah, 50h
        int 21h
        les si, [RES]
        mov ax, [es:si + 10h]
        mov [RES + 4], ax
        mov word [es:si + 10h], 2345h
        mov ah, 62h
        int 21h
        mov [RES + 6], bx
        mov bx, cs
        mov ah, 50h
        int 21h
        mov dx, cs              ; a child PSP at CS+1000h
        add dx, 1000h
        mov si, 9000h
        mov ah, 55h
        int 21h
        mov ah, 62h
        int 21h
        mov [RES + 8], bx
        mov es, bx
        mov ax, [es:16h]
        mov [RES + 0Ah], ax
        mov ax, [es:3Ah]
        mov [RES + 0Ch], ax
        mov bx, cs
        mov ah, 50h
        int 21h
        mov ax, 4C00h
        int 21h
)", cfg);
    EXPECT_EQ(p.w(4), 0x1234);
    EXPECT_EQ(p.w(6), 0x2345);
    EXPECT_EQ(p.w(8), p.psp + 0x1000);
    EXPECT_EQ(p.w(0x0A), p.psp);  // its parent
    EXPECT_EQ(p.w(0x0C), p.psp);  // its creator, at 38h
}

// The BIOS: equipment and memory size, no extended memory, no multiplex
// driver installed; DPMI and VCPI stop the run, naming what is missing.
TEST_F(Services, BiosQueriesAndWhatIsNotModelled) {
    const kt::Probe p = kt::probe(dir, R"(
        int 11h
        mov [RES], ax
        int 12h
        mov [RES + 2], ax
        mov ah, 88h
        stc
        int 15h
        mov [RES + 4], ax
)" + carry_to("RES + 6") + R"(
        mov ax, 4300h
        int 2Fh
        mov [RES + 8], al
        mov ah, 0Fh
        int 10h
        mov [RES + 0Ah], ax
        mov ax, 4C00h
        int 21h
)", cfg);
    EXPECT_EQ(p.w(0) & 0x30, 0x20);  // 80x25 colour
    EXPECT_EQ(p.w(2), 640);
    EXPECT_EQ(p.w(4), 0);
    EXPECT_EQ(p.w(6), 0);
    EXPECT_EQ(p.b(8), 0);
    EXPECT_EQ(p.w(0x0A), 0x5003);    // 80 columns, mode 3
    for (const char* ask : {"mov ax, 1687h\nint 2Fh", "mov ax, 0DE00h\nint 67h"}) {
        try {
            kt::probe(dir, std::string(ask) + "\nmov ax, 4C00h\nint 21h\n", cfg);
            ADD_FAILURE() << ask << ": the run went on";
        } catch (const kdos::NotModelled& e) {
            EXPECT_NE(std::string(e.what()).find("is not modelled"), std::string::npos) << e.what();
        }
    }
}

// More handles than the PSP's 20 (67h): a table of the process's own,
// every one usable.
TEST_F(Services, MoreHandles) {
    const kt::Probe p = kt::probe(dir, R"(
        mov bx, 1000h           ; a .COM holds all memory: give some back first
        mov ah, 4Ah
        int 21h
        mov bx, 30
        mov ah, 67h
        int 21h
)" + carry_to("RES") + R"(
        mov cx, 25              ; 25 opens besides the 5 standard handles
more:   push cx
        mov dx, name
        mov ax, 3D00h
        int 21h
        pop cx
        jc failed
        mov [RES + 2], ax
        loop more
failed: mov [RES + 4], cx
        mov ax, [34h + 2]       ; the JFT's segment
        mov [RES + 6], ax
        mov ax, [32h]
        mov [RES + 8], ax
        mov ax, 4C00h
        int 21h
name:   db 'HELLO.TXT', 0
)", cfg);
    EXPECT_EQ(p.w(0), 0);
    EXPECT_EQ(p.w(4), 0) << "every open succeeded";
    EXPECT_EQ(p.w(2), 29);
    EXPECT_NE(p.w(6), p.psp);
    EXPECT_EQ(p.w(8), 30);
}

}  // namespace
