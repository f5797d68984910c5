#pragma once
// USB smart-card reader (CCID 1.1): one slot, T=0 at TPDU level through the ISO 7816 layer.
// Commands come in on bulk OUT 1 and are run from the main loop, each answered by one
// response on bulk IN 2; slot changes go out on interrupt IN 3.
#include <stdint.h>

#include "usb/common/core/USBGenericRequest.h"
#include "usb/device/core/USBD.h"

extern "C" {
// The standard-request driver, then the device port; once, after ISO7816_Init.
void CCIDDriver_Initialize(void);
// One step of the command cycle: arms the command read, runs a received command (with its
// card exchange) and sends its response once endpoint 2 is free. Called for ever from the
// main loop.
void CCID_SmartCardRequest(void);
uint8_t CCID_Read(void *pBuffer, unsigned int dLength, TransferCallback fCallback,
                  void *pArgument);
// Slot-change notifications; each returns the write's result (USBD_RESULT_LOCKED while the
// previous one is pending: nothing is sent).
uint8_t CCID_Insertion(void);
uint8_t CCID_Removal(void);
// One setup request: the class requests here, standard ones through the standard driver.
void CCID_RequestHandler(const USBGenericRequest *request);
}
