// The two-wire controller against a scripted device: bus sequences and their timing,
// status flags and interrupt line, NACK endings, the held clock and the strict faults.
#include "chip/twi.h"

#include <gtest/gtest.h>

#include <deque>
#include <string>
#include <vector>

#include "board/eeprom.h"
#include "fake_env.h"
#include "board/qn48vx220_dev.h"

namespace qn48sim {
namespace {

using testing::FakeEnv;
using Kind = TwoWireEvent::Kind;

constexpr TwiConfig config = qn48vx220_dev::twi;
// Low and high phase both carry 0xA2 = 162. At 132096000 Hz the checked 400291 Hz comes to 330
// master clocks a bit.
constexpr std::uint32_t cwgr_400k = 0xA2A2;

// Acknowledges per a script (default: everything) and serves bytes counting up from 0x10.
class ScriptedDevice : public TwoWireDevice {
 public:
  // A start or repeated start takes one entry of the script for its address, just as each written
  // byte does.
  bool start(Time, bool) override { return next_ack(); }
  // The byte is recorded before the answer is chosen, so a refused byte appears in the list too.
  bool write(std::uint8_t b) override {
    written.push_back(b);
    return next_ack();
  }
  // Each byte served moves the counter on, so next_byte also tells how many bytes the controller
  // has clocked in.
  std::uint8_t read() override { return next_byte++; }
  void stop(Time) override { ++stops; }
  bool holds_clock() const override { return hold; }

  // Takes one scripted answer per call. Once the script is used up, everything is acknowledged.
  bool next_ack() {
    if (acks.empty()) return true;
    bool a = acks.front();
    acks.pop_front();
    return a;
  }
  std::deque<bool> acks;
  std::vector<std::uint8_t> written;
  std::uint8_t next_byte = 0x10;
  unsigned stops = 0;
  bool hold = false;
};

// The members are public because the fault table below works on a TwiTest reference from inside a
// derived test class, where protected members could not be reached that way.
class TwiTest : public ::testing::Test {
 public:
  TwiTest() {
    twi.bus().attach(0x50, device);
    restart();
  }
  // A controller reset and set up as the driver does it, its lines routed.
  void restart() {
    // Order matters: clocks and pins are put right before the first register write, since a write
    // with the clock off is a fault, and the reset precedes the CWGR write, which it would erase.
    // The bus log and the device's script are left as they are.
    env.faults.clear();
    env.pcsr = ~0u;
    for (unsigned line : {23u, 24u}) env.pins[0].functions[line] = 0;
    w(Twi::CR, Twi::CR_SWRST);
    w(Twi::CR, Twi::CR_MSEN);
    w(Twi::CWGR, cwgr_400k);
  }
  void w(std::uint32_t offset, std::uint32_t v) { twi.bus_write(offset, v); }
  std::uint32_t r(std::uint32_t offset) { return twi.bus_read(offset); }
  // Peeks, so NACK stays set. A bus read through r clears it.
  std::uint32_t sr() const { return twi.peek(Twi::SR); }
  // A byte takes nine bit times: eight data bits and the acknowledge.
  void run_bytes(double n) { env.sched.run_until(env.now() + static_cast<Time>(n * 9 * twi.bit_time())); }
  // Runs until `flag` is set in TWI_SR, for at most `bytes` byte times; false if it never was.
  bool run_until_flag(std::uint32_t flag, double bytes = 8) {
    const Time end = env.now() + static_cast<Time>(bytes * 9 * twi.bit_time());
    // Moves from one scheduled event to the next and looks after each, so it stops at the very
    // event that raised the flag.
    while (!(sr() & flag)) {
      auto next = env.sched.next_time();
      // Gives up when nothing more is scheduled or the next event lies past the limit, without
      // running that event.
      if (!next || *next > end) return false;
      env.sched.run_until(*next);
    }
    return true;
  }
  // The log is never emptied here, so this covers all transfers since the test began.
  std::vector<Kind> kinds() const {
    std::vector<Kind> out;
    for (const TwoWireEvent& e : twi.bus().log()) out.push_back(e.kind);
    return out;
  }
  bool faulted_with(const std::string& part) const {
    for (const std::string& f : env.faults)
      if (f.find(part) != std::string::npos) return true;
    return false;
  }
  // A polled write of `data` at 2-byte internal address `iadr`, refilling THR on TXRDY.
  void write_polled(std::uint32_t iadr, const std::vector<std::uint8_t>& data) {
    // The device address sits at bit 16 and 0x200 asks for two internal address bytes. The mode
    // has to come before the THR write, which starts the transfer and makes a later mode write a
    // fault.
    w(Twi::MMR, 0x50u << 16 | 0x200);
    w(Twi::IADR, iadr);
    // There must be at least one data byte.
    w(Twi::THR, data[0]);
    for (std::size_t i = 1; i < data.size(); i++) {
      ASSERT_TRUE(run_until_flag(Twi::TXRDY)) << i;
      w(Twi::THR, data[i]);
    }
    // Leaving THR empty after the last byte is what ends the transfer, so no STOP command is
    // written.
    ASSERT_TRUE(run_until_flag(Twi::TXCOMP));
  }

  FakeEnv env;
  Twi twi{env, config};
  ScriptedDevice device;
};

TEST_F(TwiTest, IdleShowsTransferCompleteAndHoldingRegisterEmpty) {
  EXPECT_EQ(r(Twi::SR), Twi::TXCOMP | Twi::TXRDY);
  EXPECT_FALSE(twi.irq());
  w(Twi::IER, Twi::TXRDY);
  EXPECT_TRUE(twi.irq()) << "the line is SR & IMR, a level";
  w(Twi::IDR, Twi::TXRDY);
  EXPECT_FALSE(twi.irq());
  EXPECT_NEAR(twi.bus_hz(), 400291, 1);
}

TEST_F(TwiTest, WriteSendsAddressInternalAddressMostSignificantFirstThenDataAndStop) {
  write_polled(0x0102, {0xA5, 0x5A, 0x11});
  EXPECT_EQ(device.written, (std::vector<std::uint8_t>{0x01, 0x02, 0xA5, 0x5A, 0x11}));
  EXPECT_EQ(kinds(), (std::vector<Kind>{Kind::Start, Kind::Address, Kind::Byte, Kind::Byte, Kind::Byte, Kind::Byte,
                                        Kind::Byte, Kind::Stop}));
  const auto& log = twi.bus().log();
  EXPECT_FALSE(log[1].read);
  EXPECT_EQ(log[1].value, 0x50);
  // Measured between the two internal address bytes, which follow each other without waiting for
  // software.
  const double byte_seconds = to_seconds(log[3].time - log[2].time);
  EXPECT_NEAR(9 / byte_seconds, 400291, 1) << "nine bit times per byte";
  EXPECT_EQ(device.stops, 1u);
  EXPECT_EQ(sr(), Twi::TXCOMP | Twi::TXRDY);
}

TEST_F(TwiTest, HoldingRegisterEmptiesWhenItsByteMovesToTheShifter) {
  // 0x100 asks for one internal address byte, which puts one byte on the bus between the address
  // and the data.
  w(Twi::MMR, 0x50u << 16 | 0x100);
  w(Twi::THR, 0xA5);
  EXPECT_EQ(sr() & (Twi::TXRDY | Twi::TXCOMP), 0u) << "both fall at the THR write";
  // One and a half bytes in, the internal address is being shifted and 0xA5 still waits in THR. It
  // moves on at the end of byte two, within the next wait.
  run_bytes(1.5);  // START and the address
  EXPECT_EQ(sr() & Twi::TXRDY, 0u) << "still waiting behind the internal address";
  ASSERT_TRUE(run_until_flag(Twi::TXRDY, 1.5));
  EXPECT_EQ(sr() & Twi::TXCOMP, 0u);
  // This write refills the register just emptied. The one after it finds the register full, which
  // is a fault.
  w(Twi::THR, 0x5A);
  w(Twi::THR, 0x66);  // the first is not yet shifted
  EXPECT_TRUE(faulted_with("TWI_THR written while full"));
}

TEST_F(TwiTest, ReadRestartsAfterTheInternalAddressAndStopsAfterTheRequestedByte) {
  w(Twi::MMR, 0x50u << 16 | 0x200 | Twi::MMR_MREAD);
  w(Twi::IADR, 0x0100);
  w(Twi::CR, Twi::CR_START);
  std::vector<std::uint8_t> got;
  for (int i = 0; i < 3; i++) {
    ASSERT_TRUE(run_until_flag(Twi::RXRDY, 10)) << i;
    run_bytes(3);  // the clock is held while RHR is unread
    // After i + 1 bytes the device has been asked exactly i + 1 times, although three more byte
    // times have passed.
    EXPECT_EQ(device.next_byte, 0x10 + i + 1) << "no byte shifted behind an unread one";
    // The STOP goes in before the second byte is read, because reading RHR releases the clock for
    // the third byte, and that one must already be known as the last.
    if (i == 1) w(Twi::CR, Twi::CR_STOP);  // the next byte is the last
    got.push_back(static_cast<std::uint8_t>(r(Twi::RHR)));
    EXPECT_EQ(sr() & Twi::RXRDY, 0u);
  }
  ASSERT_TRUE(run_until_flag(Twi::TXCOMP));
  EXPECT_EQ(got, (std::vector<std::uint8_t>{0x10, 0x11, 0x12}));
  EXPECT_EQ(kinds(), (std::vector<Kind>{Kind::Start, Kind::Address, Kind::Byte, Kind::Byte, Kind::RepeatedStart,
                                        Kind::Address, Kind::Byte, Kind::Byte, Kind::Byte, Kind::Stop}));
  const auto& log = twi.bus().log();
  // Entry 5 is the address sent again after the repeated start, now in the read direction. Entries
  // 6 to 8 are the three data bytes.
  EXPECT_TRUE(log[5].read);
  EXPECT_TRUE(log[6].ack && log[7].ack);
  EXPECT_FALSE(log[8].ack) << "the master does not acknowledge the last byte";
}

TEST_F(TwiTest, StopRequestedBeforeTheStartReadsOneByte) {
  // A STOP written while idle is kept and applies to the next transfer, making its first byte the
  // last.
  w(Twi::CR, Twi::CR_STOP);
  w(Twi::MMR, 0x50u << 16 | Twi::MMR_MREAD);
  w(Twi::CR, Twi::CR_START);
  ASSERT_TRUE(run_until_flag(Twi::TXCOMP, 4));
  EXPECT_EQ(kinds(), (std::vector<Kind>{Kind::Start, Kind::Address, Kind::Byte, Kind::Stop}));
  EXPECT_EQ(r(Twi::RHR), 0x10u);
  // The request went with that transfer.
  w(Twi::CR, Twi::CR_START);
  ASSERT_TRUE(run_until_flag(Twi::RXRDY, 4));
  run_bytes(2);
  // With no STOP pending the controller holds the clock behind the unread byte and the transfer
  // stays open.
  EXPECT_EQ(sr() & Twi::TXCOMP, 0u);
}

TEST_F(TwiTest, NotAcknowledgedByteEndsTheTransferWithStopAndNothingMore) {
  // The script refuses its last entry, and events counts the log entries up to and including STOP.
  // In the last case START, address and two bytes pass, then the repeated start and its refused
  // address bring STOP as the seventh.
  struct Case { std::deque<bool> acks; bool read; std::size_t events; };
  for (const Case& c : {Case{{false}, false, 3}, Case{{true, true, false}, false, 5}, Case{{true, false}, true, 4},
                        Case{{true, true, true, false}, true, 7}}) {
    SCOPED_TRACE(::testing::PrintToString(c.events));
    restart();
    device.acks = c.acks;
    // The log goes on across the cases, so only the entries added by this one are counted.
    const std::size_t before = twi.bus().log().size();
    w(Twi::IER, Twi::NACK);
    w(Twi::MMR, 0x50u << 16 | 0x200 | (c.read ? Twi::MMR_MREAD : 0));
    if (c.read) w(Twi::CR, Twi::CR_START); else w(Twi::THR, 0xA5);
    ASSERT_TRUE(run_until_flag(Twi::NACK, 8));
    EXPECT_TRUE(twi.irq());
    EXPECT_EQ(sr(), Twi::NACK | Twi::TXCOMP | Twi::TXRDY);
    // Further time must add nothing: the refused byte is followed by STOP alone.
    run_bytes(4);
    const auto& log = twi.bus().log();
    ASSERT_EQ(log.size() - before, c.events);
    EXPECT_EQ(log.back().kind, Kind::Stop);
    EXPECT_FALSE(log[log.size() - 2].ack);
    EXPECT_EQ(r(Twi::SR), Twi::NACK | Twi::TXCOMP | Twi::TXRDY);
    EXPECT_EQ(r(Twi::SR), Twi::TXCOMP | Twi::TXRDY) << "reading SR clears NACK";
    EXPECT_FALSE(twi.irq());
    w(Twi::IDR, Twi::NACK);
  }
  EXPECT_TRUE(env.faults.empty()) << env.faults.front();
}

TEST_F(TwiTest, AbsentDeviceIsNotAcknowledged) {
  twi.bus().detach(0x50);
  w(Twi::MMR, 0x50u << 16);
  w(Twi::THR, 1);
  ASSERT_TRUE(run_until_flag(Twi::NACK, 3));
  EXPECT_FALSE(twi.bus().log()[1].ack);
}

TEST_F(TwiTest, HeldClockMovesNothingUntilASoftwareReset) {
  // Set before the transfer begins, so not even the START reaches the log.
  device.hold = true;
  w(Twi::MMR, 0x50u << 16);
  w(Twi::THR, 1);
  run_bytes(100);
  EXPECT_TRUE(twi.bus().log().empty());
  EXPECT_EQ(sr(), 0u);
  EXPECT_TRUE(twi.busy());
  w(Twi::CR, Twi::CR_SWRST);
  EXPECT_FALSE(twi.busy());
  EXPECT_EQ(sr(), Twi::TXCOMP | Twi::TXRDY);
  // The reset also clears the clock setting, so a driver has to set up the controller again after
  // it.
  EXPECT_EQ(twi.peek(Twi::CWGR), 0u);
}

TEST_F(TwiTest, StrictAboutWhatTheControllerCannotDo) {
  struct Case { const char* fault; std::function<void(TwiTest&)> act; };
  // Each action commits one misuse and is paired with a part of its fault text. PA24 is given
  // function 1, which shows that a pin handed to another function counts as unrouted too.
  const Case cases[] = {
      {"TWD on PA23 is not routed", [](TwiTest& t) { t.env.pins[0].functions[23] = -1; t.w(Twi::THR, 1); }},
      {"TWCK on PA24 is not routed", [](TwiTest& t) { t.env.pins[0].functions[24] = 1; t.w(Twi::THR, 1); }},
      {"TWI_THR (TWI) while its clock is off", [](TwiTest& t) { t.env.pcsr = 0; t.w(Twi::THR, 1); }},
      {"master mode disabled", [](TwiTest& t) { t.w(Twi::CR, Twi::CR_MSDIS); t.w(Twi::THR, 1); }},
      {"START in write mode", [](TwiTest& t) { t.w(Twi::CR, Twi::CR_START); }},
      {"TWI_THR written in read mode", [](TwiTest& t) { t.w(Twi::MMR, Twi::MMR_MREAD); t.w(Twi::THR, 1); }},
      {"TWI_RHR read with no byte", [](TwiTest& t) { t.r(Twi::RHR); }},
      {"TWI_MMR written during a transfer", [](TwiTest& t) { t.w(Twi::THR, 1); t.w(Twi::MMR, 0); }},
      {"START during a transfer",
       [](TwiTest& t) { t.w(Twi::MMR, Twi::MMR_MREAD); t.w(Twi::CR, Twi::CR_START); t.w(Twi::CR, Twi::CR_START); }},
      {"TWI_IER", [](TwiTest& t) { t.w(Twi::IER, 1u << 6); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.fault);
    // Clears the faults and ends any transfer the previous action left open, so the cases do not
    // affect one another.
    restart();
    c.act(*this);
    EXPECT_TRUE(faulted_with(c.fault)) << (env.faults.empty() ? "no fault" : env.faults.front());
  }
}

TEST_F(TwiTest, EepromPageWriteAndRandomReadThroughTheController) {
  Eeprom eeprom({});
  // Takes the place of the scripted device at the same address.
  twi.bus().attach(0x50, eeprom);
  write_polled(0x0100, {1, 2, 3, 4});
  EXPECT_EQ(eeprom.contents()[0x103], 4);
  // Inside the write cycle the device refuses its address.
  w(Twi::MMR, 0x50u << 16 | 0x200 | Twi::MMR_MREAD);
  w(Twi::IADR, 0x0102);
  // Requests STOP ahead of START for a one-byte read, though this attempt ends at the refused
  // address.
  w(Twi::CR, Twi::CR_STOP);
  w(Twi::CR, Twi::CR_START);
  ASSERT_TRUE(run_until_flag(Twi::TXCOMP, 3));
  EXPECT_NE(r(Twi::SR) & Twi::NACK, 0u);
  // Five milliseconds outlast the write cycle, after which the device answers again.
  env.run_for(0.005);
  // Mode and internal address are still set from the refused attempt, so only the commands are
  // repeated. Address 0x102 holds the third byte written, 3.
  w(Twi::CR, Twi::CR_STOP);
  w(Twi::CR, Twi::CR_START);
  ASSERT_TRUE(run_until_flag(Twi::TXCOMP, 8));
  EXPECT_EQ(r(Twi::RHR), 3u);
}

}  // namespace
}  // namespace qn48sim
