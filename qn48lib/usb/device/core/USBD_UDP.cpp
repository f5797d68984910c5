// Device half of the device-port driver: set-up, pull-up, the port interrupt with its bus
// events (suspend, resume, end of bus reset), the device state, address and configuration.
#include <stdio.h>

#include "boards/qn48vx220-dev/qn48vx220.h"
#include "usb/device/core/USBD.h"
#include "usb/device/core/USBDCallbacks.h"
#include "usb/device/core/USBD_UDP_Endpoints.h"
#include "utility/led.h"

namespace {

constexpr uint32_t UDP_PERIPHERAL_CLOCK = 1u << ID_UDP;
constexpr uint32_t UDP_USB_CLOCK = 1u << 7;  // the port's USB system clock
constexpr uint32_t RESUME_EVENTS = UDP_IT_RXRSM | UDP_IT_WAKEUP;
constexpr uint32_t CONTROL_ENDPOINT_EVENT = 1u << 0;

constinit volatile uint8_t deviceState = USBD_DEVSTATE_SUSPENDED;
constinit uint8_t previousDeviceState = USBD_DEVSTATE_POWERED;  // state to resume into
// The address of a SET_ADDRESS whose status packet is armed on endpoint 0, or -1.
constinit int16_t preparedAddress = -1;

void UDP_EnablePeripheralClock() { PMC->PMC_PCER = UDP_PERIPHERAL_CLOCK; }
void UDP_DisablePeripheralClock() { PMC->PMC_PCDR = UDP_PERIPHERAL_CLOCK; }
void UDP_EnableUsbClock() { PMC->PMC_SCER = UDP_USB_CLOCK; }
void UDP_DisableUsbClock() { PMC->PMC_SCDR = UDP_USB_CLOCK; }
void UDP_EnableTransceiver() { clear_bits(UDP->UDP_TXVC, UDP_TXVC_TXVDIS); }
void UDP_DisableTransceiver() { set_bits(UDP->UDP_TXVC, UDP_TXVC_TXVDIS); }

void onSuspend()
{
  printf("Susp ");
  if (deviceState == USBD_DEVSTATE_SUSPENDED) return;
  UDP->UDP_IER = RESUME_EVENTS;
  UDP->UDP_ICR = UDP_IT_RXSUSP;
  previousDeviceState = deviceState;
  deviceState = USBD_DEVSTATE_SUSPENDED;
  UDP_DisableTransceiver();
  UDP_DisablePeripheralClock();
  UDP_DisableUsbClock();
  USBDCallbacks_Suspended();
}

void onResume()
{
  printf("Res ");
  USBDCallbacks_Resumed();
  if (deviceState == USBD_DEVSTATE_SUSPENDED) {
    UDP_EnablePeripheralClock();
    UDP_EnableUsbClock();
    deviceState = previousDeviceState;
    if (deviceState > USBD_DEVSTATE_POWERED) UDP_EnableTransceiver();
  }
  UDP->UDP_ICR = RESUME_EVENTS | UDP_IT_RXSUSP;
  UDP->UDP_IDR = RESUME_EVENTS;
}

// Pending transfers end without callback: the endpoint records are reset.
void onEndOfBusReset()
{
  printf("EoBRes ");
  deviceState = USBD_DEVSTATE_DEFAULT;
  preparedAddress = -1;
  UDP_EnableTransceiver();
  UDP_ResetEndpoints();
  USBD_ConfigureEndpoint(nullptr);
  UDP->UDP_ICR = RESUME_EVENTS | UDP_IT_RXSUSP;
  UDP->UDP_IER = UDP_IT_RXSUSP;
  USBDCallbacks_Reset();
  UDP->UDP_ICR = UDP_IT_ENDBUSRES;
}

void writeAddress(uint8_t address)
{
  UDP->UDP_FADDR = UDP_FADDR_FEN | (address & UDP_FADDR_FADD);
  UDP->UDP_GLB_STAT = address != 0 ? UDP_GLB_STAT_FADDEN : 0;
}

// The host may use the new address 2 ms after the status packet has gone, and the traces
// of the interrupt that reports it take longer at the console's rate: the address is
// written before them. USBD_SetAddress, the status stage's completion, follows as ever.
void takePreparedAddress(uint32_t status)
{
  const bool sent = (status & CONTROL_ENDPOINT_EVENT) != 0 && (UDP->UDP_CSR[0] & UDP_CSR_TXCOMP) != 0;
  if (preparedAddress >= 0 && sent) writeAddress(static_cast<uint8_t>(preparedAddress));
}

void serveEndpoints(uint32_t status)
{
  uint32_t pending = status & UDP_IT_ENDPOINTS;
  for (uint8_t eptnum = 0; eptnum < UDP_NUM_ENDPOINTS && pending != 0; ++eptnum) {
    const uint32_t bit = 1u << eptnum;
    if ((pending & bit) == 0) continue;
    UDP_EndpointHandler(eptnum);
    pending &= ~bit;
    if (pending != 0) printf("\n\r  - ");
  }
}

}  // namespace

extern "C" {

void USBD_Init(void)
{
  printf("USBD_Init\n\r");
  UDP_ResetEndpoints();
  clear_bits(UDP->UDP_TXVC, UDP_TXVC_PUON);
  deviceState = USBD_DEVSTATE_SUSPENDED;
  previousDeviceState = USBD_DEVSTATE_POWERED;
  UDP_EnablePeripheralClock();
  UDP_EnableUsbClock();
  UDP->UDP_IER = UDP_IT_WAKEUP;
  USBDCallbacks_Initialized();
}

void USBD_Connect(void)
{
  printf("Conn ");
  set_bits(UDP->UDP_TXVC, UDP_TXVC_PUON);
}

// A device that was configured is powered again; one that is suspended resumes as powered.
void USBD_Disconnect(void)
{
  printf("Disc ");
  clear_bits(UDP->UDP_TXVC, UDP_TXVC_PUON);
  if (deviceState > USBD_DEVSTATE_POWERED) {
    deviceState = USBD_DEVSTATE_POWERED;
  } else if (deviceState == USBD_DEVSTATE_SUSPENDED &&
             previousDeviceState > USBD_DEVSTATE_POWERED) {
    previousDeviceState = USBD_DEVSTATE_POWERED;
  }
}

void USBD_InterruptHandler(void)
{
  uint32_t status = UDP->UDP_ISR & UDP->UDP_IMR;
  if (deviceState <= USBD_DEVSTATE_ATTACHED) {
    // suspended: only a resume or wake-up is served, every other event is dropped
    status &= RESUME_EVENTS;
    UDP->UDP_ICR = ~status;
  }
  if (status == 0) return;
  takePreparedAddress(status);
  printf("Hlr ");
  if (deviceState > USBD_DEVSTATE_ATTACHED) LED_Set(1);
  if (status == UDP_IT_RXSUSP) {
    onSuspend();
  } else if ((status & RESUME_EVENTS) != 0) {
    onResume();
  } else if ((status & UDP_IT_ENDBUSRES) != 0) {
    onEndOfBusReset();
  } else {
    serveEndpoints(status);
  }
  printf("\n\r");
  if (deviceState > USBD_DEVSTATE_ATTACHED) LED_Clear(1);
}

void USBD_PrepareAddress(uint8_t address) { preparedAddress = address; }

// The address is in effect before its trace: the host may use it 2 ms after the status
// stage, and console output is slow.
void USBD_SetAddress(uint8_t address)
{
  preparedAddress = -1;
  writeAddress(address);
  deviceState = address != 0 ? USBD_DEVSTATE_ADDRESS : USBD_DEVSTATE_DEFAULT;
  printf("SetAddr(%d) ", address);
}

void USBD_SetConfiguration(uint8_t cfgnum)
{
  printf("SetCfg(%d) ", cfgnum);
  if (cfgnum != 0) {
    deviceState = USBD_DEVSTATE_CONFIGURED;
    set_bits(UDP->UDP_GLB_STAT, UDP_GLB_STAT_CONFG);
  } else {
    deviceState = USBD_DEVSTATE_ADDRESS;
    UDP->UDP_GLB_STAT = UDP_GLB_STAT_FADDEN;
    UDP_DisableEndpoints();
  }
}

uint8_t USBD_GetState(void)
{
  return deviceState;
}

uint8_t USBD_IsHighSpeed(void)
{
  return 0;
}

void USBD_RemoteWakeUp(void)
{
  UDP_EnablePeripheralClock();
  UDP_EnableUsbClock();
  UDP_EnableTransceiver();
  printf("RWUp ");
  set_bits(UDP->UDP_GLB_STAT, UDP_GLB_STAT_ESR);
  clear_bits(UDP->UDP_GLB_STAT, UDP_GLB_STAT_ESR);
}

}
