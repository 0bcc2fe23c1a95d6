; CHAIN.COM: prints the MCB chain, one line per block, from the first MCB
; that the List of Lists names (INT 21h 52h, the word before ES:BX):
;   mmmm t oooo ssss name hh..   segment, type, owner, size, the eight name
;                                bytes as text (below 20h or above 7Eh as
;                                '.') and in hex
; and last "END" when the walk reached a 'Z', or "BAD mmmm" at a block that
; is neither 'M' nor 'Z' (or after 400 blocks).  Exit code 0.
; CHAIN /U links upper memory in for the walk (INT 21h 5803h) and puts the
; link state back after it, so that the blocks in upper memory are listed
; too; where DOS has no upper memory the walk is the same as without.
        org 100h
        cmp word [82h], '/U'
        jne .walk
        mov ax, 5802h
        int 21h
        jc .walk
        mov [link], al
        mov ax, 5803h
        mov bx, 1
        int 21h
        jc .walk
        mov byte [relink], 1
.walk:  mov ah, 52h
        int 21h
        mov ax, [es:bx - 2]
        mov cx, 400
.block: mov es, ax
        mov di, line
        call hex4                       ; the MCB's segment
        mov al, ' '
        call put
        mov al, [es:0]
        cmp al, 'M'
        je .known
        cmp al, 'Z'
        jne .bad
.known: call put
        mov al, ' '
        call put
        mov ax, [es:1]
        call hex4
        mov al, ' '
        call put
        mov ax, [es:3]
        call hex4
        mov al, ' '
        call put
        mov si, 8
.name:  mov al, [es:si]
        cmp al, 20h
        jb .dot
        cmp al, 7Eh
        jbe .put
.dot:   mov al, '.'
.put:   call put
        inc si
        cmp si, 16
        jb .name
        mov al, ' '
        call put
        mov si, 8
.hex:   mov al, [es:si]
        call hex2
        inc si
        cmp si, 16
        jb .hex
        call print
        cmp byte [es:0], 'Z'
        je .end
        mov ax, es
        add ax, [es:3]
        inc ax
        loop .block
.bad:   mov di, line
        mov si, bad
        call copy
        mov ax, es
        call hex4
        call print
        jmp .exit
.end:   mov di, line
        mov si, done
        call copy
        call print
.exit:  cmp byte [relink], 0
        je .quit
        mov ax, 5803h
        mov bl, [link]
        mov bh, 0
        int 21h
.quit:  mov ax, 4C00h
        int 21h

put:    mov [di], al                    ; AL at DS:DI (ES is the MCB)
        inc di
        ret

hex2:   ; AL as two hex digits at DS:DI: DI advances by 2
        push cx
        mov cx, 2
        push ax
        mov ah, al
        jmp hexn

hex4:   ; AX as four hex digits at DS:DI: DI advances by 4
        push cx
        mov cx, 4
        push ax
hexn:   rol ax, 4
        push ax
        and al, 0Fh
        add al, '0'
        cmp al, '9'
        jbe .d
        add al, 'A' - '9' - 1
.d:     mov [di], al
        inc di
        pop ax
        loop hexn
        pop ax
        pop cx
        ret

copy:   lodsb                           ; the zero-ended text at SI to DI
        or al, al
        jz .r
        mov [di], al
        inc di
        jmp copy
.r:     ret

print:  ; the line from `line` to DI, then CR LF, to standard output
        mov word [di], 0A0Dh
        add di, 2
        push cx
        mov cx, di
        sub cx, line
        mov dx, line
        mov bx, 1
        mov ah, 40h
        int 21h
        pop cx
        ret

link:   db 0                            ; the link state found
relink: db 0                            ; 1: it is to be put back
bad:    db 'BAD ', 0
done:   db 'END', 0
line:
