; UMBHOLD.COM: links the upper memory blocks into DOS's chain (5803h),
; then, when assembled with LOW (and HIGH), takes all but LOW paragraphs of
; the largest conventional block (and all but HIGH of the largest upper
; one, from its bottom) and stays resident with them, so that the free
; blocks left have the sizes a test needs.
;   nasm -f bin -DLOW=400h -DHIGH=0F00h -o UMBHOLD.COM umbhold.asm
org 100h
    mov ah, 4Ah         ; our own block down to 20h paragraphs
    mov bx, 20h
    int 21h
    mov ax, 5803h       ; link the UMBs
    mov bx, 1
    int 21h
%ifdef LOW
    mov ax, 5801h       ; first fit, low memory only
    mov bx, 0
    int 21h
    mov bx, LOW
    call take
%endif
%ifdef HIGH
    mov ax, 5801h       ; first fit, upper memory only
    mov bx, 40h
    int 21h
    mov bx, HIGH
    call take
    mov ax, 5801h
    mov bx, 0
    int 21h
%endif
    mov ax, 3100h       ; stay resident with what was taken
    mov dx, 20h
    int 21h

take:                   ; the largest block the strategy finds, but BX + 1
    push bx
    mov ah, 48h
    mov bx, 0FFFFh
    int 21h
    pop ax
    inc ax
    sub bx, ax
    jbe .none
    mov ah, 48h
    int 21h
.none:
    ret
