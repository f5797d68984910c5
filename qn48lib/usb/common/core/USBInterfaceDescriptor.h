#pragma once
// The 9-byte interface descriptor.
#include <stdint.h>

struct __attribute__((packed)) USBInterfaceDescriptor {
  uint8_t bLength;
  uint8_t bDescriptorType;
  uint8_t bInterfaceNumber;
  uint8_t bAlternateSetting;
  uint8_t bNumEndpoints;
  uint8_t bInterfaceClass;
  uint8_t bInterfaceSubClass;
  uint8_t bInterfaceProtocol;
  uint8_t iInterface;
};
static_assert(sizeof(USBInterfaceDescriptor) == 9);
