// The DOS structures, one typed layout each, for the utility, the machine
// and the tests alike (this header needs nothing but <stdint.h> and
// <stddef.h>).  The structures live in DOS's memory and are read and
// written there, the utility's through the far accessors of dos.h, which
// take a field's width from its type; nothing keeps a private copy.
// Every field anyone uses has its offset checked below.
#pragma once

#include <stddef.h>
#include <stdint.h>

// A far address as DOS stores it: the offset word, then the segment word.
struct FarPointer {
    uint16_t offset;
    uint16_t segment;
} __attribute__((packed));

// Program Segment Prefix.
struct Psp {
    uint16_t int20;              // 00h: INT 20h
    uint16_t memoryTop;          // 02h: segment just past the memory of the process
    uint8_t reserved04;
    uint8_t farCall[5];          // 05h: a far call into DOS's dispatcher, CP/M style
    FarPointer terminate;        // 0Ah: the INT 22h address
    FarPointer ctrlC;            // 0Eh: the INT 23h address
    FarPointer criticalError;    // 12h: the INT 24h address
    uint16_t parent;             // 16h: the parent's PSP segment
    uint8_t handles[20];         // 18h: the job file table inside the PSP
    uint16_t environment;        // 2Ch: environment segment (0: none)
    FarPointer savedStack;       // 2Eh: SS:SP at the last INT 21h call
    uint16_t handleCount;        // 32h: entries of the job file table
    FarPointer handleTable;      // 34h: the job file table
    FarPointer previousPsp;      // 38h: the PSP that created this one (FreeDOS), or FFFFh:FFFFh
    uint8_t reserved3C[4];
    uint16_t version;            // 40h: the version 30h reports to the process (DOS 5 and later)
    uint8_t reserved42[0x0E];
    uint8_t int21Retf[3];        // 50h: INT 21h, RETF
    uint8_t reserved53[9];
    uint8_t fcb1[16];            // 5Ch
    uint8_t fcb2[16];            // 6Ch
    uint8_t reserved7C[3];
    uint8_t tailMax;             // 7Fh: doubles as the buffered-input size byte
    uint8_t tailLength;          // 80h
    uint8_t tail[127];           // 81h: the command tail, ending in CR
} __attribute__((packed));
static_assert(sizeof(Psp) == 0x100);
static_assert(offsetof(Psp, memoryTop) == 0x02);
static_assert(offsetof(Psp, farCall) == 0x05);
static_assert(offsetof(Psp, terminate) == 0x0A);
static_assert(offsetof(Psp, ctrlC) == 0x0E);
static_assert(offsetof(Psp, criticalError) == 0x12);
static_assert(offsetof(Psp, parent) == 0x16);
static_assert(offsetof(Psp, handles) == 0x18);
static_assert(offsetof(Psp, environment) == 0x2C);
static_assert(offsetof(Psp, savedStack) == 0x2E);
static_assert(offsetof(Psp, handleCount) == 0x32);
static_assert(offsetof(Psp, handleTable) == 0x34);
static_assert(offsetof(Psp, previousPsp) == 0x38);
static_assert(offsetof(Psp, version) == 0x40);
static_assert(offsetof(Psp, int21Retf) == 0x50);
static_assert(offsetof(Psp, fcb1) == 0x5C);
static_assert(offsetof(Psp, fcb2) == 0x6C);
static_assert(offsetof(Psp, tailMax) == 0x7F);
static_assert(offsetof(Psp, tailLength) == 0x80);
static_assert(offsetof(Psp, tail) == 0x81);

// A field is named by its member, offsetof(Psp, tail) where an offset is
// needed; the sizes have names of their own.
enum {
    PSP_SIZE          = sizeof(Psp),
};

// Memory control block: the paragraph just below its block.
struct Mcb {
    uint8_t type;                // 00h: MCB_NOT_LAST, or MCB_LAST for the last block
    uint16_t owner;              // 01h: MCB_OWNER_FREE, MCB_OWNER_DOS or the owning PSP
    uint16_t size;               // 03h: paragraphs
    uint8_t reserved05[3];
    char name[8];                // 08h: the owner's name (DOS 4 and later)
} __attribute__((packed));
static_assert(sizeof(Mcb) == 16);
static_assert(offsetof(Mcb, owner) == 0x01);
static_assert(offsetof(Mcb, size) == 0x03);
static_assert(offsetof(Mcb, name) == 0x08);
enum : uint8_t {
    MCB_NOT_LAST = 'M',
    MCB_LAST     = 'Z',
};
enum : uint16_t {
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
static_assert(offsetof(ExecParamBlock, tail) == 0x02);
static_assert(offsetof(ExecParamBlock, fcb1) == 0x06);
static_assert(offsetof(ExecParamBlock, fcb2) == 0x0A);
static_assert(offsetof(ExecParamBlock, initialSp) == 0x0E);
static_assert(offsetof(ExecParamBlock, initialSs) == 0x10);
static_assert(offsetof(ExecParamBlock, entryIp) == 0x12);
static_assert(offsetof(ExecParamBlock, entryCs) == 0x14);

// The start of an .EXE file's header.
struct ExeHeaderStart {
    uint16_t signature;      // 00h: "MZ" (or "ZM")
    uint16_t lastPageBytes;  // 02h: bytes in the last 512-byte page, 0 for a whole page
    uint16_t pages;          // 04h: 512-byte pages of the file's image, the header included
} __attribute__((packed));
static_assert(offsetof(ExeHeaderStart, lastPageBytes) == 0x02);
static_assert(offsetof(ExeHeaderStart, pages) == 0x04);

// The whole fixed part of an .EXE header, as a loader reads it.
struct ExeHeader {
    ExeHeaderStart start;        // 00h
    uint16_t relocations;        // 06h: entries of the relocation table
    uint16_t headerParagraphs;   // 08h: the header's size; the load module follows it
    uint16_t minExtra;           // 0Ah: paragraphs needed past the load module
    uint16_t maxExtra;           // 0Ch: paragraphs wanted past the load module
    uint16_t initialSs;          // 0Eh: relative to the load segment
    uint16_t initialSp;          // 10h
    uint16_t checksum;           // 12h
    uint16_t entryIp;            // 14h
    uint16_t entryCs;            // 16h: relative to the load segment
    uint16_t relocationTable;    // 18h: file offset of the table (offset, segment pairs)
    uint16_t overlay;            // 1Ah
} __attribute__((packed));
static_assert(sizeof(ExeHeader) == 0x1C);
static_assert(offsetof(ExeHeader, relocations) == 0x06);
static_assert(offsetof(ExeHeader, headerParagraphs) == 0x08);
static_assert(offsetof(ExeHeader, minExtra) == 0x0A);
static_assert(offsetof(ExeHeader, maxExtra) == 0x0C);
static_assert(offsetof(ExeHeader, initialSs) == 0x0E);
static_assert(offsetof(ExeHeader, initialSp) == 0x10);
static_assert(offsetof(ExeHeader, entryIp) == 0x14);
static_assert(offsetof(ExeHeader, entryCs) == 0x16);
static_assert(offsetof(ExeHeader, relocationTable) == 0x18);
enum : uint16_t {
    EXE_SIGNATURE         = 0x5A4D,  // "MZ"
    EXE_SIGNATURE_SWAPPED = 0x4D5A,  // "ZM"
};

// Find-first disk transfer area.
struct Dta {
    uint8_t templateDrive;   // 00h: reserved bytes: the search template in FCB form
    char templateName[8];    // 01h
    char templateExt[3];     // 09h
    uint8_t searchAttribute; // 0Ch
    uint16_t entryIndex;     // 0Dh: the directory entry the next search starts at
    uint16_t directory;      // 0Fh: the directory searched
    uint8_t reserved11[4];
    uint8_t attribute;       // 15h
    uint16_t time;           // 16h
    uint16_t date;           // 18h
    uint32_t fileSize;       // 1Ah
    char fileName[13];       // 1Eh: zero-terminated
} __attribute__((packed));
static_assert(sizeof(Dta) == 43);
static_assert(offsetof(Dta, templateName) == 0x01);
static_assert(offsetof(Dta, templateExt) == 0x09);
static_assert(offsetof(Dta, searchAttribute) == 0x0C);
static_assert(offsetof(Dta, entryIndex) == 0x0D);
static_assert(offsetof(Dta, directory) == 0x0F);
static_assert(offsetof(Dta, attribute) == 0x15);
static_assert(offsetof(Dta, time) == 0x16);
static_assert(offsetof(Dta, date) == 0x18);
static_assert(offsetof(Dta, fileSize) == 0x1A);
static_assert(offsetof(Dta, fileName) == 0x1E);
enum {
    DTA_SIZE           = sizeof(Dta),
};

// Device driver header.
struct DeviceHeader {
    FarPointer next;         // 00h: offset FFFFh ends the chain
    uint16_t attributes;     // 04h: 8000h a character device
    uint16_t strategy;       // 06h
    uint16_t interrupt;      // 08h
    char name[8];            // 0Ah: a character device's name; a block device's unit count in byte 0
} __attribute__((packed));
static_assert(sizeof(DeviceHeader) == 18);
static_assert(offsetof(DeviceHeader, attributes) == 0x04);
static_assert(offsetof(DeviceHeader, name) == 0x0A);

// List of Lists: INT 21h 52h returns its address.  The segment of the
// first MCB is the word just below it.
struct ListOfLists {
    FarPointer firstDpb;     // 00h: the first drive parameter block
    FarPointer fileTables;   // 04h: the system file tables
    FarPointer clockDevice;  // 08h: CLOCK$
    FarPointer conDevice;    // 0Ch: CON
    uint16_t maxSectorBytes; // 10h
    FarPointer diskBuffers;  // 12h
    FarPointer directories;  // 16h: the current directory structures
    FarPointer fcbTables;    // 1Ah
    uint16_t protectedFcbs;  // 1Eh
    uint8_t blockDevices;    // 20h
    uint8_t lastDrive;       // 21h: LASTDRIVE
    DeviceHeader nulDevice;  // 22h: the NUL device's header, first in the chain of devices
} __attribute__((packed));
static_assert(offsetof(ListOfLists, fileTables) == 0x04);
static_assert(offsetof(ListOfLists, clockDevice) == 0x08);
static_assert(offsetof(ListOfLists, conDevice) == 0x0C);
static_assert(offsetof(ListOfLists, maxSectorBytes) == 0x10);
static_assert(offsetof(ListOfLists, diskBuffers) == 0x12);
static_assert(offsetof(ListOfLists, directories) == 0x16);
static_assert(offsetof(ListOfLists, fcbTables) == 0x1A);
static_assert(offsetof(ListOfLists, blockDevices) == 0x20);
static_assert(offsetof(ListOfLists, lastDrive) == 0x21);
static_assert(offsetof(ListOfLists, nulDevice) == 0x22);
enum {
    LOL_FIRST_MCB      = -2,
};

// Drive parameter block, as DOS 4 and later lay it out (DOS 3's is one
// byte shorter from 10h on).  The utility follows the link only.
struct DpbLink {
    uint8_t drive;           // 00h: 0 A:, 1 B:, ...
    uint8_t unit;            // 01h: the unit within its driver
    uint16_t sectorBytes;    // 02h
    uint8_t clusterMask;     // 04h: sectors per cluster - 1
    uint8_t reserved05[6];
    uint16_t firstDataSector;  // 0Bh
    uint16_t highestCluster; // 0Dh
    uint8_t reserved0F[4];
    FarPointer device;       // 13h: the driver's header
    uint8_t reserved17[2];
    FarPointer next;         // 19h: offset FFFFh ends the chain
} __attribute__((packed));
static_assert(offsetof(DpbLink, unit) == 0x01);
static_assert(offsetof(DpbLink, sectorBytes) == 0x02);
static_assert(offsetof(DpbLink, clusterMask) == 0x04);
static_assert(offsetof(DpbLink, firstDataSector) == 0x0B);
static_assert(offsetof(DpbLink, highestCluster) == 0x0D);
static_assert(offsetof(DpbLink, device) == 0x13);
static_assert(offsetof(DpbLink, next) == 0x19);

// Unopened FCB as INT 21h 29h fills it.
struct Fcb {
    uint8_t drive;           // 00h: 0 the default drive, 1 A:, ...
    char name[8];            // 01h: blank padded
    char ext[3];             // 09h
    uint8_t rest[4];
} __attribute__((packed));
static_assert(sizeof(Fcb) == 16);
static_assert(offsetof(Fcb, name) == 0x01);
static_assert(offsetof(Fcb, ext) == 0x09);
enum {
    FCB_AREA  = sizeof(Fcb),  // the two FCBs of a PSP are 16 bytes apart
};
