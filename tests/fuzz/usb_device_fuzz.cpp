// The USB device core, compiled unchanged, on the simulator's model of the device port (the
// bench of tests/unit/fake_registers), driven by a host whose events come from the fuzz
// input. The device is usbenum's: one configuration with one interface and no endpoint; its
// requests go to the standard-request driver, except vendor requests, which read their data
// stage into a buffer of exactly wLength or answer with wValue bytes, so that reads on
// endpoint 0 are pending too.
//
// The input is a sequence of events, each one byte and its operands:
//   byte & 7   0 bus reset (the wake-up at its start served during it), 1 setup packet (8
//              bytes follow), 2 OUT packet on endpoint 0 (a length byte, modulo 65, and the
//              bytes), 3 IN token on endpoint 0, 4 an idle bus (a suspend), 5 end of resume
//              signalling, 6 start of resume signalling, 7 no event;
//   bit 7      the port interrupt is not served after the event, so the next one arrives
//              beside it.
// The host keeps the data toggles of endpoint 0; a suspended bus is resumed before the next
// token and the device served in its recovery time, as a host does.
// Checked throughout: no sanitizer error (the driver's records and the requests' buffers
// are bounded), no access to a register the port lacks, no IN packet above 64 bytes and no
// control reply longer than its wLength (none for a host-to-device request); after each
// served event the port interrupt is down and endpoint 0 is an enabled control endpoint with
// its interrupt on; at the end a new GET_DESCRIPTOR still gets the device descriptor.
// The core's trace goes to stdout; run with -close_fd_mask=1 to silence it.
#include <array>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <iterator>
#include <memory>
#include <vector>

#include "boards/qn48vx220-dev/qn48vx220.h"
#include "usb/common/core/USBGenericRequest.h"
#include "usb/device/core/USBD.h"
#include "usb/device/core/USBDCallbacks.h"
#include "usb/device/core/USBDDriver.h"
#include "usb/device/core/USBDDriverCallbacks.h"
#include "usb_port_bench.h"

namespace {

[[noreturn]] void fail(const char *what)
{
  std::fprintf(stderr, "\ncheck failed: %s\n", what);
  std::abort();
}

void check(bool condition, const char *what)
{
  if (!condition) fail(what);
}

}  // namespace

void port_model_fault(const char *what) { fail(what); }

// --- the device ---

namespace {

constexpr uint8_t DEVICE_DESCRIPTOR[18] = {18, 1, 0x00, 0x02, 0, 0, 0, 64, 0xEB, 0x03,
                                           0x01, 0x00, 0x01, 0x00, 0, 0, 0, 1};
constexpr uint8_t CONFIGURATION_BLOCK[18] = {9, 2, 18, 0, 1, 1, 0, 0xC0, 0x32,
                                             9, 4, 0, 0, 0, 0, 0, 0, 0};

const USBDDriverDescriptors descriptors = {
    reinterpret_cast<const USBDeviceDescriptor *>(DEVICE_DESCRIPTOR),
    reinterpret_cast<const USBConfigurationDescriptor *>(CONFIGURATION_BLOCK),
    nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, 0};

USBDDriver driver;

// A vendor transfer: its completion comes at most once, with no more than its size.
struct VendorTransfer {
  uint32_t size;
  bool ended;
};
std::deque<VendorTransfer> vendorTransfers;
// The buffer of the current vendor request, replaced by the next one: a transfer that
// outlived its request would use freed memory.
std::unique_ptr<uint8_t[]> vendorBuffer;

VendorTransfer *startVendorTransfer(uint32_t size)
{
  vendorBuffer = std::make_unique<uint8_t[]>(size);
  for (uint32_t i = 0; i < size; ++i) vendorBuffer[i] = static_cast<uint8_t>(i);
  vendorTransfers.push_back({size, false});
  return &vendorTransfers.back();
}

void vendorEnded(void *argument, uint8_t, uint32_t transferred, uint32_t)
{
  auto *t = static_cast<VendorTransfer *>(argument);
  check(!t->ended, "a transfer completed twice");
  check(transferred <= t->size, "a transfer moved more than its size");
  t->ended = true;
}

void vendorReadEnded(void *argument, uint8_t status, uint32_t transferred, uint32_t remaining)
{
  vendorEnded(argument, status, transferred, remaining);
  if (status == USBD_RESULT_SUCCESS) USBD_Write(0, nullptr, 0, nullptr, nullptr);
}

void vendorRequest(const USBGenericRequest *request)
{
  const uint16_t length = USBGenericRequest_GetLength(request);
  if (USBGenericRequest_GetDirection(request) == USBGenericRequest_IN) {
    const uint16_t reply = USBGenericRequest_GetValue(request);
    VendorTransfer *t = startVendorTransfer(reply);
    USBD_Write(0, vendorBuffer.get(), reply, vendorEnded, t);
  } else if (length != 0) {
    VendorTransfer *t = startVendorTransfer(length);
    USBD_Read(0, vendorBuffer.get(), length, vendorReadEnded, t);
  } else {
    USBD_Write(0, nullptr, 0, nullptr, nullptr);
  }
}

}  // namespace

extern "C" {
void USBDCallbacks_Initialized(void) {}
void USBDCallbacks_Reset(void) {}
void USBDCallbacks_Suspended(void) {}
void USBDCallbacks_Resumed(void) {}
void USBDCallbacks_RequestReceived(const USBGenericRequest *request)
{
  if (USBGenericRequest_GetType(request) == USBGenericRequest_VENDOR) {
    vendorRequest(request);
  } else {
    USBDDriver_RequestHandler(&driver, request);
  }
}
void USBDDriverCallbacks_ConfigurationChanged(uint8_t) {}
void USBDDriverCallbacks_InterfaceSettingChanged(uint8_t, uint8_t) {}
}

// --- the host ---

namespace {

using Setup = std::array<uint8_t, 8>;

constexpr unsigned CONTROL_PACKET_SIZE = 64;

// What the current control transfer allows the device to send, and what it has sent.
struct Reply {
  uint32_t limit = 0;
  std::vector<uint8_t> data;
};
Reply reply;

// The bytes left of the input.
class Input {
public:
  Input(const uint8_t *data, size_t size) : data_(data), size_(size) {}
  bool empty() const { return size_ == 0; }
  uint8_t next()
  {
    if (size_ == 0) return 0;
    --size_;
    return *data_++;
  }

private:
  const uint8_t *data_;
  size_t size_;
};

// Resume signalling, ended, and the device's recovery time in which its interrupt is served.
void wakeForBusActivity()
{
  const bool suspended = port().udp.bus_suspended();
  if (suspended) port().signalResume(true);
  port().signalResume(false);
  if (suspended) serve();
}

void sendSetup(const Setup &setup)
{
  wakeForBusActivity();
  port().setup(setup);
  const bool deviceToHost = (setup[0] & 0x80) != 0;
  reply = {deviceToHost ? uint32_t(setup[6] | setup[7] << 8) : 0, {}};
}

void sendOut(Input &input)
{
  wakeForBusActivity();
  std::vector<uint8_t> packet(input.next() % (CONTROL_PACKET_SIZE + 1));
  for (uint8_t &byte : packet) byte = input.next();
  port().out(0, packet);
}

Handshake sendIn()
{
  wakeForBusActivity();
  std::vector<uint8_t> packet;
  const Handshake h = port().in(0, packet);
  if (h != Handshake::Ack) return h;
  check(packet.size() <= CONTROL_PACKET_SIZE, "IN packet above the packet size");
  reply.data.insert(reply.data.end(), packet.begin(), packet.end());
  check(reply.data.size() <= reply.limit, "control reply longer than wLength");
  return h;
}


void checkServed()
{
  check(!port().interruptPending(), "port interrupt still raised after serving");
  const uint32_t csr = port().csr(0);
  check((csr & UDP_CSR_EPEDS) != 0 && (csr & UDP_CSR_EPTYPE) == 0,
        "endpoint 0 no longer an enabled control endpoint");
  check((port().reg(qn48sim::Udp::IMR) & 1u) != 0, "endpoint 0 interrupt disabled");
}

void event(Input &input)
{
  const uint8_t code = input.next();
  switch (code & 7) {
  case 0: port().busReset(); break;
  case 1: {
    Setup setup;
    for (uint8_t &byte : setup) byte = input.next();
    sendSetup(setup);
    break;
  }
  case 2: sendOut(input); break;
  case 3: sendIn(); break;
  case 4: port().idle(PortBench::SUSPEND_IDLE); break;
  case 5: port().signalResume(false); break;
  case 6: port().signalResume(true); break;
  default: break;
  }
  if ((code & 0x80) != 0) return;
  serve();
  checkServed();
}

// A token repeated after each NAK, with the interrupt served in between.
template <typename Token> Handshake retry(Token token)
{
  Handshake h = Handshake::Nak;
  for (int attempt = 0; attempt < 4 && h == Handshake::Nak; ++attempt) {
    h = token();
    serve();
  }
  return h;
}

// Whatever came before, endpoint 0 takes a new request and answers it; with endpoint 0
// halted by SET_FEATURE the answer is a stall.
void checkStillAnswers()
{
  wakeForBusActivity();
  serve();
  sendSetup({0x80, USBGenericRequest_GETDESCRIPTOR, 0, USBGenericDescriptor_DEVICE, 0, 0,
             sizeof DEVICE_DESCRIPTOR, 0});
  serve();
  Handshake h;
  do {
    h = retry(sendIn);
  } while (h == Handshake::Ack && reply.data.size() < sizeof DEVICE_DESCRIPTOR);
  if (USBD_IsHalted(0)) {
    check(h == Handshake::Stall, "halted endpoint 0 answered");
    return;
  }
  check(h == Handshake::Ack, "GET_DESCRIPTOR unanswered");
  const std::vector<uint8_t> device(std::begin(DEVICE_DESCRIPTOR), std::end(DEVICE_DESCRIPTOR));
  check(reply.data == device, "GET_DESCRIPTOR answered wrongly");
  check(retry([] { return port().out(0, {}); }) == Handshake::Ack, "status stage refused");
  checkServed();
}

// Power-up: the device connected, woken and reset by the host, in the default state.
void attach()
{
  newPort();
  reply = {};
  vendorTransfers.clear();
  vendorBuffer.reset();
  USBDDriver_Initialize(&driver, &descriptors, nullptr);
  USBD_Init();
  USBD_Connect();
  port().busReset();
  serve();
  check(USBD_GetState() == USBD_DEVSTATE_DEFAULT, "not in the default state after reset");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
  attach();
  Input input(data, size);
  while (!input.empty()) event(input);
  checkStillAnswers();
  return 0;
}
