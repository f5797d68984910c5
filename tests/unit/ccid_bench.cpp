/*
 * Plays both neighbours of the CCID driver, the USB device core below it and the smart card beside
 * it. The driver's USBD_Read and USBD_Write only record a pending transfer; loop later completes
 * it by copying a queued host packet into the driver's buffer or collecting the bytes sent, and
 * then runs the driver's callback. The ISO7816 functions log each action in card.calls or answer
 * from the settings in card. A caller sets violation, then calls reset, then changes card and host
 * as needed before exchange.
 */
#include "unit/ccid_bench.h"

#include <algorithm>
#include <cstring>
#include <deque>

#include "components/iso7816/iso7816_4.h"
#include "usb/device/ccid/cciddriver.h"
#include "usb/device/core/USBD.h"
#include "usb/device/core/USBDDriver.h"

namespace ccid_bench {

// Must point to a function before a rule can break, because check calls it without testing for
// null.
void (*violation)(const char *what) = nullptr;
Card card;
Host host;

namespace {

constexpr std::size_t PACKET = 64;
constexpr std::size_t HOST_BUFFER = 271;  // what hosts read a response into

// One transfer the driver has started. The data pointer refers to the driver's own buffer, so the
// bytes are read or written there only when the transfer is served.
struct Pending {
  bool active = false;
  std::uint8_t *data = nullptr;
  std::uint32_t size = 0, done = 0;
  TransferCallback callback = nullptr;
  void *argument = nullptr;
};
Pending bulkOut, bulkIn;
bool interruptPending = false;
// Set by the first accepted read after reset. A later read at this address starts a new command,
// while one at another address continues the current command.
const std::uint8_t *commandStart = nullptr;  // the driver's command buffer
std::deque<Bytes> outPackets;                // sent by the host, not yet taken
Bytes inBytes;                               // the response being read
std::vector<Bytes> responses;

void check(bool ok, const char *what)
{
  if (!ok) violation(what);
}

void end(Pending &p, std::uint32_t transferred)
{
  // The slot is copied and freed before the callback runs, so that the callback can start the next
  // transfer on the same endpoint without being refused or overwritten.
  Pending ended = p;
  p.active = false;
  ended.callback(ended.argument, USBD_RESULT_SUCCESS, transferred, ended.size - transferred);
}

// The oldest OUT packet goes into the pending read, as the port does: what does not fit is
// dropped, a full buffer or a short packet ends the transfer.
void deliverOutPacket()
{
  if (!bulkOut.active || outPackets.empty()) return;
  const Bytes packet = outPackets.front();
  outPackets.pop_front();
  // A new command starts: the record of the previous one is dropped and this packet, even an empty
  // one, is logged as its header.
  if (bulkOut.data == commandStart && bulkOut.done == 0) {
    host.command.clear();
    host.headers.push_back(packet);
  }
  const std::uint32_t room = bulkOut.size - bulkOut.done;
  const std::uint32_t n = std::min<std::uint32_t>(room, static_cast<std::uint32_t>(packet.size()));
  std::copy_n(packet.begin(), n, bulkOut.data + bulkOut.done);
  host.command.insert(host.command.end(), packet.begin(), packet.begin() + n);
  bulkOut.done += n;
  // A zero-length packet counts as short too, so it ends a read that has stopped on a multiple of
  // 64.
  if (bulkOut.done == bulkOut.size || packet.size() < PACKET) end(bulkOut, bulkOut.done);
}

// The host takes the pending IN transfer; its own transfer ends with a short packet.
void readIn()
{
  if (!bulkIn.active) return;
  inBytes.insert(inBytes.end(), bulkIn.data, bulkIn.data + bulkIn.size);
  check(inBytes.size() <= HOST_BUFFER, "a response longer than the host's buffer");
  // A transfer of 266 bytes leaves 10 after four packets and ends the response; one of 128 leaves
  // none, so the host goes on reading until a zero-length write or a full buffer. This is worked
  // out before end, whose callback may already replace bulkIn.
  const bool ends = bulkIn.size % PACKET != 0 || bulkIn.size == 0 || inBytes.size() == HOST_BUFFER;
  end(bulkIn, bulkIn.size);
  if (!ends) return;
  responses.push_back(inBytes);
  inBytes.clear();
}

}  // namespace

void reset()
{
  card = Card{};
  host = Host{};
  bulkOut = bulkIn = Pending{};
  interruptPending = false;
  commandStart = nullptr;
  outPackets.clear();
  inBytes.clear();
  responses.clear();
  // Comes last, so that the driver starts against a configured device with no transfer pending.
  CCIDDriver_Initialize();
}

void loop(unsigned passes)
{
  for (unsigned i = 0; i < passes; ++i) {
    // The driver goes first, so a read it arms can take a packet in the same pass; the command is
    // then seen in the next pass.
    CCID_SmartCardRequest();
    deliverOutPacket();
    readIn();
  }
}

void deliver() { deliverOutPacket(); }

void queue(const Bytes &message)
{
  for (std::size_t at = 0; at < message.size(); at += PACKET) {
    outPackets.emplace_back(message.begin() + at,
                            message.begin() + std::min(message.size(), at + PACKET));
  }
  // An empty message gets no packet from the loop above, so with zlp set it becomes a single
  // zero-length packet.
  if (host.zlp && message.size() % PACKET == 0) outPackets.emplace_back();
}

std::vector<Bytes> exchange(const Bytes &message)
{
  responses.clear();
  queue(message);
  // Two passes per packet and 16 to run the command and read its response: a 270-byte message
  // makes 5 packets and gets 26 passes.
  loop(static_cast<unsigned>(2 * outPackets.size() + 16));
  check(!bulkIn.active && inBytes.empty(), "a response left unread");
  return responses;
}

void request(std::uint8_t type, std::uint8_t code, std::uint16_t value, std::uint16_t length)
{
  const USBGenericRequest r{type, code, value, 0, length};
  CCID_RequestHandler(&r);
}

void busReset()
{
  // commandStart is kept, so the first read after the reset is still recognised as the start of a
  // command.
  bulkOut = bulkIn = Pending{};
  interruptPending = false;
  outPackets.clear();
  inBytes.clear();
  host.configured = false;
}

void pollInterrupt() { interruptPending = false; }

Bytes message(std::uint8_t type, std::uint8_t seq, const Bytes &data, std::uint8_t specific0,
              std::uint8_t slot)
{
  const auto n = static_cast<std::uint32_t>(data.size());
  // dwLength goes low byte first: 260 data bytes give 04 01 00 00.
  Bytes m = {type, static_cast<std::uint8_t>(n), static_cast<std::uint8_t>(n >> 8),
             static_cast<std::uint8_t>(n >> 16), static_cast<std::uint8_t>(n >> 24),
             slot, seq, specific0, 0, 0};
  m.insert(m.end(), data.begin(), data.end());
  return m;
}

}  // namespace ccid_bench

using namespace ccid_bench;

// ---- the device core

extern "C" {

uint8_t USBD_Read(uint8_t eptnum, void *data, uint32_t size, TransferCallback callback,
                  void *argument)
{
  check(eptnum == 1, "a read on an endpoint other than bulk OUT");
  if (!host.configured || bulkOut.active) return USBD_RESULT_LOCKED;
  if (!commandStart) commandStart = static_cast<std::uint8_t *>(data);
  bulkOut = {true, static_cast<std::uint8_t *>(data), size, 0, callback, argument};
  return USBD_RESULT_SUCCESS;
}

uint8_t USBD_Write(uint8_t eptnum, const void *data, uint32_t size, TransferCallback callback,
                   void *argument)
{
  switch (eptnum) {
  case 0:
    // Control replies are only logged; their callback is not run.
    host.control.push_back(size == 0 ? "status" : "data");
    return USBD_RESULT_SUCCESS;
  case 2:
    if (!host.configured || bulkIn.active) return USBD_RESULT_LOCKED;
    // Only the first transfer of a response is logged, so a closing zero-length packet does not
    // count as a second answer.
    if (inBytes.empty() && size != 0) {
      host.answered.push_back(host.headers.empty() ? Bytes{} : host.headers.back());
    }
    bulkIn = {true, static_cast<std::uint8_t *>(const_cast<void *>(data)), size, 0, callback,
              argument};
    return USBD_RESULT_SUCCESS;
  case 3: {
    if (!host.configured || interruptPending) return USBD_RESULT_LOCKED;
    const auto *bytes = static_cast<const std::uint8_t *>(data);
    // The bytes are copied at once, and the endpoint stays busy until pollInterrupt or a reset.
    host.notifications.emplace_back(bytes, bytes + size);
    interruptPending = true;
    return USBD_RESULT_SUCCESS;
  }
  default:
    violation("a write on an endpoint the reader does not use");
    return USBD_RESULT_LOCKED;
  }
}

uint8_t USBD_Stall(uint8_t eptnum)
{
  check(eptnum == 0, "a stall of an endpoint other than 0");
  host.control.push_back("stall");
  return USBD_RESULT_SUCCESS;
}

void USBD_Init(void) {}
uint8_t USBD_GetState(void)
{
  return host.configured ? USBD_DEVSTATE_CONFIGURED : USBD_DEVSTATE_DEFAULT;
}
void USBDDriver_Initialize(USBDDriver *, const USBDDriverDescriptors *, uint8_t *) {}
void USBDDriver_RequestHandler(USBDDriver *, const USBGenericRequest *)
{
  host.control.push_back("standard");
}

// ---- the ISO 7816 layer and its card

void ISO7816_IccPowerOff(void)
{
  card.calls.push_back("off");
  // The driver can read this level through ISO7816_StatusReset; both resets raise it again.
  card.resetHigh = false;
}
unsigned char ISO7816_StatusReset(void) { return card.resetHigh; }
void ISO7816_cold_reset(void)
{
  card.calls.push_back("cold");
  card.resetHigh = true;
}
void ISO7816_warm_reset(void)
{
  card.calls.push_back("warm");
  card.resetHigh = true;
}

namespace {
// Shared by the ATR read and the exchange, so it holds the result of whichever ran last.
unsigned char lastStatus = ISO7816_OK;
}

unsigned char ISO7816_LastStatus(void) { return lastStatus; }

void ISO7816_Datablock_ATR(unsigned char *pAtr, unsigned char *pLength)
{
  // 33 bytes is the longest ATR. All of them are read here, so the caller's buffer must be at
  // least that long.
  check(std::all_of(pAtr, pAtr + 33, [](unsigned char b) { return b == 0; }),
        "the ATR buffer is not zeroed");
  const std::size_t n = std::min<std::size_t>(card.atr.size(), 33);
  std::copy_n(card.atr.begin(), n, pAtr);
  *pLength = static_cast<unsigned char>(n);
  lastStatus = card.atrStatus;
}

// Refuses as the layer does; else answers Ne data bytes and SW1 SW2, at most Ne + 2 bytes.
unsigned short ISO7816_XfrBlockTPDU_T0(const unsigned char *pAPDU, unsigned char *pMessage,
                                       unsigned short wLength)
{
  card.calls.push_back("xfr");
  check(pAPDU == commandStart + 10, "the exchange does not take the command's data");
  check(10u + wLength <= host.command.size(), "the card is sent bytes past the command's data");
  card.tpdu.assign(pAPDU, pAPDU + wLength);
  const unsigned p3 = wLength > 4 ? pAPDU[4] : 0;
  // Only a five-byte command asks for data, and P3 = 0 then means 256. With 00 84 00 00 08 the
  // card returns 8 bytes and 90 00; with more than five bytes P3 counts the data sent, so only 90
  // 00 comes back.
  const unsigned ne = wLength == 5 ? (p3 ? p3 : 256) : 0;
  // 00 30 00 00 05 0A is refused: P3 announces 5 bytes and 1 follows. The command is already in
  // card.tpdu by then.
  if (wLength < 4 || (wLength > 5 && p3 > wLength - 5u)) {
    lastStatus = ISO7816_REFUSED;
    return 0;
  }
  Bytes data = card.answer;
  if (data.empty()) {
    for (unsigned i = 0; i < ne; ++i) data.push_back(static_cast<std::uint8_t>(i));
  }
  data.resize(std::min<std::size_t>(data.size(), ne));
  data.push_back(0x90);
  data.push_back(0x00);
  lastStatus = card.xfrStatus;
  // On a failure the driver's buffer keeps what it held before.
  if (lastStatus != ISO7816_OK) return 0;
  std::copy(data.begin(), data.end(), pMessage);
  return static_cast<unsigned short>(data.size());
}

unsigned char ISO7816_SetDataRateandClockFrequency(unsigned int dwClockFrequency,
                                                   unsigned int dwDataRate)
{
  card.calls.push_back("rate " + std::to_string(dwClockFrequency) + " " +
                       std::to_string(dwDataRate));
  return card.rateStatus;
}

void ISO7816_StopClock(void) { card.calls.push_back("stop"); }
void ISO7816_RestartClock(void) { card.calls.push_back("restart"); }
void ISO7816_Escape(void) { card.calls.push_back("escape"); }

}  // extern "C"
