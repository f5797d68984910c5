/* Exception vectors, interrupt entry and reset entry, shared by every memory layout. */

        .syntax unified
        .arm

        .equ    IRQ_STACK_BYTES, 96     /* IRQ_STACK_BYTES of board.h */

        /* Interrupt controller registers, reached from a base register holding 0:
           0xFFFFF100 and 0xFFFFF130 are 0 - 0xF00 and 0 - 0xED0. */
        .equ    AIC_IVR_FROM_0, -0xF00
        .equ    AIC_EOICR_FROM_0, -0xED0

        /* Control byte of the current program status register. */
        .equ    PSR_IRQ_MASKED, 0xD2    /* IRQ mode, IRQ and FIQ masked */
        .equ    PSR_SVC_FIQ_MASKED, 0x53 /* supervisor, IRQ enabled, FIQ masked */
        .equ    PSR_SVC_UNMASKED, 0x13  /* supervisor, IRQ and FIQ enabled */
        .equ    PSR_IRQ_IRQ_MASKED, 0x92 /* IRQ mode, IRQ masked, FIQ enabled */

/* Vector table and interrupt entry: 0x70 bytes at the start of SRAM bank 0's image. */
        .section .vectors, "ax", %progbits
        .global resetVector, undefVector, swiVector, prefetchAbortVector
        .global dataAbortVector, reservedVector, irqVector, fiqVector, fiqHandler
        .global irqHandler

resetVector:            ldr     pc, resetAddress
undefVector:            b       undefVector
swiVector:              b       swiVector
prefetchAbortVector:    b       prefetchAbortVector
dataAbortVector:        b       dataAbortVector
reservedVector:         b       reservedVector
irqVector:              b       irqHandler
fiqVector:
fiqHandler:             b       fiqHandler

/* Calls the handler that the interrupt controller delivers in AIC_IVR, in supervisor mode
   with interrupts enabled and the stack 8-byte aligned. Keeps the return address, r0 and
   the saved status on the IRQ stack (12 bytes per level), r1-r3, r12 and lr (and r4, which
   holds the alignment step) on the supervisor stack. lr_irq holds 0 from the AIC access on
   entry to the end-of-interrupt write: an interrupt nested in the handler leaves it so. */
irqHandler:
        sub     lr, lr, #4
        stmfd   sp!, {r0, lr}                   /* r0, return address */
        mrs     r0, spsr
        stmfd   sp!, {r0}                       /* interrupted status */
        mov     lr, #0
        ldr     r0, [lr, #AIC_IVR_FROM_0]       /* handler of the active source */
        str     lr, [lr, #AIC_IVR_FROM_0]

        msr     CPSR_c, #PSR_SVC_UNMASKED
        stmfd   sp!, {r1-r4, r12, lr}
        and     r4, sp, #4                      /* 4 when the stack is not 8-byte aligned */
        sub     sp, sp, r4
        blx     r0
        add     sp, sp, r4
        ldmfd   sp!, {r1-r4, r12, lr}
        msr     CPSR_c, #PSR_IRQ_IRQ_MASKED

        str     lr, [lr, #AIC_EOICR_FROM_0]
        ldmfd   sp!, {r0}
        msr     SPSR_cxsf, r0
        ldmfd   sp!, {r0, pc}^

resetAddress:           .word   resetHandler

/* Reset entry: relocation, LowLevelInit, data, zero area, stacks, main. */
        .section .cstartup, "ax", %progbits
        .global resetHandler, entry
        .type   resetHandler, %function
resetHandler:
entry:
        ldr     pc, =atLinkAddress              /* continue at the link address */
atLinkAddress:
        ldr     r4, =_efixed                    /* load pointer of the relocated sections */
        ldr     r0, =_sprerelocate
        ldr     r1, =_eprerelocate
        bl      copyWords

        ldr     sp, =_sstack
        stmfd   sp!, {r4, r5}                   /* load pointer, with a pad for alignment */
        ldr     r0, =LowLevelInit
        blx     r0
        ldmfd   sp!, {r4, r5}

        ldr     r0, =_spostrelocate
        ldr     r1, =_epostrelocate
        bl      copyWords

        ldr     r0, =_szero
        ldr     r1, =_ezero
        mov     r2, #0
clearZero:
        cmp     r0, r1
        strlo   r2, [r0], #4
        blo     clearZero

        msr     CPSR_c, #PSR_IRQ_MASKED
        ldr     sp, =_sstack
        msr     CPSR_c, #PSR_SVC_FIQ_MASKED
        ldr     sp, =_sstack - IRQ_STACK_BYTES
        ldr     r0, =main
        blx     r0
mainReturned:
        b       mainReturned

/* Copies words from r4 (advanced) to [r0, r1). */
copyWords:
        cmp     r0, r1
        ldrlo   r2, [r4], #4
        strlo   r2, [r0], #4
        blo     copyWords
        bx      lr

        .size   resetHandler, . - resetHandler
        .ltorg
