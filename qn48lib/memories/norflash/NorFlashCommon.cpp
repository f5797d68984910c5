// Raw bus accessors and the buffer program shared by both command sets.
#include "memories/norflash/NorFlashCommon.h"

#include "memories/norflash/NorFlashCFI.h"

namespace {

// The volatile access keeps the compiler from dropping or merging bus cycles, so repeated status
// polls at one address really reach the device.
template <typename T>
volatile T *bus(uint32_t address) {
  return reinterpret_cast<volatile T *>(address);
}

// One device word of `bytes` bytes, little-endian, from a buffer aligned to it.
uint32_t bufferWord(const uint8_t *buffer, uint32_t bytes) {
  if (bytes == 1) {
    return *buffer;
  }
  if (bytes == 2) {
    return *reinterpret_cast<const uint16_t *>(buffer);
  }
  return *reinterpret_cast<const uint32_t *>(buffer);
}

}  // namespace

extern "C" {

// The result is 0 whatever happens on the bus, so it tells a caller nothing about the device.
uint8_t WriteCommand(uint8_t busWidth, uint32_t commandAddress, uint32_t command) {
  if (busWidth == 8) {
    *bus<uint8_t>(commandAddress) = static_cast<uint8_t>(command);
  } else if (busWidth == 16) {
    *bus<uint16_t>(commandAddress) = static_cast<uint16_t>(command);
  } else if (busWidth == 32) {
    *bus<uint32_t>(commandAddress) = command;
  }
  return 0;
}

// Fills just busWidth / 8 bytes of the buffer and leaves the rest alone, so callers that want a
// 32-bit value set it to zero first.
void ReadRawData(uint8_t busWidth, uint32_t address, uint8_t *buffer) {
  if (busWidth == 8) {
    *buffer = *bus<uint8_t>(address);
  } else if (busWidth == 16) {
    *reinterpret_cast<uint16_t *>(buffer) = *bus<uint16_t>(address);
  } else if (busWidth == 32) {
    *reinterpret_cast<uint32_t *>(buffer) = *bus<uint32_t>(address);
  }
}

void WriteRawData(uint8_t busWidth, uint32_t address, uint8_t *buffer) {
  if (busWidth == 8) {
    *bus<uint8_t>(address) = *buffer;
  } else if (busWidth == 16) {
    *bus<uint16_t>(address) = *reinterpret_cast<uint16_t *>(buffer);
  } else if (busWidth == 32) {
    *bus<uint32_t>(address) = *reinterpret_cast<uint32_t *>(buffer);
  }
}

// With a 2-byte device and size 5, the loop programs words at offsets 0 and 2 and stops at done =
// 4; the last byte is then merged into the word at offset 4.
uint8_t NorFlash_ProgramBuffer(NorFlashInfo *info, uint32_t address, uint8_t *buffer, uint32_t size,
                               NorFlashProgramWord program) {
  const uint32_t step = info->deviceChipWidth;
  if (step != 1 && step != 2 && step != 4) {
    return 0;
  }
  const uint8_t width = NorFlash_GetDataBusWidth(info);
  uint32_t done = 0;
  // Testing the end of the word, not its start, keeps bufferWord from reading past the buffer when
  // size is no multiple of step.
  for (; done + step <= size; done += step) {
    if (program(info, address + done, bufferWord(buffer + done, step)) != 0) {
      return NorError_Program;
    }
  }
  if (done == size) {
    return 0;
  }
  // The tail: the word's other bytes as the device holds them, which programming leaves.
  uint32_t word = 0;
  // This read yields array data only in read-array mode, to which intel_Program returns the device
  // after a successful word.
  ReadRawData(width, NorFlash_GetAddressInChip(info, address + done), reinterpret_cast<uint8_t *>(&word));
  uint8_t *bytes = reinterpret_cast<uint8_t *>(&word);
  for (uint32_t i = 0; done + i < size; i++) {
    bytes[i] = buffer[done + i];
  }
  return program(info, address + done, word) != 0 ? NorError_Program : 0;
}

}  // extern "C"
