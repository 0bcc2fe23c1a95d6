; REPORT.COM: reports its start (see report.inc for the output).
    org 100h
    section .text
start:
    mov [cs:r_ax], ax
    mov [cs:r_bx], bx
    mov [cs:r_cx], cx
    mov [cs:r_dx], dx
    mov [cs:r_si], si
    mov [cs:r_di], di
    mov [cs:r_bp], bp
    mov [cs:r_sp], sp
    mov [cs:r_ds], ds
    mov [cs:r_es], es
    mov [cs:r_ss], ss
    pushf
    pop word [cs:r_fl]
    mov bp, sp
    mov ax, [ss:bp]
    mov [cs:r_w0], ax
    mov [cs:r_cs], cs
    call .here
.here:
    pop ax
    sub ax, .here - start
    mov [cs:r_ip], ax
    push cs
    pop ds
    jmp report_main

progname: db 'REPORT COM$'
%include "report.inc"
