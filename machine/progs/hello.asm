; HELLO.COM: a demo child.  Prints one line with its PSP segment and its
; command tail, then exits with code 0.
        org 100h
        mov dx, hello
        mov ah, 09h
        int 21h
        mov ah, 62h
        int 21h
        mov ax, bx
        mov cx, 4
.d:     rol ax, 1
        rol ax, 1
        rol ax, 1
        rol ax, 1
        push ax
        and al, 0Fh
        add al, '0'
        cmp al, '9'
        jbe .p
        add al, 7
.p:     mov dl, al
        mov ah, 02h
        int 21h
        pop ax
        loop .d
        mov dx, tailis
        mov ah, 09h
        int 21h
        xor cx, cx
        mov cl, [80h]
        mov si, 81h
        jcxz .e
.t:     mov dl, [si]
        mov ah, 02h
        int 21h
        inc si
        loop .t
.e:     mov dx, close
        mov ah, 09h
        int 21h
        mov ax, 4C00h
        int 21h
hello:  db 'Hello from HELLO.COM, PSP $'
tailis: db ', tail [$'
close:  db ']', 13, 10, '$'
