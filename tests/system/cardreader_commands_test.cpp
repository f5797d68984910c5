// cardreader's commands and responses as one table, run in order against the default card
// in both layouts: each response's type, bStatus, bError and data, its bSeq and bSlot
// echoed (the client checks them) and the console lines of its handler.
#include <gtest/gtest.h>

#include "cardreader_session.h"
#include "chip/usart.h"

namespace qn48sim {
namespace {

// Drives the reader through one scripted session, from a fresh slot to power-off, and compares
// each answer with a table row. The rows share that session, so the card power, clock and bit rate
// set by one row hold for those after it: adding, moving or removing a row can change what later
// ones must expect. For a row the test notes the console position, sends the command, lets the
// traces finish, then checks the response, the console and, after the rate change, two USART
// registers.
constexpr std::uint8_t present = 0x01, failed = 0x40;
// These constants must stay above the table: it copies them during dynamic initialization, which
// runs in order of definition within a file.
const Bytes atr = {0x3B, 0xF2, 0x11, 0x00, 0x00, 0x00, 0x4F, 0x4B};
const Bytes get_challenge = {0x00, 0x84, 0x00, 0x00, 0x08};
const Bytes ok_sw = {0x90, 0x00};

struct Row {
  const char* what;
  CcidMessage command;
  std::uint8_t type, status, error;
  std::optional<Bytes> data;  // else only its size and status words
  // Counts the two status words too: 10 is 8 challenge bytes and 90 00, 258 is the 256 bytes that
  // a P3 of 0 asks for and 90 00. Rows with `data` leave it at 0, unread.
  std::size_t size;
  std::vector<std::string> console;
  // No row sets this, so the last specific byte of the response must be 0 throughout.
  std::uint8_t specific = 0;
};

// Lays out clock and rate low byte first: 3580 is 0x0DFC and gives FC 0D 00 00, 9600 is 0x2580 and
// gives 80 25 00 00.
Bytes le32s(std::uint32_t a, std::uint32_t b) {
  Bytes out;
  for (std::uint32_t v : {a, b})
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
  return out;
}

CcidMessage cmd(std::uint8_t type, Bytes data = {}, std::uint8_t specific0 = 0) {
  return {type, 0, 0, 0, {specific0, 0, 0}, std::move(data)};
}

// The low bits of bStatus hold the slot state: 0x01 before the first IccPowerOn and after
// IccPowerOff, 0 in between. A command that fails while the card is powered therefore reads 0x40,
// not 0x41, and that includes the exchange with the clock stopped.
const Row rows[] = {
    {"GetSlotStatus before power-on", cmd(ccid::GetSlotStatus), ccid::SlotStatus, present, 0, Bytes{}, 0,
     {"typ=0x65\n\r", "PCtoRDRGetSlotStatus\n\r", "RDRtoPCSlotStatus\n\r"}},
    {"IccPowerOn", cmd(ccid::IccPowerOn, {}, 1), ccid::DataBlock, 0, 0, atr, 0, {"PCtoRDRIccPowerOn\n\r"}},
    {"GetSlotStatus after power-on", cmd(ccid::GetSlotStatus), ccid::SlotStatus, 0, 0, Bytes{}, 0, {}},
    {"GetParameters", cmd(ccid::GetParameters), ccid::Parameters, 0, 0, Bytes{0x11, 0x00, 0x00, 0x0A, 0x00}, 0,
     {"PCtoRDRGetParameters\n\r", "RDRtoPCParameters\n\r"}},
    {"XfrBlock GET CHALLENGE", cmd(ccid::XfrBlock, get_challenge), ccid::DataBlock, 0, 0, std::nullopt, 10,
     {"CASE=0x2 NeNc=0x8\n\r", "HdlINS\n\r"}},
    {"XfrBlock READ BINARY of 256 bytes", cmd(ccid::XfrBlock, {0x00, 0xB0, 0x00, 0x00, 0x00}), ccid::DataBlock, 0, 0,
     std::nullopt, 258, {}},
    {"XfrBlock case 1", cmd(ccid::XfrBlock, {0x00, 0x10, 0x00, 0x00}), ccid::DataBlock, 0, 0, ok_sw, 0, {}},
    {"XfrBlock case 3", cmd(ccid::XfrBlock, {0x00, 0x30, 0x00, 0x00, 0x02, 0x0A, 0x0B}), ccid::DataBlock, 0, 0,
     ok_sw, 0, {}},
    {"XfrBlock of an unknown instruction", cmd(ccid::XfrBlock, {0x00, 0x99, 0x00, 0x00, 0x00}), ccid::DataBlock, 0,
     0, Bytes{0x6D, 0x00}, 0, {}},
    {"Escape of 3 bytes", cmd(ccid::Escape, {1, 2, 3}), ccid::EscapeResponse, 0, 0, Bytes{1, 2, 3}, 0,
     {"PCtoRDREscape\n\r", "For user, if needed\n\r", "RDRtoPCEscape\n\r"}},
    {"SetDataRateAndClockFrequency 3580 kHz 9600 bit/s", cmd(ccid::SetDataRateAndClockFrequency, le32s(3580, 9600)),
     ccid::DataRateAndClockFrequency, 0, 0, le32s(3580, 9600), 0,
     {"PCtoRDRSetDatarateandClockFrequency\n\r", "RDRtoPCDataRateAndClockFrequency\n\r"}},
    {"XfrBlock at the new rate", cmd(ccid::XfrBlock, get_challenge), ccid::DataBlock, 0, 0, std::nullopt, 10, {}},
    {"IccClock stop", cmd(ccid::IccClock, {}, 1), ccid::SlotStatus, 0, 0, Bytes{}, 0, {"PCtoRDRICCClock\n\r"}},
    {"XfrBlock with the clock stopped", cmd(ccid::XfrBlock, get_challenge), ccid::DataBlock, failed, 0xFE, Bytes{},
     0, {}},
    {"IccClock restart", cmd(ccid::IccClock, {}, 0), ccid::SlotStatus, 0, 0, Bytes{}, 0, {"PCtoRDRICCClock\n\r"}},
    {"XfrBlock after the restart", cmd(ccid::XfrBlock, get_challenge), ccid::DataBlock, 0, 0, std::nullopt, 10, {}},
    {"type 0x64", cmd(0x64), ccid::SlotStatus, failed, 0, Bytes{}, 0, {"default: 0x64\n\r", "CMD_NOT_SUPPORTED\n\r"}},
    {"type 0x70", cmd(0x70), ccid::SlotStatus, failed, 0, Bytes{}, 0, {"default: 0x70\n\r", "CMD_NOT_SUPPORTED\n\r"}},
    {"type 0x80", cmd(0x80), ccid::SlotStatus, failed, 0, Bytes{}, 0, {"default: 0x80\n\r", "CMD_NOT_SUPPORTED\n\r"}},
    {"T0APDU", cmd(ccid::T0APDU), ccid::SlotStatus, failed, 0, Bytes{}, 0, {"PC_TO_RDR_T0APDU\n\r"}},
    {"Secure", cmd(ccid::Secure, {0, 0}), ccid::DataBlock, failed, 0, Bytes{}, 0, {"PCtoRDRSecure\n\r", "For user\n\r"}},
    {"Mechanical", cmd(ccid::Mechanical), ccid::SlotStatus, 0, 0, Bytes{}, 0,
     {"PCtoRDRMechanical\n\r", "Not implemented\n\r"}},
    {"Abort", cmd(ccid::Abort), ccid::SlotStatus, 0, 0, Bytes{}, 0, {"PCtoRDRAbort\n\r"}},
    {"SetParameters", cmd(ccid::SetParameters, {0x11, 0x00, 0x00, 0x0A, 0x00}), ccid::Parameters, 0, 0,
     Bytes{0x11, 0x00, 0x00, 0x0A, 0x00}, 0, {"PCtoRDRSetParameters\n\r"}},
    {"ResetParameters", cmd(ccid::ResetParameters), ccid::Parameters, 0, 0, Bytes{0x11, 0x00, 0x00, 0x0A, 0x00}, 0,
     {"PCtoRDRResetParameters\n\r"}},
    {"IccPowerOn again: a warm reset", cmd(ccid::IccPowerOn, {}, 1), ccid::DataBlock, 0, 0, atr, 0, {}},
    {"IccPowerOff", cmd(ccid::IccPowerOff), ccid::SlotStatus, present, 0, Bytes{}, 0, {"PCtoRDRIccPowerOff\n\r"}},
    {"GetParameters after power-off", cmd(ccid::GetParameters), ccid::Parameters, present, 0,
     Bytes{0x11, 0x00, 0x00, 0x0A, 0x00}, 0, {}},
    {"GetSlotStatus after power-off", cmd(ccid::GetSlotStatus), ccid::SlotStatus, present, 0, Bytes{}, 0, {}},
};

class CardreaderCommands : public ::testing::TestWithParam<const char*> {};

TEST_P(CardreaderCommands, AnswerAsTheTableSays) {
  CardreaderSession s;
  ASSERT_TRUE(s.start(GetParam()));
  // Read before the first row, so that the final check counts only the resets the table causes.
  const unsigned atrs = s.card()->answers_to_reset();
  Usart* usart = s.sim.machine().find<Usart>("usart0");
  for (const Row& row : rows) {
    std::size_t from = s.sim.console().size();
    CcidResult r = s.command(row.command);
    s.run_for(0.002);  // the main loop's traces after the response
    EXPECT_TRUE(r.ok()) << row.what << ": " << r.describe();
    EXPECT_EQ(r.response.type, row.type) << row.what << ": " << r.describe();
    EXPECT_EQ(r.response.status(), row.status) << row.what << ": " << r.describe();
    EXPECT_EQ(r.response.error(), row.error) << row.what << ": " << r.describe();
    EXPECT_EQ(r.response.specific[2], row.specific) << row.what << ": " << r.describe();
    if (row.data) {
      EXPECT_EQ(r.response.data, *row.data) << row.what << ": " << r.describe();
    } else {
      EXPECT_EQ(r.response.data.size(), row.size) << row.what << ": " << r.describe();
      // With 10 bytes of data this compares the last two. The minimum keeps the iterator from
      // stepping before the start when an answer holds fewer than two, which then fails the
      // comparison.
      EXPECT_EQ(Bytes(r.response.data.end() - std::min<std::size_t>(2, r.response.data.size()), r.response.data.end()),
                ok_sw) << row.what;
    }
    EXPECT_TRUE(in_order(s.since(from), row.console)) << row.what;
    // The row is found by its label, so a new label needs the same change here or the register
    // checks no longer run.
    if (std::string(row.what).starts_with("SetDataRate")) {
      // 132096 / 3580 is 36.9, cut to 36, which makes the card clock about 3669 kHz. The ratio
      // below follows this real clock: 3669 kHz / 9600 bit/s gives 382, where the requested 3580
      // kHz would give 372.
      EXPECT_EQ(usart->bus_read(Usart::US_BRGR), 36u) << "132096 kHz / 3580 kHz";
      EXPECT_EQ(usart->bus_read(Usart::US_FIDI), 382u) << "3670 kHz / 9600 bit/s";
    }
  }
  // Two rows send IccPowerOn. Restarting the clock or resetting the parameters must not make the
  // card answer to reset again.
  EXPECT_EQ(s.card()->answers_to_reset(), atrs + 2) << "a cold and a warm reset";
}

INSTANTIATE_TEST_SUITE_P(Layouts, CardreaderCommands, ::testing::ValuesIn(testing::layouts("cardreader")));

}  // namespace
}  // namespace qn48sim
