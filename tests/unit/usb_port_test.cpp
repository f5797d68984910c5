// The USB device core (port driver and standard-request driver) compiled natively against the
// simulator's model of the device port, driven as a host drives it: control transfers, refused
// requests, unexpected data, halts and suspend.
#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <functional>
#include <vector>

#include "boards/qn48vx220-dev/qn48vx220.h"
#include "usb/common/core/USBGenericRequest.h"
#include "usb/device/core/USBD.h"
#include "usb/device/core/USBDCallbacks.h"
#include "usb/device/core/USBDDriver.h"
#include "usb/device/core/USBDDriverCallbacks.h"
#include "usb_port_bench.h"

// Has external linkage so that the port model can call it. Any fault reported this way fails the
// running test without stopping it.
void port_model_fault(const char *what) { ADD_FAILURE() << what; }

// --- the device: descriptors, hooks and the request handler ---

namespace {

// The 64 at byte 7 is the packet size of endpoint 0, which fixes how the control transfers below
// are split.
constexpr uint8_t DEVICE_DESCRIPTOR[18] = {18, 1, 0x00, 0x02, 0, 0, 0, 64, 0x09, 0x12,
                                           0x02, 0x00, 0x01, 0x00, 0, 0, 0, 1};
// One interface with bulk endpoints 1 OUT, 2 IN (dual-bank) and 3 IN (single-bank).
constexpr uint8_t CONFIGURATION_BLOCK[39] = {
    9, 2, 39, 0, 1, 1, 0, 0xC0, 0x32,
    9, 4, 0, 0, 3, 0xFF, 0, 0, 0,
    7, 5, 0x01, 2, 64, 0, 0,
    7, 5, 0x82, 2, 64, 0, 0,
    7, 5, 0x83, 2, 64, 0, 0};

// Only the device and configuration descriptors are supplied. The remaining pointers are null and
// the last value is 0, so the string request among the refused cases has nothing to return.
const USBDDriverDescriptors descriptors = {
    reinterpret_cast<const USBDeviceDescriptor *>(DEVICE_DESCRIPTOR),
    reinterpret_cast<const USBConfigurationDescriptor *>(CONFIGURATION_BLOCK),
    nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, 0};

std::array<uint8_t, 512> makePattern()
{
  std::array<uint8_t, 512> bytes{};
  // Values wrap after 255, so byte 256 is 0 again. Neighbouring 64-byte packets differ, which
  // exposes a packet sent twice or skipped.
  for (unsigned i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<uint8_t>(i);
  return bytes;
}
const std::array<uint8_t, 512> pattern = makePattern();

std::vector<uint8_t> patternPrefix(size_t count)
{
  // The count must not exceed the 512 bytes of the pattern.
  return {pattern.begin(), pattern.begin() + count};
}

USBDDriver driver;
// Filled by the configuration callback and emptied in SetUp, so a test sees only its own changes.
std::vector<uint8_t> configurationChanges;

// Vendor requests: device to host answered with wValue bytes of the pattern, host to
// device with the status packet at once.
void patternReply(const USBGenericRequest *request)
{
  if (USBGenericRequest_GetDirection(request) == USBGenericRequest_OUT) {
    // Answers without reading any data first. The stall test for an unread data stage depends on
    // this.
    USBD_Write(0, nullptr, 0, nullptr, nullptr);
  } else {
    // The full wValue is offered even if the host asked for less, which leaves the cut to wLength
    // to the core. wValue must stay within the 512 pattern bytes.
    USBD_Write(0, pattern.data(), USBGenericRequest_GetValue(request), nullptr, nullptr);
  }
}
// Tests replace this with lambdas that capture their locals by reference. SetUp puts patternReply
// back before the next test sends a request, so a stale lambda is not called.
std::function<void(const USBGenericRequest *)> vendorHandler;

// A completion as the core reported it.
struct Completion {
  // A count instead of a flag, so that a completion reported twice is noticed.
  int calls = 0;
  uint8_t status = 0xFF;
  uint32_t transferred = 0, remaining = 0;
  std::function<void()> then;  // runs inside the callback
};

void recordCompletion(void *argument, uint8_t status, uint32_t transferred, uint32_t remaining)
{
  // The argument must be a Completion that is still alive when the transfer ends, including when
  // it ends by an abort or a reset.
  auto *c = static_cast<Completion *>(argument);
  ++c->calls;
  c->status = status;
  c->transferred = transferred;
  c->remaining = remaining;
  // Runs last because it may start another transfer or change the endpoint; the result is already
  // recorded by then.
  if (c->then) c->then();
}

}  // namespace

extern "C" {
void USBDCallbacks_Initialized(void) {}
void USBDCallbacks_Reset(void) {}
void USBDCallbacks_Suspended(void) {}
void USBDCallbacks_Resumed(void) {}
void USBDCallbacks_RequestReceived(const USBGenericRequest *request)
{
  // Standard requests take the path through the driver under test. Any other type, class requests
  // included, goes to the handler chosen by the test.
  if (USBGenericRequest_GetType(request) == USBGenericRequest_STANDARD) {
    USBDDriver_RequestHandler(&driver, request);
  } else {
    vendorHandler(request);
  }
}
void USBDDriverCallbacks_ConfigurationChanged(uint8_t cfgnum)
{
  configurationChanges.push_back(cfgnum);
}
void USBDDriverCallbacks_InterfaceSettingChanged(uint8_t, uint8_t) {}
}

// --- host transfers ---

namespace {

using Setup = std::array<uint8_t, 8>;

Setup setupOf(uint8_t requestType, uint8_t request, uint16_t value, uint16_t index,
              uint16_t length)
{
  // Words are split low byte first: wLength 300 (0x012C) becomes 0x2C, 0x01.
  return {requestType, request, uint8_t(value), uint8_t(value >> 8), uint8_t(index),
          uint8_t(index >> 8), uint8_t(length), uint8_t(length >> 8)};
}

uint16_t lengthOf(const Setup &s) { return s[6] | s[7] << 8; }

// A token, repeated after each NAK a few times with the interrupt served in between.
template <typename Token> Handshake retry(Token token)
{
  // Starting from Nak guarantees a first attempt. The loop serves the interrupt after the
  // successful attempt too, so callbacks of that packet have run when this returns. After four
  // NAKs the result stays Nak.
  Handshake h = Handshake::Nak;
  for (int attempt = 0; attempt < 4 && h == Handshake::Nak; ++attempt) {
    h = token();
    serve();
  }
  return h;
}

bool packetArmed(uint8_t n) { return port().packetLoaded(n); }

// Outcome of one transfer as the host saw it. The data is joined together, while the packet sizes
// are kept apart so that tests can check where it was split.
struct Control {
  bool stalled = false;
  bool timedOut = false;
  bool armedAtStatus = false;  // a packet was still offered when the status stage began
  std::vector<uint8_t> data;
  std::vector<size_t> packets;  // data-stage packets, or the status packet of a no-data request
};

Handshake inPacket(Control &c, uint8_t n)
{
  std::vector<uint8_t> packet;
  const Handshake h = retry([&] { return port().in(n, packet); });
  if (h == Handshake::Ack) {
    c.packets.push_back(packet.size());
    c.data.insert(c.data.end(), packet.begin(), packet.end());
  }
  // Both flags are only ever added to, so a stall or timeout in one packet survives later packets
  // of the same transfer.
  c.stalled |= h == Handshake::Stall;
  c.timedOut |= h == Handshake::Nak;
  return h;
}

// Device-to-host: data packets until a short one or wLength bytes, then the status packet.
// A request with wLength 0 has no data stage: the device sends the status packet.
Control controlRead(const Setup &setup)
{
  Control c;
  port().setup(setup);
  serve();
  const size_t length = lengthOf(setup);
  if (length == 0) {
    inPacket(c, 0);
    return c;
  }
  // Three things end the data stage: a packet not acknowledged, a short packet, or wLength
  // reached. The order of the tests matters, since packets.back() needs the entry that an Ack has
  // just added. For 128 bytes with wLength 300 the loop takes 64, 64 and 0.
  while (inPacket(c, 0) == Handshake::Ack && c.packets.back() == 64 && c.data.size() < length) {}
  if (c.stalled || c.timedOut) return c;
  // Sampled before the status packet goes out, because the stage change itself may alter what is
  // armed.
  c.armedAtStatus = packetArmed(0);
  // The host closes a read with an empty OUT packet.
  const Handshake status = retry([] { return port().out(0, {}); });
  c.stalled |= status == Handshake::Stall;
  return c;
}

// Bits of bmRequestType, combined with OR: 0x80 | 0x40 is a vendor request to the host.
constexpr uint8_t TO_HOST = 0x80, VENDOR = 0x40, TO_ENDPOINT = 0x02;

// What a host restarts after its own requests succeed: every pipe at SET_CONFIGURATION, one
// at CLEAR_FEATURE(ENDPOINT_HALT).
void restartPipes(const Setup &setup)
{
  if (setup[0] == 0 && setup[1] == 9) port().resetToggles();
  // The low nibble of wIndex is the endpoint number, so 0x82 restarts pipe 2. If the host side
  // were not restarted with the device, the next packet would count as a toggle error in TearDown.
  if (setup[0] == TO_ENDPOINT && setup[1] == 1 && setup[2] == 0) port().resetToggle(setup[4] & 0x0F);
}

// Host-to-device: the data packets, then the device's status packet.
Control controlWrite(const Setup &setup, const std::vector<uint8_t> &data = {})
{
  Control c;
  port().setup(setup);
  serve();
  // Splits at 64 bytes: 100 bytes go out as 64 and 36. Without data the loop is skipped and the
  // status packet follows directly.
  for (size_t at = 0; at < data.size(); at += 64) {
    const std::vector<uint8_t> chunk(data.begin() + at, data.begin() + std::min(at + 64, data.size()));
    const Handshake h = retry([&] { return port().out(0, chunk); });
    if (h != Handshake::Ack) {
      c.stalled = h == Handshake::Stall;
      return c;
    }
  }
  // A refusal can also appear here, after the data was acknowledged, and inPacket then records the
  // stall. The pipes are restarted only on an Ack, since a refused request leaves the toggles of
  // the device alone.
  if (inPacket(c, 0) == Handshake::Ack) restartPipes(setup);
  return c;
}

class UsbCore : public testing::Test {
protected:
  void SetUp() override
  {
    // Comes first because all following steps act on the current port.
    newPort();
    vendorHandler = patternReply;
    configurationChanges.clear();
    // Done before the bus is connected, so the driver has its descriptors when the first request
    // arrives.
    USBDDriver_Initialize(&driver, &descriptors, nullptr);
    USBD_Init();
    USBD_Connect();
    // The reset is only signalled here; the device reaches the default state when serve runs its
    // interrupt.
    port().busReset();
    serve();
    ASSERT_EQ(USBD_GetState(), USBD_DEVSTATE_DEFAULT);
  }

  // Applies to each test of the fixture, so a toggle mistake fails even a test that looks only at
  // data.
  void TearDown() override { EXPECT_EQ(port().toggleErrors, 0u) << "IN packets with the wrong data toggle"; }

  static void configure()
  {
    // Gives address 5, then selects configuration 1, in the order a host uses. A failed assertion
    // leaves only this helper, not the test that called it.
    ASSERT_FALSE(controlWrite(setupOf(0, 5, 5, 0, 0)).stalled);
    ASSERT_FALSE(controlWrite(setupOf(0, 9, 1, 0, 0)).stalled);
    ASSERT_EQ(USBD_GetState(), USBD_DEVSTATE_CONFIGURED);
  }
};

// --- control transfers ---

struct ReadCase {
  // The reply length travels in wValue, where patternReply picks it up, and the other number is
  // wLength.
  uint16_t reply, length;
  std::vector<size_t> packets;
};

TEST_F(UsbCore, ControlReadEndsWithShortPacketOrAtWLength)
{
  // The deciding rows are replies that fill whole packets. 64 bytes with wLength 300 need an empty
  // packet to mark the end, but 64 with wLength 64 must not send one. In the rows with wLength 0,
  // the single 0 is the status packet.
  const ReadCase cases[] = {
      {0, 0, {0}},          {0, 300, {0}},
      {8, 8, {8}},          {8, 300, {8}},
      {57, 57, {57}},       {57, 300, {57}},
      {64, 64, {64}},       {64, 300, {64, 0}},
      {75, 75, {64, 11}},   {75, 300, {64, 11}},
      {128, 128, {64, 64}}, {128, 300, {64, 64, 0}},
      {192, 192, {64, 64, 64}}, {192, 300, {64, 64, 64, 0}},
      {267, 267, {64, 64, 64, 64, 11}}, {267, 300, {64, 64, 64, 64, 11}},
      // replies longer than wLength are cut to it
      {267, 256, {64, 64, 64, 64}}, {75, 64, {64}}, {57, 8, {8}},
  };
  // run back to back: a packet left armed by one transfer would corrupt the next
  for (const ReadCase &c : cases) {
    SCOPED_TRACE(testing::Message() << "reply " << c.reply << " wLength " << c.length);
    const Control r = controlRead(setupOf(TO_HOST | VENDOR, 1, c.reply, 0, c.length));
    EXPECT_FALSE(r.stalled);
    EXPECT_FALSE(r.timedOut);
    EXPECT_EQ(r.packets, c.packets);
    EXPECT_EQ(r.data, patternPrefix(std::min(c.reply, c.length)));
    EXPECT_FALSE(r.armedAtStatus) << "a packet beyond the data stage";
    // Checked again after the status stage, since the next row runs on the same port.
    EXPECT_FALSE(packetArmed(0));
  }
}

struct CutCase {
  const char *name;
  Setup setup;
  std::vector<uint8_t> reply;
};

TEST_F(UsbCore, StandardRepliesAreCutToWLength)
{
  const std::vector<uint8_t> device(DEVICE_DESCRIPTOR, DEVICE_DESCRIPTOR + 18);
  const std::vector<uint8_t> block(CONFIGURATION_BLOCK, CONFIGURATION_BLOCK + 39);
  // These run in the default state, so the configuration value is 0. It has only one byte, which
  // is why wLength 4 still returns one byte. The 39-byte block is cut to 9 in one row and sent
  // whole, as a short packet, in the other.
  const CutCase cases[] = {
      {"device status, wLength 1", setupOf(TO_HOST, 0, 0, 0, 1), {0}},
      {"endpoint status, wLength 1", setupOf(TO_HOST | TO_ENDPOINT, 0, 0, 0, 1), {0}},
      {"configuration, wLength 0", setupOf(TO_HOST, 8, 0, 0, 0), {}},
      {"configuration, wLength 4", setupOf(TO_HOST, 8, 0, 0, 4), {0}},
      {"device descriptor, wLength 8", setupOf(TO_HOST, 6, 0x0100, 0, 8), {device.begin(), device.begin() + 8}},
      {"device descriptor, wLength 64", setupOf(TO_HOST, 6, 0x0100, 0, 64), device},
      {"configuration block, wLength 9", setupOf(TO_HOST, 6, 0x0200, 0, 9), {block.begin(), block.begin() + 9}},
      {"configuration block, wLength 255", setupOf(TO_HOST, 6, 0x0200, 0, 255), block},
  };
  for (const CutCase &c : cases) {
    SCOPED_TRACE(c.name);
    const Control r = controlRead(c.setup);
    EXPECT_FALSE(r.stalled);
    EXPECT_EQ(r.data, c.reply);
    EXPECT_FALSE(packetArmed(0));
  }
}

TEST_F(UsbCore, GetDescriptorTrace)
{
  testing::internal::CaptureStdout();
  controlRead(setupOf(TO_HOST, 6, 0x0100, 0, 64));
  // Empties the stdio buffer first; otherwise text still held there would be missing from the
  // captured string.
  std::fflush(stdout);
  // One trace line per interrupt: the setup packet, the 18 bytes sent in one packet, and the
  // status packet of the host. The texts are compared exactly, line ends included.
  EXPECT_EQ(testing::internal::GetCapturedStdout(),
            "Hlr Ept0 Stp Std gDesc FS Dev Write0(18) \n\r"
            "Hlr Ept0 Wr 18 EoT \n\r"
            "Hlr Ept0 Rd Ack \n\r");
}

TEST_F(UsbCore, DirectionBitFollowsEachRequest)
{
  ASSERT_FALSE(controlRead(setupOf(TO_HOST, 6, 0x0100, 0, 64)).stalled);
  // Set by the read and expected to be cleared by the following request without data. A bit left
  // over would give that request the wrong direction.
  EXPECT_NE(port().csr(0) & UDP_CSR_DIR, 0u);
  ASSERT_FALSE(controlWrite(setupOf(0, 5, 7, 0, 0)).stalled);
  EXPECT_EQ(port().csr(0) & UDP_CSR_DIR, 0u);
}

TEST_F(UsbCore, SetupEndsPendingControlReadAsAborted)
{
  Completion completion;
  vendorHandler = [&](const USBGenericRequest *) {
    // Two packets long, so taking just one leaves the write half done: 64 bytes transferred and 64
    // remaining.
    USBD_Write(0, pattern.data(), 128, recordCompletion, &completion);
  };
  port().setup(setupOf(TO_HOST | VENDOR, 1, 0, 0, 128));
  serve();
  Control first;
  ASSERT_EQ(inPacket(first, 0), Handshake::Ack);
  // the host gives up and starts the next request; the reply's second half must not answer it
  const Control next = controlRead(setupOf(TO_HOST, 6, 0x0100, 0, 64));
  // The new setup packet must end the old write exactly once, and the counts must describe only
  // what the host acknowledged.
  EXPECT_EQ(completion.calls, 1);
  EXPECT_EQ(completion.status, USBD_RESULT_ABORTED);
  EXPECT_EQ(completion.transferred, 64u);
  EXPECT_EQ(completion.remaining, 64u);
  EXPECT_EQ(next.data, std::vector<uint8_t>(DEVICE_DESCRIPTOR, DEVICE_DESCRIPTOR + 18));
}

// --- unexpected data and refused requests ---

TEST_F(UsbCore, DataStageOfANoDataAnswerIsStalled)
{
  // the device answers the vendor OUT request with its status packet without reading the
  // data stage: the request is refused with a stall
  const Control write = controlWrite(setupOf(VENDOR, 2, 0, 0, 4), {1, 2, 3, 4});
  EXPECT_TRUE(write.stalled);
  // Bit 0 of the mask belongs to endpoint 0. With it off, later requests would go unserved, so the
  // refusal must not leave it cleared.
  EXPECT_NE(port().reg(qn48sim::Udp::IMR) & 1u, 0u) << "endpoint 0 interrupt left disabled";
  EXPECT_FALSE(packetArmed(0));
  const Control read = controlRead(setupOf(TO_HOST, 6, 0x0100, 0, 18));
  EXPECT_FALSE(read.stalled);
  EXPECT_EQ(read.data, std::vector<uint8_t>(DEVICE_DESCRIPTOR, DEVICE_DESCRIPTOR + 18));
}

TEST_F(UsbCore, ControlWriteDataStageReadThenStatus)
{
  std::vector<uint8_t> received(100);
  Completion read;
  // The status packet is started from the completion of the read, so it cannot go out before the
  // whole data stage has arrived.
  read.then = [] { USBD_Write(0, nullptr, 0, nullptr, nullptr); };
  vendorHandler = [&](const USBGenericRequest *request) {
    USBD_Read(0, received.data(), USBGenericRequest_GetLength(request), recordCompletion, &read);
  };
  // 4 bytes fit one short packet; 100 bytes need 64 and 36.
  for (size_t length : {4u, 100u}) {
    SCOPED_TRACE(length);
    const std::vector<uint8_t> data = patternPrefix(length);
    const Control write = controlWrite(setupOf(VENDOR, 2, 0, 0, length), data);
    EXPECT_FALSE(write.stalled);
    EXPECT_EQ(write.packets, std::vector<size_t>{0});  // the status packet
    EXPECT_EQ(read.status, USBD_RESULT_SUCCESS);
    EXPECT_EQ(read.transferred, length);
    EXPECT_TRUE(std::equal(data.begin(), data.end(), received.begin()));
  }
}

TEST_F(UsbCore, SetupEndsPendingControlWriteBesideItsData)
{
  std::vector<uint8_t> received(100, 0xEE);
  Completion read;
  vendorHandler = [&](const USBGenericRequest *request) {
    USBD_Read(0, received.data(), USBGenericRequest_GetLength(request), recordCompletion, &read);
  };
  port().setup(setupOf(VENDOR, 2, 0, 0, 100));
  // Lets the handler start the 100-byte read before any data arrives.
  serve();
  // the first data packet and a new setup packet arrive before the port is served
  ASSERT_EQ(port().out(0, patternPrefix(64)), Handshake::Ack);
  // Its setup packet joins the data packet that is still waiting, so one interrupt finds both. The
  // core has to abort the old read and still answer the new request.
  const Control next = controlRead(setupOf(TO_HOST, 6, 0x0100, 0, 18));
  EXPECT_EQ(read.calls, 1);
  EXPECT_EQ(read.status, USBD_RESULT_ABORTED);
  EXPECT_FALSE(next.stalled);
  EXPECT_EQ(next.data, std::vector<uint8_t>(DEVICE_DESCRIPTOR, DEVICE_DESCRIPTOR + 18));
}

TEST_F(UsbCore, OutDataWithoutPendingReadIsStalled)
{
  ASSERT_FALSE(controlRead(setupOf(TO_HOST, 6, 0x0100, 0, 18)).stalled);
  // The port accepts the packet before the core has seen it, hence the Ack. The refusal only
  // becomes visible once serve has run and the next token is stalled.
  ASSERT_EQ(port().out(0, {1, 2, 3}), Handshake::Ack);
  serve();
  std::vector<uint8_t> packet;
  EXPECT_EQ(port().in(0, packet), Handshake::Stall);
  // Serves the interrupt for the stall just sent, after which endpoint 0 must be ready for a new
  // request.
  serve();
  EXPECT_NE(port().reg(qn48sim::Udp::IMR) & 1u, 0u);
  const Control read = controlRead(setupOf(TO_HOST, 6, 0x0100, 0, 18));
  EXPECT_FALSE(read.stalled);
  EXPECT_EQ(read.data.size(), 18u);
}

struct RefusedCase {
  const char *name;
  Setup setup;
};

TEST_F(UsbCore, RefusedRequestsStallAndChangeNothing)
{
  // The rows run one after another on the same port in the default state, so a side effect of one
  // would also show in the checks of the next.
  const RefusedCase cases[] = {
      {"SET_ADDRESS announcing data", setupOf(0, 5, 5, 0, 1)},
      {"SET_CONFIGURATION announcing data", setupOf(0, 9, 1, 0, 2)},
      {"SET_FEATURE announcing data", setupOf(0, 3, 1, 0, 1)},
      {"CLEAR_FEATURE announcing data", setupOf(TO_ENDPOINT, 1, 0, 0x81, 2)},
      {"SET_INTERFACE announcing data", setupOf(1, 11, 0, 0, 1)},
      {"SET_CONFIGURATION of a configuration the device lacks", setupOf(0, 9, 2, 0, 0)},
      {"ENDPOINT_HALT with the device as recipient", setupOf(0, 3, 0, 0x02, 0)},
      {"DEVICE_REMOTE_WAKEUP with an endpoint as recipient", setupOf(TO_ENDPOINT, 3, 1, 0, 0)},
      {"SET_FEATURE of endpoint 6", setupOf(TO_ENDPOINT, 3, 0, 0x06, 0)},
      {"GET_STATUS of endpoint 6", setupOf(TO_HOST | TO_ENDPOINT, 0, 0, 0x86, 2)},
      {"GET_INTERFACE without alternate settings", setupOf(TO_HOST | 1, 10, 0, 0, 1)},
      {"GET_DESCRIPTOR of a string", setupOf(TO_HOST, 6, 0x0300, 0, 255)},
      {"SET_DESCRIPTOR", setupOf(0, 7, 0x0100, 0, 0)},
  };
  for (const RefusedCase &c : cases) {
    SCOPED_TRACE(c.name);
    const uint16_t length = lengthOf(c.setup);
    // Picks the transfer by the direction bit. A write sends as many zero bytes as it announced,
    // so the device meets the data stage it has to refuse.
    const Control r = (c.setup[0] & TO_HOST) ? controlRead(c.setup)
                                             : controlWrite(c.setup, std::vector<uint8_t>(length, 0));
    EXPECT_TRUE(r.stalled);
    EXPECT_EQ(USBD_GetState(), USBD_DEVSTATE_DEFAULT);
    // The enable bit alone means address 0, as it was after the reset.
    EXPECT_EQ(port().reg(qn48sim::Udp::FADDR), qn48sim::Udp::FEN) << "address written";
    EXPECT_EQ(USBDDriver_IsRemoteWakeUpEnabled(&driver), 0);
    // Endpoint 2 is the one named in the halt request addressed to the device, which must not be
    // halted by it.
    EXPECT_EQ(USBD_IsHalted(2), 0);
    EXPECT_TRUE(configurationChanges.empty());
  }
  // and endpoint 0 still answers
  EXPECT_EQ(controlRead(setupOf(TO_HOST, 0, 0, 0, 2)).data, (std::vector<uint8_t>{0, 0}));
}

// The address is written once its status packet has gone, before that interrupt's
// traces; a bus reset before then drops it, so no later packet sent applies it.
TEST_F(UsbCore, AddressTakesEffectWithItsStatusPacketOnly)
{
  port().setup(setupOf(0, 5, 5, 0, 0));
  serve();
  // The host still fetches the status packet at the old address, so switching any earlier would
  // lose it.
  EXPECT_EQ(port().reg(qn48sim::Udp::FADDR), qn48sim::Udp::FEN) << "before the status stage";
  Control status;
  EXPECT_EQ(inPacket(status, 0), Handshake::Ack);
  EXPECT_EQ(port().reg(qn48sim::Udp::FADDR), qn48sim::Udp::FEN | 5u);
  EXPECT_EQ(USBD_GetState(), USBD_DEVSTATE_ADDRESS);

  // This time the status packet is armed but never fetched: the bus reset comes first, and the
  // pending address 7 must go with it.
  port().setup(setupOf(0, 5, 7, 0, 0));
  serve();
  port().busReset();
  serve();
  EXPECT_EQ(USBD_GetState(), USBD_DEVSTATE_DEFAULT);
  // Sends a packet on endpoint 0. If the action tied to the dropped status packet were still
  // pending, it would run now and write the address.
  EXPECT_EQ(controlRead(setupOf(TO_HOST, 0, 0, 0, 2)).data, (std::vector<uint8_t>{0, 0}));
  EXPECT_EQ(port().reg(qn48sim::Udp::FADDR), qn48sim::Udp::FEN) << "the dropped address applied";
}

// --- endpoints of the configuration ---

TEST_F(UsbCore, HaltCallbackMayClearTheHalt)
{
  configure();
  uint8_t buffer[64];
  Completion completion;
  // Called from inside USBD_Halt, as the pending read is aborted. The halt must already be in
  // place then: if it were set after the callback, the endpoint would end up halted again.
  completion.then = [] { USBD_Unhalt(1); };
  ASSERT_EQ(USBD_Read(1, buffer, sizeof buffer, recordCompletion, &completion), 0);
  USBD_Halt(1);
  EXPECT_EQ(completion.status, USBD_RESULT_ABORTED);
  EXPECT_EQ(USBD_IsHalted(1), 0);
  // A result of 0 means that the read was accepted, so the endpoint is usable again.
  EXPECT_EQ(USBD_Read(1, buffer, sizeof buffer, nullptr, nullptr), 0);
}

TEST_F(UsbCore, ReconfigurationCallbackMayStartTheNextRead)
{
  configure();
  uint8_t buffer[64] = {};
  Completion restarted;
  Completion reset;
  // Starts a read while the endpoints are still being reconfigured. The new read must survive the
  // rest of that work and not be ended along with the old one.
  reset.then = [&] { USBD_Read(1, buffer, sizeof buffer, recordCompletion, &restarted); };
  ASSERT_EQ(USBD_Read(1, buffer, sizeof buffer, recordCompletion, &reset), 0);
  // Selecting configuration 1 again resets the endpoints, which ends the first read.
  ASSERT_FALSE(controlWrite(setupOf(0, 9, 1, 0, 0)).stalled);
  EXPECT_EQ(reset.status, USBD_RESULT_RESET);
  ASSERT_EQ(retry([] { return port().out(1, {7, 8, 9}); }), Handshake::Ack);
  EXPECT_EQ(restarted.calls, 1);
  EXPECT_EQ(restarted.status, USBD_RESULT_SUCCESS);
  // Three bytes are fewer than a full packet, so they complete the 64-byte read.
  EXPECT_EQ(restarted.transferred, 3u);
  EXPECT_EQ(buffer[2], 9);
}

struct UnhaltCase {
  uint8_t endpoint;
  uint32_t size;
  std::vector<size_t> packets;
};

TEST_F(UsbCore, UnhaltOfABusyEndpointKeepsItsWrite)
{
  configure();
  // Endpoint 3 has one bank and splits 100 bytes into 64 and 36. Endpoint 2 has two banks, so two
  // packets of its 150 bytes (64, 64, 22) can be loaded when the toggle is reset. In both, each
  // packet must still go out once and in order.
  for (const UnhaltCase &c : {UnhaltCase{3, 100, {64, 36}}, UnhaltCase{2, 150, {64, 64, 22}}}) {
    SCOPED_TRACE(testing::Message() << "endpoint " << int(c.endpoint));
    Completion completion;
    ASSERT_EQ(USBD_Write(c.endpoint, pattern.data(), c.size, recordCompletion, &completion), 0);
    const unsigned resets = port().resets[c.endpoint];
    // CLEAR_FEATURE(ENDPOINT_HALT) of an endpoint that is not halted, on both sides
    port().resetToggle(c.endpoint);
    USBD_Unhalt(c.endpoint);
    EXPECT_EQ(port().resets[c.endpoint], resets + 1) << "data toggle not reset";
    Control in;
    // Stops at the completion or at the first packet not acknowledged, so a lost packet fails the
    // checks below instead of looping.
    while (completion.calls == 0 && inPacket(in, c.endpoint) == Handshake::Ack) {}
    EXPECT_EQ(in.packets, c.packets);
    EXPECT_EQ(in.data, patternPrefix(c.size));
    EXPECT_EQ(completion.status, USBD_RESULT_SUCCESS);
    EXPECT_EQ(completion.transferred, c.size);
    EXPECT_EQ(completion.remaining, 0u);
  }
}

TEST_F(UsbCore, HaltStaysUntilClearFeature)
{
  configure();
  ASSERT_FALSE(controlWrite(setupOf(TO_ENDPOINT, 3, 0, 0x82, 0)).stalled);
  EXPECT_EQ(USBD_IsHalted(2), 1);
  std::vector<uint8_t> packet;
  // Asks twice with the interrupt served in between, since handling a sent stall must not lift the
  // halt.
  for (int i = 0; i < 2; ++i) {
    EXPECT_EQ(port().in(2, packet), Handshake::Stall);
    serve();
  }
  // The halt is bit 0 of the endpoint status, hence 1, 0.
  EXPECT_EQ(controlRead(setupOf(TO_HOST | TO_ENDPOINT, 0, 0, 0x82, 2)).data,
            (std::vector<uint8_t>{1, 0}));
  const unsigned resets = port().resets[2];
  ASSERT_FALSE(controlWrite(setupOf(TO_ENDPOINT, 1, 0, 0x82, 0)).stalled);
  EXPECT_EQ(USBD_IsHalted(2), 0);
  EXPECT_EQ(port().resets[2], resets + 1);
  // Besides the state kept by the core, the port must have stopped stalling too.
  EXPECT_EQ(port().csr(2) & UDP_CSR_FORCESTALL, 0u);
  ASSERT_EQ(USBD_Write(2, pattern.data(), 5, nullptr, nullptr), 0);
  // No retry is needed: the write loads the packet at once.
  EXPECT_EQ(port().in(2, packet), Handshake::Ack);
  EXPECT_EQ(packet, patternPrefix(5));
}

TEST_F(UsbCore, ReconfigurationClearsAHalt)
{
  configure();
  // Halted by the device itself, without a host request. Selecting the configuration that is
  // already active must still clear it.
  USBD_Halt(3);
  ASSERT_FALSE(controlWrite(setupOf(0, 9, 1, 0, 0)).stalled);
  EXPECT_EQ(USBD_IsHalted(3), 0);
  ASSERT_EQ(USBD_Write(3, pattern.data(), 3, nullptr, nullptr), 0);
  std::vector<uint8_t> packet;
  EXPECT_EQ(port().in(3, packet), Handshake::Ack);
  EXPECT_EQ(packet, patternPrefix(3));
}

// --- suspend ---

// Woken by the host's resume, or by the reset a host gives a device that came back.
TEST_F(UsbCore, DisconnectWhileSuspendedLeavesNoConfigurationToResumeInto)
{
  for (bool disconnect : {false, true}) {
    SCOPED_TRACE(disconnect ? "disconnected while suspended" : "suspended only");
    // Gives each round a new port and a device in the default state. The first round repeats what
    // the fixture has just done.
    SetUp();
    configure();
    port().idle(PortBench::SUSPEND_IDLE);
    serve();
    ASSERT_EQ(USBD_GetState(), USBD_DEVSTATE_SUSPENDED);
    if (disconnect) {
      // Leaving and rejoining the bus while suspended must discard the remembered configured
      // state; the wake-up that follows would otherwise restore it.
      USBD_Disconnect();
      USBD_Connect();
      port().signalReset(true);
    } else {
      port().signalResume(true);
    }
    serve();
    // A plain resume returns to the configured state. After a disconnect the device is only
    // powered, and the transceiver is expected to stay disabled.
    EXPECT_EQ(USBD_GetState(), disconnect ? USBD_DEVSTATE_POWERED : USBD_DEVSTATE_CONFIGURED);
    EXPECT_EQ((port().reg(qn48sim::Udp::TXVC) & UDP_TXVC_TXVDIS) != 0, disconnect) << "transceiver";
  }
}

}  // namespace
