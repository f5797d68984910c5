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

const USBDeviceDescriptor deviceDescriptor =
    USBDeviceDescriptor_Make(0, MSD_VENDOR_ID, MSD_PRODUCT_ID, 0x0100, {1, 2, 3});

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
    .configuration = USBConfigurationDescriptor_Make(sizeof(MSDConfigurationDescriptors), 1),
    .interface = USBInterfaceDescriptor_Make(0, 2, MSD_INTERFACE_CLASS, MSD_SUBCLASS_SCSI,
                                             MSD_PROTOCOL_BULK_ONLY),
    .bulkOut = USBEndpointDescriptor_Make(MSD_BULK_OUT, USBEndpointDescriptor_BULK, BULK_PACKET_SIZE, 0),
    .bulkIn = USBEndpointDescriptor_Make(0x80 | MSD_BULK_IN, USBEndpointDescriptor_BULK, BULK_PACKET_SIZE, 0),
};

const USBDDriverDescriptors msdDriverDescriptors =
    USBDDriverDescriptors_FullSpeed(&deviceDescriptor, &configurationDescriptorsFS.configuration,
                                    stringDescriptors, 4);

}  // extern "C"
