#pragma once
// USB device port: six endpoints, 64-byte banks; endpoints 0 and 3 single-bank.
#include <stddef.h>
#include "boards/qn48vx220-dev/regs.h"

inline constexpr unsigned UDP_NUM_ENDPOINTS = 6;

struct QN48S_UDP {
  reg_gap<4> gap00;
  reg32 UDP_GLB_STAT;                   // 0x04 global state
  reg32 UDP_FADDR;                      // 0x08 function address
  reg_gap<4> gap0c;
  reg32 UDP_IER;                        // 0x10 interrupt enable
  reg32 UDP_IDR;                        // 0x14 interrupt disable
  reg32 UDP_IMR;                        // 0x18 interrupt mask
  reg32 UDP_ISR;                        // 0x1C interrupt status
  reg32 UDP_ICR;                        // 0x20 interrupt clear
  reg_gap<4> gap24;
  reg32 UDP_RST_EP;                     // 0x28 endpoint reset
  reg_gap<4> gap2c;
  reg32 UDP_CSR[UDP_NUM_ENDPOINTS];     // 0x30 endpoint control and status
  reg_gap<8> gap48;
  reg32 UDP_FDR[UDP_NUM_ENDPOINTS];     // 0x50 endpoint FIFO data, one byte per access
  reg_gap<12> gap68;
  reg32 UDP_TXVC;                       // 0x74 transceiver control
};
using QN48PS_UDP = QN48S_UDP *;

static_assert(offsetof(QN48S_UDP, UDP_GLB_STAT) == 0x04);
static_assert(offsetof(QN48S_UDP, UDP_IER) == 0x10);
static_assert(offsetof(QN48S_UDP, UDP_ICR) == 0x20);
static_assert(offsetof(QN48S_UDP, UDP_RST_EP) == 0x28);
static_assert(offsetof(QN48S_UDP, UDP_CSR) == 0x30);
static_assert(offsetof(QN48S_UDP, UDP_FDR) == 0x50);
static_assert(offsetof(QN48S_UDP, UDP_TXVC) == 0x74);

// UDP_GLB_STAT bits.
inline constexpr uint32_t UDP_GLB_STAT_FADDEN = 1u << 0;  // address enabled
inline constexpr uint32_t UDP_GLB_STAT_CONFG = 1u << 1;   // configured
inline constexpr uint32_t UDP_GLB_STAT_ESR = 1u << 2;     // send resume

// UDP_FADDR fields.
inline constexpr uint32_t UDP_FADDR_FADD = 0x7F;
inline constexpr uint32_t UDP_FADDR_FEN = 1u << 8;        // function enable

// UDP_IER .. UDP_ICR bits beside the endpoint bits 0 to 5.
inline constexpr uint32_t UDP_IT_ENDPOINTS = (1u << UDP_NUM_ENDPOINTS) - 1;
inline constexpr uint32_t UDP_IT_RXSUSP = 1u << 8;        // suspend
inline constexpr uint32_t UDP_IT_RXRSM = 1u << 9;         // end of resume
inline constexpr uint32_t UDP_IT_ENDBUSRES = 1u << 12;    // end of bus reset
inline constexpr uint32_t UDP_IT_WAKEUP = 1u << 13;       // wake-up

// UDP_CSR bits.
inline constexpr uint32_t UDP_CSR_TXCOMP = 1u << 0;
inline constexpr uint32_t UDP_CSR_RX_DATA_BK0 = 1u << 1;
inline constexpr uint32_t UDP_CSR_RXSETUP = 1u << 2;
inline constexpr uint32_t UDP_CSR_STALLSENT = 1u << 3;
inline constexpr uint32_t UDP_CSR_TXPKTRDY = 1u << 4;
inline constexpr uint32_t UDP_CSR_FORCESTALL = 1u << 5;
inline constexpr uint32_t UDP_CSR_RX_DATA_BK1 = 1u << 6;
inline constexpr uint32_t UDP_CSR_DIR = 1u << 7;
inline constexpr uint32_t UDP_CSR_EPTYPE = 7u << 8;       // 0: control
inline constexpr unsigned UDP_CSR_EPTYPE_SHIFT = 8;
inline constexpr unsigned UDP_CSR_EPTYPE_DIR_SHIFT = 10;  // IN bit inside EPTYPE
inline constexpr uint32_t UDP_CSR_EPEDS = 1u << 15;       // endpoint enabled
inline constexpr unsigned UDP_CSR_RXBYTECNT_SHIFT = 16;
inline constexpr uint32_t UDP_CSR_RXBYTECNT = 0x7FFu << UDP_CSR_RXBYTECNT_SHIFT;

// UDP_TXVC bits.
inline constexpr uint32_t UDP_TXVC_TXVDIS = 1u << 8;      // transceiver disabled
inline constexpr uint32_t UDP_TXVC_PUON = 1u << 9;        // pull-up on
