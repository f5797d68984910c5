// Arbitrary bytes as a configuration block for USBConfigurationDescriptor_Parse and the
// descriptor accessors. The first input byte chooses: bit 0 set, wTotalLength comes from the
// data and the block is cut or zero-filled to it; clear, wTotalLength is patched to the
// data's size. Bits 1 to 3 leave out the interface, endpoint or others list. The block lies in
// a heap buffer that ends exactly at wTotalLength (or at the head holding it, when that is
// shorter), and each list in one with room for as many descriptors as the block can hold, so
// any read or write beyond is a sanitizer error.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include "usb/common/core/USBConfigurationDescriptor.h"

namespace {

void check(bool condition, const char *what)
{
  if (condition) return;
  std::fprintf(stderr, "check failed: %s\n", what);
  std::abort();
}

constexpr size_t HEAD = offsetof(USBConfigurationDescriptor, wTotalLength) + 2;

// The block's bytes, zero-filled to at least the head that holds wTotalLength.
std::vector<uint8_t> blockOf(bool totalFromData, const uint8_t *data, size_t size)
{
  std::vector<uint8_t> block(data, data + std::min<size_t>(size, 0xFFFF));
  block.resize(std::max(block.size(), HEAD));
  if (totalFromData) {
    block.resize(std::max<size_t>(block[2] | block[3] << 8, HEAD));
  } else {
    block[2] = block.size() & 0xFF;
    block[3] = block.size() >> 8;
  }
  return block;
}

struct Recorded {
  const uint8_t *at;
  unsigned kind;  // 0 interface, 1 endpoint, 2 other
};

unsigned minimumLength(uint8_t type)
{
  switch (type) {
  case USBGenericDescriptor_INTERFACE: return sizeof(USBInterfaceDescriptor);
  case USBGenericDescriptor_ENDPOINT: return sizeof(USBEndpointDescriptor);
  default: return sizeof(USBGenericDescriptor);
  }
}

unsigned kindOf(uint8_t type)
{
  return type == USBGenericDescriptor_INTERFACE ? 0 : type == USBGenericDescriptor_ENDPOINT ? 1 : 2;
}

void checkEndpoint(const uint8_t *at)
{
  const auto *e = reinterpret_cast<const USBEndpointDescriptor *>(at);
  check(USBEndpointDescriptor_GetNumber(e) == (at[2] & 0x0F), "endpoint number");
  check(USBEndpointDescriptor_GetDirection(e) == at[2] >> 7, "endpoint direction");
  check(USBEndpointDescriptor_GetType(e) == (at[3] & 3), "endpoint type");
  check(USBEndpointDescriptor_GetMaxPacketSize(e) == (at[4] | at[5] << 8), "packet size");
}

// Each recorded descriptor lies wholly inside the block, is long enough for its record and
// is of its list's kind; with every list present they follow each other without gap or
// overlap from the end of the configuration descriptor on, up to the block's end or a
// malformed descriptor.
void checkRecorded(const std::vector<Recorded> &recorded, const uint8_t *block, size_t total,
                   bool allLists)
{
  const uint8_t *const end = block + total;
  const uint8_t *next = block + block[0];
  for (const Recorded &r : recorded) {
    const auto *d = reinterpret_cast<const USBGenericDescriptor *>(r.at);
    check(r.at >= next && r.at + 2 <= end, "descriptor outside the block or overlapping");
    if (allLists) check(r.at == next, "gap before a descriptor");
    const uint32_t length = USBGenericDescriptor_GetLength(d);
    const uint8_t type = USBGenericDescriptor_GetType(d);
    check(length == r.at[0] && type == r.at[1], "descriptor head");
    check(length >= minimumLength(type) && r.at + length <= end, "malformed descriptor recorded");
    check(kindOf(type) == r.kind, "descriptor in the wrong list");
    check(reinterpret_cast<const uint8_t *>(USBGenericDescriptor_GetNextDescriptor(d)) ==
              r.at + length, "next descriptor");
    if (r.kind == 1) checkEndpoint(r.at);
    next = r.at + length;
  }
  if (allLists && next + 2 <= end) {
    check(next[0] < minimumLength(next[1]) || next + next[0] > end, "walk ended early");
  }
}

// A list with room for every descriptor the block can hold (each at least 2 bytes) plus the
// terminator, or no list at all.
template <typename T> std::unique_ptr<const T *[]> listFor(bool present, size_t size)
{
  if (!present) return nullptr;
  return std::make_unique<const T *[]>(size / 2 + 1);
}

// The list's entries, in block order.
template <typename T>
void collect(const T *const *list, unsigned kind, std::vector<Recorded> &recorded)
{
  if (!list) return;
  const uint8_t *previous = nullptr;
  for (; *list; ++list) {
    const auto *at = reinterpret_cast<const uint8_t *>(*list);
    check(previous == nullptr || at > previous, "list not in block order");
    recorded.push_back({at, kind});
    previous = at;
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
  if (size < 1) return 0;
  const uint8_t mode = data[0];
  const std::vector<uint8_t> bytes = blockOf(mode & 1, data + 1, size - 1);
  // a buffer of exactly the block's size: the vector's own may have spare capacity
  const size_t length = bytes.size();
  const std::unique_ptr<uint8_t[]> block = std::make_unique<uint8_t[]>(length);
  std::memcpy(block.get(), bytes.data(), length);
  const auto *configuration = reinterpret_cast<const USBConfigurationDescriptor *>(block.get());

  const uint32_t total = block[2] | block[3] << 8;
  check(USBConfigurationDescriptor_GetTotalLength(configuration) == total, "total length");
  if (length >= sizeof(USBConfigurationDescriptor)) {
    check(USBConfigurationDescriptor_IsSelfPowered(configuration) == ((block[7] >> 6) & 1),
          "self-powered");
  }

  auto interfaces = listFor<USBInterfaceDescriptor>((mode & 2) == 0, length);
  auto endpoints = listFor<USBEndpointDescriptor>((mode & 4) == 0, length);
  auto others = listFor<USBGenericDescriptor>((mode & 8) == 0, length);
  USBConfigurationDescriptor_Parse(configuration, interfaces.get(), endpoints.get(),
                                   others.get());

  std::vector<Recorded> recorded;
  collect(interfaces.get(), 0, recorded);
  collect(endpoints.get(), 1, recorded);
  collect(others.get(), 2, recorded);
  std::sort(recorded.begin(), recorded.end(),
            [](const Recorded &a, const Recorded &b) { return a.at < b.at; });
  checkRecorded(recorded, block.get(), total, (mode & 0xE) == 0);
  return 0;
}
