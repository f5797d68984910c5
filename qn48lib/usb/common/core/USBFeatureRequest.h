/*
 * Names the standard feature selectors, 0 for an endpoint, 1 and 2 for the device, and declares
 * their reader.
 */
#pragma once
// CLEAR_FEATURE and SET_FEATURE: the feature selector (wValue).
#include "usb/common/core/USBGenericRequest.h"

inline constexpr uint8_t USBFeatureRequest_ENDPOINTHALT = 0;
inline constexpr uint8_t USBFeatureRequest_DEVICEREMOTEWAKEUP = 1;
inline constexpr uint8_t USBFeatureRequest_TESTMODE = 2;

extern "C" {
uint8_t USBFeatureRequest_GetFeatureSelector(const USBGenericRequest *request);
}
