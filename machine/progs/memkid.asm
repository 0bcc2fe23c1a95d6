; MEMKID.COM and MEMKID.EXE (assembled with -DEXE): a child for the memory
; tests.  It prints where it runs and the memory chain as it finds them at
; its start, then does what its command tail asks and ends:
;
;   PSP=pppp TYPE=t SIZE=ssss TOP=tttt ENV=eeee SP=xxxx W0=wwww
;       its PSP, its block's MCB type and size, PSP words 02h and 2Ch, SP
;       and the word at SS:SP at entry
;   BLOCK=mmmm t oooo ssss          one line per MCB, from the List of Lists
;   CHAIN=OK | CHAIN=BAD mmmm       the walk reached a 'Z', or an MCB that is
;                                   neither 'M' nor 'Z'
;   ...                             what the options print
;   EXIT=hh
;
; Options in the tail (any order, hex numbers):
;   /Ehh    the exit code (0 without one)
;   /A      trust PSP word 02h as a C start-up does: fill every paragraph
;           from the end of the program up to it, then shrink the block to
;           the program (4Ah) and allocate 100h paragraphs (48h):
;           SHRINK=OK | SHRINK=ERR ee, ALLOC=ssss | ALLOC=ERR ee, and the
;           chain again
;   /Xpath  shrink to the program, start the program at path (4B00h) with
;           the tail " /E09": EXEC=hh (its exit code) | EXEC=ERR ee, and the
;           chain again
;   /T      give the environment back and stay resident with the program
;           alone (31h): TSR=ssss, the paragraphs kept
;   /R      (.COM only) end with a RET from the stack DOS started it with,
;           which reaches the INT 20h at PSP:0000: exit code 0
;
; The .EXE has no relocations, SS:SP in its own image, minimum 0 and
; maximum FFFFh extra paragraphs in its header (words 0Ah and 0Ch, which
; the tests patch).

%macro PUTS 1                           ; a '$' text, all registers kept
        push dx
        mov dx, %%str
        call puts
        pop dx
        jmp %%skip
%%str:  db %1, '$'
%%skip:
%endmacro

        bits 16
%ifdef EXE
        section header start=0 vstart=0
        dw 'MZ'
        dw file_end % 512
        dw (file_end + 511) / 512
        dw 0                            ; relocations
        dw 2                            ; header paragraphs
        dw 0                            ; minimum extra paragraphs
        dw 0FFFFh                       ; maximum extra paragraphs
        dw 0                            ; SS, relative: the code's segment
        dw stack_top                    ; SP
        dw 0                            ; checksum
        dw start                        ; IP
        dw 0                            ; CS, relative
        dw 1Ch                          ; relocation table
        dw 0                            ; overlay
        times 32 - ($ - $$) db 0
        section code follows=header vstart=0
%else
        org 100h
%endif

start:
        mov [cs:entry_sp], sp
        mov [cs:entry_ss], ss
        mov bp, sp
        mov ax, [ss:bp]
        mov [cs:entry_w0], ax
        mov [cs:psp], ds                ; DS = ES = the PSP at entry
        ; Our own stack, in the image: the one we were given may lie
        ; outside our block (DOSBox starts every .COM with SP = FFFEh), and
        ; the options change the memory above the image.
        mov ax, cs
        cli
        mov ss, ax
        mov sp, stack_top
        sti
        push cs
        pop ds

        mov es, [psp]
        PUTS "PSP="
        mov ax, es
        call hex16
        mov ax, es
        dec ax
        mov es, ax
        PUTS " TYPE="
        mov dl, [es:0]
        call putc
        PUTS " SIZE="
        mov ax, [es:3]
        call hex16
        mov es, [psp]
        PUTS " TOP="
        mov ax, [es:2]
        call hex16
        PUTS " ENV="
        mov ax, [es:2Ch]
        call hex16
        PUTS " SP="
        mov ax, [entry_sp]
        call hex16
        PUTS " W0="
        mov ax, [entry_w0]
        call hex16
        call crlf
        call chain

        call options
        test byte [actions], ACT_ALLOC
        jz .noalloc
        call fill_to_top
        call shrink
        PUTS "ALLOC="
        mov ah, 48h
        mov bx, 100h
        int 21h
        call result16
        call chain
.noalloc:
        test byte [actions], ACT_EXEC
        jz .noexec
        call shrink
        call exec
        call chain
.noexec:
        PUTS "EXIT="
        mov al, [exitcode]
        call hex8
        call crlf
        test byte [actions], ACT_TSR
        jz .notsr
        mov es, [psp]
        mov ax, [es:2Ch]
        mov word [es:2Ch], 0
        or ax, ax
        jz .noenv
        mov es, ax
        mov ah, 49h
        int 21h
.noenv: PUTS "TSR="
        mov ax, KEEP_PARAS
        call hex16
        call crlf
        mov ah, 31h
        mov al, [exitcode]
        mov dx, KEEP_PARAS
        int 21h
.notsr:
%ifndef EXE
        test byte [actions], ACT_RET
        jz .noret
        cli                             ; back to the stack we were given
        mov ss, [entry_ss]
        mov sp, [entry_sp]
        sti
        mov ds, [psp]
        ret
.noret:
%endif
        mov ah, 4Ch
        mov al, [exitcode]
        int 21h

ACT_ALLOC equ 1
ACT_EXEC  equ 2
ACT_TSR   equ 4
ACT_RET   equ 8

; ---- the tail ------------------------------------------------------------
options:
        mov es, [psp]
        xor cx, cx
        mov cl, [es:80h]
        mov si, 81h
.next:  test cx, cx
        jz .done
        mov al, [es:si]
        inc si
        dec cx
        cmp al, '/'
        jne .next
        test cx, cx
        jz .done
        mov al, [es:si]
        inc si
        dec cx
        and al, 0DFh
        cmp al, 'A'
        jne .e
        or byte [actions], ACT_ALLOC
        jmp .next
.e:     cmp al, 'E'
        jne .t
        cmp cx, 2
        jb .done
        mov al, [es:si]
        call hexdigit
        mov ah, al
        shl ah, 4
        mov al, [es:si+1]
        call hexdigit
        or al, ah
        mov [exitcode], al
        add si, 2
        sub cx, 2
        jmp .next
.t:     cmp al, 'T'
        jne .r
        or byte [actions], ACT_TSR
        jmp .next
.r:     cmp al, 'R'
        jne .x
        or byte [actions], ACT_RET
        jmp .next
.x:     cmp al, 'X'
        jne .next
        or byte [actions], ACT_EXEC
        mov di, path
.xc:    test cx, cx
        jz .xe
        mov al, [es:si]
        cmp al, ' '
        je .xe
        cmp al, 13
        je .xe
        mov [di], al
        inc di
        inc si
        dec cx
        jmp .xc
.xe:    mov byte [di], 0
        jmp .next
.done:  ret

hexdigit:                               ; AL = '0'-'9', 'A'-'F', 'a'-'f' -> value
        cmp al, '9'
        jbe .n
        and al, 0DFh
        sub al, 7
.n:     sub al, '0'
        and al, 0Fh
        ret

; ---- memory --------------------------------------------------------------
; Every paragraph from the end of the program up to PSP word 02h.
fill_to_top:
        mov es, [psp]
        mov dx, [es:2]
        mov ax, [psp]
        add ax, KEEP_PARAS
.p:     cmp ax, dx
        jae .done
        mov es, ax
        xor di, di
        mov cx, 8
        mov ax, 5A5Ah
        rep stosw
        mov ax, es
        inc ax
        jmp .p
.done:  ret

shrink:
        PUTS "SHRINK="
        mov es, [psp]
        mov bx, KEEP_PARAS
        mov ah, 4Ah
        int 21h
        jc .err
        PUTS "OK"
        call crlf
        ret
.err:   call error
        ret

exec:
        mov ax, [psp]
        mov [fcb1 + 2], ax
        mov [fcb2 + 2], ax
        mov [tailp + 2], ds
        push ds
        pop es
        mov bx, pblock
        mov dx, path
        mov ax, 4B00h
        int 21h
        mov bx, cs                      ; the stack as we left it
        cli
        mov ss, bx
        mov sp, stack_top - 2           ; our caller's return address stays
        sti
        push cs
        pop ds
        pushf
        PUTS "EXEC="                    ; after the program's own output
        popf
        jc .err
        mov ah, 4Dh
        int 21h
        call hex8
        call crlf
        ret
.err:   call error
        ret

; Prints AX, or "ERR ee" when CF is set.
result16:
        jc error
        call hex16
        call crlf
        ret
error:
        push ax
        PUTS "ERR "
        pop ax
        call hex8
        call crlf
        ret

; The MCB chain from the List of Lists.
chain:
        mov ah, 52h
        int 21h
        mov ax, [es:bx-2]
        mov cx, 200                     ; no chain is longer
.m:     mov es, ax
        mov bl, [es:0]
        cmp bl, 'M'
        je .ok
        cmp bl, 'Z'
        jne .bad
.ok:    PUTS "BLOCK="
        call hex16
        call space
        mov dl, bl
        call putc
        call space
        mov ax, [es:1]
        call hex16
        call space
        mov ax, [es:3]
        call hex16
        call crlf
        cmp bl, 'Z'
        je .end
        mov ax, es
        add ax, [es:3]
        inc ax
        loop .m
.bad:   PUTS "CHAIN=BAD "
        mov ax, es
        call hex16
        call crlf
        ret
.end:   PUTS "CHAIN=OK"
        call crlf
        ret

; ---- output (DS = CS) ----------------------------------------------------
puts:                                   ; DX -> '$' string
        push ax
        mov ah, 09h
        int 21h
        pop ax
        ret
putc:                                   ; DL
        push ax
        mov ah, 02h
        int 21h
        pop ax
        ret
crlf:
        push dx
        mov dl, 13
        call putc
        mov dl, 10
        call putc
        pop dx
        ret
space:
        push dx
        mov dl, ' '
        call putc
        pop dx
        ret
hex4:                                   ; AL's low nibble
        push ax
        push dx
        and al, 0Fh
        add al, '0'
        cmp al, '9'
        jbe .d
        add al, 7
.d:     mov dl, al
        call putc
        pop dx
        pop ax
        ret
hex8:                                   ; AL
        push ax
        shr al, 4
        call hex4
        pop ax
        call hex4
        ret
hex16:                                  ; AX
        xchg al, ah
        call hex8
        xchg al, ah
        call hex8
        ret

; ---- data ----------------------------------------------------------------
psp:      dw 0
entry_sp: dw 0
entry_ss: dw 0
entry_w0: dw 0
exitcode: db 0
actions:  db 0
pblock:   dw 0                          ; the environment: a copy of ours
tailp:    dw grandtail, 0
fcb1:     dw 5Ch, 0
fcb2:     dw 6Ch, 0
grandtail: db 5, ' /E09', 13
path:     times 80 db 0
          align 2, db 0
stack:    times 256 db 0
stack_top:
          align 16, db 0
prog_end:
%ifdef EXE
file_end equ 32 + (prog_end - start)
KEEP_PARAS equ 10h + (prog_end - start) / 16          ; the PSP, then the code
%else
KEEP_PARAS equ (prog_end - start + 100h) / 16 ; the PSP, then the code
%endif
