; Test payload: a partition boot sector that reports how it was started.
; Writes "[BOOT id DS:SI=ssss:oooo DL=xx TYPE=xx IF=x]" and a line end to the
; debug console (port E9h), where TYPE is byte 4 of the entry at DS:SI and IF
; the interrupt flag, then leaves QEMU through the isa-debug-exit device
; (port F4h).
; Build: nasm -f bin -D ID="'P'" probe_boot.asm

bits 16
cpu 386
org 7C00h

%ifndef ID
%define ID 'P'
%endif

DEBUG_CON   equ 0E9h
DEBUG_EXIT  equ 0F4h
IF_BIT      equ 9

start:
        pushf                           ; keep what the loader handed over
        pop bp
        mov bl, dl
        mov cl, [si + 4]
        mov dx, ds
        mov di, si
        xor ax, ax
        mov ds, ax
        cld
        mov si, text_boot
        call puts
        mov al, ID
        out DEBUG_CON, al
        mov si, text_si
        call puts
        mov ax, dx
        call hex16
        mov al, ':'
        out DEBUG_CON, al
        mov ax, di
        call hex16
        mov si, text_dl
        call puts
        mov al, bl
        call hex8
        mov si, text_type
        call puts
        mov al, cl
        call hex8
        mov si, text_if
        call puts
        bt bp, IF_BIT
        setc al
        call hex8.digit
        mov si, text_end
        call puts
        xor al, al
        out DEBUG_EXIT, al
.halt:
        hlt
        jmp .halt

; In: SI = zero-terminated text. Clobbers: AL, SI.
puts:
        lodsb
        test al, al
        jz .done
        out DEBUG_CON, al
        jmp puts
.done:
        ret

; In: AX (hex16) or AL (hex8). Clobbers: AX.
hex16:
        push ax
        mov al, ah
        call hex8
        pop ax
hex8:
        push ax
        shr al, 4
        call .digit
        pop ax
        and al, 0Fh
.digit:
        add al, '0'
        cmp al, '9'
        jbe .out
        add al, 'A' - '9' - 1
.out:
        out DEBUG_CON, al
        ret

text_boot:  db "[BOOT ", 0
text_si:    db " DS:SI=", 0
text_dl:    db " DL=", 0
text_type:  db " TYPE=", 0
text_if:    db " IF=", 0
text_end:   db "]", 10, 0

        times 510 - ($ - $$) db 0
        dw 0AA55h
