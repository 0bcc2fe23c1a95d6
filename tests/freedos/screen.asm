; SCREEN.COM: writes the text on the screen (the BIOS's text mode, the
; active page) to standard output, a line per row with its trailing blanks
; left out, for runs without a screen: what was shown before the shell
; started, such as a command interpreter's messages at boot.
        org 100h
        push ds
        mov ax, 40h
        mov ds, ax
        mov bx, [4Ah]           ; columns
        mov cl, [84h]           ; rows - 1
        mov si, [4Eh]           ; the active page's offset
        pop ds
        mov [columns], bx
        xor ch, ch
        inc cx
        mov [rows], cx
        mov ax, 0B800h
        mov es, ax
.row:   mov di, buffer          ; copy one row's characters
        mov cx, [columns]
.char:  mov al, [es:si]
        mov [di], al
        inc di
        add si, 2
        loop .char
.trim:  cmp di, buffer          ; leave out the trailing blanks
        je .end
        cmp byte [di - 1], ' '
        jne .end
        dec di
        jmp .trim
.end:   mov word [di], 0A0Dh
        add di, 2
        mov cx, di
        sub cx, buffer
        mov dx, buffer
        mov bx, 1
        mov ah, 40h
        int 21h
        dec word [rows]
        jnz .row
        mov ax, 4C00h
        int 21h
columns: dw 0
rows:   dw 0
buffer:
