#pragma once
// USB device-port driver: endpoint transfers, stalls and halts, device states and bus events.
#include <stdint.h>
#include "usb/common/core/USBEndpointDescriptor.h"

// Transfer outcomes: the status of a TransferCallback, or the result of a start.
inline constexpr uint8_t USBD_RESULT_SUCCESS = 0;
inline constexpr uint8_t USBD_RESULT_LOCKED = 1;   // endpoint not idle: nothing started
inline constexpr uint8_t USBD_RESULT_ABORTED = 2;  // halt, setup packet, endpoints disabled
inline constexpr uint8_t USBD_RESULT_RESET = 3;    // endpoint reconfigured

// Device states (USBD_GetState).
inline constexpr uint8_t USBD_DEVSTATE_SUSPENDED = 0;
inline constexpr uint8_t USBD_DEVSTATE_ATTACHED = 1;
inline constexpr uint8_t USBD_DEVSTATE_POWERED = 2;
inline constexpr uint8_t USBD_DEVSTATE_DEFAULT = 3;
inline constexpr uint8_t USBD_DEVSTATE_ADDRESS = 4;
inline constexpr uint8_t USBD_DEVSTATE_CONFIGURED = 5;

// Called once when a transfer ends, as (argument, status, bytes transferred, bytes not
// transferred: IN the bytes not confirmed sent, OUT the space left plus the bytes dropped).
typedef void (*TransferCallback)(void *pArg, uint8_t status, uint32_t transferred,
                                 uint32_t remaining);

extern "C" {
// Endpoints. Numbers are 0 to 5; 0 is the control endpoint.
void USBD_ConfigureEndpoint(const USBEndpointDescriptor *descriptor);  // null: endpoint 0
uint8_t USBD_Write(uint8_t eptnum, const void *data, uint32_t size, TransferCallback callback,
                   void *argument);
uint8_t USBD_Read(uint8_t eptnum, void *data, uint32_t size, TransferCallback callback,
                  void *argument);
uint8_t USBD_Stall(uint8_t eptnum);  // one-shot stall of an idle endpoint
void USBD_Halt(uint8_t eptnum);      // persistent stall until USBD_Unhalt
void USBD_Unhalt(uint8_t eptnum);
uint8_t USBD_IsHalted(uint8_t eptnum);

// Device.
void USBD_Init(void);
void USBD_Connect(void);
void USBD_Disconnect(void);
void USBD_InterruptHandler(void);
// The address that the status packet about to be armed on endpoint 0 sets: the port
// writes it as soon as the packet has gone, ahead of USBD_SetAddress.
void USBD_PrepareAddress(uint8_t address);
void USBD_SetAddress(uint8_t address);
void USBD_SetConfiguration(uint8_t cfgnum);
uint8_t USBD_GetState(void);
uint8_t USBD_IsHighSpeed(void);
void USBD_RemoteWakeUp(void);
}
