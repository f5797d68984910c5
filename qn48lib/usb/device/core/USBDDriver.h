#pragma once
// Standard requests of the control endpoint, answered from a device's descriptor set.
#include <stdint.h>
#include "usb/common/core/USBGenericRequest.h"
#include "usb/device/core/USBDDriverDescriptors.h"

struct USBDDriver {
  const USBDDriverDescriptors *pDescriptors;
  uint8_t *pInterfaces;  // alternate setting per interface number, or null
  uint8_t cfgnum;        // 0 while not configured
  uint8_t isRemoteWakeUpEnabled;
};

extern "C" {
// Called before USBD_Init.
void USBDDriver_Initialize(USBDDriver *pDriver, const USBDDriverDescriptors *pDescriptors,
                           uint8_t *pInterfaces);
// Answers a standard request on endpoint 0 with data, a status packet or a stall.
void USBDDriver_RequestHandler(USBDDriver *pDriver, const USBGenericRequest *pRequest);
uint8_t USBDDriver_IsRemoteWakeUpEnabled(const USBDDriver *pDriver);
}
