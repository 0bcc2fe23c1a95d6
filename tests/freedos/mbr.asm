; A master boot record that starts the active partition: moves itself to
; 0:0600h, reads the active entry's first sector (LBA through INT 13h
; function 42h) to 0:7C00h and jumps there with DL = the boot drive and
; DS:SI at the partition entry, as a DOS boot sector expects.
        bits 16
        org 600h
        cli
        xor ax, ax
        mov ss, ax
        mov sp, 7C00h
        mov ds, ax
        mov es, ax
        sti
        cld
        mov si, 7C00h
        mov di, 600h
        mov cx, 256
        rep movsw
        jmp 0:moved
moved:  mov si, table
        mov cx, 4
.find:  test byte [si], 80h
        jnz found
        add si, 16
        loop .find
        jmp fail
found:  mov eax, [si + 8]
        mov [dap_lba], eax
        push si
        mov si, dap
        mov ah, 42h
        int 13h
        pop si
        jc fail
        cmp word [7DFEh], 0AA55h
        jne fail
        jmp 0:7C00h
fail:   mov si, message
.put:   lodsb
        test al, al
        jz .halt
        mov ah, 0Eh
        mov bx, 7
        int 10h
        jmp .put
.halt:  hlt
        jmp .halt
message: db 'No bootable partition', 0
dap:    db 10h, 0
        dw 1, 7C00h, 0
dap_lba: dd 0, 0
        times 1BEh - ($ - $$) db 0
table:
