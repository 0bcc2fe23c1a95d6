// Cross-check against DOSBox 0.74, a DOS no one here wrote: the same test
// programs run in DOSBox (headless) and in the machine must report the
// same facts wherever DOSBox implements them; where DOSBox is known to
// differ from DOS's documentation, the test expects DOSBox's value.
#include <gtest/gtest.h>

#include <cstdlib>
#include <map>
#include <sstream>

#include "support.h"

namespace {

using Facts = std::map<std::string, std::string>;

// strtoul stops at the first character that is not a hex digit, so a seg:off field gives just its
// segment, and text without digits gives 0, not an error.
unsigned hex(const std::string& s) { return unsigned(std::strtoul(s.c_str(), nullptr, 16)); }
// Keeps the low 16 bits, so a difference of two segments wraps as real-mode arithmetic does: 0100h
// - 0110h gives "FFF0".
std::string hex4(unsigned v) {
    char b[8];
    std::snprintf(b, sizeof b, "%04X", v & 0xFFFF);
    return b;
}

// What a REPORT output says, with segments made relative to the PSP.
Facts facts(const std::string& report) {
    Facts f;
    const unsigned psp = hex(kt::field(report, "PSP"));
    // The two DOSes need not load a program at the same segment, so absolute values could not be
    // compared. PSP 0800h with CS 0810h and PSP 1000h with CS 1010h both come out as "0010".
    auto rel = [&](const char* k) { return hex4(hex(kt::field(report, k)) - psp); };
    for (const char* k : {"AX", "BX", "CX", "SI", "DI", "BP", "SP", "IP", "FL", "W0"}) f[k] = kt::field(report, k);
    // DX is made relative only when it equals the PSP segment exactly; any other value is kept raw
    // and has to agree as it stands.
    f["DX"] = hex(kt::field(report, "DX")) == psp ? "PSP" : kt::field(report, "DX");
    for (const char* k : {"CS", "DS", "ES", "SS", "CUR", "TOP"}) f[std::string(k) + "-PSP"] = rel(k);
    f["FCB1"] = kt::line(report, "FCB1=");
    f["FCB2"] = kt::line(report, "FCB2=");
    f["TAIL"] = kt::line(report, "TAIL=");
    f["PATH"] = kt::line(report, "PATH=");
    // The handle table normally lies in the PSP itself, at offset 18h with 14h (20) entries. That
    // case gets a name free of the load address; a table anywhere else shows up raw and so stands
    // out.
    f["JFT"] = kt::field(report, "JFT") == hex4(psp) + ":0018/0014" ? "PSP:0018/0014" : kt::field(report, "JFT");
    const std::string mcb = kt::line(report, "MCB=");
    // The spaces on both sides make this match a whole column of the line, not four digits inside
    // a longer run.
    f["MCB owner is PSP"] = mcb.find(" " + hex4(psp) + " ") != std::string::npos ? "yes" : "no";
    // The name is whatever follows column 16. The length test comes first because substr throws
    // when the start lies past the end of the string.
    f["MCB name"] = mcb.size() > 16 ? mcb.substr(16) : "";
    // The difference to CS removes the load address. A report without RELOC= gives an empty
    // string, which stays distinct from a real difference of 0000.
    f["RELOC-CS"] = report.find("RELOC=") == std::string::npos ? "" : hex4(hex(kt::field(report, "RELOC")) - hex(kt::field(report, "CS")));
    f["DATA"] = report.find("DATA=") == std::string::npos ? "" : kt::field(report, "DATA");
    f["EXIT"] = kt::field(report, "EXIT");
    return f;
}

// The tail's count byte, 11, covers " C:ONE /E05" but not the closing 13, so both change together.
// Each FCB is a drive byte (3 is C:, 0 the default drive), 11 padded name characters and four zero
// bytes. The last four words of pblock are where 4B01h returns the child's SP, SS, IP and CS.
const std::string LOADER = kt::handover_loader() + R"(
name:   db 'C:\REPORT.COM', 0
tail:   db 11, ' C:ONE /E05', 13
fcb1:   db 3, 'ONE        ', 0, 0, 0, 0
fcb2:   db 0, '/E05       ', 0, 0, 0, 0
pblock: dw 0, tail, 0, fcb1, 0, fcb2, 0
        dw 0, 0, 0, 0
child:  dw 0
)";

// One run in both worlds: dos_line goes to DOSBox, program and args to the machine. out has to
// repeat the file name after the ">" in dos_line, since that is where the DOSBox report is read
// from.
struct BoxRun { const char* what; const char* dos_line; const char* program; const char* args; const char* out; };
// The wording of the first column matters: dosbox_expected looks for "hand-over" in it, and the
// test looks for ".COM" to leave out TOP-PSP. A new or reworded row has to keep those words where
// they apply.
const BoxRun RUNS[] = {
    {"REPORT.COM by EXEC 4B00h", "REPORT.COM C:FOO.TXT Z:BAR /E2A > R1.TXT", "C:\\REPORT.COM", "C:FOO.TXT Z:BAR /E2A", "R1.TXT"},
    {"REPORTX.EXE by EXEC 4B00h", "REPORTX.EXE hello > R2.TXT", "C:\\REPORTX.EXE", "hello", "R2.TXT"},
    {"REPORT.COM after 4B01h and a hand-over", "LOADER.COM > R3.TXT", "C:\\LOADER.COM", "", "R3.TXT"},
};

// Facts where DOSBox 0.74 is known to differ from DOS's documentation.
std::string dosbox_expected(const std::string& run, const std::string& key, const std::string& model) {
    const bool handover = run.find("hand-over") != std::string::npos;
    // 7202h is NT, IOPL 3 and IF, plus bit 1, which always reads as set.
    if (key == "FL") return "7202";                              // every start, and its terminate, force FLAGS
    if (handover && key == "MCB name") return "";                // 4B01h leaves the MCB name alone
    if (handover && (key == "FCB1" || key == "FCB2"))           // 4B01h does not copy the FCBs
        return key + "=00 0000000000000000000000";
    // With no known difference DOSBox has to match the machine, so the machine's own value becomes
    // the expected one.
    return model;
}

TEST(DosboxCrossCheck, SameFactsAsDosbox) {
    if (std::system("command -v dosbox >/dev/null 2>&1") != 0) GTEST_SKIP() << "dosbox not installed";
    const std::string dir = kt::temp_dir();
    kt::copy_program(dir, "REPORT.COM");
    kt::copy_program(dir, "REPORTX.EXE");
    kt::assemble(dir, "LOADER.COM", LOADER);
    // DOSBOX_SCRIPT is a string literal joined to its neighbours at compile time. The single
    // quotes keep each DOS line one argument, so its ">" reaches the script as text and the host
    // shell does not redirect anything itself.
    std::string cmd = "'" DOSBOX_SCRIPT "' '" + dir + "'";
    for (const BoxRun& r : RUNS) cmd += std::string(" '") + r.dos_line + "'";
    // One call of the script handles all the runs. The loop below reads the files they leave in
    // dir, so nothing after this makes sense if it failed.
    ASSERT_EQ(std::system(cmd.c_str()), 0);

    std::ostringstream table;
    for (const BoxRun& r : RUNS) {
        const std::string box = kt::read_file(dir + "/" + r.out);
        ASSERT_NE(box.find("EXIT="), std::string::npos) << r.what << ": DOSBox gave no report\n" << box;
        kdos::Config cfg = kt::config_for(dir);
        // The first run names Z:BAR, and DOSBox has a Z: drive of its own. Without one here the
        // drive in the second FCB would be invalid on one side only, which DOS reports in the
        // initial AX.
        cfg.drives['Z'] = dir;
        // A new machine for each run, so memory left allocated by one program cannot shift the
        // segments of the next.
        kdos::Machine m(cfg);
        m.run(r.program, r.args);
        const Facts mine = facts(m.transcript()), theirs = facts(box);
        for (const auto& [key, value] : mine) {
            // Only DOSBox's value is asserted. For a key with a known difference, want does not
            // depend on the machine's value, so that value is shown in the table below but not
            // checked here.
            const std::string want = dosbox_expected(r.what, key, value);
            // Memory sizes depend on each DOS's memory layout.
            if (key == "TOP-PSP" && std::string(r.what).find(".COM") != std::string::npos) continue;
            // facts() sets the same keys for every report, using empty strings for missing ones,
            // so at() finds each key of mine in theirs.
            EXPECT_EQ(theirs.at(key), want) << r.what << ": " << key;
            if (theirs.at(key) != value) table << r.what << ": " << key << " machine " << value << ", DOSBox " << theirs.at(key) << "\n";
        }
    }
    std::cout << "Differences from DOSBox (expected ones):\n" << table.str();
}

// System facts, one "KEY=hex" per line: versions, the List of Lists, EXEC
// errors, a .COM loaded (4B01h) into a block of 800h paragraphs, and 0Ah
// with the template "AB" and F3, Enter stuffed into the key buffer.
const char* SYSINFO = R"(
        org 100h
        mov sp, 0FFEh
        mov bx, 100h
        mov ah, 4Ah
        int 21h
        mov ah, 30h
        int 21h
        mov si, k_v30
        call show
        mov ax, 3306h
        mov bx, 0
        int 21h
        mov ax, bx
        mov si, k_v3306
        call show
        mov ah, 52h
        int 21h
        mov al, [es:bx + 20h]
        mov ah, [es:bx + 21h]
        push word [es:bx + 2]
        push word [es:bx]
        mov si, k_lol
        call show
        pop ax
        mov si, k_dpboff
        call show
        pop ax
        mov si, k_dpbseg
        call show
        push cs
        pop es
        mov dx, nosuch
        call exec
        mov si, k_e1
        call show
        mov dx, nodir
        call exec
        mov si, k_e2
        call show
        mov dx, nodrive
        call exec
        mov si, k_e3
        call show
        ; all free memory but 800h paragraphs taken, then REPORT.COM loaded
        mov ah, 48h
        mov bx, 0FFFFh
        int 21h
        sub bx, 801h
        mov ah, 48h
        int 21h
        mov dx, report
        call exec
        mov ax, [pblock + 0Eh]
        mov si, k_sp
        call show
        push ds
        mov ds, [pblock + 10h]
        mov bx, [cs:pblock + 0Eh]
        mov ax, [bx]
        pop ds
        mov si, k_axword
        call show
        mov ah, 50h
        mov bx, cs
        int 21h
        ; buffered input with a template
        mov ah, 05h
        mov cx, 3D00h
        int 16h
        mov ah, 05h
        mov cx, 1C0Dh
        int 16h
        mov dx, buf
        mov ah, 0Ah
        int 21h
        mov dl, 10              ; 0Ah ends with the cursor on its line
        mov ah, 2
        int 21h
        mov al, [buf + 1]
        xor ah, ah
        mov si, k_len
        call show
        mov ax, [buf + 2]
        mov si, k_line
        call show
        ; upper memory: not linked at start; linked by 5803h, high first
        mov ax, 5802h
        int 21h
        xor ah, ah
        mov si, k_link
        call show
        mov ax, 5803h
        mov bx, 1
        int 21h
        mov ax, 5801h
        mov bx, 80h
        int 21h
        mov ah, 48h
        mov bx, 10h
        int 21h
        cmp ax, 0A000h
        mov ax, 0
        adc ax, 0               ; 1 when below A000h
        mov si, k_low
        call show
        mov ax, 4C00h
        int 21h
exec:   mov ax, 4B01h
        mov bx, pblock
        mov [pblock + 4], cs
        mov [pblock + 8], cs
        mov [pblock + 12], cs
        int 21h
        jc .e
        xor ax, ax
.e:     ret
show:   mov bp, ax              ; SI: name, 0; AX: value
.n:     lodsb
        or al, al
        jz .v
        mov dl, al
        mov ah, 2
        int 21h
        jmp .n
.v:     mov ax, bp
        mov cx, 4
.d:     rol ax, 1
        rol ax, 1
        rol ax, 1
        rol ax, 1
        push ax
        and al, 0Fh
        add al, '0'
        cmp al, '9'
        jbe .p
        add al, 7
.p:     mov dl, al
        mov ah, 2
        int 21h
        pop ax
        loop .d
        mov dl, 13
        mov ah, 2
        int 21h
        mov dl, 10
        int 21h
        ret
k_v30:    db 'V30=', 0
k_v3306:  db 'V3306=', 0
k_lol:    db 'LOL2120=', 0
k_dpboff: db 'DPBOFF=', 0
k_dpbseg: db 'DPBSEG=', 0
k_e1:     db 'ENOFILE=', 0
k_e2:     db 'ENODIR=', 0
k_e3:     db 'ENODRIVE=', 0
k_sp:     db 'SMALLSP=', 0
k_axword: db 'AXWORD=', 0
k_len:    db 'TPLLEN=', 0
k_line:   db 'TPLLINE=', 0
k_link:   db 'UMBLINK=', 0
k_low:    db 'HIGHBLOCKLOW=', 0
nosuch:   db 'C:\NOSUCH.COM', 0
nodir:    db 'C:\NODIR\X.COM', 0
nodrive:  db 'Q:\X.COM', 0
report:   db 'C:\REPORT.COM', 0
tail:     db 0, 13
fcb:      db 0, '           ', 0, 0, 0, 0
pblock:   dw 0, tail, 0, fcb, 0, fcb, 0
          dw 0, 0, 0, 0
buf:      db 10, 2, 'AB', 13
          times 10 db 0
)";

TEST(DosboxCrossCheck, SystemFactsWithDosboxsKnownDifferences) {
    if (std::system("command -v dosbox >/dev/null 2>&1") != 0) GTEST_SKIP() << "dosbox not installed";
    const std::string dir = kt::temp_dir();
    kt::copy_program(dir, "REPORT.COM");
    kt::assemble(dir, "SYSINFO.COM", SYSINFO);
    const std::string cmd = "'" DOSBOX_SCRIPT "' '" + dir + "' 'SYSINFO.COM > S.TXT'";
    ASSERT_EQ(std::system(cmd.c_str()), 0);
    const std::string box = kt::read_file(dir + "/S.TXT");
    // HIGHBLOCKLOW is the last value SYSINFO prints, so finding it shows the program ran to its
    // end and did not stop at an earlier step.
    ASSERT_NE(box.find("HIGHBLOCKLOW="), std::string::npos) << box;
    kdos::Config cfg = kt::config_for(dir);
    cfg.umbs = {{0xD000, 0x1000}};   // DOSBox with umb=true: upper memory, not linked at start
    cfg.umb_linked = false;
    // Both version calls are printed as minor then major byte, so 5.0 appears as 0005 for V30 and
    // V3306 alike.
    cfg.dos_major = 5;   // what DOSBox 0.74 reports
    cfg.dos_minor = 0;
    kdos::Machine m(cfg);
    m.run("C:\\SYSINFO.COM");
    const std::string& mine = m.transcript();
    // Both sides are fixed literals, unlike in the test above, so a change in either the machine
    // or DOSBox fails by itself. why is printed when DOSBox's value is off and stays empty where
    // the two agree.
    struct Fact { const char* key; const char* machine; const char* dosbox; const char* why; };
    // Values are words, high byte first. LOL2120 0503 is LASTDRIVE 5 (offset 21h) over 3 block
    // devices (offset 20h); TPLLINE 4241 is "AB" as stored, 41h before 42h. For SMALLSP the free
    // block is 800h paragraphs or 8000h bytes, so 7FBC lies inside it and FFFC does not.
    // HIGHBLOCKLOW 0 means the block was found at or above A000h.
    const Fact facts[] = {
        {"V30", "0005", "0005", ""},
        {"V3306", "0005", "0005", ""},
        {"LOL2120", "0503", "0100", "DOSBox has no block devices in the List of Lists, LASTDRIVE 1"},
        {"DPBOFF", "0100", "FFFF", "DOSBox has no drive parameter block chain"},
        {"ENOFILE", "0002", "0002", ""},
        {"ENODIR", "0003", "0002", "DOSBox gives error 2 for a missing directory"},
        {"ENODRIVE", "0003", "0002", "DOSBox gives error 2 for a missing drive"},
        {"SMALLSP", "7FBC", "FFFC", "DOSBox: SP FFFEh (less the AX word) in a block under 64 KB"},
        {"AXWORD", "0000", "FFFF", "DOSBox's initial AX word is always FFFFh"},
        {"TPLLEN", "0002", "0002", ""},
        {"TPLLINE", "4241", "3D00", "DOSBox's 0Ah has no template editing: F3 arrives as 00h 3Dh"},
        {"UMBLINK", "0000", "0000", ""},
        {"HIGHBLOCKLOW", "0000", "0000", ""},
    };
    for (const Fact& f : facts) {
        EXPECT_EQ(kt::field(mine, f.key), f.machine) << f.key << "\n" << mine << "\n" << box;
        EXPECT_EQ(kt::field(box, f.key), f.dosbox) << f.key << " " << f.why << "\n" << box;
    }
}

}  // namespace
