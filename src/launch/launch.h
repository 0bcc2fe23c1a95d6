// Helpers shared by the program-launch sources.
#pragma once

#include "kestrane.h"

// Length of a zero-terminated name, counted up to its zero, at most 255.
uint16_t NameLength(const void* text);
