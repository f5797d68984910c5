#pragma once
// SCSI block commands: the device's side of each command's data phase, and the command
// carried out one step per call through the unit's one-block buffer.
#include <stdint.h>

#include "usb/device/massstorage/MSDDriver.h"
#include "usb/device/massstorage/MSDLun.h"
#include "usb/device/massstorage/SBC.h"

extern "C" {
// 1 when the command is supported, with the device's expected length and direction
// (MSDDirection_*); 0 when not.
uint8_t SBC_GetCommandInformation(const void *command, uint32_t *length, uint8_t *type,
                                  MSDLun *lun);
// One step of the command in commandState->cbw: an MSDResult_*.
uint8_t SBC_ProcessCommand(MSDLun *lun, MSDCommandState *commandState);
void SBC_UpdateSenseData(SBCRequestSenseData *requestSenseData, uint8_t senseKey,
                         uint8_t additionalSenseCode, uint8_t additionalSenseCodeQualifier);
}
