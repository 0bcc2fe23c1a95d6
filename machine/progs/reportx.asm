; REPORTX.EXE: an MZ program with relocations, its own stack and a limited
; maximum allocation; reports its start like REPORT.COM (report.inc), after
; one line of its own:
;   RELOC=xxxx DATA=[text]
; RELOC is the relocated segment word of its data segment (the load segment
; plus the code's size in paragraphs), DATA the text read through it.  The code
; reaches the report through a relocated far jump.
; Header: 3 paragraphs, 2 relocations, min alloc 20h, max alloc 100h,
; SS:SP = stack segment (after the data):0200h, CS:IP = 0000:start.

        bits 16
        section header start=0 vstart=0
hdr:    dw 'MZ'
        dw file_end % 512
        dw (file_end + 511) / 512
        dw 2                            ; relocations
        dw 3                            ; header paragraphs
        dw 20h                          ; minimum extra paragraphs (the stack)
        dw 100h                         ; maximum extra paragraphs
        dw stack_para                   ; SS, relative
        dw 200h                         ; SP
        dw 0                            ; checksum
        dw start                        ; IP
        dw 0                            ; CS, relative
        dw 1Ch                          ; relocation table
        dw 0                            ; overlay
        dw fix_data, 0                  ; relocation: the data segment word
        dw fix_jump, 0                  ; relocation: the far jump's segment
        times 48 - ($ - $$) db 0

        section code follows=header vstart=0 align=16
code_base:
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
        mov word [cs:r_ip], start
        push cs
        pop ds
        db 0EAh                         ; jmp far code:after
        dw after
fix_jump: dw 0
fix_data: dw data_para
progname: db 'REPORT EXE$'
%include "report.inc"

after:
        PUTS "RELOC="
        mov ax, [fix_data]
        call hex16
        PUTS " DATA=["
        push ds
        mov ds, [cs:fix_data]
        mov dx, datatext - data_start
        mov ah, 09h
        int 21h
        pop ds
        PUTS "]"
        call crlf
        jmp report_main


        align 16, db 0
data_start:
datatext: db 'REPORTX data$'
        align 16, db 0
code_end:
file_end equ 48 + (code_end - code_base)
data_para equ (data_start - code_base) / 16
stack_para equ (code_end - code_base) / 16
