#pragma once
// The endpoint half of the device-port driver, as the device half uses it.
#include <stdint.h>

extern "C" {
// Serves the pending events of one endpoint (packet sent, received, setup, stall sent).
void UDP_EndpointHandler(uint8_t eptnum);
// Every endpoint record back to disabled; pending transfers are dropped without callback.
void UDP_ResetEndpoints(void);
// Endpoints 1 to 5 disabled; pending transfers end with USBD_RESULT_ABORTED.
void UDP_DisableEndpoints(void);
}
