/*
 * Moves Ethernet frames between callers and the MAC through two descriptor rings, where a bit in
 * each descriptor tells whether hardware or software holds its buffer. EMAC_Init builds both rings
 * and must run before any transfer. EMAC_Send copies a frame into the slot at head and starts the
 * transmitter; EMAC_Handler later runs the callbacks and advances tail. Reception is polled:
 * EMAC_Poll joins the 128-byte units of a frame in the caller's buffer and returns them to the
 * MAC. PHY registers are reached over the management port, which EMAC_EnableMdio must switch on
 * first.
 */
#include "peripherals/emac/emac.h"

#include <stdio.h>
#include <string.h>

#include "peripherals/emac/emac_diagnostics.h"
#include "utility/interrupts.h"
#include "utility/trace.h"

namespace {

constexpr unsigned int RX_OWNERSHIP = 1u << 0;
constexpr unsigned int RX_WRAP = 1u << 1;
// Strips the two flag bits that share the word with the buffer address; the buffers' alignment
// keeps those bits free.
constexpr unsigned int RX_ADDRESS = ~3u;
constexpr unsigned int RX_LENGTH = 0xFFF;
constexpr unsigned int RX_SOF = 1u << 14;
constexpr unsigned int RX_EOF = 1u << 15;

constexpr unsigned int TX_LENGTH = 0xFFF;
constexpr unsigned int TX_LAST = 1u << 15;
constexpr unsigned int TX_WRAP = 1u << 30;
constexpr unsigned int TX_USED = 1u << 31;

constexpr unsigned int RSR_ALL = EMAC_RSR_BNA | EMAC_RSR_REC | EMAC_RSR_OVR;
constexpr unsigned int TSR_ALL = 0x77;
// Receive complete is not among them, since EMAC_Poll finds frames by their ownership bits.
constexpr unsigned int INTERRUPTS = EMAC_INT_RXUBR | EMAC_INT_TUND | EMAC_INT_RLE |
                                    EMAC_INT_TXERR | EMAC_INT_TCOMP | EMAC_INT_ROVR |
                                    EMAC_INT_HRESP;

constexpr unsigned int MAN_WRITE = 0x50020000;
constexpr unsigned int MAN_READ = 0x60020000;
constexpr unsigned int MAN_PHY_SHIFT = 23;
constexpr unsigned int MAN_REG_SHIFT = 18;
constexpr unsigned int MAN_DATA = 0xFFFF;

// Highest master clock for each management clock divider code (/8, /16, /32, /64).
constexpr unsigned int MDC_LIMITS[] = {20000000, 40000000, 80000000, 160000000};

constexpr unsigned short rx_next(unsigned short i) { return (i + 1) % EMAC_RX_RING_SIZE; }
constexpr unsigned short tx_next(unsigned short i) { return (i + 1) % EMAC_TX_RING_SIZE; }
// The mask makes the difference wrap, which needs a power-of-two ring size: head 1 and tail 7 give
// 2, slots 7 and 0.
constexpr unsigned short tx_queued(unsigned short head, unsigned short tail) {
  return (head - tail) & (EMAC_TX_RING_SIZE - 1);
}
// One slot stays unused so that a full ring differs from an empty one: head 0, tail 0 gives 7
// free, and head 3, tail 4 gives 0.
constexpr unsigned short tx_free(unsigned short head, unsigned short tail) {
  return (tail - head - 1) & (EMAC_TX_RING_SIZE - 1);
}

}  // namespace

extern "C" {
RxTd rxTd;
TxTd txTd;
alignas(8) unsigned char pRxBuffer[EMAC_RX_RING_SIZE * EMAC_RX_UNIT_SIZE];
alignas(8) unsigned char pTxBuffer[EMAC_TX_RING_SIZE * EMAC_TX_UNIT_SIZE];
EmacStats EmacStatistics;
}

namespace {

// Gives descriptors from idx up to, not including, `end` back to the MAC.
void GiveBack(unsigned short end) {
  while (rxTd.idx != end) {
    // Only the ownership bit is cleared; the buffer address and the wrap mark in the same word
    // must survive.
    rxTd.td[rxTd.idx].addr &= ~RX_OWNERSHIP;
    rxTd.idx = rx_next(rxTd.idx);
  }
}

// The do-while visits the whole ring and leaves idx where it was. GiveBack could not do this,
// because an end equal to idx means nothing to return.
void GiveBackAll(void) {
  unsigned short i = rxTd.idx;
  do {
    rxTd.td[i].addr &= ~RX_OWNERSHIP;
    i = rx_next(i);
  } while (i != rxTd.idx);
}

// The end of a delivery, called last so that its console line is printed with the
// caller's frame already gone: the stacks are small.
[[gnu::noinline]] unsigned char Delivered(unsigned short first, unsigned short next,
                                          unsigned int length) {
  ETH_Diagnostic("packet %d-%d (%d)\n\r", first, next, length);
  return EMAC_RX_FRAME_READY;
}

// retry counts polls, not time: 3 gives up at the third busy poll, and 0 waits without limit.
unsigned char EMAC_WaitPhy(unsigned int retry) {
  unsigned int count = 0;
  while ((EMAC->EMAC_NSR & EMAC_NSR_IDLE) == 0) {
    if (retry != 0 && ++count >= retry) {
      printf("E: Wait PHY time out\n\r");
      return 0;
    }
  }
  return 1;
}

// One run of the interrupt routine's transmit part: counts, acknowledges and reclaims.
// An indication that finds nothing queued (a second completion seen after the first
// run had reclaimed both frames) is only counted and acknowledged.
void HandleTransmit(unsigned int tsr) {
  EmacStatistics.tx_comp++;
  unsigned int flags = EMAC_TSR_COMP;
  if ((tsr & EMAC_TSR_RLE) != 0) {
    EmacStatistics.tx_errors++;
    flags |= EMAC_TSR_RLE;
  }
  if ((tsr & EMAC_TSR_COL) != 0) {
    EmacStatistics.collisions++;
    flags |= EMAC_TSR_COL;
  }
  if ((tsr & EMAC_TSR_BEX) != 0) {
    EmacStatistics.tx_exausts++;
    flags |= EMAC_TSR_BEX;
  }
  if ((tsr & EMAC_TSR_UND) != 0) {
    EmacStatistics.tx_underruns++;
    flags |= EMAC_TSR_UND;
  }
  EMAC->EMAC_TSR = EMAC->EMAC_TSR | flags;
  while (tx_queued(txTd.head, txTd.tail) != 0) {
    // Frames leave in queue order, so the first one the MAC has not marked used ends the run.
    if ((txTd.td[txTd.tail].status & TX_USED) == 0) {
      break;
    }
    if (txTd.txCb[txTd.tail] != nullptr) {
      // All frames reclaimed in one run receive the same flags. tail still points at this slot, so
      // an EMAC_Send from inside the callback does not yet count it as free.
      txTd.txCb[txTd.tail](flags);
    }
    txTd.tail = tx_next(txTd.tail);
  }
}

}  // namespace

extern "C" void EMAC_Init(unsigned char id, const unsigned char *pMacAddress,
                          unsigned char enableCAF, unsigned char enableNBC) {
  // The peripheral clock comes first, as the register writes below depend on it.
  PMC->PMC_PCER = 1u << id;
  EMAC->EMAC_NCR = 0;
  EMAC->EMAC_IDR = 0xFFFFFFFF;
  rxTd.idx = 0;
  txTd.tail = 0;
  txTd.head = 0;
  for (unsigned i = 0; i < EMAC_RX_RING_SIZE; i++) {
    rxTd.td[i].addr = reinterpret_cast<unsigned int>(&pRxBuffer[i * EMAC_RX_UNIT_SIZE]) & RX_ADDRESS;
    rxTd.td[i].status = 0;
  }
  // Without the wrap mark the MAC would run on past the last descriptor into other memory.
  rxTd.td[EMAC_RX_RING_SIZE - 1].addr |= RX_WRAP;
  for (unsigned i = 0; i < EMAC_TX_RING_SIZE; i++) {
    txTd.td[i].addr = reinterpret_cast<unsigned int>(&pTxBuffer[i * EMAC_TX_UNIT_SIZE]);
    // Marked used, the slots hold nothing for the MAC to send and are free for EMAC_Send.
    txTd.td[i].status = TX_USED;
  }
  txTd.td[EMAC_TX_RING_SIZE - 1].status = TX_USED | TX_WRAP;
  // A null address leaves the address registers as they are. Bytes go in lowest first:
  // 02:11:22:33:44:55 becomes 0x33221102 and 0x5544. The cast keeps a fourth byte of 0x80 or more
  // from shifting into the sign bit.
  if (pMacAddress != nullptr) {
    EMAC->EMAC_SA1B = pMacAddress[0] | pMacAddress[1] << 8 | pMacAddress[2] << 16 |
                      static_cast<unsigned int>(pMacAddress[3]) << 24;
    EMAC->EMAC_SA1T = pMacAddress[4] | pMacAddress[5] << 8;
  }
  MemoryWritten();  // the descriptors, before the MAC reads them
  EMAC->EMAC_RBQP = reinterpret_cast<unsigned int>(rxTd.td);
  EMAC->EMAC_TBQP = reinterpret_cast<unsigned int>(txTd.td);
  EMAC->EMAC_NCR = EMAC_NCR_CLRSTAT;
  EMAC->EMAC_RSR = RSR_ALL;
  EMAC->EMAC_TSR = TSR_ALL;
  (void)EMAC->EMAC_ISR;
  set_bits(EMAC->EMAC_NCFGR, EMAC_NCFGR_PAE | EMAC_NCFGR_DRFCS);
  if (enableCAF == 1) {
    set_bits(EMAC->EMAC_NCFGR, EMAC_NCFGR_CAF);
  }
  if (enableNBC == 1) {
    set_bits(EMAC->EMAC_NCFGR, EMAC_NCFGR_NBC);
  }
  // Receiver and transmitter start only now, when the rings, their base addresses and the filter
  // settings are complete.
  set_bits(EMAC->EMAC_NCR, EMAC_NCR_RE | EMAC_NCR_TE | EMAC_NCR_WESTAT);
  EMAC->EMAC_IER = INTERRUPTS;
}

extern "C" void EMAC_Handler(void) {
  // Read once and kept, because reading this register clears it.
  const unsigned int isr = EMAC->EMAC_ISR;
  const unsigned int imr = EMAC->EMAC_IMR;
  const unsigned int rsr = EMAC->EMAC_RSR;
  const unsigned int tsr = EMAC->EMAC_TSR;
  const unsigned int pending = isr & imr;

  // The receive status is tested as well, since receive complete is not enabled as an interrupt
  // and would not show up in pending.
  if ((pending & EMAC_INT_RCOMP) != 0 || (rsr & EMAC_RSR_REC) != 0) {
    EmacStatistics.rx_packets++;
    unsigned int flags = EMAC_RSR_REC;
    if ((rsr & EMAC_RSR_OVR) != 0) {
      EmacStatistics.rx_ovrs++;
      flags |= EMAC_RSR_OVR;
    }
    if ((rsr & EMAC_RSR_BNA) != 0) {
      EmacStatistics.rx_bnas++;
      flags |= EMAC_RSR_BNA;
    }
    EMAC->EMAC_RSR = EMAC->EMAC_RSR | flags;
  }
  if ((pending & EMAC_INT_TCOMP) != 0 || (tsr & EMAC_TSR_COMP) != 0) {
    HandleTransmit(tsr);
  }
}

extern "C" unsigned char EMAC_Poll(unsigned char *pFrame, unsigned int frameSize,
                                   unsigned int *pRcvSize) {
  if (pFrame == nullptr) {
    printf("F: EMAC_Poll\n\r");
    TRACE_Halt();
  }
  *pRcvSize = 0;
  unsigned short cursor = rxTd.idx;
  bool gathering = false;
  unsigned int copied = 0;
  unsigned char *to = pFrame;
  // Stops at the first unit the MAC still holds. If a frame is only partly in, the result is
  // EMAC_RX_EMPTY and idx stays at its first unit, so the next call copies it again from the
  // start.
  while ((rxTd.td[cursor].addr & RX_OWNERSHIP) != 0) {
    const unsigned int status = rxTd.td[cursor].status;
    if ((status & RX_SOF) != 0) {
      // Units held from before this start belong to a frame that never ended; returning them also
      // moves idx to the new frame's first unit.
      GiveBack(cursor);
      gathering = true;
      copied = 0;
      to = pFrame;
    }
    const unsigned short next = rx_next(cursor);
    // A unit with no start of frame before it is a leftover and is dropped on its own.
    if (!gathering) {
      rxTd.td[cursor].addr &= ~RX_OWNERSHIP;
      rxTd.idx = next;
    } else if (next == rxTd.idx) {
      ETH_Diagnostic("I: no EOF (Invalid of buffers too small)\n\r");
      GiveBackAll();
      return EMAC_RX_EMPTY;
    } else {
      unsigned short n = EMAC_RX_UNIT_SIZE;
      // copied never exceeds frameSize, so the subtraction cannot wrap. With frameSize 200 the
      // units contribute 128, 72 and then 0 bytes.
      if (frameSize - copied < n) {
        n = static_cast<unsigned short>(frameSize - copied);
      }
      // Whole units are copied, so bytes beyond the frame's length may be written to pFrame,
      // though never beyond frameSize.
      memcpy(to, reinterpret_cast<const void *>(rxTd.td[cursor].addr & RX_ADDRESS), n);
      copied += n;
      to += n;
      if ((status & RX_EOF) != 0) {
        const unsigned int length = status & RX_LENGTH;
        *pRcvSize = length;
        // The caller learns the needed length from pRcvSize, but the frame is given back and
        // cannot be fetched again with a larger buffer.
        if (copied < length) {
          printf("size req %d size allocated %d\n\r", length, frameSize);
          GiveBack(next);
          return EMAC_RX_TOO_SMALL;
        }
        // Saved before GiveBack moves idx.
        const unsigned short first = rxTd.idx;
        GiveBack(next);
        EmacStatistics.rx_packets++;
        return Delivered(first, next, length);
      }
    }
    cursor = next;
  }
  return EMAC_RX_EMPTY;
}

extern "C" unsigned char EMAC_Send(void *pBuffer, unsigned int size,
                                   EMAC_TxCallback fEMAC_TxCallback) {
  if (size > EMAC_TX_UNIT_SIZE) {
    LOG_ERROR("EMAC driver does not split send packets.");
    printf(" It can send %d bytes max in one packet (%d bytes requested)\n\r",
           EMAC_TX_UNIT_SIZE, size);
    return EMAC_TX_TOO_LONG;
  }
  if (tx_free(txTd.head, txTd.tail) == 0) {
    return EMAC_TX_RING_FULL;
  }
  EmacTxTDescriptor &td = txTd.td[txTd.head];
  if ((td.status & TX_USED) == 0) {
    LOG_FATAL("Buffer is still under EMAC control\n\r");
  }
  // With a null pBuffer the slot is still queued, and size bytes go out from its buffer as they
  // stand.
  if (pBuffer != nullptr && size != 0) {
    memcpy(reinterpret_cast<void *>(td.addr), pBuffer, size);
  }
  txTd.txCb[txTd.head] = fEMAC_TxCallback;
  unsigned int status = (size & TX_LENGTH) | TX_LAST;
  // The status word is rewritten whole, so the last slot needs its wrap mark again.
  if (txTd.head == EMAC_TX_RING_SIZE - 1) {
    status |= TX_WRAP;
  }
  // This clears the used bit and hands the slot to the MAC, so the data and the callback must be
  // in place before it.
  td.status = status;
  txTd.head = tx_next(txTd.head);
  EmacStatistics.tx_packets++;
  MemoryWritten();  // the descriptors, before the MAC reads them
  set_bits(EMAC->EMAC_NCR, EMAC_NCR_TSTART);
  return EMAC_TX_QUEUED;
}

// The counters are the driver's own, so reception and transmission keep running: a
// transmitter switched off would go back to the first descriptor, away from the ring's
// head. Only the clear-statistics bit is pulsed; statistics writes and the management
// port end up off.
extern "C" void EMAC_GetStatistics(EmacStats *pStats, unsigned char reset) {
  if (pStats == nullptr) {
    return;
  }
  const unsigned int running = EMAC->EMAC_NCR & (EMAC_NCR_RE | EMAC_NCR_TE);
  *pStats = EmacStatistics;
  if (reset != 0) {
    EmacStatistics = EmacStats{};
    EMAC->EMAC_NCR = running | EMAC_NCR_CLRSTAT;
  }
  // Written without the clear bit, which ends the pulse.
  EMAC->EMAC_NCR = running;
}

// The first limit not below mck is taken, keeping the management clock at 2.5 MHz or less: 133 MHz
// gets code 3, /64, about 2.08 MHz. Above 160 MHz the divider stays unchanged and the result is 0.
extern "C" unsigned char EMAC_SetMdcClock(unsigned int mck) {
  for (unsigned int code = 0; code < sizeof MDC_LIMITS / sizeof MDC_LIMITS[0]; code++) {
    if (mck <= MDC_LIMITS[code]) {
      EMAC->EMAC_NCFGR = (EMAC->EMAC_NCFGR & ~EMAC_NCFGR_CLK) | code << EMAC_NCFGR_CLK_SHIFT;
      return 1;
    }
  }
  printf("E: No valid MDC clock.\n\r");
  return 0;
}

extern "C" void EMAC_EnableMdio(void) { set_bits(EMAC->EMAC_NCR, EMAC_NCR_MPE); }

extern "C" void EMAC_DisableMdio(void) { clear_bits(EMAC->EMAC_NCR, EMAC_NCR_MPE); }

// Both addresses are cut to 5 bits. On a timeout *pValue is left untouched, so the result must be
// checked before using it.
extern "C" unsigned char EMAC_ReadPhy(unsigned char PhyAddress, unsigned char Address,
                                      unsigned int *pValue, unsigned int retry) {
  EMAC->EMAC_MAN = MAN_READ | (PhyAddress & 0x1Fu) << MAN_PHY_SHIFT |
                   (Address & 0x1Fu) << MAN_REG_SHIFT;
  if (EMAC_WaitPhy(retry) == 0) {
    printf("TimeOut EMAC_ReadPhy\n\r");
    return 0;
  }
  *pValue = EMAC->EMAC_MAN & MAN_DATA;
  return 1;
}

extern "C" unsigned char EMAC_WritePhy(unsigned char PhyAddress, unsigned char Address,
                                       unsigned int Value, unsigned int retry) {
  // Only the low 16 bits of Value are sent; higher ones would spill into the register address
  // field.
  EMAC->EMAC_MAN = MAN_WRITE | (PhyAddress & 0x1Fu) << MAN_PHY_SHIFT |
                   (Address & 0x1Fu) << MAN_REG_SHIFT | (Value & MAN_DATA);
  if (EMAC_WaitPhy(retry) == 0) {
    printf("TimeOut EMAC_WritePhy\n\r");
    return 0;
  }
  return 1;
}

extern "C" void EMAC_EnableRMII(void) { EMAC->EMAC_USRIO = EMAC_USRIO_RMII | EMAC_USRIO_CLKEN; }

// Both settings change in a single register write, so the MAC never runs with the new speed and
// the old duplex mode. Any nonzero argument sets its bit.
extern "C" void EMAC_SetLinkSpeed(unsigned char speed, unsigned char fullduplex) {
  unsigned int ncfgr = EMAC->EMAC_NCFGR & ~(EMAC_NCFGR_SPD | EMAC_NCFGR_FD);
  if (speed != 0) {
    ncfgr |= EMAC_NCFGR_SPD;
  }
  if (fullduplex != 0) {
    ncfgr |= EMAC_NCFGR_FD;
  }
  EMAC->EMAC_NCFGR = ncfgr;
}
