// Memory: moving the running program into fresh memory, and the search of
// memory for a byte pattern.
#pragma once

#include "shared.h"

// Verification callback of FindInMemory: nonzero accepts the match.
typedef int (*MatchCheck)(FarAddr afterMatch);

// Our PSP's environment word, which the move writes (the copy's), set to
// none: ZEROENV has given the environment back (the main sequence), or
// ENVLOW cannot size its copy (the load).
static inline void ForgetOwnEnvironment() { SET_OWN_PSP(environment, 0); }

extern "C" {

uint16_t RelocateSelf(void);
uint16_t CopyBlock(uint16_t segment);
void ReleaseBlock(uint16_t segment);
void SetBlockOwner(uint16_t segment, uint16_t owner);
uint16_t TranslateSegment(uint16_t segment);
FarAddr FindInMemory(uint16_t start, uint16_t end, FarAddr pattern, uint16_t length,
                     MatchCheck check, uint16_t adjustment);

}  // extern "C"
