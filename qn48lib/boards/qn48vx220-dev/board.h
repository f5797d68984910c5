#pragma once
// The QN48VX220-DEV board: clocks, console and stack sizes.
#include "boards/qn48vx220-dev/qn48vx220.h"

inline constexpr const char *BOARD_NAME = "QN48VX220-DEV";

// Crystal 18.432 MHz; PLL A at 792.576 MHz gives the processor 396.288 MHz.
inline constexpr unsigned MAIN_OSCILLATOR_HZ = 18432000;
inline constexpr unsigned MASTER_CLOCK_HZ = 132096000;

inline constexpr unsigned CONSOLE_BAUDRATE = 115200;
inline constexpr unsigned CONSOLE_MODE = 0x800;  // no parity, normal channel mode

// Interrupt-mode stack below the top of the stack area; the supervisor stack follows it.
inline constexpr unsigned IRQ_STACK_BYTES = 96;
