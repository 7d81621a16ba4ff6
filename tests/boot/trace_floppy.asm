; Test harness: a floppy boot sector that watches the MBR loader at work.
; It moves itself to 0000:8000h, hooks three BIOS services and then starts
; the first hard disk's MBR as the BIOS would (0000:7C00h, DL = 80h):
;   INT 10h teletype (AH = 0Eh): the character also goes to the debug console
;   INT 13h: one record per call on the debug console, then the BIOS's own
;            service: "[R cccc dddd]" read (02h) with CX and DX,
;            "[X zzzz nnnn ssss:oooo llllllllllllllll]" extended read (42h)
;            with the packet's size and reserved byte, count, buffer and all
;            64 bits of its start, "[Z]" reset (00h), "[41]" extensions
;            probe, "[08]" geometry, "[13 xx]" any other function; with
;            -D NO_EXTENSIONS the probe fails (carry set, AH = 01h) as on a
;            BIOS without them
;   INT 18h: "[INT18]", then QEMU exits (isa-debug-exit at port F4h)
; Each of these leaves the loader a state that a BIOS does not promise to
; avoid, as an earlier boot stage or a warm reboot may:
;   -D FILL_MEMORY         0000:0500h-7BFFh hold A5h, not zeros
;   -D AT_07C0             the MBR is entered as 07C0:0000h
;   -D SCRAMBLE_REGISTERS  DS, ES, SS:SP and every general register hold
;                          other values: DL is no drive, and SS:SP lies
;                          where the loader copies itself
;   -D SCRAMBLE_FLAGS      direction flag set, interrupts off, carry set
; Build: nasm -f bin [-D NAME]... trace_floppy.asm

bits 16
cpu 386
org 8000h

DEBUG_CON   equ 0E9h
DEBUG_EXIT  equ 0F4h
LOAD_ADDR   equ 7C00h
STACK_TOP   equ 9000h           ; above this sector, out of the memory it fills
FILL_START  equ 0500h           ; the first byte after the BIOS data area
FILL_WORD   equ 0A5A5h
GARBAGE     equ 0A5A5h
packet      equ 8000h + 512     ; 16 bytes of scratch just past the relocated sector

start:
        cli
        xor ax, ax
        mov ds, ax
        mov es, ax
        mov ss, ax
        mov sp, STACK_TOP
        cld
        mov si, LOAD_ADDR
        mov di, start
        mov cx, 256
        rep movsw
        jmp 0:relocated

relocated:
        mov eax, [10h * 4]
        mov [old10], eax
        mov eax, [13h * 4]
        mov [old13], eax
        mov word [10h * 4], int10
        mov word [10h * 4 + 2], 0
        mov word [13h * 4], int13
        mov word [13h * 4 + 2], 0
        mov word [18h * 4], int18
        mov word [18h * 4 + 2], 0
        sti

        mov ax, 0201h                   ; the MBR, through the BIOS's own service
        mov cx, 1
        mov dx, 0080h
        mov bx, LOAD_ADDR
        pushf
        call far [old13]
        jc .failed

%ifdef FILL_MEMORY
        mov di, FILL_START
        mov cx, (LOAD_ADDR - FILL_START) / 2
        mov ax, FILL_WORD
        rep stosw
%endif
        mov dl, 80h
%ifdef SCRAMBLE_REGISTERS
        cli
        mov ax, 0050h                   ; SS:SP = linear 0700h, where the loader copies itself
        mov ss, ax
        mov sp, 0200h
        mov ax, 07C0h
        mov ds, ax
        mov ax, GARBAGE
        mov es, ax
        mov bx, ax
        mov cx, ax
        mov dx, ax
        mov si, ax
        mov di, ax
        mov bp, ax
        sti
%endif
%ifdef SCRAMBLE_FLAGS
        std
        stc
        cli
%endif
%ifdef AT_07C0
        jmp 07C0h:0
%else
        jmp 0:LOAD_ADDR
%endif
.failed:
        mov si, text_no_mbr
        call puts
        jmp int18.exit

int10:
        cmp ah, 0Eh
        jne .chain
        out DEBUG_CON, al
.chain:
        jmp far [cs:old10]

int13:
        pusha
        push ds
        push es
        push cs
        pop ds
        push cs
        pop es
        mov bp, sp
        cld
        cmp ah, 02h
        je .read
        cmp ah, 42h
        je .extended
        cmp ah, 00h
        je .reset
        cmp ah, 41h
        je .probe
        cmp ah, 08h
        je .geometry
        mov si, text_other
        call puts
        mov al, ah
        call hex8
        jmp .close
.read:
        mov si, text_read
        call puts
        mov ax, cx
        call hex16
        call space
        mov ax, dx
        call hex16
        jmp .close
.extended:
        mov si, text_extended
        call puts
        mov di, packet                  ; a copy of the caller's DS:SI packet
        mov si, [bp + 4 + 2]            ; the caller's SI (pusha order: DI, SI, ...)
        mov ds, [bp + 2]                ; the caller's DS
        mov cx, 8
        rep movsw
        push cs
        pop ds
        mov ax, [packet + 0]            ; size, reserved
        call hex16
        call space
        mov ax, [packet + 2]            ; count
        call hex16
        call space
        mov ax, [packet + 6]            ; buffer segment
        call hex16
        mov al, ':'
        out DEBUG_CON, al
        mov ax, [packet + 4]            ; buffer offset
        call hex16
        call space
        mov si, packet + 16             ; the start, from its top word down
.start_word:
        sub si, 2
        mov ax, [si]
        call hex16
        cmp si, packet + 8
        ja .start_word
        jmp .close
.reset:
        mov si, text_reset
        jmp .text
.probe:
        mov si, text_probe
        jmp .text
.geometry:
        mov si, text_geometry
.text:
        call puts
.close:
        mov si, text_close
        call puts
        pop es
        pop ds
        popa
%ifdef NO_EXTENSIONS
        cmp ah, 41h
        jne .chain
        mov ah, 01h
        sti
        stc
        retf 2
.chain:
%endif
        jmp far [cs:old13]

int18:
        mov si, text_int18
        call puts
.exit:
        xor al, al
        out DEBUG_EXIT, al
.halt:
        hlt
        jmp .halt

; In: SI = zero-terminated text (DS = 0). Clobbers: AL, SI.
puts:
        lodsb
        test al, al
        jz .done
        out DEBUG_CON, al
        jmp puts
.done:
        ret

; Clobbers: AL.
space:
        mov al, ' '
        out DEBUG_CON, al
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

old10:          dd 0
old13:          dd 0
text_read:      db "[R ", 0
text_extended:  db "[X ", 0
text_reset:     db "[Z", 0
text_probe:     db "[41", 0
text_geometry:  db "[08", 0
text_other:     db "[13 ", 0
text_close:     db "]", 10, 0
text_int18:     db "[INT18]", 10, 0
text_no_mbr:    db "[NO MBR]", 10, 0

        times 510 - ($ - $$) db 0
        dw 0AA55h
