// SCSI block commands over a logical unit, one step per call. Data to the host goes out on
// bulk IN endpoint 2, data from the host comes in on bulk OUT endpoint 1; every transfer
// completes through MSDDriver_Callback into commandState->transfer.
#include "usb/device/massstorage/SBCMethods.h"

#include <stdio.h>

#include "usb/device/core/USBD.h"

namespace {

// Steps of commandState->state.
constexpr uint8_t STEP_READ_MEDIUM = 1;  // READ(10): from the medium; WRITE(10): from the host
// The wait steps only poll for the completion; the step after each one judges the status.
constexpr uint8_t STEP_WAIT_FIRST = 2;
constexpr uint8_t STEP_SEND = 3;  // READ(10) and the responses: to the host; WRITE(10): to the medium
constexpr uint8_t STEP_WAIT_SECOND = 4;
// The block address and the remaining count move on only here, once both transfers of the block
// have succeeded.
constexpr uint8_t STEP_NEXT_BLOCK = 5;

// Device lengths of the response records.
constexpr uint32_t REQUEST_SENSE_BYTES = sizeof(SBCRequestSenseData);
// The record sizes cap what the host asks for: an INQUIRY allowing 255 bytes gets 96, one allowing
// 36 gets 36.
constexpr uint32_t INQUIRY_BYTES = sizeof(SBCInquiryData);
constexpr uint32_t MODE_SENSE_BYTES = sizeof(SBCModeParameterHeader6);
constexpr uint32_t READ_CAPACITY_BYTES = sizeof(SBCReadCapacity10Data);

// No block descriptor or mode page follows the header, so the whole answer is these four bytes and
// it can be shared by all units.
const SBCModeParameterHeader6 modeParameterHeader6 = {
    .bModeDataLength = sizeof(SBCModeParameterHeader6) - 1,
    .bMediumType = 0,
    .bReserved1 = 0,
    .isDPOFUA = 0,
    .bReserved2 = 0,
    .isWP = 0,
    .bBlockDescriptorLength = 0,
};

// Works on single bytes, so neither alignment nor the processor's byte order matters: 00 01 02 03
// gives 0x00010203. Widening before the shift keeps a first byte of 0x80 or more out of the sign
// bit of an int.
uint32_t bigEndian32(const uint8_t *field)
{
  return uint32_t{field[0]} << 24 | uint32_t{field[1]} << 16 | uint32_t{field[2]} << 8 | field[3];
}

uint32_t bigEndian16(const uint8_t *field) { return uint32_t{field[0]} << 8 | field[1]; }

void putBigEndian32(uint8_t *field, uint32_t value)
{
  // Runs from the last byte to the first because the lowest eight bits of value are taken off
  // first.
  for (int i = 3; i >= 0; --i) {
    field[i] = static_cast<uint8_t>(value);
    value >>= 8;
  }
}

uint32_t lesser(uint32_t a, uint32_t b) { return a < b ? a : b; }

const SBCCommand *commandOf(MSDCommandState *commandState)
{
  return reinterpret_cast<const SBCCommand *>(commandState->cbw.pCommand);
}

// Consumes a waiting completion; false when none has come.
bool consume(MSDTransfer &transfer)
{
  // Polls instead of blocking: the caller stays in its wait step and asks again at its next call.
  if (transfer.semaphore == 0) return false;
  transfer.semaphore = static_cast<uint8_t>(transfer.semaphore - 1);
  return true;
}

// The console texts of a command with one response; null where it prints nothing.
struct ResponseTexts {
  const char *started;
  const char *done;
  const char *startFailure;
  const char *transferFailure;
  bool waitToken;
};

void print(const char *text)
{
  if (text) printf("%s", text);
}

// Sends commandState->length bytes of `response` and waits until they have gone out.
uint8_t sendResponse(MSDCommandState *commandState, const void *response,
                     const ResponseTexts &texts)
{
  MSDTransfer &transfer = commandState->transfer;
  // State 0 marks a new command. A single response has no medium phase, so it enters at the send
  // step.
  if (commandState->state == 0) commandState->state = STEP_SEND;
  if (commandState->state == STEP_SEND) {
    const uint8_t started = MSDDriver_StartTransfer(commandState, STEP_SEND, MSD_BULK_IN,
                                                    const_cast<void *>(response),
                                                    commandState->length);
    // Returns without touching the state, so the next call acts on whatever state stands by then.
    if (started == MSD_TRANSFER_ABANDONED) return MSDResult_Incomplete;
    if (started != USBD_RESULT_SUCCESS) {
      print(texts.startFailure);
      return MSDResult_Error;
    }
    print(texts.started);
    // The state moves on only after a successful start. A completion that is already in stays
    // counted in the semaphore until the next call consumes it.
    commandState->state = STEP_WAIT_SECOND;
    return MSDResult_Incomplete;
  }
  if (commandState->state != STEP_WAIT_SECOND) return MSDResult_Incomplete;
  // Comes before the poll, so it is printed once for each call spent waiting, including the last.
  if (texts.waitToken) printf("Wait ");
  if (!consume(transfer)) return MSDResult_Incomplete;
  // Leaves the number of bytes that did not go out: 36 asked and 20 sent leaves 16. The cap keeps
  // the unsigned subtraction from wrapping, and doing it before the status test keeps the count
  // right for a failed transfer too.
  commandState->length -= lesser(transfer.transferred, commandState->length);
  if (transfer.status != USBD_RESULT_SUCCESS) {
    print(texts.transferFailure);
    return MSDResult_Error;
  }
  print(texts.done);
  return MSDResult_Success;
}

// Has no data phase and ends in one call. Busy and all states other than ready give the same
// error; only the printed token differs.
uint8_t SBC_TestUnitReady(MSDLun *lun)
{
  switch (lun->media->state) {
    case MediaState_Ready:
      printf("Rdy ");
      return MSDResult_Success;
    case MediaState_Busy:
      printf("Bsy ");
      return MSDResult_Error;
    default:
      printf("? ");
      return MSDResult_Error;
  }
}

uint8_t SBC_RequestSense(MSDLun *lun, MSDCommandState *commandState)
{
  // A host may allow zero bytes; the command then succeeds without a transfer being started.
  if (commandState->length == 0) return MSDResult_Success;
  return sendResponse(commandState, &lun->requestSenseData,
                      {nullptr, nullptr, "W: RBC_RequestSense: Cannot start sending data\n\r",
                       nullptr, false});
}

uint8_t SBC_Inquiry(MSDLun *lun, MSDCommandState *commandState)
{
  if (commandState->length == 0) return MSDResult_Success;
  // Done only on the first call, while length is still the full reply length and before the record
  // is being sent. The field leaves out the five bytes up to and including itself: 36 gives 31, 96
  // gives 91.
  if (commandState->state == 0) {
    lun->inquiryData->bAdditionalLength = static_cast<uint8_t>(commandState->length - 5);
  }
  return sendResponse(commandState, lun->inquiryData,
                      {"Sending ", "Sent ", "W: SPC_Inquiry: Cannot start sending data\n\r",
                       "W: SPC_Inquiry: Data transfer failed\n\r", false});
}

uint8_t SBC_ModeSense6(MSDCommandState *commandState)
{
  // The same test as in SBC_GetCommandInformation, made before the length is looked at, so a
  // refused page with length 0 is still reported as unsupported.
  if (commandOf(commandState)->modeSense6.bPageCode != SBC_PAGE_RETURN_ALL) {
    return MSDResult_Unsupported;
  }
  if (commandState->length == 0) return MSDResult_Success;
  return sendResponse(commandState, &modeParameterHeader6,
                      {nullptr, nullptr, "W: SPC_ModeSense6: Cannot start data transfer\n\r",
                       "W: SPC_ModeSense6: Data transfer failed\n\r", true});
}

uint8_t SBC_ReadCapacity10(MSDLun *lun, MSDCommandState *commandState)
{
  if (commandState->length == 0) return MSDResult_Success;
  return sendResponse(commandState, &lun->readCapacityData,
                      {"Sending ", "Sent ", "W: RBC_ReadCapacity: Cannot start sending data\n\r",
                       "W: RBC_ReadCapacity: Cannot send data\n\r", false});
}

// The block address of READ(10) and WRITE(10) lives in the command block itself.
uint8_t *blockAddressField(MSDCommandState *commandState)
{
  return commandState->cbw.pCommand + offsetof(SBCRead10, pLogicalBlockAddress);
}

// The command block doubles as the cursor, so the address the host sent is gone after the first
// block. The carry runs through all four bytes: 00 00 00 FF becomes 00 00 01 00.
void nextBlock(MSDCommandState *commandState)
{
  uint8_t *field = blockAddressField(commandState);
  putBigEndian32(field, bigEndian32(field) + 1);
}

// Moves one block from the medium to the buffer and then to the host, doing one state per call.
// `blocks` drops only when a block has gone out, so after an error it still includes the block
// that failed.
uint8_t readStep(MSDLun *lun, MSDCommandState *commandState, uint32_t &blocks)
{
  MSDTransfer &transfer = commandState->transfer;
  uint8_t started;
  switch (commandState->state) {
    case STEP_READ_MEDIUM:
      // Asks for one block because the buffer is reused for each block; the next read may start
      // only after the previous send has completed.
      if (LUN_Read(lun, bigEndian32(blockAddressField(commandState)), lun->readWriteBuffer, 1,
                   MSDDriver_MediaCallback, &transfer) != LUN_STATUS_SUCCESS) {
        printf("W: RBC_Read10: Failed to start reading media\n\r");
        return MSDResult_Error;
      }
      commandState->state = STEP_WAIT_FIRST;
      break;
    case STEP_WAIT_FIRST:
      if (consume(transfer)) {
        printf("Ok ");
        commandState->state = STEP_SEND;
      }
      break;
    case STEP_SEND:
      // One transfer record serves both halves of the block, so status is a media result here and
      // a USB result in STEP_NEXT_BLOCK. It has to be tested before the next start reuses the
      // record.
      if (transfer.status != MediaResult_Success) {
        printf("W: RBC_Read10: Failed to read media\n\r");
        return MSDResult_Error;
      }
      started = MSDDriver_StartTransfer(commandState, STEP_SEND, MSD_BULK_IN,
                                        lun->readWriteBuffer, lun->blockSize);
      // The state is left alone, as in sendResponse, and the command stays incomplete.
      if (started == MSD_TRANSFER_ABANDONED) break;
      if (started != USBD_RESULT_SUCCESS) {
        printf("W: RBC_Read10: Failed to start to send data\n\r");
        return MSDResult_Error;
      }
      printf("Sending ");
      commandState->state = STEP_WAIT_SECOND;
      break;
    case STEP_WAIT_SECOND:
      if (consume(transfer)) {
        printf("Sent ");
        commandState->state = STEP_NEXT_BLOCK;
      }
      break;
    case STEP_NEXT_BLOCK:
      if (transfer.status != USBD_RESULT_SUCCESS) {
        printf("W: RBC_Read10: Failed to send data\n\r");
        return MSDResult_Error;
      }
      printf("Next ");
      nextBlock(commandState);
      // The last block ends the command here; otherwise the cycle starts over with the advanced
      // address.
      if (--blocks == 0) return MSDResult_Success;
      commandState->state = STEP_READ_MEDIUM;
      break;
    default:
      break;
  }
  return MSDResult_Incomplete;
}

// The mirror of readStep: host to buffer, then buffer to medium. A block counts as moved only when
// the medium write has succeeded, not when its data has arrived.
uint8_t writeStep(MSDLun *lun, MSDCommandState *commandState, uint32_t &blocks)
{
  MSDTransfer &transfer = commandState->transfer;
  uint8_t started;
  switch (commandState->state) {
    case STEP_READ_MEDIUM:
      printf("Receive ");
      started = MSDDriver_StartTransfer(commandState, STEP_READ_MEDIUM, MSD_BULK_OUT,
                                        lun->readWriteBuffer, lun->blockSize);
      if (started == MSD_TRANSFER_ABANDONED) break;
      if (started != USBD_RESULT_SUCCESS) {
        printf("W: RBC_Write10: Failed to start receiving data\n\r");
        return MSDResult_Error;
      }
      commandState->state = STEP_WAIT_FIRST;
      break;
    case STEP_WAIT_FIRST:
      printf("Wait ");
      if (consume(transfer)) commandState->state = STEP_SEND;
      break;
    case STEP_SEND:
      // a short packet ends the read early: the rest of the buffer is not the host's block
      if (transfer.status != USBD_RESULT_SUCCESS || transfer.transferred != lun->blockSize) {
        printf("W: RBC_Write10: Failed to received data\n\r");
        return MSDResult_Error;
      }
      // Reached only with a full block in the buffer. The media completion lands in the same
      // transfer record, replacing the USB status and byte count tested above.
      if (LUN_Write(lun, bigEndian32(blockAddressField(commandState)), lun->readWriteBuffer, 1,
                    MSDDriver_MediaCallback, &transfer) != LUN_STATUS_SUCCESS) {
        printf("W: RBC_Write10: Failed to start media write\n\r");
        return MSDResult_Error;
      }
      commandState->state = STEP_WAIT_SECOND;
      break;
    case STEP_WAIT_SECOND:
      printf("Wait ");
      if (consume(transfer)) commandState->state = STEP_NEXT_BLOCK;
      break;
    case STEP_NEXT_BLOCK:
      // By now status comes from the medium, so it is compared with the media code and not the USB
      // one.
      if (transfer.status != MediaResult_Success) {
        printf("W: RBC_Write10: Failed to write media\n\r");
        return MSDResult_Error;
      }
      nextBlock(commandState);
      if (--blocks == 0) return MSDResult_Success;
      commandState->state = STEP_READ_MEDIUM;
      break;
    default:
      break;
  }
  return MSDResult_Incomplete;
}

// READ(10) and WRITE(10): one block per turn through the unit's buffer; commandState->length
// counts the whole blocks still to move.
uint8_t blockCommand(MSDLun *lun, MSDCommandState *commandState, bool write)
{
  // Entered on each call; only a new command, still in state 0, is sent to the first step.
  if (commandState->state == 0) commandState->state = STEP_READ_MEDIUM;
  // The count is worked out again on each call from the bytes left: 4096 / 512 = 8. blockSize must
  // not be zero.
  uint32_t blocks = commandState->length / lun->blockSize;
  uint8_t result = MSDResult_Success;
  // A command for zero blocks succeeds at once without touching the medium or the bus.
  if (blocks == 0) {
    if (write) printf("End ");
  } else {
    result = write ? writeStep(lun, commandState, blocks) : readStep(lun, commandState, blocks);
  }
  // Carries progress to the next call. The length stays the same while a block is under way and
  // drops by one block when it is done: 4096 becomes 3584 with 512-byte blocks.
  commandState->length = blocks * lun->blockSize;
  return result;
}

}  // namespace

extern "C" {

uint8_t SBC_GetCommandInformation(const void *command, uint32_t *length, uint8_t *type,
                                  MSDLun *lun)
{
  const SBCCommand *c = static_cast<const SBCCommand *>(command);
  uint8_t supported = 1;
  *type = MSDDirection_ToHost;
  // The direction starts as to-host and only WRITE(10) changes it. Each case must set the length,
  // because the test after the switch reads it.
  switch (c->bOperationCode) {
    case SBC_TEST_UNIT_READY:
    case SBC_PREVENT_ALLOW_MEDIUM_REMOVAL:
    case SBC_VERIFY_10:
      *length = 0;
      break;
    case SBC_REQUEST_SENSE:
      *length = lesser(c->requestSense.bAllocationLength, REQUEST_SENSE_BYTES);
      break;
    case SBC_INQUIRY:
      *length = lesser(bigEndian16(c->inquiry.pAllocationLength), INQUIRY_BYTES);
      break;
    case SBC_MODE_SENSE_6:
      // A refused page also gets length 0, so its direction becomes none.
      if (c->modeSense6.bPageCode != SBC_PAGE_RETURN_ALL) {
        printf("W: SBC_GetCommandInformation: Page code not supported (0x%02X)\n\r",
               c->modeSense6.bPageCode);
        *length = 0;
        supported = 0;
      } else {
        *length = lesser(c->modeSense6.bAllocationLength, MODE_SENSE_BYTES);
      }
      break;
    // This command block has no allocation length, so the answer is a fixed eight bytes.
    case SBC_READ_CAPACITY_10:
      *length = READ_CAPACITY_BYTES;
      break;
    // The host counts in blocks: 8 blocks of 512 bytes give 4096.
    case SBC_READ_10:
      *length = bigEndian16(c->read10.pTransferLength) * lun->blockSize;
      break;
    case SBC_WRITE_10:
      *length = bigEndian16(c->write10.pTransferLength) * lun->blockSize;
      *type = MSDDirection_FromHost;
      break;
    default:
      *length = 0;
      supported = 0;
      break;
  }
  // Catches supported commands that move nothing as well, such as a READ(10) of zero blocks or an
  // INQUIRY with allocation length 0.
  if (*length == 0) *type = MSDDirection_None;
  return supported;
}

uint8_t SBC_ProcessCommand(MSDLun *lun, MSDCommandState *commandState)
{
  // The operation code is read again on each call, so the command block must stay in place until
  // the command ends. Block commands change only its address bytes.
  switch (commandOf(commandState)->bOperationCode) {
    case SBC_READ_10:
      printf("Read(10) ");
      return blockCommand(lun, commandState, false);
    case SBC_WRITE_10:
      printf("Write(10) ");
      return blockCommand(lun, commandState, true);
    case SBC_READ_CAPACITY_10:
      printf("RdCapacity(10) ");
      return SBC_ReadCapacity10(lun, commandState);
    case SBC_VERIFY_10:
      printf("Verify(10) ");
      MED_Flush(lun->media);
      return MSDResult_Success;
    case SBC_INQUIRY:
      printf("Inquiry ");
      return SBC_Inquiry(lun, commandState);
    case SBC_MODE_SENSE_6:
      printf("ModeSense(6) ");
      return SBC_ModeSense6(commandState);
    case SBC_TEST_UNIT_READY:
      printf("TstUnitRdy ");
      return SBC_TestUnitReady(lun);
    case SBC_REQUEST_SENSE:
      printf("ReqSense ");
      return SBC_RequestSense(lun, commandState);
    case SBC_PREVENT_ALLOW_MEDIUM_REMOVAL:
      printf("PrevAllowRem ");
      return MSDResult_Success;
    default:
      return MSDResult_Unsupported;
  }
}

// Changes three fields and keeps the rest of the record. Given a unit's requestSenseData, it sets
// what the next REQUEST SENSE reports.
void SBC_UpdateSenseData(SBCRequestSenseData *requestSenseData, uint8_t senseKey,
                         uint8_t additionalSenseCode, uint8_t additionalSenseCodeQualifier)
{
  requestSenseData->bSenseKey = senseKey & 0x0F;
  requestSenseData->bAdditionalSenseCode = additionalSenseCode;
  requestSenseData->bAdditionalSenseCodeQualifier = additionalSenseCodeQualifier;
}

}  // extern "C"
