// Setup-request and descriptor accessors, and the configuration-block walk.
#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <vector>

#include "usb/common/core/USBConfigurationDescriptor.h"
#include "usb/common/core/USBEndpointDescriptor.h"
#include "usb/common/core/USBFeatureRequest.h"
#include "usb/common/core/USBGenericDescriptor.h"
#include "usb/common/core/USBGenericRequest.h"
#include "usb/common/core/USBGetDescriptorRequest.h"
#include "usb/common/core/USBInterfaceRequest.h"
#include "usb/common/core/USBSetAddressRequest.h"
#include "usb/common/core/USBSetConfigurationRequest.h"

namespace {

// Overlays the eight raw bytes on the request struct, so the accessors are tested against the wire
// layout itself. The copy takes sizeof request bytes, so the struct must not be larger than the
// array.
USBGenericRequest requestOf(const std::array<uint8_t, 8> &bytes)
{
  USBGenericRequest request;
  std::memcpy(&request, bytes.data(), sizeof request);
  return request;
}

// One row holds a packet and the result expected from each accessor, even those meant for another
// request. The accessors only pick out bits, so the string row also has an endpoint number: wIndex
// 0x0409 gives 9.
struct RequestCase {
  std::array<uint8_t, 8> bytes;  // the setup packet as it arrives on the bus
  // The first three come from bmRequestType: 0x21 is type 1 (bits 5 and 6), recipient 1 (low bits)
  // and direction 0 (bit 7). The descriptor type and index are the high and low byte of wValue, so
  // 0x0302 gives 3 and 2.
  uint8_t type, recipient, direction, endpoint, descriptorType, descriptorIndex;
  uint8_t low, address;          // low byte of wValue / wIndex, 7-bit address
  // Words arrive low byte first: FF 01 is 0x1FF.
  uint16_t value, index, length;
};

// Some words here need both bytes, such as wLength 0x1FF and wValue 267 (0x010B), so an accessor
// that loses or swaps the high byte fails.
const RequestCase requestCases[] = {
    // SET_ADDRESS 0x85: the address keeps its low seven bits
    {{0x00, 5, 0x85, 0x00, 0x00, 0x00, 0x00, 0x00}, 0, 0, 0, 0, 0, 0x85, 0x85, 5, 0x0085, 0, 0},
    // GET_STATUS of endpoint 0x81, standard, to an endpoint, IN
    {{0x82, 0, 0x00, 0x00, 0x81, 0x00, 0x02, 0x00}, 0, 2, 1, 1, 0, 0, 0, 0, 0, 0x0081, 2},
    // class request to interface 1: type 1, recipient 1
    {{0x21, 9, 0x00, 0x02, 0x01, 0x00, 0x08, 0x00}, 1, 1, 0, 1, 2, 0, 0, 0, 0x0200, 1, 8},
    // GET_DESCRIPTOR string 2, wLength 0x1FF
    {{0x80, 6, 0x02, 0x03, 0x09, 0x04, 0xFF, 0x01}, 0, 0, 1, 9, 3, 2, 2, 2, 0x0302, 0x0409, 0x1FF},
    // vendor request, device to host, wValue 267
    {{0xC0, 0x42, 0x0B, 0x01, 0x00, 0x00, 0x40, 0x00}, 2, 0, 1, 0, 1, 0x0B, 0x0B, 0x0B, 267, 0, 64},
};

TEST(UsbRequest, AccessorsDecodeEveryField)
{
  for (const RequestCase &c : requestCases) {
    const USBGenericRequest r = requestOf(c.bytes);
    // The casts matter: a uint8_t would be streamed as a character instead of a number.
    SCOPED_TRACE(testing::Message() << "bmRequestType " << int(c.bytes[0]) << " bRequest "
                                    << int(c.bytes[1]));
    EXPECT_EQ(USBGenericRequest_GetType(&r), c.type);
    EXPECT_EQ(USBGenericRequest_GetRecipient(&r), c.recipient);
    EXPECT_EQ(USBGenericRequest_GetDirection(&r), c.direction);
    EXPECT_EQ(USBGenericRequest_GetRequest(&r), c.bytes[1]);
    EXPECT_EQ(USBGenericRequest_GetValue(&r), c.value);
    EXPECT_EQ(USBGenericRequest_GetIndex(&r), c.index);
    EXPECT_EQ(USBGenericRequest_GetLength(&r), c.length);
    EXPECT_EQ(USBGenericRequest_GetEndpointNumber(&r), c.endpoint);
    EXPECT_EQ(USBGetDescriptorRequest_GetDescriptorType(&r), c.descriptorType);
    EXPECT_EQ(USBGetDescriptorRequest_GetDescriptorIndex(&r), c.descriptorIndex);
    // An interface number is the low byte of wIndex alone, so 0x0409 must give 9.
    EXPECT_EQ(USBInterfaceRequest_GetInterface(&r), c.index & 0xFF);
    EXPECT_EQ(USBInterfaceRequest_GetAlternateSetting(&r), c.low);
    EXPECT_EQ(USBFeatureRequest_GetFeatureSelector(&r), c.low);
    EXPECT_EQ(USBSetConfigurationRequest_GetConfiguration(&r), c.low);
    // Differs from the three checks before it in the first row: wValue 0x85 stays 0x85 there, but
    // as an address it loses bit 7 and becomes 5.
    EXPECT_EQ(USBSetAddressRequest_GetAddress(&r), c.address);
  }
}

TEST(UsbDescriptor, WordFieldsReadAtAnyAddress)
{
  // endpoint 0x81 bulk with wMaxPacketSize 0x0240, and a self-powered configuration of
  // total length 0x0112, each placed at every offset of a buffer
  const uint8_t endpoint[] = {7, 5, 0x81, 0x02, 0x40, 0x02, 0};
  // The word under test starts at byte 2 here and at byte 4 in the endpoint descriptor. Four
  // consecutive offsets therefore put both words on odd and even addresses, whatever the alignment
  // of the buffer.
  const uint8_t configuration[] = {9, 2, 0x12, 0x01, 1, 1, 0, 0xC0, 0x32};
  for (unsigned offset = 0; offset < 4; ++offset) {
    // Large enough for the last offset: 3 plus the 9 bytes of the configuration is 12.
    uint8_t buffer[16] = {};
    std::memcpy(buffer + offset, endpoint, sizeof endpoint);
    const auto *e = reinterpret_cast<const USBEndpointDescriptor *>(buffer + offset);
    EXPECT_EQ(USBEndpointDescriptor_GetMaxPacketSize(e), 0x0240) << offset;
    EXPECT_EQ(USBEndpointDescriptor_GetNumber(e), 1);
    EXPECT_EQ(USBEndpointDescriptor_GetDirection(e), USBEndpointDescriptor_IN);
    EXPECT_EQ(USBEndpointDescriptor_GetType(e), USBEndpointDescriptor_BULK);

    // Overwrites the endpoint descriptor at the same offset, so the endpoint pointer must not be
    // used after this copy.
    std::memcpy(buffer + offset, configuration, sizeof configuration);
    const auto *c = reinterpret_cast<const USBConfigurationDescriptor *>(buffer + offset);
    EXPECT_EQ(USBConfigurationDescriptor_GetTotalLength(c), 0x0112u) << offset;
    // Self-powered is bit 6 of the attributes byte: set in 0xC0 here, clear in the 0x80 of the
    // next test.
    EXPECT_EQ(USBConfigurationDescriptor_IsSelfPowered(c), 1);
  }
}

TEST(UsbDescriptor, EndpointOutInterruptAndBusPowered)
{
  // Address 0x03 has bit 7 clear, which makes it OUT, and the attributes value 3 selects
  // interrupt. This is the opposite direction and another type than the bulk IN endpoint above.
  const uint8_t endpoint[] = {7, 5, 0x03, 0x03, 0x08, 0x00, 10};
  const auto *e = reinterpret_cast<const USBEndpointDescriptor *>(endpoint);
  EXPECT_EQ(USBEndpointDescriptor_GetNumber(e), 3);
  EXPECT_EQ(USBEndpointDescriptor_GetDirection(e), USBEndpointDescriptor_OUT);
  EXPECT_EQ(USBEndpointDescriptor_GetType(e), USBEndpointDescriptor_INTERRUPT);
  EXPECT_EQ(USBEndpointDescriptor_GetMaxPacketSize(e), 8);

  const uint8_t configuration[] = {9, 2, 9, 0, 0, 1, 0, 0x80, 0x32};
  EXPECT_EQ(USBConfigurationDescriptor_IsSelfPowered(
                reinterpret_cast<const USBConfigurationDescriptor *>(configuration)),
            0);
}

TEST(UsbDescriptor, NextDescriptorFollowsLength)
{
  // The second descriptor is present only as its two head bytes. That is enough for the length and
  // type accessors, but nothing further may be read through the next pointer.
  const uint8_t block[] = {9, 2, 0, 0, 0, 0, 0, 0, 0, 7, 5};
  const auto *first = reinterpret_cast<const USBGenericDescriptor *>(block);
  const USBGenericDescriptor *next = USBGenericDescriptor_GetNextDescriptor(first);
  EXPECT_EQ(reinterpret_cast<const uint8_t *>(next), block + 9);
  EXPECT_EQ(USBGenericDescriptor_GetLength(next), 7u);
  EXPECT_EQ(USBGenericDescriptor_GetType(next), USBGenericDescriptor_ENDPOINT);
}

// --- USBConfigurationDescriptor_Parse ---

// Descriptors of a block; the configuration's wTotalLength is patched in per case.
const std::vector<uint8_t> kConfiguration = {9, 2, 0, 0, 1, 1, 0, 0xC0, 0x32};
const std::vector<uint8_t> kInterface = {9, 4, 0, 0, 2, 8, 6, 0x50, 0};
const std::vector<uint8_t> kBulkIn = {7, 5, 0x81, 2, 64, 0, 0};
const std::vector<uint8_t> kBulkOut = {7, 5, 0x02, 2, 64, 0, 0};
// Type 0x21 is neither an interface (4) nor an endpoint (5), so the walk has to put it in the
// third list.
const std::vector<uint8_t> kHid = {9, 0x21, 0x11, 0x01, 0, 1, 0x22, 0x3F, 0};
// A walk that advances by bLength would stay on this descriptor forever, so it has to stop here.
const std::vector<uint8_t> kZeroLength = {0, 5, 0x83, 3, 8, 0, 10};
// The length of 4 matches the bytes present but not the 7 of a full endpoint descriptor. If it
// were listed, reading its packet size would take bytes of the descriptor behind it.
const std::vector<uint8_t> kShortEndpoint = {4, 5, 0x83, 3};

struct ParseCase {
  const char *name;
  std::vector<std::vector<uint8_t>> descriptors;  // the block, configuration first
  int totalLength;                                // -1: the block's size
  // Offsets add up the lengths in front: 9 for the configuration, then 9 + 9 = 18 for the first
  // endpoint and 18 + 7 = 25 for the second.
  std::vector<unsigned> interfaces, endpoints, others;  // expected offsets in the block
};

// In the two cut cases the second OUT endpoint starts at 25 and needs 32 bytes. A total of 28
// leaves three of them, and 26 leaves only the length byte, so even its type lies outside. Both
// must list just the endpoint at 18.
const ParseCase parseCases[] = {
    {"interface and two endpoints", {kConfiguration, kInterface, kBulkIn, kBulkOut}, -1,
     {9}, {18, 25}, {}},
    {"configuration alone", {kConfiguration}, -1, {}, {}, {}},
    {"class descriptor lands in others", {kConfiguration, kInterface, kHid, kBulkIn}, -1,
     {9}, {27}, {18}},
    {"zero bLength ends the walk", {kConfiguration, kInterface, kZeroLength, kBulkIn}, -1,
     {9}, {}, {}},
    {"total length ends inside a descriptor", {kConfiguration, kInterface, kBulkIn, kBulkOut},
     28, {9}, {18}, {}},
    {"total length ends inside a descriptor head",
     {kConfiguration, kInterface, kBulkIn, kBulkOut}, 26, {9}, {18}, {}},
    {"endpoint shorter than its record ends the walk",
     {kConfiguration, kInterface, kShortEndpoint, kBulkIn}, -1, {9}, {}, {}},
    {"total length below the configuration's own", {kConfiguration, kInterface}, 5, {}, {},
     {}},
};

// The block is copied into a buffer that ends exactly at wTotalLength, so any read past it
// is caught by the address sanitizer.
std::vector<uint8_t> blockOf(const ParseCase &c)
{
  std::vector<uint8_t> block;
  for (const auto &d : c.descriptors) block.insert(block.end(), d.begin(), d.end());
  const size_t total = c.totalLength < 0 ? block.size() : size_t(c.totalLength);
  // Stored low byte first, as the parser reads it: the full block of the first case has 32 bytes
  // and gets 32, 0.
  block[2] = total & 0xFF;
  block[3] = total >> 8;
  // At least four bytes are kept so that the patched length field itself stays inside the buffer.
  block.resize(std::max<size_t>(total, 4));
  // Shrinking by resize keeps the old capacity, and a read past the end could then still land in
  // allocated memory.
  block.shrink_to_fit();
  return block;
}

template <typename T>
void expectList(const T *const *list, const uint8_t *block, const std::vector<unsigned> &want)
{
  // Compares addresses, not contents: an entry must point into the block itself. A list that is
  // too short shows up here as a null entry, one that is too long at the terminator check.
  for (size_t i = 0; i < want.size(); ++i) {
    EXPECT_EQ(reinterpret_cast<const uint8_t *>(list[i]), block + want[i]) << "entry " << i;
  }
  EXPECT_EQ(list[want.size()], nullptr) << "terminator";
}

TEST(UsbConfigurationParse, SortsTheBlockIntoLists)
{
  for (const ParseCase &c : parseCases) {
    SCOPED_TRACE(c.name);
    std::vector<uint8_t> block = blockOf(c);
    const auto *configuration = reinterpret_cast<const USBConfigurationDescriptor *>(block.data());
    const USBInterfaceDescriptor *interfaces[8];
    const USBEndpointDescriptor *endpoints[8];
    const USBGenericDescriptor *others[8];
    // The address of the case serves as filler, since it is neither null nor inside the block. An
    // untouched slot can thus be told from a terminator and from a real entry. It is only
    // compared, never dereferenced.
    std::fill(std::begin(interfaces), std::end(interfaces),
              reinterpret_cast<const USBInterfaceDescriptor *>(&c));
    std::fill(std::begin(endpoints), std::end(endpoints),
              reinterpret_cast<const USBEndpointDescriptor *>(&c));
    std::fill(std::begin(others), std::end(others),
              reinterpret_cast<const USBGenericDescriptor *>(&c));

    USBConfigurationDescriptor_Parse(configuration, interfaces, endpoints, others);

    expectList(interfaces, block.data(), c.interfaces);
    expectList(endpoints, block.data(), c.endpoints);
    expectList(others, block.data(), c.others);
    // nothing is written behind a terminator
    EXPECT_EQ(interfaces[c.interfaces.size() + 1],
              reinterpret_cast<const USBInterfaceDescriptor *>(&c));
    EXPECT_EQ(endpoints[c.endpoints.size() + 1],
              reinterpret_cast<const USBEndpointDescriptor *>(&c));
  }
}

TEST(UsbConfigurationParse, NullListsAreSkipped)
{
  // The expected offsets stay empty because blockOf uses only the descriptors and the total
  // length.
  const ParseCase c{"", {kConfiguration, kInterface, kHid, kBulkIn, kBulkOut}, -1, {}, {}, {}};
  std::vector<uint8_t> block = blockOf(c);
  // Sized for exactly two endpoints and the terminator.
  const USBEndpointDescriptor *endpoints[3] = {};
  USBConfigurationDescriptor_Parse(
      reinterpret_cast<const USBConfigurationDescriptor *>(block.data()), nullptr, endpoints,
      nullptr);
  // The interface and the class descriptor must still be stepped over although their lists are
  // null: 9 + 9 + 9 = 27, then 27 + 7 = 34.
  expectList(endpoints, block.data(), {27, 34});
}

}  // namespace
