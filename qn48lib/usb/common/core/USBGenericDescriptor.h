#pragma once
// The 2-byte head of every descriptor, the descriptor type codes and the walk to the next one.
#include <stdint.h>

struct __attribute__((packed)) USBGenericDescriptor {
  uint8_t bLength;
  uint8_t bDescriptorType;
};
static_assert(sizeof(USBGenericDescriptor) == 2);

inline constexpr uint8_t USBGenericDescriptor_DEVICE = 1;
inline constexpr uint8_t USBGenericDescriptor_CONFIGURATION = 2;
inline constexpr uint8_t USBGenericDescriptor_STRING = 3;
inline constexpr uint8_t USBGenericDescriptor_INTERFACE = 4;
inline constexpr uint8_t USBGenericDescriptor_ENDPOINT = 5;
inline constexpr uint8_t USBGenericDescriptor_DEVICEQUALIFIER = 6;
inline constexpr uint8_t USBGenericDescriptor_OTHERSPEEDCONFIGURATION = 7;

// A 16-bit little-endian descriptor field at any address, read byte by byte.
inline uint16_t USBDescriptor_ReadWord(const void *record, unsigned offset)
{
  const uint8_t *bytes = static_cast<const uint8_t *>(record) + offset;
  return static_cast<uint16_t>(bytes[0] | (bytes[1] << 8));
}

extern "C" {
uint32_t USBGenericDescriptor_GetLength(const USBGenericDescriptor *descriptor);
uint8_t USBGenericDescriptor_GetType(const USBGenericDescriptor *descriptor);
// The descriptor that follows this one in a block: its address plus its bLength.
const USBGenericDescriptor *USBGenericDescriptor_GetNextDescriptor(
    const USBGenericDescriptor *descriptor);
}
