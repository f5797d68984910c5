@ Image in NOR flash: records what address 0 shows before and after the remap, and
@ what a write through the remapped window leaves in SRAM bank 0.
#include "regs.inc"
        .arm
        .text
function entry
        ldr     sp, =0x301000
        mov     r0, #0
        ldr     r2, =0x300000
        ldr     r3, =MATRIX_MRCR
        mov     r4, #3
        ldr     r5, =0x5A5A1234
        ldr     r6, =0x200010
        ldr     r1, [r0]
        str     r1, [r2]
        str     r4, [r3]
        ldr     r1, [r0]
        str     r1, [r2, #4]
        str     r5, [r0, #0x10]
        ldr     r1, [r6]
        str     r1, [r2, #8]
idle:   b       idle
endfunction entry

function write_word
        str     r1, [r0]
        bx      lr
endfunction write_word
