// Constant descriptors of the smart-card reader. idVendor and idProduct are build settings
// (CCID_VENDOR_ID, CCID_PRODUCT_ID).
#include "usb/device/ccid/cciddriverdescriptors.h"

#include "usb/common/core/USBDeviceDescriptor.h"
#include "usb/common/core/USBGenericDescriptor.h"
#include "usb/common/core/USBStringDescriptor.h"

namespace {

// Builds at compile time the constant tables by which a USB host recognises the device as a
// smart-card reader. The strings, the device descriptor and the packed configuration set are
// separate constants, tied together by pointer in the one exported object at the end. String
// indices, interface and endpoint counts and array lengths are repeated by hand between them and
// have to agree.
constexpr uint8_t CCID_INTERFACE_CLASS = 0x0B;
constexpr uint8_t CCID_DESCRIPTOR_TYPE = 0x21;
// Direction bit of an endpoint address: bulk IN 2 is announced as 0x82, interrupt IN 3 as 0x83.
constexpr uint8_t IN = 0x80;

// The indices 1, 2, 3 are positions in stringDescriptors: manufacturer, product, serial number.
constexpr USBDeviceDescriptor deviceDescriptor =
    USBDeviceDescriptor_Make(0, CCID_VENDOR_ID, CCID_PRODUCT_ID, 0x0100, {1, 2, 3});

constexpr USBEndpointDescriptor endpoint(uint8_t address, uint8_t type, uint8_t interval)
{
  return USBEndpointDescriptor_Make(address, type, CCID_PACKET_SIZE, interval);
}

constexpr auto languageIdDescriptor = USBStringDescriptor_Languages(USBStringDescriptor_ENGLISH_US);
constexpr auto manufacturerDescriptor = USBStringDescriptor_Text("KYLOR");
constexpr auto productDescriptor = USBStringDescriptor_Text("KYLOR QN48 CCID DRIVER ");
constexpr auto serialNumberDescriptor = USBStringDescriptor_Text("0123456789AF");
// Two header bytes plus two per UTF-16 character: the product's 23 characters, trailing space
// included, give 2 + 46 = 48.
static_assert(manufacturerDescriptor.size() == 12 && productDescriptor.size() == 48 &&
              serialNumberDescriptor.size() == 26);

constexpr const uint8_t *stringDescriptors[] = {
    languageIdDescriptor.data(), manufacturerDescriptor.data(), productDescriptor.data(),
    serialNumberDescriptor.data()};

// Sent as one block, so member order is wire order: the class descriptor stays between the
// interface and its endpoints. The total length is 9 + 9 + 54 + 3 * 7 = 93; the interface's 3 must
// equal the number of endpoint members.
constexpr CCIDDriverConfigurationDescriptors configurationDescriptorsFS = {
    .configuration = USBConfigurationDescriptor_Make(sizeof(CCIDDriverConfigurationDescriptors), 1),
    .interface = USBInterfaceDescriptor_Make(0, 3, CCID_INTERFACE_CLASS),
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

// The pointer to the first member is also the start of the whole packed block. The 4 must match
// stringDescriptors.
const USBDDriverDescriptors ccidDriverDescriptors =
    USBDDriverDescriptors_FullSpeed(&deviceDescriptor, &configurationDescriptorsFS.configuration,
                                    stringDescriptors, 4);

}  // extern "C"
