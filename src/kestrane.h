// KESTRANE: the program's shared types, static state and routines, grouped
// by subsystem.  Routines have C linkage so that their symbols carry their
// plain names (the in-image tests call them by name).  Every routine uses
// the regparm(3) convention of the whole build.
#pragma once

#include "dos/dos.h"
#include "dos/layout.h"

// ---------------------------------------------------------------- shared --

enum ExitCode : uint8_t {
    EXIT_LOADED       = 0x00,
    EXIT_START_FAILED = 0x03,
    EXIT_NO_MEMORY    = 0xFE,
    EXIT_NOT_RUN      = 0xFF,
};

// Bits of OptionFlags.
enum : uint8_t {
    OPT_REPORT     = 0x01,
    OPT_PAUSE      = 0x02,
    OPT_NOPAUSE    = 0x04,
    OPT_ENVLOW     = 0x08,
    OPT_ZEROENV    = 0x10,
    OPT_NOAUTOEXEC = 0x20,
    OPT_FCBDRIVE   = 0x40,
    OPT_FAKESTUB   = 0x80,
    OPT_SHELL_DEFAULTS = OPT_ENVLOW | OPT_ZEROENV | OPT_FCBDRIVE | OPT_FAKESTUB,
};

// ------------------------------------------------------- console messages --

// Message flags (first item) and item types (every item).
enum : uint16_t {
    ITEM_TEXT    = 0x0000,
    ITEM_FIELD   = 0x0001,
    ITEM_NUMBER  = 0x0002,
    ITEM_SEGOFF  = 0x0004,
    ITEM_KEY     = 0x0008,
    ITEM_HANDLE  = 0x0010,
    ITEM_TYPE_MASK = 0x001F,

    MSG_MORE     = 0x0080,
    MSG_NOPAUSE  = 0x0100,
    MSG_NOCRLF   = 0x0200,
    MSG_FINAL    = 0x0400,
    MSG_ADVICE   = 0x0800,
    MSG_WARNING  = 0x1000,
    MSG_ERROR    = 0x2000,
    MSG_REPORT   = 0x4000,
};

// Number formats: radix in the high byte (bit 7: the value is the address
// of a 32-bit number), width in bits 1-7 of the low byte, bit 0 zero fill.
enum : uint16_t {
    NUMBER_HEX4    = 0x1009,  // four hexadecimal digits, leading zeros
    NUMBER_DECIMAL = 0x0A00,  // plain decimal
    NUMBER_32BIT   = 0x8000,
};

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
                uint16_t word;       // ITEM_FIELD width, ITEM_NUMBER format, ITEM_SEGOFF
                                     // offset, ITEM_HANDLE handle, ITEM_KEY prompt (0: none)
            } first;
        };
        struct __attribute__((packed)) {
            uint16_t firstWord;      // first.word, named for the constant items below
            union __attribute__((packed)) {
                const char* text;    // ITEM_FIELD text, ITEM_HANDLE text
                uint16_t word;       // ITEM_NUMBER 16-bit number, ITEM_SEGOFF segment
                const uint32_t* dword;  // ITEM_NUMBER with NUMBER_32BIT
                uint16_t* key;       // ITEM_KEY destination (0: none)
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
static constexpr MessageItem MsgNumber32(uint16_t flags, uint16_t format, const uint32_t* number)
{
    return MessageItem{.flags = uint16_t(flags | ITEM_NUMBER), .firstWord = uint16_t(format | NUMBER_32BIT),
                       .second = {.dword = number}};
}
static constexpr MessageItem MsgSegOff(uint16_t flags, uint16_t seg, uint16_t off)
{
    return MessageItem{.flags = uint16_t(flags | ITEM_SEGOFF), .firstWord = off, .second = {.word = seg}};
}
// The prompt is kept as its offset, a word: an item of this type is built
// at run time, not as a constant.
static inline MessageItem MsgKey(uint16_t flags, const char* prompt, uint16_t* key)
{
    return MessageItem{.flags = uint16_t(flags | ITEM_KEY), .firstWord = NearOff(prompt), .second = {.key = key}};
}
static constexpr MessageItem MsgHandle(uint16_t flags, uint16_t handle, const char* text)
{
    return MessageItem{.flags = uint16_t(flags | ITEM_HANDLE), .firstWord = handle, .second = {.text = text}};
}

// Console state shared by the composer and the channel.
struct ConsoleStateRecord {
    uint8_t breakSaved;      // the first ShowMessage call has run
    uint8_t bannerShown;
    uint8_t savedBanner;     // bannerShown when ITEM_HANDLE moved stdout away
    uint8_t savedBreak;      // DL of INT 21h 3300h
    uint16_t issueCount;
    uint16_t recordedPsp;    // BX of INT 21h 62h
};

// --------------------------------------------------------------- options --

enum : uint8_t {
    VALUE_NONE     = 0x00,
    VALUE_SIGN     = 0x01,
    VALUE_STRING   = 0x20,
    VALUE_DETACHED = 0x40,
    VALUE_COMMAND_LINE = 0x80,  // the row is not offered while an option file is read
};

enum : uint16_t {
    TABLESET_NEED_SWITCH = 0x0001,
    TABLESET_IN_FILE     = 0x0004,
};

enum HandlerResult : uint8_t {
    HANDLER_CONTINUE = 0,
    HANDLER_STOP     = 1,
};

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

// KeywordTable: records of (record length, name length, name, letter),
// ended by a record length of 0.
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
            uint8_t tokenBuffer[256];  // the words of the line, then the program
                                       // specification and its tail
            uint8_t saveArea[256];     // ReadOptionLines: the line that named the
                                       // option file, while its lines are parsed
            char unknownOption[40];    // WarnUnknownOption: the text shown, one
                                       // character per column at most
        } parse;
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
void InsertNoAutoexecSwitch(void);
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
// LoadProgram's results.  A file that is not a program is refused before
// DOS sees it, as for a file not found.
enum LoadResult : uint8_t {
    LOAD_DONE        = 0,  // loaded, the hand-over prepared: the child's PSP
    LOAD_FAILED      = 1,  // no memory, or EXEC failed: the DOS error
    LOAD_NOT_FOUND   = 2,  // EXEC's error 2 or 3
    LOAD_BATCH_FILE  = 3,  // a name ending in ".BAT"
    LOAD_EMPTY_FILE  = 4,  // a file of no bytes
    LOAD_TRUNCATED   = 5,  // an MZ file shorter than the image its header describes
};
enum : uint16_t {
    DOS_ERROR_NO_MEMORY = 8,
};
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
