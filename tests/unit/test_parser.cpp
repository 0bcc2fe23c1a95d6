// ParseOptions in the image: words, options, values, the dropped words,
// the result layout in TokenBuffer, the messages and the buffer bounds.
#include <gtest/gtest.h>

#include <cstddef>
#include <string>
#include <vector>

#include "constants.h"
#include "option_layout.h"
#include "support.h"

using kdos::Far;
using namespace kt::text;

namespace {

// OptionFlags bits by their letters.
enum : uint8_t {
    R = OPT_REPORT, P = OPT_PAUSE, N = OPT_NOPAUSE, E = OPT_ENVLOW, F = OPT_FCBDRIVE, S = OPT_FAKESTUB, ALL = 0xFF,
};

std::string Bytes(const std::vector<uint8_t>& v) { return std::string(v.begin(), v.end()); }

// The test handler's log record: the row's letter, the value, the text
// offset and TokenBuffer's first byte.
constexpr uint16_t kLogLetter = 0, kLogValue = 1, kLogText = 3, kLogToken = 5, kLogSize = 6;

// What the "@" and "[" rows' handler was given.
struct Call {
    char letter;
    uint16_t value;
    std::string text;
};
bool operator==(const Call& a, const Call& b) { return a.letter == b.letter && a.value == b.value && a.text == b.text; }
std::ostream& operator<<(std::ostream& o, const Call& c) { return o << c.letter << " " << c.value << " \"" << c.text << "\""; }

class Parser : public ::testing::Test {
protected:
    kdos::Image img{kdos::Config(), kt::image_setup()};
    uint16_t logPointer = 0, log = 0;

    void SetUp() override
    {
        img.write8("ConsoleState", 1, offsetof(ConsoleStateRecord, bannerShown));  // messages alone
        // The "@" and "[" rows get a handler in guest memory that logs the
        // row's letter, the value and the text offset, and then meddles
        // with the table set's flags and ParseAbort, which the parser
        // must put back; it returns continue.
        log = img.put(std::string(kLogSize * 16, '\0'));
        logPointer = img.put(std::string(2, '\0'));
        // Its arguments, as the parser passes them: the set in EAX, the row
        // in EDX, the value in ECX, the text in the stack slot after the
        // 32-bit return address.
        const auto equ = [](const char* name, uint32_t value) {
            return std::string(name) + " equ " + std::to_string(value) + "\n";
        };
        const uint16_t handler = img.put(kt::nasm(
            equ("LOG_POINTER", logPointer) + equ("PARSE_ABORT", img.sym("ParseAbort")) +
            equ("TOKEN_BUFFER", img.sym("TokenBuffer")) + equ("LOG_LETTER", kLogLetter) + equ("LOG_VALUE", kLogValue) +
            equ("LOG_TEXT", kLogText) + equ("LOG_TOKEN", kLogToken) + equ("LOG_SIZE", kLogSize) +
            equ("SET_FLAGS", kSetFlags) + R"(
        push bx
        mov bx, [LOG_POINTER]
        mov [bx+LOG_VALUE], cx
        mov cl, [edx]                   ; the row's letter
        mov [bx+LOG_LETTER], cl
        mov edx, [esp+6]
        mov [bx+LOG_TEXT], dx
        mov dl, [TOKEN_BUFFER]
        mov [bx+LOG_TOKEN], dl
        add word [LOG_POINTER], LOG_SIZE
        mov word [eax+SET_FLAGS], 0     ; the set's flags
        mov word [PARSE_ABORT], 0FFFFh
        pop bx
        xor eax, eax                    ; HANDLER_CONTINUE
        o32 ret)"));
        const uint16_t rows = uint16_t(img.read32("LineTableSet"));
        for (uint16_t row = rows; img.machine().read8(img.seg(), row); row += kRowSize) {
            const uint8_t letter = img.machine().read8(img.seg(), row);
            if (letter == '@' || letter == '[')
                img.machine().write32(img.seg(), uint16_t(row + kRowHandler), handler);
        }
    }

    // Parses a text with MainTableSet, as the command line (NEED_SWITCH)
    // or as an option-file line (IN_FILE).
    uint16_t Parse(const std::string& text, bool inFile = false)
    {
        img.machine().write16(img.seg(), logPointer, log);
        const uint16_t flags = inFile ? TABLESET_IN_FILE : TABLESET_NEED_SWITCH;
        img.write16("MainTableSet", flags, kSetFlags);
        const uint16_t r = uint16_t(img.call("ParseOptions", {img.put_far(text).packed(), img.sym("MainTableSet")}));
        EXPECT_EQ(img.read16("MainTableSet", kSetFlags), flags) << "the set's flags are put back";
        return r;
    }

    std::vector<Call> Calls()
    {
        std::vector<Call> calls;
        const uint16_t end = img.machine().read16(img.seg(), logPointer);
        for (uint16_t at = log; at < end; at += kLogSize)
            calls.push_back(Call{char(img.machine().read8(img.seg(), uint16_t(at + kLogLetter))),
                                 img.machine().read16(img.seg(), uint16_t(at + kLogValue)),
                                 img.string_at(img.machine().read16(img.seg(), uint16_t(at + kLogText)))});
        return calls;
    }

    std::string Token(size_t n) { return Bytes(img.bytes("TokenBuffer", n)); }

    // The 16 bytes in front of a 256-byte static, or behind it.
    std::vector<uint8_t> Below(const std::string& name)
    {
        return img.machine().read((uint32_t(img.seg()) << 4) + img.sym(name) - 16, 16);
    }
    std::vector<uint8_t> Above(const std::string& name)
    {
        return img.machine().read((uint32_t(img.seg()) << 4) + img.sym(name) + 256, 16);
    }
    // The bytes on each side of a buffer, filled with a pattern that no
    // parse writes, and read back.
    static constexpr uint16_t SIDE = 16;
    void Guard(const std::string& name, uint16_t size)
    {
        const uint32_t at = (uint32_t(img.seg()) << 4) + img.sym(name);
        img.machine().write(at - SIDE, GUARD.data(), SIDE);
        img.machine().write(at + size, GUARD.data(), SIDE);
    }
    std::string Sides(const std::string& name, uint16_t size)
    {
        const uint32_t at = (uint32_t(img.seg()) << 4) + img.sym(name);
        return Bytes(img.machine().read(at - SIDE, SIDE)) + Bytes(img.machine().read(at + size, SIDE));
    }
    const std::string GUARD = "\xF0\xF1\xF2\xF3\xF4\xF5\xF6\xF7\xF8\xF9\xFA\xFB\xFC\xFD\xFE\xFF";

    // TokenBuffer's first byte as each logged handler call found it.
    std::string FirstTokenBytes()
    {
        std::string s;
        const uint16_t end = img.machine().read16(img.seg(), logPointer);
        for (uint16_t at = log; at < end; at += kLogSize)
            s += char(img.machine().read8(img.seg(), uint16_t(at + kLogToken)));
        return s;
    }
};

struct LineCase {
    const char* text;
    uint8_t flagsBefore;
    uint8_t flagsAfter;
    uint16_t result;
    std::string token;  // TokenBuffer up to and including the FFh
};

std::string Result(const std::string& program, const std::string& tail)
{
    return program + '\0' + char(tail.size()) + tail + "\r\xFF";
}

TEST_F(Parser, CommandLines)
{
    const LineCase cases[] = {
        {"\r", 0, 0, 0, Result("", "")},
        {"/R PROG A  B\r", 0, R, 8, Result("PROG", "A  B")},
        {"PROG /R\r", 0, 0, 6, Result("PROG", "/R")},
        {"PROG   \r", 0, 0, 4, Result("PROG", "")},
        {"  \t PROG \t A\r", 0, 0, 5, Result("PROG", "A")},
        {"/X PROG\r", 0, 0, 6, Result("/X", "PROG")},
        {"/RX PROG\r", 0, R, 4, Result("PROG", "")},
        {"/R-\r", ALL, uint8_t(ALL & ~R), 0, Result("", "")},
        {"/R:- P\r", ALL, uint8_t(ALL & ~R), 1, Result("P", "")},
        {"/R=-\r", ALL, uint8_t(ALL & ~R), 0, Result("", "")},
        {"/R\r", 0, R, 0, Result("", "")},
        {"/R+\r", 0, R, 0, Result("", "")},
        {"/R:\r", 0, R, 0, Result("", "")},
        {"/R=+\r", 0, R, 0, Result("", "")},
        {"/R-P\r", R, P, 0, Result("", "")},
        {"/RPN\r", 0, R | P | N, 0, Result("", "")},
        {"/R/P/N\r", 0, R | P | N, 0, Result("", "")},
        {"-r -Pause PROG\r", 0, R | P, 4, Result("PROG", "")},
        {"/REPORTPAUSE\r", 0, R | P, 0, Result("", "")},
        {"/REP\r", 0, R | P | E, 0, Result("", "")},
        {"/FAKESTUB /fcbdrive\r", 0, F | S, 0, Result("", "")},
        {"/; PROG ARGS\r", 0, 0, 8, Result("PROG", "ARGS")},
        {"/R /# /P PROG\r", 0, R, 6, Result("/P", "PROG")},
        {"\"MY  PROG\" ARG\r", 0, 0, 10, Result("MY PROG", "ARG")},
        {"\"MY PROG\"ARG \"x  y\"\r", 0, 0, 17, Result("MY PROG", "ARG \"x  y\"")},
        {"PROG \"A  B\" C\r", 0, 0, 9, Result("PROG", "A B C")},
        {"/R \"\" X\r", 0, R, 1, Result("", "X")},
    };
    for (const LineCase& c : cases) {
        SCOPED_TRACE(c.text);
        img.write8("OptionFlags", c.flagsBefore);
        EXPECT_EQ(Parse(c.text), c.result);
        EXPECT_EQ(Token(c.token.size()), c.token);
        EXPECT_EQ(img.read8("OptionFlags"), c.flagsAfter);
        EXPECT_EQ(img.output(), "");
        EXPECT_TRUE(Calls().empty());
    }
}

struct ValueCase {
    const char* text;
    std::vector<Call> calls;
    uint8_t flagsAfter;
    uint16_t result;
    std::string token;
};

TEST_F(Parser, StringValuesAndTheWordsTheyTake)
{
    const ValueCase cases[] = {
        {"/@ FILE PROG\r", {{'@', 5, "FILE"}}, 0, 4, Result("PROG", "")},
        {"/@=FILE PROG\r", {{'@', 5, "FILE"}}, 0, 4, Result("PROG", "")},
        {"/@ : FILE PROG\r", {{'@', 5, "FILE"}}, 0, 4, Result("PROG", "")},
        {"/@\r", {{'@', 1, ""}}, 0, 0, Result("", "")},
        {"/@ \"MY  FILE\" PROG\r", {{'@', 8, "MY FILE"}}, 0, 4, Result("PROG", "")},
        {"/[NET] PROG ARG\r", {{'[', 4, "NET"}}, 0, 3, Result("ARG", "")},
        {"/[NET PROG\r", {{'[', 9, "NET PROG"}}, 0, 0, Result("", "")},
        {"/[=NET] X\r", {{'[', 5, "NET]"}}, 0, 1, Result("X", "")},
        // The rest of the line starts right behind a quoted first word, with
        // no blank in front.  The values took XY Z and W, past two runs of
        // blanks, so two words of the rest are dropped: Y and Z].
        {"\"/[X\"Y Z] W\r", {{'[', 5, "XY Z"}}, 0, 1, Result("W", "")},
        // A handler that meddles with ParseAbort and the set's flags does
        // not stop the line: /R is still examined, PROG is not.
        {"/@ X /R PROG\r", {{'@', 2, "X"}}, R, 4, Result("PROG", "")},
        {"/@ A /@ B PROG\r", {{'@', 2, "A"}, {'@', 2, "B"}}, 0, 4, Result("PROG", "")},
    };
    for (const ValueCase& c : cases) {
        SCOPED_TRACE(c.text);
        img.write8("OptionFlags", 0);
        EXPECT_EQ(Parse(c.text), c.result);
        EXPECT_EQ(Token(c.token.size()), c.token);
        EXPECT_EQ(img.read8("OptionFlags"), c.flagsAfter);
        EXPECT_EQ(Calls(), c.calls);
        EXPECT_EQ(img.output(), "");
    }
}

struct FileLineCase {
    std::string text;
    std::vector<Call> calls;
    uint8_t flagsAfter;
    uint16_t result;
    std::string token;
    std::string output;
};

TEST_F(Parser, OptionFileLines)
{
    const std::string unknown = WARN + "Unknown option on line #7" + CRLF;
    const std::string forty = "X123456789ABCDEFGHIJKLMNOPQRSTUVWXYZ0123";
    const std::string tabbed = std::string("X\t") + "ABCDEFGHIJKLMNOPQRSTUVWXYZ012345";
    const std::string nothing(256, 'R');
    const FileLineCase cases[] = {
        {"R P\r", {}, R | P, 0, Result("", ""), ""},
        {"R X P\r", {}, R, 2, Result("X", "P"), unknown + REP + "{X P} is invalid" + CRLF},
        {"RX P\r", {}, R | P, 0, Result("", ""), unknown + REP + "{X P} is invalid" + CRLF},
        {"[ALL OTHERS]\r", {{'[', 11, "ALL OTHERS"}}, 0, 0, Result("", ""), ""},
        {";R\r", {}, 0, 0, Result("", ""), ""},
        {"  \r", {}, 0, 0, Result("", ""), ""},
        {"/P 9\r", {}, R | P, 1, Result("9", ""), unknown + REP + "{9} is invalid" + CRLF},
        {"P -9\r", {}, R | P, 2, Result("-9", ""), unknown + REP + "{9} is invalid" + CRLF},
        {"P - R\r", {}, P, 2, Result("-", "R"), ""},
        {nothing, {}, 0, 0, "", ""},  // no CR in time: nothing parsed
        {forty + "0123456789\r", {}, R, 50, Result(forty + "0123456789", ""),
         unknown + REP + "{" + forty + "} is invalid" + CRLF},
        {tabbed + "6789\r", {}, R, 37, Result("X", tabbed.substr(2) + "6789"),
         unknown + REP + "{" + tabbed + "} is invalid" + CRLF},
        // Control characters but the tab are shown as "?", in the columns
        // they took; the line itself is parsed as it stands: the ESC word
        // is no option, and TokenBuffer keeps the bytes.
        {"RX \x1b[2J P\r", {}, R, 5, Result("\x1b[2J", "P"), unknown + REP + "{X ?[2J P} is invalid" + CRLF},
        {std::string("X\x1f \x7e\x7f\x80\x00\r", 8), {}, R, 6, Result("X\x1f", std::string("~\x7f\x80\x00", 4)),
         unknown + REP + "{X? ~?\x80?} is invalid" + CRLF},
        {"X" + std::string(45, '\x07') + "\r", {}, R, 46, Result("X" + std::string(45, '\x07'), ""),
         unknown + REP + "{X" + std::string(39, '?') + "} is invalid" + CRLF},
    };
    img.write16("OptionLineNumber", 7);
    for (const FileLineCase& c : cases) {
        SCOPED_TRACE(c.text);
        img.write8("OptionFlags", 0);
        img.write_bytes("TokenBuffer", std::string(4, '\x55'));
        EXPECT_EQ(Parse(c.text, true), c.result);
        if (c.token.empty())
            EXPECT_EQ(Token(4), std::string(4, '\x55'));
        else
            EXPECT_EQ(Token(c.token.size()), c.token);
        EXPECT_EQ(img.read8("OptionFlags"), c.flagsAfter);
        EXPECT_EQ(Calls(), c.calls);
        EXPECT_EQ(img.output(), c.output);
    }
}

TEST_F(Parser, TextWithoutACrInTimeIsNotParsed)
{
    // The CR as the 256th byte is too late; as the 255th it ends the text.
    const std::string late = "/R" + std::string(253, 'A') + "\r";
    img.write_bytes("TokenBuffer", std::string(256, '\x55'));
    EXPECT_EQ(Parse(late), 0);
    EXPECT_EQ(Token(256), std::string(256, '\x55'));
    EXPECT_EQ(img.read8("OptionFlags"), 0);

    const std::string inTime = "/R " + std::string(251, 'A') + "\r";
    EXPECT_EQ(Parse(inTime), 251);
    EXPECT_EQ(Token(255), Result(std::string(251, 'A'), ""));
    EXPECT_EQ(img.read8("OptionFlags"), R);
}

TEST_F(Parser, ResultTooLongForTheBufferIsCutAtItsEnd)
{
    // 254 characters may leave no room for the zero, the length, the CR
    // and FFh: the tail is cut, and the program specification only when the tail
    // is empty.  Nothing around TokenBuffer changes.
    struct { std::string text; std::string token; } cases[] = {
        {"A " + std::string(252, 'B') + "\r", Result("A", std::string(251, 'B'))},
        {"ABC " + std::string(250, 'B') + "\r", Result("ABC", std::string(249, 'B'))},
        {"ABC " + std::string(249, 'B') + "\r", Result("ABC", std::string(249, 'B'))},
        {std::string(254, 'A') + "\r", Result(std::string(252, 'A'), "")},
        {std::string(253, 'A') + "\r", Result(std::string(252, 'A'), "")},
        {std::string(252, 'A') + "\r", Result(std::string(252, 'A'), "")},
        {"\"" + std::string(252, 'A') + "\"\r", Result(std::string(252, 'A'), "")},
        {"\"ABC\"" + std::string(249, 'B') + "\r", Result("ABC", std::string(249, 'B'))},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text.substr(0, 8) + "... of " + std::to_string(c.text.size()));
        const auto below = Below("TokenBuffer"), above = Above("TokenBuffer");
        EXPECT_EQ(Parse(c.text), 252);
        ASSERT_EQ(c.token.size(), 256u);
        EXPECT_EQ(Token(256), c.token);
        EXPECT_EQ(Below("TokenBuffer"), below);
        EXPECT_EQ(Above("TokenBuffer"), above);
    }
}

TEST_F(Parser, EdgeLinesTouchNothingAroundTheBuffers)
{
    // Lines that take the parse to the ends of its buffers: the longest
    // line, results cut at the end of TokenBuffer, words and values that
    // run to the CR, string values that fill StringSpace and overflow it,
    // unknown options shown in full width.  The bytes on both sides of
    // TokenBuffer, StringSpace and the unknown option's text keep their
    // pattern through every one.
    struct Edge {
        std::string text;
        bool inFile;
    } cases[] = {
        {"/R " + std::string(251, 'A') + "\r", false},
        {std::string(254, 'A') + "\r", false},
        {"A " + std::string(252, 'B') + "\r", false},
        {"\"" + std::string(253, 'A') + "\r", false},
        {"\"ABC\"" + std::string(249, 'B') + "\r", false},
        {"PROG" + std::string(250, ' ') + "\r", false},
        {"PROG \t" + std::string(247, '\t') + "\r", false},
        {"/R\r", false},
        {"/@\r", false},
        {"/[\r", false},
        {"/@ \t :\r", false},
        {"/[=" + std::string(251, 'S') + "\r", false},
        {"/@ " + std::string(251, 'a') + "\r", false},  // 252 bytes stored, the zero included
        {"/@ " + std::string(251, 'b') + "\r", false},  // the overflow
        {"/@ X\r", false},                              // the space full
        {"X" + std::string(253, '\x07') + "\r", true},
        {"X\t" + std::string(252, 'Y') + "\r", true},
        {"R " + std::string(251, '\t') + "X\r", true},
        {"[" + std::string(253, 'S') + "\r", true},
        {std::string(254, ';') + "\r", true},
    };
    const struct {
        const char* name;
        uint16_t size;
    } buffers[] = {{"TokenBuffer", 256}, {"StringSpace", 256}, {"UnknownOptionText", 40}};
    for (const Edge& c : cases) {
        SCOPED_TRACE(c.text.substr(0, 8) + "... of " + std::to_string(c.text.size()));
        ASSERT_LE(c.text.size(), 255u);
        for (const auto& b : buffers)
            Guard(b.name, b.size);
        Parse(c.text, c.inFile);
        for (const auto& b : buffers)
            EXPECT_EQ(Sides(b.name, b.size), GUARD + GUARD) << b.name;
    }
}

TEST_F(Parser, StringSpaceOverflowCutsTheValueAndWarnsOnce)
{
    const std::string overflow = WARN + "String space overflow" + CRLF;
    const auto below = Below("StringSpace");
    const std::string first(200, 'a'), second = std::string(53, 'b') + "cdefghi";
    ASSERT_EQ(Parse("/@ " + first + " PROG\r"), 4);
    EXPECT_EQ(img.output(), "");
    // 55 bytes left: 53 characters, the last one replaced by each later
    // character, and the zero in the last byte.
    Parse("/@ " + second + "\r");
    EXPECT_EQ(img.output(), overflow);
    std::vector<Call> expect = {{'@', 55, std::string(53, 'b') + "i"}};
    EXPECT_EQ(Calls(), expect);
    // The space is full: later values are empty, and no second warning.
    EXPECT_EQ(Parse("/@ XYZ PROG\r"), 4);
    EXPECT_EQ(img.output(), "");
    expect = {{'@', 1, ""}};
    EXPECT_EQ(Calls(), expect);

    EXPECT_EQ(Bytes(img.bytes("StringSpace", 256)), first + '\0' + std::string(53, 'b') + "i" + '\0');
    EXPECT_EQ(Below("StringSpace"), below);
    EXPECT_EQ(FirstTokenBytes(), "/");
}

TEST_F(Parser, ValueStartingInTheLastByteLeavesTheValueBeforeItWhole)
{
    // Two values fill the space but for its last byte; the next value has
    // only that byte, for its zero.
    Parse("/@ " + std::string(200, 'a') + "\r");
    Parse("/@ " + std::string(53, 'b') + "\r");
    EXPECT_EQ(img.output(), "");
    Parse("/@ XY\r");
    EXPECT_EQ(img.output(), WARN + "String space overflow" + CRLF);
    std::vector<Call> expect = {{'@', 1, ""}};
    EXPECT_EQ(Calls(), expect);
    EXPECT_EQ(Bytes(img.bytes("StringSpace", 256)), std::string(200, 'a') + '\0' + std::string(53, 'b') + '\0' + '\0');
    Parse("/@\r");
    EXPECT_EQ(Calls(), expect);
    EXPECT_EQ(img.output(), "") << "an empty value loses nothing";
}

}  // namespace
