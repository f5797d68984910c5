/*
 * Reads the head of a configuration block and sorts the descriptors behind it into lists of
 * pointers. The parser takes the block's size from wTotalLength, steps by bLength and checks a
 * descriptor before recording it. The lists point into the caller's block, so the block must
 * outlive them.
 */
#include "usb/common/core/USBConfigurationDescriptor.h"

namespace {

// A list of descriptor pointers filled in order; a null list records nothing.
template <typename T> class DescriptorList {
public:
  explicit DescriptorList(const T **slots) : slots_(slots) {}
  void append(const uint8_t *descriptor)
  {
    if (slots_) slots_[count_++] = reinterpret_cast<const T *>(descriptor);
  }
  void terminate()
  {
    // An empty list still gets its null, in slot 0, and the terminator is not counted.
    if (slots_) slots_[count_] = nullptr;
  }

private:
  const T **slots_;
  unsigned count_ = 0;
};

// The shortest length a descriptor of this type may have.
unsigned minimumLength(uint8_t type)
{
  switch (type) {
  case USBGenericDescriptor_INTERFACE: return sizeof(USBInterfaceDescriptor);
  case USBGenericDescriptor_ENDPOINT: return sizeof(USBEndpointDescriptor);
  // At least 2 for an unlisted type, so a bLength of 0 or 1 stops the walk instead of repeating
  // the same offset.
  default: return sizeof(USBGenericDescriptor);
  }
}

}  // namespace

extern "C" {

uint32_t USBConfigurationDescriptor_GetTotalLength(
    const USBConfigurationDescriptor *configuration)
{
  return USBDescriptor_ReadWord(configuration,
                                offsetof(USBConfigurationDescriptor, wTotalLength));
}

uint8_t USBConfigurationDescriptor_IsSelfPowered(
    const USBConfigurationDescriptor *configuration)
{
  return (configuration->bmAttributes & USBConfigurationDescriptor_SELFPOWERED) ? 1 : 0;
}

void USBConfigurationDescriptor_Parse(const USBConfigurationDescriptor *configuration,
                                      const USBInterfaceDescriptor **interfaces,
                                      const USBEndpointDescriptor **endpoints,
                                      const USBGenericDescriptor **others)
{
  DescriptorList<USBInterfaceDescriptor> interfaceList(interfaces);
  DescriptorList<USBEndpointDescriptor> endpointList(endpoints);
  DescriptorList<USBGenericDescriptor> otherList(others);

  const uint8_t *block = reinterpret_cast<const uint8_t *>(configuration);
  const uint32_t total = USBConfigurationDescriptor_GetTotalLength(configuration);
  uint32_t offset = configuration->bLength;
  // Both head bytes must lie inside the block before they are read. With total 32 and lengths 9,
  // 9, 7, 7 the walk visits offsets 9, 18 and 25, then ends at 32.
  while (offset + sizeof(USBGenericDescriptor) <= total) {
    const uint8_t *descriptor = block + offset;
    const uint8_t length = descriptor[0];
    const uint8_t type = descriptor[1];
    // Checked before the append, so that a user of the lists can read a full interface or endpoint
    // record.
    if (length < minimumLength(type) || offset + length > total) break;
    if (type == USBGenericDescriptor_INTERFACE) {
      interfaceList.append(descriptor);
    } else if (type == USBGenericDescriptor_ENDPOINT) {
      endpointList.append(descriptor);
    } else {
      otherList.append(descriptor);
    }
    offset += length;
  }
  // Reached after a break as well, so the descriptors found before a malformed one stay usable.
  interfaceList.terminate();
  endpointList.terminate();
  otherList.terminate();
}

}
