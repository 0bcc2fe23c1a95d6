// What DOS this is, and where its memory chain starts.
#include "kestrane.h"

// INT 21h with AX set and every other register zero (BX and DX too); the
// carry comes preset, so a function DOS does not know reads as failed.
// AX comes as the 32-bit value the caller passes anyway.
static int __attribute__((noinline)) Dos(uint32_t ax)
{
    return DosCall(ax, 0, 0);
}

extern "C" {

uint16_t DosVersion;
uint16_t DrDosVersion;
uint16_t FirstMcb;

// The true version of DOS 5 and later wins over what the utility is told;
// below that the reported version must lie within 3.10 to 9.x.
uint16_t ProbeDosVersion(void)
{
    const Regs& r = DosOut;
    DrDosVersion = 0;

    Dos(0x3306);  // BX = 0 going in: an older DOS leaves it so
    uint16_t version = r.bx;

    Dos(0x3000);
    // Below the true DOS 5 the reported version decides: major and minor as
    // one number, major first, from 3.10 up to 9.x.
    if ((uint8_t)version >= 5 ||
        (uint16_t)(__builtin_bswap16(version = r.ax) - 0x030A) < 0x0A00 - 0x030A) {
        if (!Dos(0x4452))
            DrDosVersion = r.ax;
    } else {
        version = 0;
    }
    DosVersion = version;
    return version;
}

void ReadFirstMcb(void)
{
    Dos(0x5200);
    FirstMcb = PeekWord(DosOut.es, DosOut.bx + LOL_FIRST_MCB);
}

}  // extern "C"
