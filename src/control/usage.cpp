// KESTRANE /? : a short usage screen, and the run ends without loading.
// The manual, KESTRANE.TXT, says what each option does and lists the exit
// codes.
#include "control/control.h"
#include "console/console.h"

namespace {

const char UsageText[] =
    "Usage: KESTRANE [options] program [arguments]\r\n"
    "/R REPORT /P PAUSE /N NOPAUSE /E ENVLOW /Z ZEROENV /D NOAUTOEXEC\r\n"
    "/F FCBDRIVE /S FAKESTUB (/X or /X+ on, /X- off)\r\n"
    "/@file option file, with [name] sections; see KESTRANE.TXT$";

}  // namespace

extern "C" HandlerResult ShowUsage(OptionTableSet*, const LetterRow*, uint16_t, const char*)
{
    static const MessageItem usage[] = {MsgText(0, UsageText)};
    ShowMessage(usage);
    EndRun(EXIT_NOT_RUN);
}
