#pragma once
// Multimedia-card interface driver: one command at a time, its data phase moved by the
// interface's DMA channel, completion in MCI_Handler (called from the program's handler
// of the interface's interrupt). The caller supplies the raw command-register word.
#include "boards/qn48vx220-dev/qn48vx220.h"

inline constexpr unsigned char MciStatus_Ok = 0;
inline constexpr unsigned char MciStatus_Pending = 1;
inline constexpr unsigned char MciStatus_Error = 2;
inline constexpr unsigned char MciStatus_NoResponse = 3;

// MCI_SDCR modes: slot A or B, one- or four-bit bus.
inline constexpr unsigned int MCI_SD_SLOTA = 0x00;
inline constexpr unsigned int MCI_SD_SLOTB = 0x01;
inline constexpr unsigned char MCI_SDCBUS_1BIT = 0x00;
inline constexpr unsigned char MCI_SDCBUS_4BIT = 0x80;

struct _MciCmd;
// Completion function: (final status, the command).
using MciCallback = void (*)(unsigned char status, struct _MciCmd *pCommand);

typedef struct _MciCmd {
  volatile unsigned char status;  // MciStatus_*
  unsigned int cmd;               // MCI_CMDR value
  unsigned int arg;               // MCI_ARGR value
  unsigned char *pData;           // data phase buffer, word-aligned
  unsigned short blockSize;       // bytes per block; 0: no data phase
  unsigned short nbBlock;         // blocks; 0 is taken as 1
  unsigned char conTrans;         // 1: continue the open multi-block transfer, no command
  unsigned char isRead;           // 1: card to memory
  unsigned int *pResp;            // response words, or null
  unsigned char resSize;          // response words to store
  MciCallback callback;           // or null
  void *pArg;                     // the caller's
} MciCmd;

typedef struct {
  QN48S_MCI *pMciHw;
  unsigned char mciId;
  MciCmd *volatile pCommand;       // in progress, or null
  volatile unsigned char semaphore;  // 1 free, 0 busy
} Mci;

extern "C" {
// Resets the interface for `mode` (0x00, 0x01, 0x80 or 0x81) at about 400 kHz and leaves
// its clock off.
void MCI_Init(Mci *pMci, QN48S_MCI *pMciHw, unsigned char mciId, unsigned int mode);
void MCI_Enable(Mci *pMci, unsigned char enb);
void MCI_Close(Mci *pMci);
// Card clock divider for `mciSpeed` Hz, or the next faster clock; at most 255.
void MCI_SetSpeed(Mci *pMci, unsigned int mciSpeed);
// MCI_SDCBUS_1BIT or MCI_SDCBUS_4BIT.
void MCI_SetBusWidth(Mci *pMci, unsigned char busWidth);
// 0 started; 1 busy with another command (nothing done); MciStatus_Error for a data
// phase beyond the DMA count (nothing sent).
unsigned char MCI_SendCommand(Mci *pMci, MciCmd *pCommand);
// 1 while the card holds the data line busy.
unsigned char MCI_CheckBusy(Mci *pMci);
void MCI_Handler(Mci *pMci);
// 0 while pending; else 1, printing the status when it is not MciStatus_Ok.
unsigned char MCI_IsTxComplete(MciCmd *pCommand);
}
