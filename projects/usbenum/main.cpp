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

const USBDeviceDescriptor usbDeviceDescriptor = {
    .bLength = sizeof(USBDeviceDescriptor),
    .bDescriptorType = USBGenericDescriptor_DEVICE,
    .bcdUSB = 0x0200,
    .bDeviceClass = 0,
    .bDeviceSubClass = 0,
    .bDeviceProtocol = 0,
    .bMaxPacketSize0 = 64,
    .idVendor = USBENUM_VENDOR_ID,
    .idProduct = USBENUM_PRODUCT_ID,
    .bcdDevice = 0x0001,
    .iManufacturer = 0,
    .iProduct = 0,
    .iSerialNumber = 0,
    .bNumConfigurations = 1,
};

const SimpleConfigurationDescriptors configurationDescriptors = {
    .configuration =
        {
            .bLength = sizeof(USBConfigurationDescriptor),
            .bDescriptorType = USBGenericDescriptor_CONFIGURATION,
            .wTotalLength = sizeof(SimpleConfigurationDescriptors),
            .bNumInterfaces = 1,
            .bConfigurationValue = 1,
            .iConfiguration = 0,
            .bmAttributes = 0xC0,  // bit 7 as USB 2.0 requires, self-powered
            .bMaxPower = 0x32,     // 100 mA
        },
    .interface =
        {
            .bLength = sizeof(USBInterfaceDescriptor),
            .bDescriptorType = USBGenericDescriptor_INTERFACE,
            .bInterfaceNumber = 0,
            .bAlternateSetting = 0,
            .bNumEndpoints = 0,
            .bInterfaceClass = 0,
            .bInterfaceSubClass = 0,
            .bInterfaceProtocol = 0,
            .iInterface = 0,
        },
};

const USBDDriverDescriptors usbdDriverDescriptors = {
    .pFsDevice = &usbDeviceDescriptor,
    .pFsConfiguration = &configurationDescriptors.configuration,
    .pFsQualifier = nullptr,
    .pFsOtherSpeed = nullptr,
    .pHsDevice = nullptr,
    .pHsConfiguration = nullptr,
    .pHsQualifier = nullptr,
    .pHsOtherSpeed = nullptr,
    .pStrings = nullptr,
    .numStrings = 0,
};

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
