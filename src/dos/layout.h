// DOS structures as named offsets.  The structures live in DOS's memory and
// are read and written there through the far accessors; nothing keeps a
// private copy of them.
#pragma once

#include <stdint.h>

// Program Segment Prefix (offsets within the PSP segment).
enum {
    PSP_INT20         = 0x00,
    PSP_MEMORY_TOP    = 0x02,  // segment just past the end of memory
    PSP_TERMINATE     = 0x0A,  // INT 22h address (offset, segment)
    PSP_CTRL_C        = 0x0E,  // INT 23h address
    PSP_CRITICAL      = 0x12,  // INT 24h address
    PSP_PARENT        = 0x16,  // parent PSP segment
    PSP_JFT_INLINE    = 0x18,  // the 20-byte job file table inside the PSP
    PSP_ENVIRONMENT   = 0x2C,  // environment segment
    PSP_SAVED_SP      = 0x2E,  // SS:SP at the last INT 21h call
    PSP_SAVED_SS      = 0x30,
    PSP_JFT_SIZE      = 0x32,  // number of handles
    PSP_JFT_POINTER   = 0x34,  // far pointer to the job file table
    PSP_FCB1          = 0x5C,
    PSP_FCB2          = 0x6C,
    PSP_TAIL_MAX      = 0x7F,  // doubles as the buffered-input size byte
    PSP_TAIL_LENGTH   = 0x80,
    PSP_TAIL          = 0x81,
    PSP_SIZE          = 0x100,
};

// Memory control block: one paragraph below its block.
enum {
    MCB_SIGNATURE = 0x00,  // 'M', or 'Z' for the last block
    MCB_OWNER     = 0x01,  // 0 free, 8 DOS, otherwise the owning PSP
    MCB_SIZE      = 0x03,  // paragraphs
    MCB_NAME      = 0x08,  // 8 bytes
};
enum {
    MCB_NOT_LAST = 'M',
    MCB_LAST     = 'Z',
};
enum {
    MCB_OWNER_FREE = 0,
    MCB_OWNER_DOS  = 8,
};

// The EXEC parameter block of INT 21h 4B01h.
struct ExecParamBlock {
    uint16_t environment;   // 00h: environment to copy (0: the caller's)
    uint32_t tail;          // 02h: command tail, offset then segment
    uint32_t fcb1;          // 06h
    uint32_t fcb2;          // 0Ah
    uint16_t initialSp;     // 0Eh: filled by DOS
    uint16_t initialSs;     // 10h
    uint16_t entryIp;       // 12h
    uint16_t entryCs;       // 14h
} __attribute__((packed));
static_assert(sizeof(ExecParamBlock) == 22, "EXEC parameter block is 22 bytes");

// The start of an .EXE file's header.
struct ExeHeaderStart {
    uint16_t signature;      // 00h: "MZ" (or "ZM")
    uint16_t lastPageBytes;  // 02h: bytes in the last 512-byte page, 0 for a whole page
    uint16_t pages;          // 04h: 512-byte pages of the file's image, the header included
} __attribute__((packed));
enum : uint16_t {
    EXE_SIGNATURE         = 0x5A4D,  // "MZ"
    EXE_SIGNATURE_SWAPPED = 0x4D5A,  // "ZM"
};

// Find-first disk transfer area.
enum {
    DTA_TEMPLATE_DRIVE = 0x00,  // reserved bytes: the search template in FCB form
    DTA_TEMPLATE_NAME  = 0x01,  // 8 bytes
    DTA_TEMPLATE_EXT   = 0x09,  // 3 bytes
    DTA_ATTRIBUTE      = 0x15,
    DTA_TIME           = 0x16,
    DTA_DATE           = 0x18,
    DTA_FILE_SIZE      = 0x1A,
    DTA_FILE_NAME      = 0x1E,  // 13 bytes, zero-terminated
    DTA_SIZE           = 43,
};

// List of Lists (INT 21h 52h returns ES:BX at offset 0).
enum {
    LOL_FIRST_MCB      = -2,    // word just below the list
    LOL_FIRST_DPB      = 0x00,  // far pointer to the first drive parameter block
    LOL_BLOCK_DEVICES  = 0x20,  // byte
    LOL_LASTDRIVE      = 0x21,  // byte
};
enum {
    DPB_NEXT = 0x19,            // far pointer; offset FFFFh ends the chain
};

// Unopened FCB as INT 21h 29h fills it.
enum {
    FCB_DRIVE = 0x00,
    FCB_NAME  = 0x01,  // 8 bytes, blank padded
    FCB_EXT   = 0x09,  // 3 bytes
    FCB_AREA  = 16,    // the two FCBs of a PSP are 16 bytes apart
};
