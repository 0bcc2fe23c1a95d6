// Helpers shared by the program-launch sources.
#pragma once

#include "kestrane.h"


// The disk transfer area of the program search's find-first calls: after
// the load's last one, the directory entry of the file EXEC is given.
extern "C" Dta SearchDta;
// Find-first of files (read-only, hidden, system and archived ones; no
// directories) into SearchDta: true when one was found.
extern "C" bool FindEntry(const char* pattern);
