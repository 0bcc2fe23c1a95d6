; PSP38.COM: prints the far pointer at offset 38h of its own PSP (the
; previous PSP: FreeDOS puts there the PSP of the program that created
; this one), then its PSP and the parent's (16h), as one line:
;   PREV=ssss:oooo PSP=pppp PARENT=qqqq
        org 100h
        mov di, line + 5
        mov ax, [3Ah]
        call hex16
        inc di
        mov ax, [38h]
        call hex16
        add di, 5
        mov ax, cs
        call hex16
        add di, 8
        mov ax, [16h]
        call hex16
        mov ah, 40h
        mov bx, 1
        mov cx, line_end - line
        mov dx, line
        int 21h
        mov ax, 4C00h
        int 21h
hex16:  mov cx, 4               ; AX as 4 digits at DI, DI after them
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
        ret
line:   db 'PREV=....:.... PSP=.... PARENT=....', 13, 10
line_end:
