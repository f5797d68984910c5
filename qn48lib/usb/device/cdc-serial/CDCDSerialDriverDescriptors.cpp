// The virtual serial port's descriptors. idVendor and idProduct are build settings.
#include "usb/device/cdc-serial/CDCDSerialDriverDescriptors.h"

#include "usb/common/core/USBDeviceDescriptor.h"
#include "usb/common/core/USBGenericDescriptor.h"
#include "usb/common/core/USBStringDescriptor.h"

namespace {

constexpr uint16_t PACKET_SIZE = 64;

constexpr USBDeviceDescriptor deviceDescriptor = {
    .bLength = sizeof(USBDeviceDescriptor),
    .bDescriptorType = USBGenericDescriptor_DEVICE,
    .bcdUSB = 0x0200,
    .bDeviceClass = CDCDeviceDescriptor_CLASS,
    .bDeviceSubClass = 0,
    .bDeviceProtocol = 0,
    .bMaxPacketSize0 = 64,
    .idVendor = CDCD_SERIAL_VENDOR_ID,
    .idProduct = CDCD_SERIAL_PRODUCT_ID,
    .bcdDevice = 0x0100,
    .iManufacturer = 0,
    .iProduct = 1,
    .iSerialNumber = 0,
    .bNumConfigurations = 1,
};

constexpr USBInterfaceDescriptor interface(uint8_t number, uint8_t endpoints, uint8_t class_,
                                           uint8_t subclass)
{
  return {.bLength = sizeof(USBInterfaceDescriptor),
          .bDescriptorType = USBGenericDescriptor_INTERFACE,
          .bInterfaceNumber = number,
          .bAlternateSetting = 0,
          .bNumEndpoints = endpoints,
          .bInterfaceClass = class_,
          .bInterfaceSubClass = subclass,
          .bInterfaceProtocol = 0,
          .iInterface = 0};
}

constexpr USBEndpointDescriptor endpoint(uint8_t address, uint8_t type, uint8_t interval)
{
  return USBEndpointDescriptor_Make(address, type, PACKET_SIZE, interval);
}

constexpr uint8_t IN = 0x80;

constexpr CDCDSerialDriverConfigurationDescriptors configurationDescriptors = {
    .configuration =
        {
            .bLength = sizeof(USBConfigurationDescriptor),
            .bDescriptorType = USBGenericDescriptor_CONFIGURATION,
            .wTotalLength = sizeof(CDCDSerialDriverConfigurationDescriptors),
            .bNumInterfaces = 2,
            .bConfigurationValue = 1,
            .iConfiguration = 0,
            .bmAttributes = 0xC0,  // self-powered
            .bMaxPower = 0x32,     // 100 mA
        },
    .communication = interface(CDCDSerialDriverDescriptors_COMMUNICATIONINTERFACE, 1,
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
    .data = interface(1, 2, CDCDataInterfaceDescriptor_CLASS, 0),
    .dataOut = endpoint(CDCDSerialDriverDescriptors_DATAOUT, USBEndpointDescriptor_BULK, 0),
    .dataIn = endpoint(IN | CDCDSerialDriverDescriptors_DATAIN, USBEndpointDescriptor_BULK, 0),
};

constexpr auto languageIdStringDescriptor =
    USBStringDescriptor_Languages(USBStringDescriptor_ENGLISH_US);
constexpr auto productStringDescriptor = USBStringDescriptor_Text("QN48USBSerial");
static_assert(productStringDescriptor.size() == 28);

constexpr const uint8_t *stringDescriptors[] = {
    languageIdStringDescriptor.data(),
    productStringDescriptor.data(),
};

}  // namespace

extern "C" const USBDDriverDescriptors cdcdSerialDriverDescriptors = {
    .pFsDevice = &deviceDescriptor,
    .pFsConfiguration = &configurationDescriptors.configuration,
    .pFsQualifier = nullptr,
    .pFsOtherSpeed = nullptr,
    .pHsDevice = nullptr,
    .pHsConfiguration = nullptr,
    .pHsQualifier = nullptr,
    .pHsOtherSpeed = nullptr,
    .pStrings = stringDescriptors,
    .numStrings = 2,
};
