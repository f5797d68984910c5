/*
 * Lays out the device descriptor and builds one from the values that differ between devices. The
 * builder is constexpr, so a descriptor can be constant data, and it takes the length from the
 * record itself.
 */
#pragma once
// The 18-byte device descriptor.
#include <stdint.h>

#include "usb/common/core/USBGenericDescriptor.h"

struct __attribute__((packed)) USBDeviceDescriptor {
  uint8_t bLength;
  uint8_t bDescriptorType;
  uint16_t bcdUSB;
  uint8_t bDeviceClass;
  uint8_t bDeviceSubClass;
  uint8_t bDeviceProtocol;
  uint8_t bMaxPacketSize0;
  uint16_t idVendor;
  uint16_t idProduct;
  uint16_t bcdDevice;
  uint8_t iManufacturer;
  uint8_t iProduct;
  uint8_t iSerialNumber;
  uint8_t bNumConfigurations;
};
static_assert(sizeof(USBDeviceDescriptor) == 18);

// Indices of a device's strings; 0 for none.
struct USBDeviceStrings {
  // Left out of the call, all three are 0 and the device announces no strings.
  uint8_t manufacturer, product, serialNumber;
};

// A USB 2.0 device with 64-byte control packets and one configuration.
constexpr USBDeviceDescriptor USBDeviceDescriptor_Make(uint8_t deviceClass, uint16_t vendor,
                                                       uint16_t product, uint16_t release,
                                                       USBDeviceStrings strings = {})
{
  // The initializers must keep the field order of the record, as C++ requires. bcdUSB is
  // binary-coded decimal, 0x0200 for 2.00. The 16-bit values are stored in the CPU's order, which
  // matches the wire on a little-endian core.
  return {.bLength = sizeof(USBDeviceDescriptor),
          .bDescriptorType = USBGenericDescriptor_DEVICE,
          .bcdUSB = 0x0200,
          .bDeviceClass = deviceClass,
          .bDeviceSubClass = 0,
          .bDeviceProtocol = 0,
          .bMaxPacketSize0 = 64,
          .idVendor = vendor,
          .idProduct = product,
          .bcdDevice = release,
          .iManufacturer = strings.manufacturer,
          .iProduct = strings.product,
          .iSerialNumber = strings.serialNumber,
          .bNumConfigurations = 1};
}
