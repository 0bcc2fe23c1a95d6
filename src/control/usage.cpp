// KESTRANE /? : a short usage screen, and the run ends without loading.
// The manual, KESTRANE.TXT, says what each option does.
#include "kestrane.h"

namespace {

const char UsageText[] =
    "Usage: KESTRANE [options] program [arguments]\r\n"
    "/R REPORT  /P PAUSE  /N NOPAUSE  /E ENVLOW  /Z ZEROENV (DOS<6)\r\n"
    "/D NOAUTOEXEC  /F FCBDRIVE  /S FAKESTUB;  /X or /X+ on, /X- off\r\n"
    "/@file option file; [name] section for CONFIG, else [ALL OTHERS]\r\n"
    "Exit: 3 start-up failed, 254 load failed, 255 not run, else the program's own$";

}  // namespace

extern "C" HandlerResult ShowUsage(OptionTableSet*, const LetterRow*, uint16_t, const char*)
{
    static const MessageItem usage[] = {MsgText(0, UsageText)};
    ShowMessage(usage);
    EndRun(EXIT_NOT_RUN);
}
