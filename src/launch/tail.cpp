// The program name, the child's command tail and FCBs, and the line that
// the entry prompt offers for editing.
#include "launch/launch.h"
#include "console/console.h"
#include "options/options.h"

extern "C" {

uint8_t ProgramSpec[288];
ExecParamBlock ExecBlock;
uint8_t SpecTooLong;

}  // extern "C"

// The longest line that fits at PSP offsets 81h-FEh, before the 0Dh at FFh;
// the child's tail has the same room.
static const uint16_t LINE_ROOM = 126;

uint16_t NameLength(const void* text)
{
    const uint8_t* s = (const uint8_t*)text;
    uint8_t n = 0;
    while (s[n] && ++n != 255) {
    }
    return n;
}

// The tail count byte of the ProgramSpec, just after the name's zero.
static uint8_t* TailCount() { return ProgramSpec + NameLength(ProgramSpec) + 1; }


// The shell hands a program its tail with the blank that follows the
// name, and so do we; NOAUTOEXEC's "/D " comes after that blank.  Without
// arguments (and without "/D ") the tail stays empty, as from the shell.
static void InsertTailPrefix(void)
{
    const bool noAutoexec = OptionFlags & OPT_NOAUTOEXEC;
    uint8_t* count = TailCount();
    if (SpecTooLong || (!*count && !noAutoexec))
        return;
    const uint8_t shift = noAutoexec ? 4 : 1;
    // The tail text and its carriage return move up, last byte first.
    uint8_t* p = count + 1 + *count;
    do
        p[shift] = p[0];
    while (--p != count);
    *count += shift;
    count[1] = ' ';
    if (noAutoexec) {
        count[2] = '/';
        count[3] = 'D';
        count[4] = ' ';
    }
}

extern "C" void BuildProgramSpec(void)
{
    uint16_t length = SpecLength;
    memcpy(ProgramSpec, TokenBuffer, length + 3);
    if (!length) {
        // Nothing was given: an empty name and an empty tail.
        ProgramSpec[0] = 0;
        ProgramSpec[1] = 0;
        ProgramSpec[2] = 0x0D;
    }
    uint8_t* count = TailCount();

    // Name, blank and tail (with the "/D " still to come) must fit the
    // command-tail area of both PSPs; such a line is refused whole.
    uint16_t tail = *count + (OptionFlags & OPT_NOAUTOEXEC ? 3 : 0);
    // The name and its zero, which stands for the blank before the tail;
    // an empty tail needs no blank.
    uint16_t line = count - ProgramSpec;
    if (tail)
        line += tail;
    else
        --line;
    SpecTooLong = line > LINE_ROOM;
    if (SpecTooLong) {
        static const MessageItem tooLong[] = {
            MsgText(MSG_ERROR, "Program name and arguments exceed 126 characters$")};
        ShowMessage(tooLong);
    }
    InsertTailPrefix();

    const uint16_t own = DataSegment();
    ExecBlock.tail = MakeFar(own, NearOff(count));
    uint8_t* fcb1 = count + *count + 2;
    uint8_t* fcb2 = fcb1 + FCB_AREA;
    ExecBlock.fcb1 = MakeFar(own, NearOff(fcb1));
    ExecBlock.fcb2 = MakeFar(own, NearOff(fcb2));
    // A drive the parse finds bad stays bad for EXEC, which tells the
    // program so in AL or AH: FreeDOS's parse writes nothing then.
    fcb1[offsetof(Fcb, drive)] = fcb2[offsetof(Fcb, drive)] = 0xFF;
    // The FCBs as the shell gives them, the drive of the first one that of
    // our own first FCB under FCBDRIVE.
    uint16_t rest = DosParseFcb(NearOff(count + 1), fcb1);
    if (OptionFlags & OPT_FCBDRIVE)
        fcb1[offsetof(Fcb, drive)] = GET_OWN_PSP(fcb1[0]);
    DosParseFcb(rest, fcb2);
}

extern "C" void RebuildCommandLine(void)
{
    CommandLine = MakeFar(DataSegment(), offsetof(Psp, tail));
    // A refused line carried no "/D " yet: the switch waits for the next one.
    if (!SpecTooLong)
        NoAutoexecDone();

    // The name, then, when the tail is not empty, the tail text after the
    // count byte, one byte at a time and never past offset FEh.  The
    // tail's own first blank stands in place of the name's zero (a refused
    // line's tail has none: a blank is put there).
    uint8_t* const count = TailCount();
    const uint8_t* const last = count + *count;
    const uint8_t* p = ProgramSpec;
    unsigned end = offsetof(Psp, tail);
    for (; end < PSP_SIZE - 1; ++p) {
        uint8_t c = *p;
        if (p == count - 1) {
            if (!*count)
                break;
            c = ' ';
            p = SpecTooLong ? count : count + 1;
        } else if (p > last) {
            break;
        }
        SetOwnPspByte(end++, c);
    }
    SET_OWN_PSP(tailMax, 0x7F);
    SET_OWN_PSP(tailLength, end - offsetof(Psp, tail));
    SetOwnPspByte(end, 0x0D);
}
