#pragma once
// Mass-storage device driver: the Bulk-Only transport, stepped from the main loop, and its
// records shared with the block-command layer and the logical units.
#include <stdint.h>
#include <stdio.h>

#include "memories/Media.h"
#include "usb/common/core/USBGenericRequest.h"
#include "usb/device/massstorage/MSD.h"

struct MSDLun;

// Data directions of a command's data phase.
inline constexpr uint8_t MSDDirection_ToHost = 0;
inline constexpr uint8_t MSDDirection_FromHost = 1;
inline constexpr uint8_t MSDDirection_None = 2;

// Results of one command step (SBC_ProcessCommand).
inline constexpr uint8_t MSDResult_Success = 0;
inline constexpr uint8_t MSDResult_Error = 1;
inline constexpr uint8_t MSDResult_Incomplete = 2;
inline constexpr uint8_t MSDResult_Unsupported = 3;

// Flags applied when a command completes (MSDCommandState::postprocess).
inline constexpr uint8_t MSDPost_PhaseError = 1;
inline constexpr uint8_t MSDPost_HaltIn = 2;
inline constexpr uint8_t MSDPost_HaltOut = 4;

// commandState.state of a command that a reset or a new configuration abandoned: it starts
// no transfer any more and is forgotten at the start of the transport's next pass.
inline constexpr uint8_t MSD_STEP_ABANDONED = 0xFF;

// Bulk endpoints: wrappers and the host's data come in on 1, data and status go out on 2.
inline constexpr uint8_t MSD_BULK_OUT = 1;
inline constexpr uint8_t MSD_BULK_IN = 2;

// The completion record of the one transfer in flight (USB or medium).
struct MSDTransfer {
  uint32_t transferred;        // bytes moved, from the last completion
  uint32_t remaining;          // bytes not moved, from the last completion
  volatile uint8_t semaphore;  // completions not yet consumed
  uint8_t status;              // USBD_RESULT_* or MediaResult_* of the last completion
};

// The command in progress.
struct MSDCommandState {
  MSDTransfer transfer;
  MSCbw cbw;
  MSCsw csw;
  uint8_t state;        // 0: no command in progress; the other steps are the block commands'
  uint8_t postprocess;  // MSDPost_* flags
  uint32_t length;      // bytes of the data phase still to move, as the case check agreed
};

// Completion of every USB and medium transfer of the driver, with the address of
// MSDCommandState::transfer as argument: it only records. Each unit has its own copy.
static inline void MSDDriver_Callback(void *argument, uint8_t status, uint32_t transferred,
                                      uint32_t remaining)
{
  MSDTransfer *transfer = static_cast<MSDTransfer *>(argument);
  printf("Cbk ");
  transfer->semaphore = static_cast<uint8_t>(transfer->semaphore + 1);
  transfer->status = status;
  transfer->transferred = transferred;
  transfer->remaining = remaining;
}

// The same completion in the medium's callback shape (its counts are unsigned int, which
// is not uint32_t's type on every target).
static inline void MSDDriver_MediaCallback(void *argument, unsigned char status,
                                           unsigned int transferred, unsigned int remaining)
{
  MSDDriver_Callback(argument, status, transferred, remaining);
}

// Result of MSDDriver_StartTransfer for an abandoned command.
inline constexpr uint8_t MSD_TRANSFER_ABANDONED = 0xFE;

extern "C" {
// Sets the driver up for `numLuns` units (already set up with LUN_Init), then the
// standard-request driver and the device port.
void MSDDriver_Initialize(MSDLun *luns, uint8_t numLuns);
// One pass of the transport; called from the main loop.
void MSDDriver_StateMachine(void);
// Back to reading the next wrapper, out of reset recovery, the command forgotten; applied
// at the start of the next pass.
void MSDDriver_Reset(void);
// One setup request: the class requests here, the rest through the standard driver.
void MSDDriver_RequestHandler(const USBGenericRequest *request);
// Starts a bulk transfer of the command at `step` (a write on the IN endpoint, a read on the
// OUT one): USBD_RESULT_* as the core answers, or MSD_TRANSFER_ABANDONED when an interrupt
// abandoned the command before the start or right after it; then nothing of the transfer
// stays armed. The check and the start run with the core's IRQ masked.
uint8_t MSDDriver_StartTransfer(MSDCommandState *commandState, uint8_t step, uint8_t eptnum,
                                void *data, uint32_t size);
}
