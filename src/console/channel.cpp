// The console channel: every console-related DOS call of the composer goes
// through here, so the banner comes first and the Ctrl-Break state is
// recorded.
#include "console/channel.h"

extern "C" {

ConsoleStateRecord ConsoleState;

const char LineEnd[] = "\r\n$";
const char Banner[] = "KESTRANE.COM :  Ver. 1.0, loads a program where you want it$";

// Before the first character or text of the run: a line end, the banner
// and another line end, unless the pending output is that line end itself.
// The banner's own outputs come back through ConsoleCall and find it shown.
// DX comes widened once, for both the test here and the call after it.
static void BannerCheck(uint16_t function, uint32_t dx)
{
    if (ConsoleState.bannerShown || (function != CONSOLE_PUT_CHAR && function != CONSOLE_PUT_TEXT))
        return;
    ConsoleState.bannerShown = 1;
    PutLineEnd();
    PutText(Banner);
    if (!(function == CONSOLE_PUT_TEXT && dx == NearOff(LineEnd)))
        PutLineEnd();
}

void ConsoleCall(uint32_t function, uint32_t dx)
{
    BannerCheck(function, dx);
    // The channel is the console functions' wrapper: it goes through the
    // wrappers' register set, and reads the one result at once.
    DosBegin(function);
    DosRegs.dx = dx;
    DosInt21();
    if ((uint16_t)function == CONSOLE_GET_BREAK)
        ConsoleState.savedBreak = DosRegs.dl;
}

}  // extern "C"

void PutText(const char* text)
{
    if (text)
        ConsoleCall(CONSOLE_PUT_TEXT, NearOff(text));
}

void PutLineEnd()
{
    PutText(LineEnd);
}
