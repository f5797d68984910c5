/*
 * Reads the head that descriptors share and steps along a block of them.
 */
#include "usb/common/core/USBGenericDescriptor.h"

extern "C" {

uint32_t USBGenericDescriptor_GetLength(const USBGenericDescriptor *descriptor)
{
  return descriptor->bLength;
}

uint8_t USBGenericDescriptor_GetType(const USBGenericDescriptor *descriptor)
{
  return descriptor->bDescriptorType;
}

const USBGenericDescriptor *USBGenericDescriptor_GetNextDescriptor(
    const USBGenericDescriptor *descriptor)
{
  // No end is known here: the caller must bound the walk, and a bLength of 0 gives the same
  // address again.
  return reinterpret_cast<const USBGenericDescriptor *>(
      reinterpret_cast<const uint8_t *>(descriptor) + descriptor->bLength);
}

}
