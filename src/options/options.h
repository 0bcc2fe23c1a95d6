// What the option sources share beyond kestrane.h.
#pragma once

#include "kestrane.h"

// Copies a line of text up to and including its first CR, forward (so
// `dst` may lie before `src` in the same buffer); returns where the CR
// went.  The lines copied (in TokenBuffer and the save area) hold a CR
// within their buffers; the copy stops after 256 bytes in any case.
uint8_t* CopyLine(uint8_t* dst, const uint8_t* src);
