@ Image in SDRAM (started by the loader, clocks at 132.096 MHz), vectors in SRAM bank 0.
@ Mode 0: prints `message` `repeats` times from the debug unit's transmit interrupt while
@ the periodic timer ticks every millisecond, then echoes keys by polling.
@ Mode 1: the periodic timer interrupts about every 10 us while the core computes.
#include "regs.inc"
        .arm
        vectors ., ldr pc, irq_address
irq_address:
        .word   irq_entry

        .text
function entry
        stacks  0x22000000, 0x21FFFF00
        remap
        ldr     r0, =PIOB
        mov     r1, #0xC000
        str     r1, [r0, #PIO_ASR]
        str     r1, [r0, #PIO_PDR]
        ldr     r0, =DBGU
        mov     r1, #0x0C
        str     r1, [r0, #DBGU_CR]
        mov     r1, #72
        str     r1, [r0, #DBGU_BRGR]
        mov     r1, #0x800
        str     r1, [r0, #DBGU_MR]
        mov     r1, #0x50
        str     r1, [r0, #DBGU_CR]
        ldr     r0, =AIC
        ldr     r1, =sys_isr
        str     r1, [r0, #AIC_SVR + 4]
        mov     r1, #0
        str     r1, [r0, #AIC_SMR + 4]
        mov     r1, #2
        str     r1, [r0, #AIC_IECR]
        ldr     r0, =mode
        ldr     r0, [r0]
        cmp     r0, #0
        bne     ticking
        ldr     r0, =PIT
        ldr     r1, =8255 | PITEN
        str     r1, [r0, #PIT_MR]
        ldr     r0, =repeats
        ldr     r0, [r0]
        cmp     r0, #0
        ldrne   r0, =DBGU
        movne   r1, #TXRDY
        strne   r1, [r0, #DBGU_IER]
        msr     cpsr_c, #0x53
        ldr     r0, =DBGU
echo:   ldr     r1, [r0, #DBGU_CSR]
        tst     r1, #RXRDY
        beq     echo
        ldr     r2, [r0, #DBGU_RHR]
1:      ldr     r1, [r0, #DBGU_CSR]
        tst     r1, #TXRDY
        beq     1b
        str     r2, [r0, #DBGU_THR]
        b       echo
ticking:
        ldr     r0, =PIT
        ldr     r1, =82 | PITEN | PITIEN
        str     r1, [r0, #PIT_MR]
        msr     cpsr_c, #0x53
compute:
        add     r4, r4, #1
        eor     r5, r4, r5, ror #3
        add     r6, r6, r5
        b       compute
endfunction entry

@ The interrupt entry: handler from the controller, called in supervisor mode.
function irq_entry
        sub     lr, lr, #4
        stmfd   sp!, {lr}
        mrs     lr, spsr
        stmfd   sp!, {r0, lr}
        ldr     lr, =AIC
        ldr     r0, [lr, #AIC_IVR]
        str     lr, [lr, #AIC_IVR]
        msr     cpsr_c, #0x13
        stmfd   sp!, {r1-r3, r12, lr}
        blx     r0
        ldmia   sp!, {r1-r3, r12, lr}
        msr     cpsr_c, #0x92
        ldr     lr, =AIC
        str     lr, [lr, #AIC_EOICR]
        ldmia   sp!, {r0, lr}
        msr     spsr_cxsf, lr
        ldmia   sp!, {pc}^
endfunction irq_entry

@ System interrupt: counts timer ticks, sends the next character of the message.
function sys_isr
        ldr     r0, =PIT
        ldr     r1, [r0, #PIT_SR]
        tst     r1, #1
        beq     1f
        ldr     r1, [r0, #PIT_PIVR]
        ldr     r0, =ticks
        ldr     r1, [r0]
        add     r1, r1, #1
        str     r1, [r0]
1:      ldr     r0, =DBGU
        ldr     r1, [r0, #DBGU_IMR]
        ldr     r2, [r0, #DBGU_CSR]
        and     r1, r1, r2
        tst     r1, #TXRDY
        bxeq    lr
        ldr     r3, =cursor
        ldr     r1, [r3]
        ldrb    r2, [r1], #1
        cmp     r2, #0
        bne     2f
        ldr     r12, =repeats
        ldr     r2, [r12]
        subs    r2, r2, #1
        str     r2, [r12]
        moveq   r2, #TXRDY
        streq   r2, [r0, #DBGU_IDR]
        bxeq    lr
        ldr     r1, =message
        ldrb    r2, [r1], #1
2:      str     r2, [r0, #DBGU_THR]
        str     r1, [r3]
        bx      lr
endfunction sys_isr

        .data
        .global mode, repeats, ticks
mode:   .word   0
repeats: .word  3
cursor: .word   message
ticks:  .word   0
message:
        .asciz  "The quick brown fox jumps over the lazy dog 0123456789\n\r"
