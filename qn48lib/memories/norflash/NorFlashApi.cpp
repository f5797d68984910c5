// The public operations dispatch through the command-set table; reads need no command.
#include "memories/norflash/NorFlashApi.h"

#include "memories/norflash/NorFlashCFI.h"

extern "C" {

// Valid only after a successful NorFlash_CFI_Detect, which sets pOperations; the same holds for
// the other dispatching calls below.
void NORFLASH_Reset(NorFlash *pNorFlash, uint32_t address) {
  pNorFlash->pOperations->_fReset(&pNorFlash->norFlashInfo, address);
}

uint32_t NORFLASH_ReadManufactoryID(NorFlash *pNorFlash) {
  return pNorFlash->pOperations->_fReadManufactoryID(&pNorFlash->norFlashInfo);
}

uint32_t NORFLASH_ReadDeviceID(NorFlash *pNorFlash) {
  return pNorFlash->pOperations->_fReadDeviceID(&pNorFlash->norFlashInfo);
}

uint8_t NORFLASH_EraseSector(NorFlash *pNorFlash, uint32_t address) {
  return pNorFlash->pOperations->_fEraseSector(&pNorFlash->norFlashInfo, address);
}

uint8_t NORFLASH_WriteData(NorFlash *pNorFlash, uint32_t address, uint8_t *buffer, uint32_t size) {
  return pNorFlash->pOperations->_fWriteData(&pNorFlash->norFlashInfo, address, buffer, size);
}

// Needs the bus width that detection stored, since a zero width would give a zero step and an
// endless loop. On a 16-bit bus, 5 bytes take word reads at offsets 0 and 2, then one at 4 for the
// last byte.
uint8_t NORFLASH_ReadData(NorFlash *pNorFlash, uint32_t address, uint8_t *buffer, uint32_t size) {
  NorFlashInfo *info = &pNorFlash->norFlashInfo;
  const uint8_t width = NorFlash_GetDataBusWidth(info);
  const uint32_t step = width / 8;
  uint32_t done = 0;
  for (; done + step <= size; done += step) {
    ReadRawData(width, NorFlash_GetAddressInChip(info, address + done), buffer + done);
  }
  // The tail goes through a local word because reading straight into the buffer would write past
  // its end.
  if (done < size) {
    uint32_t word = 0;
    ReadRawData(width, NorFlash_GetAddressInChip(info, address + done), reinterpret_cast<uint8_t *>(&word));
    const uint8_t *bytes = reinterpret_cast<const uint8_t *>(&word);
    for (uint32_t i = 0; done + i < size; i++) {
      buffer[done + i] = bytes[i];
    }
  }
  return 0;
}

}  // extern "C"
