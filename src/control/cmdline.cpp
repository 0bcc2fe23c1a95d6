// Where the command line comes from: normally our own command tail; when
// the parent has no environment (we were started as the shell), the
// start-up line that named us, found in the memory below the parent.
#include "control/control.h"
#include "memory/memory.h"

extern "C" {

// Our own file name with its terminating zero: the search pattern.
extern const char OwnFileName[13];
const char OwnFileName[13] = "KESTRANE.COM";

FarAddr LocateCommandLine(void)
{
    const uint16_t parent = GET_OWN_PSP(parent);
    if (!GET_FAR(parent, Psp, environment)) {
        // No parent environment: options that suit a shell are on by
        // default, before anything is parsed, so the command line can
        // switch them off.
        SetShellDefaults();
        if ((uint8_t)DosVersion < 5 && parent >= 0x2000) {
            const FarAddr match = FindInMemory(parent - 0x2000, parent, NearToFar(OwnFileName),
                                               sizeof OwnFileName, IsShellLine, 0x80);
            // The text starts just after the name's zero; the adjustment
            // leaves room in the segment for the addition.
            if (match)
                return match + sizeof OwnFileName;
        }
    }
    return MakeFar(DataSegment(), offsetof(Psp, tail));
}

int IsShellLine(FarAddr afterMatch)
{
    const uint16_t seg = FarSeg(afterMatch);
    uint16_t off = FarOff(afterMatch) - 2;  // the name's last character
    uint8_t c, first = 0;
    // Back to the start of the word that holds the name (a path may come
    // first); the byte before it is the separator.  The walk begins on the
    // name, so the word's first byte is the last one it passes.
    while ((c = PeekByte(seg, off)) > 0x20) {
        if (off == 0)
            return 0;
        first = c;
        --off;
    }
    ++off;
    if (first != 'S')
        return 0;
    // After a line feed, or as a first line starting on a paragraph.
    return c == 0x0A || (off & 15) == 0;
}

}  // extern "C"
