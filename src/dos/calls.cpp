// The DOS and BIOS calls by name (declared in dos.h, where the wrappers
// used in one or two places are defined inline).  Each wrapper is one
// function of INT 21h or INT 16h with one contract: it makes the call
// through the funnel and returns what it found, a failure as a value of
// its own (0, -1 or false).  Nothing it found is left behind for a later
// caller to pick up.
#include "dos/dos.h"

extern "C" {

Regs DosRegs;

void DosBegin(uint16_t ax)
{
    initregs(&DosRegs);
    DosRegs.ax = ax;
}

bool DosInt21(void)
{
    intcall(0x21, &DosRegs, &DosRegs);
    return DosRegs.eflags & FLAG_CF;
}

void BiosInt16(void)
{
    intcall(0x16, &DosRegs, &DosRegs);
}

uint16_t DosAllocate(uint16_t paragraphs)
{
    DosBegin(0x4800);
    DosRegs.bx = paragraphs;
    return DosInt21() ? 0 : DosRegs.ax;
}

uint16_t DosGetPsp(void)
{
    DosBegin(0x6200);
    DosInt21();
    return DosRegs.bx;
}

void DosSetVector(uint8_t number, FarAddr handler)
{
    DosBegin(0x2500 | number);
    DosRegs.ds = FarSeg(handler);
    DosRegs.dx = FarOff(handler);
    DosInt21();
}

}  // extern "C"
