// The message composer: labels, items, the issue count and the end-of-run
// pause.  Everything it prints goes through ConsoleCall.
#include "console/channel.h"
#include "options/options.h"

namespace {

// Labels are 16 characters and a "$", with the colon in column 14.
const char WarningLabel[] = "     WARNING :  $";
const char ErrorLabel[]   = "       ERROR :  $";
const char ReportLabel[]  = "             :  $";
const char PausePrompt[]  = "       PAUSE :  Press any key to continue...$";

void __attribute__((noinline)) PutChar(uint8_t c)
{
    ConsoleCall(CONSOLE_PUT_CHAR, c);
}

// Empty the type-ahead, then wait for one key, neither kept nor echoed.
void WaitForKey()
{
    while (BiosKeyWaiting())
        BiosReadKey();
    BiosReadKey();
}

// Digits of a number in radix 2-16, right-aligned in the width of
// the format word; a number wider than the field keeps its low digits.
void PutNumber(uint32_t format, uint32_t value)
{
    const uint32_t radix = (format >> 8) & 0x7F;
    uint8_t digits[16];  // a 16-bit number has at most 16 digits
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

void RunItem(const MessageItem* item)
{
    // Several type bits: the lowest decides.
    const uint8_t type = item->flags & ITEM_TYPE_MASK;
    if (!type)
        PutText(item->first.text);
    else if (type & ITEM_FIELD)
        PutField(item->first.word, item->second.text);
    else
        PutNumber(item->first.word, item->second.word);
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
        if (state.issueCount || (OptionFlags & OPT_PAUSE)) {
            PutText(PausePrompt);
            WaitForKey();
            PutLineEnd();
        }
        // The last line of ours ends; a run that printed nothing prints
        // nothing, as the program we hand over to may share our standard
        // output (redirected to a file, its first bytes would be ours).
        if (state.bannerShown)
            PutLineEnd();
        ConsoleCall(CONSOLE_SET_BREAK, state.savedBreak);
        return;
    }

    const char* label = 0;
    // ERROR before WARNING.
    const unsigned issue = flags & (MSG_ERROR | MSG_WARNING);
    if (issue) {
        if (!(OptionFlags & OPT_NOPAUSE))
            ++state.issueCount;
        ReportAfterAnIssue();
        label = issue & MSG_ERROR ? ErrorLabel : WarningLabel;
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
    PutLineEnd();
}
