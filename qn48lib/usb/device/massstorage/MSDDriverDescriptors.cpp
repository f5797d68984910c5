// Constant descriptors of the mass-storage device. idVendor and idProduct are build
// settings (MSD_VENDOR_ID, MSD_PRODUCT_ID).
#include "usb/device/massstorage/MSDDriverDescriptors.h"

#include "usb/common/core/USBDeviceDescriptor.h"
#include "usb/common/core/USBGenericDescriptor.h"
#include "usb/device/massstorage/MSDDriver.h"

namespace {

constexpr uint8_t MSD_INTERFACE_CLASS = 0x08;
constexpr uint8_t MSD_SUBCLASS_SCSI = 0x06;
constexpr uint8_t MSD_PROTOCOL_BULK_ONLY = 0x50;
constexpr uint16_t BULK_PACKET_SIZE = 64;

const USBDeviceDescriptor deviceDescriptor = {
    .bLength = sizeof(USBDeviceDescriptor),
    .bDescriptorType = USBGenericDescriptor_DEVICE,
    .bcdUSB = 0x0200,
    .bDeviceClass = 0,
    .bDeviceSubClass = 0,
    .bDeviceProtocol = 0,
    .bMaxPacketSize0 = 64,
    .idVendor = MSD_VENDOR_ID,
    .idProduct = MSD_PRODUCT_ID,
    .bcdDevice = 0x0100,
    .iManufacturer = 1,
    .iProduct = 2,
    .iSerialNumber = 3,
    .bNumConfigurations = 1,
};

const uint8_t languageIdDescriptor[] = {4, USBGenericDescriptor_STRING, 0x09, 0x04};
const uint8_t manufacturerDescriptor[] = {12, USBGenericDescriptor_STRING,
                                          'K', 0, 'Y', 0, 'L', 0, 'O', 0, 'R', 0};
const uint8_t productDescriptor[] = {30, USBGenericDescriptor_STRING,
                                     'K', 0, 'Y', 0, 'L', 0, 'O', 0, 'R', 0, ' ', 0, 'Q', 0,
                                     'N', 0, '4', 0, '8', 0, ' ', 0, 'M', 0, 'S', 0, 'D', 0};
const uint8_t serialNumberDescriptor[] = {26, USBGenericDescriptor_STRING,
                                          '0', 0, '1', 0, '2', 0, '3', 0, '4', 0, '5', 0,
                                          '6', 0, '7', 0, '8', 0, '9', 0, 'A', 0, 'B', 0};
static_assert(sizeof productDescriptor == 30 && sizeof serialNumberDescriptor == 26);

const uint8_t *const stringDescriptors[] = {languageIdDescriptor, manufacturerDescriptor,
                                            productDescriptor, serialNumberDescriptor};

}  // namespace

extern "C" {

const MSDConfigurationDescriptors configurationDescriptorsFS = {
    .configuration =
        {
            .bLength = sizeof(USBConfigurationDescriptor),
            .bDescriptorType = USBGenericDescriptor_CONFIGURATION,
            .wTotalLength = sizeof(MSDConfigurationDescriptors),
            .bNumInterfaces = 1,
            .bConfigurationValue = 1,
            .iConfiguration = 0,
            .bmAttributes = 0xC0,  // self-powered, no remote wake-up
            .bMaxPower = 0x32,     // 100 mA
        },
    .interface =
        {
            .bLength = sizeof(USBInterfaceDescriptor),
            .bDescriptorType = USBGenericDescriptor_INTERFACE,
            .bInterfaceNumber = 0,
            .bAlternateSetting = 0,
            .bNumEndpoints = 2,
            .bInterfaceClass = MSD_INTERFACE_CLASS,
            .bInterfaceSubClass = MSD_SUBCLASS_SCSI,
            .bInterfaceProtocol = MSD_PROTOCOL_BULK_ONLY,
            .iInterface = 0,
        },
    .bulkOut = USBEndpointDescriptor_Make(MSD_BULK_OUT, USBEndpointDescriptor_BULK, BULK_PACKET_SIZE, 0),
    .bulkIn = USBEndpointDescriptor_Make(0x80 | MSD_BULK_IN, USBEndpointDescriptor_BULK, BULK_PACKET_SIZE, 0),
};

const USBDDriverDescriptors msdDriverDescriptors = {
    .pFsDevice = &deviceDescriptor,
    .pFsConfiguration = &configurationDescriptorsFS.configuration,
    .pFsQualifier = nullptr,
    .pFsOtherSpeed = nullptr,
    .pHsDevice = nullptr,
    .pHsConfiguration = nullptr,
    .pHsQualifier = nullptr,
    .pHsOtherSpeed = nullptr,
    .pStrings = stringDescriptors,
    .numStrings = 4,
};

}  // extern "C"
