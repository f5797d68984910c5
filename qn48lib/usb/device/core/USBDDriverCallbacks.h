#pragma once
// Hooks of the standard-request driver, with defaults that only trace.
#include <stdint.h>

extern "C" {
// The status stage of SET_CONFIGURATION has been sent.
void USBDDriverCallbacks_ConfigurationChanged(uint8_t cfgnum);
// SET_INTERFACE changed the alternate setting of an interface.
void USBDDriverCallbacks_InterfaceSettingChanged(uint8_t interface, uint8_t setting);
}
