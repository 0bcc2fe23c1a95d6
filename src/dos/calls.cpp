// The DOS and BIOS calls by name (declared in dos.h).  The wrappers stand
// here where a call to one costs less than its body at each caller, inline
// in dos.h where it does not: which is which was measured.  Each wrapper is one
// function of INT 21h or INT 16h with one contract: it makes the call
// through the funnel and returns what it found, a failure as a value of
// its own (0, -1 or false).  Nothing it found is left behind for a later
// caller to pick up.
#include "dos/dos.h"

extern "C" {

Regs DosRegs;
uint16_t DosFrame[4];  // filled by intcall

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

int DosRead(uint16_t handle, void* buffer, uint16_t count)
{
    DosBegin(0x3F00);
    DosRegs.bx = handle;
    DosRegs.cx = count;
    DosRegs.dx = NearOff(buffer);
    return DosInt21() ? -1 : DosRegs.ax;
}

int32_t DosSeek(uint16_t handle, uint8_t origin, int32_t distance)
{
    DosBegin(0x4200 | origin);
    DosRegs.bx = handle;
    DosRegs.cx = (uint32_t)distance >> 16;
    DosRegs.dx = (uint16_t)distance;
    if (DosInt21())
        return -1;
    return (int32_t)((uint32_t)DosRegs.dx << 16 | DosRegs.ax);
}

int32_t DosFileSize(uint16_t handle) { return DosSeek(handle, SEEK_FROM_END, 0); }

FarAddr DosListOfLists(void)
{
    DosBegin(0x5200);
    DosInt21();
    return DosRegsEsBx();
}

void DosSetDta(FarAddr dta)
{
    DosBegin(0x1A00);
    DosRegs.ds = FarSeg(dta);
    DosRegs.dx = FarOff(dta);
    DosInt21();
}

}  // extern "C"
