// The DOS and BIOS calls by name.  Each wrapper is one function of INT 21h
// (or INT 16h) with one contract: it makes the call through the funnel and
// returns what it found, a failure as a value of its own (0, -1 or false).
// Nothing it found is left behind for a later caller to pick up.
//
// A wrapper reads as arch/x86/boot's calls do: a fresh register set with
// AX, the other registers the function takes, the call, the carry tested.
#include "dos/dos.h"

namespace {

// The register set of the calls below.  A wrapper fills it, makes its call
// and reads what it needs at once; no caller ever sees it.
Regs R;

// A fresh register set for a function: AX as given, DS = ES = our segment,
// the other registers 0 and the carry flag preset, so that a function DOS
// does not know reads as failed.
__attribute__((noinline)) void Begin(uint16_t ax)
{
    initregs(&R);
    R.ax = ax;
}

// The call, with every register afterwards in R.  True when the carry
// flag came back set.
__attribute__((noinline)) bool Int21()
{
    intcall(0x21, &R, &R);
    return R.eflags & FLAG_CF;
}

__attribute__((noinline)) void Int16()
{
    intcall(0x16, &R, &R);
}

FarAddr EsBx() { return MakeFar(R.es, R.bx); }

}  // namespace

extern "C" {

// ------------------------------------------------------------- memory --

uint16_t DosAllocate(uint16_t paragraphs)
{
    Begin(0x4800);
    R.bx = paragraphs;
    return Int21() ? 0 : R.ax;
}

uint16_t DosLargestFreeBlock(void)
{
    // A request DOS cannot meet reports the largest block in BX.
    Begin(0x4800);
    R.bx = 0xFFFF;
    Int21();
    return R.bx;
}

void DosFree(uint16_t segment)
{
    Begin(0x4900);
    R.es = segment;
    Int21();
}

bool DosResizeOwnBlock(uint16_t paragraphs)
{
    Begin(0x4A00);  // ES: our own segment
    R.bx = paragraphs;
    return !Int21();
}

uint16_t DosGetStrategy(void)
{
    Begin(0x5800);
    Int21();
    return R.ax;
}

void DosSetStrategy(uint16_t strategy)
{
    Begin(0x5801);
    R.bx = strategy;
    Int21();
}

// ------------------------------------------------------------ process --

uint16_t DosGetPsp(void)
{
    Begin(0x6200);
    Int21();
    return R.bx;
}

void DosSetPsp(uint16_t psp)
{
    Begin(0x5000);
    R.bx = psp;
    Int21();
}

uint16_t DosExecLoad(const char* name, ExecParamBlock* block)
{
    Begin(0x4B01);
    R.dx = NearOff(name);
    R.bx = NearOff(block);
    return Int21() ? R.ax : 0;
}

void DosTerminate(uint8_t code)
{
    Begin(0x4C00 | code);
    Int21();
    __builtin_unreachable();
}

// ------------------------------------------------------------ vectors --

FarAddr DosGetVector(uint8_t number)
{
    Begin(0x3500 | number);
    Int21();
    return EsBx();
}

void DosSetVector(uint8_t number, FarAddr handler)
{
    Begin(0x2500 | number);
    R.ds = FarSeg(handler);
    R.dx = FarOff(handler);
    Int21();
}

// ------------------------------------------------------------- system --

uint16_t DosGetVersion(void)
{
    Begin(0x3000);
    Int21();
    return R.ax;
}

uint16_t DosGetTrueVersion(void)
{
    // BX = 0 going in: a DOS that does not know the call leaves it so.
    Begin(0x3306);
    Int21();
    return R.bx;
}

uint16_t DosDrDosVersion(void)
{
    Begin(0x4452);
    return Int21() ? 0 : R.ax;
}

FarAddr DosListOfLists(void)
{
    Begin(0x5200);
    Int21();
    return EsBx();
}

uint8_t DosGetBreak(void)
{
    Begin(0x3300);
    Int21();
    return R.dl;
}

void DosSetBreak(uint8_t state)
{
    Begin(0x3301);
    R.dl = state;
    Int21();
}

// -------------------------------------------------------------- files --

int DosOpenForReading(const char* name)
{
    Begin(0x3D00);
    R.dx = NearOff(name);
    return Int21() ? -1 : R.ax;
}

int DosRead(uint16_t handle, void* buffer, uint16_t count)
{
    Begin(0x3F00);
    R.bx = handle;
    R.cx = count;
    R.dx = NearOff(buffer);
    return Int21() ? -1 : R.ax;
}

int32_t DosSeek(uint16_t handle, uint8_t origin, int32_t distance)
{
    Begin(0x4200 | origin);
    R.bx = handle;
    R.cx = (uint32_t)distance >> 16;
    R.dx = (uint16_t)distance;
    if (Int21())
        return -1;
    return (int32_t)((uint32_t)R.dx << 16 | R.ax);
}

int32_t DosFileSize(uint16_t handle) { return DosSeek(handle, SEEK_FROM_END, 0); }

void DosClose(uint16_t handle)
{
    Begin(0x3E00);
    R.bx = handle;
    Int21();
}

uint16_t DosDeviceInfo(uint16_t handle)
{
    Begin(0x4400);
    R.bx = handle;
    return Int21() ? 0 : R.dx;
}

// ------------------------------------------------- search and drives --

bool DosFindFirst(const char* pattern, uint16_t attributes)
{
    Begin(0x4E00);
    R.cx = attributes;
    R.dx = NearOff(pattern);
    return !Int21();
}

FarAddr DosGetDta(void)
{
    Begin(0x2F00);
    Int21();
    return EsBx();
}

void DosSetDta(FarAddr dta)
{
    Begin(0x1A00);
    R.ds = FarSeg(dta);
    R.dx = FarOff(dta);
    Int21();
}

uint8_t DosCurrentDrive(void)
{
    Begin(0x1900);
    Int21();
    return R.al;
}

bool DosCurrentDirectory(uint8_t drive, char* out)
{
    Begin(0x4700);
    R.dl = drive;
    R.si = NearOff(out);
    return !Int21();
}

uint16_t DosParseFcb(uint16_t text, void* fcb)
{
    Begin(0x2901);  // leading separators skipped
    R.si = text;
    R.di = NearOff(fcb);
    Int21();
    return R.si;
}

// ------------------------------------------------------------ console --

void DosPutChar(uint8_t c)
{
    Begin(0x0200);
    R.dl = c;
    Int21();
}

void DosPutText(const char* text)
{
    Begin(0x0900);
    R.dx = NearOff(text);
    Int21();
}

void DosReadLine(void* buffer)
{
    Begin(0x0A00);
    R.dx = NearOff(buffer);
    Int21();
}

// --------------------------------------------------------------- BIOS --

uint16_t BiosReadKey(void)
{
    Begin(0x0000);
    Int16();
    return R.ax;
}

bool BiosKeyWaiting(void)
{
    Begin(0x0100);
    Int16();
    return !(R.eflags & FLAG_ZF);
}

void BiosStuffKey(uint16_t key)
{
    Begin(0x0500);
    R.cx = key;
    Int16();
}

}  // extern "C"
