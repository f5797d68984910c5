// usbfaults: the USB device core with three routines that use the device port wrongly, each
// called by symbol from a test, which expects the simulator to stop it with a report:
//   - csrReadBack: a CSR write followed at once by a second one computed from a read-back
//     that still shows the old value;
//   - withdrawnFifo: a packet withdrawn by clearing TXPKTRDY, then new bytes loaded without
//     an endpoint reset, so that they would follow the withdrawn ones;
//   - dropDirection (a flag): every device-to-host request has DIR cleared again before it
//     is answered, so that its data stage is armed with DIR clear.
// The device is usbctl's bare one: one configuration, one interface without endpoints.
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
    0x1209, 0x0003, 0x0001, 0, 0, 0, 1};

constexpr Configuration configuration = {
    {sizeof(USBConfigurationDescriptor), USBGenericDescriptor_CONFIGURATION,
     sizeof(Configuration), 1, 1, 0, 0xC0, 0x32},
    {sizeof(USBInterfaceDescriptor), USBGenericDescriptor_INTERFACE, 0, 0, 0, 0xFF, 0, 0, 0}};

constexpr USBDDriverDescriptors descriptors = {
    &deviceDescriptor, &configuration.configuration, nullptr, nullptr,
    nullptr, nullptr, nullptr, nullptr, nullptr, 0};

constexpr Pin pinsDbgu[] = {{(1u << 14) | (1u << 15), PIOB, ID_PIOB, PIN_PERIPHERAL_A,
                             PIN_ATTR_NONE}};

constexpr uint8_t BULK_IN = 3;  // a single-bank endpoint the device leaves unused
constexpr uint32_t BULK_IN_MODE = UDP_CSR_EPEDS | 6u << UDP_CSR_EPTYPE_SHIFT;
constexpr uint32_t RX_BANKS = UDP_CSR_RX_DATA_BK0 | UDP_CSR_RX_DATA_BK1;

constinit USBDDriver driver = {};

void writeCsr(uint8_t eptnum, uint32_t value, uint32_t bits, uint32_t expect)
{
  UDP->UDP_CSR[eptnum] = value;
  while ((UDP->UDP_CSR[eptnum] & bits) != expect) {}
}

}  // namespace

extern "C" {

constinit volatile uint32_t dropDirection = 0;
constinit volatile uint32_t readBack = 0;

uint32_t csrReadBack(void)
{
  UDP->UDP_CSR[BULK_IN] = BULK_IN_MODE;
  readBack = UDP->UDP_CSR[BULK_IN];
  UDP->UDP_CSR[BULK_IN] = readBack | RX_BANKS | UDP_CSR_FORCESTALL;
  return readBack;
}

void withdrawnFifo(void)
{
  writeCsr(BULK_IN, BULK_IN_MODE, BULK_IN_MODE, BULK_IN_MODE);
  for (uint8_t byte = 1; byte <= 4; ++byte) UDP->UDP_FDR[BULK_IN] = byte;
  writeCsr(BULK_IN, BULK_IN_MODE | UDP_CSR_TXPKTRDY, UDP_CSR_TXPKTRDY, UDP_CSR_TXPKTRDY);
  writeCsr(BULK_IN, BULK_IN_MODE, UDP_CSR_TXPKTRDY, 0);
  UDP->UDP_FDR[BULK_IN] = 5;
}

void USBDCallbacks_RequestReceived(const USBGenericRequest *request)
{
  if (dropDirection != 0 && USBGenericRequest_GetDirection(request) == USBGenericRequest_IN) {
    const uint32_t csr = UDP->UDP_CSR[0];
    writeCsr(0, (csr | RX_BANKS) & ~UDP_CSR_DIR, UDP_CSR_DIR, 0);
  }
  if (USBGenericRequest_GetType(request) == USBGenericRequest_STANDARD) {
    USBDDriver_RequestHandler(&driver, request);
  } else {
    USBD_Stall(0);
  }
}

}

// Keeps the routines the tests call by symbol in the image.
struct Kept {
  decltype(&csrReadBack) readBack;
  decltype(&withdrawnFifo) withdrawn;
};
constinit const volatile Kept kept = {csrReadBack, withdrawnFifo};

int main()
{
  (void)kept.readBack;
  PIO_Configure(pinsDbgu, 1);
  DBGU_Configure(CONSOLE_MODE, CONSOLE_BAUDRATE, MASTER_CLOCK_HZ);
  USBDDriver_Initialize(&driver, &descriptors, nullptr);
  USBD_Init();
  USBD_Connect();
  printf("usbfaults ready\n\r");
  while (true) {}
}
