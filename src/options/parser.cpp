// The option parser: one line of option text, split into words, options
// found through the table sets and handed to their handlers, and the first
// word that is no option left in TokenBuffer with the rest of the line.
//
// The text is copied into TokenBuffer once and worked on there: every word
// taken is stored at the start of the buffer with the rest of the text
// right behind it, and since a stored word is never longer than its text,
// the store never runs ahead of the read.
#include "options/options.h"
#include "console/console.h"

extern "C" {

// FFFFh once a handler asked to stop: no further word is examined.
uint16_t ParseAbort;
// Next free byte of StringSpace; 256 once the last byte holds a zero.
uint16_t StringSpaceFree;
uint8_t StringOverflowShown;

}

enum : uint8_t {
    CR = 0x0D,
    TAB = 0x09,
    QUOTE = '"',
    LAST_BYTE = 255,
    // The program specification, its tail and the four bytes around them
    // must fit into TokenBuffer.
    RESULT_ROOM = 256 - 4,
};

static bool IsBlank(uint8_t c) { return c == ' ' || c == TAB; }

static uint8_t* SkipBlanks(uint8_t* p)
{
    while (IsBlank(*p))
        ++p;
    return p;
}

// One byte of a string value.  When the space runs out, the value's last
// stored character is replaced instead, and its zero takes the last byte;
// once that byte is taken, values are empty.
static uint16_t ValueStart;
static void StoreStringByte(uint8_t c)
{
    static const MessageItem overflow[] = {MsgText(MSG_WARNING, "String space overflow$")};
    uint16_t f = StringSpaceFree;
    if (f >= LAST_BYTE) {
        if (c) {
            if (ValueStart < LAST_BYTE)
                StringSpace[LAST_BYTE - 1] = c;
            if (!StringOverflowShown) {
                StringOverflowShown = 1;
                ShowMessage(overflow);
            }
            return;
        }
        if (f != LAST_BYTE)
            return;
    }
    StringSpace[f] = c;
    StringSpaceFree = f + 1;
}

// The byte after the text the last ReadText stored at a destination of
// its own.
static uint8_t* TextEnd;

// Reads a word or a string value at p.  Text in double quotes runs to the
// closing quote (consumed, like the opening one) with every run of blanks
// and tabs read as one blank; so does text with another end mark, which
// is left in place.  Text without an end mark runs to the next blank or
// tab.  The CR ends everything and is not consumed.  What is read goes to
// StringSpace when toStringSpace is set, else nowhere when d is 0,
// otherwise to d on, and TextEnd is then the byte after it.
// Returns the text position after it.
static uint8_t* ReadText(uint8_t* p, uint8_t mark, uint8_t* d, bool toStringSpace)
{
    if (*p == QUOTE) {
        mark = QUOTE;
        ++p;
    }
    for (uint8_t c; (c = *p) != CR; ++p) {
        if (IsBlank(c)) {
            if (!mark)
                break;
            c = ' ';
            p = SkipBlanks(p) - 1;
        } else if (mark && c == mark) {
            if (c == QUOTE)
                ++p;
            break;
        }
        if (toStringSpace)
            StoreStringByte(c);
        else if (d)
            *d++ = c;
    }
    TextEnd = d;
    return p;
}

// A word by the word rules, blanks and tabs in front skipped.
static uint8_t* ReadWord(uint8_t* p, uint8_t* d) { return ReadText(SkipBlanks(p), 0, d, false); }

uint8_t* CopyLine(uint8_t* dst, const uint8_t* src)
{
    const uint8_t* const stop = src + 256;
    for (;;) {
        const uint8_t c = *src;
        *dst = c;
        if (c == CR)
            break;
        ++dst;
        if (++src == stop)
            break;
    }
    return dst;
}

// A string value at p, stored zero-terminated.
static uint8_t* ReadString(uint8_t* p, uint8_t mark, uint16_t* length, const char** text)
{
    uint16_t start = ValueStart = StringSpaceFree < LAST_BYTE ? StringSpaceFree : (uint16_t)LAST_BYTE;
    p = ReadText(p, mark, 0, true);
    StoreStringByte(0);
    *text = (const char*)StringSpace + start;
    *length = StringSpaceFree - start;
    return p;
}

// An option that no table holds, in an option file: the warning with the
// line number, then the offending text up to the 40th column.  The text is
// shown from a copy in which every control character but the tab reads
// "?", so that none reaches the console driver; the line itself is parsed
// on unchanged.
static void WarnUnknownOption(const uint8_t* look)
{
    static MessageItem warning[] = {
        MsgText(MSG_WARNING | MSG_MORE, "Unknown option on line #$"),
        MsgNumber(0, NUMBER_DECIMAL, 0),
    };
    static MessageItem report[] = {
        MsgText(MSG_REPORT | MSG_MORE, "{$"),
        MsgField(MSG_MORE, 0, UnknownOptionText),
        MsgText(0, "} is invalid$"),
    };
    char* const shown = UnknownOptionText;
    uint16_t width = 0;
    for (uint8_t c, column = 0; (c = look[width]) != CR && column < sizeof UnknownOptionText; ++width) {
        if (c == TAB)
            column |= 7;  // to the next multiple of 8
        else if (c < ' ' || c == 0x7F)
            c = '?';
        ++column;
        shown[width] = c;
    }
    warning[1].second.word = OptionLineNumber;
    ShowMessage(warning);
    report[1].first.word = width;
    ShowMessage(report);
}

// The option scan of the word at the start of TokenBuffer.  Returns where
// the scan ended: past the first option found, or the start of the buffer
// when the word yielded no option.
static uint8_t* ScanWord(OptionTableSet* set)
{
    uint8_t* p = TokenBuffer;
    for (;;) {
        uint8_t* look = p;
        if (*p == '-' || *p == '/')
            ++look;
        else if ((set->flags & TABLESET_NEED_SWITCH) && p == TokenBuffer)
            break;
        uint16_t nameLength;
        const LetterRow* row = LookupOption(look, set, &nameLength);
        if (!row) {
            if (!(set->flags & TABLESET_NEED_SWITCH) && *look > ' ')
                WarnUnknownOption(look);
            break;
        }
        p = look + nameLength;

        // Detached skip: ":" or "=" and blanks between name and value.
        uint8_t type = row->valueType;
        uint8_t* saved = p;
        if (type & VALUE_DETACHED) {
            for (uint8_t* q;; p = q) {
                if (*p == ':' || *p == '=')
                    saved = ++p;
                if ((q = SkipBlanks(p)) == p)
                    break;
            }
        }
        uint8_t* value = p;
        uint16_t v = 0;
        const char* text = 0;
        if (type & VALUE_SIGN) {
            if (*p == ':' || *p == '=')
                ++p;
            if (*p == '-') {
                ++p;
            } else {
                v = 0xFF;
                if (*p == '+')
                    ++p;
            }
        } else if (type & VALUE_STRING) {
            // Right behind a "[" name (no ":" or "=" between), the value
            // ends at a "]".  The byte looked at is the name's last or the
            // ":" or "=" after it, in the buffer: a name has one
            // character at least.
            p = ReadString(p, saved[-1] == '[' ? ']' : 0, &v, &text);
        }
        // No value: the blanks after the name stay unread.  Without the
        // detached skip, `saved` is where the value would have begun.
        if (p == value)
            p = saved;

        // A word is scanned only while ParseAbort is 0; whatever the
        // handler's own parsing (an option file) left there goes back to 0,
        // or to FFFFh when the handler asked to stop.
        uint16_t flags = set->flags;
        HandlerResult r = row->handler(set, row, v, text);
        set->flags = flags;
        ParseAbort = r == HANDLER_CONTINUE ? 0 : 0xFFFF;
        if (ParseAbort)
            break;
    }
    return p;
}

extern "C" uint16_t ParseOptions(FarAddr text, OptionTableSet* set)
{
    DiscoverConfigValue();
    ParseAbort = 0;

    const uint32_t cr = FarScan(text, CR, LAST_BYTE);
    if (cr >> 16)
        return 0;  // no CR among the first 255 bytes
    uint16_t n = (uint16_t)cr;
    FarCopy(NearToFar(TokenBuffer), text, n + 1);

    uint8_t* p = TokenBuffer;
    uint8_t* end;
    for (;;) {
        uint8_t* rest = ReadWord(p, TokenBuffer);
        end = TextEnd;
        CopyLine(end, rest);
        if (ParseAbort)
            break;
        uint8_t* scanEnd = ScanWord(set);
        if (scanEnd == TokenBuffer)
            break;
        // The scan went past the runs of blanks in front of the words it
        // read as values; as many words as it passed such runs are
        // dropped from the rest, one for each run as it is found.
        p = end;
        for (uint8_t* q = end; q < scanEnd && *q != CR; q = ReadWord(q, 0))
            if (IsBlank(*q))
                p = ReadWord(p, 0);
    }

    // The program specification word stands at the start; behind it go a zero,
    // the tail's length, the tail, the CR and FFh.  What would not fit is
    // cut from the end of the tail, then of the program specification.
    uint8_t* const limit = TokenBuffer + RESULT_ROOM;
    uint8_t* result = end < limit ? end : limit;
    uint8_t* tail = SkipBlanks(end);
    uint8_t* rest = ReadWord(tail, tail);
    uint16_t length = CopyLine(TextEnd, rest) - tail;
    const uint16_t room = limit - result;
    if (length > room)
        length = room;
    memmove(result + 2, tail, length);
    result[0] = 0;
    result[1] = length;
    uint8_t* const crOut = result + 2 + length;
    crOut[0] = CR;
    crOut[1] = 0xFF;
    return crOut - (TokenBuffer + 2);
}
