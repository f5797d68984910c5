// The keyboard's descriptors. idVendor and idProduct are build settings.
#include "usb/device/hid-keyboard/HIDDKeyboardDriverDescriptors.h"

#include "usb/common/core/USBDeviceDescriptor.h"
#include "usb/common/core/USBGenericDescriptor.h"
#include "usb/common/core/USBStringDescriptor.h"
#include "usb/device/hid-keyboard/HIDDKeyboardInputReport.h"
#include "usb/device/hid-keyboard/HIDDKeyboardOutputReport.h"

namespace {

constexpr uint8_t HID_INTERFACE_CLASS = 0x03;
constexpr uint8_t POLLING_FRAMES = 10;

// The device class is defined by the interface.
constexpr USBDeviceDescriptor deviceDescriptor =
    USBDeviceDescriptor_Make(0, HIDD_KEYBOARD_VENDOR_ID, HIDD_KEYBOARD_PRODUCT_ID, 0x0100,
                             {1, 2, 3});

constexpr USBEndpointDescriptor interruptEndpoint(uint8_t address, uint16_t size)
{
  return USBEndpointDescriptor_Make(address, USBEndpointDescriptor_INTERRUPT, size, POLLING_FRAMES);
}

constexpr HIDDKeyboardDriverConfigurationDescriptors configurationDescriptors = {
    .configuration =
        USBConfigurationDescriptor_Make(sizeof(HIDDKeyboardDriverConfigurationDescriptors), 1),
    .interface = USBInterfaceDescriptor_Make(0, 2, HID_INTERFACE_CLASS),  // no boot interface,
    .hid =
        {
            .bLength = sizeof(HIDDescriptor),
            .bDescriptorType = HIDGenericDescriptor_HID,
            .bcdHID = 0x0111,
            .bCountryCode = 0,
            .bNumDescriptors = 1,
            .bDescriptorType0 = HIDGenericDescriptor_REPORT,
            .wDescriptorLength0 = HIDDKeyboardDriverDescriptors_REPORTSIZE,
        },
    .interruptIn = interruptEndpoint(0x80 | HIDDKeyboardDriverDescriptors_INTERRUPTIN,
                                     sizeof(HIDDKeyboardInputReport)),
    .interruptOut = interruptEndpoint(HIDDKeyboardDriverDescriptors_INTERRUPTOUT,
                                      sizeof(HIDDKeyboardOutputReport)),
};

constexpr auto languageIdDescriptor = USBStringDescriptor_Languages(USBStringDescriptor_ENGLISH_US);
constexpr auto manufacturerDescriptor = USBStringDescriptor_Text("KYLOR");
constexpr auto productDescriptor = USBStringDescriptor_Text("KYLOR QN48 HID KEYBOARD");
constexpr auto serialNumberDescriptor = USBStringDescriptor_Text("0123456789AF");
static_assert(manufacturerDescriptor.size() == 12 && productDescriptor.size() == 48 &&
              serialNumberDescriptor.size() == 26);

constexpr const uint8_t *stringDescriptors[] = {
    languageIdDescriptor.data(),
    manufacturerDescriptor.data(),
    productDescriptor.data(),
    serialNumberDescriptor.data(),
};

}  // namespace

extern "C" {

const USBDDriverDescriptors hiddKeyboardDriverDescriptors =
    USBDDriverDescriptors_FullSpeed(&deviceDescriptor, &configurationDescriptors.configuration,
                                    stringDescriptors, 4);

// Keyboard: 8 modifier bits, three 8-bit key slots (usages 0 to 0x53), three LED bits
// and 5 bits of padding.
const uint8_t hiddReportDescriptor[HIDDKeyboardDriverDescriptors_REPORTSIZE] = {
    0x05, 0x01,  // Usage Page: Generic Desktop
    0x09, 0x06,  // Usage: Keyboard
    0xA1, 0x01,  // Collection: Application
    0x75, 0x01,  //   Report Size: 1
    0x95, 0x08,  //   Report Count: 8
    0x05, 0x07,  //   Usage Page: Keyboard/Keypad
    0x19, 0xE0,  //   Usage Minimum: Left Control
    0x29, 0xE7,  //   Usage Maximum: Right GUI
    0x15, 0x00,  //   Logical Minimum: 0
    0x25, 0x01,  //   Logical Maximum: 1
    0x81, 0x02,  //   Input: data, variable, absolute (modifier byte)
    0x95, 0x03,  //   Report Count: 3
    0x75, 0x08,  //   Report Size: 8
    0x15, 0x00,  //   Logical Minimum: 0
    0x25, 0x53,  //   Logical Maximum: 0x53
    0x05, 0x07,  //   Usage Page: Keyboard/Keypad
    0x19, 0x00,  //   Usage Minimum: 0
    0x29, 0x53,  //   Usage Maximum: 0x53
    0x81, 0x00,  //   Input: data, array, absolute (key slots)
    0x95, 0x03,  //   Report Count: 3
    0x75, 0x01,  //   Report Size: 1
    0x05, 0x08,  //   Usage Page: LEDs
    0x15, 0x00,  //   Logical Minimum: 0
    0x25, 0x01,  //   Logical Maximum: 1
    0x19, 0x01,  //   Usage Minimum: Num Lock
    0x29, 0x03,  //   Usage Maximum: Scroll Lock
    0x91, 0x02,  //   Output: data, variable, absolute (LED bits)
    0x95, 0x01,  //   Report Count: 1
    0x75, 0x05,  //   Report Size: 5
    0x91, 0x01,  //   Output: constant (padding)
    0xC0,        // End Collection
};

}
