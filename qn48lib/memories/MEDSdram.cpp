// SDRAM medium.
#include "memories/MEDSdram.h"

#include <stdint.h>
#include <stdio.h>

#include "utility/trace.h"

namespace {

// [address, address + length) lies inside the medium, computed without wrapping.
bool inside(const Media *media, unsigned int address, unsigned int length) {
  // An address below the base is refused first, because the unsigned subtraction that follows
  // would wrap to a huge offset.
  if (address < media->baseAddress) {
    return false;
  }
  const unsigned int offset = address - media->baseAddress;
  // Comparing length with the space left avoids computing address + length, which could wrap. With
  // size 0x1000 and offset 0xFF0 only 0x10 bytes remain, so a length of 0x20 is refused; offset
  // 0x1000 passes only with length 0.
  return offset <= media->size && length <= media->size - offset;
}

// Success is reported with 0 transferred and 0 remaining whatever the length, so a callback cannot
// take a byte count from it.
void complete(MediaCallback callback, void *argument) {
  if (callback != nullptr) {
    callback(argument, MediaResult_Success, 0, 0);
  }
}

unsigned char MEDSdram_Write(Media *media, unsigned int address, void *data,
                             unsigned int length, MediaCallback callback, void *argument) {
  printf("I: MEDSdram_Write\n\r");
  if (media->state != MediaState_Ready) {
    printf("W: MEDSdram_Write: Media is busy\n\r");
    return MediaResult_Busy;
  }
  if (address % 4 != 0) {
    printf("W: MEDSdram_Write: Address must be dword-aligned\n\r");
    return MediaResult_Error;
  }
  if (length % 4 != 0) {
    printf("W: MEDSdram_Write: Data length must be a multiple of 4 bytes\n\r");
    return MediaResult_Error;
  }
  if (!inside(media, address, length)) {
    printf("W: MEDSdram_Write: Data too big\n\r");
    return MediaResult_Error;
  }
  // The buffer is read as 32-bit words too; the tests above cover only the address and the length.
  SANITY(reinterpret_cast<uintptr_t>(data) % 4 == 0);
  media->state = MediaState_Busy;
  volatile uint32_t *to = reinterpret_cast<volatile uint32_t *>(address);
  const uint32_t *from = static_cast<const uint32_t *>(data);
  for (unsigned int i = 0; i < length / 4; i++) {
    to[i] = from[i];
  }
  // Ready is restored before the callback runs, so that the callback may start the next operation
  // on this medium; in the other order that call would get MediaResult_Busy.
  media->state = MediaState_Ready;
  complete(callback, argument);
  return MediaResult_Success;
}

unsigned char MEDSdram_Read(Media *media, unsigned int address, void *data,
                            unsigned int length, MediaCallback callback, void *argument) {
  if (media->state != MediaState_Ready) {
    printf("I: Media busy\n\r");
    return MediaResult_Busy;
  }
  if (!inside(media, address, length)) {
    printf("W: MEDSdram_Read: Data too big: %u, 0x%08X\n\r", length, address);
    return MediaResult_Error;
  }
  media->state = MediaState_Busy;
  // Copying byte by byte lets a read take any address, length and buffer alignment, unlike
  // MEDSdram_Write.
  const volatile uint8_t *from = reinterpret_cast<const volatile uint8_t *>(address);
  uint8_t *to = static_cast<uint8_t *>(data);
  for (unsigned int i = 0; i < length; i++) {
    to[i] = from[i];
  }
  media->state = MediaState_Ready;
  complete(callback, argument);
  return MediaResult_Success;
}

}  // namespace

extern "C" void MEDSdram_Initialize(Media *media, unsigned int baseAddress, unsigned int size) {
  printf("I: Sdram init\n\r");
  media->write = MEDSdram_Write;
  media->read = MEDSdram_Read;
  // With these two null, MED_Flush returns success and MED_Handler does nothing: no copy is left
  // unfinished when an operation returns.
  media->flush = nullptr;
  media->handler = nullptr;
  media->baseAddress = baseAddress;
  media->size = size;
  media->state = MediaState_Ready;
  media->transfer = MEDTransfer{};
}
