// The main sequence of one run.  For now: the banner and EXIT_NOT_RUN.
#include "kestrane.h"

extern "C" uint8_t MainSequence(void)
{
    static const char banner[] = "\r\nKESTRANE.COM :  Ver. 1.0, loads a program where you want it.\r\n$";
    Regs r;
    initregs(&r);
    r.ah = 0x09;
    r.dx = NearOff(banner);
    dos_call(&r);
    return EXIT_NOT_RUN;
}
