// What the composer and the channel share, inside the console: the
// channel's call, its state and its texts.
#pragma once

#include "console/console.h"

// DOS function selectors as ConsoleCall takes them (the AX value).
enum : uint16_t {
    CONSOLE_PUT_CHAR  = 0x0200,
    CONSOLE_PUT_TEXT  = 0x0900,
    CONSOLE_GET_BREAK = 0x3300,
    CONSOLE_SET_BREAK = 0x3301,
};

extern "C" {
// The composer's and the channel's state (see ConsoleStateRecord).
extern ConsoleStateRecord ConsoleState;
// Every console-related DOS call of the composer: the function and DX as
// 32-bit words (callers pass them widened anyway).
void ConsoleCall(uint32_t function, uint32_t dx);
// The line end, CR LF: one shared text, so that the channel can tell when
// the first output of the run is the line end itself.
extern const char LineEnd[];
// The banner line, without line ends.
extern const char Banner[];
}

