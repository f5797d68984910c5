@ Image in SRAM bank 0: an entry that sets the stacks and idles, and small routines
@ that the core's tests call by name.
#include "regs.inc"
        .arm
        vectors entry, b irq_trap

        .text
function entry
        msr     cpsr_c, #0xD2
        ldr     sp, =0x304000
        msr     cpsr_c, #0xD1
        ldr     sp, =0x303F00
        msr     cpsr_c, #0xD3
        ldr     sp, =0x303E00
idle:   b       idle
endfunction entry

@ Interrupts land here and idle, for the test to look at the registers.
function irq_trap
        b       irq_trap
endfunction irq_trap

function read_word
        ldr     r0, [r0]
        bx      lr
endfunction read_word

function write_word
        str     r1, [r0]
        bx      lr
endfunction write_word

function read_byte
        ldrb    r0, [r0]
        bx      lr
endfunction read_byte

function write_half
        strh    r1, [r0]
        bx      lr
endfunction write_half

function read_half
        ldrh    r0, [r0]
        bx      lr
endfunction read_half

function write_byte
        strb    r1, [r0]
        bx      lr
endfunction write_byte

@ A range at r0 that shows memory holding code: runs that code, stores r1 at r0 + 0x100
@ (its target takes the write), loads r0 + 0x104 twice in the same block (the target
@ answers the first and switches back to memory) and, from the next block, runs the code
@ again. The code's two results and the two loads go to the words at r2.
function switch_probe
        push    {r4-r6, lr}
        mov     r4, r0
        mov     r5, r1
        mov     r6, r2
        blx     r4
        str     r0, [r6]
        str     r5, [r4, #0x100]
        ldr     r0, [r4, #0x104]
        ldr     r1, [r4, #0x104]
        str     r0, [r6, #4]
        str     r1, [r6, #8]
        b       1f              @ a new block: the memory is mapped again at its start
1:      blx     r4
        str     r0, [r6, #12]
        pop     {r4-r6, pc}
endfunction switch_probe

@ r0 + r1 + r2 + r3 + the two words on the stack
function sum6
        add     r0, r0, r1
        add     r0, r0, r2
        add     r0, r0, r3
        ldr     r1, [sp]
        add     r0, r0, r1
        ldr     r1, [sp, #4]
        add     r0, r0, r1
        bx      lr
endfunction sum6

@ Polls the word at r0 until one of the bits in r1 is set; returns the word.
function wait_bits
1:      ldr     r2, [r0]
        tst     r2, r1
        beq     1b
        mov     r0, r2
        bx      lr
endfunction wait_bits

@ wait_bits through a call whose frame is pushed and popped at each turn.
function wait_bits_called
        push    {lr}
1:      bl      bits_clear
        beq     1b
        mov     r0, r2
        pop     {pc}
endfunction wait_bits_called

@ Z set when none of the bits r1 is set in the word at r0 (left in r2).
function bits_clear
        push    {r4, lr}
        ldr     r2, [r0]
        str     r2, [r0]
        tst     r2, r1
        pop     {r4, pc}
endfunction bits_clear

@ Adds one to the word at r0 for ever; the registers are the same at each turn.
function bump_forever
1:      ldr     r2, [r0]
        add     r2, r2, #1
        str     r2, [r0]
        mov     r2, #0
        b       1b
endfunction bump_forever

@ r0 iterations of two instructions.
function spin
1:      subs    r0, r0, #1
        bne     1b
        bx      lr
endfunction spin

@ r0 iterations of five instructions of arithmetic.
function compute
        mov     r1, #0
        mov     r2, #0
1:      add     r2, r2, r0
        eor     r3, r2, r0, lsl #3
        add     r1, r3, r1
        subs    r0, r0, #1
        bne     1b
        mov     r0, r1
        bx      lr
endfunction compute

        control_bits_function

@ Maps SRAM bank 0, with the vectors, at 0, unmasks IRQ and FIQ and counts in r0 until
@ an interrupt comes.
function interruptible
        ldr     r1, =MATRIX_MRCR
        mov     r2, #3
        str     r2, [r1]
        msr     cpsr_c, #0x13
count:  add     r0, r0, #1
        b       count
endfunction interruptible

@ Runs the first word of SRAM bank 1, which holds the power-on pattern.
function run_unwritten
        ldr     r0, =0x300000
        bx      r0
endfunction run_unwritten

@ The SDRAM's start-up: its data lines on PIO C, chip select 1 to the controller, the
@ configuration, then NOP, the 200 us pause (0x10000 turns of `spin`: about 1 ms at
@ the loader's clocks), precharge, eight auto-refreshes, load mode and normal, each
@ command followed by a write to the memory.
function sdram_start
        push    {r4, lr}
        ldr     r0, =PIOC
        ldr     r1, =SDRAM_DATA_LINES
        str     r1, [r0, #PIO_ASR]
        str     r1, [r0, #PIO_PDR]
        ldr     r0, =EBI_CSA
        mov     r1, #2
        str     r1, [r0]
        ldr     r0, =SDRAMC
        ldr     r1, =0x96338379
        str     r1, [r0, #SDRAMC_CR]
        ldr     r2, =SDRAM
        mov     r3, #0
        mov     r1, #1
        str     r1, [r0, #SDRAMC_MR]
        str     r3, [r2]
        mov     r0, #0x10000
        bl      spin
        ldr     r0, =SDRAMC
        ldr     r2, =SDRAM
        mov     r3, #0
        mov     r1, #2
        str     r1, [r0, #SDRAMC_MR]
        str     r3, [r2]
        mov     r1, #4
        mov     r12, #1
1:      str     r1, [r0, #SDRAMC_MR]
        str     r12, [r2, r12, lsl #2]
        add     r12, r12, #1
        cmp     r12, #8
        bls     1b
        mov     r1, #3
        str     r1, [r0, #SDRAMC_MR]
        ldr     r3, =0xCAFEDEDE
        str     r3, [r2, #0x24]
        ldr     r1, =924
        str     r1, [r0, #SDRAMC_TR]
        mov     r1, #0
        str     r1, [r0, #SDRAMC_MR]
        str     r1, [r2]
        pop     {r4, pc}
endfunction sdram_start
