// USART0 in ISO 7816 T=0 mode against a stand-in card: the card clock on SCK, bit times
// of US_FIDI clocks, guard time, error signal with repetitions, NACK and ITERATION,
// US_NER, half duplex, sampling at the USART's own rate and the receiver time-out.
#include "chip/usart.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "board/qn48vx220_dev.h"
#include "fake_env.h"

namespace qn48sim {
namespace {

using testing::FakeEnv;
// The low bits choose the mode and format, and the repetition limit sits in bits 24 to 26, where
// the refusal cases replace it.
constexpr std::uint32_t iso_mode = 0x030400C4;  // T=0, MCK, 8 bits, even parity, CLKO, MAX_ITERATION 3
constexpr std::uint32_t CR_RSTSTA = 1u << 8, CR_RSTIT = 1u << 13, CR_RSTNACK = 1u << 14;
constexpr std::uint32_t STTTO = UsartIso7816::STTTO, RETTO = UsartIso7816::RETTO;
constexpr std::uint32_t TIMEOUT = UsartIso7816::TIMEOUT, ITERATION = UsartIso7816::ITERATION;
constexpr std::uint32_t NACK = UsartIso7816::NACK;

// The time is when the card judges the character, 10 bit times after its start bit began, and not
// when transmission started.
struct Received {
  Time at;
  SerialChar c;
};

// Logs each character it is offered, including those it refuses, so repetitions show up as extra
// entries. It refuses only the value in refused, and only while refusals is above 0; each refusal
// uses one up.
class StandInCard : public Iso7816Card {
 public:
  explicit StandInCard(Env& env) : env_(env) {}
  void clock_changed() override { ++clock_changes; }
  SerialReply receive(const SerialChar& c) override {
    got.push_back({env_.now(), c});
    if (refusals == 0 || c.data != refused) return SerialReply::Ack;
    --refusals;
    return SerialReply::ErrorSignal;
  }
  std::vector<Received> got;
  unsigned refusals = 0, clock_changes = 0;
  std::uint8_t refused = 0x42;  // the character it refuses

 private:
  Env& env_;
};

class UsartIsoTest : public ::testing::Test {
 protected:
  // A pin function of 0 gives the line to the USART and -1 gives it back to the PIO, which later
  // tests use to disconnect a line.
  UsartIsoTest() {
    env.pins[1].functions[4] = 0;   // PB4: the card's I/O
    env.pins[0].functions[31] = 0;  // PA31: SCK
    iso().attach(card);
  }
  UsartIso7816& iso() { return usart.iso7816(); }
  void w(std::uint32_t offset, std::uint32_t v) { usart.bus_write(offset, v); }
  std::uint32_t r(std::uint32_t offset) { return usart.bus_read(offset); }
  // As the smart-card layer sets the USART up.
  void configure(std::uint32_t mode = iso_mode, std::uint32_t ttgr = 5) {
    w(Usart::US_CR, 0xAC);
    w(Usart::US_MR, mode);
    w(Usart::US_FIDI, 372);
    w(Usart::US_BRGR, 36);
    w(Usart::US_TTGR, ttgr);
    // The receiver and transmitter are switched on last, when mode, bit length, divider and guard
    // time are already in place.
    w(Usart::US_CR, 0x50);
  }
  double clock() const { return env.mck / 36; }
  // The length of n bit times, each lasting fidi card clocks. With MCK at 132.096 MHz the card
  // clock is 3.669 MHz and a bit of 372 clocks takes about 101.4 us. It holds only while US_BRGR
  // is 36.
  Time etus(double n, unsigned fidi = 372) const { return cycles(n * fidi, clock()); }
  bool flag(std::uint32_t bit) const { return usart.csr() & bit; }
  // A character from the card at its own bit of `card_fidi` clocks.
  SerialReply from_card(std::uint8_t c, unsigned card_fidi = 372, unsigned errors = 0) {
    SerialFormat f{.baud = clock() / card_fidi, .data_bits = 8, .parity = SerialParity::Even, .stop_bits = 2};
    return iso().send({c, f, errors});
  }
  bool faulted_with(const std::string& part) const {
    for (const std::string& f : env.faults)
      if (f.find(part) != std::string::npos) return true;
    return false;
  }

  FakeEnv env;
  Usart usart{env, qn48vx220_dev::usart0};
  StandInCard card{env};
};

TEST_F(UsartIsoTest, CardClockOnSckWhileClkoAndDivider) {
  EXPECT_EQ(iso().card_clock_hz(), 0);
  configure();
  EXPECT_DOUBLE_EQ(iso().card_clock_hz(), env.mck / 36);
  EXPECT_DOUBLE_EQ(iso().bit_rate(), env.mck / 36 / 372);
  // Changes are counted from here, since configure has already caused some. Stopping the clock and
  // restarting it at a divider of 13 add two, and halving MCK adds a third without any register
  // write.
  unsigned changes = card.clock_changes;
  w(Usart::US_BRGR, 0);  // clock stop, with the receiver and transmitter on
  EXPECT_EQ(iso().card_clock_hz(), 0);
  EXPECT_EQ(iso().bit_rate(), 0);
  w(Usart::US_BRGR, 13);
  EXPECT_DOUBLE_EQ(iso().card_clock_hz(), env.mck / 13);
  EXPECT_EQ(card.clock_changes, changes + 2);
  env.mck = env.mck / 2;
  EXPECT_DOUBLE_EQ(iso().card_clock_hz(), env.mck / 13) << "follows the master clock";
  EXPECT_EQ(card.clock_changes, changes + 3);
  env.pins[0].functions[31] = -1;
  EXPECT_EQ(iso().card_clock_hz(), 0) << "PA31 taken by the PIO";
  EXPECT_GT(iso().bit_rate(), 0) << "the USART's own bit clock still runs";
  env.pins[0].functions[31] = 0;
  w(Usart::US_CR, 0xA0);
  w(Usart::US_MR, iso_mode & ~UsartIso7816::MR_CLKO);
  EXPECT_EQ(iso().card_clock_hz(), 0) << "without CLKO";
  // Selects MCK/8 as the source, so the card clock is the already halved MCK divided by 8 and then
  // by 13.
  w(Usart::US_MR, iso_mode | 0x10);
  EXPECT_DOUBLE_EQ(iso().card_clock_hz(), env.mck / 8 / 13) << "USCLKS MCK/8";
  EXPECT_TRUE(env.faults.empty()) << env.faults.front();
}

struct GuardCase {
  unsigned ttgr;
};

class UsartIsoGuard : public UsartIsoTest, public ::testing::WithParamInterface<GuardCase> {};

// A character: start bit, 8 data bits, parity (the card answers then), 2 guard bits and
// US_TTGR more; TXEMPTY only once they have passed, the next character right after.
TEST_P(UsartIsoGuard, CharacterBitsAndGuardTime) {
  configure(iso_mode, GetParam().ttgr);
  Time start = env.now();
  w(Usart::US_THR, 0xA5);
  // The first character moves on to be sent at once, and this one waits in US_THR, so TXRDY stays
  // low until the second one starts.
  w(Usart::US_THR, 0x3C);
  EXPECT_FALSE(flag(Usart::TXRDY));
  env.sched.run_until(start + etus(10) - 10);
  EXPECT_TRUE(card.got.empty());
  env.sched.run_until(start + etus(10) + 10);
  ASSERT_EQ(card.got.size(), 1u);
  EXPECT_EQ(card.got[0].c.data, 0xA5);
  EXPECT_EQ(card.got[0].c.format.parity, SerialParity::Even);
  EXPECT_DOUBLE_EQ(card.got[0].c.format.baud, iso().bit_rate());
  // Start, 8 data, parity and 2 guard bits make 12 bit times, plus US_TTGR. With US_TTGR at 5 a
  // slot is 17: the card judges the second character at 17 + 10 = 27 bit times, and TXEMPTY rises
  // at 34.
  Time slot = etus(12 + GetParam().ttgr);
  env.sched.run_until(start + slot + etus(10) + 10);
  ASSERT_EQ(card.got.size(), 2u);
  EXPECT_NEAR(static_cast<double>(card.got[1].at - start), static_cast<double>(slot + etus(10)), 4);
  EXPECT_TRUE(flag(Usart::TXRDY));
  EXPECT_FALSE(flag(Usart::TXEMPTY));
  env.sched.run_until(start + 2 * slot - 10);
  EXPECT_FALSE(flag(Usart::TXEMPTY)) << "still in the guard time";
  env.sched.run_until(start + 2 * slot + 10);
  EXPECT_TRUE(flag(Usart::TXEMPTY));
  EXPECT_FALSE(flag(Usart::RXRDY)) << "no echo of its own characters";
  EXPECT_TRUE(env.faults.empty());
}

INSTANTIATE_TEST_SUITE_P(Ttgr, UsartIsoGuard, ::testing::Values(GuardCase{0}, GuardCase{5}, GuardCase{20}));

// The attempts are the smaller of refusals and max_iteration, plus one. With a limit of 3, nine
// refusals give 4 attempts and set ITERATION, while three refusals end in a successful fourth
// attempt. A limit of 0 means one attempt and no ITERATION.
struct RefusalCase {
  std::uint32_t max_iteration;
  unsigned refusals;
  unsigned attempts;  // the card sees the character this often
  bool iteration;
};

class UsartIsoRefusal : public UsartIsoTest, public ::testing::WithParamInterface<RefusalCase> {};

TEST_P(UsartIsoRefusal, RefusedCharacterRepeatedUpToMaxIteration) {
  const RefusalCase& c = GetParam();
  configure((iso_mode & ~0x07000000u) | c.max_iteration << 24);
  card.refusals = c.refusals;
  w(Usart::US_THR, 0x42);
  // The card accepts 0x43, so it adds exactly one entry to the log and shows that a character
  // given up on does not block the next.
  w(Usart::US_THR, 0x43);
  env.run_for(0.1);
  ASSERT_EQ(card.got.size(), c.attempts + 1);
  for (unsigned i = 0; i < c.attempts; ++i) EXPECT_EQ(card.got[i].c.data, 0x42);
  EXPECT_EQ(card.got.back().c.data, 0x43) << "the transmitter moves on";
  if (c.attempts > 1) {  // a repetition starts after the 2 guard bits of the error signal
    // The refusal comes at 10 bit times, the repetition starts at 12 and is judged at 22, hence 12
    // apart. The 5 extra guard bits set in US_TTGR are not inserted before a repetition.
    EXPECT_NEAR(static_cast<double>(card.got[1].at - card.got[0].at), static_cast<double>(etus(12)), 4);
  }
  EXPECT_EQ(flag(NACK), c.refusals > 0);
  EXPECT_EQ(flag(ITERATION), c.iteration);
  // Counts error signals, not characters: nine planned refusals with a limit of 3 leave 4 here,
  // one for each attempt. Reading clears it, so the value has to be taken in a single read.
  EXPECT_EQ(r(Usart::US_NER), std::min(c.refusals, c.attempts));
  EXPECT_EQ(r(Usart::US_NER), 0u) << "cleared when read";
  w(Usart::US_CR, CR_RSTSTA);
  EXPECT_EQ(flag(NACK), c.refusals > 0) << "RSTSTA leaves NACK";
  w(Usart::US_CR, CR_RSTIT | CR_RSTNACK);
  EXPECT_FALSE(flag(NACK) || flag(ITERATION));
}

INSTANTIATE_TEST_SUITE_P(Cases, UsartIsoRefusal,
                         ::testing::Values(RefusalCase{3, 0, 1, false}, RefusalCase{3, 2, 3, false},
                                           RefusalCase{3, 3, 4, false}, RefusalCase{3, 9, 4, true},
                                           RefusalCase{0, 1, 1, false}, RefusalCase{1, 5, 2, true}));

TEST_F(UsartIsoTest, ReceivedCharactersParityErrorAndOverrun) {
  configure();
  w(Usart::US_IER, Usart::RXRDY | Usart::PARE);
  EXPECT_EQ(from_card(0x3B), SerialReply::Ack);
  EXPECT_TRUE(flag(Usart::RXRDY));
  EXPECT_TRUE(usart.irq());
  EXPECT_EQ(r(Usart::US_RHR), 0x3Bu);
  EXPECT_FALSE(usart.irq());
  // A parity error: refused in the guard time and not loaded.
  EXPECT_EQ(from_card(0x55, 372, serial_parity), SerialReply::ErrorSignal);
  EXPECT_FALSE(flag(Usart::RXRDY));
  EXPECT_TRUE(flag(Usart::PARE) && usart.irq());
  // US_NER counts errors in both directions, here an error signal that the USART itself sent to
  // the card.
  EXPECT_EQ(r(Usart::US_NER), 1u);
  w(Usart::US_CR, CR_RSTSTA);
  EXPECT_FALSE(flag(Usart::PARE));
  from_card(1);
  // US_RHR was not read after the first character, so the second replaces it and sets OVRE: the
  // read below returns 2 and the 1 is gone.
  from_card(2);
  EXPECT_TRUE(flag(Usart::OVRE));
  EXPECT_EQ(r(Usart::US_RHR), 2u);
  w(Usart::US_CR, 0x20);  // receiver off: the card's character is lost
  // The card still sees an Ack, because a receiver that is off sends no error signal.
  EXPECT_EQ(from_card(3), SerialReply::Ack);
  EXPECT_FALSE(flag(Usart::RXRDY));
  EXPECT_TRUE(env.faults.empty());
}

struct DriftCase {
  unsigned usart_fidi;
  bool readable;
};

// The parity bit is sampled 9.5 USART bits after the start edge and must fall between 9 and 10
// card bits, that is between 3348 and 3720 clocks. A US_FIDI of 390 samples at 3705 and reads
// correctly; 396 samples at 3762 and 350 at 3325, both outside the bit.
class UsartIsoDrift : public UsartIsoTest, public ::testing::WithParamInterface<DriftCase> {};

// The card sends at 372 clocks a bit; the USART samples mid-bit at its own US_FIDI: right
// while the drift up to the parity bit stays under half a bit (about 353 to 392).
TEST_P(UsartIsoDrift, SamplesMidBitAtItsOwnRate) {
  configure();
  w(Usart::US_FIDI, GetParam().usart_fidi);
  unsigned right = 0;
  for (unsigned c = 0; c < 256; ++c) {
    // US_RHR is read only after an Ack, since a refused character is not loaded. RSTSTA then
    // clears the parity error before the next value.
    if (from_card(static_cast<std::uint8_t>(c)) == SerialReply::Ack && r(Usart::US_RHR) == c) ++right;
    w(Usart::US_CR, CR_RSTSTA);
  }
  if (GetParam().readable)
    EXPECT_EQ(right, 256u);
  else
    EXPECT_LT(right, 128u);
}

INSTANTIATE_TEST_SUITE_P(Fidi, UsartIsoDrift,
                         ::testing::Values(DriftCase{372, true}, DriftCase{382, true}, DriftCase{390, true},
                                           DriftCase{356, true}, DriftCase{396, false}, DriftCase{350, false},
                                           DriftCase{744, false}, DriftCase{186, false}));

TEST_F(UsartIsoTest, TransmitterWaitsWhileTheClockIsStopped) {
  configure();
  w(Usart::US_BRGR, 0);
  // The character is accepted while the clock stands still: it keeps TXRDY and TXEMPTY low,
  // reaches no card, and is sent once the divider is restored, without a second write.
  w(Usart::US_THR, 0x11);
  env.run_for(0.05);
  EXPECT_TRUE(card.got.empty());
  EXPECT_FALSE(flag(Usart::TXRDY) || flag(Usart::TXEMPTY));
  w(Usart::US_BRGR, 36);
  env.run_for(0.05);
  ASSERT_EQ(card.got.size(), 1u);
  EXPECT_TRUE(flag(Usart::TXEMPTY));
  EXPECT_TRUE(env.faults.empty());
}

TEST_F(UsartIsoTest, TimeOutCountsBitPeriodsFromRettoOrACharacter) {
  configure();
  w(Usart::US_RTOR, 100);
  w(Usart::US_IER, TIMEOUT);
  env.run_for(0.1);
  EXPECT_FALSE(flag(TIMEOUT)) << "waits for a first character";
  // STTTO makes the counter wait for a character; RETTO starts it at once from the US_RTOR value,
  // so the 100 bit periods are measured from here.
  w(Usart::US_CR, STTTO);
  w(Usart::US_CR, RETTO);
  Time start = env.now();
  env.sched.run_until(start + etus(100) - 1000);
  EXPECT_FALSE(flag(TIMEOUT));
  env.sched.run_until(start + etus(100) + 1000);
  EXPECT_TRUE(flag(TIMEOUT) && usart.irq());
  // Only STTTO clears TIMEOUT, and it leaves the counter waiting again. That is why the next 0.1
  // s, nearly a thousand bit periods, passes without a time-out.
  w(Usart::US_CR, CR_RSTSTA | RETTO);
  EXPECT_TRUE(flag(TIMEOUT)) << "neither RSTSTA nor RETTO clears it";
  w(Usart::US_CR, STTTO);
  EXPECT_FALSE(flag(TIMEOUT) || usart.irq());
  env.run_for(0.1);
  EXPECT_FALSE(flag(TIMEOUT)) << "after STTTO the counter waits for a character";
  // Each character reloads the counter.
  for (int i = 0; i < 3; ++i) {
    from_card(0x60);
    r(Usart::US_RHR);
    // Three waits of 90 bit periods add up to 270, well over the limit of 100, but each character
    // starts the count afresh. The 10 more after the loop complete 100 since the last one.
    env.sched.run_until(env.now() + etus(90));
    EXPECT_FALSE(flag(TIMEOUT));
  }
  env.sched.run_until(env.now() + etus(10) + 1000);
  EXPECT_TRUE(flag(TIMEOUT));
  EXPECT_TRUE(env.faults.empty()) << env.faults.front();
}

TEST_F(UsartIsoTest, TimeOutStandsStillWithTheClockStoppedAndOffAtZero) {
  configure();
  w(Usart::US_RTOR, 100);
  w(Usart::US_CR, RETTO);
  env.sched.run_until(env.now() + etus(60));
  // Stopping the clock freezes the count at 60 instead of resetting it. A full second passes, and
  // the remaining 40 bit periods run after the restart.
  w(Usart::US_BRGR, 0);
  env.run_for(1);
  EXPECT_FALSE(flag(TIMEOUT)) << "no card clock, no bit periods";
  w(Usart::US_BRGR, 36);
  env.sched.run_until(env.now() + etus(40) - 1000);
  EXPECT_FALSE(flag(TIMEOUT));
  env.sched.run_until(env.now() + 2000);
  EXPECT_TRUE(flag(TIMEOUT)) << "60 + 40 bit periods";
  w(Usart::US_CR, STTTO);
  // With a limit of 0 neither RETTO nor a received character starts a count, so TIMEOUT stays low
  // for the whole second.
  w(Usart::US_RTOR, 0);
  w(Usart::US_CR, RETTO);
  from_card(1);
  env.run_for(1);
  EXPECT_FALSE(flag(TIMEOUT)) << "TO = 0 disables it";
}

TEST_F(UsartIsoTest, ModeSettingsThatAreNotModelledAreStops) {
  struct Case {
    std::uint32_t mode;
    const char* report;
  };
  // The first five entries change one setting of iso_mode; the last two replace the mode, one
  // asking for CLKO outside ISO 7816 mode and one choosing T=1. The report is looked up by a
  // fragment of its text.
  const Case cases[] = {{iso_mode | 0x200, "other than even parity"},
                        {iso_mode | 1u << 20, "INACK"},
                        {iso_mode | 1u << 21, "DSNACK"},
                        {iso_mode & ~0xC0u, "other than 8 data bits"},
                        {iso_mode | 1u << 16, "inverse convention"},
                        {0x8C0 | UsartIso7816::MR_CLKO, "CLKO"},
                        {0x6, "T=1"}};
  for (const Case& c : cases) {
    env.faults.clear();
    w(Usart::US_CR, 0xAC);
    w(Usart::US_MR, c.mode);
    EXPECT_TRUE(faulted_with(c.report)) << std::hex << c.mode;
  }
  env.faults.clear();
  configure();
  w(Usart::US_RTOR, 9600);
  EXPECT_TRUE(env.faults.empty()) << "the time-out and guard time are modelled in ISO 7816 mode";
}

TEST_F(UsartIsoTest, IoLineNotRoutedIsAStopAndSerialPeerCharactersAreDropped) {
  configure();
  // RXD is routed first, so an unrouted pin cannot be the reason the peer's character is dropped.
  // It is counted in lost() and leaves RXRDY low.
  env.pins[1].functions[5] = 0;  // PB5: RXD
  unsigned lost = usart.lost();
  usart.receive('x');  // on RXD from the serial peer: not the card's line
  EXPECT_FALSE(flag(Usart::RXRDY));
  EXPECT_EQ(usart.lost(), lost + 1);
  // Takes the I/O line away from the USART. A character from the card then raises a fault and is
  // not received, instead of vanishing without a trace.
  env.pins[1].functions[4] = -1;
  from_card(0x3B);
  EXPECT_TRUE(faulted_with("I/O on PB4 is not routed"));
  EXPECT_FALSE(flag(Usart::RXRDY));
}

}  // namespace
}  // namespace qn48sim
