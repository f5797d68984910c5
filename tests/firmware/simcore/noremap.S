@ Image in SRAM bank 0 that never remaps: its vectors lie at 0x200000, and the periodic
@ timer's interrupt, unmasked, is taken through whatever address 0 shows.
#include "regs.inc"
        .arm
        vectors entry, b irq_trap

        .text
function entry
        stacks  0x304000, 0x303E00
        ldr     r0, =AIC
        ldr     r1, =irq_trap
        str     r1, [r0, #AIC_SVR + 4]
        mov     r1, #2
        str     r1, [r0, #AIC_IECR]
        ldr     r0, =PIT
        ldr     r1, =PITEN | PITIEN | 10
        str     r1, [r0, #PIT_MR]
        msr     cpsr_c, #0x53
idle:   b       idle
endfunction entry

function irq_trap
        b       irq_trap
endfunction irq_trap
