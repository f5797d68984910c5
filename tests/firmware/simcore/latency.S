@ Image in SRAM bank 0 for interrupt latency: vectors through the interrupt controller,
@ a straight run with an unmasking in its middle, and a count that main and the timer
@ interrupt both update.
#include "regs.inc"
        .arm
        vectors entry, ldr pc, [pc, #-0xF20]  @ AIC_IVR

        .text
function entry
        stacks  0x304000, 0x303E00
        remap
        ldr     r0, =AIC
        ldr     r1, =tick
        str     r1, [r0, #AIC_SVR + 4]
        ldr     r1, =irq_trap
        str     r1, [r0, #AIC_SVR + 4 * 5]
        mov     r1, #0
        str     r1, [r0, #AIC_SMR + 4]
        str     r1, [r0, #AIC_SMR + 4 * 5]
        mov     r1, #2
        str     r1, [r0, #AIC_IECR]
idle:   b       idle
endfunction entry

@ Interrupts of source 5 land here and idle, for the test to look at the registers.
function irq_trap
        b       irq_trap
endfunction irq_trap

        control_bits_function

@ Fifty additions, the unmasking, fifty more: r0 counts those that ran.
function unmask_in_block
        mov     r0, #0
        msr     cpsr_c, #0x93
        .rept   50
        add     r0, r0, #1
        .endr
        msr     cpsr_c, #0x13
unmasked:
        .rept   50
        add     r0, r0, #1
        .endr
        msr     cpsr_c, #0xD3
        bx      lr
endfunction unmask_in_block

@ r0 increments of `shared` by load, add and store with the periodic timer set to r1
@ and interrupting; returns the ticks counted.
function race
        ldr     r2, =PIT
        str     r1, [r2, #PIT_MR]
        ldr     r2, =shared
        msr     cpsr_c, #0x13
1:      ldr     r3, [r2]
        add     r3, r3, #1
        str     r3, [r2]
        subs    r0, r0, #1
        bne     1b
        msr     cpsr_c, #0xD3
        ldr     r2, =PIT
        str     r0, [r2, #PIT_MR]
        ldr     r0, [r2, #PIT_PIVR]
        ldr     r0, =ticks
        ldr     r0, [r0]
        bx      lr
endfunction race

@ The timer's interrupt, in IRQ mode: one more in `shared` and in `ticks`.
function tick
        push    {r0, r1}
        ldr     r0, =PIT
        ldr     r1, [r0, #PIT_PIVR]
        ldr     r0, =shared
        ldr     r1, [r0]
        add     r1, r1, #1
        str     r1, [r0]
        ldr     r0, =ticks
        ldr     r1, [r0]
        add     r1, r1, #1
        str     r1, [r0]
        ldr     r0, =AIC
        str     r0, [r0, #AIC_EOICR]
        pop     {r0, r1}
        subs    pc, lr, #4
endfunction tick

        .data
        .global shared, ticks
shared: .word   0
ticks:  .word   0
