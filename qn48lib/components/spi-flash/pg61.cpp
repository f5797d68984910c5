// Paged serial flash layer.
#include "components/spi-flash/pg61.h"

#include "utility/trace.h"

namespace {

// Bits 5 to 2 of the status byte; the other bits change at run time or carry other settings, so
// they are masked off before the table lookup.
constexpr unsigned char DENSITY_MASK = 0x3C;
constexpr unsigned char NO_DEVICE_STATUS = 0xFF;
// From this size on an address no longer fits three bytes: 16384 pages need 14 bits above a
// pageOffset of 11, 25 bits in all, while 8192 pages with the same offset need exactly 24.
constexpr unsigned int FOUR_BYTE_PAGES = 16384;
constexpr unsigned int MAX_DATA_SIZE = 0xFFFF;

[[noreturn]] void stop(const char *message) {
  fputs(message, stdout);
  TRACE_Halt();
}

// Opcodes whose cmdSize goes out unchanged on large devices too. putAddress still writes four
// address bytes there, so the extra one takes the place of a byte counted behind the address.
bool keepsLength(unsigned char cmd) { return cmd == 0x0B || cmd == 0xD2; }

// Page number shifted to its bit position, plus the offset inside the page.
unsigned int deviceAddress(const PG61Desc *desc, unsigned int address) {
  // Page sizes are no powers of two, so page and offset are split by division. With 264-byte pages
  // and pageOffset 9, address 1000 is page 3, offset 208, and becomes 3 * 512 + 208 = 1744.
  return ((address / desc->pageSize) << desc->pageOffset) + (address % desc->pageSize);
}

// Writes the address bytes behind the opcode.
void putAddress(unsigned char *buffer, const PG61Desc *desc, unsigned int address) {
  const unsigned int value = deviceAddress(desc, address);
  unsigned int n = 0;
  if (desc->pageNumber >= FOUR_BYTE_PAGES) {
    buffer[++n] = static_cast<unsigned char>((value >> 24) & 0x0F);
  }
  buffer[++n] = static_cast<unsigned char>(value >> 16);
  buffer[++n] = static_cast<unsigned char>(value >> 8);
  buffer[++n] = static_cast<unsigned char>(value);
}

}  // namespace

extern "C" {

constinit const PG61Desc pg61Devices[PG61_DEVICE_COUNT] = {
    {512, 264, 9, 0x0C, "PG61QA"},     {1024, 264, 9, 0x14, "PG61QB"},
    {2048, 264, 9, 0x1C, "PG61QC"},    {4096, 264, 9, 0x24, "PG61QD"},
    {4096, 528, 10, 0x2C, "PG61QE"},   {8192, 528, 10, 0x34, "PG61QF"},
    {8192, 1056, 11, 0x3C, "PG61QG"},  {16384, 1056, 11, 0x10, "PG61QH"},
    {16384, 2112, 12, 0x18, "PG61QJ"}, {32768, 2112, 12, 0x20, "PG61QK"},
};

// The command points at the buffer inside this same record, so the record must stay where it is
// from here on; a copy would still send from the old buffer.
unsigned char PG61_Configure(PG61 *pPg61, Spid *pSpid, unsigned char spiCs) {
  if (pSpid == nullptr) {
    stop("PG61_Configure: pSpid is 0.\n\r");
  }
  if (pPg61 == nullptr) {
    stop("PG61_Configure: pPG61 is 0.\n\r");
  }
  pPg61->pSpid = pSpid;
  pPg61->pDesc = nullptr;
  for (unsigned char &byte : pPg61->pCmdBuffer) {
    byte = 0;
  }
  pPg61->command.pCmd = pPg61->pCmdBuffer;
  pPg61->command.callback = nullptr;
  pPg61->command.pArgument = nullptr;
  pPg61->command.spiCs = spiCs;
  return 0;
}

unsigned char PG61_IsBusy(const PG61 *pPg61) { return SPID_IsBusy(pPg61->pSpid); }

// Only starts the transfer. The record and pData must stay untouched until the callback runs or
// PG61_IsBusy answers 0, because both phases are sent from and received into these buffers.
unsigned char PG61_SendCommand(PG61 *pPg61, unsigned char cmd, unsigned char cmdSize,
                               unsigned char *pData, unsigned int dataSize, unsigned int address,
                               SpidCallback callback, void *pArgument) {
  if (pPg61 == nullptr) {
    stop("PG61_Command: pPG61 is 0.\n\r");
  }
  const PG61Desc *desc = pPg61->pDesc;
  if (desc == nullptr && cmd != PG61_STATUS_READ) {
    stop("PG61_Command: Device has no descriptor, only STATUS_READ command allowed\n\r");
  }
  // Comes before any write to the record, whose buffer and command belong to the transfer in
  // flight.
  if (PG61_IsBusy(pPg61)) {
    return PG61Result_Busy;
  }
  unsigned int length = cmdSize;
  if (cmdSize >= 2) {
    if (desc == nullptr) {
      stop("PG61_Command: No descriptor for pageflash.\n\r");
    }
    // A cmdSize of 4 becomes 5 on a 16384-page device. A cmdSize of 9 would become 10 and is
    // refused below.
    if (desc->pageNumber >= FOUR_BYTE_PAGES && !keepsLength(cmd)) {
      length++;
    }
  }
  SANITY(dataSize <= MAX_DATA_SIZE);
  if (length > PG61_CMD_BUFFER_SIZE || dataSize > MAX_DATA_SIZE) {
    return PG61Result_SpiError;
  }
  pPg61->pCmdBuffer[0] = cmd;
  if (cmdSize >= 2) {
    putAddress(pPg61->pCmdBuffer, desc, address);
  }
  SpidCmd &command = pPg61->command;
  command.cmdSize = static_cast<unsigned char>(length);
  command.pData = pData;
  command.dataSize = static_cast<unsigned short>(dataSize);
  command.callback = callback;
  command.pArgument = pArgument;
  return SPID_SendCommand(pPg61->pSpid, &command) != 0 ? PG61Result_SpiError : PG61Result_Success;
}

const PG61Desc *PG61_FindDevice(PG61 *pPg61, unsigned char status) {
  // Tested before masking, since 0xFF AND 0x3C is 0x3C, the code of a real row. This return leaves
  // pDesc as it was, while an unknown code clears it.
  if (status == NO_DEVICE_STATUS) {
    return nullptr;
  }
  pPg61->pDesc = nullptr;
  for (const PG61Desc &desc : pg61Devices) {
    // Status 0xA4 masks to 0x24, the row with 4096 pages of 264 bytes.
    if (desc.id == (status & DENSITY_MASK)) {
      pPg61->pDesc = &desc;
      break;
    }
  }
  return pPg61->pDesc;
}

}  // extern "C"
