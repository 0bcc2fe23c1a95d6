// KESTRANE /? : a short usage screen, and the run ends without loading.
#include "kestrane.h"

namespace {

const char UsageText[] =
    "Usage:  KESTRANE [options] program [arguments]\r\n"
    "Options: /letter or /KEYWORD, then + or nothing for on, - for off\r\n"
    "  /R REPORT   show progress        /E ENVLOW      environment copy low\r\n"
    "  /P PAUSE    pause at the end     /Z ZEROENV     drop own environment\r\n"
    "  /N NOPAUSE  no pause for errors  /D NOAUTOEXEC  \"/D \" before the tail\r\n"
    "  /F FCBDRIVE own drive in FCB 1   /S FAKESTUB    stub PSP above A000h\r\n"
    "  @file       read options from an option file, line by line\r\n"
    "  [name]      option-file section, chosen by CONFIG; [ALL OTHERS] else\r\n"
    "Exit codes: 0 loaded, 3 no memory at start, 254 load failed, 255 not run$";

}  // namespace

extern "C" HandlerResult ShowUsage(OptionTableSet*, const LetterRow*, uint16_t, const char*)
{
    static const MessageItem usage[] = {MsgText(0, UsageText)};
    ShowMessage(usage);
    EndRun(EXIT_NOT_RUN);
}
