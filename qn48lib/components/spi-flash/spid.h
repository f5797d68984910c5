#pragma once
// SPI command driver: one command at a time on an SPI controller, a command phase and an
// optional data phase moved in full duplex by the controller's DMA channel, completion
// signalled by the SPI interrupt. Every byte sent is replaced by the byte received.
#include "boards/qn48vx220-dev/qn48vx220.h"

inline constexpr unsigned char SpidResult_Success = 0;
inline constexpr unsigned char SpidResult_Busy = 2;

// Completion function: (status, always 0; argument).
using SpidCallback = void (*)(unsigned char status, void *pArgument);

struct SpidCmd {
  unsigned char *pCmd;       // opcode, address and dummy bytes
  unsigned char cmdSize;     // command bytes
  unsigned char *pData;      // data buffer, may be null when dataSize is 0
  unsigned short dataSize;   // data bytes
  unsigned char spiCs;       // chip select 0 to 3
  SpidCallback callback;     // may be null
  void *pArgument;           // handed to the callback
};

struct Spid {
  QN48S_SPI *pSpiHw;           // the controller's register block
  unsigned char spiId;         // its peripheral identifier
  SpidCmd *pCurrentCommand;    // the command started last
  volatile unsigned char semaphore;  // 1 free, 0 a command in flight
};

extern "C" {
// Resets and enables the controller as master with no device selected; always 0.
unsigned char SPID_Configure(Spid *pSpid, QN48S_SPI *pSpiHw, unsigned char spiId);
// Writes the chip-select register SPI_CSR[cs] (cs 0 to 3).
void SPID_ConfigureCS(Spid *pSpid, unsigned char cs, unsigned int csr);
// Starts a command: SpidResult_Success, or SpidResult_Busy with nothing touched.
unsigned char SPID_SendCommand(Spid *pSpid, SpidCmd *pCommand);
// The SPI interrupt's work: ends the command in flight once every byte is received.
void SPID_Handler(Spid *pSpid);
// 1 while a command is in flight.
unsigned char SPID_IsBusy(const Spid *pSpid);
}
