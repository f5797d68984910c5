#pragma once
// Paged serial flash layer (PG61Q family): device recognition by the density code of the
// status register, and linear byte addresses turned into page-and-offset addresses.
#include "components/spi-flash/spid.h"

inline constexpr unsigned char PG61Result_Success = 0;
inline constexpr unsigned char PG61Result_Busy = 1;
inline constexpr unsigned char PG61Result_SpiError = 2;

// Status read, the one command accepted before a device is recognised.
inline constexpr unsigned char PG61_STATUS_READ = 0xD7;

struct PG61Desc {
  unsigned int pageNumber;  // pages in the device
  unsigned int pageSize;    // bytes per page
  unsigned int pageOffset;  // bit position of the page number in the device address
  unsigned char id;         // density code: status AND 0x3C
  const char *name;
};

inline constexpr unsigned int PG61_DEVICE_COUNT = 10;
// The longest command: opcode, four address bytes and four dummy bytes.
inline constexpr unsigned int PG61_CMD_BUFFER_SIZE = 9;

struct PG61 {
  Spid *pSpid;
  SpidCmd command;                  // its pCmd is pCmdBuffer
  const PG61Desc *pDesc;            // null until PG61_FindDevice has found one
  unsigned char pCmdBuffer[PG61_CMD_BUFFER_SIZE];
};

extern "C" {
extern const PG61Desc pg61Devices[PG61_DEVICE_COUNT];

// Always 0. The chip-select register is the caller's to write.
unsigned char PG61_Configure(PG61 *pPg61, Spid *pSpid, unsigned char spiCs);
unsigned char PG61_IsBusy(const PG61 *pPg61);
// cmdSize counts the bytes as for 3-byte addressing; devices of 16384 pages or more take
// one address byte more (but for 0x0B and 0xD2). A command that would not fit the buffer,
// or a data phase above 65535 bytes, is refused with PG61Result_SpiError.
unsigned char PG61_SendCommand(PG61 *pPg61, unsigned char cmd, unsigned char cmdSize,
                               unsigned char *pData, unsigned int dataSize, unsigned int address,
                               SpidCallback callback, void *pArgument);
// The row of the density code in `status`, or null (then also for 0xFF, nothing on the bus).
const PG61Desc *PG61_FindDevice(PG61 *pPg61, unsigned char status);
}
