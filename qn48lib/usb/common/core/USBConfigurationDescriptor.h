#pragma once
// The 9-byte configuration descriptor, head of a configuration block, and the walk that
// sorts the block's descriptors into lists.
#include <stddef.h>
#include <stdint.h>
#include "usb/common/core/USBEndpointDescriptor.h"
#include "usb/common/core/USBGenericDescriptor.h"
#include "usb/common/core/USBInterfaceDescriptor.h"

struct __attribute__((packed)) USBConfigurationDescriptor {
  uint8_t bLength;
  uint8_t bDescriptorType;
  uint16_t wTotalLength;     // bytes of the whole block
  uint8_t bNumInterfaces;
  uint8_t bConfigurationValue;
  uint8_t iConfiguration;
  uint8_t bmAttributes;      // bit 6 self-powered, bit 5 remote wake-up
  uint8_t bMaxPower;         // units of 2 mA
};
static_assert(sizeof(USBConfigurationDescriptor) == 9);
static_assert(offsetof(USBConfigurationDescriptor, wTotalLength) == 2);

inline constexpr uint8_t USBConfigurationDescriptor_SELFPOWERED = 1 << 6;
inline constexpr uint8_t USBConfigurationDescriptor_REMOTEWAKEUP = 1 << 5;

// Configuration 1 of `totalLength` bytes, self-powered (with bit 7, which USB 2.0
// requires set), remote wake-up not announced, 100 mA, without string.
constexpr USBConfigurationDescriptor USBConfigurationDescriptor_Make(uint16_t totalLength,
                                                                     uint8_t interfaces)
{
  return {.bLength = sizeof(USBConfigurationDescriptor),
          .bDescriptorType = USBGenericDescriptor_CONFIGURATION,
          .wTotalLength = totalLength,
          .bNumInterfaces = interfaces,
          .bConfigurationValue = 1,
          .iConfiguration = 0,
          .bmAttributes = 0x80 | USBConfigurationDescriptor_SELFPOWERED,
          .bMaxPower = 50};
}

extern "C" {
uint32_t USBConfigurationDescriptor_GetTotalLength(
    const USBConfigurationDescriptor *configuration);
uint8_t USBConfigurationDescriptor_IsSelfPowered(
    const USBConfigurationDescriptor *configuration);

// Walks the block behind the configuration descriptor and appends, in block order, every
// interface descriptor to `interfaces`, every endpoint descriptor to `endpoints` and every
// other descriptor to `others`; each list that is not null ends with a null entry and must
// hold every descriptor of its kind plus that null. The walk reads nothing beyond
// wTotalLength: it ends at the block's end or at a malformed descriptor (bLength below 2,
// shorter than its record, or reaching past the block's end), which is not recorded.
void USBConfigurationDescriptor_Parse(const USBConfigurationDescriptor *configuration,
                                      const USBInterfaceDescriptor **interfaces,
                                      const USBEndpointDescriptor **endpoints,
                                      const USBGenericDescriptor **others);
}
