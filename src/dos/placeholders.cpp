// Weak stand-ins for routines and statics whose real definitions are
// being written in their subsystems; a real definition replaces each one
// at link time.  This file goes away once every subsystem is in.
#include "kestrane.h"

#define WEAK __attribute__((weak))

extern "C" {
WEAK uint16_t DosVersion;
WEAK uint16_t DrDosVersion;
WEAK uint16_t FirstMcb;
WEAK FarAddr CommandLine;
WEAK uint16_t SpecLength;
WEAK uint16_t LoadSegment;
WEAK uint16_t OptionLineNumber;
WEAK uint8_t TokenBuffer[256];
WEAK uint8_t StringSpace[256];
WEAK uint8_t ProgramSpec[288];
WEAK ExecParamBlock ExecBlock;
WEAK OptionTableSet MainTableSet;
WEAK OptionTableSet LineTableSet;
WEAK uint8_t ConfigValue[72];
WEAK uint8_t AllOthersName[12];
WEAK ConsoleStateRecord ConsoleState;
WEAK char ExecName[256];

WEAK uint16_t ProbeDosVersion(void) { return 0; }
WEAK void ReadFirstMcb(void) {}
WEAK FarAddr LocateCommandLine(void) { return 0; }
WEAK int IsShellLine(FarAddr) { return 0; }
WEAK void ConsoleCall(uint16_t, uint16_t) {}
WEAK void ShowMessage(const MessageItem*) {}
WEAK const LetterRow* LookupOption(const uint8_t*, OptionTableSet*, uint16_t*) { return 0; }
WEAK HandlerResult SetOptionFlag(OptionTableSet*, const LetterRow*, uint16_t, const char*) { return HANDLER_CONTINUE; }
WEAK HandlerResult StopOptions(OptionTableSet*, const LetterRow*, uint16_t, const char*) { return HANDLER_STOP; }
WEAK HandlerResult OptionFileHandler(OptionTableSet*, const LetterRow*, uint16_t, const char*) { return HANDLER_CONTINUE; }
WEAK HandlerResult SectionHandler(OptionTableSet*, const LetterRow*, uint16_t, const char*) { return HANDLER_CONTINUE; }
WEAK uint16_t ParseOptions(FarAddr, OptionTableSet*) { return 0; }
WEAK void DiscoverConfigValue(void) {}
WEAK uint16_t FindEnvironmentInMemory(void) { return 0; }
WEAK void BuildProgramSpec(void) {}
WEAK void InsertNoAutoexecSwitch(void) {}
WEAK void RebuildCommandLine(void) {}
WEAK uint16_t FindProgramFile(char*) { return 0xFFFF; }
WEAK FarAddr NextPathDirectory(char*, FarAddr) { return 0; }
WEAK FarAddr FindEnvironmentEntry(const char*) { return 0; }
WEAK void MakeFullPath(char*, const char*, const char*) {}
WEAK uint8_t FoldPathChar(uint8_t c) { return c; }
WEAK void CopyFolded(char*, const char*) {}
WEAK int CompareFolded(FarAddr, FarAddr, uint16_t) { return 0; }
WEAK uint16_t ProbeLoadSegment(void) { return 0; }
WEAK uint8_t LoadProgram(uint16_t, uint16_t*) { return 1; }
WEAK uint16_t ReserveFakeStub(void) { return 0; }
WEAK uint16_t EnvironmentCopySize(uint16_t) { return 0; }
WEAK void HandOver(uint16_t) {}
WEAK void BuildFakeStub(uint16_t, uint16_t) {}
WEAK uint16_t RelocateSelf(void) { return 0; }
WEAK uint16_t CopyBlock(uint16_t) { return 0; }
WEAK void ReleaseBlock(uint16_t) {}
WEAK void SetBlockOwner(uint16_t, uint16_t) {}
WEAK uint16_t TranslateSegment(uint16_t s) { return s; }
WEAK FarAddr FindInMemory(uint16_t, uint16_t, FarAddr, uint16_t, MatchCheck, uint16_t) { return 0; }
}
