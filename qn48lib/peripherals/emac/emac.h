#pragma once
// Ethernet MAC driver: two descriptor rings in memory, polled reception, queued
// transmission reclaimed by the interrupt routine, PHY management (MDIO).
#include "boards/qn48vx220-dev/qn48vx220.h"

inline constexpr unsigned EMAC_RX_RING_SIZE = 16;
inline constexpr unsigned EMAC_TX_RING_SIZE = 8;
inline constexpr unsigned EMAC_RX_UNIT_SIZE = 128;
inline constexpr unsigned EMAC_TX_UNIT_SIZE = 1518;

// EMAC_Poll results.
inline constexpr unsigned char EMAC_RX_FRAME_READY = 0;
inline constexpr unsigned char EMAC_RX_EMPTY = 1;
inline constexpr unsigned char EMAC_RX_TOO_SMALL = 2;
// EMAC_Send results.
inline constexpr unsigned char EMAC_TX_QUEUED = 0;
inline constexpr unsigned char EMAC_TX_RING_FULL = 1;
inline constexpr unsigned char EMAC_TX_TOO_LONG = 2;

// Receive descriptor: addr bit 0 ownership (1 = filled, software's), bit 1 wrap;
// status bits 11-0 length, 14 start of frame, 15 end of frame.
struct EmacRxTDescriptor {
  unsigned int addr;
  unsigned int status;
};
// Transmit descriptor: status bits 11-0 length, 15 last buffer, 30 wrap, 31 used.
struct EmacTxTDescriptor {
  unsigned int addr;
  unsigned int status;
};

typedef void (*EMAC_TxCallback)(unsigned int status);
typedef void (*EMAC_RxCallback)(unsigned int status);
typedef void (*EMAC_WakeupCallback)(void);

struct alignas(8) RxTd {
  EmacRxTDescriptor td[EMAC_RX_RING_SIZE];
  EMAC_RxCallback rxCb;
  unsigned short idx;  // oldest descriptor not yet given back; the next frame starts here
};

struct alignas(8) TxTd {
  EmacTxTDescriptor td[EMAC_TX_RING_SIZE];
  EMAC_TxCallback txCb[EMAC_TX_RING_SIZE];
  EMAC_WakeupCallback wakeupCb;
  unsigned short wakeupThreshold;
  unsigned short head;  // next descriptor to fill
  unsigned short tail;  // oldest queued descriptor not yet reclaimed
};

struct EmacStats {
  unsigned int tx_packets;
  unsigned int tx_comp;
  unsigned int tx_errors;
  unsigned int collisions;
  unsigned int tx_exausts;
  unsigned int tx_underruns;
  unsigned int rx_packets;
  unsigned int rx_eof;
  unsigned int rx_ovrs;
  unsigned int rx_bnas;
};

extern "C" {
void EMAC_Init(unsigned char id, const unsigned char *pMacAddress, unsigned char enableCAF,
               unsigned char enableNBC);
void EMAC_Handler(void);
unsigned char EMAC_Poll(unsigned char *pFrame, unsigned int frameSize, unsigned int *pRcvSize);
unsigned char EMAC_Send(void *pBuffer, unsigned int size, EMAC_TxCallback fEMAC_TxCallback);
void EMAC_GetStatistics(EmacStats *pStats, unsigned char reset);

unsigned char EMAC_SetMdcClock(unsigned int mck);
void EMAC_EnableMdio(void);
void EMAC_DisableMdio(void);
unsigned char EMAC_ReadPhy(unsigned char PhyAddress, unsigned char Address, unsigned int *pValue,
                           unsigned int retry);
unsigned char EMAC_WritePhy(unsigned char PhyAddress, unsigned char Address, unsigned int Value,
                            unsigned int retry);
void EMAC_EnableRMII(void);
void EMAC_SetLinkSpeed(unsigned char speed, unsigned char fullduplex);
}
