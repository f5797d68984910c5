// The smart-card reader's descriptors as the host reads them.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "usb/device/ccid/cciddriverdescriptors.h"

namespace {

using Bytes = std::vector<std::uint8_t>;

Bytes bytesOf(const void *p, std::size_t n)
{
  const auto *b = static_cast<const std::uint8_t *>(p);
  return Bytes(b, b + n);
}

std::string text(const std::uint8_t *descriptor)
{
  std::string s;
  for (unsigned i = 2; i < descriptor[0]; i += 2) s += static_cast<char>(descriptor[i]);
  return s;
}

TEST(CcidDescriptors, ConfigurationBlock)
{
  const Bytes expected = {
      // configuration: 93 bytes, one interface, value 1, self-powered, 100 mA
      0x09, 0x02, 93, 0x00, 0x01, 0x01, 0x00, 0xC0, 0x32,
      // interface 0: 3 endpoints, smart card class
      0x09, 0x04, 0x00, 0x00, 0x03, 0x0B, 0x00, 0x00, 0x00,
      // CCID 1.10 class descriptor
      0x36, 0x21, 0x10, 0x01, 0x00, 0x01, 0x01, 0x00, 0x00, 0x00,  // one slot, 5 V, T=0
      0xFC, 0x0D, 0x00, 0x00, 0xFC, 0x0D, 0x00, 0x00, 0x00,        // 3580 kHz, no list
      0x80, 0x25, 0x00, 0x00, 0x80, 0x25, 0x00, 0x00, 0x00,        // 9600 bit/s, no list
      0xFE, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,
      0x42, 0x00, 0x01, 0x00,                                      // features
      0x0F, 0x01, 0x00, 0x00, 0xFF, 0xFF, 0x00, 0x00, 0x00, 0x01,  // 271-byte messages
      // bulk OUT 1, bulk IN 2, interrupt IN 3 every 16 ms
      0x07, 0x05, 0x01, 0x02, 0x40, 0x00, 0x00,
      0x07, 0x05, 0x82, 0x02, 0x40, 0x00, 0x00,
      0x07, 0x05, 0x83, 0x03, 0x40, 0x00, 0x10};
  ASSERT_EQ(expected.size(), 93u);
  EXPECT_EQ(bytesOf(ccidDriverDescriptors.pFsConfiguration, 93), expected);
}

TEST(CcidDescriptors, DeviceAndStrings)
{
  const Bytes device = {0x12, 0x01, 0x00, 0x02, 0x00, 0x00, 0x00, 0x40, 0x09, 0x12,
                        0x02, 0x00, 0x00, 0x01, 0x01, 0x02, 0x03, 0x01};
  EXPECT_EQ(bytesOf(ccidDriverDescriptors.pFsDevice, 18), device);
  ASSERT_EQ(ccidDriverDescriptors.numStrings, 4);
  const std::uint8_t *const *strings = ccidDriverDescriptors.pStrings;
  EXPECT_EQ(bytesOf(strings[0], 4), (Bytes{4, 3, 0x09, 0x04}));
  EXPECT_EQ(strings[1][0], 12);
  EXPECT_EQ(text(strings[1]), "KYLOR");
  EXPECT_EQ(strings[2][0], 48);
  EXPECT_EQ(text(strings[2]), "KYLOR QN48 CCID DRIVER ");
  EXPECT_EQ(strings[3][0], 26);
  EXPECT_EQ(text(strings[3]), "0123456789AF");
  EXPECT_EQ(ccidDriverDescriptors.pFsQualifier, nullptr);
  EXPECT_EQ(ccidDriverDescriptors.pHsDevice, nullptr);
}

}  // namespace
