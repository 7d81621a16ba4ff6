; The MBR boot loader that /X:M writes into bytes 0-439 of a sector; bytes
; 440-445 (the disk identifier) are never ours, so the loader ends before them.
;
; Contract
;   In:  the BIOS has loaded the MBR at linear address 7C00h and jumps there,
;        as 0000:7C00h or 07C0:0000h. Nothing else is taken from it: not
;        DL (the drive comes from the entry), not the other registers, not
;        the direction or interrupt flag, not the memory below 7C00h, which
;        may hold what an earlier program left there.
;   Out: the active partition's boot sector at 0000:7C00h, entered by a far
;        jump to 0000:7C00h with DS:SI = the active entry (in the copied
;        table), DL = its drive (entry byte 0), interrupts enabled.
;        Or one of three messages on the screen and an endless loop;
;        or INT 18h (no active entry), which lets the BIOS try the next device.
;
; Memory map
;   0000:0600h  the disk address packet (bytes 0-26 of the sector are not copied)
;   0000:061Bh  the copy of this sector from byte 27, where the loader runs
;   0000:07B8h  the disk identifier, copied but never read
;   0000:07BEh  its partition table, four entries of 16 bytes
;   0000:7C00h  stack top, and where the partition's boot sector is read
;   0000:7DFEh  the signature of that sector
;
; Image layout: bytes 0-26 start-up code, then the main code, the three
; messages, the hand-over routine, and zeros up to byte 445.
;
; Build: nasm -f bin -o boot_loader.bin boot_loader.asm

bits 16
cpu 8086

LOAD_ADDR   equ 7C00h       ; where the BIOS puts a boot sector
COPY_ADDR   equ 0600h       ; where this sector moves to
START_SIZE  equ 27          ; bytes of start-up code before the main code
CODE_LIMIT  equ 440         ; the disk identifier follows
IMAGE_SIZE  equ 446         ; the image the program carries, zero-filled
TABLE       equ COPY_ADDR + 446
PACKET      equ COPY_ADDR       ; the disk address packet, where the start-up code is not copied
SIGNATURE   equ LOAD_ADDR + 510
BOOT_SIG    equ 0AA55h      ; 55h AAh as a little-endian word

MAX_ATTEMPTS    equ 10
NO_SIG_WEIGHT   equ 5       ; a sector without signature counts this many attempts
BACKUP_AFTER    equ 5       ; FAT32 types try the backup boot sector from here on
BACKUP_DISTANCE equ 6       ; sectors from the boot sector to its backup

; Entry fields
E_DRIVE     equ 0           ; boot indicator, also the drive
E_HEAD      equ 1
E_SECTOR    equ 2           ; sector in bits 5-0, cylinder bits 9-8 in bits 7-6
E_TYPE      equ 4
E_LBA       equ 8

; Partition types
T_FAT16     equ 06h
T_FAT32     equ 0Bh
T_FAT32_LBA equ 0Ch
T_FAT16_LBA equ 0Eh

struc dap                   ; INT 13h extensions disk address packet
    .size:      resb 1
    .reserved:  resb 1
    .count:     resw 1
    .offset:    resw 1
    .segment:   resw 1
    .lba:       resd 2
endstruc

        org LOAD_ADDR

; Start-up, at linear 7C00h: zero the segments, set the stack below us, clear
; the direction flag, and copy the sector from byte 27 on to 0000:061Bh, then
; continue in the copy. Nothing here depends on CS; the far return sets it to
; 0 whichever of 0000:7C00h and 07C0:0000h the BIOS jumped to.
section start_up align=1
start:
        cli
        xor ax, ax
        mov ss, ax
        mov sp, LOAD_ADDR
        mov ds, ax
        mov es, ax
        cld
        mov si, LOAD_ADDR + START_SIZE
        mov di, COPY_ADDR + START_SIZE
        mov cx, 512 - START_SIZE
        push ax                         ; segment 0
        push di                         ; offset of main in the copy
        rep movsb
        retf

%if ($ - $$) != START_SIZE
%error "the start-up code must be 27 bytes"
%endif

section main vstart=COPY_ADDR+START_SIZE follows=start_up align=1
main:
        sti

; Find the active entry: the first with an indicator of 80h-FFh. An indicator
; of 01h-7Fh before it, or any non-zero indicator after it, makes the table
; invalid. Without an active entry the BIOS gets the boot back.
        mov si, TABLE
        mov cx, 4
.find:
        mov al, [si + E_DRIVE]
        test al, al
        js .found
        jnz invalid_table
        add si, 16
        loop .find
        int 18h
        jmp halt

.found:
        mov bx, si
.rest:
        dec cx
        jz probe_extensions
        add bx, 16
        cmp byte [bx + E_DRIVE], 0
        jne invalid_table
        jmp .rest

; Types 0Eh and 0Ch are read through the INT 13h extensions. Without them the
; in-memory type falls back to its CHS form (06h or 0Bh), and from then on the
; type alone says how to read.
probe_extensions:
        mov al, [si + E_TYPE]
        cmp al, T_FAT16_LBA
        je .probe
        cmp al, T_FAT32_LBA
        jne load
.probe:
        mov ah, 41h
        mov bx, 55AAh
        mov dl, [si + E_DRIVE]
        int 13h
        jc .absent
        cmp bx, 0AA55h
        jne .absent
        test cl, 1
        jnz load
.absent:
        mov al, T_FAT16
        cmp byte [si + E_TYPE], T_FAT16_LBA
        je .set
        mov al, T_FAT32
.set:
        mov [si + E_TYPE], al

; Up to ten attempts: a failed read costs one (and resets the disk), a sector
; without signature five. FAT32 types move to the backup boot sector once five
; attempts are used. BP says whether any read succeeded.
load:
        xor di, di                      ; attempts used
        xor bp, bp                      ; 1 once a read succeeded
.attempt:
        cmp di, MAX_ATTEMPTS
        jae .give_up
        call read_boot_sector
        jc .failed
        cmp word [SIGNATURE], BOOT_SIG
        je hand_over
        mov bp, 1
        add di, NO_SIG_WEIGHT
        jmp .attempt
.failed:
        inc di
        xor ah, ah
        mov dl, [si + E_DRIVE]
        int 13h
        jmp .attempt
.give_up:
        mov si, msg_missing
        test bp, bp
        jnz print_and_halt
        mov si, msg_error
        jmp print_and_halt

invalid_table:
        mov si, msg_invalid
        ; fall through

; In: SI = a zero-terminated message. Never returns.
; Clobbers: AX, BX, SI.
print_and_halt:
        lodsb
        test al, al
        jz halt
        mov ah, 0Eh
        mov bx, 0007h                   ; page 0, light grey
        int 10h
        jmp print_and_halt
halt:
        hlt
        jmp halt

; Reads one sector of the active partition to 0000:7C00h: its boot sector, or
; the backup six sectors on when DI (attempts used) has reached five and the
; type is 0Bh or 0Ch.
; In: SI = active entry, DI = attempts used, DS = ES = 0.
; Out: CF set when the read failed.
; Clobbers: AX, BX, CX, DX.
read_boot_sector:
        xor bx, bx                      ; sectors to skip
        mov al, [si + E_TYPE]
        cmp al, T_FAT32
        je .fat32
        cmp al, T_FAT32_LBA
        jne .address
.fat32:
        cmp di, BACKUP_AFTER
        jb .address
        mov bl, BACKUP_DISTANCE
.address:
        mov dl, [si + E_DRIVE]
        cmp al, T_FAT16_LBA
        je .extended
        cmp al, T_FAT32_LBA
        je .extended

        ; CHS: a skip needs the geometry (function 08h: CL bits 5-0 the
        ; sectors per track, DH the last head), as the skipped sectors may
        ; run on to the next head or cylinder.
        test bl, bl
        jz .chs
        push bx
        push di                         ; function 08h may change ES:DI
        push es
        mov ah, 08h
        int 13h
        pop es
        pop di
        pop bx
        jc .done
        mov al, cl
        and al, 3Fh                     ; AL = sectors per track
        mov ah, dh                      ; AH = last head
        mov dl, [si + E_DRIVE]
.chs:
        mov dh, [si + E_HEAD]
        mov cx, [si + E_SECTOR]         ; CL = sector and cylinder bits 9-8, CH = cylinder bits 7-0
        test bl, bl
        jz .read_chs

        ; One sector on per turn: the next sector, else sector 1 of the next
        ; head, else head 0 of the next cylinder.
.step:
        mov bh, cl
        and bh, 3Fh
        cmp bh, al
        jb .next_sector
        and cl, 0C0h
        inc cx                          ; sector 1
        cmp dh, ah
        jb .next_head
        mov dh, -1                      ; head 0 after the increment
        add ch, 1
        jnc .next_head
        add cl, 40h                     ; cylinder bits 9-8
.next_head:
        inc dh
        jmp .stepped
.next_sector:
        inc cx
.stepped:
        dec bl
        jnz .step

        ; Function 02h, one sector.
.read_chs:
        mov bx, LOAD_ADDR
        mov ax, 0201h
        int 13h
.done:
        ret

        ; Extensions: function 42h with a packet for one sector at the LBA
        ; start plus BX, written field by field in the order of struc dap.
        ; Every field is written for every read: the memory holds what an
        ; earlier program left there, and a failed read may change the count.
.extended:
        push di
        mov di, PACKET
        mov ax, dap_size                ; size, and the reserved byte 0
        stosw
        mov al, 1                       ; count
        stosw
        mov ax, LOAD_ADDR               ; buffer offset
        stosw
        xor ax, ax                      ; buffer segment
        stosw
        mov ax, [si + E_LBA]            ; start, bits 0-15
        add ax, bx
        stosw
        mov ax, [si + E_LBA + 2]        ; bits 16-31
        adc ax, 0
        stosw
        sbb ax, ax                      ; bits 32-47: the carry
        neg ax
        stosw
        xor ax, ax                      ; bits 48-63
        stosw
        pop di
        push si
        mov si, PACKET
        mov ah, 42h
        int 13h
        pop si
        ret

msg_invalid:    db "Invalid partition table", 0
msg_error:      db "Error loading operating system", 0
msg_missing:    db "Missing operating system", 0

; In: SI = active entry, the boot sector at 0000:7C00h.
hand_over:
        mov dl, [si + E_DRIVE]
        jmp 0:LOAD_ADDR

%if START_SIZE + ($ - $$) > CODE_LIMIT
%error "the boot loader does not fit in 440 bytes"
%endif
        times IMAGE_SIZE - START_SIZE - ($ - $$) db 0
