; EXECHOG.COM: a resident program that takes memory on every EXEC, as some
; TSRs do.
;
;   EXECHOG PROGRAM [ARGS]
;
; It hooks INT 21h, starts PROGRAM with ARGS (4B00h), and when that ends
; stays resident with the hook, ending with PROGRAM's exit code (or FFh
; when the EXEC failed).
;
; The hook: on every call with AH = 4Bh (any subfunction) it takes 10h
; paragraphs before passing the call on, and 10h more when the call comes
; back, each time from the top of the highest free block that can hold
; them (last fit, the strategy in force put back at once), and makes them
; its own for good.  The caller gets every register and flag as DOS left
; them.  A loader that gives DOS memory it still runs in, or still needs,
; during EXEC finds it taken here.
;
; The word at offset 103h of its PSP counts the blocks taken.
%include "child.inc"
        org 100h
        jmp short install
        nop
taken:  dw 0
old21:  dd 0

hook:
        cmp ah, 4Bh
        je .exec
        jmp far [cs:old21]
.exec:
        call take
        pushf
        call far [cs:old21]
        call take                       ; keeps the flags DOS returned
        retf 2                          ; with them, not the caller's

; 10h paragraphs from the top of the highest free block, owned by us.
take:
        pushf
        push ax
        push bx
        push dx
        push es
        mov ax, 5800h
        int 21h
        mov dx, ax                      ; the strategy in force
        mov ax, 5801h
        mov bx, 2                       ; last fit
        int 21h
        mov ah, 48h
        mov bx, 10h
        int 21h
        jc .none
        dec ax
        mov es, ax
        mov [es:1], cs                  ; ours, whoever was running
        inc word [cs:taken]
.none:  mov ax, 5801h
        mov bx, dx
        int 21h
        pop es
        pop dx
        pop bx
        pop ax
        popf
        ret
resident_end:

RESIDENT equ (resident_end - $$ + 100h + 15) / 16

install:
        mov sp, stack_top
        mov ah, 4Ah                     ; down to the program and its stack
        mov bx, (stack_top - $$ + 100h + 15) / 16
        int 21h

        ; The program's name: the first word of the tail, zero-terminated.
        mov si, 81h
        xor cx, cx
        mov cl, [80h]
        add cx, si                      ; CX: the end of the tail
.blank: cmp si, cx
        jae .split
        cmp byte [si], ' '
        jne .split
        inc si
        jmp .blank
.split: SPLIT_TAIL

        mov ax, 3521h
        int 21h
        mov [old21], bx
        mov [old21 + 2], es
        mov dx, hook
        mov ax, 2521h
        int 21h

        RUN_CHILD
        mov al, dl
        mov ah, 31h
        mov dx, RESIDENT
        int 21h

        CHILD_DATA
        times 256 db 0
stack_top:
