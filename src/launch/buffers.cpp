// The large buffers (see ProgramBuffers in shared.h) and their names.
#include "shared.h"

ProgramBuffers Buffers;

// Each name is a symbol at its member's offset in Buffers; the offset
// written here is checked against the layout.
#define BUFFER_NAME(name, member, offset)                          \
    static_assert(offsetof(ProgramBuffers, member) == offset);     \
    asm(".globl " #name "\n\t.set " #name ", Buffers + " #offset)

BUFFER_NAME(ExecName, execName, 0);
BUFFER_NAME(StringSpace, stringSpace, 256);
BUFFER_NAME(SearchDirectory, scratch.search.directory, 512);
BUFFER_NAME(Candidate, scratch.search.candidate, 768);
BUFFER_NAME(FirstCandidate, scratch.search.firstCandidate, 1024);
BUFFER_NAME(ReadBuffer, scratch.parse.readBuffer, 512);
BUFFER_NAME(TokenBuffer, scratch.parse.tokenBuffer, 641);
BUFFER_NAME(SaveArea, scratch.parse.saveArea, 897);
BUFFER_NAME(UnknownOptionText, scratch.parse.unknownOption, 1153);
BUFFER_NAME(StartFrame, scratch.startFrame, 512);
