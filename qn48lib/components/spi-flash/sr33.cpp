// Serial flash layer.
#include "components/spi-flash/sr33.h"

#include "utility/trace.h"

namespace {

// Eight bytes: opcode, three address bytes and four more.
constexpr unsigned int MAX_CMD_SIZE = sizeof(SR33::pCmdBuffer);
constexpr unsigned int MAX_DATA_SIZE = 0xFFFF;

// Opcode and address bits 23-0, most significant first, byte by byte.
void putHeader(SR33 *pSr33, unsigned char cmd, unsigned int address) {
  // Filled byte by byte, so the order on the bus does not depend on the processor's byte order:
  // address 0x012345 goes out as 01, 23, 45.
  unsigned char *header = reinterpret_cast<unsigned char *>(pSr33->pCmdBuffer);
  header[0] = cmd;
  header[1] = static_cast<unsigned char>(address >> 16);
  header[2] = static_cast<unsigned char>(address >> 8);
  header[3] = static_cast<unsigned char>(address);
}

}  // namespace

extern "C" {

// Identifiers are stored in reversed order of arrival: the bytes 7A, 40, 14 make 0x14407A. In each
// row but the last, bits 23-16 are the power of two of the size, here 0x14 = 20 for 1048576 bytes.
constinit const SR33Desc sr33Devices[SR33_DEVICE_COUNT] = {
    {"SR33FA", 0x14407A, 1048576, 256, 65536},   {"SR33FB", 0x15407A, 2097152, 256, 65536},
    {"SR33FC", 0x15417A, 2097152, 256, 65536},   {"SR33FD", 0x17407A, 8388608, 256, 65536},
    {"M25P05", 0x102020, 65536, 256, 32768},     {"M25P10", 0x112020, 131072, 256, 32768},
    {"M25P20", 0x122020, 262144, 256, 65536},    {"M25P40", 0x132020, 524288, 256, 65536},
    {"M25P80", 0x142020, 1048576, 256, 65536},   {"M25P16", 0x152020, 2097152, 256, 65536},
    {"M25P32", 0x162020, 4194304, 256, 65536},   {"M25P64", 0x172020, 8388608, 256, 65536},
    {"W25X10", 0x1130EF, 131072, 256, 4096},     {"W25X20", 0x1230EF, 262144, 256, 4096},
    {"W25X40", 0x1330EF, 524288, 256, 4096},     {"W25X80", 0x1430EF, 1048576, 256, 4096},
    {"MX25L512", 0x1020C2, 65536, 256, 4096},    {"MX25L3205", 0x1620C2, 4194304, 256, 65536},
    {"MX25L6405", 0x1720C2, 8388608, 256, 65536}, {"SST25VF512", 0x0048BF, 65536, 256, 4096},
};

// Needs a driver already set up by SPID_Configure and no command in flight, as SPID_ConfigureCS
// writes the controller and then stops its clock. The command points into the record, which
// therefore must not be moved afterwards.
void SR33_Configure(SR33 *pSr33, Spid *pSpid, unsigned char cs) {
  SANITY(pSr33 != nullptr);
  SANITY(pSpid != nullptr);
  SANITY(cs <= 3);
  SPID_ConfigureCS(pSpid, cs, SR33_CSR);
  pSr33->pSpid = pSpid;
  pSr33->pDesc = nullptr;
  pSr33->command.pCmd = reinterpret_cast<unsigned char *>(pSr33->pCmdBuffer);
  pSr33->command.callback = nullptr;
  pSr33->command.pArgument = nullptr;
  pSr33->command.spiCs = cs;
}

unsigned char SR33_IsBusy(const SR33 *pSr33) { return SPID_IsBusy(pSr33->pSpid); }

// Needs no descriptor, so an identification command can go out before SR33_FindDevice. The
// transfer is still running on return: the record and pData must be left alone until it ends, and
// both then hold received bytes.
unsigned char SR33_SendCommand(SR33 *pSr33, unsigned char cmd, unsigned char cmdSize,
                               unsigned char *pData, unsigned int dataSize, unsigned int address,
                               SpidCallback callback, void *pArgument) {
  SANITY(pSr33 != nullptr);
  if (SR33_IsBusy(pSr33)) {
    return SR33Result_Busy;
  }
  SANITY(dataSize <= MAX_DATA_SIZE);
  // The data count is narrowed to 16 bits below, where 65536 would become 0.
  if (cmdSize > MAX_CMD_SIZE || dataSize > MAX_DATA_SIZE) {
    return SR33Result_SpiError;
  }
  // All four header bytes are written even for a cmdSize of 1; only cmdSize of them are sent.
  putHeader(pSr33, cmd, address);
  SpidCmd &command = pSr33->command;
  command.cmdSize = cmdSize;
  command.pData = pData;
  command.dataSize = static_cast<unsigned short>(dataSize);
  command.callback = callback;
  command.pArgument = pArgument;
  // Any refusal by the driver, its busy answer included, becomes SR33Result_SpiError.
  return SPID_SendCommand(pSr33->pSpid, &command) != 0 ? SR33Result_SpiError : SR33Result_Success;
}

const SR33Desc *SR33_FindDevice(SR33 *pSr33, unsigned int jedecId) {
  SANITY(pSr33 != nullptr);
  pSr33->pDesc = nullptr;
  for (const SR33Desc &desc : sr33Devices) {
    // Compares the whole word, so bits 31-24 of jedecId must be zero for a match.
    if (desc.jedecId == jedecId) {
      pSr33->pDesc = &desc;
      break;
    }
  }
  return pSr33->pDesc;
}

}  // extern "C"
