// Control: start-up and the end of the run, the main sequence, the probe
// of the DOS and where the command line comes from.
#pragma once

#include "options/options.h"

extern "C" {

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

}  // extern "C"
