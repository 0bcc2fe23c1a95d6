; HELLO.COM: the demo program that KESTRANE loads in the Quick start.
; It says where it runs and how large its memory block is (the size word
; of its memory control block), then exits with code 0.
        org 100h
start:
        mov     dx, greeting
        mov     ah, 09h
        int     21h
        mov     ax, cs                  ; the PSP segment
        call    hex4
        mov     dx, given
        mov     ah, 09h
        int     21h
        mov     ax, cs
        dec     ax
        mov     es, ax                  ; our memory control block
        mov     ax, [es:3]              ; its size in paragraphs
        call    hex4
        mov     dx, paras
        mov     ah, 09h
        int     21h
        mov     ax, 4C00h
        int     21h

; Print AX as four hexadecimal digits.
hex4:
        mov     cx, 4
.digit:
        rol     ax, 4
        push    ax
        and     al, 0Fh
        add     al, '0'
        cmp     al, '9'
        jbe     .print
        add     al, 'A' - '0' - 10
.print:
        mov     dl, al
        mov     ah, 02h
        int     21h
        pop     ax
        loop    .digit
        ret

greeting db 'Hello from HELLO.COM, running at segment $'
given    db 'h in a block of $'
paras    db 'h paragraphs.', 13, 10, '$'
