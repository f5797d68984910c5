/*
 * Describes the setup packet that opens a control transfer and the codes that choose its handler.
 * A handler has to look at the type before the request code, because class and vendor requests
 * reuse the standard numbers: 1 is CLEARFEATURE as a standard request but ABORT among the CCID
 * driver's class requests. The accessors return fields already shifted down, ready to compare with
 * the constants here.
 */
#pragma once
// The 8-byte setup packet of a control transfer and its field accessors.
#include <stdint.h>

struct __attribute__((packed)) USBGenericRequest {
  uint8_t bmRequestType;  // bit 7 direction, bits 6-5 type, bits 4-0 recipient
  uint8_t bRequest;
  // Meaning depends on the request: a descriptor type and index, a device address, a feature
  // selector or a configuration value.
  uint16_t wValue;
  // Holds the interface number or the endpoint address when the recipient is one of these.
  uint16_t wIndex;
  // Byte count of the data stage; 0 means that there is none.
  uint16_t wLength;
};
static_assert(sizeof(USBGenericRequest) == 8);

// Standard request codes (bRequest).
inline constexpr uint8_t USBGenericRequest_GETSTATUS = 0;
inline constexpr uint8_t USBGenericRequest_CLEARFEATURE = 1;
// The gaps in the numbering are codes that USB reserves.
inline constexpr uint8_t USBGenericRequest_SETFEATURE = 3;
inline constexpr uint8_t USBGenericRequest_SETADDRESS = 5;
inline constexpr uint8_t USBGenericRequest_GETDESCRIPTOR = 6;
inline constexpr uint8_t USBGenericRequest_SETDESCRIPTOR = 7;
inline constexpr uint8_t USBGenericRequest_GETCONFIGURATION = 8;
inline constexpr uint8_t USBGenericRequest_SETCONFIGURATION = 9;
inline constexpr uint8_t USBGenericRequest_GETINTERFACE = 10;
inline constexpr uint8_t USBGenericRequest_SETINTERFACE = 11;
inline constexpr uint8_t USBGenericRequest_SYNCHFRAME = 12;

// Request types (bits 6-5 of bmRequestType).
inline constexpr uint8_t USBGenericRequest_STANDARD = 0;
inline constexpr uint8_t USBGenericRequest_CLASS = 1;
inline constexpr uint8_t USBGenericRequest_VENDOR = 2;

// Recipients (bits 4-0 of bmRequestType).
inline constexpr uint8_t USBGenericRequest_DEVICE = 0;
inline constexpr uint8_t USBGenericRequest_INTERFACE = 1;
inline constexpr uint8_t USBGenericRequest_ENDPOINT = 2;
inline constexpr uint8_t USBGenericRequest_OTHER = 3;

// Directions (bit 7 of bmRequestType).
inline constexpr uint8_t USBGenericRequest_OUT = 0;  // host to device
inline constexpr uint8_t USBGenericRequest_IN = 1;   // device to host

extern "C" {
uint8_t USBGenericRequest_GetType(const USBGenericRequest *request);
uint8_t USBGenericRequest_GetRequest(const USBGenericRequest *request);
uint16_t USBGenericRequest_GetValue(const USBGenericRequest *request);
uint16_t USBGenericRequest_GetIndex(const USBGenericRequest *request);
uint16_t USBGenericRequest_GetLength(const USBGenericRequest *request);
// Meaningful only when the recipient is an endpoint; for an interface, the same bits belong to its
// number.
uint8_t USBGenericRequest_GetEndpointNumber(const USBGenericRequest *request);
uint8_t USBGenericRequest_GetRecipient(const USBGenericRequest *request);
// Gives 0 or 1, not the raw 0x80 bit.
uint8_t USBGenericRequest_GetDirection(const USBGenericRequest *request);
}
