#pragma once
// Serial flash layer (SR33F family and compatible parts): device recognition by the JEDEC
// identifier and the command header, opcode and 24-bit address.
#include "components/spi-flash/spid.h"

inline constexpr unsigned char SR33Result_Success = 0;
inline constexpr unsigned char SR33Result_Busy = 2;
inline constexpr unsigned char SR33Result_SpiError = 4;

struct SR33Desc {
  const char *name;
  unsigned int jedecId;    // identification bytes, the first one returned in bits 7-0
  unsigned int size;       // bytes
  unsigned int pageSize;   // bytes per program page
  unsigned int blockSize;  // bytes per erase block
};

inline constexpr unsigned int SR33_DEVICE_COUNT = 20;
// Chip-select word: mode 0, 8 bits, SCBR 132, DLYBS 1, DLYBCT 1.
inline constexpr unsigned int SR33_CSR = 0x01018402;

struct SR33 {
  Spid *pSpid;
  SpidCmd command;              // its pCmd is pCmdBuffer
  const SR33Desc *pDesc;        // null until SR33_FindDevice has found one
  unsigned int pCmdBuffer[2];   // opcode and address; bytes 4 to 7 as the last command left them
};

extern "C" {
extern const SR33Desc sr33Devices[SR33_DEVICE_COUNT];

// Writes the chip-select register of `cs` and takes the record's command over.
void SR33_Configure(SR33 *pSr33, Spid *pSpid, unsigned char cs);
unsigned char SR33_IsBusy(const SR33 *pSr33);
// cmdSize 1 to 8; address bits 23-0 go out behind the opcode. A longer command, or a data
// phase above 65535 bytes, is refused with SR33Result_SpiError.
unsigned char SR33_SendCommand(SR33 *pSr33, unsigned char cmd, unsigned char cmdSize,
                               unsigned char *pData, unsigned int dataSize, unsigned int address,
                               SpidCallback callback, void *pArgument);
// The row of `jedecId`, or null; the record keeps what it returns.
const SR33Desc *SR33_FindDevice(SR33 *pSr33, unsigned int jedecId);
}
