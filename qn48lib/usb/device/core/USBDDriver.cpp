// Standard requests of USB 2.0 chapter 9 on the control endpoint, dispatched on bRequest.
// Requests that cannot be answered get a one-shot stall of endpoint 0.
#include "usb/device/core/USBDDriver.h"

#include <stdint.h>
#include <stdio.h>

#include "boards/qn48vx220-dev/regs_udp.h"
#include "usb/common/core/USBConfigurationDescriptor.h"
#include "usb/common/core/USBFeatureRequest.h"
#include "usb/common/core/USBGenericDescriptor.h"
#include "usb/common/core/USBGetDescriptorRequest.h"
#include "usb/common/core/USBInterfaceRequest.h"
#include "usb/common/core/USBSetAddressRequest.h"
#include "usb/common/core/USBSetConfigurationRequest.h"
#include "usb/device/core/USBD.h"
#include "usb/device/core/USBDDriverCallbacks.h"
#include "utility/math.h"

namespace {

// Room for every endpoint descriptor of a configuration block, plus the terminator.
constexpr unsigned BLOCK_ENDPOINT_SLOTS = UDP_NUM_ENDPOINTS + 1;

// The descriptors that apply at one bus speed, so the handlers below need not branch on it.
// `qualifier` and `otherSpeed` may be null and are tested before use; `device` and `configuration`
// are dereferenced untested, so the set must supply both for the speed the port reports.
struct SpeedDescriptors {
  const USBDeviceDescriptor *device;
  const USBConfigurationDescriptor *configuration;
  const USBDeviceQualifierDescriptor *qualifier;
  const USBConfigurationDescriptor *otherSpeed;
};

// Looked up anew by each handler that needs it. The full-speed port driver reports 0 for high
// speed, which selects the pFs entries.
SpeedDescriptors currentSpeed(const USBDDriver *pDriver)
{
  const USBDDriverDescriptors *d = pDriver->pDescriptors;
  if (USBD_IsHighSpeed()) {
    return {d->pHsDevice, d->pHsConfiguration, d->pHsQualifier, d->pHsOtherSpeed};
  }
  return {d->pFsDevice, d->pFsConfiguration, d->pFsQualifier, d->pFsOtherSpeed};
}

// The port stalls only an idle endpoint, so a handler must refuse a request before it has started
// a reply, not after.
void stall() { USBD_Stall(0); }
// The port cuts `size` to the request's wLength. It copies the first packet into the FIFO before
// returning but loads later packets from the interrupt, so data longer than 64 bytes must outlive
// this call.
void send(const void *data, uint32_t size) { USBD_Write(0, data, size, nullptr, nullptr); }
// A zero-length IN packet is the status stage of a request without data. The callback learns
// whether it really went out.
void sendStatus(TransferCallback callback = nullptr, void *argument = nullptr)
{
  USBD_Write(0, nullptr, 0, callback, argument);
}

// The value itself travels as the pointer, so nothing has to stay alive until the status stage
// ends: configuration 1 becomes pointer value 1, which is never dereferenced.
void *argumentOf(uint8_t value) { return reinterpret_cast<void *>(uintptr_t{value}); }
uint8_t valueOf(void *argument) { return static_cast<uint8_t>(reinterpret_cast<uintptr_t>(argument)); }

// Completions of the status stages: they act only when the status packet went out.
void addressStatusSent(void *argument, uint8_t status, uint32_t, uint32_t)
{
  // The status stage still runs under the old address, so the change must wait for its end. The
  // port has by then written the prepared address; this call also drops that preparation and moves
  // the device state on.
  if (status == USBD_RESULT_SUCCESS) USBD_SetAddress(valueOf(argument));
}

void configurationStatusSent(void *argument, uint8_t status, uint32_t, uint32_t)
{
  // The endpoints are configured and `cfgnum` is stored before this hook runs, so it may start
  // transfers.
  if (status == USBD_RESULT_SUCCESS) USBDDriverCallbacks_ConfigurationChanged(valueOf(argument));
}

// A request without data stage that announces one is refused.
bool hasNoDataStage(const USBGenericRequest *pRequest)
{
  if (USBGenericRequest_GetLength(pRequest) == 0) return true;
  stall();
  return false;
}

// The port endpoint a request names in wIndex; false (and a stall) for one the port lacks.
bool portEndpoint(const USBGenericRequest *pRequest, uint8_t &eptnum)
{
  // `eptnum` is written even when the check fails, so callers may use it only after a true result.
  // With endpoints 0 to 5, a request for 6 is stalled.
  eptnum = USBGenericRequest_GetEndpointNumber(pRequest);
  if (eptnum < UDP_NUM_ENDPOINTS) return true;
  stall();
  return false;
}

void sendWord(uint16_t value)
{
  // USB sends words low byte first: 0x0102 goes out as 02 01. A local array is enough because both
  // bytes are in the FIFO before USBD_Write returns.
  const uint8_t bytes[2] = {static_cast<uint8_t>(value & 0xFF), static_cast<uint8_t>(value >> 8)};
  send(bytes, sizeof bytes);
}

void getDeviceStatus(const USBDDriver *pDriver)
{
  const USBConfigurationDescriptor *configuration = currentSpeed(pDriver).configuration;
  uint16_t status = 0;
  // Bit 0 is self-powered, reported only while configured, and bit 1 is remote wake-up; with both
  // set the host reads 0x0003.
  if (pDriver->cfgnum != 0 && USBConfigurationDescriptor_IsSelfPowered(configuration)) {
    status |= 1u << 0;
  }
  if (pDriver->isRemoteWakeUpEnabled) status |= 1u << 1;
  sendWord(status);
}

void getStatus(const USBDDriver *pDriver, const USBGenericRequest *pRequest)
{
  const uint8_t recipient = USBGenericRequest_GetRecipient(pRequest);
  uint8_t eptnum;
  if (recipient == USBGenericRequest_DEVICE) {
    printf("Dev ");
    getDeviceStatus(pDriver);
  } else if (recipient == USBGenericRequest_ENDPOINT) {
    printf("Ept ");
    if (portEndpoint(pRequest, eptnum)) sendWord(USBD_IsHalted(eptnum));
  } else {
    printf("W: USBDDriver_RequestHandler: Unknown recipient (%d)\n\r", recipient);
    stall();
  }
}

// CLEAR_FEATURE and SET_FEATURE: an endpoint halt or the remote wake-up flag.
void changeFeature(USBDDriver *pDriver, const USBGenericRequest *pRequest, bool set)
{
  const uint8_t selector = USBFeatureRequest_GetFeatureSelector(pRequest);
  const uint8_t recipient = USBGenericRequest_GetRecipient(pRequest);
  uint8_t eptnum;
  if (selector == USBFeatureRequest_ENDPOINTHALT) {
    printf(set ? "Ept " : "Hlt ");
    if (recipient != USBGenericRequest_ENDPOINT) {
      stall();
      return;
    }
    if (!portEndpoint(pRequest, eptnum)) return;
    if (set) {
      // A transfer pending on the endpoint ends here, its callback running with the aborted status
      // before the status packet is armed.
      USBD_Halt(eptnum);
    } else {
      // This matters for an endpoint that is not halted too: the host restarts its data toggle
      // with this request, so the port must restart its own.
      USBD_Unhalt(eptnum);
    }
  } else if (selector == USBFeatureRequest_DEVICEREMOTEWAKEUP) {
    printf("RmWU ");
    if (recipient != USBGenericRequest_DEVICE) {
      stall();
      return;
    }
    // Only the flag is stored. USBD_RemoteWakeUp does not consult it, so the program has to ask
    // USBDDriver_IsRemoteWakeUpEnabled first.
    pDriver->isRemoteWakeUpEnabled = set ? 1 : 0;
  } else {
    printf("USBDDriver_RequestHandler: Unknown feature selector (%d)\n\r", selector);
    stall();
    return;
  }
  sendStatus();
}

// The first `length` bytes of a descriptor of `size` bytes, at most the whole descriptor.
void sendDescriptor(const void *descriptor, uint32_t size, uint32_t length)
{
  // For a 67-byte block, a request for 9 bytes gets 9 and one for 255 gets 67, sent as packets of
  // 64 and 3.
  send(descriptor, min(length, size));
}

void getDescriptor(const USBDDriver *pDriver, uint8_t type, uint8_t index, uint32_t length)
{
  printf(USBD_IsHighSpeed() ? "HS " : "FS ");
  const SpeedDescriptors s = currentSpeed(pDriver);
  const USBDDriverDescriptors *d = pDriver->pDescriptors;
  switch (type) {
  case USBGenericDescriptor_DEVICE:
    printf("Dev ");
    sendDescriptor(s.device, s.device->bLength, length);
    break;
  case USBGenericDescriptor_CONFIGURATION:
    printf("Cfg ");
    // The total length spans the interface, endpoint and class descriptors that follow in memory,
    // where bLength would cover the first descriptor alone.
    sendDescriptor(s.configuration, USBConfigurationDescriptor_GetTotalLength(s.configuration),
                   length);
    break;
  case USBGenericDescriptor_STRING:
    printf("Str%d ", index);
    // Valid indexes are 0 to numStrings - 1. A string descriptor's first byte is its own length;
    // the language asked for is not looked at.
    if (index < d->numStrings) {
      sendDescriptor(d->pStrings[index], d->pStrings[index][0], length);
    } else {
      stall();
    }
    break;
  case USBGenericDescriptor_DEVICEQUALIFIER:
    printf("Qua ");
    // A stall here is how a full-speed-only device tells the host that it has no other speed.
    if (s.qualifier) {
      sendDescriptor(s.qualifier, s.qualifier->bLength, length);
    } else {
      stall();
    }
    break;
  case USBGenericDescriptor_OTHERSPEEDCONFIGURATION:
    printf("OSC ");
    if (s.otherSpeed) {
      sendDescriptor(s.otherSpeed, USBConfigurationDescriptor_GetTotalLength(s.otherSpeed),
                     length);
    } else {
      stall();
    }
    break;
  default:
    printf("USBDDriver_GetDescriptor: Unknown descriptor type (%d)\n\r", type);
    stall();
  }
}

// Values other than 0 and the configuration's own are refused.
void setConfiguration(USBDDriver *pDriver, uint8_t cfgnum)
{
  const USBConfigurationDescriptor *configuration = currentSpeed(pDriver).configuration;
  if (cfgnum != 0 && cfgnum != configuration->bConfigurationValue) {
    stall();
    return;
  }
  // For 0 this disables every endpoint but the control one and aborts their pending transfers.
  USBD_SetConfiguration(cfgnum);
  pDriver->cfgnum = cfgnum;
  if (cfgnum != 0) {
    const USBEndpointDescriptor *endpoints[BLOCK_ENDPOINT_SLOTS];
    USBConfigurationDescriptor_Parse(configuration, nullptr, endpoints, nullptr);
    // Done before the status packet, since the host may use the endpoints once it has that.
    // Selecting the current configuration again also passes here: pending transfers end with the
    // reset status, and halts and toggles are cleared.
    for (const USBEndpointDescriptor **e = endpoints; *e; ++e) USBD_ConfigureEndpoint(*e);
  }
  sendStatus(configurationStatusSent, argumentOf(cfgnum));
}

// The alternate-setting table covers the configuration's interfaces; without it, or for an
// interface beyond it, the request is refused.
bool hasSetting(const USBDDriver *pDriver, uint8_t interface)
{
  // With two interfaces, 0 and 1 pass and 2 is stalled.
  if (pDriver->pInterfaces && interface < currentSpeed(pDriver).configuration->bNumInterfaces) {
    return true;
  }
  stall();
  return false;
}

void getInterface(const USBDDriver *pDriver, uint8_t interface)
{
  if (hasSetting(pDriver, interface)) send(&pDriver->pInterfaces[interface], 1);
}

void setInterface(USBDDriver *pDriver, uint8_t interface, uint8_t setting)
{
  if (!hasSetting(pDriver, interface)) return;
  // The hook runs only on a real change, after the table is updated and, unlike the configuration
  // hook, before the status packet is sent.
  if (pDriver->pInterfaces[interface] != setting) {
    pDriver->pInterfaces[interface] = setting;
    USBDDriverCallbacks_InterfaceSettingChanged(interface, setting);
  }
  sendStatus();
}

}  // namespace

extern "C" {

// Only the pointers are kept, so both objects must outlive the driver. The table needs one entry
// per interface and is not cleared here: the caller sets its initial values.
void USBDDriver_Initialize(USBDDriver *pDriver, const USBDDriverDescriptors *pDescriptors,
                           uint8_t *pInterfaces)
{
  pDriver->pDescriptors = pDescriptors;
  pDriver->pInterfaces = pInterfaces;
  pDriver->cfgnum = 0;
  pDriver->isRemoteWakeUpEnabled = 0;
}

// Dispatch looks at bRequest alone, so the caller must pass on standard requests only and handle
// class or vendor ones itself. The request is not kept: values needed after the status stage
// travel in the callback argument.
void USBDDriver_RequestHandler(USBDDriver *pDriver, const USBGenericRequest *pRequest)
{
  printf("Std ");
  const uint8_t request = USBGenericRequest_GetRequest(pRequest);
  switch (request) {
  case USBGenericRequest_GETSTATUS:
    printf("gSta ");
    getStatus(pDriver, pRequest);
    break;
  case USBGenericRequest_CLEARFEATURE:
    printf("cFeat ");
    if (hasNoDataStage(pRequest)) changeFeature(pDriver, pRequest, false);
    break;
  case USBGenericRequest_SETFEATURE:
    printf("sFeat ");
    if (hasNoDataStage(pRequest)) changeFeature(pDriver, pRequest, true);
    break;
  case USBGenericRequest_SETADDRESS:
    printf("sAddr ");
    if (hasNoDataStage(pRequest)) {
      const uint8_t address = USBSetAddressRequest_GetAddress(pRequest);
      // Must come before the status packet is armed, because the port takes the address from here
      // as soon as that packet has gone.
      USBD_PrepareAddress(address);
      sendStatus(addressStatusSent, argumentOf(address));
    }
    break;
  case USBGenericRequest_GETDESCRIPTOR:
    printf("gDesc ");
    // wValue holds the type in its high byte and the index in its low byte: 0x0302 asks for string
    // 2.
    getDescriptor(pDriver, USBGetDescriptorRequest_GetDescriptorType(pRequest),
                  USBGetDescriptorRequest_GetDescriptorIndex(pRequest),
                  USBGenericRequest_GetLength(pRequest));
    break;
  case USBGenericRequest_GETCONFIGURATION:
    printf("gCfg ");
    send(&pDriver->cfgnum, 1);
    break;
  case USBGenericRequest_SETCONFIGURATION:
    printf("sCfg ");
    if (hasNoDataStage(pRequest)) {
      setConfiguration(pDriver, USBSetConfigurationRequest_GetConfiguration(pRequest));
    }
    break;
  case USBGenericRequest_GETINTERFACE:
    printf("gInterface ");
    getInterface(pDriver, USBInterfaceRequest_GetInterface(pRequest));
    break;
  case USBGenericRequest_SETINTERFACE:
    printf("sInterface ");
    if (hasNoDataStage(pRequest)) {
      setInterface(pDriver, USBInterfaceRequest_GetInterface(pRequest),
                   USBInterfaceRequest_GetAlternateSetting(pRequest));
    }
    break;
  default:
    printf("USBDDriver_RequestHandler: Unknown request code (%d)\n\r", request);
    // Standard requests without a case, such as SET_DESCRIPTOR, end here as well.
    stall();
  }
}

uint8_t USBDDriver_IsRemoteWakeUpEnabled(const USBDDriver *pDriver)
{
  return pDriver->isRemoteWakeUpEnabled;
}

}
