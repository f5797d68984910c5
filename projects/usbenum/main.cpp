// usbenum: the bare USB device. A host enumerates it through the USB device core alone: one
// configuration with one interface and no endpoint. Every setup request goes to the
// standard-request driver; the VBUS line on PC5 connects and disconnects the device.
#include <stdio.h>

#include "boards/qn48vx220-dev/board.h"
#include "peripherals/dbgu/dbgu.h"
#include "peripherals/pio/pio.h"
#include "peripherals/pio/pio_it.h"
#include "usb/common/core/USBConfigurationDescriptor.h"
#include "usb/common/core/USBDeviceDescriptor.h"
#include "usb/common/core/USBGenericDescriptor.h"
#include "usb/common/core/USBInterfaceDescriptor.h"
#include "usb/device/core/USBD.h"
#include "usb/device/vbus/VBus.h"
#include "usb/device/core/USBDCallbacks.h"
#include "usb/device/core/USBDDriver.h"

struct __attribute__((packed)) SimpleConfigurationDescriptors {
  USBConfigurationDescriptor configuration;
  USBInterfaceDescriptor interface;
};

extern "C" {

const USBDeviceDescriptor usbDeviceDescriptor =
    USBDeviceDescriptor_Make(0, USBENUM_VENDOR_ID, USBENUM_PRODUCT_ID, 0x0001);

const SimpleConfigurationDescriptors configurationDescriptors = {
    .configuration = USBConfigurationDescriptor_Make(sizeof(SimpleConfigurationDescriptors), 1),
    .interface = USBInterfaceDescriptor_Make(0, 0, 0),
};

const USBDDriverDescriptors usbdDriverDescriptors =
    USBDDriverDescriptors_FullSpeed(&usbDeviceDescriptor, &configurationDescriptors.configuration,
                                    nullptr, 0);

// The standard-request driver record.
USBDDriver usbdDriver;

void USBDCallbacks_RequestReceived(const USBGenericRequest *request)
{
  USBDDriver_RequestHandler(&usbdDriver, request);
}

}  // extern "C"

namespace {

constexpr Pin pinsDbgu[] = {{(1u << 14) | (1u << 15), PIOB, ID_PIOB, PIN_PERIPHERAL_A,
                             PIN_ATTR_NONE}};

}  // namespace

int main()
{
  PIO_Configure(pinsDbgu, 1);
  DBGU_Configure(CONSOLE_MODE, CONSOLE_BAUDRATE, MASTER_CLOCK_HZ);
  printf("-- Usbenum 1.4 --\n\r");

  PIO_InitializeInterrupts(0);
  VBus_Configure();

  printf("USB initialization\n\r");
  USBDDriver_Initialize(&usbdDriver, &usbdDriverDescriptors, nullptr);
  USBD_Init();

  printf("Connecting device\n\r");
  VBus_Configure();  // connects the device when VBUS is present
  while (USBD_GetState() != USBD_DEVSTATE_CONFIGURED) {}

  // enumeration, suspend, resume and bus resets are served by the port interrupt
  while (true) {}
}
