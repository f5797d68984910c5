#pragma once
// Native stand-in for the chip header: the blocks the ISO 7816 layer uses, on the fake card
// bench's bus.
#include "boards/qn48vx220-dev/regs_pio.h"
#include "boards/qn48vx220-dev/regs_pmc.h"
#include "boards/qn48vx220-dev/regs_usart.h"

extern "C" {
extern QN48S_PMC qn48_pmc;
extern QN48S_PIO qn48_pioa;
extern QN48S_PIO qn48_piob;
extern QN48S_USART qn48_usart0;
}

inline constexpr QN48PS_PMC PMC = &qn48_pmc;
inline constexpr QN48PS_PIO PIOA = &qn48_pioa;
inline constexpr QN48PS_PIO PIOB = &qn48_piob;
inline constexpr QN48PS_USART USART0 = &qn48_usart0;

inline constexpr unsigned ID_PIOA = 2;
inline constexpr unsigned ID_PIOB = 3;
inline constexpr unsigned ID_US0 = 6;
