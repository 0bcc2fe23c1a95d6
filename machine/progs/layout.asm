; LAYOUT.COM: starts a program in a memory layout of its own making.
;
;   LAYOUT [/U] [/Hxxxx] PROGRAM [ARGS]
;
;   /U      unlink the upper memory blocks (5803h) for the program's run
;   /Hxxxx  leave a free hole of xxxx paragraphs (hexadecimal, four digits)
;           low in conventional memory, below a small block of ours
;
; Then it starts PROGRAM with ARGS (4B00h) and ends with its exit code
; (FFh when the EXEC failed), putting the link back as it found it.
%include "child.inc"
        org 100h
        mov sp, stack_top
        mov ah, 4Ah                     ; down to the program and its stack
        mov bx, (stack_top - $$ + 100h + 15) / 16
        int 21h

        mov si, 81h
        xor cx, cx
        mov cl, [80h]
        add cx, si                      ; CX: the end of the tail
.blank: cmp si, cx
        jae .split
        mov al, [si]
        cmp al, ' '
        jne .option
        inc si
        jmp .blank
.option:
        cmp al, '/'
        jne .split
        mov al, [si + 1]
        and al, 0DFh
        add si, 2
        cmp al, 'U'
        jne .hole
        mov byte [unlink], 1
        jmp .blank
.hole:  cmp al, 'H'
        jne .blank
        xor dx, dx                      ; four hexadecimal digits
        mov bx, 4
.digit: mov al, [si]
        inc si
        cmp al, '9'
        jbe .dec
        and al, 0DFh
        sub al, 7
.dec:   sub al, '0'
        shl dx, 4
        or dl, al
        dec bx
        jnz .digit
        mov [hole], dx
        jmp .blank

.split: SPLIT_TAIL

        mov ax, 5802h                   ; the link as it is
        int 21h
        mov [linked], al
        cmp byte [unlink], 0
        je .linkok
        mov ax, 5803h
        xor bx, bx
        int 21h
.linkok:
        mov bx, [hole]
        test bx, bx
        jz .exec
        mov ax, 5800h                   ; first fit, for a block low
        int 21h
        push ax
        mov ax, 5801h
        xor bx, bx
        int 21h
        mov ah, 48h
        mov bx, [hole]
        int 21h
        jc .nohole
        push ax
        mov ah, 48h                     ; the block above it, kept
        mov bx, 20h
        int 21h
        pop es
        mov ah, 49h                     ; the hole given back
        int 21h
.nohole:
        pop bx
        mov ax, 5801h
        int 21h

.exec:  RUN_CHILD
        push dx
        cmp byte [unlink], 0
        je .end
        mov ax, 5803h
        xor bx, bx
        mov bl, [linked]
        int 21h
.end:   pop ax
        mov ah, 4Ch
        int 21h

unlink: db 0
linked: db 0
hole:   dw 0
        CHILD_DATA
        times 256 db 0
stack_top:
