/*
 * Decodes the packed fields of an endpoint descriptor: address 0x82 gives number 2 and direction
 * IN.
 */
#include "usb/common/core/USBEndpointDescriptor.h"
#include "usb/common/core/USBGenericDescriptor.h"

extern "C" {

uint8_t USBEndpointDescriptor_GetNumber(const USBEndpointDescriptor *endpoint)
{
  return endpoint->bEndpointAddress & 0x0F;
}

uint8_t USBEndpointDescriptor_GetDirection(const USBEndpointDescriptor *endpoint)
{
  return (endpoint->bEndpointAddress & 0x80) ? USBEndpointDescriptor_IN
                                              : USBEndpointDescriptor_OUT;
}

uint8_t USBEndpointDescriptor_GetType(const USBEndpointDescriptor *endpoint)
{
  return endpoint->bmAttributes & 0x3;
}

uint16_t USBEndpointDescriptor_GetMaxPacketSize(const USBEndpointDescriptor *endpoint)
{
  // Read by bytes because the descriptor may sit at an odd address; the whole word is returned,
  // without masking its upper bits.
  return USBDescriptor_ReadWord(endpoint, offsetof(USBEndpointDescriptor, wMaxPacketSize));
}

}
