// The mass-storage transport, block commands and logical unit natively, over a fake device
// core and a RAM medium, driven by sequences of host actions: wrappers of any length and
// content, data stages both ways, class resets, halt clears, reconfigurations, class
// requests with any fields and passes of the state machine. Checked: the medium is touched
// only inside the unit; no data phase moves more than its wrapper's length; a valid wrapper
// gets at most one status, with its tag, and exactly one unless a reset or a
// reconfiguration comes first; an invalid one halts both endpoints; and after reset
// recovery a TEST UNIT READY passes.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <vector>

#include "usb/common/core/USBFeatureRequest.h"
#include "usb/device/core/USBD.h"
#include "usb/device/core/USBDCallbacks.h"
#include "usb/device/core/USBDDriver.h"
#include "usb/device/core/USBDDriverCallbacks.h"
#include "usb/device/massstorage/MSDDriver.h"
#include "usb/device/massstorage/MSDLun.h"

namespace {

[[noreturn]] void violation(const char* what) {
  std::fflush(stdout);
  std::fprintf(stderr, "check failed: %s\n", what);
  std::abort();
}

// ---- the fake device core: one transfer per endpoint, halts, the configured state

struct Pending {
  bool active = false, in = false;
  std::uint8_t* data = nullptr;
  std::uint32_t size = 0;
  TransferCallback callback = nullptr;
  void* argument = nullptr;
};
Pending eps[3];
bool halted[3];
bool configured = false;

void end(std::uint8_t ep, std::uint8_t status, std::uint32_t transferred, std::uint32_t remaining) {
  Pending p = eps[ep];
  eps[ep].active = false;
  if (p.active && p.callback) p.callback(p.argument, status, transferred, remaining);
}

// ---- the RAM medium and the unit inside it

constexpr unsigned medium_base = 0x20010000, medium_size = 96 * 512;
constexpr unsigned unit_offset = 16 * 512, unit_blocks = 64, block = 512;
std::vector<std::uint8_t> ram(medium_size);
Media media;
MSDLun lun;
alignas(4) std::uint8_t buffer[block];

void check_unit(unsigned address, unsigned length) {
  const unsigned first = medium_base + unit_offset, last = first + unit_blocks * block;
  if (address < first || address > last || length > last - address) violation("medium touched outside the unit");
}
unsigned char ram_write(Media*, unsigned address, void* data, unsigned length, MediaCallback cb, void* arg) {
  check_unit(address, length);
  std::memcpy(&ram[address - medium_base], data, length);
  if (cb) cb(arg, MediaResult_Success, 0, 0);
  return MediaResult_Success;
}
unsigned char ram_read(Media*, unsigned address, void* data, unsigned length, MediaCallback cb, void* arg) {
  check_unit(address, length);
  std::memcpy(data, &ram[address - medium_base], length);
  if (cb) cb(arg, MediaResult_Success, 0, 0);
  return MediaResult_Success;
}

// ---- what the host knows

struct Host {
  std::deque<std::vector<std::uint8_t>> out;  // OUT transfers not yet taken (NAKed)
  bool outstanding = false;  // a valid wrapper awaits its status
  std::uint32_t tag = 0, length = 0, moved = 0;
  bool invalid = false;  // an invalid wrapper since the last reset
  std::vector<std::uint8_t> csw;  // the last status wrapper read
  unsigned statuses = 0;
};
Host host;

bool is_status(const Pending& p) {
  const auto* d = p.data;
  return p.size == 13 && d != buffer && d != reinterpret_cast<const std::uint8_t*>(lun.inquiryData) &&
         d != reinterpret_cast<const std::uint8_t*>(&lun.requestSenseData) &&
         d != reinterpret_cast<const std::uint8_t*>(&lun.readCapacityData);
}

std::uint32_t le32(const std::uint8_t* b) { return b[0] | b[1] << 8 | b[2] << 16 | std::uint32_t(b[3]) << 24; }

// The device takes the host's oldest OUT transfer into its pending read.
void deliver_out() {
  Pending& p = eps[1];
  if (!p.active || halted[1] || host.out.empty()) return;
  std::vector<std::uint8_t> chunk = std::move(host.out.front());
  host.out.pop_front();
  const std::uint32_t n = std::min<std::uint32_t>(p.size, static_cast<std::uint32_t>(chunk.size()));
  if (n) std::memcpy(p.data, chunk.data(), n);
  const bool wrapper = p.size == sizeof(MSCbw);
  if (wrapper) {
    const bool valid = chunk.size() == 31 && le32(chunk.data()) == 0x43425355;
    if (valid) {
      if (host.outstanding) violation("a valid wrapper got no status before the next one");
      host.outstanding = true;
      host.tag = le32(chunk.data() + 4);
      host.length = le32(chunk.data() + 8);
      host.moved = 0;
    } else {
      host.invalid = true;
    }
  } else {
    host.moved += n;
    if (host.outstanding && host.moved > host.length) violation("OUT data phase beyond the wrapper's length");
  }
  end(1, USBD_RESULT_SUCCESS, n, p.size - n + static_cast<std::uint32_t>(chunk.size() - n));
}

// The host reads what the IN endpoint has.
void read_in() {
  Pending& p = eps[2];
  if (!p.active || halted[2]) return;
  if (is_status(p)) {
    if (!host.outstanding) violation("a status wrapper without a wrapper waiting for it");
    if (le32(p.data + 4) != host.tag) violation("a status wrapper with another wrapper's tag");
    host.outstanding = false;
    host.csw.assign(p.data, p.data + 13);
    ++host.statuses;
  } else {
    host.moved += p.size;
    if (host.outstanding && host.moved > host.length) violation("IN data phase beyond the wrapper's length");
  }
  end(2, USBD_RESULT_SUCCESS, p.size, 0);
}

void request(std::uint8_t type, std::uint8_t code, std::uint16_t value, std::uint16_t index, std::uint16_t length) {
  USBGenericRequest r{type, code, value, index, length};
  USBDCallbacks_RequestReceived(&r);
}

void passes(unsigned n) {
  for (unsigned i = 0; i < n; ++i) {
    MSDDriver_StateMachine();
    deliver_out();
  }
}

void set_configuration() {
  host.out.clear();
  host.outstanding = false;
  host.invalid = false;
  request(0, USBGenericRequest_SETCONFIGURATION, 1, 0, 0);
}

void class_reset() {
  host.out.clear();
  host.outstanding = false;
  host.invalid = false;
  request(0x21, 0xFF, 0, 0, 0);
}

// Reset recovery, then TEST UNIT READY with its own tag must pass.
void recover_and_test() {
  class_reset();
  request(0x02, USBGenericRequest_CLEARFEATURE, 0, 0x82, 0);
  request(0x02, USBGenericRequest_CLEARFEATURE, 0, 0x01, 0);
  std::vector<std::uint8_t> cbw(31, 0);
  const std::uint32_t tag = 0x7E57AB1E;
  std::memcpy(cbw.data(), "USBC", 4);
  std::memcpy(cbw.data() + 4, &tag, 4);
  cbw[14] = 6;
  host.out.push_back(cbw);
  const unsigned before = host.statuses;
  for (int i = 0; i < 40 && host.statuses == before; ++i) {
    passes(1);
    read_in();
  }
  if (host.statuses == before) violation("no status for TEST UNIT READY after reset recovery");
  if (host.csw[12] != 0) violation("TEST UNIT READY after reset recovery did not pass");
}

}  // namespace

// ---- the fake core's interface

extern "C" {

void USBD_ConfigureEndpoint(const USBEndpointDescriptor* d) {
  if (!d) return;
  const std::uint8_t ep = d->bEndpointAddress & 0x0F;
  halted[ep] = false;
  end(ep, USBD_RESULT_RESET, 0, eps[ep].size);
}
std::uint8_t USBD_Write(std::uint8_t ep, const void* data, std::uint32_t size, TransferCallback cb, void* arg) {
  if (ep == 0) return USBD_RESULT_SUCCESS;
  if (ep != 2) violation("a write on an endpoint that is not bulk IN");
  if (!configured || eps[ep].active || halted[ep]) return USBD_RESULT_LOCKED;
  eps[ep] = {true, true, static_cast<std::uint8_t*>(const_cast<void*>(data)), size, cb, arg};
  return USBD_RESULT_SUCCESS;
}
std::uint8_t USBD_Read(std::uint8_t ep, void* data, std::uint32_t size, TransferCallback cb, void* arg) {
  if (ep != 1) violation("a read on an endpoint that is not bulk OUT");
  if (!configured || eps[ep].active || halted[ep]) return USBD_RESULT_LOCKED;
  eps[ep] = {true, false, static_cast<std::uint8_t*>(data), size, cb, arg};
  return USBD_RESULT_SUCCESS;
}
std::uint8_t USBD_Stall(std::uint8_t) { return USBD_RESULT_SUCCESS; }
void USBD_Halt(std::uint8_t ep) {
  if (!configured || halted[ep]) return;
  halted[ep] = true;
  end(ep, USBD_RESULT_ABORTED, 0, eps[ep].size);
}
void USBD_Unhalt(std::uint8_t ep) { halted[ep] = false; }  // a pending transfer stays
std::uint8_t USBD_IsHalted(std::uint8_t ep) { return halted[ep]; }
void USBD_Init(void) {}
std::uint8_t USBD_GetState(void) { return configured ? USBD_DEVSTATE_CONFIGURED : USBD_DEVSTATE_ADDRESS; }

void USBDDriver_Initialize(USBDDriver*, const USBDDriverDescriptors*, std::uint8_t*) {}
void USBDDriver_RequestHandler(USBDDriver*, const USBGenericRequest* r) {
  const std::uint8_t ep = USBGenericRequest_GetIndex(r) & 0x0F;
  if (USBGenericRequest_GetRequest(r) == USBGenericRequest_CLEARFEATURE && ep < 3 &&
      USBFeatureRequest_GetFeatureSelector(r) == USBFeatureRequest_ENDPOINTHALT) {
    USBD_Unhalt(ep);
  } else if (USBGenericRequest_GetRequest(r) == USBGenericRequest_SETCONFIGURATION) {
    configured = true;
    for (std::uint8_t e : {1, 2}) {
      halted[e] = false;
      end(e, USBD_RESULT_RESET, 0, eps[e].size);
    }
    USBDDriverCallbacks_ConfigurationChanged(1);
  }
}

int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  for (auto& e : eps) e = {};
  for (auto& h : halted) h = false;
  configured = false;
  host = {};
  media = Media{ram_write, ram_read, nullptr, nullptr, medium_base, medium_size, {}, nullptr, MediaState_Ready};
  LUN_Init(&lun, &media, buffer, unit_offset, unit_blocks * block, block);
  MSDDriver_Initialize(&lun, 1);
  set_configuration();
  passes(2);

  std::size_t at = 0;
  auto next = [&]() -> std::uint8_t { return at < size ? data[at++] : 0; };
  while (at < size) {
    const std::uint8_t op = next();
    switch (op % 9) {
      case 0:
      case 1: {  // a wrapper: a valid one around a command block, mutated by the input
        std::vector<std::uint8_t> cbw(31, 0);
        std::memcpy(cbw.data(), "USBC", 4);
        for (int i = 4; i < 31; ++i) cbw[i] = next();
        const std::uint8_t shape = next();
        if (shape & 1) cbw[shape >> 1 & 3] ^= 1 << (next() & 7);       // signature off by one bit
        if (shape & 8) cbw.resize(shape & 0x10 ? 30 : 33, 0xAA);         // too short or too long
        cbw[9] = cbw[10] = cbw[11] = 0;                                   // a data length of at most 64 KiB
        if (shape & 0x40) cbw[8] = 0, cbw[9] = next() & 0x03;             // whole blocks
        host.out.push_back(std::move(cbw));
        break;
      }
      case 2: {  // OUT data of any length
        std::vector<std::uint8_t> chunk(next() % 4 == 0 ? 512 : next());
        for (auto& b : chunk) b = next();
        host.out.push_back(std::move(chunk));
        break;
      }
      case 3: read_in(); break;
      case 4: passes(1 + next() % 8); break;
      case 5: class_reset(); break;
      case 6: request(0x02, USBGenericRequest_CLEARFEATURE, 0, next() & 1 ? 0x82 : 0x01, 0); break;
      case 7: set_configuration(); break;
      case 8: {  // a class request with any fields; a well-formed reset is a reset
        const std::uint8_t type = 0xA1 ^ (next() & 0x80), code = next() & 1 ? 0xFE : 0xFF;
        const std::uint16_t value = next() & 1, index = next() & 1, length = next() % 3;
        if (code == 0xFF && value == 0 && index == 0 && length == 0) {
          class_reset();
        } else {
          request(type, code, value, index, length);
        }
        break;
      }
    }
    if (host.invalid) {
      passes(2);
      if (!halted[1] || !halted[2]) violation("an invalid wrapper did not halt both endpoints");
    }
  }
  recover_and_test();
  return 0;
}

}  // extern "C"
