// The DOS layer: the one place where KESTRANE touches the CPU, DOS and the
// BIOS.  Everything else reaches them through the interrupt funnel and the
// far-memory accessors declared here.
//
// Compiled code runs with CS = DS = ES = SS.  Far memory is reached only
// through FS and GS, which the compiler never uses by itself; the few
// string-instruction helpers that need ES load it and put it back before
// compiled code runs again.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "dos/layout.h"

// A far address as DOS stores it: offset in the low word, segment in the
// high word, so that the 32-bit value in memory is "offset, then segment".
typedef uint32_t FarAddr;

static inline FarAddr MakeFar(uint16_t seg, uint16_t off) { return ((uint32_t)seg << 16) | off; }
static inline uint16_t FarSeg(FarAddr p) { return (uint16_t)(p >> 16); }
static inline uint16_t FarOff(FarAddr p) { return (uint16_t)p; }

// Registers for one software interrupt, in and out.  The first eight words
// are laid out as PUSHAD stores them, so the funnel can load and save them
// in one go.
struct Regs {
    union {
        struct {
            uint32_t edi, esi, ebp, _esp, ebx, edx, ecx, eax;
        };
        struct {
            uint16_t di, hdi, si, hsi, bp, hbp, _sp, _hsp;
            uint16_t bx, hbx, dx, hdx, cx, hcx, ax, hax;
        };
        struct {
            uint8_t _pad[16];
            uint8_t bl, bh, _hbx[2], dl, dh, _hdx[2], cl, ch, _hcx[2], al, ah, _hax[2];
        };
    };
    uint32_t eflags;
    uint16_t ds, es, fs, gs;
};

enum {
    FLAG_CF = 0x0001,
    FLAG_ZF = 0x0040,
    FLAG_IF = 0x0200,
    FLAG_DF = 0x0400,
};

extern "C" {

// Issue software interrupt `number` (21h or 16h) with the registers in `in`
// and store every register afterwards in `out` (which may equal `in`).
// Afterwards DS = ES = CS again, DF is clear and the top half of ESP is 0.
void intcall(uint8_t number, const Regs* in, Regs* out);

// Zero the registers, load DS and ES with our segment, and preset the
// carry flag so that a service that never touches it reads as a failure.
// Returns `r`, so that a caller need not make its address again.
Regs* initregs(Regs* r);

// Our own segment (CS = DS = ES = SS).
uint16_t OwnSegment(void);

// The DOS and BIOS calls by name, each one function with one contract:
// it returns what it found, a failure as a value of its own, and leaves
// nothing behind for a later caller.  A wrapper reads as arch/x86/boot's
// calls do: a fresh register set with AX, the other registers its function
// takes, the call, the carry tested.
//
// The register set of the wrappers and its two steps, for the wrappers
// alone: DosBegin gives a fresh set with AX (DS = ES = our segment, the
// other registers 0 and the carry flag preset, so that a function DOS does
// not know reads as failed); DosInt21 and BiosInt16 make the call, leaving
// every register in DosRegs, DosInt21 true when the carry came back set.
// Each wrapper reads what it needs at once.
extern Regs DosRegs;
// The first four of the nine words DOS kept of our registers, on our
// stack, at the last INT 21h call (any but those it serves without
// switching stacks, such as 50h and 62h): the frame that its terminate
// pops into the registers of the process it resumes.  AX first, then BX,
// CX, DX (MS-DOS, FreeDOS) or CX, DX, BX (DOSBox); SI, DI, BP, DS and ES
// follow.
extern uint16_t DosFrame[4];

void DosBegin(uint16_t ax);
bool DosInt21(void);
void BiosInt16(void);


// Far copies and compares.  The source is reached through FS, the
// destination through ES, loaded only inside the string instruction.
void FarCopy(FarAddr dst, FarAddr src, uint16_t n);
// True when the n bytes are equal (as for no bytes).
bool FarEqual(FarAddr a, FarAddr b, uint16_t n);
// REPNE SCASB over `count` bytes from `start`, 1 to 10000h bytes and not
// past the end of the segment.  Returns how many bytes lie before the
// first byte equal to `value`, or 10000h when there is none.
uint32_t FarScan(FarAddr start, uint8_t value, uint32_t count);

// Freestanding helpers the compiler may call on its own.
void* memcpy(void* dst, const void* src, size_t n);
void* memmove(void* dst, const void* src, size_t n);
void* memset(void* dst, int c, size_t n);
int memcmp(const void* a, const void* b, size_t n);

}  // extern "C"

// The accessors below name a field by its offset, as a memory operand of
// the instruction at that address (FS:off, GS:off, or DS:off in our own
// PSP): GCC takes such an address for an object of no size and warns of an
// access out of its bounds.  The warning is off for these accessors alone,
// where the offsets are formed (it is given at the inlined line).
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Warray-bounds"

// Far accessors through FS (reads) and GS (writes).  One-liners, inlined.
static inline void set_fs(uint16_t seg) { asm volatile("movw %0,%%fs" : : "rm"(seg)); }
static inline void set_gs(uint16_t seg) { asm volatile("movw %0,%%gs" : : "rm"(seg)); }

static inline uint8_t rdfs8(uint16_t off)
{
    uint8_t v;
    asm volatile("movb %%fs:%1,%0" : "=q"(v) : "m"(*(const uint8_t*)(uint32_t)off));
    return v;
}
static inline uint16_t rdfs16(uint16_t off)
{
    uint16_t v;
    asm volatile("movw %%fs:%1,%0" : "=r"(v) : "m"(*(const uint16_t*)(uint32_t)off));
    return v;
}
static inline void wrgs8(uint16_t off, uint8_t v)
{
    asm volatile("movb %1,%%gs:%0" : "+m"(*(uint8_t*)(uint32_t)off) : "qi"(v));
}
static inline void wrgs16(uint16_t off, uint16_t v)
{
    asm volatile("movw %1,%%gs:%0" : "+m"(*(uint16_t*)(uint32_t)off) : "ri"(v));
}

// Segment:offset accessors for the rest of the program.
static inline uint8_t PeekByte(uint16_t seg, uint16_t off) { set_fs(seg); return rdfs8(off); }
static inline uint16_t PeekWord(uint16_t seg, uint16_t off) { set_fs(seg); return rdfs16(off); }
static inline void PokeByte(uint16_t seg, uint16_t off, uint8_t v) { set_gs(seg); wrgs8(off, v); }
static inline void PokeWord(uint16_t seg, uint16_t off, uint16_t v) { set_gs(seg); wrgs16(off, v); }
static inline uint8_t PeekFar8(FarAddr p) { return PeekByte(FarSeg(p), FarOff(p)); }
static inline uint16_t PeekFar16(FarAddr p) { return PeekWord(FarSeg(p), FarOff(p)); }

// The processor's flags as they stand.
static inline uint16_t CpuFlags(void)
{
    uint16_t flags;
    asm volatile("pushfw\n\tpopw %0" : "=rm"(flags));
    return flags;
}

// A field of a DOS structure in far memory, read or written at the width
// of its type (in the spirit of SeaBIOS's GET_FARVAR):
//   GET_FAR(mcb, Mcb, size)    SET_FAR(child, Psp, memoryTop, end)
// `seg` is the structure's segment; it starts at offset 0 there.
template <typename T> T FarRead(uint16_t seg, uint16_t off);
template <> inline uint8_t FarRead<uint8_t>(uint16_t seg, uint16_t off) { return PeekByte(seg, off); }
template <> inline uint16_t FarRead<uint16_t>(uint16_t seg, uint16_t off) { return PeekWord(seg, off); }
template <typename T> void FarWrite(uint16_t seg, uint16_t off, T v);
template <> inline void FarWrite<uint8_t>(uint16_t seg, uint16_t off, uint8_t v) { PokeByte(seg, off, v); }
template <> inline void FarWrite<uint16_t>(uint16_t seg, uint16_t off, uint16_t v) { PokeWord(seg, off, v); }
#define GET_FAR(seg, Type, field) FarRead<decltype(Type::field)>((seg), offsetof(Type, field))
#define SET_FAR(seg, Type, field, value) FarWrite<decltype(Type::field)>((seg), offsetof(Type, field), (value))

// Our own segment, read from DS in place (OwnSegment is the same as a call).
// Volatile, as DS changes when the program moves: a value read before the
// move must not stand in for one read after it.
static inline uint16_t DataSegment(void)
{
    uint16_t seg;
    asm volatile("movw %%ds,%0" : "=rm"(seg));
    return seg;
}

// Our own PSP starts our segment: its fields are read and written in
// place, without a segment register to load.
static inline uint8_t OwnPspByte(uint16_t off)
{
    uint8_t v;
    asm volatile("movb %1,%0" : "=q"(v) : "m"(*(const uint8_t*)(uint32_t)off));
    return v;
}
static inline uint16_t OwnPspWord(uint16_t off)
{
    uint16_t v;
    asm volatile("movw %1,%0" : "=r"(v) : "m"(*(const uint16_t*)(uint32_t)off));
    return v;
}
// A word of it already widened, for passing on: one zero-extending load.
static inline uint32_t OwnPspWordWide(uint16_t off)
{
    return *(volatile const uint16_t*)(uint32_t)off;
}
static inline void SetOwnPspByte(uint16_t off, uint8_t v)
{
    asm volatile("movb %1,%0" : "=m"(*(uint8_t*)(uint32_t)off) : "qi"(v));
}
static inline void SetOwnPspWord(uint16_t off, uint16_t v)
{
    asm volatile("movw %1,%0" : "=m"(*(uint16_t*)(uint32_t)off) : "ri"(v));
}

// A field of our own PSP, read or written in place at the width of its
// type, as GET_FAR and SET_FAR do for far memory:
//   GET_OWN_PSP(parent)    SET_OWN_PSP(terminate.segment, cs)
// GET_OWN_PSP_WIDE gives a word field already widened, for passing on.
template <typename T> T OwnPspRead(uint16_t off);
template <> inline uint8_t OwnPspRead<uint8_t>(uint16_t off) { return OwnPspByte(off); }
template <> inline uint16_t OwnPspRead<uint16_t>(uint16_t off) { return OwnPspWord(off); }
template <typename T> void OwnPspWrite(uint16_t off, T v);
template <> inline void OwnPspWrite<uint8_t>(uint16_t off, uint8_t v) { SetOwnPspByte(off, v); }
template <> inline void OwnPspWrite<uint16_t>(uint16_t off, uint16_t v) { SetOwnPspWord(off, v); }
#define GET_OWN_PSP(field) OwnPspRead<__typeof__(((Psp*)0)->field)>(offsetof(Psp, field))
#define SET_OWN_PSP(field, value) OwnPspWrite<__typeof__(((Psp*)0)->field)>(offsetof(Psp, field), (value))
#define GET_OWN_PSP_WIDE(field) OwnPspWordWide(offsetof(Psp, field))

#pragma GCC diagnostic pop

// A near pointer into our own segment as a far address.
// Our addresses lie below 64 KB: saying so spares the compiler a
// zero-extension of every address constant it passes as a word.
static inline uint16_t NearOff(const void* p)
{
    const uint32_t v = (uint32_t)p;
    if (v > 0xFFFF)
        __builtin_unreachable();
    return (uint16_t)v;
}
static inline FarAddr NearToFar(const void* p)
{
    uint32_t high;
    asm volatile("movw %%ds,%w0\n\tshll $16,%0" : "=r"(high));
    return high | NearOff(p);
}

// ---------------------------------------------------- the DOS calls --

static inline FarAddr DosRegsEsBx(void) { return MakeFar(DosRegs.es, DosRegs.bx); }

// Memory (INT 21h 48h-4Ah, 58h).  A new block's segment, 0 when DOS
// refuses; the size of the largest free block, in paragraphs; our own
// block (ES = our segment) resized, false when refused.
extern "C" uint16_t DosAllocate(uint16_t paragraphs);

static inline uint16_t DosLargestFreeBlock(void)
{
    // A request DOS cannot meet reports the largest block in BX.
    DosBegin(0x4800);
    DosRegs.bx = 0xFFFF;
    DosInt21();
    return DosRegs.bx;
}

static inline void DosFree(uint16_t segment)
{
    DosBegin(0x4900);
    DosRegs.es = segment;
    DosInt21();
}

static inline bool DosResizeOwnBlock(uint16_t paragraphs)
{
    DosBegin(0x4A00);
    DosRegs.bx = paragraphs;
    return !DosInt21();
}

enum : uint16_t {
    STRATEGY_LAST_FIT = 2,
};

static inline uint16_t DosGetStrategy(void)
{
    DosBegin(0x5800);
    DosInt21();
    return DosRegs.ax;
}

static inline void DosSetStrategy(uint16_t strategy)
{
    DosBegin(0x5801);
    DosRegs.bx = strategy;
    DosInt21();
}

// Upper memory (INT 21h 5802h, 5803h; DOS 5 and later): whether the
// upper memory blocks are linked into the chain (0 or 1); link or unlink
// them, which a DOS without upper memory refuses.
static inline uint8_t DosGetUmbLink(void)
{
    DosBegin(0x5802);
    DosInt21();
    return DosRegs.al;
}

static inline void DosSetUmbLink(uint8_t linked)
{
    DosBegin(0x5803);
    DosRegs.bx = linked;
    DosInt21();
}

// Processes (INT 21h 62h, 50h, 4B01h, 4Ch).  DosExecLoad loads a program
// without running it: 0, or DOS's error.
extern "C" uint16_t DosGetPsp(void);

static inline void DosSetPsp(uint16_t psp)
{
    DosBegin(0x5000);
    DosRegs.bx = psp;
    DosInt21();
}

static inline uint16_t DosExecLoad(const char* name, ExecParamBlock* block)
{
    DosBegin(0x4B01);
    DosRegs.dx = NearOff(name);
    DosRegs.bx = NearOff(block);
    return DosInt21() ? DosRegs.ax : 0;
}

[[noreturn]] static inline void DosTerminate(uint8_t code)
{
    DosBegin(0x4C00 | code);
    DosInt21();
    __builtin_unreachable();
}

// Interrupt vectors (INT 21h 35h, 25h).
extern "C" void DosSetVector(uint8_t number, FarAddr handler);

static inline FarAddr DosGetVector(uint8_t number)
{
    DosBegin(0x3500 | number);
    DosInt21();
    return DosRegsEsBx();
}

// The system (INT 21h 30h, 3306h, 4452h, 52h).  The version words as DOS
// gives them (major in the low byte); the true version 0 when DOS does not
// know the call, DR-DOS's code 0 under any other DOS.
static inline uint16_t DosGetVersion(void)
{
    DosBegin(0x3000);
    DosInt21();
    return DosRegs.ax;
}

static inline uint16_t DosGetTrueVersion(void)
{
    // BX = 0 going in: a DOS that does not know the call leaves it so.
    DosBegin(0x3306);
    DosInt21();
    return DosRegs.bx;
}

static inline uint16_t DosDrDosVersion(void)
{
    DosBegin(0x4452);
    return DosInt21() ? 0 : DosRegs.ax;
}

extern "C" FarAddr DosListOfLists(void);

// Files (INT 21h 3Dh, 3Fh, 42h, 3Eh, 4400h).  A handle, or -1 when DOS
// refused the open; the bytes read, or -1; the new file position, or -1;
// the size, found by moving the file pointer to the end (where it stays),
// or -1; the device information word, 0 when DOS refused the call.
enum : uint8_t {
    SEEK_FROM_START   = 0,
    SEEK_FROM_CURRENT = 1,
    SEEK_FROM_END     = 2,
};
enum : uint16_t {
    DEVICE_CONSOLE_INPUT = 0x0001,
    DEVICE_IS_DEVICE     = 0x0080,
};

static inline int DosOpenForReading(const char* name)
{
    DosBegin(0x3D00);
    DosRegs.dx = NearOff(name);
    return DosInt21() ? -1 : DosRegs.ax;
}

extern "C" int DosRead(uint16_t handle, void* buffer, uint16_t count);
extern "C" int32_t DosSeek(uint16_t handle, uint8_t origin, int32_t distance);
extern "C" int32_t DosFileSize(uint16_t handle);

static inline void DosClose(uint16_t handle)
{
    DosBegin(0x3E00);
    DosRegs.bx = handle;
    DosInt21();
}

static inline uint16_t DosDeviceInfo(uint16_t handle)
{
    DosBegin(0x4400);
    DosRegs.bx = handle;
    return DosInt21() ? 0 : DosRegs.dx;
}

// The program search (INT 21h 4Eh, 1Ah, 19h, 47h, 2901h).  Find-first
// into the current DTA, true when a file was found; the current drive, 0
// for A:; the current directory of a drive (1 for A:) into `out`, false
// when the drive is refused; an FCB parsed from the text at `text` (in our
// segment, leading separators skipped), giving the offset just past it.
static inline bool DosFindFirst(const char* pattern, uint16_t attributes)
{
    DosBegin(0x4E00);
    DosRegs.cx = attributes;
    DosRegs.dx = NearOff(pattern);
    return !DosInt21();
}

extern "C" void DosSetDta(FarAddr dta);

static inline uint8_t DosCurrentDrive(void)
{
    DosBegin(0x1900);
    DosInt21();
    return DosRegs.al;
}

static inline bool DosCurrentDirectory(uint8_t drive, char* out)
{
    DosBegin(0x4700);
    DosRegs.dl = drive;
    DosRegs.si = NearOff(out);
    return !DosInt21();
}

static inline uint16_t DosParseFcb(uint16_t text, void* fcb)
{
    DosBegin(0x2901);  // leading separators skipped
    DosRegs.si = text;
    DosRegs.di = NearOff(fcb);
    DosInt21();
    return DosRegs.si;
}

// A line read with DOS's line editor (INT 21h 0Ah) into a buffered-input
// buffer.
static inline void DosReadLine(void* buffer)
{
    DosBegin(0x0A00);
    DosRegs.dx = NearOff(buffer);
    DosInt21();
}

// The keyboard (INT 16h 00h, 01h, 05h): a key (scan code high, character
// low), waiting for one; whether one is waiting; a key placed in the
// keyboard buffer as if typed.
static inline uint16_t BiosReadKey(void)
{
    DosBegin(0x0000);
    BiosInt16();
    return DosRegs.ax;
}

static inline bool BiosKeyWaiting(void)
{
    DosBegin(0x0100);
    BiosInt16();
    return !(DosRegs.eflags & FLAG_ZF);
}

static inline void BiosStuffKey(uint16_t key)
{
    DosBegin(0x0500);
    DosRegs.cx = key;
    BiosInt16();
}

// The entry pieces in assembly (entry.S): the entry, the INT 23h and INT 24h
// handlers, and the jump into the moved copy.
extern "C" {
[[noreturn]] void StartUp(void);
void IgnoreCtrlC(void);
void FailCriticalError(void);
void SwitchSegments(uint16_t segment);
}
