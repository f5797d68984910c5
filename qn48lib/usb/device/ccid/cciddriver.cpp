// The smart-card reader's command cycle, command handlers and class requests. The command
// read's completion only records its end; CCID_SmartCardRequest, in the main loop, runs the
// command (a card exchange waits up to about a second per character) and sends the response.
// Everything the host sends is read byte by byte: a message may sit at any address.
#include "usb/device/ccid/cciddriver.h"

#include <stddef.h>
#include <stdint.h>
#include <stdio.h>

#include "components/iso7816/iso7816_4.h"
#include "usb/device/ccid/cciddriverdescriptors.h"
#include "usb/device/core/USBDCallbacks.h"
#include "usb/device/core/USBDDriver.h"

namespace {

constexpr unsigned CCID_HEADER_SIZE = 10;
constexpr unsigned CCID_DATA_SIZE = 260;
constexpr unsigned CCID_COMMAND_SIZE = CCID_HEADER_SIZE + CCID_DATA_SIZE;

// Host-to-reader message as it arrives: the 10-byte header, then the command data.
struct S_ccid_bulk_out_header {
  uint8_t bMessageType;
  uint8_t wLength[4];  // data bytes after the header, little-endian
  uint8_t bSlot;
  uint8_t bSeq;
  uint8_t bSpecific_0;  // power select, block waiting integer, clock command
  uint8_t bSpecific_1;
  uint8_t bSpecific_2;
  uint8_t APDU[CCID_DATA_SIZE];
};
static_assert(sizeof(S_ccid_bulk_out_header) == CCID_COMMAND_SIZE);

// Reader-to-host message: header and data as sent, then the count of bytes to send.
struct S_ccid_bulk_in_header {
  uint8_t bMessageType;
  uint8_t wLength[4];
  uint8_t bSlot;
  uint8_t bSeq;
  uint8_t bStatus;  // bits 0-1 slot state, bit 6 command failed
  uint8_t bError;
  uint8_t bSpecific;
  uint8_t abData[CCID_DATA_SIZE];
  uint16_t bSizeToSend;  // header plus data; not sent
};
static_assert(offsetof(S_ccid_bulk_in_header, abData) == CCID_HEADER_SIZE &&
              offsetof(S_ccid_bulk_in_header, bSizeToSend) == CCID_COMMAND_SIZE);

// Command and response codes.
constexpr uint8_t PC_TO_RDR_SETPARAMETERS = 0x61;
constexpr uint8_t PC_TO_RDR_ICCPOWERON = 0x62;
constexpr uint8_t PC_TO_RDR_ICCPOWEROFF = 0x63;
constexpr uint8_t PC_TO_RDR_GETSLOTSTATUS = 0x65;
constexpr uint8_t PC_TO_RDR_SECURE = 0x69;
constexpr uint8_t PC_TO_RDR_T0APDU = 0x6A;
constexpr uint8_t PC_TO_RDR_ESCAPE = 0x6B;
constexpr uint8_t PC_TO_RDR_GETPARAMETERS = 0x6C;
constexpr uint8_t PC_TO_RDR_RESETPARAMETERS = 0x6D;
constexpr uint8_t PC_TO_RDR_ICCCLOCK = 0x6E;
constexpr uint8_t PC_TO_RDR_XFRBLOCK = 0x6F;
constexpr uint8_t PC_TO_RDR_MECHANICAL = 0x71;
constexpr uint8_t PC_TO_RDR_ABORT = 0x72;
constexpr uint8_t PC_TO_RDR_SETDATARATEANDCLOCKFREQUENCY = 0x73;

constexpr uint8_t RDR_TO_PC_DATABLOCK = 0x80;
constexpr uint8_t RDR_TO_PC_SLOTSTATUS = 0x81;
constexpr uint8_t RDR_TO_PC_PARAMETERS = 0x82;
constexpr uint8_t RDR_TO_PC_ESCAPE = 0x83;
constexpr uint8_t RDR_TO_PC_DATARATEANDCLOCKFREQUENCY = 0x84;
constexpr uint8_t RDR_TO_PC_NOTIFYSLOTCHANGE = 0x50;

// Slot states, as bStatus bits 0-1 carry them.
constexpr uint8_t SLOT_ACTIVE = 0;    // card present, powered
constexpr uint8_t SLOT_INACTIVE = 1;  // card present, not powered
constexpr uint8_t SLOT_NO_CARD = 2;
constexpr uint8_t COMMAND_FAILED = 0x40;

// bError of a failed command: the offset of the faulty field, or the card's fault.
constexpr uint8_t ERROR_CMD_NOT_SUPPORTED = 0;
constexpr uint8_t ERROR_BAD_LENGTH = 1;
constexpr uint8_t ERROR_BAD_SLOT = 5;
constexpr uint8_t ERROR_BAD_SPECIFIC_0 = 7;  // power select, block waiting integer
constexpr uint8_t ERROR_BAD_DATA = 10;
constexpr uint8_t ERROR_XFR_PARITY = 0xFD;
constexpr uint8_t ERROR_ICC_MUTE = 0xFE;

// Class requests.
constexpr uint8_t CCIDGenericRequest_ABORT = 1;
constexpr uint8_t CCIDGenericRequest_GET_CLOCK_FREQUENCIES = 2;
constexpr uint8_t CCIDGenericRequest_GET_DATA_RATES = 3;

constexpr uint8_t POWER_5V = 1;

struct CCIDDriver {
  USBDDriver usbdDriver;
  S_ccid_bulk_in_header sCcidMessage;
  S_ccid_bulk_out_header sCcidCommand;
  uint8_t BufferINT[4];
  // T=0: Fi/Di, protocol number, guard time, waiting integer, clock stop; T=1 adds two
  uint8_t ProtocolDataStructure[10];
  uint8_t bProtocol;
  uint8_t SlotStatus;
};

constinit CCIDDriver ccidDriver = {};

// ---- the command cycle

// The end of one transfer, written by its callback in the USB interrupt.
struct TransferEnd {
  volatile uint8_t done;
  volatile uint8_t status;
  volatile uint32_t transferred;
};

enum class Step : uint8_t { Read, Reading, Respond, Sending };

struct CommandCycle {
  Step step;
  uint16_t received;  // bytes of the command read so far
  bool zlpPending;    // the response filled whole packets: a zero-length packet ends it
  TransferEnd read;
  TransferEnd write;
};

constinit CommandCycle cycle = {};

uint32_t readLe32(const uint8_t *bytes)
{
  return bytes[0] | (bytes[1] << 8) | (bytes[2] << 16) | (static_cast<uint32_t>(bytes[3]) << 24);
}

void writeLe32(uint8_t *bytes, uint32_t value)
{
  for (unsigned i = 0; i < 4; ++i) bytes[i] = static_cast<uint8_t>(value >> (8 * i));
}

void TransferEnded(void *argument, uint8_t status, uint32_t transferred, uint32_t)
{
  TransferEnd *end = static_cast<TransferEnd *>(argument);
  end->status = status;
  end->transferred = transferred;
  end->done = 1;
}

// A read of `size` bytes at `offset` of the command buffer; the first one takes a packet.
void startRead(uint16_t offset, uint16_t size)
{
  cycle.read.done = 0;
  uint8_t *buffer = reinterpret_cast<uint8_t *>(&ccidDriver.sCcidCommand) + offset;
  if (CCID_Read(buffer, size, TransferEnded, &cycle.read) != USBD_RESULT_SUCCESS) return;
  cycle.received = offset;
  cycle.step = Step::Reading;
}

// The whole message is 10 + dwLength bytes, cut to the buffer.
uint16_t expectedLength()
{
  const uint32_t dataLength = readLe32(ccidDriver.sCcidCommand.wLength);
  return static_cast<uint16_t>(dataLength > CCID_DATA_SIZE ? CCID_COMMAND_SIZE
                                                           : CCID_HEADER_SIZE + dataLength);
}

void startWrite(const void *data, uint16_t size)
{
  cycle.write.done = 0;
  if (USBD_Write(CCID_EPT_BULK_IN, data, size, TransferEnded, &cycle.write) ==
      USBD_RESULT_SUCCESS) {
    cycle.step = Step::Sending;
  }
}

// A bus reset drops the pending transfers without their callbacks and a disconnection ends
// them: the host that sent the command is gone. A suspended device keeps its transfers.
bool hostGone()
{
  const uint8_t state = USBD_GetState();
  return state != USBD_DEVSTATE_CONFIGURED && state != USBD_DEVSTATE_SUSPENDED;
}

void vCCIDSendResponse()
{
  const uint16_t size = ccidDriver.sCcidMessage.bSizeToSend;
  cycle.zlpPending = size % CCID_PACKET_SIZE == 0;
  startWrite(&ccidDriver.sCcidMessage, size);
}

void writeEnded()
{
  if (!cycle.write.done) return;
  cycle.step = Step::Read;
  if (cycle.write.status == USBD_RESULT_SUCCESS && cycle.zlpPending) {
    cycle.zlpPending = false;
    startWrite(&ccidDriver.sCcidMessage, 0);
  }
}

// ---- responses

S_ccid_bulk_in_header &response() { return ccidDriver.sCcidMessage; }
const S_ccid_bulk_out_header &command() { return ccidDriver.sCcidCommand; }

void setData(uint8_t type, uint16_t length)
{
  S_ccid_bulk_in_header &message = response();
  message.bMessageType = type;
  writeLe32(message.wLength, length);
  message.bSizeToSend = static_cast<uint16_t>(CCID_HEADER_SIZE + length);
}

void setSlotState(uint8_t state)
{
  ccidDriver.SlotStatus = state;
  response().bStatus = state;
}

// The failure of the command: no data, its response type kept.
void fail(uint8_t error)
{
  S_ccid_bulk_in_header &message = response();
  setData(message.bMessageType, 0);
  message.bStatus = COMMAND_FAILED | ccidDriver.SlotStatus;
  message.bError = error;
  message.bSpecific = 0;
}

void vCCIDCommandNotSupported()
{
  printf("CMD_NOT_SUPPORTED\n\r");
  fail(ERROR_CMD_NOT_SUPPORTED);
}

uint8_t cardError(uint8_t status)
{
  switch (status) {
  case ISO7816_MUTE: return ERROR_ICC_MUTE;
  case ISO7816_PARITY: return ERROR_XFR_PARITY;
  default: return ERROR_BAD_DATA;
  }
}

void RDRtoPCSlotStatus()
{
  printf("RDRtoPCSlotStatus\n\r");
  setData(RDR_TO_PC_SLOTSTATUS, 0);
  response().bSpecific = 0;  // clock running
}

void RDRtoPCParameters()
{
  printf("RDRtoPCParameters\n\r");
  const bool t0 = ccidDriver.ProtocolDataStructure[1] == 0;
  const uint8_t length = t0 ? 5 : 7;
  setData(RDR_TO_PC_PARAMETERS, length);
  for (unsigned i = 0; i < length; ++i) response().abData[i] = ccidDriver.ProtocolDataStructure[i];
  response().bSpecific = t0 ? 0 : 1;
}

void RDRtoPCDatablock(uint16_t length)
{
  setData(RDR_TO_PC_DATABLOCK, length);
  response().bSpecific = 0;
}

void RDRtoPCEscape(uint16_t length)
{
  printf("RDRtoPCEscape\n\r");
  setData(RDR_TO_PC_ESCAPE, length);
  for (unsigned i = 0; i < length; ++i) response().abData[i] = command().APDU[i];
}

void RDRtoPCDataRateAndClockFrequency(uint32_t clockFrequency, uint32_t dataRate)
{
  printf("RDRtoPCDataRateAndClockFrequency\n\r");
  setData(RDR_TO_PC_DATARATEANDCLOCKFREQUENCY, 8);
  writeLe32(response().abData, clockFrequency);
  writeLe32(response().abData + 4, dataRate);
}

// Protocol data from the ATR's interface bytes: Fi/Di from TA1, guard time from TC1, the
// protocol from TD1, the waiting integer from TC2; ISO 7816-3 defaults where absent.
void takeProtocolData(const uint8_t *atr, uint8_t length)
{
  uint8_t fidi = 0x11, guard = 0, waiting = 10, protocol = 0;
  unsigned at = 2;
  auto next = [&]() -> uint8_t { return at < length ? atr[at++] : 0; };
  uint8_t y = length > 1 ? atr[1] : 0;
  for (unsigned group = 1; (y & 0xF0) != 0 && at < length; ++group) {
    if (y & 0x10) {
      const uint8_t ta = next();
      if (group == 1) fidi = ta;
    }
    if (y & 0x20) next();
    if (y & 0x40) {
      const uint8_t tc = next();
      if (group == 1) guard = tc;
      if (group == 2) waiting = tc;
    }
    const uint8_t td = (y & 0x80) ? next() : 0;
    if (group == 1 && (y & 0x80)) protocol = td & 0x0F;
    y = td;
  }
  uint8_t *data = ccidDriver.ProtocolDataStructure;
  data[0] = fidi;
  data[1] = protocol;
  data[2] = guard;
  data[3] = waiting;
  data[4] = 0;  // clock stop not supported
  ccidDriver.bProtocol = protocol;
}

// ---- command handlers

void RDRtoPCDatablock_ATR()
{
  uint8_t atr[ISO7816_MAX_ATR] = {};
  uint8_t length = 0;
  ISO7816_Datablock_ATR(atr, &length);
  const uint8_t status = ISO7816_LastStatus();
  if (status != ISO7816_OK) {
    ISO7816_IccPowerOff();
    if (ccidDriver.SlotStatus == SLOT_ACTIVE) ccidDriver.SlotStatus = SLOT_INACTIVE;
    fail(cardError(status));
    return;
  }
  if (length > ISO7816_MAX_ATR) length = static_cast<uint8_t>(ISO7816_MAX_ATR);
  takeProtocolData(atr, length);
  setSlotState(SLOT_ACTIVE);
  RDRtoPCDatablock(length);
  for (unsigned i = 0; i < length; ++i) response().abData[i] = atr[i];
}

// A card already running (reset line high) gets a warm reset, so that it sends a new ATR.
void PCtoRDRIccPowerOn()
{
  printf("PCtoRDRIccPowerOn\n\r");
  if (command().bSpecific_0 != POWER_5V) {
    printf("POWER_NOT_SUPPORTED\n\r");
    fail(ERROR_BAD_SPECIFIC_0);
    return;
  }
  if (ISO7816_StatusReset()) {
    ISO7816_warm_reset();
  } else {
    ISO7816_cold_reset();
  }
  RDRtoPCDatablock_ATR();
}

void PCtoRDRIccPowerOff()
{
  printf("PCtoRDRIccPowerOff\n\r");
  ISO7816_IccPowerOff();
  if (ccidDriver.SlotStatus == SLOT_ACTIVE) setSlotState(SLOT_INACTIVE);
  RDRtoPCSlotStatus();
}

void PCtoRDRGetSlotStatus()
{
  printf("PCtoRDRGetSlotStatus\n\r");
  RDRtoPCSlotStatus();
}

void PCtoRDRXfrBlock()
{
  const uint16_t length = static_cast<uint16_t>(readLe32(command().wLength));
  if (length < 4) {
    fail(ERROR_BAD_LENGTH);
    return;
  }
  if (command().bSpecific_0 != 0) {
    printf("Bad bBWI\n\r");
    fail(ERROR_BAD_SPECIFIC_0);
    return;
  }
  const uint8_t protocol = ccidDriver.ProtocolDataStructure[1];
  if (protocol != 0) {
    printf(protocol == 1 ? "Not supported T=1\n\r" : "Not supported\n\r");
    fail(ERROR_CMD_NOT_SUPPORTED);
    return;
  }
  uint16_t answer = ISO7816_XfrBlockTPDU_T0(command().APDU, response().abData, length);
  const uint8_t status = ISO7816_LastStatus();
  const uint8_t *data = response().abData;
  printf("USB: 0x%X, 0x%X, 0x%X, 0x%X, 0x%X\n\r", data[0], data[1], data[2], data[3], data[4]);
  if (status != ISO7816_OK) {
    fail(cardError(status));
    return;
  }
  if (answer > CCID_DATA_SIZE) answer = CCID_DATA_SIZE;
  RDRtoPCDatablock(answer);
}

void PCtoRDRGetParameters()
{
  printf("PCtoRDRGetParameters\n\r");
  RDRtoPCParameters();
}

// The host's parameters are not taken: the reader keeps those of the ATR.
void PCtoRDRSetParameters()
{
  printf("PCtoRDRSetParameters\n\r");
  RDRtoPCParameters();
}

void PCtoRDRResetParameters()
{
  printf("PCtoRDRResetParameters\n\r");
  RDRtoPCParameters();
}

void PCtoRDREscape()
{
  printf("PCtoRDREscape\n\r");
  ISO7816_Escape();
  RDRtoPCEscape(static_cast<uint16_t>(readLe32(command().wLength)));
}

void PCtoRDRICCClock()
{
  printf("PCtoRDRICCClock\n\r");
  if (command().bSpecific_0 == 0) {
    ISO7816_RestartClock();
  } else {
    ISO7816_StopClock();
  }
  RDRtoPCSlotStatus();
}

void PCtoRDRSecure()
{
  printf("PCtoRDRSecure\n\r");
  printf("For user\n\r");
  vCCIDCommandNotSupported();
}

void PCtoRDRT0APDU()
{
  printf("PC_TO_RDR_T0APDU\n\r");
  vCCIDCommandNotSupported();
}

void PCtoRDRMechanical()
{
  printf("PCtoRDRMechanical\n\r");
  printf("Not implemented\n\r");
  RDRtoPCSlotStatus();
}

void PCtoRDRAbort()
{
  printf("PCtoRDRAbort\n\r");
  RDRtoPCSlotStatus();
}

void PCtoRDRSetDataRateAndClockFrequency()
{
  printf("PCtoRDRSetDatarateandClockFrequency\n\r");
  if (readLe32(command().wLength) != 8) {
    fail(ERROR_BAD_LENGTH);
    return;
  }
  const uint32_t clockFrequency = readLe32(command().APDU);
  const uint32_t dataRate = readLe32(command().APDU + 4);
  if (ISO7816_SetDataRateandClockFrequency(clockFrequency, dataRate) != ISO7816_OK) {
    fail(ERROR_BAD_DATA);
    return;
  }
  RDRtoPCDataRateAndClockFrequency(clockFrequency, dataRate);
}

struct Command {
  uint8_t type;
  uint8_t responseType;  // also the type of its failure
  void (*handler)();
};

constexpr Command commands[] = {
    {PC_TO_RDR_SETPARAMETERS, RDR_TO_PC_PARAMETERS, PCtoRDRSetParameters},
    {PC_TO_RDR_ICCPOWERON, RDR_TO_PC_DATABLOCK, PCtoRDRIccPowerOn},
    {PC_TO_RDR_ICCPOWEROFF, RDR_TO_PC_SLOTSTATUS, PCtoRDRIccPowerOff},
    {PC_TO_RDR_GETSLOTSTATUS, RDR_TO_PC_SLOTSTATUS, PCtoRDRGetSlotStatus},
    {PC_TO_RDR_SECURE, RDR_TO_PC_DATABLOCK, PCtoRDRSecure},
    {PC_TO_RDR_T0APDU, RDR_TO_PC_SLOTSTATUS, PCtoRDRT0APDU},
    {PC_TO_RDR_ESCAPE, RDR_TO_PC_ESCAPE, PCtoRDREscape},
    {PC_TO_RDR_GETPARAMETERS, RDR_TO_PC_PARAMETERS, PCtoRDRGetParameters},
    {PC_TO_RDR_RESETPARAMETERS, RDR_TO_PC_PARAMETERS, PCtoRDRResetParameters},
    {PC_TO_RDR_ICCCLOCK, RDR_TO_PC_SLOTSTATUS, PCtoRDRICCClock},
    {PC_TO_RDR_XFRBLOCK, RDR_TO_PC_DATABLOCK, PCtoRDRXfrBlock},
    {PC_TO_RDR_MECHANICAL, RDR_TO_PC_SLOTSTATUS, PCtoRDRMechanical},
    {PC_TO_RDR_ABORT, RDR_TO_PC_SLOTSTATUS, PCtoRDRAbort},
    {PC_TO_RDR_SETDATARATEANDCLOCKFREQUENCY, RDR_TO_PC_DATARATEANDCLOCKFREQUENCY,
     PCtoRDRSetDataRateAndClockFrequency},
};

const Command *findCommand(uint8_t type)
{
  for (const Command &c : commands) {
    if (c.type == type) return &c;
  }
  return nullptr;
}

// Builds the response of the `received`-byte command; a command for another slot, or whose
// dwLength is not the count of bytes after its header, is not run.
void CCIDCommandDispatcher(uint16_t received)
{
  const S_ccid_bulk_out_header &message = command();
  S_ccid_bulk_in_header &answer = response();
  if (message.bSlot != 0) printf("BAD_SLOT_NUMBER\n\r");
  printf("typ=0x%X\n\r", message.bMessageType);
  const Command *c = findCommand(message.bMessageType);
  answer.bSlot = message.bSlot;
  answer.bSeq = message.bSeq;
  answer.bStatus = ccidDriver.SlotStatus;
  answer.bError = 0;
  answer.bSpecific = 0;
  setData(c ? c->responseType : RDR_TO_PC_SLOTSTATUS, 0);
  if (!c) {
    printf("default: 0x%X\n\r", message.bMessageType);
    vCCIDCommandNotSupported();
  } else if (message.bSlot != 0) {
    fail(ERROR_BAD_SLOT);
  } else if (readLe32(message.wLength) != received - CCID_HEADER_SIZE) {
    fail(ERROR_BAD_LENGTH);
  } else {
    c->handler();
  }
}

// A whole message is dispatched; a first packet that announces more is continued.
void readEnded()
{
  if (!cycle.read.done) return;
  cycle.step = Step::Read;
  if (cycle.read.status != USBD_RESULT_SUCCESS) return;
  const bool firstPacket = cycle.received == 0;
  cycle.received = static_cast<uint16_t>(cycle.received + cycle.read.transferred);
  if (firstPacket && cycle.received == CCID_PACKET_SIZE && expectedLength() > CCID_PACKET_SIZE) {
    // a refused read drops the message: the endpoint was reconfigured under it
    startRead(CCID_PACKET_SIZE, static_cast<uint16_t>(expectedLength() - CCID_PACKET_SIZE));
    return;
  }
  if (cycle.received < CCID_HEADER_SIZE) return;
  CCIDCommandDispatcher(cycle.received);
  cycle.step = Step::Respond;  // sent on the next pass, if the host is still there
}

// ---- slot changes and class requests

uint8_t notifySlotChange(uint8_t state, uint8_t present)
{
  ccidDriver.SlotStatus = state;
  ccidDriver.BufferINT[0] = RDR_TO_PC_NOTIFYSLOTCHANGE;
  ccidDriver.BufferINT[1] = static_cast<uint8_t>(0x02 | present);  // state changed, card in
  return USBD_Write(CCID_EPT_NOTIFICATION, ccidDriver.BufferINT, 2, nullptr, nullptr);
}

void classRequest(const USBGenericRequest *request)
{
  const uint8_t code = USBGenericRequest_GetRequest(request);
  switch (code) {
  case CCIDGenericRequest_ABORT:
    printf("CCIDGenericRequest_ABORT\n\r");
    USBD_Write(0, nullptr, 0, nullptr, nullptr);
    break;
  case CCIDGenericRequest_GET_CLOCK_FREQUENCIES:
  case CCIDGenericRequest_GET_DATA_RATES:
    // the class descriptor announces no lists
    printf("Not supported\n\r");
    USBD_Stall(0);
    break;
  default:
    printf("CCIDDriver_RequestHandler: Unsupported request (%d)\n\r", code);
    USBD_Stall(0);
  }
}

}  // namespace

extern "C" {

void CCIDDriver_Initialize(void)
{
  printf("CCID_Init\n\r");
  ccidDriver.SlotStatus = SLOT_NO_CARD;
  cycle = {};
  USBDDriver_Initialize(&ccidDriver.usbdDriver, &ccidDriverDescriptors, nullptr);
  USBD_Init();
}

void CCID_SmartCardRequest(void)
{
  if (hostGone()) {
    cycle.step = Step::Read;
    return;
  }
  switch (cycle.step) {
  case Step::Read: startRead(0, CCID_PACKET_SIZE); break;
  case Step::Reading: readEnded(); break;
  case Step::Respond: vCCIDSendResponse(); break;
  case Step::Sending: writeEnded(); break;
  }
}

uint8_t CCID_Read(void *pBuffer, unsigned int dLength, TransferCallback fCallback,
                  void *pArgument)
{
  return USBD_Read(CCID_EPT_BULK_OUT, pBuffer, dLength, fCallback, pArgument);
}

uint8_t CCID_Insertion(void)
{
  printf("CCID_Insertion\n\r");
  return notifySlotChange(SLOT_INACTIVE, 1);
}

uint8_t CCID_Removal(void)
{
  printf("CCID_Removal\n\r");
  return notifySlotChange(SLOT_NO_CARD, 0);
}

void CCID_RequestHandler(const USBGenericRequest *request)
{
  printf("CCID_RHl\n\r");
  const uint8_t type = USBGenericRequest_GetType(request);
  switch (type) {
  case USBGenericRequest_STANDARD:
    USBDDriver_RequestHandler(&ccidDriver.usbdDriver, request);
    break;
  case USBGenericRequest_CLASS:
    classRequest(request);
    break;
  default:
    printf("CCIDDriver_RequestHandler: Unsupported request type (%d)\n\r", type);
    USBD_Stall(0);
  }
}

void USBDCallbacks_RequestReceived(const USBGenericRequest *request)
{
  CCID_RequestHandler(request);
}

}
