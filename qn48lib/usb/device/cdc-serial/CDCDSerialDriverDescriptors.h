#pragma once
// The virtual serial port's constant descriptors: device, the 67-byte configuration block
// (communication interface with its notification endpoint, data interface with its bulk
// pair) and strings.
#include <stdint.h>

#include "usb/common/cdc/CDCDescriptors.h"
#include "usb/common/core/USBConfigurationDescriptor.h"
#include "usb/common/core/USBEndpointDescriptor.h"
#include "usb/common/core/USBInterfaceDescriptor.h"
#include "usb/device/core/USBDDriverDescriptors.h"

inline constexpr uint8_t CDCDSerialDriverDescriptors_DATAOUT = 1;
inline constexpr uint8_t CDCDSerialDriverDescriptors_DATAIN = 2;
inline constexpr uint8_t CDCDSerialDriverDescriptors_NOTIFICATION = 3;
inline constexpr uint8_t CDCDSerialDriverDescriptors_COMMUNICATIONINTERFACE = 0;

struct __attribute__((packed)) CDCDSerialDriverConfigurationDescriptors {
  USBConfigurationDescriptor configuration;
  USBInterfaceDescriptor communication;
  CDCHeaderDescriptor header;
  CDCCallManagementDescriptor callManagement;
  CDCAbstractControlManagementDescriptor abstractControlManagement;
  CDCUnionDescriptor union1;
  USBEndpointDescriptor notification;
  USBInterfaceDescriptor data;
  USBEndpointDescriptor dataOut;
  USBEndpointDescriptor dataIn;
};
static_assert(sizeof(CDCDSerialDriverConfigurationDescriptors) == 67);

extern "C" {
extern const USBDDriverDescriptors cdcdSerialDriverDescriptors;
}
