// The message composer: labels, items, the issue count and the end-of-run
// pause.  Everything it prints goes through ConsoleCall.
#include "console/console.h"

namespace {

// Labels are 16 characters and a "$", with the colon in column 14.
const char AdviceLabel[]  = "      ADVICE :  $";
const char WarningLabel[] = "     WARNING :  $";
const char ErrorLabel[]   = "       ERROR :  $";
const char ReportLabel[]  = "             :  $";
const char PausePrompt[]  = "       PAUSE :  Press any key to continue...$";

void __attribute__((noinline)) PutChar(uint8_t c)
{
    ConsoleCall(CONSOLE_PUT_CHAR, c);
}

// Empty the type-ahead, then wait for one key.  With a destination the key
// word is stored there and a printable character is echoed.
void ReadKey(uint16_t* key)
{
    while (BiosKeyWaiting())
        BiosReadKey();
    const uint16_t word = BiosReadKey();
    if (key) {
        *key = word;
        if ((uint8_t)word >= 0x20)
            PutChar(word);
    }
}

// Digits of a 32-bit number in radix 2-16, right-aligned in the width of
// the format word; a number wider than the field keeps its low digits.
void PutNumber(uint32_t format, uint32_t value)
{
    const uint32_t radix = (format >> 8) & 0x7F;
    uint8_t digits[32];
    uint32_t n = 0;  // counts in 32 bits, as the indexed addresses take them
    do {
        digits[n++] = value % radix;
        value /= radix;
    } while (value);

    uint32_t width = (uint8_t)format >> 1;
    if (!width)
        width = n;
    while (width--) {
        uint8_t c = format & 1 ? '0' : ' ';
        if (width < n) {
            c = digits[width];
            c += c < 10 ? '0' : 'A' - 10;
        }
        PutChar(c);
    }
}

// Exactly `width` characters: the text up to its "$" or zero, then blanks.
void PutField(uint16_t width, const char* text)
{
    while (width--) {
        char c = *text;
        if (c == '$' || c == 0)
            c = ' ';
        else
            ++text;
        PutChar(c);
    }
}

// Exchange standard output with `handle` in the job file table.  While
// standard output points elsewhere no banner goes there.  False when
// there is no such handle.
bool SwapHandle(uint16_t handle)
{
    ConsoleCall(CONSOLE_GET_PSP, 0);
    const uint16_t psp = ConsoleState.recordedPsp;
    if (!psp || handle >= GET_FAR(psp, Psp, handleCount))
        return false;
    const uint16_t seg = GET_FAR(psp, Psp, handleTable.segment);
    const uint16_t off = GET_FAR(psp, Psp, handleTable.offset);
    const uint16_t outAt = off + 1, handleAt = off + handle;
    const uint8_t out = PeekByte(seg, outAt);
    if (PeekByte(seg, off) == out) {
        ConsoleState.savedBanner = ConsoleState.bannerShown;
        ConsoleState.bannerShown = 1;
    } else {
        ConsoleState.bannerShown = ConsoleState.savedBanner;
    }
    PokeByte(seg, outAt, PeekByte(seg, handleAt));
    PokeByte(seg, handleAt, out);
    return true;
}

void RunItem(const MessageItem* item)
{
    // Several type bits: the lowest decides.
    const uint8_t type = item->flags & ITEM_TYPE_MASK;
    if (!type)
        PutText(item->first.text);
    else if (type & ITEM_FIELD)
        PutField(item->first.word, item->second.text);
    else if (type & (ITEM_NUMBER | ITEM_SEGOFF)) {
        uint32_t format = item->first.word, value;
        if (type & ITEM_NUMBER) {
            value = format & NUMBER_32BIT ? *item->second.dword : item->second.word;
        } else {
            // The segment and a colon, then the offset in the same form.
            PutNumber(NUMBER_HEX4, item->second.word);
            PutChar(':');
            value = format;
            format = NUMBER_HEX4;
        }
        PutNumber(format, value);
    } else if (type & ITEM_KEY) {
        PutText((const char*)(uint32_t)item->first.word);
        ReadKey(item->second.key);
    } else {
        if (SwapHandle(item->first.word))
            PutText(item->second.text);
    }
}

}  // namespace

extern "C" void ShowMessage(const MessageItem* items)
{
    ConsoleStateRecord& state = ConsoleState;
    const uint16_t flags = items->flags;

    // The first call of the run switches Ctrl-Break checking off.
    if (!state.breakSaved) {
        state.breakSaved = 1;
        ConsoleCall(CONSOLE_GET_BREAK, 0);
        ConsoleCall(CONSOLE_SET_BREAK, 0);
    }

    if (flags & MSG_FINAL) {
        if (state.issueCount || (OptionFlags & OPT_PAUSE && !(flags & MSG_NOPAUSE))) {
            PutText(PausePrompt);
            ReadKey(0);
            PutLineEnd();
        }
        if (!(flags & MSG_NOCRLF)) {
            state.bannerShown = 1;
            PutLineEnd();
        }
        ConsoleCall(CONSOLE_SET_BREAK, state.savedBreak);
        return;
    }

    const char* label = 0;
    // The highest of the issue class bits decides: ERROR, WARNING, ADVICE.
    const unsigned issue = flags & (MSG_ERROR | MSG_WARNING | MSG_ADVICE);
    if (issue) {
        if (!(OptionFlags & OPT_NOPAUSE))
            ++state.issueCount;
        OptionFlags |= OPT_REPORT;
        label = AdviceLabel;
        if (issue & MSG_WARNING)
            label = WarningLabel;
        if (issue & MSG_ERROR)
            label = ErrorLabel;
    } else if (flags & MSG_REPORT) {
        if (!(OptionFlags & OPT_REPORT))
            return;
        label = ReportLabel;
    }
    PutText(label);

    for (const MessageItem* item = items;; ++item) {
        RunItem(item);
        if (!(item->flags & MSG_MORE))
            break;
    }
    if (!(flags & MSG_NOCRLF))
        PutLineEnd();
}
