/*
 * Fixes the endpoint numbers, the table size and the byte layout that the driver and the
 * descriptor tables share.
 */
#pragma once
// The keyboard's constant descriptors: device, configuration block, strings and the
// 61-byte report descriptor.
#include <stdint.h>

#include "usb/common/core/USBConfigurationDescriptor.h"
#include "usb/common/core/USBEndpointDescriptor.h"
#include "usb/common/core/USBInterfaceDescriptor.h"
#include "usb/common/hid/HIDDescriptor.h"
#include "usb/device/core/USBDDriverDescriptors.h"

inline constexpr uint8_t HIDDKeyboardDriverDescriptors_INTERRUPTIN = 1;
inline constexpr uint8_t HIDDKeyboardDriverDescriptors_INTERRUPTOUT = 2;
// Also the length announced in the HID descriptor, so it must change together with the table: a
// shorter table would be padded with zeros.
inline constexpr uint16_t HIDDKeyboardDriverDescriptors_REPORTSIZE = 61;

// Packed because the host reads it as one run of bytes: 9 + 9 + 9 + 7 + 7 = 41.
struct __attribute__((packed)) HIDDKeyboardDriverConfigurationDescriptors {
  USBConfigurationDescriptor configuration;
  USBInterfaceDescriptor interface;
  HIDDescriptor hid;
  USBEndpointDescriptor interruptIn;
  USBEndpointDescriptor interruptOut;
};
static_assert(sizeof(HIDDKeyboardDriverConfigurationDescriptors) == 41);

extern "C" {
extern const USBDDriverDescriptors hiddKeyboardDriverDescriptors;
extern const uint8_t hiddReportDescriptor[HIDDKeyboardDriverDescriptors_REPORTSIZE];
}
