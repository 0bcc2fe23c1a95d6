/*
 * KESTRANE.COM entry, the interrupt funnel and the other pieces that only
 * assembly can do.  DOS enters at PSP:0100h with CS = DS = ES = PSP.
 */
    .code16
    .section .entry, "ax"

    .globl _start
_start:
    /* A three-byte near jump, so that OptionFlags sits at PSP:0103h. */
    .byte 0xE9
    .word cpu_check - (_start + 3)

    .globl OptionFlags
OptionFlags:
    .byte 0

/*
 * The processor check runs before any 386 instruction.  On an 8086/8088
 * or 80186 the flag bits 12-15 cannot be cleared; on an 80286 in real
 * mode they cannot be set.
 */
cpu_check:
    pushf
    pop     %ax
    mov     %ax, %cx                /* keep the flags DOS gave us */
    and     $0x0FFF, %ax
    push    %ax
    popf
    pushf
    pop     %ax
    and     $0xF000, %ax
    cmp     $0xF000, %ax
    je      not_386
    mov     %cx, %ax
    or      $0xF000, %ax
    push    %ax
    popf
    pushf
    pop     %ax
    test    $0xF000, %ax
    jz      not_386
    push    %cx
    popf

    /*
     * An 80386 from here on.  DOS set SS = PSP.  Loaded through the
     * header, SP is the top of the kept block; loaded as a plain .COM
     * image, SP lies just below the end of the memory DOS gave us.  Either
     * way that memory must reach the top of the kept block, or the BSS and
     * the stack would lie outside it.
     */
    cmp     $(__stack_top - 2), %sp
    jb      too_small

    cld
    mov     $__bss_start, %di
    mov     $__bss_size, %cx
    xor     %al, %al
    rep stosb

    movl    $__stack_top, %esp
    calll   StartUp                 /* does not return */

too_small:
    mov     $0x4C03, %ax
    int     $0x21

not_386:
    mov     $cpu_message, %dx
    mov     $0x09, %ah
    int     $0x21
    mov     $0x4CFF, %ax
    int     $0x21

cpu_message:
    .ascii  "KESTRANE needs an 80386 or later processor.\r\n$"

/*
 * The test harness calls routines with this address on the stack as
 * their return address; the machine stops when it is reached.
 */
    .globl HarnessStop
HarnessStop:
    hlt
    jmp     HarnessStop

    .text

/* INT 23h: ignore Ctrl-C and Ctrl-Break; DOS carries on with the call. */
    .globl IgnoreCtrlC
IgnoreCtrlC:
    iret

/* INT 24h: fail the DOS call that met the critical error. */
    .globl FailCriticalError
FailCriticalError:
    movb    $3, %al
    iret

/*
 * void intcall(uint8_t number, const Regs* in, Regs* out)
 * regparm(3): AL = interrupt number (21h or 16h), EDX = in, ECX = out.
 */
    .set    REGS_SIZE, 44
    /* Room below the stack pointer of the interrupt for DOS's frame of
     * the caller's registers (nine words) and the return frame (three). */
    .set    DOS_FRAME_AREA, 24

    .globl intcall
    .type intcall, @function
intcall:
    pushfl
    pushw   %fs
    pushw   %gs
    pushal                          /* the caller's registers, ECX = out */

    subw    $REGS_SIZE, %sp         /* a copy of *in on the stack ... */
    movw    %dx, %si
    movw    %sp, %di
    movw    $(REGS_SIZE / 4), %cx
    rep movsl

    cmpb    $0x16, %al
    je      1f
    popal                           /* ... loaded into every register */
    popfl
    popw    %ds
    popw    %es
    popw    %fs
    popw    %gs
    int     $0x21
    jmp     2f
1:
    popal
    popfl
    popw    %ds
    popw    %es
    popw    %fs
    popw    %gs
    int     $0x16
2:
    /* The frame of our registers that DOS keeps below the interrupt's
     * return address stays where it is: the results go below it.  LEA
     * leaves the flags as the call left them. */
    leal    -DOS_FRAME_AREA(%esp), %esp
    pushw   %gs                     /* every register as the call left it */
    pushw   %fs
    pushw   %es
    pushw   %ds
    pushfl
    pushal

    movw    %ss, %ax                /* back to what compiled code assumes */
    movw    %ax, %ds
    movw    %ax, %es
    cld
    movzwl  %sp, %esp

    /* The first four of the frame's nine words, from the bottom of the
     * frame just below the return address of the interrupt, into
     * DosFrame: AX and the three that DOS's terminate pops after it. */
    leaw    (REGS_SIZE + DOS_FRAME_AREA - 6 - 18)(%esp), %si
    movw    $DosFrame, %di
    movw    $4, %cx
    rep movsw

    movl    (REGS_SIZE + DOS_FRAME_AREA + 24)(%esp), %edi    /* the saved ECX: out */
    movw    %sp, %si
    movw    $(REGS_SIZE / 4), %cx
    rep movsl
    addw    $(REGS_SIZE + DOS_FRAME_AREA), %sp

    popal
    popw    %gs
    popw    %fs
    popfl
    retl
    .size intcall, . - intcall

/*
 * void SwitchSegments(uint16_t segment)
 * Load DS, ES and SS with `segment` and continue at the same offset in
 * its code, on the same stack offset.  The caller has copied the whole
 * block (code, data and stack) to `segment` beforehand, so everything the
 * caller's frames held at that moment is there.  Our own return address
 * was pushed after the copy was taken and exists only on the old stack:
 * it goes over in CX.
 */
    .globl SwitchSegments
    .type SwitchSegments, @function
SwitchSegments:
    popl    %ecx
    cli
    movw    %ax, %ds
    movw    %ax, %es
    movw    %ax, %ss
    sti
    pushw   %ax
    pushw   $1f
    lretw
1:
    jmpw    *%cx
    .size SwitchSegments, . - SwitchSegments
    .section .note.GNU-stack,"",@progbits
