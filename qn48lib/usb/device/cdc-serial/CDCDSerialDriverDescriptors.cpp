// The virtual serial port's descriptors. idVendor and idProduct are build settings.
#include "usb/device/cdc-serial/CDCDSerialDriverDescriptors.h"

#include "usb/common/core/USBDeviceDescriptor.h"
#include "usb/common/core/USBGenericDescriptor.h"
#include "usb/common/core/USBStringDescriptor.h"

namespace {

// Describes the virtual serial port to a USB host as two interfaces: a communication interface
// with the notification endpoint, and a data interface with a bulk pair. Everything is a
// compile-time constant, and the exported object at the end links the device descriptor, the
// configuration block and the strings by pointer. Interface numbers, counts and string indices are
// written out in several places and must be changed together.
constexpr uint16_t PACKET_SIZE = 64;

// Only the product has a string, at index 1 of stringDescriptors; index 0 in the other two places
// tells the host there is none.
constexpr USBDeviceDescriptor deviceDescriptor = USBDeviceDescriptor_Make(
    CDCDeviceDescriptor_CLASS, CDCD_SERIAL_VENDOR_ID, CDCD_SERIAL_PRODUCT_ID, 0x0100, {0, 1, 0});

// Gives each endpoint the same 64-byte packet size, the most that full speed allows for bulk and
// interrupt endpoints.
constexpr USBEndpointDescriptor endpoint(uint8_t address, uint8_t type, uint8_t interval)
{
  return USBEndpointDescriptor_Make(address, type, PACKET_SIZE, interval);
}

constexpr uint8_t IN = 0x80;

// A host parses this block in order, and an endpoint belongs to the interface descriptor before
// it, so notification must stay ahead of data, and dataOut and dataIn after it. The union names
// interface 0 as controlling and 1 as subordinate, matching the numbers in the two interface
// descriptors. The notification endpoint is polled every 10 ms.
constexpr CDCDSerialDriverConfigurationDescriptors configurationDescriptors = {
    .configuration =
        USBConfigurationDescriptor_Make(sizeof(CDCDSerialDriverConfigurationDescriptors), 2),
    .communication =
        USBInterfaceDescriptor_Make(CDCDSerialDriverDescriptors_COMMUNICATIONINTERFACE, 1,
                                    CDCCommunicationInterfaceDescriptor_CLASS,
                                    CDCCommunicationInterfaceDescriptor_ABSTRACTCONTROLMODEL),
    .header = {sizeof(CDCHeaderDescriptor), CDCGenericDescriptor_INTERFACE,
               CDCGenericDescriptor_HEADER, 0x0110},
    .callManagement = {sizeof(CDCCallManagementDescriptor), CDCGenericDescriptor_INTERFACE,
                       CDCGenericDescriptor_CALLMANAGEMENT, 0x01, 0},
    // line coding, control line state and the serial-state notification
    .abstractControlManagement = {sizeof(CDCAbstractControlManagementDescriptor),
                                  CDCGenericDescriptor_INTERFACE,
                                  CDCGenericDescriptor_ABSTRACTCONTROLMANAGEMENT, 0x02},
    .union1 = {sizeof(CDCUnionDescriptor), CDCGenericDescriptor_INTERFACE,
               CDCGenericDescriptor_UNION, 0, 1},
    .notification = endpoint(IN | CDCDSerialDriverDescriptors_NOTIFICATION,
                             USBEndpointDescriptor_INTERRUPT, 10),
    .data = USBInterfaceDescriptor_Make(1, 2, CDCDataInterfaceDescriptor_CLASS),
    .dataOut = endpoint(CDCDSerialDriverDescriptors_DATAOUT, USBEndpointDescriptor_BULK, 0),
    .dataIn = endpoint(IN | CDCDSerialDriverDescriptors_DATAIN, USBEndpointDescriptor_BULK, 0),
};

constexpr auto languageIdStringDescriptor =
    USBStringDescriptor_Languages(USBStringDescriptor_ENGLISH_US);
constexpr auto productStringDescriptor = USBStringDescriptor_Text("QN48USBSerial");
// 13 characters of two bytes each plus the two-byte header make 28.
static_assert(productStringDescriptor.size() == 28);

// Position is the string index: the language list has to stay at 0, where hosts ask for it first.
constexpr const uint8_t *stringDescriptors[] = {
    languageIdStringDescriptor.data(),
    productStringDescriptor.data(),
};

}  // namespace

// The 2 is the length of stringDescriptors and has to grow with it.
extern "C" const USBDDriverDescriptors cdcdSerialDriverDescriptors =
    USBDDriverDescriptors_FullSpeed(&deviceDescriptor, &configurationDescriptors.configuration,
                                    stringDescriptors, 2);
