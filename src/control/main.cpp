// The main sequence of one run: refuse an unsupported DOS, find the command
// line, move out of the way, then parse, prompt and load until the program
// is loaded or the run has to give up.
#include "control/control.h"
#include "console/console.h"
#include "launch/launch.h"
#include "memory/memory.h"

extern "C" {
FarAddr CommandLine;
uint16_t SpecLength;
uint16_t LoadSegment;
}

namespace {

// Messages of one text item.
constexpr MessageItem VersionMessage[] = {MsgText(MSG_ERROR, "MS-DOS version 3.10 or above is required$")};
constexpr MessageItem RelocateMessage[] = {MsgText(MSG_ERROR, "Unable to relocate KESTRANE$")};
constexpr MessageItem ReenterMessage[] = {MsgText(MSG_REPORT, "Invalid program specification, please re-enter$")};
// The entry prompt and the line end after the answer go straight to the
// console: a message of no label and one text item would print the same.
const char EntryPrompt[] = "       ENTRY :  $";
const char* const Name = (const char*)ProgramSpec;  // as specified, zero-terminated

// The messages that name the program or its file, as records whose items
// have names: the width of the name and the number or the reason are
// filled in by name.  Each is shown from its first item on.
struct ExecFailedMessage {  // "Exec of NAME failed", with ", DOS error N"
    MessageItem exec, name, failed, error, number;
};
struct MemoryMessageRecord {  // "Not enough memory for NAME"
    MessageItem text, name;
};
struct RefusedMessageRecord {  // "Cannot load FILE: reason"
    MessageItem text, file, reason;
};
struct LoadedMessageRecord {  // "NAME loaded at SEGMENT"
    MessageItem name, text, segment;
};
constinit ExecFailedMessage ExecMessage = {
    MsgText(MSG_ERROR | MSG_MORE, "Exec of $"),
    MsgField(MSG_MORE, 0, Name),
    MsgText(MSG_MORE, " failed$"),  // the message ends here unless DOS gave an error
    MsgText(MSG_MORE, ", DOS error $"),
    MsgNumber(0, NUMBER_DECIMAL, 0),
};
constinit MemoryMessageRecord MemoryMessage = {
    MsgText(MSG_ERROR | MSG_MORE, "Not enough memory for $"),
    MsgField(0, 0, Name),
};
// A file refused before EXEC, named as the search found it.
constinit RefusedMessageRecord RefusedMessage = {
    MsgText(MSG_ERROR | MSG_MORE, "Cannot load $"),
    MsgField(MSG_MORE, 0, ExecName),
    MsgText(0, 0),
};
// The reasons, by LoadProgram's result from LOAD_BATCH_FILE on.
const char* const RefusedReasons[] = {
    ": a batch file$",
    ": an empty file$",
    ": shorter than its EXE header says$",
};
static_assert(LOAD_EMPTY_FILE == LOAD_BATCH_FILE + 1 && LOAD_TRUNCATED == LOAD_BATCH_FILE + 2);
constinit LoadedMessageRecord LoadedMessage = {
    MsgField(MSG_REPORT | MSG_MORE, 0, Name),
    MsgText(MSG_MORE, " loaded at $"),
    MsgNumber(0, NUMBER_HEX4, 0),
};

// The characters before the zero that ends a name.
uint16_t TextLength(const char* text)
{
    uint32_t n = 0;  // a 32-bit index, as the address takes it
    while (text[n])
        ++n;
    return n;
}

// A new program line from the console into our command tail, where the
// last one still stands as the template of DOS's line editor.
void ReadProgramLine()
{
    // The F3 key copies the whole template into the line at once.  It is
    // stuffed only when standard input is the console: read from a file,
    // the line would not take it, and the key would wait in the keyboard
    // buffer for the next program.
    const uint16_t input = DosDeviceInfo(0);
    if ((input & DEVICE_IS_DEVICE) && (input & DEVICE_CONSOLE_INPUT))
        BiosStuffKey(0x3D00);  // scan code 3Dh, no character
    // DS is the current PSP: buffered input reads into our command tail.
    DosReadLine((void*)offsetof(Psp, tailMax));

    // A line editor that does not know an extended key leaves it in the
    // line as a zero and its scan code (DOSBox's does so with the F3):
    // such pairs are dropped.  So are line feeds: read from a file of CR LF
    // lines, DOSBox's starts the next line with the LF of the last.  The
    // line keeps its CR at its new end.
    const uint8_t length = GET_OWN_PSP(tailLength);
    uint8_t kept = 0;
    for (uint8_t i = 0; i < length; ++i) {
        const uint8_t c = OwnPspByte(offsetof(Psp, tail) + i);
        if (c == 0)
            ++i;  // and its scan code
        else if (c != '\n')
            SetOwnPspByte(offsetof(Psp, tail) + kept++, c);
    }
    SetOwnPspByte(offsetof(Psp, tail) + kept, '\r');
    SET_OWN_PSP(tailLength, kept);
}

// Load the program, retrying once from conventional memory when a load
// meant for upper memory failed.  Result as LoadProgram's.
uint8_t LoadOnce(uint16_t* child, uint16_t* dosError)
{
    bool retried = false;
    for (;;) {
        // ZEROENV gives our environment back before the probe: given back
        // after it, the block can be joined by DOS to the probed block lying
        // above it, and the load segment would then stand inside a block
        // (the fake stub's, taken from the joined block's start).
        // ReleaseBlock leaves a zero word alone, and 0 is stored over 0.
        if ((OptionFlags & OPT_ZEROENV) && (uint8_t)DosVersion < 6) {
            ReleaseBlock(GET_OWN_PSP_WIDE(environment));
            ForgetOwnEnvironment();
        }
        // Once upper memory has failed us, every free block there is kept
        // to ourselves (DOS gives them back when we end), so that the probe
        // has to offer conventional memory.  The probe gives a free block
        // or none (0): each round keeps one more.
        while ((LoadSegment = ProbeLoadSegment()) >= 0xA000 && retried)
            SET_FAR(LoadSegment - 1, Mcb, owner, DataSegment());
        const uint8_t result = LoadProgram(GET_OWN_PSP_WIDE(environment), child, dosError);
        if (result != LOAD_FAILED || retried || DataSegment() >= 0xA000 || LoadSegment < 0xA000)
            return result;
        retried = true;
    }
}

// The allocation strategy (a byte: 5801h takes it in BL) and the upper
// memory link as they were before the move, put back after it.
uint8_t SavedStrategy, SavedLink;

// The allocation strategy, and under DOS 5 and later the link of the upper
// memory blocks into the chain (which a DOS without them refuses).
void SetMemoryState(uint8_t linked, uint16_t strategy)
{
    if ((uint8_t)DosVersion >= 5)
        DosSetUmbLink(linked);
    DosSetStrategy(strategy);
}

// The move under last fit, with upper memory linked in: the copies land at
// the top of the highest free block that can hold them.  Then the link and
// the strategy are as they were, whether the move was made or not.
__attribute__((noinline)) void MoveToHighestBlock()
{
    SetMemoryState(1, STRATEGY_LAST_FIT);
    RelocateSelf();
    SetMemoryState(SavedLink, SavedStrategy);
}

// The program loads into the largest free block, as the probe finds it in
// the chain as the load will see it.  When that is the block just below
// our copies, they move once more, with that block held, to the highest
// other block that can hold them (upper memory, a hole in conventional
// memory, conventional memory while upper memory is the largest).  With
// none, they stay, and the program takes them over at the hand-over.
void MoveOutOfTheWay()
{
    SavedStrategy = DosGetStrategy();
    SavedLink = DosGetUmbLink();  // refused below DOS 5, where it is not used
    MoveToHighestBlock();
    const uint16_t load = ProbeLoadSegment();
    const uint16_t mcb = load - 1;
    if (load && (uint16_t)(load + GET_FAR(mcb, Mcb, size)) == (uint16_t)(DataSegment() - 1)) {
        // Held by its owner word alone, as the probe gave it back.
        SET_FAR(mcb, Mcb, owner, DataSegment());
        MoveToHighestBlock();
        SET_FAR(mcb, Mcb, owner, MCB_OWNER_FREE);
    }
}

// Why the load failed: not enough memory, another DOS error, the file not
// found, or a file that is not a program.
void ShowLoadFailure(uint8_t result, uint16_t dosError)
{
    if (result == LOAD_FAILED) {
        if (dosError == DOS_ERROR_NO_MEMORY) {
            ShowMessage(&MemoryMessage.text);
        } else {
            ExecMessage.failed.flags = MSG_MORE;
            ExecMessage.number.second.word = dosError;
            ShowMessage(&ExecMessage.exec);
        }
    } else if (result == LOAD_NOT_FOUND) {
        ExecMessage.failed.flags = 0;
        ShowMessage(&ExecMessage.exec);
    } else {
        RefusedMessage.file.first.word = TextLength(ExecName);
        RefusedMessage.reason.first.text = RefusedReasons[result - LOAD_BATCH_FILE];
        ShowMessage(&RefusedMessage.text);
    }
}

// A new program line from the console, the previous one offered as the
// template and copied in at once by the F3 key.
void PromptForProgram()
{
    ShowMessage(ReenterMessage);
    PutText(EntryPrompt);
    ReadProgramLine();
    PutLineEnd();
}

}  // namespace

extern "C" uint8_t MainSequence(void)
{
    if (!ProbeDosVersion()) {
        ShowMessage(VersionMessage);
        return EXIT_NOT_RUN;
    }
    const uint16_t startPsp = DataSegment();
    CommandLine = LocateCommandLine();
    ReadFirstMcb();

    MoveOutOfTheWay();
    if (DataSegment() == startPsp)  // still where we started: the move failed
        ShowMessage(RelocateMessage);

    uint16_t reentryUsed = 0;
    for (;;) {
        LoadSegment = 0;
        const uint16_t own = DataSegment();
        if (FarSeg(CommandLine) == startPsp)
            CommandLine = MakeFar(own, FarOff(CommandLine));
        SpecLength = ParseOptions(CommandLine, &MainTableSet);
        BuildProgramSpec();
        RebuildCommandLine();

        if (!SpecLength) {
            if (reentryUsed)
                return EXIT_NOT_RUN;
            reentryUsed = 1;
        } else {
            uint16_t child = 0, dosError = 0;
            const uint8_t result = LoadOnce(&child, &dosError);
            const uint16_t length = TextLength(Name);
            ExecMessage.name.first.word = MemoryMessage.name.first.word = LoadedMessage.name.first.word = length;
            if (result == LOAD_DONE) {
                LoadedMessage.segment.second.word = child;
                ShowMessage(&LoadedMessage.name);
                SET_OWN_PSP(tailLength, 'S');
                return EXIT_LOADED;
            }
            ShowLoadFailure(result, dosError);
            if (result == LOAD_FAILED)
                return EXIT_NO_MEMORY;
        }

        PromptForProgram();
    }
}
