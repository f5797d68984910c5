// usbctl: the USB device core under a control-transfer test. The device has one
// configuration with one interface and no endpoint, and connects at once (no VBUS watch).
// It answers:
//   - a vendor request from device to host with N = wValue bytes, byte i being i & 0xFF (the
//     port cuts the reply to wLength); N above 512 is stalled;
//   - a vendor request from host to device with the status packet at once, reading no data
//     (with a data stage announced, the port refuses the request with a stall instead);
//   - a standard request through the standard-request driver;
//   - a class request with a stall.
// It prints "usbctl ready\n\r" once it is connected and "configured\n\r" when the host has
// configured it.
#include <array>
#include <stdint.h>
#include <stdio.h>

#include "boards/qn48vx220-dev/board.h"
#include "peripherals/dbgu/dbgu.h"
#include "peripherals/pio/pio.h"
#include "usb/common/core/USBConfigurationDescriptor.h"
#include "usb/common/core/USBDeviceDescriptor.h"
#include "usb/common/core/USBGenericDescriptor.h"
#include "usb/common/core/USBGenericRequest.h"
#include "usb/common/core/USBInterfaceDescriptor.h"
#include "usb/device/core/USBD.h"
#include "usb/device/core/USBDCallbacks.h"
#include "usb/device/core/USBDDriver.h"

namespace {

struct __attribute__((packed)) Configuration {
  USBConfigurationDescriptor configuration;
  USBInterfaceDescriptor interface;
};

constexpr USBDeviceDescriptor deviceDescriptor = {
    sizeof(USBDeviceDescriptor), USBGenericDescriptor_DEVICE, 0x0200, 0xFF, 0, 0, 64,
    0x1209, 0x0002, 0x0001, 0, 0, 0, 1};

constexpr Configuration configuration = {
    {sizeof(USBConfigurationDescriptor), USBGenericDescriptor_CONFIGURATION,
     sizeof(Configuration), 1, 1, 0, 0xC0, 0x32},
    {sizeof(USBInterfaceDescriptor), USBGenericDescriptor_INTERFACE, 0, 0, 0, 0xFF, 0, 0, 0}};

constexpr USBDDriverDescriptors descriptors = {
    &deviceDescriptor, &configuration.configuration, nullptr, nullptr,
    nullptr, nullptr, nullptr, nullptr, nullptr, 0};

constexpr std::array<uint8_t, 512> pattern = [] {
  std::array<uint8_t, 512> bytes{};
  for (unsigned i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<uint8_t>(i);
  return bytes;
}();

constexpr Pin pinsDbgu[] = {{(1u << 14) | (1u << 15), PIOB, ID_PIOB, PIN_PERIPHERAL_A,
                             PIN_ATTR_NONE}};

constinit USBDDriver driver = {};

void answerVendor(const USBGenericRequest *request)
{
  if (USBGenericRequest_GetDirection(request) == USBGenericRequest_OUT) {
    USBD_Write(0, nullptr, 0, nullptr, nullptr);
    return;
  }
  const uint16_t count = USBGenericRequest_GetValue(request);
  if (count > pattern.size()) {
    USBD_Stall(0);
  } else {
    USBD_Write(0, pattern.data(), count, nullptr, nullptr);
  }
}

}  // namespace

extern "C" void USBDCallbacks_RequestReceived(const USBGenericRequest *request)
{
  switch (USBGenericRequest_GetType(request)) {
  case USBGenericRequest_STANDARD: USBDDriver_RequestHandler(&driver, request); break;
  case USBGenericRequest_VENDOR: answerVendor(request); break;
  default: USBD_Stall(0);
  }
}

int main()
{
  PIO_Configure(pinsDbgu, 1);
  DBGU_Configure(CONSOLE_MODE, CONSOLE_BAUDRATE, MASTER_CLOCK_HZ);
  USBDDriver_Initialize(&driver, &descriptors, nullptr);
  USBD_Init();
  USBD_Connect();
  printf("usbctl ready\n\r");
  while (USBD_GetState() != USBD_DEVSTATE_CONFIGURED) {}
  printf("configured\n\r");
  while (true) {}
}
