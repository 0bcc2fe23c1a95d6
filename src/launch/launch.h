// Helpers shared by the program-launch sources.
#pragma once

#include "kestrane.h"

// Length of a zero-terminated name, counted up to its zero, at most 255.
uint16_t NameLength(const void* text);
// INT 21h 48h: the segment of a new block of `paragraphs`, 0 when DOS
// refuses.  AllocateLargest takes the largest free block whole.
uint16_t Allocate(uint16_t paragraphs);
uint16_t AllocateLargest(void);

// The launch code's DOS calls use the DOS layer's register set: Dos(ax)
// clears it and sets AX, the caller adds what the function needs, Int21()
// makes the call and gives nonzero when DOS set the carry flag.
Regs& Dos(uint16_t ax);
int Int21(void);
// INT 21h with AX alone (the other registers as Dos leaves them).
int DosAx(uint16_t ax);
