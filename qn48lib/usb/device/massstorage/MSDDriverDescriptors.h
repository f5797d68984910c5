#pragma once
// The descriptor set of the mass-storage device: one configuration with one SCSI
// transparent, Bulk-Only interface and its two bulk endpoints.
#include "usb/common/core/USBConfigurationDescriptor.h"
#include "usb/common/core/USBEndpointDescriptor.h"
#include "usb/common/core/USBInterfaceDescriptor.h"
#include "usb/device/core/USBDDriverDescriptors.h"

struct __attribute__((packed)) MSDConfigurationDescriptors {
  USBConfigurationDescriptor configuration;
  USBInterfaceDescriptor interface;
  USBEndpointDescriptor bulkOut;
  USBEndpointDescriptor bulkIn;
};
static_assert(sizeof(MSDConfigurationDescriptors) == 32);

extern "C" {
extern const MSDConfigurationDescriptors configurationDescriptorsFS;
extern const USBDDriverDescriptors msdDriverDescriptors;
}
