// What every subsystem of KESTRANE shares: the plain constants
// (constants.h), the DOS layer (dos/dos.h: the calls, the far accessors and
// the DOS layouts), and the few items of state that several subsystems
// read, each with the parts that write it.  A subsystem offers its routines
// in a header of its own (control/, console/, options/, launch/, memory/),
// which the files that call them include, so that what a file may touch is
// what it includes.  Routines have C linkage so that their symbols carry
// their plain names (the in-image tests call them by name); every routine
// uses the regparm(3) convention of the whole build.
#pragma once

#include "constants.h"
#include "dos/dos.h"
#include "dos/layout.h"

extern "C" {

// The option byte, at PSP:0103h in the entry code.  Written by the option
// handlers (options/tables.cpp), and besides by the command-line source
// (the SHELL= defaults, control/cmdline.cpp), the tail builder (NOAUTOEXEC
// cleared once its "/D " is in the tail, launch/tail.cpp) and the message
// composer (REPORT switched on by an ERROR or WARNING, console/message.cpp).
extern uint8_t OptionFlags;
// The DOS, as the probe found it (control/probe.cpp), which alone writes
// them.
extern uint16_t DosVersion;
extern uint16_t DrDosVersion;
extern uint16_t FirstMcb;
// The text the parser reads: set by the main sequence (control/main.cpp),
// and pointed at our command tail by the tail builder once it rebuilt the
// line there (launch/tail.cpp).
extern FarAddr CommandLine;
// The length of the program's name and tail that the parser found; written
// by the main sequence.
extern uint16_t SpecLength;
// Where the program is to load: the main sequence's probe, moved down by
// the load to a free block that DOS joined to it (launch/load.cpp).
extern uint16_t LoadSegment;
// The program's name, tail and FCBs, written by the tail builder
// (launch/tail.cpp); read by the search, the load and the main sequence's
// messages.
extern uint8_t ProgramSpec[288];
// DOS's EXEC parameter block: the tail and FCB pointers by the tail
// builder, the environment word by the load, the start SS:SP and CS:IP by
// DOS's 4B01h.
extern ExecParamBlock ExecBlock;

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

}  // extern "C"
