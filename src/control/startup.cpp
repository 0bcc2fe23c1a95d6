// Where DOS enters the utility (after the entry code) and where it ends.
#include "control/control.h"
#include "console/console.h"

// Linker-script symbols: their addresses are the values (below 64K, as
// NearOff tells the compiler, so that no zero-extension is written).
extern "C" char __kept_paras[];

static inline uint16_t KeptParagraphs() { return NearOff(__kept_paras); }

static void SetVector(uint8_t number, void (*handler)(void))
{
    DosSetVector(number, NearToFar((const void*)handler));
}

extern "C" [[noreturn]] void StartUp(void)
{
    // The entry code has checked that DOS gave us at least the kept block
    // and moved the stack to its top; cut the block down to that size.
    if (!DosResizeOwnBlock(KeptParagraphs()))
        EndRun(EXIT_START_FAILED);

    SetVector(0x23, IgnoreCtrlC);
    SetVector(0x24, FailCriticalError);

    EndRun(MainSequence());
}

extern "C" [[noreturn]] void EndRun(uint8_t code)
{
    static const MessageItem final[] = {MsgText(MSG_FINAL, 0)};
    // A start-up that failed ends without a word, not even the banner.
    if (code != EXIT_START_FAILED)
        ShowMessage(final);
    DosTerminate(code);
}
