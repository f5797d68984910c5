// Constant descriptors of the smart-card reader. idVendor and idProduct are build settings
// (CCID_VENDOR_ID, CCID_PRODUCT_ID).
#include "usb/device/ccid/cciddriverdescriptors.h"

#include "usb/common/core/USBDeviceDescriptor.h"
#include "usb/common/core/USBGenericDescriptor.h"
#include "usb/common/core/USBStringDescriptor.h"

namespace {

constexpr uint8_t CCID_INTERFACE_CLASS = 0x0B;
constexpr uint8_t CCID_DESCRIPTOR_TYPE = 0x21;
constexpr uint8_t IN = 0x80;

constexpr USBDeviceDescriptor deviceDescriptor = {
    .bLength = sizeof(USBDeviceDescriptor),
    .bDescriptorType = USBGenericDescriptor_DEVICE,
    .bcdUSB = 0x0200,
    .bDeviceClass = 0,
    .bDeviceSubClass = 0,
    .bDeviceProtocol = 0,
    .bMaxPacketSize0 = 64,
    .idVendor = CCID_VENDOR_ID,
    .idProduct = CCID_PRODUCT_ID,
    .bcdDevice = 0x0100,
    .iManufacturer = 1,
    .iProduct = 2,
    .iSerialNumber = 3,
    .bNumConfigurations = 1,
};

constexpr USBEndpointDescriptor endpoint(uint8_t address, uint8_t type, uint8_t interval)
{
  return USBEndpointDescriptor_Make(address, type, CCID_PACKET_SIZE, interval);
}

constexpr auto languageIdDescriptor = USBStringDescriptor_Languages(USBStringDescriptor_ENGLISH_US);
constexpr auto manufacturerDescriptor = USBStringDescriptor_Text("KYLOR");
constexpr auto productDescriptor = USBStringDescriptor_Text("KYLOR QN48 CCID DRIVER ");
constexpr auto serialNumberDescriptor = USBStringDescriptor_Text("0123456789AF");
static_assert(manufacturerDescriptor.size() == 12 && productDescriptor.size() == 48 &&
              serialNumberDescriptor.size() == 26);

constexpr const uint8_t *stringDescriptors[] = {
    languageIdDescriptor.data(), manufacturerDescriptor.data(), productDescriptor.data(),
    serialNumberDescriptor.data()};

constexpr CCIDDriverConfigurationDescriptors configurationDescriptorsFS = {
    .configuration =
        {
            .bLength = sizeof(USBConfigurationDescriptor),
            .bDescriptorType = USBGenericDescriptor_CONFIGURATION,
            .wTotalLength = sizeof(CCIDDriverConfigurationDescriptors),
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
            .bNumEndpoints = 3,
            .bInterfaceClass = CCID_INTERFACE_CLASS,
            .bInterfaceSubClass = 0,
            .bInterfaceProtocol = 0,
            .iInterface = 0,
        },
    .ccid =
        {
            .bLength = sizeof(CCIDDescriptor),
            .bDescriptorType = CCID_DESCRIPTOR_TYPE,
            .bcdCCID = 0x0110,
            .bMaxSlotIndex = 0,
            .bVoltageSupport = 0x01,  // 5.0 V
            .dwProtocols = 0x00000001,  // T=0
            .dwDefaultClock = 3580,
            .dwMaximumClock = 3580,
            .bNumClockSupported = 0,
            .dwDataRate = 9600,
            .dwMaxDataRate = 9600,
            .bNumDataRatesSupported = 0,
            .dwMaxIFSD = 254,
            .dwSynchProtocols = 0,
            .dwMechanical = 0,
            // parameters from the ATR, negotiation by the reader, TPDU-level exchange
            .dwFeatures = 0x00010042,
            .dwMaxCCIDMessageLength = 271,
            .bClassGetResponse = 0xFF,
            .bClassEnvelope = 0xFF,
            .wLcdLayout = 0,
            .bPINSupport = 0,
            .bMaxCCIDBusySlots = 1,
        },
    .bulkOut = endpoint(CCID_EPT_BULK_OUT, USBEndpointDescriptor_BULK, 0),
    .bulkIn = endpoint(IN | CCID_EPT_BULK_IN, USBEndpointDescriptor_BULK, 0),
    .interruptIn = endpoint(IN | CCID_EPT_NOTIFICATION, USBEndpointDescriptor_INTERRUPT, 16),
};

}  // namespace

extern "C" {

const USBDDriverDescriptors ccidDriverDescriptors = {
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
