// The HID keyboard's request handling and reports. Requests and completions run in the USB
// interrupt; key changes come from the main loop.
#include "usb/device/hid-keyboard/HIDDKeyboardDriver.h"

#include <stdint.h>
#include <stdio.h>

#include "usb/common/core/USBConfigurationDescriptor.h"
#include "usb/common/core/USBFeatureRequest.h"
#include "usb/common/core/USBGetDescriptorRequest.h"
#include "usb/common/hid/HIDDescriptor.h"
#include "usb/common/hid/HIDIdleRequest.h"
#include "usb/common/hid/HIDKeypad.h"
#include "usb/common/hid/HIDReportRequest.h"
#include "usb/device/core/USBD.h"
#include "usb/device/core/USBDCallbacks.h"
#include "usb/device/core/USBDDriver.h"
#include "usb/device/core/USBDDriverCallbacks.h"
#include "usb/device/hid-keyboard/HIDDKeyboardCallbacks.h"
#include "usb/device/hid-keyboard/HIDDKeyboardDriverDescriptors.h"
#include "usb/device/hid-keyboard/HIDDKeyboardInputReport.h"
#include "usb/device/hid-keyboard/HIDDKeyboardOutputReport.h"
#include "utility/math.h"

namespace {

constexpr uint8_t CONTROL_ENDPOINT = 0;
constexpr uint8_t INTERRUPT_IN = HIDDKeyboardDriverDescriptors_INTERRUPTIN;
constexpr uint8_t INTERRUPT_OUT = HIDDKeyboardDriverDescriptors_INTERRUPTOUT;

// One static record serves the whole driver: requests in the USB interrupt and key changes from
// the main loop work on the same fields, and transfers are given pointers to its reports.
struct HIDDKeyboardDriver {
  USBDDriver usbdDriver;
  uint8_t inputReportIdleRate;  // stored and returned only
  HIDDKeyboardInputReport inputReport;
  // Filled by both receive paths, interrupt OUT and SET_REPORT, so it holds whichever report came
  // last.
  HIDDKeyboardOutputReport outputReport;
};

constinit HIDDKeyboardDriver hiddKeyboardDriver = {};

// Queues the data stage of a control answer. Callers pass fields of the record or constant
// descriptors, which stay in place after the call returns.
void send(const void *data, uint32_t size)
{
  USBD_Write(CONTROL_ENDPOINT, data, size, nullptr, nullptr);
}
// An empty IN packet ends a request that has no data for the host, such as SET_IDLE.
void sendStatus() { USBD_Write(CONTROL_ENDPOINT, nullptr, 0, nullptr, nullptr); }
void stall() { USBD_Stall(CONTROL_ENDPOINT); }

// The completion's argument names the endpoint the report came on.
void *endpointArgument(uint8_t eptnum) { return reinterpret_cast<void *>(uintptr_t{eptnum}); }
// Undoes endpointArgument: endpoint 2 travels as the pointer value 2 and comes back as 2. It is a
// number, not an address to dereference.
uint8_t endpointOf(void *argument)
{
  return static_cast<uint8_t>(reinterpret_cast<uintptr_t>(argument));
}

// Declared ahead because the read and its completion name each other: the completion queues the
// next read.
void HIDDKeyboardDriver_ReportReceived(void *argument, uint8_t status, uint32_t transferred,
                                       uint32_t remaining);

// Refused without effect while a read is pending there, or the endpoint is halted or
// disabled.
void readOutputReport()
{
  // The result is ignored, so a caller can ask for a read without knowing whether one is already
  // queued.
  USBD_Read(INTERRUPT_OUT, &hiddKeyboardDriver.outputReport, sizeof(HIDDKeyboardOutputReport),
            HIDDKeyboardDriver_ReportReceived, endpointArgument(INTERRUPT_OUT));
}

// Acts only on a whole report: an aborted or reset transfer does nothing; a report of
// another size is not handed on (through SET_REPORT its status stage is stalled).
void HIDDKeyboardDriver_ReportReceived(void *argument, uint8_t status, uint32_t transferred,
                                       uint32_t remaining)
{
  printf("oReport ");
  // No new read is queued here; after a bus reset that happens when the host sets a configuration
  // again.
  if (status != USBD_RESULT_SUCCESS) return;
  const bool viaControl = endpointOf(argument) == CONTROL_ENDPOINT;
  if (transferred != sizeof(HIDDKeyboardOutputReport) || remaining != 0) {
    if (viaControl) {
      stall();
    } else {
      readOutputReport();
    }
    return;
  }
  const HIDDKeyboardOutputReport *report = &hiddKeyboardDriver.outputReport;
  HIDDKeyboardCallbacks_LedsChanged(HIDDKeyboardOutputReport_GetNumLockStatus(report),
                                    HIDDKeyboardOutputReport_GetCapsLockStatus(report),
                                    HIDDKeyboardOutputReport_GetScrollLockStatus(report));
  // Comes after the getters, which must read the bits before the buffer is given to the next
  // report. After a SET_REPORT it changes nothing if endpoint 2 is already waiting.
  readOutputReport();
  // Only SET_REPORT has a status stage to complete; an interrupt transfer has none.
  if (viaControl) sendStatus();
}

// 1 when it answered.
uint8_t HIDDKeyboardDriver_GetDescriptor(uint8_t type, uint16_t length)
{
  if (type == HIDGenericDescriptor_REPORT) {
    printf("Report ");
    // A request for 64 bytes gets the 61 of the table, one for 8 bytes gets the first 8.
    send(hiddReportDescriptor, min(length, HIDDKeyboardDriverDescriptors_REPORTSIZE));
    return 1;
  }
  // Returning 0 leaves other types, such as device and string descriptors, to
  // USBDDriver_RequestHandler.
  if (type != HIDGenericDescriptor_HID) return 0;
  printf("HID ");
  const USBDDriverDescriptors *descriptors = hiddKeyboardDriver.usbdDriver.pDescriptors;
  const USBConfigurationDescriptor *configuration =
      USBD_IsHighSpeed() ? descriptors->pHsConfiguration : descriptors->pFsConfiguration;
  const USBGenericDescriptor *others[2];
  // In the configuration block the HID descriptor is the only one that is neither configuration,
  // interface nor endpoint, so it is looked for in others[0].
  USBConfigurationDescriptor_Parse(configuration, nullptr, nullptr, others);
  if (others[0]) {
    send(others[0], min(length, sizeof(HIDDescriptor)));
  } else {
    stall();
  }
  // A stall counts as an answer too: with 0 the standard handler would act on the same request
  // again.
  return 1;
}

void HIDDKeyboardDriver_GetIdle()
{
  printf("gIdle ");
  send(&hiddKeyboardDriver.inputReportIdleRate, 1);
}

void HIDDKeyboardDriver_SetIdle(uint8_t idleRate)
{
  printf("sIdle(%d) ", idleRate);
  hiddKeyboardDriver.inputReportIdleRate = idleRate;
  sendStatus();
}

// Answers with the report as it stands now, whether or not endpoint 1 has sent it. Types other
// than input and output are stalled.
void HIDDKeyboardDriver_GetReport(uint8_t type, uint16_t length)
{
  printf("gReport ");
  if (type == HIDReportRequest_INPUT) {
    printf("In ");
    send(&hiddKeyboardDriver.inputReport, min(length, sizeof(HIDDKeyboardInputReport)));
  } else if (type == HIDReportRequest_OUTPUT) {
    printf("Out ");
    send(&hiddKeyboardDriver.outputReport, min(length, sizeof(HIDDKeyboardOutputReport)));
  } else {
    stall();
  }
}

void HIDDKeyboardDriver_SetReport(uint8_t type, uint16_t length)
{
  printf("sReport ");
  // Checked before any data is read, so the one-byte buffer cannot be overrun: a length of 1 goes
  // on, 0 or 8 is stalled.
  if (type != HIDReportRequest_OUTPUT || length != sizeof(HIDDKeyboardOutputReport)) {
    stall();
    return;
  }
  // No status is sent yet. The completion does that once the byte has arrived, and its argument 0
  // tells it that the report came through the control endpoint.
  USBD_Read(CONTROL_ENDPOINT, &hiddKeyboardDriver.outputReport, length,
            HIDDKeyboardDriver_ReportReceived, endpointArgument(CONTROL_ENDPOINT));
}

// True only for CLEAR_FEATURE(ENDPOINT_HALT) aimed at endpoint 2.
bool clearsOutputHalt(const USBGenericRequest *request)
{
  return USBGenericRequest_GetRequest(request) == USBGenericRequest_CLEARFEATURE &&
         USBGenericRequest_GetRecipient(request) == USBGenericRequest_ENDPOINT &&
         USBFeatureRequest_GetFeatureSelector(request) == USBFeatureRequest_ENDPOINTHALT &&
         USBGenericRequest_GetEndpointNumber(request) == INTERRUPT_OUT;
}

void standardRequest(const USBGenericRequest *request)
{
  if (USBGenericRequest_GetRequest(request) == USBGenericRequest_GETDESCRIPTOR &&
      HIDDKeyboardDriver_GetDescriptor(USBGetDescriptorRequest_GetDescriptorType(request),
                                       USBGenericRequest_GetLength(request))) {
    return;
  }
  // Must run before the new read below: it handles the clearing of the halt, and a halted endpoint
  // refuses a read.
  USBDDriver_RequestHandler(&hiddKeyboardDriver.usbdDriver, request);
  // LED reports are read again at once, not only after the next SET_REPORT
  if (clearsOutputHalt(request) && !USBD_IsHalted(INTERRUPT_OUT)) readOutputReport();
}

void classRequest(const USBGenericRequest *request)
{
  const uint8_t code = USBGenericRequest_GetRequest(request);
  switch (code) {
  case HIDGenericRequest_GETREPORT:
    HIDDKeyboardDriver_GetReport(HIDReportRequest_GetReportType(request),
                                 USBGenericRequest_GetLength(request));
    break;
  case HIDGenericRequest_GETIDLE:
    HIDDKeyboardDriver_GetIdle();
    break;
  case HIDGenericRequest_SETREPORT:
    HIDDKeyboardDriver_SetReport(HIDReportRequest_GetReportType(request),
                                 USBGenericRequest_GetLength(request));
    break;
  case HIDGenericRequest_SETIDLE:
    HIDDKeyboardDriver_SetIdle(HIDIdleRequest_GetIdleRate(request));
    break;
  // GET_PROTOCOL and SET_PROTOCOL end here as well; the interface offers no boot protocol.
  default:
    printf("HIDDKeyboardDriver_RequestHandler: Unknown request 0x%02X\n\r", code);
    stall();
  }
}

// Modifiers are sorted out first because each has its own bit, while the other keys share three
// slots: 0xE1 sets bit 1, 0x04 takes a slot.
void applyKey(uint8_t key, bool pressed)
{
  HIDDKeyboardInputReport *report = &hiddKeyboardDriver.inputReport;
  if (HIDKeypad_IsModifierKey(key)) {
    if (pressed) {
      HIDDKeyboardInputReport_PressModifierKey(report, key);
    } else {
      HIDDKeyboardInputReport_ReleaseModifierKey(report, key);
    }
  } else if (pressed) {
    HIDDKeyboardInputReport_PressStandardKey(report, key);
  } else {
    HIDDKeyboardInputReport_ReleaseStandardKey(report, key);
  }
}

}  // namespace

extern "C" {

// The reports and the driver record are filled in before USBD_Init starts the port, so request
// handling finds them ready.
void HIDDKeyboardDriver_Initialize(void)
{
  hiddKeyboardDriver.inputReportIdleRate = 0;
  HIDDKeyboardInputReport_Initialize(&hiddKeyboardDriver.inputReport);
  HIDDKeyboardOutputReport_Initialize(&hiddKeyboardDriver.outputReport);
  USBDDriver_Initialize(&hiddKeyboardDriver.usbdDriver, &hiddKeyboardDriverDescriptors, nullptr);
  USBD_Init();
}

void HIDDKeyboardDriver_RequestHandler(const USBGenericRequest *request)
{
  printf("NewReq ");
  switch (USBGenericRequest_GetType(request)) {
  case USBGenericRequest_STANDARD:
    standardRequest(request);
    break;
  case USBGenericRequest_CLASS:
    classRequest(request);
    break;
  // Vendor requests end here; the stall refuses them at once instead of leaving the host to time
  // out.
  default:
    stall();
  }
}

// A suspended port has its clocks off: the report waits in inputReport until the bus
// resumes and a later call sends it.
uint8_t HIDDKeyboardDriver_ChangeKeys(const uint8_t *pressedKeys, uint8_t pressedKeysSize,
                                      const uint8_t *releasedKeys, uint8_t releasedKeysSize)
{
  // Presses go first, so a key newly pressed and also listed as released ends up released. With a
  // size of 0 the array is not touched and may be null.
  for (uint8_t i = 0; i < pressedKeysSize; ++i) applyKey(pressedKeys[i], true);
  for (uint8_t i = 0; i < releasedKeysSize; ++i) applyKey(releasedKeys[i], false);
  if (USBD_GetState() != USBD_DEVSTATE_CONFIGURED) return USBD_RESULT_LOCKED;
  // No completion callback is given, so the result tells the caller only whether the report was
  // accepted for sending.
  return USBD_Write(INTERRUPT_IN, &hiddKeyboardDriver.inputReport,
                    sizeof(HIDDKeyboardInputReport), nullptr, nullptr);
}

void HIDDKeyboardDriver_RemoteWakeUp(void)
{
  if (USBDDriver_IsRemoteWakeUpEnabled(&hiddKeyboardDriver.usbdDriver)) USBD_RemoteWakeUp();
}

void USBDCallbacks_RequestReceived(const USBGenericRequest *request)
{
  HIDDKeyboardDriver_RequestHandler(request);
}

// Configuration 0 means unconfigured, so nothing is read then. Any other value queues the first
// read, and from there the completion queues the following ones. Without this, endpoint 2 would
// take no LED report until a SET_REPORT had queued a read.
void USBDDriverCallbacks_ConfigurationChanged(uint8_t cfgnum)
{
  if (cfgnum != 0) readOutputReport();
}

}
