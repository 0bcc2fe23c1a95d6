; KEYS.COM: the keyboard around KESTRANE's entry prompt, for runs in DOSBox.
;
;   KEYS          reports the first key that waits in the BIOS buffer
;                 (INT 16h 01h): "KEY=hhhh" (scan code, character) or
;                 "KEY=NONE"; exit code 1 when a key waited, else 0.  The
;                 buffer is then emptied, for the runs after it.
;   KEYS /F       stuffs F3 (3D00h) and ends: a key left for the next program.
;   KEYS /T text  starts KESTRANE.COM (current directory) without arguments.
;                 The first key that it stuffs with INT 16h 05h is followed
;                 in the buffer by the keys of `text` and Enter, as if typed
;                 after it.  Exit code: the one the run ends with (4Dh).
        org 100h

        mov si, 81h
        call skip_blanks
        cmp byte [si], 0Dh
        je report
        cmp byte [si], '/'
        jne usage
        mov al, [si + 1]
        and al, 0DFh            ; upper case
        add si, 2
        cmp al, 'F'
        je stuff_f3
        cmp al, 'T'
        je type_after
usage:  mov dx, usage_text
        mov ah, 09h
        int 21h
        mov ax, 4C02h
        int 21h

; ---- KEYS: the waiting key ------------------------------------------------
report: mov dx, key_is
        mov ah, 09h
        int 21h
        mov ah, 01h
        int 16h
        jz .none
        call put_hex4
        mov dx, crlf
        mov ah, 09h
        int 21h
.drain: mov ah, 00h
        int 16h
        mov ah, 01h
        int 16h
        jnz .drain
        mov ax, 4C01h
        int 21h
.none:  mov dx, none
        mov ah, 09h
        int 21h
        mov ax, 4C00h
        int 21h

; ---- KEYS /F ----------------------------------------------------------------
stuff_f3:
        mov ah, 05h
        mov cx, 3D00h
        int 16h
        mov ax, 4C00h
        int 21h

; ---- KEYS /T text -----------------------------------------------------------
type_after:
        cmp byte [si], ' '      ; one blank after /T, the text after it
        jne .text
        inc si
.text:  mov [text], si
        ; Our block down to the code and a stack of our own, for the EXEC.
        mov sp, stack_top
        mov bx, (stack_top - $$ + 100h + 15) / 16
        mov ah, 4Ah
        int 21h
        jc usage
        mov ax, 3516h
        int 21h
        mov [old16], bx
        mov [old16 + 2], es
        mov dx, int16
        mov ax, 2516h
        int 21h
        mov [block + 4], cs     ; the tail's segment
        mov [block + 8], cs     ; FCBs: ours
        mov [block + 12], cs
        push cs                 ; ES:BX the block (3516h left ES the vector's)
        pop es
        mov dx, kestrane
        mov bx, block
        mov ax, 4B00h
        int 21h
        mov bx, cs              ; DOS may return with other SS:SP and DS
        mov ss, bx
        mov sp, stack_top
        mov ds, bx
        mov es, bx
        lds dx, [old16]
        mov ax, 2516h
        int 21h
        push cs
        pop ds
        mov ah, 4Dh
        int 21h
        mov ah, 4Ch
        int 21h

; INT 16h: after the first 05h, the text's keys and Enter.
int16:  cmp ah, 05h
        jne .chain
        cmp byte [cs:armed], 0
        jne .typed
.chain: jmp far [cs:old16]
.typed: mov byte [cs:armed], 0
        pushf
        call far [cs:old16]     ; the caller's own key first
        push ax
        push cx
        push si
        mov si, [cs:text]
.next:  mov cl, [cs:si]
        cmp cl, 0Dh
        je .enter
        xor ch, ch
        mov ah, 05h
        pushf
        call far [cs:old16]
        inc si
        jmp .next
.enter: mov cx, 1C0Dh
        mov ah, 05h
        pushf
        call far [cs:old16]
        pop si
        pop cx
        pop ax                  ; the caller's result
        iret

skip_blanks:
        cmp byte [si], ' '
        jne .done
        inc si
        jmp skip_blanks
.done:  ret

put_hex4:
        mov cx, 4
.digit: rol ax, 4
        push ax
        and al, 0Fh
        add al, '0'
        cmp al, '9'
        jbe .put
        add al, 7
.put:   mov dl, al
        mov ah, 02h
        int 21h
        pop ax
        loop .digit
        ret

usage_text: db 'KEYS [/F | /T text]', 13, 10, '$'
key_is:     db 'KEY=$'
none:       db 'NONE'
crlf:       db 13, 10, '$'
kestrane:   db 'KESTRANE.COM', 0
empty_tail: db 0, 0Dh
armed:      db 1
text:       dw 0
old16:      dd 0
block:      dw 0, empty_tail, 0, 5Ch, 0, 6Ch, 0
            times 256 db 0
stack_top:
