# Entry of TESTIMG.COM, in the utility's shape: a 3-byte jump, the option
# byte at 103h, BSS zeroed, ESP := kept size * 16, calll StartUp, and
# HarnessStop (a HLT) as the return address for harness calls.
        .code16
        .section .entry, "ax"
        .globl _start, OptionFlags, HarnessStop
_start:
        .byte 0xE9
        .word 1f - 2f
2:
OptionFlags:
        .byte 0
1:
        cld
        movw $__bss_start, %di
        movw $__bss_end, %cx
        subw %di, %cx
        xorb %al, %al
        rep stosb
        movl $stack_top, %esp
        calll StartUp
HarnessStop:
        hlt
        .section .note.GNU-stack,"",@progbits
