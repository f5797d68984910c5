/*
 * Drives the debug unit's registers directly over its bus interface, with a fake environment
 * supplying the master clock, pins, interrupt line and console. A character written to THR goes
 * through a shift register and reaches the console text after its frame has run in simulated time,
 * so tests must advance the clock with env.run_for() before they look. Characters coming in are
 * handed to receive() and then seen through CSR, RHR and the interrupt line. Most tests start with
 * configure(), as both directions are off at power-on. Misuse is collected in env.faults, which
 * grows until a test clears it, so the expected counts cover everything since then.
 */
#include "chip/dbgu.h"

#include <gtest/gtest.h>

#include <functional>

#include "fake_env.h"
#include "board/qn48vx220_dev.h"

namespace qn48sim {
namespace {

// Both pins are routed to the unit before each test; without the transmit pin a character is
// reported and kept off the console.
class DbguTest : public ::testing::Test {
 protected:
  void SetUp() override {
    env.pins[1].functions[qn48vx220_dev::dbgu.rxd] = 0;
    env.pins[1].functions[qn48vx220_dev::dbgu.txd] = 0;
  }
  // The console set-up: reset both directions, divisor from `mck`, 8N1, both on.
  void configure(double mck = 132096000) {
    // The reset comes first: it aborts a character being sent and drops one not yet read, so
    // calling this again in mid-test gives a fresh start.
    dbgu.bus_write(Dbgu::CR, Dbgu::CR_RSTRX | Dbgu::CR_RSTTX);
    // Masks every interrupt, so a test that wants one must write IER after configure().
    dbgu.bus_write(Dbgu::IDR, ~0u);
    // The cast rounds down: 132096000 / 1843200 = 71.67 becomes 71, which gives 116282 baud, 0.9 %
    // fast.
    dbgu.bus_write(Dbgu::BRGR, static_cast<std::uint32_t>(mck / (115200 * 16)));
    dbgu.bus_write(Dbgu::MR, 0x800);
    dbgu.bus_write(0x120, 0x202);
    dbgu.bus_write(Dbgu::CR, Dbgu::CR_RXEN | Dbgu::CR_TXEN);
  }
  std::uint32_t csr() { return dbgu.bus_read(Dbgu::CSR); }

  testing::FakeEnv env;
  Dbgu dbgu{env, qn48vx220_dev::dbgu};
};

TEST_F(DbguTest, CharacterTakesTenBitTimesAndThenReachesTheConsole) {
  configure();
  EXPECT_EQ(csr(), Dbgu::TXRDY | Dbgu::TXEMPTY);
  // Start bit, 8 data bits and stop bit, each 16 * 71 master clock cycles: 11360 cycles or about
  // 86 us. The two runs below stop 1 % before and 1 % after that end.
  double frame = 10 * 16 * 71 / 132096000.0;
  dbgu.bus_write(Dbgu::THR, 'A');
  EXPECT_EQ(csr(), Dbgu::TXRDY) << "in the shift register";
  env.run_for(frame * 0.99);
  EXPECT_EQ(env.console_text, "");
  EXPECT_FALSE(csr() & Dbgu::TXEMPTY);
  env.run_for(frame * 0.02);
  EXPECT_EQ(env.console_text, "A");
  EXPECT_EQ(csr(), Dbgu::TXRDY | Dbgu::TXEMPTY);
  EXPECT_TRUE(env.faults.empty()) << env.faults.front();
}

TEST_F(DbguTest, HoldingRegisterQueuesOneCharacter) {
  configure();
  dbgu.bus_write(Dbgu::THR, 'o');
  dbgu.bus_write(Dbgu::THR, 'k');
  // The first character moved to the shift register at once and the second fills the holding
  // register, so there is neither room nor idleness.
  EXPECT_EQ(csr() & (Dbgu::TXRDY | Dbgu::TXEMPTY), 0u);
  // char_time() counts picoseconds while run_for() takes seconds.
  env.run_for(dbgu.char_time() * 1.01 / ps_per_second);
  EXPECT_EQ(env.console_text, "o");
  EXPECT_EQ(csr(), Dbgu::TXRDY);
  env.run_for(1e-3);
  EXPECT_EQ(env.console_text, "ok");
  EXPECT_EQ(csr(), Dbgu::TXRDY | Dbgu::TXEMPTY);
}

TEST_F(DbguTest, OverwritingAFullHoldingRegisterIsReported) {
  configure();
  // 'a' is already shifting when 'b' enters the holding register, so 'c' replaces 'b' and 'a'
  // still goes out whole.
  for (char c : {'a', 'b', 'c'}) dbgu.bus_write(Dbgu::THR, static_cast<std::uint8_t>(c));
  env.run_for(1e-3);
  EXPECT_EQ(env.console_text, "ac");
  EXPECT_EQ(env.faults.size(), 1u);
}

TEST_F(DbguTest, TransmitterOffOrResetSendsNothing) {
  EXPECT_EQ(csr(), 0u) << "off at power-on";
  dbgu.bus_write(Dbgu::THR, 'x');
  EXPECT_EQ(env.faults.size(), 1u);
  configure();
  dbgu.bus_write(Dbgu::THR, 'y');
  dbgu.bus_write(Dbgu::CR, Dbgu::CR_RSTTX);
  env.run_for(1e-3);
  EXPECT_EQ(env.console_text, "") << "a reset aborts the character";
  // Although nothing is left to send, TXEMPTY stays clear after the reset, as it does at power-on.
  EXPECT_EQ(csr() & Dbgu::TXEMPTY, 0u);
}

TEST_F(DbguTest, ReceiverReadyOverrunAndStatusReset) {
  configure();
  dbgu.bus_write(Dbgu::IER, Dbgu::RXRDY);
  EXPECT_TRUE(dbgu.receive('1'));
  EXPECT_TRUE(dbgu.rx_ready());
  EXPECT_TRUE(env.irq(1));
  // Reading RHR clears RXRDY, and that releases the interrupt line.
  EXPECT_EQ(dbgu.bus_read(Dbgu::RHR), '1');
  EXPECT_FALSE(env.irq(1));
  EXPECT_FALSE(csr() & Dbgu::OVRE);
  dbgu.receive('2');
  // With '2' unread this overruns: the newer character takes its place and OVRE is set.
  dbgu.receive('3');
  EXPECT_EQ(csr() & (Dbgu::RXRDY | Dbgu::OVRE), Dbgu::RXRDY | Dbgu::OVRE);
  EXPECT_EQ(dbgu.bus_read(Dbgu::RHR), '3');
  EXPECT_TRUE(csr() & Dbgu::OVRE) << "overrun stays until RSTSTA";
  dbgu.bus_write(Dbgu::CR, Dbgu::CR_RSTSTA);
  EXPECT_FALSE(csr() & Dbgu::OVRE);
  dbgu.bus_write(Dbgu::CR, Dbgu::CR_RXDIS);
  EXPECT_FALSE(dbgu.receive('4')) << "lost while the receiver is off";
}

// The count goes up when a read finds a new character. The second read of 'a' finds none, and 'b'
// is gone before it is read, so the total stays at 1.
TEST_F(DbguTest, OnlyCharactersTakenFromTheHoldingRegisterCountAsRead) {
  configure();
  dbgu.receive('a');
  dbgu.bus_read(Dbgu::RHR);
  dbgu.bus_read(Dbgu::RHR);  // nothing new
  EXPECT_EQ(dbgu.characters_read(), 1u);
  dbgu.receive('b');
  configure();  // the receiver reset drops it
  EXPECT_FALSE(dbgu.rx_ready());
  dbgu.bus_read(Dbgu::RHR);
  EXPECT_EQ(dbgu.characters_read(), 1u);
}

TEST_F(DbguTest, BaudCheckAcceptsTheFirmwareDivisors) {
  struct Case {
    double mck;
    std::uint32_t brgr;
  };
  // The pairs give 116282, 114667, 114667 and 115385 baud, all within 1 % of 115200.
  for (Case c : {Case{132096000, 71}, Case{132096000, 72}, Case{99072000, 54}, Case{48000000, 26}}) {
    configure();
    // The clock changes while the transmitter is idle and before the new divisor is written, so no
    // character is caught by it.
    env.mck = c.mck;
    dbgu.bus_write(Dbgu::BRGR, c.brgr);
    dbgu.bus_write(Dbgu::THR, '.');
    env.run_for(1e-3);
  }
  EXPECT_EQ(env.console_text, "....");
  EXPECT_TRUE(env.faults.empty()) << env.faults.front();
}

TEST_F(DbguTest, MasterClockChangeWithoutNewDivisorIsReportedWithTheActualRate) {
  configure();
  env.mck = 48000000;
  dbgu.bus_write(Dbgu::THR, 'Z');
  env.run_for(1e-3);
  EXPECT_EQ(env.console_text, "");
  ASSERT_EQ(env.faults.size(), 1u);
  // 48000000 / (16 * 71) = 42253.5, shown rounded.
  EXPECT_NE(env.faults[0].find("42254 baud"), std::string::npos) << env.faults[0];
  EXPECT_EQ(csr() & Dbgu::TXEMPTY, Dbgu::TXEMPTY) << "the character still takes its time";
}

// The bits after the change go at the new rate: the character is reported, kept off
// the console, and ends later at a slower clock.
TEST_F(DbguTest, MasterClockChangeWhileSendingGarblesTheCharacter) {
  configure();
  // Taken before the clock changes, since the checks below count in frames of the old rate.
  double frame = to_seconds(dbgu.char_time());
  dbgu.bus_write(Dbgu::THR, 'A');
  env.run_for(frame / 2);
  env.mck = 66048000;
  // The fault is there before any more time runs: assigning env.mck informs the model at once.
  ASSERT_EQ(env.faults.size(), 1u);
  EXPECT_NE(env.faults[0].find("DBGU: the master clock changed from 132096000 to 66048000 Hz while character "
                               "0x00000041 was being sent: it reaches the terminal garbled"),
            std::string::npos)
      << env.faults[0];
  // Half the bits were left and now take twice as long, so the character ends 1.0 old frame after
  // the change; 0.95 falls just short of it and 0.1 more passes it.
  env.run_for(frame * 0.95);
  EXPECT_FALSE(csr() & Dbgu::TXEMPTY) << "half a frame left, at half the rate";
  env.run_for(frame * 0.1);
  EXPECT_TRUE(csr() & Dbgu::TXEMPTY);
  EXPECT_EQ(env.console_text, "");
  env.mck = 132096000;  // idle: nothing to garble
  dbgu.bus_write(Dbgu::THR, 'B');
  env.run_for(1e-3);
  EXPECT_EQ(env.console_text, "B");
  EXPECT_EQ(env.faults.size(), 1u);
}

// Keys come at 115200 baud, 8 data bits, no parity: a receiver set otherwise reads them
// as 0 with FRAME, and the setting is reported; a clock change during a key garbles it
// unreported. FRAME lasts until RSTSTA.
TEST_F(DbguTest, KeysTheReceiverCannotReadAreGarbled) {
  struct Case {
    const char* what;
    std::function<void()> set;
    const char* report;  // "" for none
    bool garbled;
  };
  // receive() stands for the end of a key whose 10 bits at 115200 baud took the last 87 us. A
  // clock change 20 us earlier lies inside the key, one 100 us earlier lies before it. The rate
  // 133000000 / (16 * 71) = 117077 baud is 1.6 % fast and still read correctly.
  const Case cases[] = {
      {"the console setting", [] {}, "", false},
      {"the nominal 133 MHz divisor", [this] { dbgu.bus_write(Dbgu::BRGR, 72); }, "", false},
      {"another rate", [this] { dbgu.bus_write(Dbgu::BRGR, 26); }, "key 0x00000061 received with 317538 baud", true},
      {"parity", [this] { dbgu.bus_write(Dbgu::MR, 0); }, "received with parity (DBGU_MR 0x00000000)", true},
      {"the clock changed during the key", [this] { env.mck = 133000000; env.run_for(2e-5); }, "", true},
      {"the clock changed before the key", [this] { env.mck = 133000000; env.run_for(1e-4); }, "", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    env.mck = 132096000;
    // Lets the return to the old clock fall well outside the next key, which would otherwise come
    // in garbled.
    env.run_for(1e-3);
    configure();
    env.faults.clear();
    // Must follow configure(), which masks FRAME again.
    dbgu.bus_write(Dbgu::IER, Dbgu::FRAME);
    c.set();
    EXPECT_TRUE(dbgu.receive('a'));
    EXPECT_EQ(static_cast<bool>(csr() & Dbgu::FRAME), c.garbled);
    EXPECT_EQ(env.irq(1), c.garbled);
    EXPECT_EQ(dbgu.bus_read(Dbgu::RHR), c.garbled ? 0u : 'a');
    if (*c.report) {
      ASSERT_EQ(env.faults.size(), 1u);
      EXPECT_NE(env.faults[0].find(c.report), std::string::npos) << env.faults[0];
    } else {
      EXPECT_TRUE(env.faults.empty()) << env.faults.front();
    }
    dbgu.bus_write(Dbgu::CR, Dbgu::CR_RSTSTA);
    EXPECT_FALSE(csr() & Dbgu::FRAME);
  }
}

TEST_F(DbguTest, WrongFrameOrUnroutedLineIsReported) {
  configure();
  dbgu.bus_write(Dbgu::MR, 0);  // even parity
  dbgu.bus_write(Dbgu::THR, 'p');
  // Lets 'p' finish with parity on before the mode goes back, so that each character meets just
  // one wrong setting.
  env.run_for(1e-3);
  dbgu.bus_write(Dbgu::MR, 0x800);
  env.pins[1].functions.erase(qn48vx220_dev::dbgu.txd);
  dbgu.bus_write(Dbgu::THR, 'q');
  env.run_for(1e-3);
  EXPECT_EQ(env.console_text, "");
  EXPECT_EQ(env.faults.size(), 2u);
}

TEST_F(DbguTest, IdentifierAndDmaRegisters) {
  EXPECT_EQ(dbgu.bus_read(Dbgu::CIDR), Dbgu::chip_id);
  EXPECT_EQ(dbgu.bus_read(Dbgu::EXID), 0u);
  dbgu.bus_write(0x120, 0x202);
  EXPECT_EQ(dbgu.bus_read(0x124), 0u);
  EXPECT_TRUE(env.faults.empty());
  dbgu.bus_write(0x120, 0x100);  // transmit DMA on
  dbgu.bus_write(Dbgu::CIDR, 0);
  dbgu.bus_read(0x120);
  // The three accesses above add three faults, and the status read next shows that the refused DMA
  // enable had no effect.
  EXPECT_EQ(env.faults.size(), 3u);
  EXPECT_EQ(dbgu.bus_read(0x124), 0u);
}

}  // namespace
}  // namespace qn48sim
