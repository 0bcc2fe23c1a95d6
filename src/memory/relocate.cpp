// Moving the running program into fresh memory: the environment and the
// PSP block (code, data and stack) are copied, execution switches to the
// copy, and the blocks we started in are given back.
#include "memory/memory.h"

namespace {

// Set after the switch, for TranslateSegment: the old block holds the
// OldSize paragraphs from OldSegment on; NewSegment is its copy.
uint16_t OldSegment, OldSize, NewSegment;
// The copy of the environment; stored before the PSP block is copied, so
// that the copy carries it.
uint16_t NewEnvironment;

// A segment word of our own PSP, the copy's once the move is made.
void RewritePspSegment(uint16_t off)
{
    SetOwnPspWord(off, TranslateSegment(OwnPspWordWide(off)));
}

// Runs in the copy; `old` is the block we started in, still the current
// PSP.  Nothing of the caller's frame is trusted but what was there when
// the copy was taken.
__attribute__((noinline)) uint16_t FinishMove(uint16_t old)
{
    const uint32_t moved = DataSegment();  // widened once, for the calls
    NewSegment = moved;
    OldSegment = old;
    OldSize = GET_FAR(old - 1, Mcb, size);

    SetBlockOwner(NewEnvironment, moved);
    SetBlockOwner(moved, moved);

    // The Ctrl-C and critical-error handlers that start-up installed run
    // from the copy: the old block is about to be given back.
    DosSetVector(0x23, NearToFar((const void*)IgnoreCtrlC));
    DosSetVector(0x24, NearToFar((const void*)FailCriticalError));

    ReleaseBlock(GET_OWN_PSP_WIDE(environment));  // the old one, copied
    ReleaseBlock(old);

    RewritePspSegment(offsetof(Psp, savedStack.segment));
    RewritePspSegment(offsetof(Psp, handleTable) + 2);
    SET_OWN_PSP(environment, NewEnvironment);

    DosSetPsp(moved);
    return moved;
}

}  // namespace

extern "C" {

__attribute__((noinline)) uint16_t CopyBlock(uint16_t segment)
{
    uint16_t left = GET_FAR(segment - 1, Mcb, size);
    const uint16_t copy = DosAllocate(left);
    if (!copy)
        return 0;
    // At most 800h paragraphs (32 KB) at a time: offsets stay in one segment.
    // An empty block makes one copy of no bytes.
    uint16_t from = segment, to = copy;
    do {
        const uint16_t n = left < 0x800 ? left : 0x800;
        FarCopy(MakeFar(to, 0), MakeFar(from, 0), n * 16);
        from += n;
        to += n;
        left -= n;
    } while (left);
    return copy;
}

void ReleaseBlock(uint16_t segment)
{
    if (segment)
        DosFree(segment);
}

void SetBlockOwner(uint16_t segment, uint16_t owner)
{
    if (segment)
        SET_FAR(segment - 1, Mcb, owner, owner);
}

uint16_t TranslateSegment(uint16_t segment)
{
    const uint16_t d = segment - OldSegment;
    return d < OldSize ? uint16_t(d + NewSegment) : segment;
}

uint16_t RelocateSelf(void)
{
    // The current PSP is ours: the segment we run in.
    const uint16_t psp = DataSegment();
    const uint16_t env = GET_OWN_PSP(environment);
    NewEnvironment = 0;
    if (!env || (NewEnvironment = CopyBlock(env))) {
        // From the copy of the PSP block to the switch nothing may be
        // stored: the copy would not have it.  The new segment goes over
        // in a register.
        const uint16_t moved = CopyBlock(psp);
        if (moved) {
            SwitchSegments(moved);
            return FinishMove(psp);
        }
        ReleaseBlock(NewEnvironment);
    }
    return 0;
}

}  // extern "C"
