// Console and keyboard: 0Ah with DOS's template editing, the BIOS key
// buffer through INT 16h, Ctrl-C with INT 23h, console output, versions.
#include <gtest/gtest.h>

#include "support.h"

namespace {

using kdos::key::text;
namespace key = kdos::key;

// The framework builds a new fixture for each test, so folder and configuration are not shared
// between tests. Tests that need keys or versions change a copy of cfg, which keeps one case's
// keys out of the next.
struct Console : ::testing::Test {
    std::string dir = kt::temp_dir();
    kdos::Config cfg = kt::config_for(dir);
};

// Takes the first list by value, so the temporary from text() or a braced vector can be extended
// and returned.
std::vector<uint16_t> operator+(std::vector<uint16_t> a, const std::vector<uint16_t>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// Buffered input into RES: size byte 10, the previous line TEMPLATE as the
// template; optionally F3 stuffed with INT 16h 05h first, as the utility's
// entry prompt does.  RES+2.. holds the line and its CR.
std::string buffered(bool stuff_f3, const std::string& tmpl) {
    std::string body;
    body += "mov byte [RES], 10\n";
    body += "mov byte [RES + 1], " + std::to_string(tmpl.size()) + "\n";
    // One byte more than the text is copied, because the CR behind it is what makes the old line a
    // template. With an empty text only the CR is copied. The size byte 10 counts the CR too, so a
    // line holds at most 9 characters.
    body += "mov si, tmpl\nmov di, RES + 2\nmov cx, " + std::to_string(tmpl.size() + 1) + "\nrep movsb\n";
    if (stuff_f3) body += "mov ah, 05h\nmov cx, 3D00h\nint 16h\n";
    body += "mov dx, RES\nmov ah, 0Ah\nint 21h\nmov ax, 4C00h\nint 21h\n";
    // The text stands between single quotes in the NASM source, so it must not contain one itself.
    body += "tmpl: db '" + tmpl + "', 13\n";
    return body;
}

TEST_F(Console, BufferedInputEditsAgainstTheTemplate) {
    struct Case { const char* what; bool f3; std::string tmpl; std::vector<uint16_t> keys; std::string line; std::string echo; };
    // Each row gives the line expected in the buffer and the echo expected on the screen, which
    // differ where editing leaves traces: a backspace echoes as "\b \b", an escape as a backslash
    // and a new line. In the full-buffer row twelve characters are typed, nine fit, and the other
    // three each beep. In the last row the 12-character template is longer than the buffer allows,
    // and the expected line is empty: F3 brings nothing.
    const Case cases[] = {
        {"plain line", false, "", text("abc\r"), "abc", "abc\r"},
        {"stuffed F3 offers the template", true, "FOO X", text("\r"), "FOO X", "FOO X\r"},
        {"F3 then more", true, "FOO", text(" BAR\r"), "FOO BAR", "FOO BAR\r"},
        {"F1 copies one character", false, "HELLO", std::vector<uint16_t>{key::F1, key::F1} + text("\r"), "HE", "HE\r"},
        {"typing moves the template on", false, "HELLO", text("J") + std::vector<uint16_t>{key::F3, key::ENTER}, "JELLO", "JELLO\r"},
        {"backspace", false, "", text("ab\bc\r"), "ac", "ab\b \bc\r"},
        {"backspace moves the template back", false, "XYZ", std::vector<uint16_t>{key::F1, key::F1, key::BACKSPACE, key::F3, key::ENTER}, "XYZ", "XY\b \bYZ\r"},
        {"escape restarts the line", false, "OLD", text("xx") + std::vector<uint16_t>{key::ESC, key::F3, key::ENTER}, "OLD", "xx\\\r\nOLD\r"},
        {"full buffer beeps", false, "", text("0123456789ab\r"), "012345678", "012345678\a\a\a\r"},
        {"F3 stops at the buffer's end", false, "ABCDEFGHIJKL", std::vector<uint16_t>{key::F3, key::ENTER}, "", "\r"},
    };
    for (const Case& c : cases) {
        kdos::Config k = cfg;
        k.keys = c.keys;
        const kt::Probe p = kt::probe(dir, buffered(c.f3, c.tmpl), k);
        // The count at RES+1 leaves out the CR, while the text from RES+2 on includes it.
        EXPECT_EQ(p.b(1), c.line.size()) << c.what;
        EXPECT_EQ(p.bytes(2, c.line.size() + 1), c.line + "\r") << c.what;
        EXPECT_EQ(p.m->transcript(), c.echo) << c.what;
    }
}

TEST_F(Console, TemplateNeedsTheCarriageReturnOfAPreviousLine) {
    // A length byte that does not end in CR is not a template.
    kdos::Config k = cfg;
    k.keys = {key::F3, key::ENTER};
    std::string body = buffered(false, "ABC");
    // Turns the CR behind the template into a "Z" but leaves the length byte at 3, so only the
    // missing CR can make F3 bring nothing.
    body.replace(body.find("', 13"), 5, "', 'Z'");
    const kt::Probe p = kt::probe(dir, body, k);
    EXPECT_EQ(p.b(1), 0);
}

TEST_F(Console, BiosKeyBufferHoldsFifteenKeys) {
    // 05h until it refuses, then read them all back with 01h/00h.
    const kt::Probe p = kt::probe(dir, R"(
        xor bx, bx
.stuff: mov cx, bx
        add cx, 1E61h
        mov ah, 05h
        int 16h
        or al, al
        jnz .full
        inc bx
        cmp bx, 40
        jb .stuff
.full:  mov [RES], bx
        mov di, RES + 10h
.read:  mov ah, 01h
        int 16h
        jz .done
        mov ah, 00h
        int 16h
        stosw
        inc word [RES + 2]
        jmp .read
.done:  mov ax, 4C00h
        int 21h
    )", cfg);
    // The BIOS ring has 16 words, and one stays free so that a full ring differs from an empty
    // one. The 16th store is refused, with BX at 15. The bound of 40 in the probe ends the loop
    // even if no store is ever refused.
    EXPECT_EQ(p.w(0), 15);
    ASSERT_EQ(p.w(2), 15);
    // Every key has its own value, so a lost or reordered key shows: the last one, i = 14, lies at
    // RES+2Ch and reads 1E6Fh.
    for (uint16_t i = 0; i < 15; ++i) EXPECT_EQ(p.w(uint16_t(0x10 + 2 * i)), 0x1E61 + i);
}

TEST_F(Console, StuffedKeysComeBeforeTypedOnes) {
    kdos::Config k = cfg;
    k.keys = text("t");
    const kt::Probe p = kt::probe(dir, R"(
        mov ah, 05h
        mov cx, 1F73h           ; 's'
        int 16h
        mov ah, 00h
        int 16h
        mov [RES], ax
        mov ah, 00h
        int 16h
        mov [RES + 2], ax
        mov ax, 4C00h
        int 21h
    )", k);
    // A key word holds the scan code in its high byte and the character in its low byte. The
    // configured "t" is there from the start, yet the stuffed "s" must be read first.
    EXPECT_EQ(p.w(0), 0x1F73);
    EXPECT_EQ(p.w(2), kdos::key::of('t'));
}

// Standard input from a file, as after "< FILE": the shell's handle 0 reads
// it and the probe, its child, inherits it.  Handle 0 is no device; 0Ah
// takes its lines (the LF after a CR starts no line), 01h and 08h its
// bytes, and a key stuffed before them waits in the BIOS buffer unread.
TEST_F(Console, RedirectedInputIsReadByTheConsoleFunctions) {
    const std::string input = dir + "/ANSWER.TXT";
    // The first 0Ah takes "ab" and its CR, the second passes over the LF and takes "cd" and its
    // CR, and "X" and "Y" are left for 01h and 08h. That uses up the file exactly.
    kt::write_file(input, "ab\r\ncd\rXY");
    kdos::Config k = cfg;
    k.stdin_file = input;
    const char* body = R"(
        mov ax, 4400h
        xor bx, bx
        int 21h
        mov [RES], dx
        mov ah, 05h
        mov cx, 3D00h           ; F3
        int 16h
        mov byte [RES + 10h], 10
        mov dx, RES + 10h
        mov ah, 0Ah
        int 21h
        mov byte [RES + 20h], 10
        mov dx, RES + 20h
        mov ah, 0Ah
        int 21h
        mov ah, 01h
        int 21h
        mov [RES + 2], al
        mov ah, 08h
        int 21h
        mov [RES + 3], al
        mov ah, 01h
        int 16h
        mov [RES + 4], ax
        %MORE%
        mov ax, 4C00h
        int 21h
    )";
    std::string source = body;
    source.replace(source.find("%MORE%"), 6, "");
    const kt::Probe p = kt::probe(dir, source, k);
    // Bit 7 of the device information word is set for a character device and clear for a file.
    EXPECT_EQ(p.w(0) & 0x80, 0) << "handle 0 is a file";
    // Offset 11h is the count byte of the buffer at RES+10h. The literal is split because "\x02ab"
    // would be read as one long hexadecimal escape.
    EXPECT_EQ(p.bytes(0x11, 4), std::string("\x02" "ab\r", 4));
    EXPECT_EQ(p.bytes(0x21, 4), std::string("\x02" "cd\r", 4));
    EXPECT_EQ(p.bytes(2, 2), "XY");
    EXPECT_EQ(p.w(4), key::F3) << "the stuffed key is still waiting";
    // The "Y" is missing from the screen because 08h reads without echo, while 01h echoes the "X".
    EXPECT_EQ(p.m->transcript(), "ab\r\r\ncd\rX");

    // One read more than the file holds.
    source = body;
    // All nine bytes are used up by now, so this read must end the run with an error. The stuffed
    // F3 still waits in the BIOS buffer and must not be taken in its place.
    source.replace(source.find("%MORE%"), 6, "mov ah, 01h\nint 21h");
    try {
        kt::probe(dir, source, k);
        ADD_FAILURE() << "reading past the end went on";
    } catch (const kdos::MachineError& e) {
        EXPECT_NE(std::string(e.what()).find("standard input exhausted"), std::string::npos) << e.what();
    }
}

// Buffered input with an INT 23h handler of the program's own: IRET
// (DOS restarts the call), RETF with carry set (DOS ends the program), or
// the shell's handler.  RES+0Ah counts handler calls.
const char* CTRL_C = R"(
        mov al, [own]
        or al, al
        jz .go
        mov dx, handler
        mov ax, 2523h
        int 21h
.go:    mov byte [RES], 10
        mov dx, RES
        mov ah, 0Ah
        int 21h
        mov ax, 4C05h
        int 21h
handler:
        inc word [cs:RES + 0Ah]
        cmp byte [cs:own], 2
        je .abort
        iret
.abort: stc
        retf
own:    db %OWN%
)";

TEST_F(Console, CtrlCRaisesInt23) {
    struct Case { const char* what; const char* own; uint8_t exit_type; uint16_t calls; };
    // The second column is patched into the byte `own`: 0 leaves the shell's handler in place, 1
    // installs the program's handler and returns by IRET, 2 installs it and returns by RETF with
    // carry set. The counter is raised by the program's own handler, so it stays 0 in the last row
    // although Ctrl-C was handled.
    const Case cases[] = {
        {"handler IRETs: the call starts again", "1", 0, 1},
        {"handler RETF with carry: abort", "2", 1, 1},
        {"the shell's handler aborts", "0", 1, 0},
    };
    for (const Case& c : cases) {
        std::string body = CTRL_C;
        body.replace(body.find("%OWN%"), 5, c.own);
        kdos::Config k = cfg;
        k.keys = text("ab") + std::vector<uint16_t>{key::CTRL_C} + text("cd\r");
        const kt::Probe p = kt::probe(dir, body, k);
        EXPECT_EQ(p.r.exit_type, c.exit_type) << c.what;
        EXPECT_EQ(p.w(0x0A), c.calls) << c.what;
        // Only the first six characters are common to the rows; after an IRET the restarted call
        // goes on to echo the second line.
        EXPECT_EQ(p.m->transcript().substr(0, 6), "ab^C\r\n") << c.what;
        // Only a restarted call reaches the 4C05h exit. The "ab" typed before Ctrl-C is dropped,
        // so the buffer holds "cd" with a count of 2.
        if (c.exit_type == 0) {
            EXPECT_EQ(p.r.exit_code, 5);
            EXPECT_EQ(p.bytes(1, 4), std::string("\x02" "cd\r", 4)) << "the restarted call reads a new line";
        }
    }
}

TEST_F(Console, CtrlCWaitingDuringOutput) {
    kdos::Config k = cfg;
    // The key waits before the program starts, so 09h must notice it before the first character:
    // nothing of the string is shown, and the program ends by abort (type 1).
    k.keys = {key::CTRL_C};
    const kt::Probe p = kt::probe(dir, "mov dx, m\nmov ah, 9\nint 21h\nmov ax, 4C00h\nint 21h\nm: db 'never$'", k);
    EXPECT_EQ(p.r.exit_type, 1);
    EXPECT_EQ(p.m->transcript(), "^C\r\n");
}

TEST_F(Console, OutputFunctionsAndBreakState) {
    const kt::Probe p = kt::probe(dir, R"(
        mov dl, 'A'
        mov ah, 02h
        int 21h
        mov dx, m
        mov ah, 09h
        int 21h
        mov ah, 40h
        mov bx, 1
        mov cx, 3
        mov dx, m
        int 21h
        mov ax, 3301h
        mov dl, 1
        int 21h
        mov ax, 3300h
        int 21h
        mov [RES], dl
        mov ax, 4C00h
        int 21h
m:      db 'b$c'
    )", cfg);
    // 02h gives "A", 09h stops before the "$" and gives "b", and 40h writes its three bytes as
    // they are, "$" included.
    EXPECT_EQ(p.m->transcript(), "Abb$c");
    EXPECT_EQ(p.b(0), 1);
}

// 30h, 3306h and 4452h into RES.
const char* VERSIONS = R"(
        mov ah, 30h
        int 21h
        mov [RES], ax
        mov [RES + 2], bx
        mov ax, 3306h
        mov bx, 0AAAAh
        int 21h
        mov [RES + 4], ax
        mov [RES + 6], bx
        mov ax, 4452h
        stc
        int 21h
        mov [RES + 8], ax
        sbb ax, ax
        mov [RES + 0Ah], ax
        mov ax, 4C00h
        int 21h
)";

TEST_F(Console, VersionsAsConfigured) {
    struct Case { uint8_t maj, min, tmaj, tmin; uint16_t drdos; const char* setver;
                  uint16_t v30, v3306_bx; uint8_t v3306_al; bool dr; };
    // Versions have the major number in the low byte and the minor in the high byte: 3.30 is
    // 1E03h. BX is preloaded with AAAAh, so the first row also shows that a refused 3306h leaves
    // it alone. In the last row the table entry changes only what 30h reports to the program of
    // that name, 0A03h or 3.10, while 3306h still gives 6.22.
    const Case cases[] = {
        {3, 30, 0, 0, 0, nullptr, 0x1E03, 0xAAAA, 0xFF, false},   // no 3306h below DOS 5
        {6, 22, 0, 0, 0, nullptr, 0x1606, 0x1606, 0x06, false},
        {5, 0, 7, 10, 0, nullptr, 0x0005, 0x0A07, 0x06, false},   // reported 5.00, true 7.10
        {6, 0, 0, 0, 0x1072, nullptr, 0x0006, 0x0006, 0x06, true},
        {6, 22, 0, 0, 0, "PROBE", 0x0A03, 0x1606, 0x06, false},  // a version-table entry
    };
    for (const Case& c : cases) {
        kdos::Config k = cfg;
        k.dos_major = c.maj; k.dos_minor = c.min; k.true_major = c.tmaj; k.true_minor = c.tmin;
        k.drdos = c.drdos;
        if (c.setver) k.setver[c.setver] = 0x0A03;
        const kt::Probe p = kt::probe(dir, VERSIONS, k);
        const std::string what = std::to_string(c.maj) + "." + std::to_string(c.min);
        EXPECT_EQ(p.w(0), c.v30) << what;
        EXPECT_EQ(p.b(4), c.v3306_al) << what;
        EXPECT_EQ(p.w(6), c.v3306_bx) << what;
        // The probe sets carry before 4452h and then stores it as a word with SBB: FFFFh if it is
        // still set, 0 if the call cleared it. Only the row with a DR-DOS version expects it
        // cleared, with that version in AX; the others expect error 1.
        EXPECT_EQ(p.w(0x0A) != 0, !c.dr) << what << ": 4452h carry";
        if (c.dr) EXPECT_EQ(p.w(8), c.drdos) << what;
        else EXPECT_EQ(p.w(8), 1) << what;
    }
}

}  // namespace

namespace {

TEST(Break, BreakOnChecksCtrlCAtOtherCalls) {
    const std::string dir = kt::temp_dir();
    const std::string body = R"(
        mov ax, 3301h
        mov dl, %ON%
        int 21h
        mov ah, 30h
        int 21h
        mov ax, 4C04h
        int 21h
    )";
    // 30h does no console input or output, so the waiting Ctrl-C is noticed there only with BREAK
    // on. With it off, the program reaches its own exit, type 0, and nothing is shown.
    for (const char* on : {"0", "1"}) {
        std::string b = body;
        b.replace(b.find("%ON%"), 4, on);
        kdos::Config cfg = kt::config_for(dir);
        cfg.keys = {kdos::key::CTRL_C};
        const kt::Probe p = kt::probe(dir, b, cfg);
        EXPECT_EQ(p.r.exit_type, on[0] == '1' ? 1 : 0) << "BREAK " << on;
        EXPECT_EQ(p.m->transcript(), on[0] == '1' ? "^C\r\n" : "") << "BREAK " << on;
    }
}

TEST(Break, DosKeepsTheTopHalvesOfRegisters) {
    const std::string dir = kt::temp_dir();
    const kt::Probe p = kt::probe(dir, R"(
        mov eax, 12340000h
        mov ebx, 56780000h
        mov esp, 0FFFEh
        mov ah, 30h
        int 21h
        mov [RES], eax
        mov [RES + 4], ebx
        mov ax, 4C00h
        int 21h
    )", kt::config_for(dir));
    // The words at RES+2 and RES+6 are the upper halves of EAX and EBX. 30h returns its results in
    // the 16-bit registers, so the upper halves must come back as loaded, while the low word of
    // EAX holds the version, 6.22.
    EXPECT_EQ(p.w(2), 0x1234);
    EXPECT_EQ(p.w(6), 0x5678);
    EXPECT_EQ(p.w(0), 0x1606);
}

}  // namespace
