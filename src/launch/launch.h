// Helpers shared by the program-launch sources.
#pragma once

#include "kestrane.h"

// Length of a zero-terminated name, counted up to its zero, at most 255.
uint16_t NameLength(const void* text);

// The disk transfer area of the program search's find-first calls: after
// the load's last one, the directory entry of the file EXEC is given.
extern "C" uint8_t SearchDta[DTA_SIZE];
