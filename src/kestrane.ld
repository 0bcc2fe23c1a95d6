/* KESTRANE.COM: an MZ executable laid out like a .COM image.
 *
 * Addresses are offsets in the PSP segment: the load module starts at
 * PSP:0100h, so the 32-byte MZ header is placed just below it (at 00E0h)
 * and "objcopy -O binary" writes header and image as one file.
 * The header asks DOS for CS = SS = PSP (FFF0h relative to the load
 * segment), IP = 0100h and SP = the top of the kept block.
 */
OUTPUT_FORMAT("elf32-i386")
OUTPUT_ARCH(i386)
ENTRY(_start)

STACK_PARAS = 0x40;                     /* 1 KB stack above the image */

SECTIONS
{
    . = 0xE0;
    .header : {
        SHORT(0x5A4D)                   /* "MZ" */
        SHORT(__file_bytes % 512)       /* bytes in the last page */
        SHORT((__file_bytes + 511) / 512)
        SHORT(0)                        /* no relocation entries */
        SHORT(2)                        /* header paragraphs */
        SHORT(__min_extra_paras)        /* minimum extra allocation */
        SHORT(0xFFFF)                   /* maximum extra allocation */
        SHORT(0xFFF0)                   /* SS = PSP */
        SHORT(__stack_top)              /* SP */
        SHORT(0)                        /* checksum */
        SHORT(0x0100)                   /* IP */
        SHORT(0xFFF0)                   /* CS = PSP */
        SHORT(0x001C)                   /* relocation table offset */
        SHORT(0)                        /* overlay number */
        LONG(0)                         /* pad to 32 bytes */
    }

    . = 0x100;
    .text : {
        KEEP(*(.entry))
        *(.text .text.*)
    }
    .rodata : {
        *(.rodata .rodata.*)
    }
    .data : {
        *(.data .data.*)
    }
    __image_end = .;

    .bss (NOLOAD) : {
        __bss_start = .;
        *(.bss .bss.* COMMON)
        __bss_end = .;
    }

    /DISCARD/ : {
        *(.note*) *(.comment) *(.eh_frame*) *(.init_array*) *(.ctors*) *(.dtors*) *(.fini_array*)
    }
}

/* Paragraphs from the PSP to the end of code and data, initialised or not. */
__bss_size = __bss_end - __bss_start;
__image_paras = (__bss_end + 15) / 16;
__kept_paras = __image_paras + STACK_PARAS;
__stack_top = __kept_paras * 16;
__file_bytes = 0x20 + (__image_end - 0x100);
__load_paras = (__image_end - 0x100 + 15) / 16;
__min_extra_paras = __kept_paras - 0x10 - __load_paras;

ASSERT(__stack_top < 0x10000, "KESTRANE: image and stack exceed 64 KB")
/* The memory the utility keeps while it loads a program is what the
 * program cannot have then: at most 3C0h paragraphs. */
ASSERT(__kept_paras <= 0x3C0, "KESTRANE: the kept block exceeds 3C0h paragraphs")
ASSERT(SIZEOF(.header) == 32, "KESTRANE: MZ header must be 32 bytes")
