#pragma once
// The 7-byte endpoint descriptor and its accessors. It may sit at any address of a block.
#include <stddef.h>
#include <stdint.h>

#include "usb/common/core/USBGenericDescriptor.h"

struct __attribute__((packed)) USBEndpointDescriptor {
  uint8_t bLength;
  uint8_t bDescriptorType;
  uint8_t bEndpointAddress;  // bit 7 IN, bits 3-0 number
  uint8_t bmAttributes;      // bits 1-0 transfer type
  uint16_t wMaxPacketSize;
  uint8_t bInterval;
};
static_assert(sizeof(USBEndpointDescriptor) == 7);
static_assert(offsetof(USBEndpointDescriptor, wMaxPacketSize) == 4);

// Transfer types (bits 1-0 of bmAttributes).
inline constexpr uint8_t USBEndpointDescriptor_CONTROL = 0;
inline constexpr uint8_t USBEndpointDescriptor_ISOCHRONOUS = 1;
inline constexpr uint8_t USBEndpointDescriptor_BULK = 2;
inline constexpr uint8_t USBEndpointDescriptor_INTERRUPT = 3;

// Directions (bit 7 of bEndpointAddress).
inline constexpr uint8_t USBEndpointDescriptor_OUT = 0;
inline constexpr uint8_t USBEndpointDescriptor_IN = 1;

// The descriptor of endpoint `address` (bit 7 set for IN), for a configuration block.
constexpr USBEndpointDescriptor USBEndpointDescriptor_Make(uint8_t address, uint8_t type, uint16_t size,
                                                           uint8_t interval)
{
  return {.bLength = sizeof(USBEndpointDescriptor),
          .bDescriptorType = USBGenericDescriptor_ENDPOINT,
          .bEndpointAddress = address,
          .bmAttributes = type,
          .wMaxPacketSize = size,
          .bInterval = interval};
}

extern "C" {
uint8_t USBEndpointDescriptor_GetNumber(const USBEndpointDescriptor *endpoint);
uint8_t USBEndpointDescriptor_GetDirection(const USBEndpointDescriptor *endpoint);
uint8_t USBEndpointDescriptor_GetType(const USBEndpointDescriptor *endpoint);
uint16_t USBEndpointDescriptor_GetMaxPacketSize(const USBEndpointDescriptor *endpoint);
}
