/*
 * Fixes the byte layout of the CDC functional descriptors and names the codes that go with them.
 * The records are packed and their sizes asserted, because a padding byte would shift the fields
 * after it for the host. Equal numbers here belong to different fields, so a code means something
 * only together with the field it is stored in or compared with.
 */
#pragma once
// The functional descriptors of the communication class (CDC 1.10), the class codes and
// the request and notification codes of the abstract control model.
#include <stdint.h>

inline constexpr uint8_t CDCDeviceDescriptor_CLASS = 0x02;
inline constexpr uint8_t CDCCommunicationInterfaceDescriptor_CLASS = 0x02;
inline constexpr uint8_t CDCCommunicationInterfaceDescriptor_ABSTRACTCONTROLMODEL = 0x02;
inline constexpr uint8_t CDCDataInterfaceDescriptor_CLASS = 0x0A;

// Shared bDescriptorType of the functional descriptors; the subtype in the third byte tells them
// apart.
inline constexpr uint8_t CDCGenericDescriptor_INTERFACE = 0x24;
inline constexpr uint8_t CDCGenericDescriptor_HEADER = 0x00;
inline constexpr uint8_t CDCGenericDescriptor_CALLMANAGEMENT = 0x01;
inline constexpr uint8_t CDCGenericDescriptor_ABSTRACTCONTROLMANAGEMENT = 0x02;
inline constexpr uint8_t CDCGenericDescriptor_UNION = 0x06;

// Abstract control model requests and the serial-state notification.
inline constexpr uint8_t CDCGenericRequest_SETLINECODING = 0x20;
inline constexpr uint8_t CDCGenericRequest_GETLINECODING = 0x21;
inline constexpr uint8_t CDCGenericRequest_SETCONTROLLINESTATE = 0x22;
// Same number as CDCGenericRequest_SETLINECODING, so the code alone does not tell a notification
// from a request.
inline constexpr uint8_t CDCNotification_SERIALSTATE = 0x20;

struct __attribute__((packed)) CDCHeaderDescriptor {
  uint8_t bFunctionLength;
  uint8_t bDescriptorType;
  uint8_t bDescriptorSubtype;
  // Binary-coded decimal, 1.10 being 0x0110; it starts at byte 3 and is therefore unaligned.
  uint16_t bcdCDC;
};
static_assert(sizeof(CDCHeaderDescriptor) == 5);

struct __attribute__((packed)) CDCCallManagementDescriptor {
  uint8_t bFunctionLength;
  uint8_t bDescriptorType;
  uint8_t bDescriptorSubtype;
  uint8_t bmCapabilities;
  uint8_t bDataInterface;
};
static_assert(sizeof(CDCCallManagementDescriptor) == 5);

struct __attribute__((packed)) CDCAbstractControlManagementDescriptor {
  uint8_t bFunctionLength;
  uint8_t bDescriptorType;
  uint8_t bDescriptorSubtype;
  uint8_t bmCapabilities;
};
static_assert(sizeof(CDCAbstractControlManagementDescriptor) == 4);

struct __attribute__((packed)) CDCUnionDescriptor {
  uint8_t bFunctionLength;
  uint8_t bDescriptorType;
  uint8_t bDescriptorSubtype;
  // Holds an interface number, which must match the bInterfaceNumber of the controlling interface.
  uint8_t bMasterInterface;
  uint8_t bSlaveInterface0;
};
static_assert(sizeof(CDCUnionDescriptor) == 5);
