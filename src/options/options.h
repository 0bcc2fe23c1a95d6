// The options: their vocabulary and handlers, the parser, option files
// and the CONFIG value.
#pragma once

#include "shared.h"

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

// The writes to OptionFlags that other parts make, by name; the option
// handlers (SetOptionFlag) make all the others.
// The SHELL= defaults, set before any option is read (the command-line
// source).
static inline void SetShellDefaults() { OptionFlags |= OPT_SHELL_DEFAULTS; }
// NOAUTOEXEC has put its "/D " in a tail (the tail builder): once a run.
static inline void NoAutoexecDone() { OptionFlags &= ~OPT_NOAUTOEXEC; }
// An ERROR or WARNING has been shown (the message composer): the REPORT
// lines that follow are shown too.
static inline void ReportAfterAnIssue() { OptionFlags |= OPT_REPORT; }

extern "C" {

extern OptionTableSet MainTableSet;
extern OptionTableSet LineTableSet;
// The number of the option-file line being read (optfile.cpp); the
// parser's warning names it.
extern uint16_t OptionLineNumber;
// The CONFIG value and the fallback section's name, length first
// (config.cpp); the section filter compares them.
extern uint8_t ConfigValue[72];
extern uint8_t AllOthersName[12];

const LetterRow* LookupOption(const uint8_t* text, OptionTableSet* set, uint16_t* nameLength);
HandlerResult SetOptionFlag(OptionTableSet* set, const LetterRow* row, uint16_t value, const char* text);
HandlerResult StopOptions(OptionTableSet* set, const LetterRow* row, uint16_t value, const char* text);
HandlerResult OptionFileHandler(OptionTableSet* set, const LetterRow* row, uint16_t value, const char* text);
HandlerResult SectionHandler(OptionTableSet* set, const LetterRow* row, uint16_t value, const char* text);
uint16_t ParseOptions(FarAddr text, OptionTableSet* set);
void DiscoverConfigValue(void);
uint16_t FindEnvironmentInMemory(void);

}  // extern "C"

// Inside the options: copies a line of text up to and including its first
// CR, forward (so `dst` may lie before `src` in the same buffer); returns
// where the CR went.  The lines copied (in TokenBuffer and the save area)
// hold a CR within their buffers; the copy stops after 256 bytes in any
// case.
uint8_t* CopyLine(uint8_t* dst, const uint8_t* src);
