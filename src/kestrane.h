// KESTRANE: the program's shared types, static state and routines, grouped
// by subsystem.  Routines have C linkage so that their symbols carry their
// plain names (the in-image tests call them by name).  Every routine uses
// the regparm(3) convention of the whole build.
#pragma once

#include "constants.h"
#include "dos/dos.h"
#include "dos/layout.h"

// The exit codes, option bits, message flags, item types and number
// formats, the option tables' value types, the load's results and the
// console state are in constants.h.

// ------------------------------------------------------- console messages --

// One item of a message.  A message is an array of items that ends with
// the first item whose flags lack MSG_MORE.  Texts end with "$".
// Eight bytes: the flags word at 0, the first value's word at 2 and the
// second value at 4.  A type-0 item has no second value: its text pointer
// starts at 2 and its high word, 0 as for every address of ours, is what
// lies at 4.
struct __attribute__((packed, aligned(2))) MessageItem {
    uint16_t flags;
    union __attribute__((packed)) {
        struct __attribute__((packed)) {
            union __attribute__((packed)) {
                const char* text;    // ITEM_TEXT (0: no text)
                uint16_t word;       // ITEM_FIELD width, ITEM_NUMBER format
            } first;
        };
        struct __attribute__((packed)) {
            uint16_t firstWord;      // first.word, named for the constant items below
            union __attribute__((packed)) {
                const char* text;    // ITEM_FIELD text
                uint16_t word;       // ITEM_NUMBER number
            } second;
        };
    };
};
static_assert(sizeof(MessageItem) == 8);

static constexpr MessageItem MsgText(uint16_t flags, const char* text)
{
    return MessageItem{.flags = flags, .first = {.text = text}};
}
static constexpr MessageItem MsgField(uint16_t flags, uint16_t width, const char* text)
{
    return MessageItem{.flags = uint16_t(flags | ITEM_FIELD), .firstWord = width, .second = {.text = text}};
}
static constexpr MessageItem MsgNumber(uint16_t flags, uint16_t format, uint16_t number)
{
    return MessageItem{.flags = uint16_t(flags | ITEM_NUMBER), .firstWord = format, .second = {.word = number}};
}

// --------------------------------------------------------------- options --

struct OptionTableSet;
struct LetterRow;

// An option handler: `value` is the sign byte (00h off, FFh on) for
// VALUE_SIGN, the stored length counting the zero for VALUE_STRING (then
// `text` is the stored string), 0 for no value.
typedef HandlerResult (*OptionHandler)(OptionTableSet* set, const LetterRow* row,
                                       uint16_t value, const char* text);

struct LetterRow {
    uint8_t letter;          // 0 ends the table
    uint8_t valueType;
    uint8_t mask;            // the OptionFlags bit, for SetOptionFlag
    OptionHandler handler;
};

// The keywords: records of (name length, name, letter), ended by a name
// length of 0.
struct OptionTableSet {
    const LetterRow* letters;
    const uint8_t* keywords;
    OptionTableSet* next;
    uint16_t flags;
};

// ---------------------------------------------------------------- memory --

// Verification callback of FindInMemory: nonzero accepts the match.
typedef int (*MatchCheck)(FarAddr afterMatch);

// ------------------------------------------------------------ the program --

extern "C" {

// Shared static state.
extern uint8_t OptionFlags;          // at PSP:0103h, in the entry code
extern uint16_t DosVersion;
extern uint16_t DrDosVersion;
extern uint16_t FirstMcb;
extern FarAddr CommandLine;
extern uint16_t SpecLength;
extern uint16_t LoadSegment;
extern uint16_t OptionLineNumber;
extern uint8_t ProgramSpec[288];
extern ExecParamBlock ExecBlock;
extern OptionTableSet MainTableSet;
extern OptionTableSet LineTableSet;
extern uint8_t ConfigValue[72];
extern uint8_t AllOthersName[12];
extern ConsoleStateRecord ConsoleState;

// The large buffers, in one object laid out as declared (defined in
// src/launch/buffers.cpp).  The option parser and the program search take
// turns in `scratch`: a line is parsed and copied to ProgramSpec
// (BuildProgramSpec) before a search begins, and parsed afresh after one,
// so neither part is in use while the other is.  ExecName and StringSpace
// are kept across the turns.  The bytes on both sides of StringSpace and
// TokenBuffer, and those behind ExecName, are no business of the routines
// that fill those buffers (the in-image tests watch them).  No code relies
// on what lies next to what.
struct ProgramBuffers {
    // The program file found: CandidateLoop and FindProgramFile write it,
    // the load reads it and the messages about the file name it.
    char execName[256];
    // The string values of options, zero-terminated one after the other
    // (StoreStringByte).  The current section's name stays here for the
    // whole run.
    uint8_t stringSpace[256];
    union {
        // FindProgramFile and its helpers.
        struct {
            char directory[256];       // the PATH directory being tried
            char candidate[256];       // the path tried; NextPathDirectory's copy
                                       // of a PATH element
            char firstCandidate[256];  // the first path, which no PATH element
                                       // tries again
        } search;
        // ParseOptions and the option-file reader.
        struct {
            uint8_t readBuffer[129];   // ReadOptionLines: a read of 128 bytes and
                                       // the CR put behind them
            uint8_t tokenBuffer[256];  // the words of the line, then the program's
                                       // name and its tail
            uint8_t saveArea[256];     // ReadOptionLines: the line that named the
                                       // option file, while its lines are parsed
            char unknownOption[40];    // WarnUnknownOption: the text shown, one
                                       // character per column at most
        } parse;
        // HandOver: the child's start frame, built once the search is done.
        uint16_t startFrame[12];
    } scratch;
};
static_assert(sizeof(ProgramBuffers::scratch.parse) <= sizeof(ProgramBuffers::scratch.search));

extern ProgramBuffers Buffers;
// The buffers by name, as the code and the tests use them: each is a
// symbol at its member's place in Buffers (bound there, with the offset
// checked).
extern char ExecName[256];
extern uint8_t StringSpace[256];
extern char SearchDirectory[256];
extern char Candidate[256];
extern char FirstCandidate[256];
extern uint8_t ReadBuffer[129];
extern uint8_t TokenBuffer[256];
extern uint8_t SaveArea[256];
extern char UnknownOptionText[40];

// src/dos: entry pieces in assembly.
[[noreturn]] void StartUp(void);
void IgnoreCtrlC(void);
void FailCriticalError(void);
void SwitchSegments(uint16_t segment);

// src/control: start-up, main sequence, probe, command-line source, usage.
uint8_t MainSequence(void);
// The end-of-run call (none after EXIT_START_FAILED, when nothing has run)
// and the terminate with the exit code.
[[noreturn]] void EndRun(uint8_t code);
// The /? option on the command line: the usage screen, then EXIT_NOT_RUN.
HandlerResult ShowUsage(OptionTableSet* set, const LetterRow* row, uint16_t value, const char* text);
uint16_t ProbeDosVersion(void);
void ReadFirstMcb(void);
FarAddr LocateCommandLine(void);
int IsShellLine(FarAddr afterMatch);

// src/console: composer and channel.
// The function and DX as 32-bit words (callers pass them widened anyway).
void ConsoleCall(uint32_t function, uint32_t dx);
void ShowMessage(const MessageItem* items);

// src/options: vocabulary, parser, option files, CONFIG discovery.
const LetterRow* LookupOption(const uint8_t* text, OptionTableSet* set, uint16_t* nameLength);
HandlerResult SetOptionFlag(OptionTableSet* set, const LetterRow* row, uint16_t value, const char* text);
HandlerResult StopOptions(OptionTableSet* set, const LetterRow* row, uint16_t value, const char* text);
HandlerResult OptionFileHandler(OptionTableSet* set, const LetterRow* row, uint16_t value, const char* text);
HandlerResult SectionHandler(OptionTableSet* set, const LetterRow* row, uint16_t value, const char* text);
uint16_t ParseOptions(FarAddr text, OptionTableSet* set);
void DiscoverConfigValue(void);
uint16_t FindEnvironmentInMemory(void);

// src/launch: command tail and FCBs, program search, load and hand-over.
// A program line (name, blank, tail with any "/D ") longer than the
// 126 characters of a PSP command tail is refused by BuildProgramSpec: it
// shows an ERROR, sets SpecTooLong and leaves NOAUTOEXEC for the next line;
// RebuildCommandLine offers the first 126 characters for editing, and
// LoadProgram then gives 2 without loading, as for a file not found.
extern uint8_t SpecTooLong;
void BuildProgramSpec(void);
void RebuildCommandLine(void);
// The candidate loop: ".COM", then ".EXE", leaving the name in ExecName.
void CandidateLoop(void);
// 0 when a file was accepted (name then holds its full path), else FFFFh.
uint16_t FindProgramFile(char* name);
FarAddr NextPathDirectory(char* out, FarAddr cursor);
FarAddr FindEnvironmentEntry(const char* text);
// A path that would not fit the 256 bytes of `out` leaves it empty.
void MakeFullPath(char* out, const char* name, const char* directory);
uint8_t FoldPathChar(uint8_t c);
void CopyFolded(char* dst, const char* src);
// Nonzero when the n characters are equal after folding; n = 0 is unequal.
int CompareFolded(FarAddr a, FarAddr b, uint16_t n);
// The largest free block, left free; 0 (and no MCB written) when DOS has
// no free block at all, and LoadProgram then gives 1.
uint16_t ProbeLoadSegment(void);
// LoadProgram gives a LoadResult (constants.h).
uint8_t LoadProgram(uint16_t environment, uint16_t* childPsp, uint16_t* dosError);
// LOAD_DONE when the named file may go to EXEC, else why it may not.
uint8_t CheckProgramFile(const char* name);
uint16_t ReserveFakeStub(void);
uint16_t EnvironmentCopySize(uint16_t environment);
void HandOver(uint16_t stub);
// The child's block grown over ours at the hand-over, when it reaches
// them: the segment just past it.
uint16_t TakeOverOurBlocks(uint16_t child);
void BuildFakeStub(uint16_t stub, uint16_t child);
// The MCB edited while EXEC runs, with the owner and size it had before.
struct LoadFenceRecord {
    uint16_t mcb, owner, size;
};
extern LoadFenceRecord LoadFence;
extern uint16_t EnvironmentHole;
extern uint16_t StartFrame[12];
extern uint8_t StubHook[33];

// src/memory: self-relocation and pattern search.
uint16_t RelocateSelf(void);
uint16_t CopyBlock(uint16_t segment);
void ReleaseBlock(uint16_t segment);
void SetBlockOwner(uint16_t segment, uint16_t owner);
uint16_t TranslateSegment(uint16_t segment);
FarAddr FindInMemory(uint16_t start, uint16_t end, FarAddr pattern, uint16_t length,
                     MatchCheck check, uint16_t adjustment);

}  // extern "C"

// src/launch: the length of a zero-terminated name, counted up to its zero,
// at most 255 (the messages that name the program or its file use it too).
uint16_t NameLength(const void* text);

// src/console: the channel's plain outputs, for the composer and for the
// entry prompt of the main sequence: a "$"-text with function 09h (nothing
// for 0), and the line end.
void PutText(const char* text);
void PutLineEnd();
