#pragma once
// The descriptor set of one device; absent entries are null.
#include <stdint.h>
#include "usb/common/core/USBConfigurationDescriptor.h"
#include "usb/common/core/USBDeviceDescriptor.h"
#include "usb/common/core/USBDeviceQualifierDescriptor.h"

struct USBDDriverDescriptors {
  const USBDeviceDescriptor *pFsDevice;
  const USBConfigurationDescriptor *pFsConfiguration;  // first byte of the block
  const USBDeviceQualifierDescriptor *pFsQualifier;
  const USBConfigurationDescriptor *pFsOtherSpeed;
  const USBDeviceDescriptor *pHsDevice;
  const USBConfigurationDescriptor *pHsConfiguration;
  const USBDeviceQualifierDescriptor *pHsQualifier;
  const USBConfigurationDescriptor *pHsOtherSpeed;
  const uint8_t *const *pStrings;  // by string index; 0 is the language list
  uint8_t numStrings;
};

// The set of a full-speed-only device.
constexpr USBDDriverDescriptors USBDDriverDescriptors_FullSpeed(
    const USBDeviceDescriptor *device, const USBConfigurationDescriptor *configuration,
    const uint8_t *const *strings, uint8_t numStrings)
{
  return {.pFsDevice = device,
          .pFsConfiguration = configuration,
          .pFsQualifier = nullptr,
          .pFsOtherSpeed = nullptr,
          .pHsDevice = nullptr,
          .pHsConfiguration = nullptr,
          .pHsQualifier = nullptr,
          .pHsOtherSpeed = nullptr,
          .pStrings = strings,
          .numStrings = numStrings};
}
