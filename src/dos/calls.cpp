// The DOS and BIOS calls by name.  Each wrapper is one function of INT 21h
// (or INT 16h) with one contract: it makes the call through the funnel and
// returns what it found, a failure as a value of its own (0, -1 or false).
// Nothing it found is left behind for a later caller to pick up.
#include "dos/dos.h"

namespace {

// The register set of the calls below.  A wrapper fills it, makes its call
// and reads what it needs at once; no caller ever sees it.
Regs R;

// INT 21h (or `number`) with AX, DX, BX and CX as given and DS = ES = our
// segment, the other registers 0.  True when the carry flag came back set.
__attribute__((noinline)) bool Call(uint8_t number, uint16_t ax, uint16_t dx, uint16_t bx, uint16_t cx)
{
    initregs(&R);
    R.ax = ax;
    R.dx = dx;
    R.bx = bx;
    R.cx = cx;
    intcall(number, &R, &R);
    return R.eflags & FLAG_CF;
}

__attribute__((noinline)) bool Int21(uint16_t ax, uint16_t dx = 0, uint16_t bx = 0)
{
    return Call(0x21, ax, dx, bx, 0);
}

// The same with DS:DX set, for the calls that take a far address.
__attribute__((noinline)) bool Int21Far(uint16_t ax, FarAddr dsdx)
{
    initregs(&R);
    R.ax = ax;
    R.ds = FarSeg(dsdx);
    R.dx = FarOff(dsdx);
    intcall(0x21, &R, &R);
    return R.eflags & FLAG_CF;
}

// Calls whose result is AX, or 0 when the carry flag came back set.
__attribute__((noinline)) uint16_t AxOrZero(uint16_t ax, uint16_t dx = 0, uint16_t bx = 0)
{
    return Int21(ax, dx, bx) ? 0 : R.ax;
}

FarAddr EsBx() { return MakeFar(R.es, R.bx); }

}  // namespace

extern "C" {

// ------------------------------------------------------------- memory --

uint16_t DosAllocate(uint16_t paragraphs) { return AxOrZero(0x4800, 0, paragraphs); }

uint16_t DosLargestFreeBlock(void)
{
    // A request DOS cannot meet reports the largest block in BX.
    Int21(0x4800, 0, 0xFFFF);
    return R.bx;
}

void DosFree(uint16_t segment)
{
    initregs(&R);
    R.ah = 0x49;
    R.es = segment;
    intcall(0x21, &R, &R);
}

bool DosResizeOwnBlock(uint16_t paragraphs) { return !Int21(0x4A00, 0, paragraphs); }  // ES: our segment

uint16_t DosGetStrategy(void) { return AxOrZero(0x5800); }

void DosSetStrategy(uint16_t strategy) { Int21(0x5801, 0, strategy); }

// ------------------------------------------------------------ process --

uint16_t DosGetPsp(void)
{
    Int21(0x6200);
    return R.bx;
}

void DosSetPsp(uint16_t psp) { Int21(0x5000, 0, psp); }

uint16_t DosExecLoad(const char* name, ExecParamBlock* block)
{
    return Int21(0x4B01, NearOff(name), NearOff(block)) ? R.ax : 0;
}

void DosTerminate(uint8_t code)
{
    Int21(0x4C00 | code);
    __builtin_unreachable();
}

// ------------------------------------------------------------ vectors --

FarAddr DosGetVector(uint8_t number)
{
    Int21(0x3500 | number);
    return EsBx();
}

void DosSetVector(uint8_t number, FarAddr handler) { Int21Far(0x2500 | number, handler); }

// ------------------------------------------------------------- system --

uint16_t DosGetVersion(void) { return AxOrZero(0x3000); }

uint16_t DosGetTrueVersion(void)
{
    // BX = 0 going in: a DOS that does not know the call leaves it so.
    Int21(0x3306);
    return R.bx;
}

uint16_t DosDrDosVersion(void) { return AxOrZero(0x4452); }

FarAddr DosListOfLists(void)
{
    Int21(0x5200);
    return EsBx();
}

uint8_t DosGetBreak(void)
{
    Int21(0x3300);
    return R.dl;
}

void DosSetBreak(uint8_t state) { Int21(0x3301, state); }

// -------------------------------------------------------------- files --

int DosOpenForReading(const char* name) { return Int21(0x3D00, NearOff(name)) ? -1 : R.ax; }

int DosRead(uint16_t handle, void* buffer, uint16_t count)
{
    return Call(0x21, 0x3F00, NearOff(buffer), handle, count) ? -1 : R.ax;
}

int32_t DosSeek(uint16_t handle, uint8_t origin, int32_t distance)
{
    if (Call(0x21, 0x4200 | origin, (uint16_t)distance, handle, (uint32_t)distance >> 16))
        return -1;
    return (int32_t)((uint32_t)R.dx << 16 | R.ax);
}

int32_t DosFileSize(uint16_t handle) { return DosSeek(handle, SEEK_FROM_END, 0); }

void DosClose(uint16_t handle) { Int21(0x3E00, 0, handle); }

uint16_t DosDeviceInfo(uint16_t handle) { return Int21(0x4400, 0, handle) ? 0 : R.dx; }

// ------------------------------------------------- search and drives --

bool DosFindFirst(const char* pattern, uint16_t attributes)
{
    return !Call(0x21, 0x4E00, NearOff(pattern), 0, attributes);
}

FarAddr DosGetDta(void)
{
    Int21(0x2F00);
    return EsBx();
}

void DosSetDta(FarAddr dta) { Int21Far(0x1A00, dta); }

uint8_t DosCurrentDrive(void)
{
    Int21(0x1900);
    return R.al;
}

bool DosCurrentDirectory(uint8_t drive, char* out)
{
    initregs(&R);
    R.ah = 0x47;
    R.dl = drive;
    R.si = NearOff(out);
    intcall(0x21, &R, &R);
    return !(R.eflags & FLAG_CF);
}

uint16_t DosParseFcb(uint16_t text, void* fcb)
{
    initregs(&R);
    R.ax = 0x2901;  // leading separators skipped
    R.si = text;
    R.di = NearOff(fcb);
    intcall(0x21, &R, &R);
    return R.si;
}

// ------------------------------------------------------------ console --

void DosPutChar(uint8_t c) { Int21(0x0200, c); }

void DosPutText(const char* text) { Int21(0x0900, NearOff(text)); }

void DosReadLine(void* buffer) { Int21(0x0A00, NearOff(buffer)); }

// --------------------------------------------------------------- BIOS --

uint16_t BiosReadKey(void)
{
    Call(0x16, 0x0000, 0, 0, 0);
    return R.ax;
}

bool BiosKeyWaiting(void)
{
    Call(0x16, 0x0100, 0, 0, 0);
    return !(R.eflags & FLAG_ZF);
}

void BiosStuffKey(uint16_t key) { Call(0x16, 0x0500, 0, 0, key); }

}  // extern "C"
