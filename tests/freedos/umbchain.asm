; UMBCHAIN.COM: prints the MCB chain with the upper memory blocks linked in,
; one line per block from the first MCB that the List of Lists names:
;   mmmm t oooo ssss hhhhhhhhhhhhhhhh   segment, type, owner, size, the
;                                       eight name bytes in hex
; then "END" when the walk reached a 'Z', or "BAD mmmm" at a block that is
; neither 'M' nor 'Z' (or after 400 blocks).  It links upper memory in for
; the walk (5803h) and puts the link state back as it found it (5802h), so
; that the programs after it load as they would have.  Where DOS has no
; upper memory the link call fails and the chain is conventional memory's.
; Exit code 0.
        org 100h
        mov ax, 5802h
        int 21h
        mov [linked], al
        mov ax, 5803h
        mov bx, 1
        int 21h
        mov ah, 52h
        int 21h
        mov ax, [es:bx - 2]
        mov cx, 400
.block: mov es, ax
        mov di, line
        call hex4                       ; the segment
        mov al, [es:0]
        cmp al, 'M'
        je .known
        cmp al, 'Z'
        jne .bad
.known: mov byte [di], ' '
        mov [di + 1], al
        mov byte [di + 2], ' '
        add di, 3
        mov ax, [es:1]
        call hex4
        mov byte [di], ' '
        inc di
        mov ax, [es:3]
        call hex4
        mov byte [di], ' '
        inc di
        mov si, 8
.name:  mov al, [es:si]
        mov ah, al
        call hex4
        sub di, 2                       ; two digits a byte
        inc si
        cmp si, 16
        jb .name
        call print
        cmp byte [es:0], 'Z'
        je .end
        mov ax, es
        add ax, [es:3]
        inc ax
        loop .block
.bad:   mov di, line
        mov word [di], 'BA'
        mov word [di + 2], 'D '
        add di, 4
        mov ax, es
        call hex4
        call print
        jmp .exit
.end:   mov di, line
        mov word [di], 'EN'
        mov byte [di + 2], 'D'
        add di, 3
        call print
.exit:  mov ax, 5803h
        xor bh, bh
        mov bl, [linked]
        int 21h
        mov ax, 4C00h
        int 21h

hex4:   ; AX as four hex digits at DS:DI, DI after them
        push cx
        mov cx, 4
.digit: rol ax, 1
        rol ax, 1
        rol ax, 1
        rol ax, 1
        push ax
        and al, 0Fh
        add al, '0'
        cmp al, '9'
        jbe .put
        add al, 7
.put:   mov [di], al
        inc di
        pop ax
        loop .digit
        pop cx
        ret

print:  ; the line from `line` to DI and CR LF to standard output
        push cx
        mov word [di], 0A0Dh
        add di, 2
        mov cx, di
        sub cx, line
        mov dx, line
        mov bx, 1
        mov ah, 40h
        int 21h
        pop cx
        ret

linked: db 0
line:
