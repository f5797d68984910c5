// The virtual serial port's class requests and data paths. Requests and completions run in
// the USB interrupt; the data paths are used by the program's handlers.
#include "usb/device/cdc-serial/CDCDSerialDriver.h"

#include <stdint.h>
#include <stdio.h>

#include "usb/common/cdc/CDCDescriptors.h"
#include "usb/common/cdc/CDCLineCoding.h"
#include "usb/common/cdc/CDCSetControlLineStateRequest.h"
#include "usb/device/core/USBDCallbacks.h"
#include "usb/device/core/USBDDriver.h"
#include "usb/device/cdc-serial/CDCDSerialDriverDescriptors.h"
#include "utility/trace.h"

namespace {

constexpr uint8_t CONTROL_ENDPOINT = 0;
constexpr uint16_t SERIAL_STATE_EVENTS = 0x007C;
constexpr uint16_t SERIAL_STATE_RESERVED = 0xFF80;

struct CDCDSerialDriver {
  USBDDriver usbdDriver;
  CDCLineCoding lineCoding;
  uint8_t isCarrierActivated;
  uint16_t serialState;
};

constinit CDCDSerialDriver cdcdSerialDriver = {};
// SET_LINE_CODING's data stage lands here; lineCoding takes it only when whole.
constinit CDCLineCoding receivedLineCoding = {};
// SERIAL_STATE: request type, code, wValue 0, wIndex the interface, wLength 2, the state.
constinit uint8_t serialStateNotification[10] = {
    0xA1, CDCNotification_SERIALSTATE, 0, 0, CDCDSerialDriverDescriptors_COMMUNICATIONINTERFACE,
    0,    2,                           0, 0, 0};

void stall() { USBD_Stall(CONTROL_ENDPOINT); }
void sendStatus() { USBD_Write(CONTROL_ENDPOINT, nullptr, 0, nullptr, nullptr); }

// Acts on a whole data stage only: a short one has its status stage stalled, an aborted
// or reset one sends nothing.
void CDCDSerialDriver_SetLineCodingCallback(void *, uint8_t status, uint32_t transferred,
                                            uint32_t remaining)
{
  if (status != USBD_RESULT_SUCCESS) return;
  if (transferred != sizeof(CDCLineCoding) || remaining != 0) {
    stall();
    return;
  }
  cdcdSerialDriver.lineCoding = receivedLineCoding;
  sendStatus();
}

void CDCDSerialDriver_SetLineCoding(uint16_t length)
{
  printf("sLineCoding ");
  if (length != sizeof(CDCLineCoding)) {
    stall();
    return;
  }
  USBD_Read(CONTROL_ENDPOINT, &receivedLineCoding, sizeof(CDCLineCoding),
            CDCDSerialDriver_SetLineCodingCallback, nullptr);
}

// The core cuts the reply to wLength.
void CDCDSerialDriver_GetLineCoding()
{
  printf("gLineCoding ");
  USBD_Write(CONTROL_ENDPOINT, &cdcdSerialDriver.lineCoding, sizeof(CDCLineCoding), nullptr,
             nullptr);
}

void CDCDSerialDriver_SetControlLineState(uint8_t activateCarrier, uint8_t isDTEPresent)
{
  printf("sControlLineState(%d, %d) ", activateCarrier, isDTEPresent);
  cdcdSerialDriver.isCarrierActivated = activateCarrier;
  sendStatus();
}

void classRequest(const USBGenericRequest *request)
{
  switch (USBGenericRequest_GetRequest(request)) {
  case CDCGenericRequest_SETLINECODING:
    CDCDSerialDriver_SetLineCoding(USBGenericRequest_GetLength(request));
    break;
  case CDCGenericRequest_GETLINECODING:
    CDCDSerialDriver_GetLineCoding();
    break;
  case CDCGenericRequest_SETCONTROLLINESTATE:
    CDCDSerialDriver_SetControlLineState(CDCSetControlLineStateRequest_ActivateCarrier(request),
                                         CDCSetControlLineStateRequest_IsDtePresent(request));
    break;
  default:
    stall();
  }
}

}  // namespace

extern "C" {

void CDCDSerialDriver_Initialize(void)
{
  printf("CDCDSerialDriver_Initialize\n\r");
  CDCLineCoding_Initialize(&cdcdSerialDriver.lineCoding, 115200, CDCLineCoding_ONESTOPBIT,
                           CDCLineCoding_NOPARITY, 8);
  cdcdSerialDriver.isCarrierActivated = 0;
  cdcdSerialDriver.serialState = 0;
  USBDDriver_Initialize(&cdcdSerialDriver.usbdDriver, &cdcdSerialDriverDescriptors, nullptr);
  USBD_Init();
}

// Standard requests go to the standard-request driver, which does not look at the type;
// class requests other than the three, and every other type, are refused.
void CDCDSerialDriver_RequestHandler(const USBGenericRequest *request)
{
  printf("NewReq ");
  switch (USBGenericRequest_GetType(request)) {
  case USBGenericRequest_STANDARD:
    USBDDriver_RequestHandler(&cdcdSerialDriver.usbdDriver, request);
    break;
  case USBGenericRequest_CLASS:
    classRequest(request);
    break;
  default:
    stall();
  }
}

uint8_t CDCDSerialDriver_Read(void *data, unsigned int size, TransferCallback callback,
                              void *argument)
{
  return USBD_Read(CDCDSerialDriverDescriptors_DATAOUT, data, size, callback, argument);
}

uint8_t CDCDSerialDriver_Write(void *data, unsigned int size, TransferCallback callback,
                               void *argument)
{
  return USBD_Write(CDCDSerialDriverDescriptors_DATAIN, data, size, callback, argument);
}

uint16_t CDCDSerialDriver_GetSerialState(void)
{
  return cdcdSerialDriver.serialState;
}

// A notification offered while the previous one is pending is not sent; its bytes are in
// the endpoint before the events are cleared.
void CDCDSerialDriver_SetSerialState(uint16_t serialState)
{
  REQUIRE((serialState & SERIAL_STATE_RESERVED) == 0,
          "CDCDSerialDriver_SetSerialState: Bits D7-D15 are reserved for future use\n\r");
  if (serialState == cdcdSerialDriver.serialState) return;
  cdcdSerialDriver.serialState = serialState;
  serialStateNotification[8] = static_cast<uint8_t>(serialState & 0xFF);
  serialStateNotification[9] = static_cast<uint8_t>(serialState >> 8);
  USBD_Write(CDCDSerialDriverDescriptors_NOTIFICATION, serialStateNotification,
             sizeof serialStateNotification, nullptr, nullptr);
  cdcdSerialDriver.serialState = static_cast<uint16_t>(serialState & ~SERIAL_STATE_EVENTS);
}

void USBDCallbacks_RequestReceived(const USBGenericRequest *request)
{
  CDCDSerialDriver_RequestHandler(request);
}

}
