// The CDC serial driver over stand-ins of the device port: class requests with their data
// stages, the serial-state notification rules, and the line coding's checks.
#include <gtest/gtest.h>

#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

#include "usb/common/cdc/CDCLineCoding.h"
#include "usb/device/cdc-serial/CDCDSerialDriver.h"
#include "usb/device/core/USBD.h"
#include "usb/device/core/USBDDriver.h"

// Carries the stop out of the code under test as an exception, so a test can expect it with
// EXPECT_THROW and go on.
struct Halted : std::runtime_error {
  Halted() : std::runtime_error("TRACE_Halt") {}
};

namespace {

using Bytes = std::vector<std::uint8_t>;

struct Call {
  std::string what;  // "write", "read", "stall", "standard"
  std::uint8_t endpoint;
  Bytes data;
};

std::vector<Call> calls;
// Holds the latest read only; a second USBD_Read before complete() replaces the first.
struct PendingRead {
  std::uint8_t* data = nullptr;
  std::uint32_t size = 0;
  TransferCallback callback = nullptr;
  void* argument = nullptr;
} pendingRead;

}  // namespace

extern "C" {
// Throwing leaves the caller at once, as a halt would. A plain return would let the driver run on
// past its failed check.
void TRACE_Halt(void) { throw Halted(); }
// The bytes are copied during the call, so later changes to the caller's buffer don't alter the
// record. Null data is recorded as an empty packet whatever the size. The callback is never run,
// so the driver sees no write complete.
uint8_t USBD_Write(uint8_t eptnum, const void* data, uint32_t size, TransferCallback, void*) {
  const auto* b = static_cast<const std::uint8_t*>(data);
  calls.push_back({"write", eptnum, b ? Bytes(b, b + size) : Bytes{}});
  return USBD_RESULT_SUCCESS;
}
// Reports success but leaves the buffer untouched; the data and the callback come only when a test
// calls complete().
uint8_t USBD_Read(uint8_t eptnum, void* data, uint32_t size, TransferCallback callback, void* argument) {
  calls.push_back({"read", eptnum, Bytes(size)});
  pendingRead = {static_cast<std::uint8_t*>(data), size, callback, argument};
  return USBD_RESULT_SUCCESS;
}
uint8_t USBD_Stall(uint8_t eptnum) {
  calls.push_back({"stall", eptnum, {}});
  return USBD_RESULT_SUCCESS;
}
void USBD_Init(void) {}
void USBDDriver_Initialize(USBDDriver*, const USBDDriverDescriptors*, uint8_t*) {}
void USBDDriver_RequestHandler(USBDDriver*, const USBGenericRequest* request) {
  calls.push_back({"standard", request->bRequest, {}});
}
}

namespace {

class CdcSerial : public ::testing::Test {
 protected:
  // The calls are cleared last, because setting the state back to 0 can itself send a notification
  // when an earlier test left another state.
  void SetUp() override {
    testing::internal::CaptureStdout();
    CDCDSerialDriver_Initialize();
    CDCDSerialDriver_SetSerialState(0);
    testing::internal::GetCapturedStdout();
    calls.clear();
  }
  std::string handle(std::uint8_t type, std::uint8_t code, std::uint16_t value, std::uint16_t length) {
    USBGenericRequest r{type, code, value, 0, length};
    testing::internal::CaptureStdout();
    CDCDSerialDriver_RequestHandler(&r);
    return testing::internal::GetCapturedStdout();
  }
  // The host's data stage of the pending read: `bytes` arrive, then it ends with `status`.
  void complete(const Bytes& bytes, std::uint8_t status = USBD_RESULT_SUCCESS) {
    // A failed ASSERT leaves only this helper, not the test that called it; here it keeps a null
    // callback from being called.
    ASSERT_NE(pendingRead.callback, nullptr);
    for (std::size_t i = 0; i < bytes.size() && i < pendingRead.size; ++i) pendingRead.data[i] = bytes[i];
    auto got = static_cast<std::uint32_t>(std::min<std::size_t>(bytes.size(), pendingRead.size));
    // The callback gets the bytes transferred and those left over: 5 bytes for a read of 7 give 5
    // and 2. Bytes beyond the read's size are dropped.
    pendingRead.callback(pendingRead.argument, status, got, pendingRead.size - got);
    // With the read forgotten, a second complete() without a new read fails its first check.
    pendingRead = {};
  }
  // Asks the driver for its coding with a class request, as a host would, and takes the data of
  // the last recorded call. It wipes the earlier records, so a reply must be examined before this
  // runs.
  Bytes lineCoding() {
    calls.clear();
    handle(0xA1, 0x21, 0, 7);
    return calls.empty() ? Bytes{} : calls.back().data;
  }
};

// The rate comes first, low byte first: 115200 is 0x0001C200, so 00 C2 01 00. Stop bits, parity
// and data bits follow, one byte each.
const Bytes coding_115200_8n1 = {0x00, 0xC2, 0x01, 0x00, 0, 0, 8};
const Bytes coding_9600_7e1 = {0x80, 0x25, 0x00, 0x00, 0, 2, 7};

TEST_F(CdcSerial, LineCodingTakesOnlyAWholeDataStage) {
  EXPECT_EQ(lineCoding(), coding_115200_8n1);
  struct Case {
    const char* what;
    std::uint16_t length;
    bool read;  // the data stage is read
    Bytes data;
    std::uint8_t status;
    const char* reply;  // "status" (zero-length packet), "stall" or "" (nothing)
    Bytes after;
  };
  // The rows share one driver and build on each other: `after` is what the row's request leaves
  // behind, and the next row starts from it. The failing rows with full data send 115200 while
  // 9600 is stored, so a coding taken by mistake would show.
  const Case cases[] = {
      {"7 bytes", 7, true, coding_9600_7e1, USBD_RESULT_SUCCESS, "status", coding_9600_7e1},
      {"wLength 6", 6, false, {}, 0, "stall", coding_9600_7e1},
      {"wLength 8", 8, false, {}, 0, "stall", coding_9600_7e1},
      {"a short data stage", 7, true, {1, 2, 3, 4, 5}, USBD_RESULT_SUCCESS, "stall", coding_9600_7e1},
      {"an aborted data stage", 7, true, coding_115200_8n1, USBD_RESULT_ABORTED, "", coding_9600_7e1},
      {"a reset endpoint", 7, true, coding_115200_8n1, USBD_RESULT_RESET, "", coding_9600_7e1},
      {"back to 115200", 7, true, coding_115200_8n1, USBD_RESULT_SUCCESS, "status", coding_115200_8n1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    calls.clear();
    EXPECT_EQ(handle(0x21, 0x20, 0, c.length), "NewReq sLineCoding ");
    if (c.read) {
      // The read must be the only call so far: a status packet sent before the data arrived would
      // make it two.
      ASSERT_EQ(calls.size(), 1u);
      EXPECT_EQ(calls[0].what, "read");
      EXPECT_EQ(calls[0].endpoint, 0);
      EXPECT_EQ(calls[0].data.size(), 7u);
      // Drops the read, so that the reply below can only come from the completion. Rows without a
      // read keep their calls, as their stall comes from the request itself.
      calls.clear();
      complete(c.data, c.status);
    }
    std::string reply = calls.empty() ? "" : calls.back().what == "stall" ? "stall" : "status";
    EXPECT_EQ(reply, c.reply);
    if (reply == "status") {
      EXPECT_TRUE(calls.back().data.empty() && calls.back().endpoint == 0);
    }
    EXPECT_EQ(lineCoding(), c.after);
  }
}

TEST_F(CdcSerial, RequestsByTypeAndCode) {
  struct Case {
    std::uint8_t type, code;
    std::uint16_t value;
    std::string console;
    std::string call;
  };
  // For sControlLineState bit 1 of the value is printed first and bit 0 second, so 1 gives (0, 1).
  // The rows 0xC1/0x21 and 0x00/0x20 reuse line coding codes under another type, which shows that
  // the type decides before the code.
  const Case cases[] = {
      {0x21, 0x22, 3, "NewReq sControlLineState(1, 1) ", "write"},
      {0x21, 0x22, 1, "NewReq sControlLineState(0, 1) ", "write"},
      {0x21, 0x00, 0, "NewReq ", "stall"},
      {0x21, 0x01, 0, "NewReq ", "stall"},
      {0xA1, 0x23, 0, "NewReq ", "stall"},
      {0xC1, 0x21, 0, "NewReq ", "stall"},
      {0x80, 0x06, 0x0100, "NewReq ", "standard"},
      {0x00, 0x20, 0, "NewReq ", "standard"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.type) + "/" + std::to_string(c.code));
    calls.clear();
    EXPECT_EQ(handle(c.type, c.code, c.value, 0), c.console);
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].what, c.call);
  }
}

// Each notification: the SERIAL_STATE header, then the 2 state bytes.
TEST_F(CdcSerial, SerialStateNotificationRules) {
  auto notifications = [] {
    std::vector<Bytes> out;
    for (const Call& c : calls)
      if (c.what == "write" && c.endpoint == 3) out.push_back(c.data);
    return out;
  };
  auto header = [](std::uint8_t low) { return Bytes{0xA1, 0x20, 0, 0, 0, 0, 2, 0, low, 0}; };
  struct Case {
    const char* what;
    std::vector<std::uint16_t> states;
    std::vector<Bytes> sent;
    std::uint16_t stored;
  };
  // Each row starts from the state the row before it stored. The carrier bits stay, so repeating
  // 0x0003 sends nothing. The overrun bit 0x0040 is dropped once sent, so the same value counts as
  // a change again. 0x0013 is 0x0003 with 0x0010: after sending only 0x0003 is kept, and setting
  // that adds no notification.
  const Case cases[] = {
      {"a carrier twice: one", {0x0003, 0x0003}, {header(0x03)}, 0x0003},
      {"an overrun twice: two", {0x0040, 0x0040}, {header(0x40), header(0x40)}, 0x0000},
      {"framing beside the carrier", {0x0013, 0x0003}, {header(0x13)}, 0x0003},
      {"back to nothing", {0x0000}, {header(0x00)}, 0x0000},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    calls.clear();
    for (std::uint16_t s : c.states) CDCDSerialDriver_SetSerialState(s);
    EXPECT_EQ(notifications(), c.sent);
    EXPECT_EQ(CDCDSerialDriver_GetSerialState(), c.stored);
  }
  calls.clear();
  testing::internal::CaptureStdout();
  // 0x0080 is bit 7, the lowest reserved one. The check must stop the driver before it sends
  // anything.
  EXPECT_THROW(CDCDSerialDriver_SetSerialState(0x0080), Halted);
  EXPECT_EQ(testing::internal::GetCapturedStdout(),
            "CDCDSerialDriver_SetSerialState: Bits D7-D15 are reserved for future use\n\r");
  EXPECT_TRUE(notifications().empty());
}

TEST(CdcLineCoding, Checks) {
  struct Case {
    std::uint8_t stop, parity, data;
    const char* message;  // nullptr: accepted
  };
  // 9 and 15 probe the gap between the accepted 8 and 16. In the last row all three values are bad
  // and only the stop bits are reported, so they are checked first.
  const Case cases[] = {
      {0, 0, 8, nullptr},
      {2, 4, 16, nullptr},
      {1, 3, 5, nullptr},
      {3, 0, 8, "CDCLineCoding_Initialize: Invalid stopbits value (3)\n\r"},
      {0, 5, 8, "CDCLineCoding_Initialize: Invalid parity value (5)\n\r"},
      {0, 0, 4, "CDCLineCoding_Initialize: Invalid databits value (4)\n\r"},
      {0, 0, 9, "CDCLineCoding_Initialize: Invalid databits value (9)\n\r"},
      {0, 0, 15, "CDCLineCoding_Initialize: Invalid databits value (15)\n\r"},
      {3, 5, 4, "CDCLineCoding_Initialize: Invalid stopbits value (3)\n\r"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.stop) + " " + std::to_string(c.parity) + " " + std::to_string(c.data));
    CDCLineCoding coding{};
    // Both branches below must fetch this capture, since a second one cannot start while it is
    // open.
    testing::internal::CaptureStdout();
    if (c.message) {
      EXPECT_THROW(CDCLineCoding_Initialize(&coding, 57600, c.stop, c.parity, c.data), Halted);
      EXPECT_EQ(testing::internal::GetCapturedStdout(), c.message);
    } else {
      CDCLineCoding_Initialize(&coding, 57600, c.stop, c.parity, c.data);
      EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
      // Compares the structure's raw bytes: 57600 is 0xE100, so 00 E1 00 00 on a little-endian
      // host.
      const auto* b = reinterpret_cast<const std::uint8_t*>(&coding);
      EXPECT_EQ(Bytes(b, b + 7), (Bytes{0x00, 0xE1, 0x00, 0x00, c.stop, c.parity, c.data}));
    }
  }
}

}  // namespace
