#pragma once
// SD/MMC card driver: identifies and initialises the card in the slot of the card
// interface, and reads and writes it in 512-byte blocks on open-ended multiple-block
// transfers, which a request for the next consecutive blocks continues.
#include "peripherals/mci/mci.h"

inline constexpr unsigned char SdState_Idle = 0;
inline constexpr unsigned char SdState_Reading = 1;
inline constexpr unsigned char SdState_Writing = 2;

inline constexpr unsigned char SdType_Unidentified = 0;
inline constexpr unsigned char SdType_Sd = 1;
inline constexpr unsigned char SdType_SdHighCapacity = 2;
inline constexpr unsigned char SdType_Mmc = 3;

inline constexpr unsigned int SD_BLOCK_SIZE = 512;

typedef struct _SdCard {
  Mci *pMci;
  MciCmd command;              // cleared and refilled by every command
  unsigned short cardAddress;  // relative card address
  unsigned int csd[4];         // csd[0] bits 127-96 .. csd[3] bits 31-0
  unsigned int preBlock;       // last block of the open transfer
  unsigned char state;         // SdState_*
  unsigned char cardType;      // SdType_*
  unsigned int totalSize;      // bytes, modulo 2^32
  unsigned int blockNr;        // blocks of the card's native length
} SdCard;

// READ_BL_LEN of the card-specific data: native blocks of 2^READ_BL_LEN bytes.
inline unsigned int SD_CSD_READ_BL_LEN(const SdCard *pSd) { return (pSd->csd[1] >> 16) & 0xF; }

extern "C" {
// 0 on success; 1 interface busy or unexpected answer, 2 command error, 3 no answer, a
// state that allows no transfer, or a card of undetermined type.
unsigned char SD_Init(SdCard *pSd, Mci *pMci);
// `nbBlocks` blocks of 512 bytes from block `address`; pData word-aligned.
unsigned char SD_ReadBlock(SdCard *pSd, unsigned int address, unsigned short nbBlocks,
                           unsigned char *pData);
unsigned char SD_WriteBlock(SdCard *pSd, unsigned int address, unsigned short nbBlocks,
                            const unsigned char *pData);
// Ends an open transfer and closes the interface.
unsigned char SD_Stop(SdCard *pSd, Mci *pMci);
}
