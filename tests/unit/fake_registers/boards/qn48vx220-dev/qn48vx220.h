#pragma once
// Native stand-in for the chip header: the blocks the USB device core uses, on the test's bus.
#include "boards/qn48vx220-dev/regs_pmc.h"
#include "boards/qn48vx220-dev/regs_udp.h"

extern "C" {
extern QN48S_PMC qn48_pmc;
extern QN48S_UDP qn48_udp;
}

inline constexpr QN48PS_PMC PMC = &qn48_pmc;
inline constexpr QN48PS_UDP UDP = &qn48_udp;

inline constexpr unsigned ID_UDP = 10;
