// The CCID driver over a stand-in device core and ISO 7816 layer: commands and their
// responses as one table, the protocol taken from the ATR's structure, message lengths and
// packets, setup requests and slot-change notifications.
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

#include "components/iso7816/iso7816_4.h"
#include "unit/ccid_bench.h"
#include "usb/device/ccid/cciddriver.h"
#include "usb/device/core/USBD.h"

using namespace ccid_bench;

namespace {

// Carries a broken rule out through the driver's calls as an exception, so the test stops at the
// point where the rule broke.
struct Violation : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// A response split into its fields.
struct Response {
  std::uint8_t type = 0, slot = 0, seq = 0, status = 0, error = 0, specific = 0;
  // The length the header claims, kept apart from data, which holds whatever really follows the
  // header. The two can therefore be compared.
  std::uint32_t length = 0;
  Bytes data;
};

Response parse(const Bytes &r)
{
  Response p;
  // Checked before any indexing, since the fields below read bytes 0 to 9.
  if (r.size() < 10) throw Violation("a response shorter than its header");
  p.type = r[0];
  // The top byte is widened to unsigned first, because shifting it by 24 as an int could run into
  // the sign bit. The bytes 0A 00 00 00 give 10.
  p.length = r[1] | r[2] << 8 | r[3] << 16 | std::uint32_t(r[4]) << 24;
  p.slot = r[5];
  p.seq = r[6];
  p.status = r[7];
  p.error = r[8];
  p.specific = r[9];
  p.data.assign(r.begin() + 10, r.end());
  return p;
}

Bytes counting(unsigned n)
{
  // The values wrap after 255, so counting(260) ends in 0, 1, 2, 3. These are the same bytes the
  // card of the bench gives when no answer is set.
  Bytes b;
  for (unsigned i = 0; i < n; ++i) b.push_back(static_cast<std::uint8_t>(i));
  return b;
}

Bytes operator+(Bytes a, const Bytes &b)
{
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

// The message with dwLength set to `n`, whatever data it carries.
Bytes withLength(Bytes m, std::uint32_t n)
{
  // The low byte goes first into bytes 1 to 4: 0x10000 becomes 00 00 01 00. The rest of the
  // message stays as it was, which is how a header that disagrees with its data is made.
  for (unsigned i = 0; i < 4; ++i) m[1 + i] = static_cast<std::uint8_t>(n >> (8 * i));
  return m;
}

// Must equal the default ATR of the bench's Card, since tests that leave card.atr alone expect to
// read it back. The F in the second byte announces TA1 = 11, TB1, TC1 and TD1, all three 00; the 2
// announces the two historical bytes 4F 4B.
const Bytes defaultAtr = {0x3B, 0xF2, 0x11, 0x00, 0x00, 0x00, 0x4F, 0x4B};
// What the driver reports for that ATR: TA1 comes first, TC1 third, and the fourth byte is 0A, the
// default used when the ATR has no TC2.
const Bytes t0Parameters = {0x11, 0x00, 0x00, 0x0A, 0x00};

// Each test starts with a configured device and a card that is inserted but not yet powered, so
// GetSlotStatus would give 1.
class Ccid : public ::testing::Test {
 protected:
  void SetUp() override
  {
    // Installed before reset, because the driver's start-up already goes through the bench and may
    // break a rule there.
    violation = [](const char *what) { throw Violation(what); };
    testing::internal::CaptureStdout();
    reset();
    CCID_Insertion();
    // The insertion has left a notification pending. Without this poll the next one a test causes
    // would be refused as locked.
    pollInterrupt();
    testing::internal::GetCapturedStdout();
    // Drops the insertion's own notification, so that a test sees only those it causes.
    host.notifications.clear();
  }
  // Sends one message; the one response it gets, and the console lines it printed.
  Response run(const Bytes &m, std::string *out = nullptr)
  {
    std::vector<Bytes> got;
    const std::string printed = console([&] { got = exchange(m); });
    if (out) *out = printed;
    // Thrown instead of expected, because got[0] below needs a response to exist and a function
    // that returns a value cannot use ASSERT.
    if (got.size() != 1) throw Violation(std::to_string(got.size()) + " responses to one command");
    const Response r = parse(got[0]);
    EXPECT_EQ(r.length, r.data.size()) << "dwLength is not the data sent";
    return r;
  }
  // What f prints; a broken rule inside it still ends the capture.
  static std::string console(const std::function<void()> &f)
  {
    // googletest allows one capture of stdout at a time, so console calls must not be nested. As
    // run uses console itself, it must not be called from inside f.
    testing::internal::CaptureStdout();
    try {
      f();
    } catch (...) {
      // The capture has to be closed before the exception leaves, or the next test to start one
      // would abort the whole program.
      testing::internal::GetCapturedStdout();
      throw;
    }
    return testing::internal::GetCapturedStdout();
  }
};

constexpr std::uint8_t MUTE = ISO7816_MUTE, PARITY = ISO7816_PARITY, REFUSED = ISO7816_REFUSED;

// One table, run in order from a card just inserted: each row a command, the card's setting
// for it, and the response, console lines and card calls it must give.
TEST_F(Ccid, CommandsAndResponses)
{
  // The expected status byte has two parts. The low two bits give the card: 0 powered, 1 present
  // but not powered, 2 absent. 0x40 marks a failed command, so 0x41 is a failure with an unpowered
  // card. A small error value is the offset of the offending byte in the message: 1 for dwLength,
  // 5 for the slot, 7 for the byte after bSeq and 10 for the first data byte. 0xFE is a mute card
  // and 0xFD a parity error.
  struct Row {
    const char *what;
    Bytes m;
    std::function<void()> setup;
    std::uint8_t type, status, error, specific;
    Bytes data;
    std::string console;
    std::vector<std::string> calls;
  };
  const Bytes xfr84 = {0x00, 0x84, 0x00, 0x00, 0x08};
  const Bytes rate = {0xFC, 0x0D, 0x00, 0x00, 0x80, 0x25, 0x00, 0x00};  // 3580 kHz, 9600 bit/s
  // Rows without a card setting still need a callable, since setup is run for every row and an
  // empty std::function would throw.
  auto none = [] {};
  // A row depends on those before it, so moving or inserting one can change what later rows must
  // expect. The second IccPowerOn is a warm reset only because the first left the card running.
  // The console text depends on order too: it shows the first five bytes of the response buffer,
  // so after the 256-byte read a bare 90 00 prints as 0x90, 0x0, 0x2, 0x3, 0x4, the last three
  // being left over.
  const std::vector<Row> rows = {
      {"GetSlotStatus, card not powered", message(0x65, 0, {}), none, 0x81, 1, 0, 0, {},
       "typ=0x65\n\rPCtoRDRGetSlotStatus\n\rRDRtoPCSlotStatus\n\r", {}},
      {"IccPowerOn", message(0x62, 0, {}, 1), none, 0x80, 0, 0, 0, defaultAtr,
       "typ=0x62\n\rPCtoRDRIccPowerOn\n\r", {"cold"}},
      {"IccPowerOn of a running card: warm reset", message(0x62, 0, {}, 1), none, 0x80, 0, 0, 0,
       defaultAtr, "typ=0x62\n\rPCtoRDRIccPowerOn\n\r", {"warm"}},
      {"GetSlotStatus, card powered", message(0x65, 0, {}), none, 0x81, 0, 0, 0, {},
       "typ=0x65\n\rPCtoRDRGetSlotStatus\n\rRDRtoPCSlotStatus\n\r", {}},
      {"GetParameters", message(0x6C, 0, {}), none, 0x82, 0, 0, 0, t0Parameters,
       "typ=0x6C\n\rPCtoRDRGetParameters\n\rRDRtoPCParameters\n\r", {}},
      {"XfrBlock 00 84 00 00 08", message(0x6F, 0, xfr84), none, 0x80, 0, 0, 0,
       counting(8) + Bytes{0x90, 0x00}, "typ=0x6F\n\rUSB: 0x0, 0x1, 0x2, 0x3, 0x4\n\r", {"xfr"}},
      {"XfrBlock of a 256-byte read", message(0x6F, 0, {0x00, 0xB0, 0x00, 0x00, 0x00}), none,
       0x80, 0, 0, 0, counting(256) + Bytes{0x90, 0x00}, "typ=0x6F\n\rUSB: 0x0, 0x1, 0x2, 0x3, 0x4\n\r",
       {"xfr"}},
      {"XfrBlock case 1", message(0x6F, 0, {0x00, 0x10, 0x00, 0x00}), none, 0x80, 0, 0, 0,
       {0x90, 0x00}, "typ=0x6F\n\rUSB: 0x90, 0x0, 0x2, 0x3, 0x4\n\r", {"xfr"}},
      {"XfrBlock with a block waiting integer", message(0x6F, 0, xfr84, 1), none, 0x80, 0x40, 7, 0,
       {}, "typ=0x6F\n\rBad bBWI\n\r", {}},
      {"XfrBlock of 3 bytes", message(0x6F, 0, {0x00, 0x84, 0x00}), none, 0x80, 0x40, 1, 0, {},
       "typ=0x6F\n\r", {}},
      {"XfrBlock whose P3 runs past its data: refused by the layer",
       message(0x6F, 0, {0x00, 0x30, 0x00, 0x00, 0x05, 0x0A}), none, 0x80, 0x40, 10, 0, {},
       "typ=0x6F\n\rUSB: 0x90, 0x0, 0x2, 0x3, 0x4\n\r", {"xfr"}},
      {"XfrBlock, card mute", message(0x6F, 0, xfr84), [] { card.xfrStatus = MUTE; }, 0x80, 0x40,
       0xFE, 0, {}, "typ=0x6F\n\rUSB: 0x90, 0x0, 0x2, 0x3, 0x4\n\r", {"xfr"}},
      {"XfrBlock, parity error", message(0x6F, 0, xfr84), [] { card.xfrStatus = PARITY; }, 0x80,
       0x40, 0xFD, 0, {}, "typ=0x6F\n\rUSB: 0x90, 0x0, 0x2, 0x3, 0x4\n\r", {"xfr"}},
      {"Escape with 3 bytes", message(0x6B, 0, {1, 2, 3}), none, 0x83, 0, 0, 0, {1, 2, 3},
       "typ=0x6B\n\rPCtoRDREscape\n\rRDRtoPCEscape\n\r", {"escape"}},
      {"SetDataRateAndClockFrequency 3580/9600", message(0x73, 0, rate), none, 0x84, 0, 0, 0, rate,
       "typ=0x73\n\rPCtoRDRSetDatarateandClockFrequency\n\rRDRtoPCDataRateAndClockFrequency\n\r",
       {"rate 3580 9600"}},
      {"SetDataRateAndClockFrequency refused", message(0x73, 0, Bytes(8, 0)),
       [] { card.rateStatus = REFUSED; }, 0x84, 0x40, 10, 0, {},
       "typ=0x73\n\rPCtoRDRSetDatarateandClockFrequency\n\r", {"rate 0 0"}},
      {"SetDataRateAndClockFrequency of 7 bytes", message(0x73, 0, Bytes(7, 1)), none, 0x84, 0x40,
       1, 0, {}, "typ=0x73\n\rPCtoRDRSetDatarateandClockFrequency\n\r", {}},
      {"IccClock stop", message(0x6E, 0, {}, 1), none, 0x81, 0, 0, 0, {},
       "typ=0x6E\n\rPCtoRDRICCClock\n\rRDRtoPCSlotStatus\n\r", {"stop"}},
      {"IccClock restart", message(0x6E, 0, {}, 0), none, 0x81, 0, 0, 0, {},
       "typ=0x6E\n\rPCtoRDRICCClock\n\rRDRtoPCSlotStatus\n\r", {"restart"}},
      {"SetParameters: the ATR's are kept", message(0x61, 0, {0x96, 0, 0, 0, 0}), none, 0x82, 0, 0,
       0, t0Parameters, "typ=0x61\n\rPCtoRDRSetParameters\n\rRDRtoPCParameters\n\r", {}},
      {"ResetParameters", message(0x6D, 0, {}), none, 0x82, 0, 0, 0, t0Parameters,
       "typ=0x6D\n\rPCtoRDRResetParameters\n\rRDRtoPCParameters\n\r", {}},
      {"Secure", message(0x69, 0, {0, 0, 0}), none, 0x80, 0x40, 0, 0, {},
       "typ=0x69\n\rPCtoRDRSecure\n\rFor user\n\rCMD_NOT_SUPPORTED\n\r", {}},
      {"T0APDU", message(0x6A, 0, {}), none, 0x81, 0x40, 0, 0, {},
       "typ=0x6A\n\rPC_TO_RDR_T0APDU\n\rCMD_NOT_SUPPORTED\n\r", {}},
      {"Mechanical", message(0x71, 0, {}), none, 0x81, 0, 0, 0, {},
       "typ=0x71\n\rPCtoRDRMechanical\n\rNot implemented\n\rRDRtoPCSlotStatus\n\r", {}},
      {"Abort", message(0x72, 0, {}), none, 0x81, 0, 0, 0, {},
       "typ=0x72\n\rPCtoRDRAbort\n\rRDRtoPCSlotStatus\n\r", {}},
      {"type 0x64", message(0x64, 0, {}), none, 0x81, 0x40, 0, 0, {},
       "typ=0x64\n\rdefault: 0x64\n\rCMD_NOT_SUPPORTED\n\r", {}},
      {"type 0x70", message(0x70, 0, {}), none, 0x81, 0x40, 0, 0, {},
       "typ=0x70\n\rdefault: 0x70\n\rCMD_NOT_SUPPORTED\n\r", {}},
      {"type 0x80", message(0x80, 0, {}), none, 0x81, 0x40, 0, 0, {},
       "typ=0x80\n\rdefault: 0x80\n\rCMD_NOT_SUPPORTED\n\r", {}},
      {"slot 1: not run", message(0x62, 0, {}, 1, 1), none, 0x80, 0x40, 5, 0, {},
       "BAD_SLOT_NUMBER\n\rtyp=0x62\n\r", {}},
      {"dwLength above the data", withLength(message(0x6B, 0, {1, 2, 3}), 4), none, 0x83, 0x40, 1,
       0, {}, "typ=0x6B\n\r", {}},
      {"dwLength below the data", withLength(message(0x6F, 0, xfr84), 4), none, 0x80, 0x40, 1, 0,
       {}, "typ=0x6F\n\r", {}},
      {"IccPowerOff", message(0x63, 0, {}), none, 0x81, 1, 0, 0, {},
       "typ=0x63\n\rPCtoRDRIccPowerOff\n\rRDRtoPCSlotStatus\n\r", {"off"}},
      {"GetParameters after IccPowerOff", message(0x6C, 0, {}), none, 0x82, 1, 0, 0, t0Parameters,
       "typ=0x6C\n\rPCtoRDRGetParameters\n\rRDRtoPCParameters\n\r", {}},
      {"IccPowerOn at 3 V: not supported, card untouched", message(0x62, 0, {}, 2), none, 0x80,
       0x41, 7, 0, {}, "typ=0x62\n\rPCtoRDRIccPowerOn\n\rPOWER_NOT_SUPPORTED\n\r", {}},
      {"IccPowerOn, card mute", message(0x62, 0, {}, 1), [] { card.atrStatus = MUTE; }, 0x80,
       0x41, 0xFE, 0, {}, "typ=0x62\n\rPCtoRDRIccPowerOn\n\r", {"cold", "off"}},
      {"IccPowerOn, parity error", message(0x62, 0, {}, 1), [] { card.atrStatus = PARITY; }, 0x80,
       0x41, 0xFD, 0, {}, "typ=0x62\n\rPCtoRDRIccPowerOn\n\r", {"cold", "off"}},
      {"GetSlotStatus after a removal", message(0x65, 0, {}), [] { CCID_Removal(); }, 0x81, 2, 0,
       0, {}, "CCID_Removal\n\rtyp=0x65\n\rPCtoRDRGetSlotStatus\n\rRDRtoPCSlotStatus\n\r", {}},
      {"IccPowerOn without a card", message(0x62, 0, {}, 1), [] { card.atrStatus = MUTE; }, 0x80,
       0x42, 0xFE, 0, {}, "typ=0x62\n\rPCtoRDRIccPowerOn\n\r", {"cold", "off"}},
  };
  std::uint8_t seq = 0x30;
  for (const Row &row : rows) {
    SCOPED_TRACE(row.what);
    Bytes m = row.m;
    // Byte 6 is bSeq. Each row gets a new number, starting at 0x31, so a late response to an
    // earlier row would not match.
    m[6] = ++seq;
    card.calls.clear();
    // Cleared before setup runs, so a failure set by one row lasts for that row only. The card's
    // reset level is kept on purpose, as later rows rely on it.
    card.xfrStatus = card.atrStatus = card.rateStatus = ISO7816_OK;
    // Captured separately from run because captures cannot nest. Its text is put in front of the
    // exchange's, which is why the removal row begins with CCID_Removal.
    std::string out = console(row.setup);
    std::string exchanged;
    const Response r = run(m, &exchanged);
    out += exchanged;
    EXPECT_EQ(r.type, row.type);
    EXPECT_EQ(r.seq, seq);
    // The slot is echoed even when it does not exist, as in the row for slot 1.
    EXPECT_EQ(r.slot, m[5]);
    EXPECT_EQ(r.status, row.status);
    EXPECT_EQ(r.error, row.error);
    EXPECT_EQ(r.specific, row.specific);
    EXPECT_EQ(r.data, row.data);
    EXPECT_EQ(out, row.console);
    EXPECT_EQ(card.calls, row.calls);
  }
}

// The case-3 data reach the card as sent, and nothing after them.
TEST_F(Ccid, XfrBlockHandsTheCardItsCommandOnly)
{
  // P3 = 2 matches the two bytes 0A 0B, so the card accepts the command; it asks for no data,
  // hence the bare 90 00.
  const Bytes tpdu = {0x00, 0x30, 0x00, 0x00, 0x02, 0x0A, 0x0B};
  run(message(0x62, 1, {}, 1));
  const Response r = run(message(0x6F, 2, tpdu));
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.data, (Bytes{0x90, 0x00}));
  // The bench also checks on the way that the driver passes its own command buffer from offset 10
  // and no bytes beyond the message.
  EXPECT_EQ(card.tpdu, tpdu);
}

// Protocol and parameters come from the interface bytes the ATR announces.
TEST_F(Ccid, ProtocolFromTheAtrStructure)
{
  struct Case {
    const char *what;
    Bytes atr;
    Bytes parameters;
    std::uint8_t specific;
    std::uint8_t xfrStatus;  // bStatus of an exchange
    std::string xfrConsole;  // how its console output starts
  };
  // Only the start of the line is fixed, since the bytes after 90 00 are left from earlier
  // responses.
  const std::string ran = "typ=0x6F\n\rUSB: 0x90, 0x0, ";
  // The high half of T0 and of each TD byte tells which interface bytes follow, and the low half
  // of TD names the protocol. In 3B C0 05 40 20 the C announces TC1 = 05 and TD1 = 40, whose 4
  // announces TC2 = 20, so the parameters become 11 00 05 20 00. In 3B 91 96 81 the 9 announces
  // TA1 = 96 and TD1 = 81, which names T=1. Protocols other than T=0 are reported with seven bytes
  // and specific 1.
  const Case cases[] = {
      {"3B 00: defaults", {0x3B, 0x00}, t0Parameters, 0, 0, ran},
      {"TA1 and TD1 = 80, then TD2 = 00: T=0", {0x3B, 0x92, 0x11, 0x80, 0x00, 0x41, 0x42},
       t0Parameters, 0, 0, ran},
      {"TA1, TB1, TC1, TD1", defaultAtr, t0Parameters, 0, 0, ran},
      {"TC1 and TC2", {0x3B, 0xC0, 0x05, 0x40, 0x20}, {0x11, 0x00, 0x05, 0x20, 0x00}, 0, 0, ran},
      {"TA1 = 96, TD1 = 81: T=1", {0x3B, 0x91, 0x96, 0x81, 0x31, 0xFE, 0x45, 0x41, 0x00},
       {0x96, 0x01, 0x00, 0x0A, 0x00, 0x00, 0x00}, 1, 0x40, "typ=0x6F\n\rNot supported T=1\n\r"},
      {"TD1 names T=14", {0x3B, 0x80, 0x0E, 0x00}, {0x11, 0x0E, 0x00, 0x0A, 0x00, 0x00, 0x00}, 1,
       0x40, "typ=0x6F\n\rNot supported\n\r"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    // The driver is not reset between cases, so each power-on must replace all that the previous
    // ATR set: the T=1 case expects 00 and 0A again after the case with 05 and 20.
    card.atr = c.atr;
    EXPECT_EQ(run(message(0x62, 1, {}, 1)).data, c.atr);
    const Response p = run(message(0x6C, 2, {}));
    EXPECT_EQ(p.data, c.parameters);
    EXPECT_EQ(p.specific, c.specific);
    std::string out;
    const Response x = run(message(0x6F, 3, {0x00, 0x10, 0x00, 0x00}), &out);
    EXPECT_EQ(x.status, c.xfrStatus);
    // The error byte is 0 even where the status is 0x40: a protocol the reader does not run is
    // reported as an unsupported command, not as a bad field.
    EXPECT_EQ(x.error, 0);
    // Searching backwards from position 0 can match only there, so this tests for a prefix.
    EXPECT_EQ(out.rfind(c.xfrConsole, 0), 0u) << out;
  }
}

// A message ends at 10 + dwLength bytes, with or without a zero-length packet; a response of
// whole packets ends with one; a message shorter than a header is dropped.
TEST_F(Ccid, MessageLengthsAndPackets)
{
  struct Case {
    const char *what;
    Bytes m;
    bool zlp;
    std::size_t responses;
    std::uint8_t error;
    std::size_t responseSize;
  };
  const Bytes escape54 = message(0x6B, 7, counting(54));    // 64 bytes, echoed in 64
  const Bytes escape260 = message(0x6B, 7, counting(260));  // 270 bytes
  const Bytes escape118 = message(0x6B, 7, counting(118));  // 128 bytes
  // The rows without a zero-length packet show that the driver must finish on dwLength alone, as
  // nothing more will come. The row announcing 100 bytes is the opposite: 64 arrive, the
  // zero-length packet ends the transfer short of 110, and the answer is a bare 10-byte header
  // with error 1. The last row has no data, so the bench sends one empty packet, which must get no
  // answer.
  const Case cases[] = {
      {"64 bytes and a zero-length packet", escape54, true, 1, 0, 64},
      {"64 bytes alone", escape54, false, 1, 0, 64},
      {"128 bytes and a zero-length packet", escape118, true, 1, 0, 128},
      {"128 bytes alone", escape118, false, 1, 0, 128},
      {"270 bytes: echoed whole", escape260, true, 1, 0, 270},
      {"a short packet before dwLength", withLength(message(0x6B, 7, counting(10)), 20), true, 1,
       1, 10},
      {"a whole packet that announces more", withLength(escape54, 100), true, 1, 1, 10},
      {"dwLength beyond any message", withLength(escape260, 0x10000), true, 1, 1, 10},
      {"9 bytes", Bytes(9, 0x65), true, 0, 0, 0},
      {"nothing but a zero-length packet", {}, true, 0, 0, 0},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    host.zlp = c.zlp;
    std::vector<Bytes> got;
    // exchange is used directly because run insists on exactly one response, while some cases
    // expect none.
    console([&] { got = exchange(c.m); });
    ASSERT_EQ(got.size(), c.responses);
    if (c.responses) {
      const Response r = parse(got[0]);
      EXPECT_EQ(got[0].size(), c.responseSize);
      EXPECT_EQ(r.error, c.error);
      // The number is echoed in failures as well, so the host can match the error to its command.
      EXPECT_EQ(r.seq, 7);
      if (r.error == 0) {
        EXPECT_EQ(Bytes(got[0].begin() + 10, got[0].end()), Bytes(c.m.begin() + 10, c.m.end()));
      }
    }
    // the next command is read from its own header
    host.zlp = true;
    // Bytes left over from a bad message would be taken as the start of this one and give another
    // number or no answer.
    EXPECT_EQ(run(message(0x65, 9, {})).seq, 9);
  }
}

// The read's completion only records it: the card is reached from the main loop.
TEST_F(Ccid, TheCommandRunsInTheMainLoop)
{
  console([] {
    queue(message(0x62, 1, {}, 1));
    // The driver is called by hand here, since loop would serve the packet and the response in the
    // same pass and hide the moment between delivery and execution.
    CCID_SmartCardRequest();  // arms the read
    deliver();                // the read ends, as in the port interrupt
    // The callback has run by now, yet the card has not been touched.
    EXPECT_TRUE(card.calls.empty());
    CCID_SmartCardRequest();
  });
  EXPECT_EQ(card.calls, std::vector<std::string>{"cold"});
}

// While the device is not configured the read is retried; afterwards commands are served.
TEST_F(Ccid, ReadRetriedUntilConfigured)
{
  host.configured = false;
  // Each read is refused with USBD_RESULT_LOCKED, and the driver must not take the refusal as a
  // read in progress.
  loop(5);
  host.configured = true;
  // 1 is a card present but not powered, the state left by SetUp.
  EXPECT_EQ(run(message(0x65, 4, {})).status, 1);
}

// A bus reset drops the pending read without its callback; once configured again, the next
// command is read anew, and a response built meanwhile is not sent.
TEST_F(Ccid, BusResetMidCommand)
{
  console([] {
    queue(message(0x6B, 1, counting(100)));
    loop(2);  // the first packet is in, the rest awaited
    busReset();
    // These passes run while the device is not configured, which gives the driver the chance to
    // see that its transfer is gone.
    loop(2);
    host.configured = true;
  });
  EXPECT_EQ(run(message(0x65, 2, {})).seq, 2);
  // Taken after the command above, whose own answer is already counted.
  const std::size_t answered = host.answered.size();
  console([] {
    queue(message(0x65, 3, {}));
    loop(2);  // read and run: its response waits for the next pass
    busReset();
    loop(2);
    host.configured = true;
    // Configured again with an empty queue: a response kept from before the reset would go out in
    // these passes and raise the count.
    loop(2);
  });
  EXPECT_EQ(host.answered.size(), answered) << "a response sent after the bus reset";
  EXPECT_EQ(run(message(0x65, 4, {})).seq, 4);
}

TEST_F(Ccid, SetupRequests)
{
  struct Case {
    std::uint8_t type, code;
    std::string console;
    std::string reply;
  };
  // Bits 5 and 6 of the request type choose the path. 0x21 and 0xA1 are class requests, which the
  // driver handles itself; 0x80 and 0x00 are standard ones, passed on to the device core's
  // handler. 0xC0 gives 2 and 0xE0 gives 3, the numbers printed in the messages before the stall.
  const Case cases[] = {
      {0x21, 1, "CCID_RHl\n\rCCIDGenericRequest_ABORT\n\r", "status"},
      {0xA1, 2, "CCID_RHl\n\rNot supported\n\r", "stall"},
      {0xA1, 3, "CCID_RHl\n\rNot supported\n\r", "stall"},
      {0xA1, 4, "CCID_RHl\n\rCCIDDriver_RequestHandler: Unsupported request (4)\n\r", "stall"},
      {0x80, 6, "CCID_RHl\n\r", "standard"},
      {0x00, 9, "CCID_RHl\n\r", "standard"},
      {0xC0, 1, "CCID_RHl\n\rCCIDDriver_RequestHandler: Unsupported request type (2)\n\r", "stall"},
      {0xE0, 1, "CCID_RHl\n\rCCIDDriver_RequestHandler: Unsupported request type (3)\n\r", "stall"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(std::to_string(c.type) + "/" + std::to_string(c.code));
    host.control.clear();
    EXPECT_EQ(console([&] { request(c.type, c.code, 0, 0); }), c.console);
    // Compares the whole list, so a stall followed by a status reply would fail too.
    EXPECT_EQ(host.control, std::vector<std::string>{c.reply});
  }
}

// Insertion and removal set the slot state and notify the host; one offered while the
// previous one is pending is not sent.
TEST_F(Ccid, SlotChangeNotifications)
{
  EXPECT_EQ(console([] { EXPECT_EQ(CCID_Removal(), USBD_RESULT_SUCCESS); }), "CCID_Removal\n\r");
  EXPECT_EQ(run(message(0x65, 1, {})).status, 2);
  // The removal's notification has not been polled yet, so this one is refused. The slot state
  // still changes, as the status of 1 below shows.
  EXPECT_EQ(console([] { EXPECT_EQ(CCID_Insertion(), USBD_RESULT_LOCKED); }), "CCID_Insertion\n\r");
  EXPECT_EQ(run(message(0x65, 2, {})).status, 1);
  pollInterrupt();
  console([] { EXPECT_EQ(CCID_Insertion(), USBD_RESULT_SUCCESS); });
  // In the second byte, bit 1 says the slot changed and bit 0 that a card is present: 02 for the
  // removal, 03 for the insertion. Two entries prove that the refused notification was not sent
  // later.
  EXPECT_EQ(host.notifications, (std::vector<Bytes>{{0x50, 0x02}, {0x50, 0x03}}));
}

}  // namespace
