// Loading the program behind a memory fence and arranging the two PSPs so
// that our own termination starts it.
#include "launch/launch.h"
#include "console/console.h"
#include "memory/memory.h"

extern "C" {

LoadFenceRecord LoadFence;
uint16_t EnvironmentHole;

// The fake stub's INT 21h hook, run at stub:005Eh.  The far jump at the end
// receives the INT 21h vector that was current when the stub was built.
uint8_t StubHook[33] = {
    0x9C,                          // pushf
    0x80, 0xFC, 0x4B,              // cmp ah,4Bh
    0x74, 0x05,                    // je 69h
    0x80, 0xFC, 0x4D,              // cmp ah,4Dh
    0x75, 0x10,                    // jne 79h
    0x1E,                          // push ds
    0x2E, 0x8E, 0x1E, 0x5C, 0x00,  // mov ds,cs:[5Ch]   the child's PSP
    0x8E, 0x1E, 0x2C, 0x00,        // mov ds,[2Ch]      its environment
    0x2E, 0x8C, 0x1E, 0x2C, 0x00,  // mov cs:[2Ch],ds
    0x1F,                          // pop ds
    0x9D,                          // popf
    0xEA, 0, 0, 0, 0,              // jmp far to the previous handler
};

}  // extern "C"

static const uint16_t UPPER_MEMORY = 0xA000;
// The hook stands at offset 5Eh of the stub; its last five bytes are a
// far jump, whose address (offset, then segment) starts at its 29th byte.
static const uint16_t STUB_HOOK_OFFSET = 0x5E;
static const uint16_t STUB_HOOK_JUMP_TARGET = 29;
static_assert(sizeof StubHook == STUB_HOOK_JUMP_TARGET + sizeof(FarAddr));
static const uint16_t STUB_PARAGRAPHS = PSP_SIZE / 16;

// Whether DOS's frame of a caller's registers keeps BX after CX and DX
// (AX, CX, DX, BX: DOSBox) rather than before them (AX, BX, CX, DX: MS-DOS,
// FreeDOS).  Told by the frame of our 4B01h call, whose BX named the EXEC
// block; the start frame follows the same order.
static bool FrameBxLast;

// The largest free block, taken whole; 0 when DOS has no free block.
static uint16_t AllocateLargest(void)
{
    return DosAllocate(DosLargestFreeBlock());
}

// The memory a block takes over when the blocks right after it are ours:
// those blocks, and a free block just after them.  `next` is the MCB right
// after the block; the segment just past what it takes over is the result
// (`next` when it takes nothing), and `type` becomes the MCB type of the
// last block taken.  Blocks of anyone else (DOS, the shell, a TSR, the
// fake stub) and `keep`, a free block left unowned on purpose, are never
// taken.
static uint16_t MemoryTakenOver(uint16_t next, uint16_t keep, uint8_t* type)
{
    const uint16_t own = DataSegment();
    bool taken = false;  // one of our blocks at least
    while (*type == MCB_NOT_LAST) {
        const uint8_t nextType = GET_FAR(next, Mcb, type);
        const uint16_t owner = GET_FAR(next, Mcb, owner);
        const bool freeAfterOurs = taken && owner == MCB_OWNER_FREE && next + 1 != keep;
        if ((nextType != MCB_NOT_LAST && nextType != MCB_LAST) || (owner != own && !freeAfterOurs))
            break;
        taken = true;
        *type = nextType;
        next += 1 + GET_FAR(next, Mcb, size);
        if (freeAfterOurs)
            break;
    }
    return next;
}

extern "C" uint16_t ProbeLoadSegment(void)
{
    // Taken whole and given back to DOS by its owner word alone; with no
    // free block at all there is nothing to give back and the answer is 0.
    uint16_t segment = AllocateLargest();
    if (!segment)
        return 0;
    SET_FAR(segment - 1, Mcb, owner, MCB_OWNER_FREE);

    // A child loaded in the free block just below our blocks takes them
    // over at the hand-over: with them, that block may come to more than
    // the largest free block (our copy may have made the block it went
    // into smaller than another one).
    const uint16_t ourMcb = DataSegment() - 1;
    for (uint16_t mcb = FirstMcb; GET_FAR(mcb, Mcb, type) == MCB_NOT_LAST;) {
        const uint16_t next = mcb + 1 + GET_FAR(mcb, Mcb, size);
        if (next == ourMcb) {
            uint8_t type = MCB_NOT_LAST;
            if (GET_FAR(mcb, Mcb, owner) == MCB_OWNER_FREE &&
                MemoryTakenOver(next, 0, &type) - (mcb + 1) > GET_FAR(segment - 1, Mcb, size))
                segment = mcb + 1;
            break;
        }
        mcb = next;
    }
    return segment;
}

extern "C" uint16_t ReserveFakeStub(void)
{
    if ((OptionFlags & OPT_FAKESTUB) && LoadSegment >= UPPER_MEMORY)
        return DosAllocate(STUB_PARAGRAPHS);
    return 0;
}

extern "C" uint16_t EnvironmentCopySize(uint16_t environment)
{
    if (!environment)
        return 0;
    // DOS copies the strings with the empty one that ends them, and adds a
    // count word and the program name.
    const uint16_t end = WalkEnvironment(environment, nullptr, nullptr);
    if (end == ENV_NONE)
        return 0;
    const uint16_t strings = end + 1;
    uint16_t name = NameLength(ProgramSpec) + 1;
    if (name > 255)
        name = 255;
    return (uint16_t)(strings + 2 + name + 15) / 16;
}

extern "C" uint8_t CheckProgramFile(const char* name)
{
    // DOS runs any file that is not an MZ one as a .COM: a batch file's
    // text would run as code, and so would whatever lies in memory after
    // an empty file or past the end of a truncated .EXE.  The file is
    // judged as DOS will open it, by find-first: DOS looks a name up in its
    // 8.3 form, the template in the DTA, so that T.BATX and T.BATCH are
    // T.BAT; the size is the directory entry's.
    if (!FindEntry(name))
        return LOAD_DONE;  // EXEC will say why
    if (CompareFolded(NearToFar(SearchDta.templateExt), NearToFar("BAT"), 3))
        return LOAD_BATCH_FILE;
    const int32_t size = SearchDta.fileSize;
    if (size == 0)
        return LOAD_EMPTY_FILE;

    const int handle = DosOpenForReading(name);
    if (handle < 0)
        return LOAD_DONE;
    ExeHeaderStart header;
    const int got = DosRead(handle, &header, sizeof header);
    DosClose(handle);
    if (got == sizeof header && (header.signature == EXE_SIGNATURE || header.signature == EXE_SIGNATURE_SWAPPED)) {
        // All the pages but the last, which holds lastPageBytes (0: a
        // whole page).
        int32_t image = (int32_t)header.pages * 512;
        if (header.lastPageBytes)
            image += (int32_t)header.lastPageBytes - 512;
        if (size < image)
            return LOAD_TRUNCATED;
    }
    return LOAD_DONE;
}

extern "C" uint8_t LoadProgram(uint16_t environment, uint16_t* childPsp, uint16_t* dosError)
{
    *dosError = DOS_ERROR_NO_MEMORY;
    if (SpecTooLong)
        return LOAD_NOT_FOUND;
    if (!LoadSegment)
        return LOAD_FAILED;

    uint16_t stub = ReserveFakeStub();
    EnvironmentHole = 0;
    if ((OptionFlags & OPT_ENVLOW) && environment) {
        uint16_t paragraphs = EnvironmentCopySize(environment);
        if (!paragraphs)
            ForgetOwnEnvironment();
        else
            EnvironmentHole = DosAllocate(paragraphs);
    }

    uint8_t result = LOAD_FAILED;
    uint16_t largest = AllocateLargest();
    if (largest) {
        ReleaseBlock(largest);
        SetBlockOwner(EnvironmentHole, MCB_OWNER_FREE);

        // DOS joins free blocks as it walks the chain: a block given back
        // just below the load segment since the probe has then taken in its
        // MCB, and the load goes to the joined block.  (The main sequence
        // gives ZEROENV's environment back before the probe, so that it
        // cannot be such a block; the load still copes with one.)
        if ((uint16_t)(LoadSegment - largest - 1) < GET_FAR(largest - 1, Mcb, size))
            LoadSegment = largest;

        // The fence hides every block below the load segment inside one
        // DOS block, except the free blocks below a largest block that lies
        // below it.
        uint16_t fence = LoadSegment > largest ? largest - 1 : FirstMcb;
        LoadFence.mcb = fence;
        LoadFence.owner = GET_FAR(fence, Mcb, owner);
        LoadFence.size = GET_FAR(fence, Mcb, size);
        SET_FAR(fence, Mcb, owner, MCB_OWNER_DOS);
        SET_FAR(fence, Mcb, size, LoadSegment - fence - 2);

        CandidateLoop();
        result = CheckProgramFile(ExecName);
        uint16_t error = 0;
        if (result == LOAD_DONE) {
            ExecBlock.environment = 0;
            error = DosExecLoad(ExecName, &ExecBlock);
            FrameBxLast = DosFrame[3] == NearOff(&ExecBlock);
        }

        SET_FAR(fence, Mcb, size, LoadFence.size);
        SET_FAR(fence, Mcb, owner, LoadFence.owner);

        if (result == LOAD_DONE) {
            if (!error) {
                uint16_t child = DosGetPsp();
                uint16_t copy = GET_FAR(child, Psp, environment);
                if (OptionFlags & OPT_ENVLOW)
                    SetBlockOwner(copy, MCB_OWNER_FREE);
                HandOver(stub);
                *childPsp = child;
                return LOAD_DONE;
            }
            *dosError = error;
            result = error == 2 || error == 3 ? LOAD_NOT_FOUND : LOAD_FAILED;
        }
    }
    ReleaseBlock(stub);  // which leaves a zero segment alone
    return result;
}

// The block of the MCB `mcb` grown over our blocks right after it (and a
// free block after them), as MemoryTakenOver finds them: the segment just
// past it as it then stands.
static uint16_t GrowOverOurBlocks(uint16_t mcb, uint16_t keep)
{
    const uint16_t next = mcb + 1 + GET_FAR(mcb, Mcb, size);
    uint8_t type = GET_FAR(mcb, Mcb, type);
    const uint16_t end = MemoryTakenOver(next, keep, &type);
    if (end != next) {
        SET_FAR(mcb, Mcb, size, end - mcb - 1);
        SET_FAR(mcb, Mcb, type, type);
    }
    return end;
}

// When the blocks right after the child's are ours, the child takes them
// over: its block grows over their MCBs and is the last of the chain when
// the last of them was.  This happens when DOS gave the child all the
// memory up to our copy (a .COM, or an .EXE whose maximum it could not
// meet).  We run in that memory only until DOS's terminate, and nothing
// allocates in between.  The child's own environment, which ENVLOW leaves
// unowned, stays its own block.  Gives the segment just past the child's
// block as it then stands.
extern "C" uint16_t TakeOverOurBlocks(uint16_t child)
{
    return GrowOverOurBlocks(child - 1, GET_FAR(child, Psp, environment));
}

// The MCB whose block ends just below the MCB `target`, or 0.  The walk
// goes on past a last block of conventional memory: upper memory that is
// not linked in follows it all the same, its size reaching the first MCB
// up there.
static uint16_t McbBefore(uint16_t target)
{
    for (uint16_t mcb = FirstMcb;;) {
        const uint8_t type = GET_FAR(mcb, Mcb, type);
        const uint16_t next = mcb + 1 + GET_FAR(mcb, Mcb, size);
        if (next == target)
            return mcb;
        if ((type != MCB_NOT_LAST && type != MCB_LAST) || next > target || next <= mcb)
            return 0;
        mcb = next;
    }
}

// DOS starts a .COM with CS = SS = its PSP; an .EXE's code and stack
// start in its load module, past the PSP.
static bool LoadedAsCom(uint16_t child)
{
    return ExecBlock.initialSs == child && ExecBlock.entryCs == child;
}

// Where the start frame ends in the child's stack segment, for a child
// whose block ends at `end`.
static uint16_t FrameTop(uint16_t child, uint16_t end)
{
    const uint16_t stackSeg = ExecBlock.initialSs;
    if (LoadedAsCom(child)) {
        // A .COM, started as DOS starts one: at the top of its 64 KB
        // segment, or two bytes below the end of a smaller block, with a
        // zero word there, so that a RET reaches the INT 20h at PSP:0000.
        const uint16_t paragraphs = end - child;
        return paragraphs >= 0x1000 ? 0xFFFE : paragraphs * 16 - 2;
    }
    // Where the child's SP stands once the AX word DOS prepared is taken,
    // or the end of the child's block when that comes first.  The
    // paragraphs up to the top, (top - 1) / 16 + 1, must lie within the
    // block (which ends at or below FFFFh), and the frame below the top: a
    // top under 24 would wrap the frame to the end of the stack segment,
    // past the child's block.
    uint16_t top = ExecBlock.initialSp + 2;
    const uint16_t distance = end - stackSeg;
    if (top < sizeof StartFrame || end < stackSeg || distance <= (uint16_t)(top - 1) / 16)
        top = distance < 0x1000 ? distance * 16 : 0;
    return top;
}

// DOS 4 and later name a program's block after its file: up to eight
// characters before the extension, the rest zero.  Not every DOS's
// load-without-run does (DOSBox's leaves the name as it was).  The file is
// named as its directory entry reads, which the load's last find-first
// (the refusal's check of the name EXEC is given) left in SearchDta.
static void NameChildBlock(uint16_t child)
{
    const char* name = SearchDta.fileName;
    for (uint8_t i = 0; i < 8; ++i) {
        uint8_t c = *name;
        if (c && c != '.')
            ++name;
        else
            c = 0;
        PokeByte(child - 1, offsetof(Mcb, name) + i, c);
    }
}

extern "C" void HandOver(uint16_t stub)
{
    uint16_t child = DosGetPsp();
    DosSetPsp(DataSegment());
    // Named first: the fake stub takes the child's name.
    if ((uint8_t)DosVersion >= 4)
        NameChildBlock(child);
    if (stub)
        BuildFakeStub(stub, child);

    // The child takes our place in the process chain: our terminate,
    // Ctrl-C and critical-error addresses and our parent.  We terminate
    // into its entry point, with the child as our parent.
    // The three addresses at 0Ah-15h, then the parent word at 16h whole.
    FarCopy(MakeFar(child, offsetof(Psp, terminate)), NearToFar((const void*)offsetof(Psp, terminate)), offsetof(Psp, parent) - offsetof(Psp, terminate));
    SET_FAR(child, Psp, parent, GET_OWN_PSP(parent));
    SET_OWN_PSP(terminate.offset, ExecBlock.entryIp);
    SET_OWN_PSP(terminate.segment, ExecBlock.entryCs);
    SET_OWN_PSP(parent, child);
    // The two FCBs, as DOS copies them at a load (DOSBox's load-without-run
    // leaves them out); ours lie one after the other.
    FarCopy(MakeFar(child, offsetof(Psp, fcb1)), ExecBlock.fcb1, 2 * FCB_AREA);
    // The PSP that created the child, as the shell would have: our creator.
    SET_FAR(child, Psp, previousPsp.offset, GET_OWN_PSP(previousPsp.offset));
    SET_FAR(child, Psp, previousPsp.segment, GET_OWN_PSP(previousPsp.segment));

    // It takes over our memory too, when its block reaches ours, and its
    // memory top is the end of its own block.
    const uint16_t end = TakeOverOurBlocks(child);
    SET_FAR(child, Psp, memoryTop, end);

    // Where the child did not take them, the free block just below our
    // blocks does, as ours: the terminate frees it whole, and no MCB of
    // ours is left between free blocks (DOS joins free blocks only when it
    // next allocates, and never in upper memory that is not linked in).
    const uint16_t own = DataSegment();
    const bool taken = child < own && own < end;
    if (!taken) {
        const uint16_t below = McbBefore(own - 1);
        const uint16_t keep = GET_FAR(child, Psp, environment);
        if (below && GET_FAR(below, Mcb, owner) == MCB_OWNER_FREE && below + 1 != keep) {
            SET_FAR(below, Mcb, owner, own);
            GrowOverOurBlocks(below, keep);
        }
    }

    // The frame that DOS's terminate pops into the child's registers.  It
    // goes into memory the child had before it took ours: we run in our
    // block until the terminate, and DOS reads our PSP then.
    const uint16_t stackSeg = ExecBlock.initialSs;
    const uint16_t top = FrameTop(child, taken ? own - 1 : end);
    // The registers as DOS starts a program: AX (and BX) the value it
    // prepared at the child's SS:SP (FFh in AL or AH for an invalid drive
    // in the first or second FCB), CX 00FFh, DX the PSP, SI and DI the
    // entry IP and SP, BP 091Ch.  DOSBox (told by its frame order) starts
    // every program with AX = 0, but leaves FFFFh at SS:SP after 4B01h.
    const uint16_t ax = FrameBxLast ? 0 : PeekWord(stackSeg, ExecBlock.initialSp);
    if (LoadedAsCom(child))
        PokeWord(stackSeg, top, 0);
    StartFrame[0] = ax;
    if (!FrameBxLast) {
        StartFrame[1] = ax;
        StartFrame[2] = 0x00FF;
        StartFrame[3] = child;
    } else {
        StartFrame[1] = 0x00FF;
        StartFrame[2] = child;
        StartFrame[3] = ax;
    }
    StartFrame[4] = ExecBlock.entryIp;
    StartFrame[5] = top;
    StartFrame[6] = 0x091C;
    StartFrame[7] = child;
    StartFrame[8] = child;
    StartFrame[9] = ExecBlock.entryIp;
    StartFrame[10] = ExecBlock.entryCs;
    StartFrame[11] = (uint16_t)((CpuFlags() & 0xF000) | FLAG_IF | 0x0002);  // bit 1 is always set
    uint16_t frame = top - sizeof StartFrame;
    FarCopy(MakeFar(stackSeg, frame), NearToFar(StartFrame), sizeof StartFrame);
    SET_FAR(child, Psp, savedStack.offset, frame);
    SET_FAR(child, Psp, savedStack.segment, stackSeg);
}

extern "C" void BuildFakeStub(uint16_t stub, uint16_t child)
{
    FarCopy(MakeFar(stub, 0), MakeFar(child, 0), PSP_SIZE);
    SET_FAR(stub - 1, Mcb, owner, stub);
    FarCopy(MakeFar(stub - 1, offsetof(Mcb, name)), MakeFar(child - 1, offsetof(Mcb, name)), 8);
    SET_FAR(stub, Psp, parent, stub);
    SET_FAR(stub, Psp, memoryTop, GET_OWN_PSP(memoryTop));

    // The far jump at the hook's end goes to the INT 21h handler in force.
    const FarAddr previous = DosGetVector(0x21);
    __builtin_memcpy(StubHook + STUB_HOOK_JUMP_TARGET, &previous, sizeof previous);
    PokeWord(stub, offsetof(Psp, fcb1), child);
    FarCopy(MakeFar(stub, STUB_HOOK_OFFSET), NearToFar(StubHook), sizeof StubHook);
    DosSetVector(0x21, MakeFar(stub, STUB_HOOK_OFFSET));

    static MessageItem report[] = {MsgText(MSG_REPORT | MSG_MORE, "FAKESTUB built at $"),
                                   MsgNumber(0, NUMBER_HEX4, 0)};
    report[1].second.word = stub;
    ShowMessage(report);
}
