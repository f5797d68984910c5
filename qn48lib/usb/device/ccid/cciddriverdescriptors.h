#pragma once
// The smart-card reader's descriptor set: one configuration with one CCID interface, its
// class descriptor, bulk OUT 1 (commands), bulk IN 2 (responses) and interrupt IN 3 (slot
// changes).
#include <stdint.h>

#include "usb/common/core/USBConfigurationDescriptor.h"
#include "usb/common/core/USBEndpointDescriptor.h"
#include "usb/common/core/USBInterfaceDescriptor.h"
#include "usb/device/core/USBDDriverDescriptors.h"

inline constexpr uint8_t CCID_EPT_BULK_OUT = 1;
inline constexpr uint8_t CCID_EPT_BULK_IN = 2;
inline constexpr uint8_t CCID_EPT_NOTIFICATION = 3;
inline constexpr uint16_t CCID_PACKET_SIZE = 64;

// The CCID class descriptor, little-endian.
struct __attribute__((packed)) CCIDDescriptor {
  uint8_t bLength;
  uint8_t bDescriptorType;
  uint16_t bcdCCID;
  uint8_t bMaxSlotIndex;
  uint8_t bVoltageSupport;
  uint32_t dwProtocols;
  uint32_t dwDefaultClock;  // kHz
  uint32_t dwMaximumClock;  // kHz
  uint8_t bNumClockSupported;
  uint32_t dwDataRate;  // bit/s
  uint32_t dwMaxDataRate;
  uint8_t bNumDataRatesSupported;
  uint32_t dwMaxIFSD;
  uint32_t dwSynchProtocols;
  uint32_t dwMechanical;
  uint32_t dwFeatures;
  uint32_t dwMaxCCIDMessageLength;
  uint8_t bClassGetResponse;
  uint8_t bClassEnvelope;
  uint16_t wLcdLayout;
  uint8_t bPINSupport;
  uint8_t bMaxCCIDBusySlots;
};
static_assert(sizeof(CCIDDescriptor) == 54);

struct __attribute__((packed)) CCIDDriverConfigurationDescriptors {
  USBConfigurationDescriptor configuration;
  USBInterfaceDescriptor interface;
  CCIDDescriptor ccid;
  USBEndpointDescriptor bulkOut;
  USBEndpointDescriptor bulkIn;
  USBEndpointDescriptor interruptIn;
};
static_assert(sizeof(CCIDDriverConfigurationDescriptors) == 93);

extern "C" {
extern const USBDDriverDescriptors ccidDriverDescriptors;
}
