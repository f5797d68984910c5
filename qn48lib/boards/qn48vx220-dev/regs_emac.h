#pragma once
// Ethernet MAC: control, status, descriptor lists, PHY management, station address.
#include <stddef.h>
#include "boards/qn48vx220-dev/regs.h"

struct QN48S_EMAC {
  reg32 EMAC_NCR;    // 0x00 network control
  reg32 EMAC_NCFGR;  // 0x04 network configuration
  reg32 EMAC_NSR;    // 0x08 network status
  reg_gap<8> gap0c;
  reg32 EMAC_TSR;    // 0x14 transmit status (write 1 to clear)
  reg32 EMAC_RBQP;   // 0x18 receive descriptor list
  reg32 EMAC_TBQP;   // 0x1C transmit descriptor list
  reg32 EMAC_RSR;    // 0x20 receive status (write 1 to clear)
  reg32 EMAC_ISR;    // 0x24 interrupt status (cleared by reading)
  reg32 EMAC_IER;    // 0x28 interrupt enable
  reg32 EMAC_IDR;    // 0x2C interrupt disable
  reg32 EMAC_IMR;    // 0x30 interrupt mask
  reg32 EMAC_MAN;    // 0x34 PHY management frame
  reg_gap<0x60> gap38;
  reg32 EMAC_SA1B;   // 0x98 station address, bytes 0-3
  reg32 EMAC_SA1T;   // 0x9C station address, bytes 4-5
  reg_gap<0x20> gapa0;
  reg32 EMAC_USRIO;  // 0xC0 RMII and reference clock
};
using QN48PS_EMAC = QN48S_EMAC *;

static_assert(offsetof(QN48S_EMAC, EMAC_TSR) == 0x14);
static_assert(offsetof(QN48S_EMAC, EMAC_MAN) == 0x34);
static_assert(offsetof(QN48S_EMAC, EMAC_SA1B) == 0x98);
static_assert(offsetof(QN48S_EMAC, EMAC_USRIO) == 0xC0);

// EMAC_NCR bits.
inline constexpr uint32_t EMAC_NCR_RE = 1u << 2;       // receive enable
inline constexpr uint32_t EMAC_NCR_TE = 1u << 3;       // transmit enable
inline constexpr uint32_t EMAC_NCR_MPE = 1u << 4;      // management port enable
inline constexpr uint32_t EMAC_NCR_CLRSTAT = 1u << 5;  // clear statistics registers
inline constexpr uint32_t EMAC_NCR_WESTAT = 1u << 7;   // statistics write enable
inline constexpr uint32_t EMAC_NCR_TSTART = 1u << 9;   // start transmission
// EMAC_NCFGR bits.
inline constexpr uint32_t EMAC_NCFGR_SPD = 1u << 0;
inline constexpr uint32_t EMAC_NCFGR_FD = 1u << 1;
inline constexpr uint32_t EMAC_NCFGR_CAF = 1u << 4;
inline constexpr uint32_t EMAC_NCFGR_NBC = 1u << 5;
inline constexpr uint32_t EMAC_NCFGR_CLK_SHIFT = 10;
inline constexpr uint32_t EMAC_NCFGR_CLK = 3u << EMAC_NCFGR_CLK_SHIFT;
inline constexpr uint32_t EMAC_NCFGR_PAE = 1u << 13;
inline constexpr uint32_t EMAC_NCFGR_DRFCS = 1u << 17;
// EMAC_NSR bits.
inline constexpr uint32_t EMAC_NSR_IDLE = 1u << 2;
// EMAC_TSR bits.
inline constexpr uint32_t EMAC_TSR_COL = 1u << 1;
inline constexpr uint32_t EMAC_TSR_RLE = 1u << 2;
inline constexpr uint32_t EMAC_TSR_BEX = 1u << 4;
inline constexpr uint32_t EMAC_TSR_COMP = 1u << 5;
inline constexpr uint32_t EMAC_TSR_UND = 1u << 6;
// EMAC_RSR bits.
inline constexpr uint32_t EMAC_RSR_BNA = 1u << 0;
inline constexpr uint32_t EMAC_RSR_REC = 1u << 1;
inline constexpr uint32_t EMAC_RSR_OVR = 1u << 2;
// EMAC_ISR / IER / IDR / IMR bits.
inline constexpr uint32_t EMAC_INT_RCOMP = 1u << 1;
inline constexpr uint32_t EMAC_INT_RXUBR = 1u << 2;
inline constexpr uint32_t EMAC_INT_TUND = 1u << 4;
inline constexpr uint32_t EMAC_INT_RLE = 1u << 5;
inline constexpr uint32_t EMAC_INT_TXERR = 1u << 6;
inline constexpr uint32_t EMAC_INT_TCOMP = 1u << 7;
inline constexpr uint32_t EMAC_INT_ROVR = 1u << 10;
inline constexpr uint32_t EMAC_INT_HRESP = 1u << 11;
// EMAC_USRIO bits.
inline constexpr uint32_t EMAC_USRIO_RMII = 1u << 0;
inline constexpr uint32_t EMAC_USRIO_CLKEN = 1u << 1;
