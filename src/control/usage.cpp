// KESTRANE /? : a short usage screen, and the run ends without loading.
#include "kestrane.h"

namespace {

const char UsageText[] =
    "Usage: KESTRANE [options] program [arguments]\r\n"
    "/letter or /KEYWORD, + or nothing on, - off:\r\n"
    "/R REPORT progress        /E ENVLOW environment low\r\n"
    "/P PAUSE pause at end     /Z ZEROENV no env/PATH (DOS<6)\r\n"
    "/N NOPAUSE no error pause /D NOAUTOEXEC \"/D \" before tail\r\n"
    "/F FCBDRIVE own FCB drive /S FAKESTUB stub PSP above A000h\r\n"
    "/@file option file; [name] section for CONFIG, else [ALL OTHERS]\r\n"
    "Exit: 3 start-up failed, 254 load failed, 255 not run, else the program's own$";

}  // namespace

extern "C" HandlerResult ShowUsage(OptionTableSet*, const LetterRow*, uint16_t, const char*)
{
    static const MessageItem usage[] = {MsgText(0, UsageText)};
    ShowMessage(usage);
    EndRun(EXIT_NOT_RUN);
}
