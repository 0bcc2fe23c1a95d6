/* TESTIMG.COM: a small real-mode C++ program with the utility's layout and
 * conventions, for the in-image call harness's own tests.  An MZ file
 * whose load module starts at PSP:0100h: the 32-byte header is linked at
 * 00E0h so that "objcopy -O binary" writes header and image together. */
OUTPUT_FORMAT("elf32-i386")
OUTPUT_ARCH(i386)
ENTRY(_start)

SECTIONS
{
    . = 0xE0;
    .mz : {
        SHORT(0x5A4D)
        SHORT(file_size % 512)
        SHORT((file_size + 511) / 512)
        SHORT(0)
        SHORT(2)
        SHORT(extra_paras)
        SHORT(0xFFFF)
        SHORT(0xFFF0)
        SHORT(stack_top)
        SHORT(0)
        SHORT(0x0100)
        SHORT(0xFFF0)
        SHORT(0x001C)
        SHORT(0)
        LONG(0)
    }
    . = 0x100;
    .text : { KEEP(*(.entry)) *(.text .text.*) }
    .rodata : { *(.rodata .rodata.*) }
    .data : { *(.data .data.*) }
    image_end = .;
    .bss (NOLOAD) : { __bss_start = .; *(.bss .bss.* COMMON) __bss_end = .; }
    /DISCARD/ : { *(.note*) *(.comment) *(.eh_frame*) }
}
kept_paras = (__bss_end + 15) / 16 + 0x20;
stack_top = kept_paras * 16;
file_size = 0x20 + (image_end - 0x100);
extra_paras = kept_paras - 0x10 - (image_end - 0x100 + 15) / 16;
