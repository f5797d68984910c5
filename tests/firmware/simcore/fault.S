@ Image in SRAM bank 0 that reads a register no model has: the run ends in a fault.
#include "regs.inc"
        .arm
        .text
function entry
        ldr     r0, =AIC + 0x1F0
        ldr     r0, [r0]
idle:   b       idle
endfunction entry
