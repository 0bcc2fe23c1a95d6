// The program's launch: its name, command tail and FCBs, the search for
// its file, the load behind the fence and the hand-over.
#pragma once

#include "shared.h"

extern "C" {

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
// True when a file was accepted (name then holds its full path).
bool FindProgramFile(char* name);
FarAddr NextPathDirectory(char* out, FarAddr cursor);
FarAddr FindEnvironmentEntry(const char* text);
// An environment is a row of strings, each ended by a zero, and ended by
// an empty one.  Only its first 7FFFh bytes count: a string's zero lies
// below ENV_LIMIT, while the empty string may stand at ENV_LIMIT.
static const uint16_t ENV_LIMIT = 0x7FFE, ENV_NONE = 0xFFFF;
// Compares n characters of two texts: true when they are equal.
typedef bool TextsEqual(FarAddr a, FarAddr b, uint16_t n);
// The one walk through the environment at `env`.  With `equal`, the offset
// of the first string that begins with `name`, compared by `equal`
// (CompareFolded or FarEqual); with none, the offset of the empty string
// that ends them.  ENV_NONE when there is no such string, or a string's
// zero does not lie below ENV_LIMIT before it.
uint16_t WalkEnvironment(uint16_t env, const char* name, TextsEqual* equal);
// A path that would not fit the 256 bytes of `out` leaves it empty.
void MakeFullPath(char* out, const char* name, const char* directory);
uint8_t FoldPathChar(uint8_t c);
void CopyFolded(char* dst, const char* src);
// True when the n characters are equal after folding; n = 0 is unequal.
bool CompareFolded(FarAddr a, FarAddr b, uint16_t n);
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

}  // extern "C"

// The length of a zero-terminated name, counted up to its zero, at most 255.
uint16_t NameLength(const void* text);

// The disk transfer area of the program search's find-first calls: after
// the load's last one, the directory entry of the file EXEC is given.
extern "C" Dta SearchDta;
// Find-first of files (read-only, hidden, system and archived ones; no
// directories) into SearchDta: true when one was found.
extern "C" bool FindEntry(const char* pattern);
