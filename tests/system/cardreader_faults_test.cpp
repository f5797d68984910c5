// cardreader against faulty commands: lengths that do not match, counts beyond the
// buffers, refused rates and clocks, another slot, a message shorter than its header, the
// class and vendor requests; every failure answers with bStatus 0x40 and the slot state.
#include <gtest/gtest.h>

#include "cardreader_session.h"

namespace qn48sim {
namespace {

// Sends the reader messages it must refuse or drop, messages that end on a packet boundary, and
// control requests, then checks that it still works. The fixture powers the card before each test,
// so the slot bits are 0 and a failure reads exactly 0x40. Malformed messages go through raw(),
// which sends the bytes as given and matches the response to their header; command() builds
// well-formed messages and serves as the follow-up that shows the reader, and the card's power,
// unharmed.
constexpr std::uint8_t failed = 0x40;

Bytes le32s(std::uint32_t a, std::uint32_t b) {
  Bytes out;
  for (std::uint32_t v : {a, b})
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
  return out;
}

// Being the session itself, the fixture lets tests call raw(), command() and run_until() directly,
// and each test gets a new simulator.
class CardreaderFaults : public ::testing::Test, public CardreaderSession {
 protected:
  // A fatal failure here keeps the test body from running on a reader that did not start or a card
  // without power.
  void SetUp() override {
    ASSERT_TRUE(start("sdram"));
    ASSERT_TRUE(command(ccid::IccPowerOn, {}, {1, 0, 0}).ok());
  }
};

// Messages whose header and bytes disagree, as one bulk transfer each.
TEST_F(CardreaderFaults, FailuresCarryTheirErrorAndTheSlotState) {
  struct Case {
    const char* what;
    Bytes message;
    std::uint8_t type, error;
    const char* console = nullptr;
  };
  const Bytes tpdu = {0x00, 0x84, 0x00, 0x00, 0x08};
  // bError is the offset of the offending header field: 1 for dwLength, 5 for bSlot, 7 for the
  // first specific byte, and 10 for the first data byte. A length of 262 is one more than a
  // 271-byte message can carry after its header. 0x00500000 kHz times 1000 is 5242880000, beyond
  // 32 bits. 3580 kHz at 4000000 bit/s gives a ratio below 1, cut to 0. In the last case dwLength
  // is right, but P3 announces 9 bytes where 2 follow.
  const Case cases[] = {
      {"XfrBlock of 3 bytes", message(ccid::XfrBlock, 0x10, 3, {0, 0x84, 0}), ccid::DataBlock, 1},
      {"dwLength above the data", message(ccid::XfrBlock, 0x11, 8, tpdu), ccid::DataBlock, 1},
      {"dwLength below the data", message(ccid::XfrBlock, 0x12, 4, tpdu), ccid::DataBlock, 1},
      {"dwLength 262", message(ccid::XfrBlock, 0x13, 262, tpdu), ccid::DataBlock, 1},
      {"Escape with dwLength above the data", message(ccid::Escape, 0x14, 40, {1, 2, 3}), ccid::EscapeResponse, 1},
      {"SetDataRate of 7 bytes", message(ccid::SetDataRateAndClockFrequency, 0x15, 7, Bytes(7, 1)),
       ccid::DataRateAndClockFrequency, 1},
      {"SetDataRate of 9 bytes", message(ccid::SetDataRateAndClockFrequency, 0x16, 9, Bytes(9, 1)),
       ccid::DataRateAndClockFrequency, 1},
      {"clock 0", message(ccid::SetDataRateAndClockFrequency, 0x17, 8, le32s(0, 9600)),
       ccid::DataRateAndClockFrequency, 10},
      {"clock above the master clock", message(ccid::SetDataRateAndClockFrequency, 0x18, 8, le32s(200000, 9600)),
       ccid::DataRateAndClockFrequency, 10},
      {"clock overflowing x 1000", message(ccid::SetDataRateAndClockFrequency, 0x19, 8, le32s(0x00500000, 9600)),
       ccid::DataRateAndClockFrequency, 10},
      {"rate 0", message(ccid::SetDataRateAndClockFrequency, 0x1A, 8, le32s(3580, 0)),
       ccid::DataRateAndClockFrequency, 10},
      {"F/D beyond US_FIDI", message(ccid::SetDataRateAndClockFrequency, 0x1B, 8, le32s(3580, 1)),
       ccid::DataRateAndClockFrequency, 10},
      {"F/D of 0", message(ccid::SetDataRateAndClockFrequency, 0x1C, 8, le32s(3580, 4000000)),
       ccid::DataRateAndClockFrequency, 10},
      {"slot 1", message(ccid::GetSlotStatus, 0x1D, 0, {}, 1), ccid::SlotStatus, 5, "BAD_SLOT_NUMBER\n\r"},
      {"bBWI", CcidMessage{ccid::XfrBlock, 5, 0, 0x1E, {3, 0, 0}, tpdu}.bytes(), ccid::DataBlock, 7, "Bad bBWI\n\r"},
      {"power select 3 V", CcidMessage{ccid::IccPowerOn, 0, 0, 0x1F, {2, 0, 0}, {}}.bytes(), ccid::DataBlock, 7,
       "POWER_NOT_SUPPORTED\n\r"},
      {"P3 beyond the data", message(ccid::XfrBlock, 0x20, 7, {0x00, 0x30, 0x00, 0x00, 0x09, 0x0A, 0x0B}),
       ccid::DataBlock, 10},
  };
  for (const Case& c : cases) {
    std::size_t from = sim.console().size();
    CcidResult r = raw(c.message);
    EXPECT_TRUE(r.ok()) << c.what << ": " << r.describe();
    EXPECT_EQ(r.response.type, c.type) << c.what << ": " << r.describe();
    // Equality also checks the slot bits: a refused command must leave the card present and
    // powered.
    EXPECT_EQ(r.response.status(), failed) << c.what << ": " << r.describe();
    EXPECT_EQ(r.response.error(), c.error) << c.what << ": " << r.describe();
    EXPECT_TRUE(r.response.data.empty()) << c.what << ": " << r.describe();
    if (c.console) {
      EXPECT_NE(since(from).find(c.console), std::string::npos) << c.what << ": " << since(from);
    }
  }
  // Eight challenge bytes and two status words. A refused clock or rate that had still reached the
  // card interface could break this exchange.
  CcidResult after = command(ccid::XfrBlock, {0x00, 0x84, 0x00, 0x00, 0x08});
  EXPECT_EQ(after.response.data.size(), 10u) << "the card still answers: " << after.describe();
}

// A command that fills its last packet ends at 10 + dwLength bytes with or without the
// zero-length packet after it; a response that fills its last packet gets one (the client
// reads into 271 bytes and fails on a response left open).
TEST_F(CardreaderFaults, MessagesOfWholePacketsEndWithOrWithoutAZeroLengthPacket) {
  Bytes data(54);
  // Counting bytes make a lost, repeated or shifted byte visible in the echo.
  for (std::size_t i = 0; i < data.size(); ++i) data[i] = static_cast<std::uint8_t>(i);
  for (bool zlp : {false, true}) {
    CcidResult r = raw(message(ccid::Escape, zlp ? 0x31 : 0x30, 54, data), zlp);
    EXPECT_TRUE(r.ok()) << zlp << ": " << r.describe();
    EXPECT_EQ(r.response.data, data) << zlp;
    // The 10-byte header and 54 data bytes make 64, one full packet, so only the empty packet
    // tells the host that the response is over.
    EXPECT_EQ(r.packets, (std::vector<std::size_t>{64, 0})) << zlp;
    // If the command's own zero-length packet were taken for another message, a stray response
    // would turn up here.
    CcidResult next = command(ccid::GetSlotStatus);
    EXPECT_TRUE(next.ok()) << zlp << ": the next command answered once: " << next.describe();
  }
  // 118 and 10 make 128, two full packets.
  Bytes whole(118, 0x5A);
  CcidResult two = raw(message(ccid::Escape, 0x32, 118, whole));
  EXPECT_EQ(two.response.data, whole) << two.describe();
  EXPECT_EQ(two.packets, (std::vector<std::size_t>{64, 64, 0}));
  // 260 and 10 make 270, four full packets and a last one of 14 bytes, one byte short of the
  // largest message.
  Bytes most(260, 0x33);
  CcidResult big = raw(message(ccid::Escape, 0x33, 260, most));
  EXPECT_EQ(big.response.data, most) << "an echo of 270 bytes goes out whole: " << big.describe();
}

// A message shorter than its header is dropped, never run with a stale header.
TEST_F(CardreaderFaults, AMessageShorterThanItsHeaderIsDropped) {
  std::size_t from = sim.console().size();
  std::optional<UsbStatus> sent;
  // Five bytes that begin like IccPowerOff: completed with header bytes left from the previous
  // command, they would switch the card off. Before `::` the name `ccid` finds the namespace,
  // before `->` the session's client.
  ccid->send_raw({ccid::IccPowerOff, 0, 0, 0, 0}, {}, false, [&](UsbStatus s) { sent = s; });
  ASSERT_TRUE(run_until([&] { return sent.has_value(); }));
  // The transfer's end shows only that the bytes were sent; the reader gets 50 ms more in which a
  // wrongly accepted message would print its "typ=" trace.
  run_for(0.05);
  EXPECT_EQ(since(from).find("typ="), std::string::npos) << since(from);
  CcidResult r = command(ccid::GetSlotStatus);
  EXPECT_TRUE(r.ok()) << r.describe();
  EXPECT_EQ(r.response.status(), 0x00) << "still powered";
}

TEST_F(CardreaderFaults, ClassAndVendorRequests) {
  struct Case {
    const char* what;
    UsbSetup setup;
    UsbStatus status;
    const char* console;
  };
  // In the ABORT request wValue 0x0500 carries slot 0 in its low byte and sequence number 5 in its
  // high byte. The console prints the request in decimal, 0x55 as 85, and the type from bits 5 and
  // 6 of the first byte, which are 2 for 0xC0.
  const Case cases[] = {
      {"ABORT", {0x21, ccid::ABORT, 0x0500, 0, 0}, UsbStatus::Ok, "CCIDGenericRequest_ABORT\n\r"},
      {"GET_CLOCK_FREQUENCIES", {0xA1, ccid::GET_CLOCK_FREQUENCIES, 0, 0, 4}, UsbStatus::Stall, "Not supported\n\r"},
      {"GET_DATA_RATES", {0xA1, ccid::GET_DATA_RATES, 0, 0, 8}, UsbStatus::Stall, "Not supported\n\r"},
      {"class request 0x55", {0x21, 0x55, 0, 0, 0}, UsbStatus::Stall,
       "CCIDDriver_RequestHandler: Unsupported request (85)\n\r"},
      {"vendor request", {0xC0, 0x01, 0, 0, 4}, UsbStatus::Stall,
       "CCIDDriver_RequestHandler: Unsupported request type (2)\n\r"},
  };
  for (const Case& c : cases) {
    std::size_t from = sim.console().size();
    auto t = request(c.setup);
    EXPECT_EQ(t->status, c.status) << c.what;
    EXPECT_TRUE(in_order(since(from), {"CCID_RHl\n\r", c.console})) << c.what;
  }
  // The stalls on the control endpoint must not stop the bulk endpoints.
  EXPECT_TRUE(command(ccid::GetSlotStatus).ok());
}

}  // namespace
}  // namespace qn48sim
