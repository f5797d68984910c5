// The smart card in its socket on USART0's ISO 7816 side, driven through the USART's
// registers as the smart-card layer drives them: answer to reset and its timing, the
// presets, the T=0 engine over the line, mute cases, rate drift, refused and corrupted
// characters, delays, and the socket's switch.
#include "board/smart_card.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "board/qn48vx220_dev.h"
#include "chip/usart.h"
#include "fake_env.h"

namespace qn48sim {
namespace {

using testing::FakeEnv;
using Bytes = std::vector<std::uint8_t>;
constexpr unsigned detect = 5, reset_line = 7;
constexpr std::uint32_t iso_mode = 0x030400C4;
constexpr std::uint32_t CR_RSTSTA = 1u << 8;

struct Heard {
  Time at;  // when RXRDY was seen
  std::uint8_t c;
};

class SmartCardTest : public ::testing::Test {
 protected:
  SmartCardTest() { env.pins[1].functions[4] = 0, env.pins[0].functions[31] = 0; }

  // The card (PRESET[,knobs]) and the USART set up as the layer does, reset line low.
  void insert(const std::string& text = "default", std::uint32_t brgr = 36) {
    std::string error;
    auto s = parse_smart_card(text, error);
    ASSERT_TRUE(s) << error;
    // emplace destroys an earlier card first, so a test may insert again and again. The reset line
    // goes low after that, which gives raise_reset() a rising edge each time.
    card.emplace(env, qn48vx220_dev::smart_card, *s, usart.iso7816());
    env.pins[0].drive(reset_line, false);
    w(Usart::US_CR, 0xAC);
    w(Usart::US_MR, iso_mode);
    w(Usart::US_FIDI, 372);
    // The card clock is the master clock over this value: 36 gives about 3.67 MHz, 13 the 10.16
    // MHz of the mute cases, and 0 stops it.
    w(Usart::US_BRGR, brgr);
    w(Usart::US_TTGR, 5);
    w(Usart::US_CR, 0x50);
  }
  void w(std::uint32_t offset, std::uint32_t v) { usart.bus_write(offset, v); }
  std::uint32_t r(std::uint32_t offset) { return usart.bus_read(offset); }
  void raise_reset() {
    reset_at = env.now();
    env.pins[0].drive(reset_line, true);
  }
  // One bit at US_BRGR 36 and 372 clocks a bit, about 0.1 ms. It does not follow other register
  // settings; with those it is just a step of time.
  double etu() const { return 372 / (env.mck / 36); }  // seconds
  // What USART0 receives in `seconds`, polled every tenth of a bit.
  std::vector<Heard> listen(double seconds) {
    std::vector<Heard> heard;
    Time end = env.now() + from_seconds(seconds);
    while (env.now() < end) {
      // A tenth of a bit keeps the recorded times within the fifth of a bit that the timing tests
      // allow. Reading US_RHR clears RXRDY, so each character is recorded once.
      env.run_for(etu() / 10);
      if (usart.csr() & Usart::RXRDY) heard.push_back({env.now(), static_cast<std::uint8_t>(r(Usart::US_RHR))});
    }
    return heard;
  }
  static Bytes bytes(const std::vector<Heard>& heard) {
    Bytes b;
    for (const Heard& h : heard) b.push_back(h.c);
    return b;
  }
  // Runs until `bit` shows, for at most 0.1 s; false when it did not.
  bool wait_for(std::uint32_t bit) {
    for (int i = 0; i < 1000 && !(usart.csr() & bit); ++i) env.run_for(etu());
    return usart.csr() & bit;
  }
  // Nothing leaves while the card clock is stopped.
  void send(const Bytes& chars) {
    for (std::uint8_t c : chars) {
      // With the clock stopped the transmitter stays full, so the rest is dropped and the test
      // goes on.
      if (!wait_for(Usart::TXRDY)) return;
      w(Usart::US_THR, c);
    }
    wait_for(Usart::TXEMPTY);
  }
  Bytes exchange(const Bytes& chars, double seconds = 0.1) {
    send(chars);
    return bytes(listen(seconds));
  }

  // The card is built from env and usart, so it is declared after them and destroyed before them.
  FakeEnv env;
  Usart usart{env, qn48vx220_dev::usart0};
  std::optional<SmartCard> card;
  Time reset_at = 0;
};

const Bytes default_atr{0x3B, 0xF2, 0x11, 0x00, 0x00, 0x00, 0x4F, 0x4B};

class SmartCardResetTiming : public SmartCardTest, public ::testing::WithParamInterface<unsigned> {};

// The ATR's first character starts atr-clocks card clocks after the rising reset; the
// characters follow 12 bits apart.
TEST_P(SmartCardResetTiming, AtrAfterItsCardClocks) {
  insert("default,atr-clocks=" + std::to_string(GetParam()));
  raise_reset();
  std::vector<Heard> heard = listen(0.05);
  ASSERT_EQ(bytes(heard), default_atr);
  double first = to_seconds(heard[0].at - reset_at);
  // RXRDY shows only after the start, eight data and parity bits, hence 10 bits on top of the
  // wait.
  EXPECT_NEAR(first, GetParam() / (env.mck / 36) + 10 * etu(), etu() / 5);
  EXPECT_NEAR(to_seconds(heard[1].at - heard[0].at), 12 * etu(), etu() / 5);
  EXPECT_EQ(card->answers_to_reset(), 1u);
  EXPECT_TRUE(env.faults.empty());
}

INSTANTIATE_TEST_SUITE_P(Clocks, SmartCardResetTiming, ::testing::Values(400u, 5000u, 40000u));

TEST_F(SmartCardTest, EveryPresetSendsItsAtr) {
  for (std::string_view preset : card_presets()) {
    SCOPED_TRACE(std::string(preset));
    insert(std::string(preset));
    raise_reset();
    EXPECT_EQ(bytes(listen(0.06)), *card_preset_atr(preset));
  }
}

TEST_F(SmartCardTest, EngineOverTheLine) {
  insert();
  raise_reset();
  // Takes the ATR off the line, so the answers below hold only the engine's bytes.
  listen(0.02);
  EXPECT_EQ(exchange({0x00, 0x10, 0x00, 0x00, 0x00}), (Bytes{0x90, 0x00}));
  EXPECT_EQ(exchange({0x00, 0x20, 0x00, 0x00, 0x02}), (Bytes{0x20, 0x12, 0x34, 0x90, 0x00}));
  // The command stops after its header: the card echoes the INS and then waits for the two data
  // bytes.
  EXPECT_EQ(exchange({0x00, 0x30, 0x00, 0x00, 0x02}), (Bytes{0x30}));
  EXPECT_EQ(exchange({0x0A, 0x0B}), (Bytes{0x90, 0x00}));
  const Bytes got = card->received();
  ASSERT_GE(got.size(), 7u);
  EXPECT_EQ(Bytes(got.end() - 7, got.end()), (Bytes{0x00, 0x30, 0x00, 0x00, 0x02, 0x0A, 0x0B}));
  // INS, 256 data bytes and two status bytes. At 12 bits each they take about 0.32 s, more than
  // the usual 0.1 s.
  EXPECT_EQ(exchange({0x00, 0xB0, 0x00, 0x00, 0x00}, 0.5).size(), 259u);
  EXPECT_FALSE(usart.csr() & (Usart::OVRE | Usart::PARE | UsartIso7816::NACK));
  EXPECT_TRUE(env.faults.empty());
}

TEST_F(SmartCardTest, MuteCases) {
  struct Case {
    const char* name;
    std::string card;
    std::uint32_t brgr;
    bool clock_after_reset;  // the clock starts only after the rising reset
  };
  // Divisor 36 gives about 3.67 MHz, which is within the default fmax of 5 MHz but above 3 MHz. In
  // the fourth row a clock that starts after the reset edge does not bring the ATR back.
  const Case cases[] = {{"clock stopped", "default", 0, false},
                        {"10.16 MHz, above fmax", "default", 13, false},
                        {"above a lower fmax", "default,fmax=3e6", 36, false},
                        {"reset risen without a clock", "default", 0, true},
                        {"mute preset", "mute", 36, false}};
  for (const Case& c : cases) {
    insert(c.card, c.brgr);
    raise_reset();
    if (c.clock_after_reset) w(Usart::US_BRGR, 36);
    EXPECT_TRUE(listen(0.03).empty()) << c.name;
    EXPECT_EQ(exchange({0x00, 0x10, 0x00, 0x00, 0x00}, 0.03), Bytes{}) << c.name;
  }
}

TEST_F(SmartCardTest, StoppedClockHoldsTheCardAndItsAtrWait) {
  insert("default,atr-clocks=40000");
  raise_reset();
  env.run_for(0.005);  // about half the wait
  // The card counts clocks, not time: with the clock stopped, the rest of the wait is kept until
  // it runs again.
  w(Usart::US_BRGR, 0);
  EXPECT_TRUE(listen(0.1).empty());
  w(Usart::US_BRGR, 36);
  std::vector<Heard> heard = listen(0.05);
  ASSERT_EQ(bytes(heard), default_atr);
  // Takes off the 0.1 s without a clock and the 10 bits of the first character; what is left must
  // be the full 40000 clocks, about 10.9 ms.
  double wait = to_seconds(heard[0].at - reset_at) - 0.1 - 10 * etu();
  EXPECT_NEAR(wait, 40000 / (env.mck / 36), etu());
  w(Usart::US_BRGR, 0);
  send({0x00, 0x10});  // the CLA waits in the transmitter, the INS finds it full
  EXPECT_TRUE(listen(0.05).empty());
  EXPECT_TRUE(card->received().empty());
  w(Usart::US_BRGR, 36);
  // The INS is sent again because the send above gave up before writing it. With the waiting CLA
  // the card gets 00 10 00 00 00.
  EXPECT_EQ(exchange({0x10, 0x00, 0x00, 0x00}), (Bytes{0x90, 0x00})) << "the card kept its state";
}

struct DriftCase {
  unsigned fidi;
  bool works;
};

class SmartCardDrift : public SmartCardTest, public ::testing::WithParamInterface<DriftCase> {};

// The card keeps its 372 clocks a bit whatever US_FIDI says; both sides sample mid-bit.
TEST_P(SmartCardDrift, RateMismatchGarblesOnlyPastHalfABit) {
  insert();
  raise_reset();
  listen(0.02);
  // Changed only after the ATR, which is thus received at matching rates.
  w(Usart::US_FIDI, GetParam().fidi);
  Bytes answer = exchange({0x00, 0x20, 0x00, 0x00, 0x02}, 0.1);
  if (GetParam().works) {
    EXPECT_EQ(answer, (Bytes{0x20, 0x12, 0x34, 0x90, 0x00}));
    EXPECT_FALSE(usart.csr() & (Usart::PARE | UsartIso7816::NACK));
  } else {
    EXPECT_NE(answer, (Bytes{0x20, 0x12, 0x34, 0x90, 0x00}));
    EXPECT_TRUE(usart.csr() & (Usart::PARE | UsartIso7816::NACK | UsartIso7816::ITERATION));
  }
}

// The parity bit is sampled 9.5 bits after the start edge, where half a bit is 186 clocks. At 382
// or 362 the two sides are 95 clocks apart there, at 400 already 266 and at 340 304.
INSTANTIATE_TEST_SUITE_P(Fidi, SmartCardDrift,
                         ::testing::Values(DriftCase{372, true}, DriftCase{382, true}, DriftCase{362, true},
                                           DriftCase{400, false}, DriftCase{340, false}, DriftCase{744, false}));

TEST_F(SmartCardTest, CorruptedCharactersAreRepeatedAfterTheReadersErrorSignal) {
  insert("default,corrupt=0:1");
  raise_reset();
  EXPECT_EQ(bytes(listen(0.02)), default_atr);
  // The ATR above is complete and has no extra byte, so the bad copy was not handed over as a
  // character; it shows in PARE and in the error count.
  EXPECT_TRUE(usart.csr() & Usart::PARE);
  EXPECT_EQ(r(Usart::US_NER), 1u);
  // A character corrupted every time: the card gives up after 3 repetitions.
  insert("default,corrupt=1:9");
  raise_reset();
  Bytes atr = default_atr;
  atr.erase(atr.begin() + 1);
  EXPECT_EQ(bytes(listen(0.02)), atr);
  // The first sending and its 3 repetitions.
  EXPECT_EQ(r(Usart::US_NER), 4u);
}

TEST_F(SmartCardTest, RefusedCharactersAreRepeatedByTheUsart) {
  insert("default,refuse=1:2");
  raise_reset();
  listen(0.02);
  // Bit 8 is CR_RSTSTA: old status goes, so the flags checked below come from this command.
  w(Usart::US_CR, 0x6100);
  EXPECT_EQ(exchange({0x00, 0x10, 0x00, 0x00, 0x00}), (Bytes{0x90, 0x00}));
  EXPECT_EQ(card->received(), (Bytes{0x00, 0x10, 0x00, 0x00, 0x00}));
  EXPECT_TRUE(usart.csr() & UsartIso7816::NACK);
  EXPECT_FALSE(usart.csr() & UsartIso7816::ITERATION);
  // Nine refusals are more than the USART will repeat, so the character does not get through.
  insert("default,refuse=0:9");
  raise_reset();
  listen(0.02);
  exchange({0x00}, 0.01);
  EXPECT_TRUE(usart.csr() & UsartIso7816::ITERATION) << "refused past MAX_ITERATION";
  EXPECT_TRUE(card->received().empty());
}

TEST_F(SmartCardTest, DelayAndNullBytesBeforeProcedureBytes) {
  insert("default,delay=0.5,nulls=1");
  raise_reset();
  listen(0.02);
  send({0x00, 0x10, 0x00, 0x00, 0x00});
  Time sent = env.now();
  EXPECT_TRUE(listen(0.45).empty());
  std::vector<Heard> heard = listen(0.2);
  EXPECT_EQ(bytes(heard), (Bytes{0x60, 0x90, 0x00}));
  ASSERT_FALSE(heard.empty());
  EXPECT_GE(to_seconds(heard[0].at - sent), 0.5);
  // Leaves room for the null byte's own 10 bits, about 1 ms.
  EXPECT_LT(to_seconds(heard[0].at - sent), 0.51);
}

TEST_F(SmartCardTest, SwitchAndRemoval) {
  insert();
  EXPECT_FALSE(env.pins[0].level(detect)) << "low while a card is in";
  raise_reset();
  listen(0.02);
  // Out at 10 ms and in again at 20 ms; the checks below are at 15 and 25 ms.
  ASSERT_TRUE(card->remove_at(env.now() + from_seconds(0.01)));
  ASSERT_TRUE(card->insert_at(env.now() + from_seconds(0.02)));
  env.run_for(0.015);
  EXPECT_TRUE(env.pins[0].level(detect));
  EXPECT_FALSE(card->inserted());
  env.run_for(0.01);
  EXPECT_FALSE(env.pins[0].level(detect));
  EXPECT_EQ(exchange({0x00, 0x10, 0x00, 0x00, 0x00}, 0.03), Bytes{}) << "powered again, it waits for a reset";
  // The reset line stayed high through the swap, so it must fall first to give a new edge.
  env.pins[0].drive(reset_line, false);
  raise_reset();
  EXPECT_EQ(bytes(listen(0.02)), default_atr);
  // An empty socket.
  insert("none");
  EXPECT_TRUE(env.pins[0].level(detect));
  EXPECT_FALSE(card->insert_at(0));
  raise_reset();
  EXPECT_TRUE(listen(0.02).empty());
}

}  // namespace
}  // namespace qn48sim
