; UMBEAT.COM: links the upper memory blocks into DOS's chain (5803h), then
; takes all but 400h paragraphs of the largest conventional block and stays
; resident, so that the largest free block lies in upper memory.
org 100h
%define LEAVE 400h
    mov ah, 4Ah         ; our own block down to 20h paragraphs
    mov bx, 20h
    int 21h
    mov ax, 5803h       ; link the UMBs
    mov bx, 1
    int 21h
    mov ax, 5801h       ; first fit, low memory first
    mov bx, 0
    int 21h
    mov ah, 48h         ; largest block
    mov bx, 0FFFFh
    int 21h
    sub bx, LEAVE
    mov ah, 48h
    int 21h
    mov ax, 3100h       ; stay resident with it
    mov dx, 20h
    int 21h
