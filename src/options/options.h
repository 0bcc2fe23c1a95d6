// What the option sources share beyond kestrane.h.
#pragma once

#include "kestrane.h"

// Copies a line of text up to and including its first CR, at most 256
// bytes, forward (so `dst` may lie before `src` in the same buffer);
// returns where the CR went.
uint8_t* CopyLine(uint8_t* dst, const uint8_t* src);
