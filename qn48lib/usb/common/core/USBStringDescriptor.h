#pragma once
// String descriptors as constant data: the language table and UTF-16LE text built from an
// ASCII literal at compile time.
#include <stddef.h>
#include <stdint.h>

#include <array>

#include "usb/common/core/USBGenericDescriptor.h"

inline constexpr uint16_t USBStringDescriptor_ENGLISH_US = 0x0409;

constexpr std::array<uint8_t, 4> USBStringDescriptor_Languages(uint16_t language)
{
  return {4, USBGenericDescriptor_STRING, static_cast<uint8_t>(language & 0xFF),
          static_cast<uint8_t>(language >> 8)};
}

// "KYLOR" gives 12 bytes: length, type and the five characters as 16-bit units.
template <size_t N>
constexpr std::array<uint8_t, 2 * N> USBStringDescriptor_Text(const char (&text)[N])
{
  static_assert(2 * N <= 255, "a string descriptor holds at most 126 characters");
  std::array<uint8_t, 2 * N> out{};
  out[0] = static_cast<uint8_t>(2 * N);
  out[1] = USBGenericDescriptor_STRING;
  for (size_t i = 0; i + 1 < N; ++i) out[2 + 2 * i] = static_cast<uint8_t>(text[i]);
  return out;
}
