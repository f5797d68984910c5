// The serial ports against the power manager and the terminals, driven by code on the
// core: a master-clock change while the debug unit or USART0 shifts a character out is a
// stop naming the character, a key typed at a rate the debug unit is not set to is a
// stop naming that rate, and RTS in handshaking mode follows RXBUFF without DMA too.
#include <gtest/gtest.h>

#include <optional>
#include <vector>

#include "board/qn48vx220_dev.h"
#include "core/simulation.h"
#include "host/serial_peer.h"
#include "sim_images.h"

namespace qn48sim {
namespace {

using namespace qn48vx220_dev;

struct Write {
  std::uint32_t address, value;
  double pause = 0;  // seconds run after it
};

constexpr std::uint32_t pcer = pmc.base + Pmc::PCER, mor = pmc.base + Pmc::MOR, mckr = pmc.base + Pmc::MCKR;
constexpr std::uint32_t dbgu_lines = 3u << 14, usart0_lines = 3u << 4;
constexpr std::uint32_t mckr_half = 0x5;  // the main oscillator divided by 2

// The main oscillator (18.432 MHz) as master clock, and a port at 115200 baud (divisor 10).
const std::vector<Write> main_clock = {{mor, 0x4001, 0.02}, {mckr, 1, 0.001}};
const std::vector<Write> dbgu_on = {{piob.base + Pio::PDR, dbgu_lines}, {piob.base + Pio::ASR, dbgu_lines},
                                    {dbgu.base + Dbgu::CR, 0x0C},        {dbgu.base + Dbgu::BRGR, 10},
                                    {dbgu.base + Dbgu::MR, 0x800},       {dbgu.base + Dbgu::CR, 0x50}};
const std::vector<Write> usart0_on = {
    {pcer, 1u << usart0.id},         {piob.base + Pio::PDR, usart0_lines}, {piob.base + Pio::ASR, usart0_lines},
    {usart0.base + Usart::US_MR, 0x8C0}, {usart0.base + Usart::US_BRGR, 10}, {usart0.base + Usart::US_CR, 0x50}};

class SerialClock : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_EQ(sim->run_for(0.001).outcome, Outcome::TimeUp); }
  void write(const std::vector<Write>& writes) {
    for (const Write& w : writes) {
      RunResult r;
      ASSERT_TRUE(sim->call("write_word", {w.address, w.value}, 0.01, &r)) << std::hex << w.address << ": " << r.message;
      if (w.pause) {
        ASSERT_EQ(sim->run_for(w.pause).outcome, Outcome::TimeUp) << std::hex << w.address;
      }
    }
  }
  // The master clock halved by a store: a stop with `report`, or none for "".
  void halve_clock(const std::string& report) {
    RunResult r;
    bool done = sim->call("write_word", {mckr, mckr_half}, 0.01, &r).has_value();
    if (report.empty()) {
      EXPECT_TRUE(done) << r.message;
      return;
    }
    EXPECT_FALSE(done);
    EXPECT_EQ(r.outcome, Outcome::Faulted);
    EXPECT_NE(r.message.find(report), std::string::npos) << r.message;
    EXPECT_NE(r.message.find("(write_word)"), std::string::npos) << r.message;
  }

  std::unique_ptr<Simulation> sim = testing::load_image("simcore-routines");
};

TEST_F(SerialClock, ClockChangeWhileTheDebugUnitSendsIsAStop) {
  write(main_clock);
  write(dbgu_on);
  write({{dbgu.base + Dbgu::THR, 'A'}});
  halve_clock("DBGU: the master clock changed from 18432000 to 9216000 Hz while character 0x00000041 was being "
              "sent: it reaches the terminal garbled");
  EXPECT_EQ(sim->console(), "");
}

TEST_F(SerialClock, ClockChangeWhileUsart0SendsIsAStop) {
  write(main_clock);
  write(usart0_on);
  write({{usart0.base + Usart::US_THR, 'U'}});
  halve_clock("USART0: the master clock changed from 18432000 to 9216000 Hz while character 0x00000055 was "
              "being sent: it reaches the line garbled");
  EXPECT_EQ(sim->machine().get<SerialPeer>("serial_peer").text(), "");
}

// Waiting until the character has left (TXEMPTY) makes the change harmless.
TEST_F(SerialClock, ClockChangeAfterTheCharacterHasLeftIsTaken) {
  write(main_clock);
  write(dbgu_on);
  write(usart0_on);
  write({{dbgu.base + Dbgu::THR, 'A'}, {usart0.base + Usart::US_THR, 'U', 0.001}});
  halve_clock("");
  EXPECT_EQ(sim->console(), "A");
  EXPECT_EQ(sim->machine().get<SerialPeer>("serial_peer").text(), "U");
}

// The terminal types at 115200 baud; the debug unit here runs 57600.
TEST_F(SerialClock, KeyTypedAtAnotherRateThanTheDebugUnitsIsAStop) {
  write(main_clock);
  write(dbgu_on);
  write({{dbgu.base + Dbgu::CR, 0xA0}, {dbgu.base + Dbgu::BRGR, 20}, {dbgu.base + Dbgu::CR, 0x50}});
  sim->type("k");
  RunResult r = sim->run_for(0.01);
  EXPECT_EQ(r.outcome, Outcome::Faulted);
  EXPECT_NE(r.message.find("DBGU: key 0x0000006B received with 57600 baud (DBGU_BRGR 20 at a master clock of "
                           "18432000 Hz), not 115200: it is garbled"),
            std::string::npos)
      << r.message;
}

// Without receive DMA both counts are 0 and RTS holds the peer; a count written lets it
// send, though nothing moves the characters: the second overruns the first.
TEST_F(SerialClock, HandshakingWithoutDmaRtsFollowsRxbuff) {
  constexpr std::uint32_t handshake_lines = 3u << 26;
  write(main_clock);
  write(usart0_on);
  write({{usart0.base + Usart::US_CR, 0xAC},
         {usart0.base + Usart::US_MR, 0x8C2},
         {piob.base + Pio::PDR, handshake_lines},
         {piob.base + Pio::ASR, handshake_lines},
         {usart0.base + Usart::US_CR, 0x50}});
  SerialPeer& peer = sim->machine().get<SerialPeer>("serial_peer");
  peer.send(2);
  ASSERT_EQ(sim->run_for(0.01).outcome, Outcome::TimeUp);
  EXPECT_EQ(peer.sent(), 0u);
  write({{usart0.base + pdc::RCR, 1, 0.01}});
  EXPECT_EQ(peer.sent(), 2u);
  std::optional<std::uint32_t> csr = sim->call("read_word", {usart0.base + Usart::US_CSR}, 0.01);
  ASSERT_TRUE(csr);
  EXPECT_EQ(*csr & (Usart::RXRDY | Usart::OVRE), Usart::RXRDY | Usart::OVRE);
}

}  // namespace
}  // namespace qn48sim
