/*
 * Lays out the device qualifier, in which a device able to run at two speeds describes the other
 * one.
 */
#pragma once
// The 10-byte device qualifier descriptor.
#include <stdint.h>

struct __attribute__((packed)) USBDeviceQualifierDescriptor {
  uint8_t bLength;
  uint8_t bDescriptorType;
  uint16_t bcdUSB;
  uint8_t bDeviceClass;
  uint8_t bDeviceSubClass;
  uint8_t bDeviceProtocol;
  uint8_t bMaxPacketSize0;
  uint8_t bNumConfigurations;
  uint8_t bReserved;
};
static_assert(sizeof(USBDeviceQualifierDescriptor) == 10);
