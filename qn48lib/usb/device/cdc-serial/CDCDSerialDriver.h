#pragma once
// USB virtual serial port (communication device class, abstract control model): the three
// class requests, a read on bulk OUT endpoint 1, a write on bulk IN endpoint 2 and the
// serial-state notification on interrupt IN endpoint 3. It drives no UART: the host's line
// coding is only stored.
#include <stdint.h>

#include "usb/common/core/USBGenericRequest.h"
#include "usb/device/core/USBD.h"

// Serial-state bits: carriers stay set; the events (2 to 6) are sent once each.
inline constexpr uint16_t CDCSerialState_RXDRIVER = 1u << 0;
inline constexpr uint16_t CDCSerialState_TXCARRIER = 1u << 1;
inline constexpr uint16_t CDCSerialState_BREAK = 1u << 2;
inline constexpr uint16_t CDCSerialState_RINGSIGNAL = 1u << 3;
inline constexpr uint16_t CDCSerialState_FRAMING = 1u << 4;
inline constexpr uint16_t CDCSerialState_PARITY = 1u << 5;
inline constexpr uint16_t CDCSerialState_OVERRUN = 1u << 6;

extern "C" {
// Line coding 115200 bit/s 8N1, then the device port; once, before the program connects.
void CDCDSerialDriver_Initialize(void);
void CDCDSerialDriver_RequestHandler(const USBGenericRequest *request);
// Transfers on the data endpoints: USBD_RESULT_LOCKED while the endpoint is not idle. A
// write of at most 64 bytes is in the endpoint before the call returns.
uint8_t CDCDSerialDriver_Read(void *data, unsigned int size, TransferCallback callback,
                              void *argument);
uint8_t CDCDSerialDriver_Write(void *data, unsigned int size, TransferCallback callback,
                               void *argument);
uint16_t CDCDSerialDriver_GetSerialState(void);
// Notifies the host of a changed state; the events are cleared once sent.
void CDCDSerialDriver_SetSerialState(uint16_t serialState);
}
