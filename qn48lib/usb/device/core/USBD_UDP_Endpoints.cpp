// Endpoint half of the device-port driver: transfers, the per-endpoint events, stalls and
// halts. Endpoints 0 and 3 have one bank, the others two; endpoint 0 is the control endpoint.
#include "usb/device/core/USBD_UDP_Endpoints.h"

#include <stdio.h>

#include "boards/qn48vx220-dev/qn48vx220.h"
#include "usb/common/core/USBGenericRequest.h"
#include "usb/device/core/USBD.h"
#include "usb/device/core/USBDCallbacks.h"
#include "utility/interrupts.h"
#include "utility/trace.h"

namespace {

constexpr uint8_t EPSTATE_DISABLED = 0;
constexpr uint8_t EPSTATE_HALTED = 1;
constexpr uint8_t EPSTATE_IDLE = 2;
constexpr uint8_t EPSTATE_SENDING = 3;
constexpr uint8_t EPSTATE_RECEIVING = 4;

constexpr uint16_t CONTROL_PACKET_SIZE = 64;
constexpr uint32_t RX_BANKS = UDP_CSR_RX_DATA_BK0 | UDP_CSR_RX_DATA_BK1;

struct Transfer {
  uint8_t *data;        // next byte to load (IN) or to store (OUT)
  int32_t buffered;     // IN: loaded, not confirmed sent; OUT: received beyond the buffer
  int32_t transferred;  // confirmed sent (IN) or stored (OUT)
  int32_t remaining;    // IN: not yet loaded; OUT: room left in the buffer
  TransferCallback callback;
  void *argument;
};

struct Endpoint {
  uint8_t state;
  uint8_t bank;   // reception bank to release next (dual-bank endpoints)
  uint16_t size;  // packet size
  Transfer transfer;
};

// A transfer taken off its endpoint, to be reported once the endpoint is in its new state.
struct TransferEnd {
  bool pending;
  TransferCallback callback;
  void *argument;
  uint32_t transferred;
  uint32_t remaining;
};

constinit Endpoint endpoints[UDP_NUM_ENDPOINTS] = {};

// Bytes the current control request lets the device send: wLength of a device-to-host
// request, 0 for a host-to-device one (whose only IN packet is the status packet).
constinit uint16_t controlLimit = 0;
// The current request is host-to-device with a data stage that no read has taken yet.
constinit bool controlDataUnread = false;

uint32_t bitOf(uint8_t eptnum) { return 1u << eptnum; }

// The endpoint's interrupt is let in only once the endpoint's record is in memory.
void enableInterrupt(uint8_t eptnum)
{
  MemoryWritten();
  UDP->UDP_IER = bitOf(eptnum);
}
bool isDualBank(uint8_t eptnum) { return eptnum != 0 && eptnum != 3; }
bool isControl(uint32_t csr) { return (csr & UDP_CSR_EPTYPE) == 0; }
bool isPending(const Endpoint &ep)
{
  return ep.state == EPSTATE_SENDING || ep.state == EPSTATE_RECEIVING;
}

// CSR writes: the register read back with both bank bits written as 1 (which releases
// nothing) and the bits changed, then a wait until they read back changed.
void csrSet(uint8_t eptnum, uint32_t bits)
{
  reg32 &csr = UDP->UDP_CSR[eptnum];
  csr = csr | RX_BANKS | bits;
  while ((csr & bits) != bits) {}
}

void csrClear(uint8_t eptnum, uint32_t bits)
{
  reg32 &csr = UDP->UDP_CSR[eptnum];
  csr = (csr | RX_BANKS) & ~bits;
  while ((csr & bits) != 0) {}
}

// FIFO and data toggle reset; the next reception bank is bank 0 again.
void resetFifo(uint8_t eptnum)
{
  UDP->UDP_RST_EP = bitOf(eptnum);
  UDP->UDP_RST_EP = 0;
  endpoints[eptnum].bank = 0;
}

void startTransfer(uint8_t eptnum, uint8_t state, void *data, uint32_t size,
                   TransferCallback callback, void *argument)
{
  Endpoint &ep = endpoints[eptnum];
  ep.transfer = {static_cast<uint8_t *>(data), 0, 0, static_cast<int32_t>(size), callback,
                 argument};
  ep.state = state;
}

// Sets the endpoint's new state and takes its pending transfer, if any, off it.
TransferEnd takeTransfer(uint8_t eptnum, uint8_t newState)
{
  Endpoint &ep = endpoints[eptnum];
  const Transfer &t = ep.transfer;
  TransferEnd end = {isPending(ep), t.callback, t.argument, static_cast<uint32_t>(t.transferred),
                     static_cast<uint32_t>(t.remaining + t.buffered)};
  ep.state = newState;
  return end;
}

void reportTransfer(const TransferEnd &end, uint8_t status)
{
  if (!end.pending) return;
  printf("EoT ");
  if (end.callback) end.callback(end.argument, status, end.transferred, end.remaining);
}

// Ends a pending transfer: the endpoint is idle before the callback runs, so the callback
// may start the next transfer.
void UDP_EndOfTransfer(uint8_t eptnum, uint8_t status)
{
  if (isPending(endpoints[eptnum])) reportTransfer(takeTransfer(eptnum, EPSTATE_IDLE), status);
}

// Loads the next packet (nothing once all is loaded: a zero-length packet).
void UDP_WritePayload(uint8_t eptnum)
{
  Endpoint &ep = endpoints[eptnum];
  Transfer &t = ep.transfer;
  int32_t count = t.remaining < ep.size ? t.remaining : ep.size;
  t.buffered += count;
  t.remaining -= count;
  while (count-- > 0) UDP->UDP_FDR[eptnum] = *t.data++;
}

// Stores what fits of a received packet; the rest is counted and dropped with the bank.
void UDP_ReadPayload(uint8_t eptnum, int32_t count)
{
  Transfer &t = endpoints[eptnum].transfer;
  if (t.remaining < count) {
    t.buffered += count - t.remaining;
    count = t.remaining;
  }
  t.remaining -= count;
  t.transferred += count;
  while (count-- > 0) *t.data++ = static_cast<uint8_t>(UDP->UDP_FDR[eptnum]);
}

// Releases the bank just read: the one that is full, or with both full the older one.
void UDP_ClearRxFlag(uint8_t eptnum, uint32_t csr)
{
  Endpoint &ep = endpoints[eptnum];
  uint32_t full = csr & RX_BANKS;
  if (full == RX_BANKS) full = ep.bank ? UDP_CSR_RX_DATA_BK1 : UDP_CSR_RX_DATA_BK0;
  csrClear(eptnum, full);
  if (isDualBank(eptnum)) ep.bank = (full == UDP_CSR_RX_DATA_BK0) ? 1 : 0;
}

void UDP_ReadRequest(USBGenericRequest *request)
{
  uint8_t *bytes = reinterpret_cast<uint8_t *>(request);
  for (unsigned i = 0; i < sizeof *request; ++i) {
    bytes[i] = static_cast<uint8_t>(UDP->UDP_FDR[0]);
  }
}

// Evaluated when a packet has been sent. A control data stage ends with a short packet or
// when wLength bytes are sent, so a reply shorter than wLength that fills whole packets ends
// with a zero-length packet; other endpoints end when everything is sent.
bool UDP_IsTransferFinished(uint8_t eptnum, uint32_t csr)
{
  const Endpoint &ep = endpoints[eptnum];
  const Transfer &t = ep.transfer;
  if (isControl(csr)) {
    return t.buffered < ep.size || (t.remaining == 0 && t.transferred + t.buffered >= controlLimit);
  }
  return t.buffered <= ep.size && t.remaining == 0;
}

// Steps 4 to 6 of a write: the first packet goes out, a dual-bank endpoint gets the second
// one loaded behind it.
void loadFirstPackets(uint8_t eptnum)
{
  while ((UDP->UDP_CSR[eptnum] & UDP_CSR_TXPKTRDY) != 0) {}
  UDP_WritePayload(eptnum);
  csrSet(eptnum, UDP_CSR_TXPKTRDY);
  if (isDualBank(eptnum) && endpoints[eptnum].transfer.remaining > 0) UDP_WritePayload(eptnum);
}

// A packet armed and not yet sent is withdrawn; its bytes stay in the FIFO, ahead of the
// next packet loaded, until the endpoint's FIFO is reset.
void takeBackPacket(uint8_t eptnum)
{
  csrClear(eptnum, UDP_CSR_TXPKTRDY);
  resetFifo(eptnum);
}

// Ends the pending transfer of the control endpoint; a packet still armed for it is taken
// back, so that it cannot answer the next request.
void endControlTransfer(uint8_t eptnum, uint8_t status)
{
  if (endpoints[eptnum].state == EPSTATE_SENDING &&
      (UDP->UDP_CSR[eptnum] & UDP_CSR_TXPKTRDY) != 0) {
    takeBackPacket(eptnum);
  }
  UDP_EndOfTransfer(eptnum, status);
}

void onStallSent(uint8_t eptnum)
{
  printf("Sta ");
  csrClear(eptnum, UDP_CSR_STALLSENT);
  if (endpoints[eptnum].state != EPSTATE_HALTED) csrClear(eptnum, UDP_CSR_FORCESTALL);
}

void onPacketSent(uint8_t eptnum, uint32_t csr)
{
  printf("Wr ");
  Endpoint &ep = endpoints[eptnum];
  Transfer &t = ep.transfer;
  if (ep.state != EPSTATE_SENDING) {
    csrClear(eptnum, UDP_CSR_TXCOMP);
    return;
  }
  if (UDP_IsTransferFinished(eptnum, csr)) {
    printf("%d ", static_cast<int>(t.buffered));
    t.transferred += t.buffered;
    t.buffered = 0;
    if (!isControl(csr)) UDP->UDP_IDR = bitOf(eptnum);
    csrClear(eptnum, UDP_CSR_TXCOMP);
    UDP_EndOfTransfer(eptnum, USBD_RESULT_SUCCESS);
    return;
  }
  printf("%d ", ep.size);
  t.transferred += ep.size;
  t.buffered -= ep.size;
  csrClear(eptnum, UDP_CSR_TXCOMP);
  if (isDualBank(eptnum)) {
    csrSet(eptnum, UDP_CSR_TXPKTRDY);  // the packet waiting in the other bank goes out
    UDP_WritePayload(eptnum);
  } else {
    UDP_WritePayload(eptnum);
    csrSet(eptnum, UDP_CSR_TXPKTRDY);
  }
}

void onPacketReceived(uint8_t eptnum, uint32_t csr)
{
  printf("Rd ");
  Endpoint &ep = endpoints[eptnum];
  const int32_t count = static_cast<int32_t>((csr & UDP_CSR_RXBYTECNT) >> UDP_CSR_RXBYTECNT_SHIFT);
  // beside a setup packet the FIFO gives the setup packet, and the stage this packet
  // belonged to has ended: it is dropped below, not read
  const bool superseded = isControl(csr) && (csr & UDP_CSR_RXSETUP) != 0;
  if (ep.state == EPSTATE_RECEIVING && !superseded) {
    printf("%d ", static_cast<int>(count));
    UDP_ReadPayload(eptnum, count);
    UDP_ClearRxFlag(eptnum, csr);
    if (ep.transfer.remaining == 0 || count < ep.size) {
      if (!isControl(csr)) UDP->UDP_IDR = bitOf(eptnum);
      UDP_EndOfTransfer(eptnum, USBD_RESULT_SUCCESS);
    }
  } else if (isControl(csr) && count == 0) {
    printf("Ack ");  // status stage of a control read
    UDP_ClearRxFlag(eptnum, csr);
    endControlTransfer(eptnum, superseded ? USBD_RESULT_ABORTED : USBD_RESULT_SUCCESS);
  } else if (isControl(csr) || (csr & UDP_CSR_FORCESTALL) != 0) {
    printf("Disc ");
    UDP_ClearRxFlag(eptnum, csr);
    // data the control endpoint did not ask for ends its transfer with a stall
    if ((csr & UDP_CSR_FORCESTALL) == 0) {
      endControlTransfer(eptnum, USBD_RESULT_ABORTED);
      USBD_Stall(eptnum);
    }
  } else {
    printf("Nak ");  // held in the bank until a read is started
    UDP->UDP_IDR = bitOf(eptnum);
  }
}

void onSetup(uint8_t eptnum)
{
  printf("Stp ");
  endControlTransfer(eptnum, USBD_RESULT_ABORTED);
  USBGenericRequest request;
  UDP_ReadRequest(&request);
  const bool deviceToHost = USBGenericRequest_GetDirection(&request) == USBGenericRequest_IN;
  controlLimit = deviceToHost ? USBGenericRequest_GetLength(&request) : 0;
  controlDataUnread = !deviceToHost && USBGenericRequest_GetLength(&request) != 0;
  const uint32_t csr = UDP->UDP_CSR[eptnum];
  // a one-shot stall of the previous request ends here
  if ((csr & UDP_CSR_FORCESTALL) != 0 && endpoints[eptnum].state != EPSTATE_HALTED) {
    csrClear(eptnum, UDP_CSR_FORCESTALL);
  }
  if (deviceToHost) {
    csrSet(eptnum, UDP_CSR_DIR);
  } else if ((csr & UDP_CSR_DIR) != 0) {
    csrClear(eptnum, UDP_CSR_DIR);
  }
  csrClear(eptnum, UDP_CSR_RXSETUP);
  USBDCallbacks_RequestReceived(&request);
}

}  // namespace

extern "C" {

void UDP_EndpointHandler(uint8_t eptnum)
{
  const uint32_t csr = UDP->UDP_CSR[eptnum];
  printf("Ept%d ", eptnum);
  // a stall handshake is acknowledged first, so a stall armed below for a new request stays
  if ((csr & UDP_CSR_STALLSENT) != 0) onStallSent(eptnum);
  if ((csr & UDP_CSR_TXCOMP) != 0) onPacketSent(eptnum, csr);
  if ((csr & RX_BANKS) != 0) onPacketReceived(eptnum, csr);
  if ((csr & UDP_CSR_RXSETUP) != 0) onSetup(eptnum);
}

void UDP_ResetEndpoints(void)
{
  for (Endpoint &ep : endpoints) {
    ep.state = EPSTATE_DISABLED;
    ep.bank = 0;
    ep.transfer = {nullptr, -1, -1, -1, nullptr, nullptr};
  }
}

void UDP_DisableEndpoints(void)
{
  for (uint8_t eptnum = 1; eptnum < UDP_NUM_ENDPOINTS; ++eptnum) {
    reportTransfer(takeTransfer(eptnum, EPSTATE_DISABLED), USBD_RESULT_ABORTED);
  }
}

void USBD_ConfigureEndpoint(const USBEndpointDescriptor *descriptor)
{
  uint8_t eptnum = 0;
  uint8_t type = USBEndpointDescriptor_CONTROL;
  uint8_t direction = USBEndpointDescriptor_OUT;
  uint16_t size = CONTROL_PACKET_SIZE;
  if (descriptor) {
    eptnum = USBEndpointDescriptor_GetNumber(descriptor);
    type = USBEndpointDescriptor_GetType(descriptor);
    direction = USBEndpointDescriptor_GetDirection(descriptor);
    size = USBEndpointDescriptor_GetMaxPacketSize(descriptor);
  }
  SANITY(eptnum < UDP_NUM_ENDPOINTS);
  UDP->UDP_IDR = bitOf(eptnum);  // the interrupt does not end the transfer taken here
  const TransferEnd end = takeTransfer(eptnum, EPSTATE_IDLE);
  endpoints[eptnum].size = size;
  resetFifo(eptnum);
  const uint32_t mode = UDP_CSR_EPEDS | uint32_t(type) << UDP_CSR_EPTYPE_SHIFT |
                        uint32_t(direction) << UDP_CSR_EPTYPE_DIR_SHIFT;
  // the endpoint's whole set-up is written, so an earlier halt or type does not linger
  constexpr uint32_t setUp = UDP_CSR_EPEDS | UDP_CSR_EPTYPE | UDP_CSR_FORCESTALL | UDP_CSR_DIR;
  reg32 &csr = UDP->UDP_CSR[eptnum];
  csr = ((csr | RX_BANKS) & ~setUp) | mode;
  while ((csr & setUp) != mode) {}
  if (type == USBEndpointDescriptor_CONTROL) enableInterrupt(eptnum);  // else by each transfer
  printf("CfgEpt%d ", eptnum);
  reportTransfer(end, USBD_RESULT_RESET);
}

uint8_t USBD_Write(uint8_t eptnum, const void *data, uint32_t size, TransferCallback callback,
                   void *argument)
{
  if (endpoints[eptnum].state != EPSTATE_IDLE) return USBD_RESULT_LOCKED;
  if (isControl(UDP->UDP_CSR[eptnum])) {
    // a status stage before the data stage was read refuses the request: its data is not
    // wanted, and the host must not take the status packet for a success
    if (controlDataUnread) {
      USBD_Stall(eptnum);
      if (callback) callback(argument, USBD_RESULT_ABORTED, 0, size);
      return USBD_RESULT_SUCCESS;
    }
    // a control reply never exceeds what the request asked for
    if (size > controlLimit) size = controlLimit;
  }
  printf("Write%d(%u) ", eptnum, static_cast<unsigned>(size));
  startTransfer(eptnum, EPSTATE_SENDING, const_cast<void *>(data), size, callback, argument);
  loadFirstPackets(eptnum);
  enableInterrupt(eptnum);
  return USBD_RESULT_SUCCESS;
}

uint8_t USBD_Read(uint8_t eptnum, void *data, uint32_t size, TransferCallback callback,
                  void *argument)
{
  if (endpoints[eptnum].state != EPSTATE_IDLE) return USBD_RESULT_LOCKED;
  if (isControl(UDP->UDP_CSR[eptnum])) controlDataUnread = false;
  printf("Read%u(%u) ", eptnum, static_cast<unsigned>(size));
  startTransfer(eptnum, EPSTATE_RECEIVING, data, size, callback, argument);
  enableInterrupt(eptnum);
  return USBD_RESULT_SUCCESS;
}

uint8_t USBD_Stall(uint8_t eptnum)
{
  if (endpoints[eptnum].state != EPSTATE_IDLE) {
    printf("USBD_Stall: Endpoint%d locked\n\r", eptnum);
    return USBD_RESULT_LOCKED;
  }
  printf("Stall%d ", eptnum);
  csrSet(eptnum, UDP_CSR_FORCESTALL);
  enableInterrupt(eptnum);  // so that the handshake is served and the stall ends
  return USBD_RESULT_SUCCESS;
}

void USBD_Halt(uint8_t eptnum)
{
  const uint8_t state = endpoints[eptnum].state;
  if (state == EPSTATE_DISABLED || state == EPSTATE_HALTED) return;
  printf("Halt%d ", eptnum);
  UDP->UDP_IDR = bitOf(eptnum);  // the interrupt does not end the transfer taken here
  const TransferEnd end = takeTransfer(eptnum, EPSTATE_HALTED);
  csrSet(eptnum, UDP_CSR_FORCESTALL);
  enableInterrupt(eptnum);
  reportTransfer(end, USBD_RESULT_ABORTED);
}

// Clears a halt. On an endpoint that is not halted only the data toggle is reset: a pending
// write has its unconfirmed packets loaded again behind the FIFO reset.
void USBD_Unhalt(uint8_t eptnum)
{
  Endpoint &ep = endpoints[eptnum];
  if (ep.state == EPSTATE_DISABLED) return;
  printf("Unhalt%d ", eptnum);
  if (ep.state == EPSTATE_HALTED) {
    ep.state = EPSTATE_IDLE;
    csrClear(eptnum, UDP_CSR_FORCESTALL);
    resetFifo(eptnum);
    return;
  }
  if (isControl(UDP->UDP_CSR[eptnum])) return;  // its toggle follows the setup packets
  resetFifo(eptnum);
  if (ep.state == EPSTATE_SENDING) {
    Transfer &t = ep.transfer;
    t.data -= t.buffered;
    t.remaining += t.buffered;
    t.buffered = 0;
    loadFirstPackets(eptnum);
  }
}

uint8_t USBD_IsHalted(uint8_t eptnum)
{
  return endpoints[eptnum].state == EPSTATE_HALTED ? 1 : 0;
}

}
