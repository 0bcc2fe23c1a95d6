// Moving the running program into fresh memory: the environment and the
// PSP block (code, data and stack) are copied, execution switches to the
// copy, and the blocks we started in are given back.
#include "kestrane.h"

namespace {

// Set after the switch, for TranslateSegment: the old block holds the
// OldSize paragraphs from OldSegment on; NewSegment is its copy.
uint16_t OldSegment, OldSize, NewSegment;
// The copy of the environment; stored before the PSP block is copied, so
// that the copy carries it.
uint16_t NewEnvironment;

// Vectors that point into the old block point at the same handler in the
// copy.  `get` is the get-vector call, 35xxh; its set-vector call is 25xxh.
void RepointVector(uint32_t get)
{
    Regs& r = DosOut;
    DosCall(get, 0, 0);
    const uint16_t seg = TranslateSegment(r.es);
    if (seg != r.es) {
        r.dx = r.bx;
        r.ax = get ^ 0x1000;
        r.ds = seg;
        dos_call(&r);
    }
}

// A segment word of our own PSP, the copy's once the move is made.
void RewritePspSegment(uint16_t off)
{
    SetOwnPspWord(off, TranslateSegment(OwnPspWordWide(off)));
}

// Runs in the copy.  The current PSP is still the old one; nothing of the
// caller's frame is trusted but what was there when the copy was taken.
__attribute__((noinline)) uint16_t FinishMove()
{
    const uint32_t moved = DataSegment();  // widened once, for the calls
    const uint16_t old = CurrentProcess();
    NewSegment = moved;
    OldSegment = old;
    OldSize = PeekWord(old - 1, MCB_SIZE);

    SetBlockOwner(NewEnvironment, moved);
    SetBlockOwner(moved, moved);

    RepointVector(0x3523);
    RepointVector(0x3524);

    ReleaseBlock(PeekWord(old, PSP_ENVIRONMENT));
    ReleaseBlock(old);

    RewritePspSegment(PSP_SAVED_SS);
    RewritePspSegment(PSP_JFT_POINTER + 2);
    SetOwnPspWord(PSP_ENVIRONMENT, NewEnvironment);

    DosCall(0x5000, 0, moved);
    return NewSegment;
}

}  // namespace

extern "C" {

__attribute__((noinline)) uint16_t CopyBlock(uint16_t segment)
{
    uint16_t left = PeekWord(segment - 1, MCB_SIZE);
    if (DosCall(0x4800, 0, left))
        return 0;
    // At most 800h paragraphs (32 KB) at a time: offsets stay in one segment.
    // The copies make no DOS call, so DosOut keeps the new block's segment.
    // An empty block makes one copy of no words.
    uint16_t from = segment, to = DosOut.ax;
    do {
        const uint16_t n = left < 0x800 ? left : 0x800;
        FarCopyWords(MakeFar(to, 0), MakeFar(from, 0), n * 8);
        from += n;
        to += n;
        left -= n;
    } while (left);
    return DosOut.ax;
}

void ReleaseBlock(uint16_t segment)
{
    if (!segment)
        return;
    Regs* r = initregs(&DosOut);
    r->ah = 0x49;
    r->es = segment;
    dos_call(r);
}

void SetBlockOwner(uint16_t segment, uint16_t owner)
{
    if (segment)
        PokeWord(segment - 1, MCB_OWNER, owner);
}

uint16_t TranslateSegment(uint16_t segment)
{
    const uint16_t d = segment - OldSegment;
    return d < OldSize ? uint16_t(d + NewSegment) : segment;
}

uint16_t RelocateSelf(void)
{
    const uint16_t psp = CurrentProcess();
    const uint16_t env = PeekWord(psp, PSP_ENVIRONMENT);
    NewEnvironment = 0;
    if (!env || (NewEnvironment = CopyBlock(env))) {
        // From the copy of the PSP block to the switch nothing may be
        // stored: the copy would not have it.  The new segment goes over
        // in a register.
        const uint16_t moved = CopyBlock(psp);
        if (moved) {
            SwitchSegments(moved);
            return FinishMove();
        }
        ReleaseBlock(NewEnvironment);
    }
    return 0;
}

}  // extern "C"
