/*
 * Gives drivers typed access to the chip's peripherals. The register block types come from the
 * included headers; the objects declared here are only symbols whose addresses the linker script
 * supplies, and the constant pointers wrap those symbols. A driver reaches a register through a
 * pointer, such as PMC->PMC_PCER, and uses the matching identifier for the peripheral's clock bit
 * and interrupt source. Nothing here touches hardware.
 */
#pragma once
// The QN48VX220 chip: register blocks, their instances and the peripheral identifiers.
// Each instance is placed at its address by peripherals.ld.
#include "boards/qn48vx220-dev/regs_aic.h"
#include "boards/qn48vx220-dev/regs_dbgu.h"
#include "boards/qn48vx220-dev/regs_emac.h"
#include "boards/qn48vx220-dev/regs_matrix.h"
#include "boards/qn48vx220-dev/regs_mci.h"
#include "boards/qn48vx220-dev/regs_pio.h"
#include "boards/qn48vx220-dev/regs_pit.h"
#include "boards/qn48vx220-dev/regs_pmc.h"
#include "boards/qn48vx220-dev/regs_rstc.h"
#include "boards/qn48vx220-dev/regs_rttc.h"
#include "boards/qn48vx220-dev/regs_sdramc.h"
#include "boards/qn48vx220-dev/regs_smc.h"
#include "boards/qn48vx220-dev/regs_spi.h"
#include "boards/qn48vx220-dev/regs_tc.h"
#include "boards/qn48vx220-dev/regs_twi.h"
#include "boards/qn48vx220-dev/regs_udp.h"
#include "boards/qn48vx220-dev/regs_usart.h"
#include "boards/qn48vx220-dev/regs_wdt.h"

extern "C" {
// These names must match the symbols in peripherals.ld exactly, or any code that uses them fails
// to link.
extern QN48S_AIC qn48_aic;
extern QN48S_DBGU qn48_dbgu;
extern QN48S_EMAC qn48_emac;
// The symbol marks the start of the block, 0x100 bytes below MATRIX_MRCR, the first register the
// type names.
extern QN48S_MATRIX qn48_matrix;
extern QN48S_MCI qn48_mci;
extern QN48S_PIO qn48_pioa;
extern QN48S_PIO qn48_piob;
extern QN48S_PIO qn48_pioc;
extern QN48S_PIT qn48_pit;
extern QN48S_PMC qn48_pmc;
extern QN48S_RSTC qn48_rstc;
extern QN48S_RTTC qn48_rttc;
extern QN48S_SDRAMC qn48_sdramc;
extern QN48S_SMC qn48_smc;
extern QN48S_SPI qn48_spi0;
extern QN48S_TC qn48_tc0;
extern QN48S_TWI qn48_twi;
extern QN48S_UDP qn48_udp;
extern QN48S_USART qn48_usart0;
extern QN48S_WDT qn48_wdt;
}

// Taking a symbol's address keeps these pointers constant expressions, which a cast from an
// integer address would not be. Volatile access comes from the reg32 members, not from the
// pointers.
inline constexpr QN48PS_AIC AIC = &qn48_aic;
inline constexpr QN48PS_DBGU DBGU = &qn48_dbgu;
inline constexpr QN48PS_EMAC EMAC = &qn48_emac;
inline constexpr QN48PS_MATRIX MATRIX = &qn48_matrix;
inline constexpr QN48PS_MCI MCI = &qn48_mci;
inline constexpr QN48PS_PIO PIOA = &qn48_pioa;
inline constexpr QN48PS_PIO PIOB = &qn48_piob;
inline constexpr QN48PS_PIO PIOC = &qn48_pioc;
inline constexpr QN48PS_PIT PIT = &qn48_pit;
inline constexpr QN48PS_PMC PMC = &qn48_pmc;
inline constexpr QN48PS_RSTC RSTC = &qn48_rstc;
inline constexpr QN48PS_RTTC RTTC = &qn48_rttc;
inline constexpr QN48PS_SDRAMC SDRAMC = &qn48_sdramc;
inline constexpr QN48PS_SMC SMC = &qn48_smc;
inline constexpr QN48PS_SPI SPI0 = &qn48_spi0;
inline constexpr QN48PS_TC TC0 = &qn48_tc0;
inline constexpr QN48PS_TWI TWI = &qn48_twi;
inline constexpr QN48PS_UDP UDP = &qn48_udp;
inline constexpr QN48PS_USART USART0 = &qn48_usart0;
inline constexpr QN48PS_WDT WDT = &qn48_wdt;

// Peripheral identifiers: interrupt source numbers and clock-enable bits.
inline constexpr unsigned ID_SYS = 1;
// An identifier is a bit number, not a mask: PIOA's clock is 1u << 2, or 0x4, in PMC_PCER.
inline constexpr unsigned ID_PIOA = 2;
inline constexpr unsigned ID_PIOB = 3;
inline constexpr unsigned ID_PIOC = 4;
inline constexpr unsigned ID_US0 = 6;
inline constexpr unsigned ID_MCI = 9;
inline constexpr unsigned ID_UDP = 10;
inline constexpr unsigned ID_TWI = 11;
inline constexpr unsigned ID_SPI0 = 12;
inline constexpr unsigned ID_TC0 = 17;
// Stays below AIC_SOURCES (32), so it can index AIC_SMR and AIC_SVR and shift within a 32-bit
// register.
inline constexpr unsigned ID_EMAC = 21;

// Memory map.
inline constexpr uint32_t SRAM0_ADDR = 0x00200000;
inline constexpr uint32_t SRAM1_ADDR = 0x00300000;
inline constexpr uint32_t NORFLASH_ADDR = 0x10000000;
// Usable as memory only once chip select 1 is assigned to the SDRAM and the device is started, as
// BOARD_ConfigureSdram does.
inline constexpr uint32_t SDRAM_ADDR = 0x20000000;
