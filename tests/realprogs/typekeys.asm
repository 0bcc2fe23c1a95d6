; TYPEKEYS.COM text: puts the characters of its tail (after the blank that
; follows the name) into the BIOS keyboard buffer (INT 16h 05h), as if they
; had been typed ahead for the next program.  Scan codes 0; a character the
; buffer has no room for is dropped.  Exit code 0.
        org 100h
        mov si, 81h
        cmp byte [si], ' '
        jne .next
        inc si
.next:  lodsb
        cmp al, 0Dh
        je .done
        mov cl, al
        mov ch, 0
        mov ah, 05h
        int 16h
        jmp .next
.done:  mov ax, 4C00h
        int 21h
