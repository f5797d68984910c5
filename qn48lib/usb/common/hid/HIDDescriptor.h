#pragma once
// The HID class descriptor of an interface (HID 1.11), with one report descriptor.
#include <stddef.h>
#include <stdint.h>

struct __attribute__((packed)) HIDDescriptor {
  uint8_t bLength;
  uint8_t bDescriptorType;
  uint16_t bcdHID;
  uint8_t bCountryCode;
  uint8_t bNumDescriptors;
  uint8_t bDescriptorType0;
  uint16_t wDescriptorLength0;  // at byte 7: unaligned
};
static_assert(sizeof(HIDDescriptor) == 9);
static_assert(offsetof(HIDDescriptor, wDescriptorLength0) == 7);

// Descriptor types of the HID class.
inline constexpr uint8_t HIDGenericDescriptor_HID = 0x21;
inline constexpr uint8_t HIDGenericDescriptor_REPORT = 0x22;
