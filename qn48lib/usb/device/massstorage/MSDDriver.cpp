// Mass-storage Bulk-Only transport: class requests, and the state machine that reads each
// command block wrapper, checks it against the thirteen cases, has the block-command
// layer carry it out and returns the status wrapper. Completions are only recorded in the
// interrupt; the state machine consumes them in the main loop.
#include "usb/device/massstorage/MSDDriver.h"

#include <stdio.h>

#include "usb/common/core/USBFeatureRequest.h"
#include "usb/device/core/USBD.h"
#include "usb/device/core/USBDDriver.h"
#include "usb/device/core/USBDDriverCallbacks.h"
#include "usb/device/massstorage/MSDDriverDescriptors.h"
#include "usb/device/massstorage/MSDLun.h"
#include "usb/device/massstorage/SBCMethods.h"
#include "utility/interrupts.h"

namespace {

// Transport states.
constexpr uint8_t MSDState_ReadCbw = 1;
constexpr uint8_t MSDState_WaitCbw = 2;
constexpr uint8_t MSDState_ProcessCbw = 4;
constexpr uint8_t MSDState_SendCsw = 8;
constexpr uint8_t MSDState_WaitCsw = 16;

// Class requests.
constexpr uint8_t MSD_GET_MAX_LUN = 0xFE;
constexpr uint8_t MSD_BULK_ONLY_RESET = 0xFF;

// Reset requests.
constexpr uint8_t RESET_CLASS = 1;
constexpr uint8_t RESET_CONFIGURATION = 2;

struct MSDDriver {
  MSDLun *luns;
  MSDCommandState commandState;
  uint8_t maxLun;
  uint8_t state;
  volatile uint8_t waitResetRecovery;
  // Raised by the class reset and the configuration hook in the interrupt, applied at the
  // start of the next pass, so that a pass in progress cannot undo it.
  volatile uint8_t resetRequested;
};

constinit MSDDriver msdDriver = {};
constinit USBDDriver usbdDriver = {};

MSDLun *unitOf(const MSCbw &cbw)
{
  return cbw.bCBWLUN <= msdDriver.maxLun ? &msdDriver.luns[cbw.bCBWLUN] : nullptr;
}

// A halt by the transport ends no transfer that a step waits for: a completion it reports
// is not counted. Once a reset is requested the old command halts nothing.
void halt(uint8_t eptnum)
{
  if (msdDriver.resetRequested) return;
  MSDTransfer &transfer = msdDriver.commandState.transfer;
  const uint8_t semaphore = transfer.semaphore;
  USBD_Halt(eptnum);
  transfer.semaphore = semaphore;
}

void haltDataEndpoint(const MSCbw &cbw)
{
  if (cbw.bmCBWFlags & MSD_CBW_DEVICE_TO_HOST) {
    halt(MSD_BULK_IN);
    printf("StaIN ");
  } else {
    halt(MSD_BULK_OUT);
    printf("StaOUT ");
  }
}

// A requested reset, at the start of a pass: the transport starts over with the next
// wrapper (a wrapper read it waits on takes it), no command in progress.
void applyReset()
{
  const uint8_t request = msdDriver.resetRequested;
  msdDriver.resetRequested = 0;
  msdDriver.waitResetRecovery = 0;
  msdDriver.commandState.state = 0;
  // a new configuration leaves no halt, not even one that the old command set after it
  if (request == RESET_CONFIGURATION) {
    if (USBD_IsHalted(MSD_BULK_OUT)) USBD_Unhalt(MSD_BULK_OUT);
    if (USBD_IsHalted(MSD_BULK_IN)) USBD_Unhalt(MSD_BULK_IN);
  }
  if (msdDriver.state != MSDState_WaitCbw) msdDriver.state = MSDState_ReadCbw;
}

bool isAtStep(const MSDCommandState *commandState, uint8_t step)
{
  return *static_cast<const volatile uint8_t *>(&commandState->state) == step;
}

// Ends what the bulk endpoints carry for the old command, at once in the interrupt: a
// pass starved by the host's requests could otherwise keep an old data-phase read until
// it takes the host's next wrapper. A halted endpoint stays halted. The OUT endpoint is
// left alone while the transport waits on a wrapper read, and after a reconfiguration,
// which ended its transfers already and behind whose status stage the host's next
// wrapper may have arrived.
void endBulkTransfers(uint8_t request)
{
  if (request == RESET_CLASS && msdDriver.state != MSDState_WaitCbw &&
      !USBD_IsHalted(MSD_BULK_OUT)) {
    USBD_ConfigureEndpoint(&configurationDescriptorsFS.bulkOut);
  }
  if (!USBD_IsHalted(MSD_BULK_IN)) USBD_ConfigureEndpoint(&configurationDescriptorsFS.bulkIn);
}

// The command in progress starts no transfer from now on (the block commands look at
// its step right before each start).
void abandonCommand() { msdDriver.commandState.state = MSD_STEP_ABANDONED; }

// A wrapper that has arrived and not been taken yet came before a reset or a new
// configuration: it is dropped.
void dropWaitingWrapper()
{
  MSDTransfer &transfer = msdDriver.commandState.transfer;
  if (msdDriver.state == MSDState_WaitCbw && transfer.semaphore != 0) {
    transfer.semaphore = 0;
    msdDriver.state = MSDState_ReadCbw;
  }
}

// Raises a reset for the next pass, and ends the old command at once: it starts nothing
// more, and a class reset ends its transfers and drops its waiting wrapper.
void raiseReset(uint8_t request)
{
  msdDriver.waitResetRecovery = 0;
  msdDriver.resetRequested = request;
  if (msdDriver.state == 0 || USBD_GetState() != USBD_DEVSTATE_CONFIGURED) return;
  abandonCommand();
  if (request == RESET_CLASS) dropWaitingWrapper();
  endBulkTransfers(request);
}

void requestReset(uint8_t request)
{
  printf("MSDReset ");
  raiseReset(request);
}

// SET_CONFIGURATION: the command of the old configuration is abandoned and its waiting
// wrapper dropped before the core reconfigures the endpoints, and the reset is raised at
// once, not only when the status stage has gone out.
void setConfiguration(const USBGenericRequest *request)
{
  const bool selects = USBGenericRequest_GetValue(request) != 0 && msdDriver.state != 0;
  if (selects) {
    abandonCommand();
    dropWaitingWrapper();
  }
  USBDDriver_RequestHandler(&usbdDriver, request);
  if (selects) raiseReset(RESET_CONFIGURATION);
}

void MSDDriver_GetCommandInformation(const MSCbw *cbw, uint32_t *length, uint8_t *type)
{
  *length = cbw->dCBWDataTransferLength;
  if (*length == 0) {
    *type = MSDDirection_None;
  } else {
    *type = (cbw->bmCBWFlags & MSD_CBW_DEVICE_TO_HOST) ? MSDDirection_ToHost
                                                        : MSDDirection_FromHost;
  }
}

// The case number (1 to 13) of the host's and the device's idea of the data phase.
unsigned caseOf(uint32_t hostLength, uint8_t hostType, uint32_t deviceLength, uint8_t deviceType)
{
  const unsigned first = hostType == MSDDirection_None ? 1 : hostType == MSDDirection_ToHost ? 4 : 9;
  if (hostType == MSDDirection_None) return first + (deviceType == MSDDirection_None ? 0 : deviceType == MSDDirection_ToHost ? 1 : 2);
  if (deviceType == MSDDirection_None) return first;
  const bool sameDirection = deviceType == hostType;
  if (hostType == MSDDirection_ToHost && !sameDirection) return 8;
  if (hostType == MSDDirection_FromHost && !sameDirection) return 10;
  const unsigned normal = hostType == MSDDirection_ToHost ? 6 : 12;
  if (hostLength > deviceLength) return normal - 1;
  return hostLength == deviceLength ? normal : normal + 1;
}

// By case, from case 1: the flags and which length the data phase moves.
enum class Agreed : uint8_t { Nothing, Host, Device };
struct CaseRule {
  uint8_t postprocess;
  Agreed residue;  // Host: the host's length; Device: host minus device
  Agreed length;
};
constexpr CaseRule caseRules[13] = {
    {0, Agreed::Nothing, Agreed::Nothing},
    {MSDPost_PhaseError, Agreed::Nothing, Agreed::Nothing},
    {MSDPost_PhaseError, Agreed::Nothing, Agreed::Nothing},
    {MSDPost_HaltIn, Agreed::Host, Agreed::Nothing},
    {MSDPost_HaltIn, Agreed::Device, Agreed::Device},
    {0, Agreed::Nothing, Agreed::Host},
    {MSDPost_PhaseError, Agreed::Nothing, Agreed::Host},
    {MSDPost_PhaseError | MSDPost_HaltIn, Agreed::Nothing, Agreed::Nothing},
    {MSDPost_HaltOut, Agreed::Host, Agreed::Nothing},
    {MSDPost_PhaseError | MSDPost_HaltOut, Agreed::Nothing, Agreed::Nothing},
    {MSDPost_HaltOut, Agreed::Device, Agreed::Device},
    {0, Agreed::Nothing, Agreed::Device},
    {MSDPost_PhaseError, Agreed::Nothing, Agreed::Host},
};

void MSDDriver_PreProcessCommand()
{
  MSDCommandState &cs = msdDriver.commandState;
  uint32_t hostLength;
  uint8_t hostType;
  MSDDriver_GetCommandInformation(&cs.cbw, &hostLength, &hostType);
  // a unit beyond the table has no data phase; the processing step refuses it
  uint32_t deviceLength = 0;
  uint8_t deviceType = MSDDirection_None;
  MSDLun *lun = unitOf(cs.cbw);
  const bool supported =
      lun == nullptr || SBC_GetCommandInformation(cs.cbw.pCommand, &deviceLength, &deviceType, lun);
  cs.csw.dCSWDataResidue = 0;
  cs.csw.bCSWStatus = MSD_CSW_COMMAND_PASSED;
  // an unsupported command fails on its own, not with the previous command's case
  cs.postprocess = 0;
  cs.length = 0;
  if (!supported) return;
  const unsigned n = caseOf(hostLength, hostType, deviceLength, deviceType);
  if (n == 1) {
    printf("W: Case 1\n\r");
  } else if (n != 6) {
    printf("W: MSDDriver_PreProcessCommand: Case %u\n\r", n);
  }
  const CaseRule &rule = caseRules[n - 1];
  cs.postprocess = rule.postprocess;
  if (rule.residue == Agreed::Host) cs.csw.dCSWDataResidue = hostLength;
  if (rule.residue == Agreed::Device) cs.csw.dCSWDataResidue = hostLength - deviceLength;
  if (rule.length == Agreed::Host) cs.length = hostLength;
  if (rule.length == Agreed::Device) cs.length = deviceLength;
}

void setSense(MSDLun *lun, uint8_t key, uint8_t code)
{
  if (lun) SBC_UpdateSenseData(&lun->requestSenseData, key, code, 0);
}

// One step of the command; true when it is complete.
bool MSDDriver_ProcessCommand()
{
  MSDCommandState &cs = msdDriver.commandState;
  MSDLun *lun = unitOf(cs.cbw);
  uint8_t result = MSDResult_Error;
  if (lun == nullptr) {
    printf("W: MSDDriver_ProcessCommand: Requested LUN does not exist\n\r");
  } else {
    if (msdDriver.maxLun > 0) printf("LUN%d ", cs.cbw.bCBWLUN);
    result = SBC_ProcessCommand(lun, &cs);
  }
  bool complete = true;
  if (result == MSDResult_Unsupported) {
    printf("W: MSDDriver_ProcessCommand: Unknown command 0x%02X\n\r", cs.cbw.pCommand[0]);
    setSense(lun, SBC_SENSE_KEY_ILLEGAL_REQUEST, SBC_ASC_INVALID_FIELD_IN_CDB);
    cs.csw.bCSWStatus = MSD_CSW_COMMAND_FAILED;
    if ((cs.cbw.bmCBWFlags & MSD_CBW_DEVICE_TO_HOST) == 0 && cs.cbw.dCBWDataTransferLength > 0) {
      halt(MSD_BULK_OUT);
      printf("StaOUT ");
    } else {
      halt(MSD_BULK_IN);
      printf("StaIN ");
    }
  } else if (result == MSDResult_Error) {
    printf("W: MSD_ProcessCommand: Command failed\n\r");
    setSense(lun, SBC_SENSE_KEY_MEDIUM_ERROR, SBC_ASC_INVALID_FIELD_IN_CDB);
    cs.csw.bCSWStatus = MSD_CSW_COMMAND_FAILED;
  } else {
    setSense(lun, SBC_SENSE_KEY_NO_SENSE, 0);
    complete = result == MSDResult_Success;
  }
  if (complete) {
    printf("Cplt ");
    if (cs.length != 0) {
      cs.csw.dCSWDataResidue += cs.length;
      haltDataEndpoint(cs.cbw);
    }
    cs.state = 0;
  }
  return complete;
}

void MSDDriver_PostProcessCommand()
{
  MSDCommandState &cs = msdDriver.commandState;
  if (cs.postprocess & MSDPost_HaltIn) {
    printf("StallIn ");
    halt(MSD_BULK_IN);
  }
  if (cs.postprocess & MSDPost_HaltOut) {
    printf("StallOut ");
    halt(MSD_BULK_OUT);
  }
  if (cs.postprocess & MSDPost_PhaseError) {
    printf("PhaseErr ");
    cs.csw.bCSWStatus = MSD_CSW_PHASE_ERROR;
  }
}

// Consumes a waiting completion; false when none has come.
bool consume(MSDTransfer &transfer)
{
  if (transfer.semaphore == 0) return false;
  transfer.semaphore = static_cast<uint8_t>(transfer.semaphore - 1);
  return true;
}

void readCbw()
{
  MSDCommandState &cs = msdDriver.commandState;
  cs.transfer.semaphore = 0;
  if (USBD_Read(MSD_BULK_OUT, &cs.cbw, sizeof(MSCbw), MSDDriver_Callback, &cs.transfer) ==
      USBD_RESULT_SUCCESS) {
    msdDriver.state = MSDState_WaitCbw;
  }
}

void waitCbw()
{
  MSDTransfer &transfer = msdDriver.commandState.transfer;
  if (!consume(transfer)) return;
  if (transfer.status == USBD_RESULT_SUCCESS) {
    printf("------------------------------\n\r");
    msdDriver.state = MSDState_ProcessCbw;
  } else if (transfer.status == USBD_RESULT_RESET) {
    printf("I: MSDDriver_StateMachine: Endpoint resetted\n\r");
    msdDriver.state = MSDState_ReadCbw;
  } else {
    printf("W: MSDDriver_StateMachine: Failed to read CBW\n\r");
    msdDriver.state = MSDState_ReadCbw;
  }
}

// An invalid wrapper: both endpoints halted until the host's reset recovery, no status.
void refuseCbw(const char *message)
{
  MSDCommandState &cs = msdDriver.commandState;
  printf("%s", message);
  msdDriver.waitResetRecovery = 1;
  halt(MSD_BULK_OUT);
  halt(MSD_BULK_IN);
  cs.csw.bCSWStatus = MSD_CSW_COMMAND_FAILED;
  msdDriver.state = MSDState_ReadCbw;
}

void processCbw()
{
  MSDCommandState &cs = msdDriver.commandState;
  if (cs.state == MSD_STEP_ABANDONED) return;  // for the reset
  if (cs.state == 0) {
    cs.csw.dCSWTag = cs.cbw.dCBWTag;
    if (cs.transfer.transferred != sizeof(MSCbw) || cs.transfer.remaining != 0) {
      refuseCbw("W: MSDDriver_StateMachine: Invalid CBW (too short or too long)\n\r");
    } else if (cs.cbw.dCBWSignature != MSD_CBW_SIGNATURE) {
      refuseCbw("W: MSD_BOTStateMachine: Invalid CBW (Bad signature)\n\r");
    } else {
      MSDDriver_PreProcessCommand();
    }
  }
  if (cs.csw.bCSWStatus == MSD_CSW_COMMAND_PASSED) {
    if (MSDDriver_ProcessCommand()) {
      MSDDriver_PostProcessCommand();
      msdDriver.state = MSDState_SendCsw;
    }
    printf("\n\r");
  }
}

void sendCsw()
{
  MSDCommandState &cs = msdDriver.commandState;
  cs.csw.dCSWSignature = MSD_CSW_SIGNATURE;
  // no status of the old command after a reset
  if (MSDDriver_StartTransfer(&cs, 0, MSD_BULK_IN, &cs.csw, sizeof(MSCsw)) ==
      USBD_RESULT_SUCCESS) {
    printf("SendCSW ");
    msdDriver.state = MSDState_WaitCsw;
  }
}

void waitCsw()
{
  MSDTransfer &transfer = msdDriver.commandState.transfer;
  if (!consume(transfer)) return;
  if (transfer.status == USBD_RESULT_RESET) {
    printf("MSDDriver_StateMachine: Endpoint resetted\n\r");
  } else if (transfer.status == USBD_RESULT_ABORTED) {
    printf("W: MSDDriver_StateMachine: Failed to send CSW\n\r");
  } else {
    printf("ok");
  }
  msdDriver.state = MSDState_ReadCbw;
}

void sendStatusPacket() { USBD_Write(0, nullptr, 0, nullptr, nullptr); }

void clearFeature(const USBGenericRequest *request)
{
  printf("ClrFeat ");
  if (USBFeatureRequest_GetFeatureSelector(request) != USBFeatureRequest_ENDPOINTHALT) {
    USBDDriver_RequestHandler(&usbdDriver, request);
    return;
  }
  printf("Hlt ");
  if (msdDriver.waitResetRecovery == 0) {
    USBDDriver_RequestHandler(&usbdDriver, request);
  } else {
    printf("No ");
    sendStatusPacket();
  }
}

}  // namespace

extern "C" {

void MSDDriver_Initialize(MSDLun *luns, uint8_t numLuns)
{
  printf("I: MSD init\n\r");
  msdDriver.maxLun = static_cast<uint8_t>(numLuns - 1);
  msdDriver.luns = luns;
  msdDriver.commandState.state = 0;
  msdDriver.commandState.postprocess = 0;
  msdDriver.commandState.length = 0;
  msdDriver.commandState.transfer.semaphore = 0;
  MSDDriver_Reset();
  applyReset();
  USBDDriver_Initialize(&usbdDriver, &msdDriverDescriptors, nullptr);
  USBD_Init();
}

void MSDDriver_Reset(void) { requestReset(RESET_CLASS); }

uint8_t MSDDriver_StartTransfer(MSDCommandState *commandState, uint8_t step, uint8_t eptnum,
                                void *data, uint32_t size)
{
  MSDTransfer &transfer = commandState->transfer;
  const uint8_t before = transfer.semaphore;
  // a reset in the port's interrupt comes before the check or after the start: armed after
  // it, the old command's data would reach the host's next command
  const uint32_t cpsr = IRQ_Mask();
  const bool current = isAtStep(commandState, step);
  const uint8_t result =
      !current                ? MSD_TRANSFER_ABANDONED
      : eptnum == MSD_BULK_IN ? USBD_Write(eptnum, data, size, MSDDriver_Callback, &transfer)
                              : USBD_Read(eptnum, data, size, MSDDriver_Callback, &transfer);
  IRQ_Restore(cpsr);
  if (!current || result != USBD_RESULT_SUCCESS || isAtStep(commandState, step)) return result;
  if (transfer.semaphore == before) {
    // still armed: ended here, and its ending is not counted
    const MSDConfigurationDescriptors &d = configurationDescriptorsFS;
    USBD_ConfigureEndpoint(eptnum == MSD_BULK_IN ? &d.bulkIn : &d.bulkOut);
    transfer.semaphore = before;
  } else {
    transfer.semaphore = before;  // ended by the reset, or done before it: old data
  }
  return MSD_TRANSFER_ABANDONED;
}

void MSDDriver_StateMachine(void)
{
  if (msdDriver.resetRequested) applyReset();
  switch (msdDriver.state) {
    case MSDState_ReadCbw: readCbw(); break;
    case MSDState_WaitCbw: waitCbw(); break;
    case MSDState_ProcessCbw: processCbw(); break;
    case MSDState_SendCsw: sendCsw(); break;
    case MSDState_WaitCsw: waitCsw(); break;
    default: break;
  }
}

void MSDDriver_RequestHandler(const USBGenericRequest *request)
{
  printf("NewReq ");
  const uint16_t value = USBGenericRequest_GetValue(request);
  const uint16_t index = USBGenericRequest_GetIndex(request);
  const uint16_t length = USBGenericRequest_GetLength(request);
  switch (USBGenericRequest_GetRequest(request)) {
    case USBGenericRequest_CLEARFEATURE:
      clearFeature(request);
      break;
    case MSD_GET_MAX_LUN:
      printf("gMaxLun ");
      if (value == 0 && index == 0 && length == 1) {
        USBD_Write(0, &msdDriver.maxLun, 1, nullptr, nullptr);
      } else {
        printf("W: MSDDriver_RequestHandler: GetMaxLUN(%d,%d,%d)\n\r", value, index, length);
        USBD_Stall(0);
      }
      break;
    case MSD_BULK_ONLY_RESET:
      printf("Rst ");
      if (value == 0 && index == 0 && length == 0) {
        MSDDriver_Reset();
        sendStatusPacket();
      } else {
        printf("W: MSDDriver_RequestHandler: Reset(%d,%d,%d)\n\r", value, index, length);
        USBD_Stall(0);
      }
      break;
    case USBGenericRequest_SETCONFIGURATION:
      setConfiguration(request);
      break;
    default:
      USBDDriver_RequestHandler(&usbdDriver, request);
      break;
  }
}

void USBDCallbacks_RequestReceived(const USBGenericRequest *request)
{
  MSDDriver_RequestHandler(request);
}

void USBDDriverCallbacks_ConfigurationChanged(uint8_t cfgnum)
{
  if (cfgnum != 0) requestReset(RESET_CONFIGURATION);
}

}  // extern "C"
