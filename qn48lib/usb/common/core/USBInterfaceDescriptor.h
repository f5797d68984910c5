/*
 * Lays out the interface descriptor and builds one for constant data. In a configuration block it
 * comes before the endpoint descriptors that belong to it.
 */
#pragma once
// The 9-byte interface descriptor.
#include <stdint.h>

#include "usb/common/core/USBGenericDescriptor.h"

struct __attribute__((packed)) USBInterfaceDescriptor {
  uint8_t bLength;
  uint8_t bDescriptorType;
  uint8_t bInterfaceNumber;
  uint8_t bAlternateSetting;
  // Endpoint 0 is not counted, so an interface using only control transfers has 0 here.
  uint8_t bNumEndpoints;
  uint8_t bInterfaceClass;
  uint8_t bInterfaceSubClass;
  uint8_t bInterfaceProtocol;
  uint8_t iInterface;
};
static_assert(sizeof(USBInterfaceDescriptor) == 9);

// Interface `number` without alternate settings or string, for a configuration block.
constexpr USBInterfaceDescriptor USBInterfaceDescriptor_Make(uint8_t number, uint8_t endpoints,
                                                             uint8_t interfaceClass,
                                                             uint8_t subclass = 0,
                                                             uint8_t protocol = 0)
{
  // The endpoint count is taken as given; it must equal the number of endpoint descriptors placed
  // after this one.
  return {.bLength = sizeof(USBInterfaceDescriptor),
          .bDescriptorType = USBGenericDescriptor_INTERFACE,
          .bInterfaceNumber = number,
          .bAlternateSetting = 0,
          .bNumEndpoints = endpoints,
          .bInterfaceClass = interfaceClass,
          .bInterfaceSubClass = subclass,
          .bInterfaceProtocol = protocol,
          .iInterface = 0};
}
