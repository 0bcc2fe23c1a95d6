// KESTRANE's plain constants and records: exit codes, option bits,
// message flags and item types, number formats, the option tables' value
// types, the load's results and the console state.  Part of the shared
// header (shared.h includes it); it needs nothing but <stdint.h>, so
// that the tests on the host use the same names and values.
#pragma once

#include <stdint.h>

// ---------------------------------------------------------------- shared --

enum ExitCode : uint8_t {
    EXIT_LOADED       = 0x00,  // the program is loaded; DOS goes on in it
    EXIT_START_FAILED = 0x03,  // start-up could not keep its memory
    // Every failed load, whatever DOS's error: not enough memory is only
    // the commonest (the message names the error when it is another).
    EXIT_NO_MEMORY    = 0xFE,
    EXIT_NOT_RUN      = 0xFF,  // an unsupported DOS, no 80386, /?, no program
};

// Bits of OptionFlags.
enum : uint8_t {
    OPT_REPORT     = 0x01,
    OPT_PAUSE      = 0x02,
    OPT_NOPAUSE    = 0x04,
    OPT_ENVLOW     = 0x08,
    OPT_ZEROENV    = 0x10,
    OPT_NOAUTOEXEC = 0x20,
    OPT_FCBDRIVE   = 0x40,
    OPT_FAKESTUB   = 0x80,
    OPT_SHELL_DEFAULTS = OPT_ENVLOW | OPT_ZEROENV | OPT_FCBDRIVE | OPT_FAKESTUB,
};

// ------------------------------------------------------- console messages --

// Message flags (first item) and item types (every item).
enum : uint16_t {
    ITEM_TEXT    = 0x0000,
    ITEM_FIELD   = 0x0001,
    ITEM_NUMBER  = 0x0002,
    ITEM_TYPE_MASK = 0x001F,

    MSG_MORE     = 0x0080,
    MSG_FINAL    = 0x0400,
    MSG_WARNING  = 0x1000,
    MSG_ERROR    = 0x2000,
    MSG_REPORT   = 0x4000,
};

// Number formats: radix in the high byte, width in bits 1-7 of the low
// byte, bit 0 zero fill.
enum : uint16_t {
    NUMBER_HEX4    = 0x1009,  // four hexadecimal digits, leading zeros
    NUMBER_DECIMAL = 0x0A00,  // plain decimal
};

// Console state shared by the composer and the channel.
struct ConsoleStateRecord {
    uint8_t breakSaved;      // the first ShowMessage call has run
    uint8_t bannerShown;     // the banner, and so some output of ours, came
    uint8_t savedBreak;      // DL of INT 21h 3300h
    uint16_t issueCount;
};

// --------------------------------------------------------------- options --

enum : uint8_t {
    VALUE_NONE     = 0x00,
    VALUE_SIGN     = 0x01,
    VALUE_STRING   = 0x20,
    VALUE_DETACHED = 0x40,
    VALUE_COMMAND_LINE = 0x80,  // the row is not offered while an option file is read
};

enum : uint16_t {
    TABLESET_NEED_SWITCH = 0x0001,
    TABLESET_IN_FILE     = 0x0004,
};

enum HandlerResult : uint8_t {
    HANDLER_CONTINUE = 0,
    HANDLER_STOP     = 1,
};

// ---------------------------------------------------------------- launch --

// LoadProgram's results.  A file that is not a program is refused before
// DOS sees it, as for a file not found.
enum LoadResult : uint8_t {
    LOAD_DONE        = 0,  // loaded, the hand-over prepared: the child's PSP
    LOAD_FAILED      = 1,  // no memory, or EXEC failed: the DOS error
    LOAD_NOT_FOUND   = 2,  // EXEC's error 2 or 3
    LOAD_BATCH_FILE  = 3,  // a name ending in ".BAT"
    LOAD_EMPTY_FILE  = 4,  // a file of no bytes
    LOAD_TRUNCATED   = 5,  // an MZ file shorter than the image its header describes
};
enum : uint16_t {
    DOS_ERROR_NO_MEMORY = 8,
};
