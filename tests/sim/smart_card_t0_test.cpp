// The smart card's T=0 engine and its settings, natively: the command table with its
// knobs, the ATR presets and the "--card" text with its errors.
#include "board/smart_card_t0.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "board/smart_card_presets.h"

namespace qn48sim {
namespace {

using Bytes = std::vector<std::uint8_t>;

Bytes values(const std::vector<T0Byte>& out) {
  Bytes b;
  for (const T0Byte& t : out) b.push_back(t.value);
  return b;
}

// Every byte given to the engine in turn; what it answered, all together.
Bytes run(T0Engine& engine, const Bytes& in) {
  // The engine keeps its state between calls, so a command may be split over several runs.
  Bytes out;
  for (std::uint8_t c : in) {
    Bytes part = values(engine.take(c));
    out.insert(out.end(), part.begin(), part.end());
  }
  return out;
}

// Bytes 0, 1, 2 and so on; the cast wraps after 0xFF, so 256 bytes hold each value once.
Bytes counting(unsigned n) {
  Bytes b;
  for (unsigned i = 0; i < n; ++i) b.push_back(static_cast<std::uint8_t>(i));
  return b;
}

Bytes join(std::initializer_list<Bytes> parts) {
  Bytes all;
  for (const Bytes& p : parts) all.insert(all.end(), p.begin(), p.end());
  return all;
}

// One row: the bytes sent to a fresh engine with these knobs, and all it must answer to them.
struct EngineCase {
  const char* name;
  T0Knobs knobs;
  Bytes command;  // header and the data the reader sends after the INS
  Bytes answer;
};

TEST(T0EngineTest, CommandTable) {
  const Bytes challenge(t0_challenge.begin(), t0_challenge.end());
  // Null bytes (0x60) come before a procedure byte and again before SW1, not before data or SW2.
  // In the byte-by-byte mode each data byte follows the inverted INS: 0x20 ^ 0xFF is 0xDF. A
  // header whose INS or P3 the engine does not know gets 0x6D 0x00 at once, without an INS echo.
  const EngineCase cases[] = {
      {"case 1", {}, {0x00, 0x10, 0x00, 0x00, 0x00}, {0x90, 0x00}},
      {"case 1 with a null byte", {.nulls = 1}, {0x00, 0x10, 0x00, 0x00, 0x00}, {0x60, 0x90, 0x00}},
      {"case 2", {}, {0x00, 0x20, 0x00, 0x00, 0x02}, {0x20, 0x12, 0x34, 0x90, 0x00}},
      {"case 2 refused", {.case2 = T0Case2::Refused}, {0x00, 0x20, 0x00, 0x00, 0x02}, {0x6A, 0x82}},
      {"case 2 byte by byte", {.case2 = T0Case2::ByteByByte}, {0x00, 0x20, 0x00, 0x00, 0x02},
       {0xDF, 0x12, 0xDF, 0x34, 0x90, 0x00}},
      {"case 2 with nulls", {.nulls = 2}, {0x00, 0x20, 0x00, 0x00, 0x02},
       {0x60, 0x60, 0x20, 0x12, 0x34, 0x60, 0x60, 0x90, 0x00}},
      {"case 3", {}, {0x00, 0x30, 0x00, 0x00, 0x02, 0x0A, 0x0B}, {0x30, 0x90, 0x00}},
      {"case 3, null after the data", {.nulls = 1}, {0x00, 0x30, 0x00, 0x00, 0x02, 0x0A, 0x0B},
       {0x60, 0x30, 0x60, 0x90, 0x00}},
      {"get challenge", {}, {0x00, 0x84, 0x00, 0x00, 0x08}, join({{0x84}, challenge, {0x90, 0x00}})},
      {"read 256", {}, {0x00, 0xB0, 0x00, 0x00, 0x00}, join({{0xB0}, counting(256), {0x90, 0x00}})},
      {"unknown INS", {}, {0x00, 0xA4, 0x04, 0x00, 0x02}, {0x6D, 0x00}},
      {"case 2 with another length", {}, {0x00, 0x20, 0x00, 0x00, 0x03}, {0x6D, 0x00}},
      {"read with P3 not 0", {}, {0x00, 0xB0, 0x00, 0x00, 0x10}, {0x6D, 0x00}},
  };
  for (const EngineCase& c : cases) {
    T0Engine engine(c.knobs);
    EXPECT_EQ(run(engine, c.command), c.answer) << c.name;
    // A second command on the same engine shows that the first left nothing behind. The
    // parentheses matter: Bytes(nulls, 0x60) is that many copies of 0x60, while braces would make
    // a two-byte list.
    EXPECT_EQ(run(engine, {0x00, 0x10, 0x00, 0x00, 0x00}), join({Bytes(c.knobs.nulls, 0x60), {0x90, 0x00}}))
        << c.name << ": ready for the next header";
  }
}

TEST(T0EngineTest, NothingBeforeTheHeaderIsWholeAndDelaysBeforeProcedureBytes) {
  T0Knobs knobs{.nulls = 1, .delay = from_seconds(0.25)};
  T0Engine engine(knobs);
  for (std::uint8_t c : {0x00, 0x20, 0x00, 0x00}) EXPECT_TRUE(engine.take(c).empty());
  std::vector<T0Byte> out = engine.take(0x02);
  // One null, the INS, two data bytes, one null, SW1 and SW2: 60 20 12 34 60 90 00.
  ASSERT_EQ(out.size(), 7u);
  EXPECT_EQ(out[0], (T0Byte{0x60, from_seconds(0.25)})) << "the delay comes before the null bytes";
  EXPECT_EQ(out[1].delay, 0u);
  EXPECT_EQ(out[4], (T0Byte{0x60, from_seconds(0.25)})) << "and before SW1's";
  EXPECT_EQ(out[3].delay, 0u) << "data bytes come at once";
  // Three of the five header bytes. Were they kept, the 0x00 and 0x10 below would complete a
  // header with INS 0x30 and P3 0x10.
  for (std::uint8_t c : {0x00, 0x30, 0x00}) engine.take(c);
  engine.reset();  // a new ATR drops a half header
  EXPECT_EQ(values(engine.take(0x00)), Bytes{});
  EXPECT_EQ(run(engine, {0x10, 0x00, 0x00, 0x00}), (Bytes{0x60, 0x90, 0x00}));
}

TEST(SmartCardSettingsTest, Presets) {
  struct Case {
    const char* preset;
    Bytes atr;
  };
  // The second byte's low nibble counts the historical bytes: 0xF2 has two, 0x4F and 0x4B. In this
  // table only t1 ends in a check byte, the XOR of everything after the first 0x3B.
  const Case cases[] = {{"default", {0x3B, 0xF2, 0x11, 0x00, 0x00, 0x00, 0x4F, 0x4B}},
                        {"minimal", {0x3B, 0x00}},
                        {"td2", {0x3B, 0x92, 0x11, 0x80, 0x00, 0x41, 0x42}},
                        {"t1", {0x3B, 0x81, 0x81, 0x31, 0xFE, 0x45, 0x41, 0x81 ^ 0x81 ^ 0x31 ^ 0xFE ^ 0x45 ^ 0x41}},
                        {"mute", {}}};
  std::string error;
  for (const Case& c : cases) {
    auto s = parse_smart_card(c.preset, error);
    ASSERT_TRUE(s) << error;
    // The mute card is present with an empty ATR; that sets it apart from none, checked at the
    // end.
    EXPECT_TRUE(s->present);
    EXPECT_EQ(s->atr, c.atr) << c.preset;
  }
  auto chain = parse_smart_card("long", error);
  ASSERT_TRUE(chain);
  ASSERT_GT(chain->atr.size(), 33u);
  // Walk the interface chain: it runs to the last byte, with no historical bytes.
  std::size_t i = 1;
  std::uint8_t y = chain->atr[1];
  // The upper four bits of y say which interface bytes follow, the last of them being the next y
  // when bit 7 is set. With 0xF0, i goes from 1 to 5 and atr[5] is the next y; without bit 7 the
  // walk ends.
  while (y & 0xF0) {
    unsigned present = static_cast<unsigned>(__builtin_popcount(y & 0xF0));
    i += present;
    y = (y & 0x80) ? chain->atr[i] : 0;
  }
  // i is now the last interface byte, so only the historical bytes counted in the low nibble may
  // follow; a check byte would make the size one larger.
  EXPECT_EQ(i + 1 + (chain->atr[1] & 0x0F), chain->atr.size());
  auto none = parse_smart_card("none", error);
  ASSERT_TRUE(none);
  EXPECT_FALSE(none->present);
}

TEST(SmartCardSettingsTest, Knobs) {
  std::string error;
  // 400 and 0.5 are limits that their knobs still accept. corrupt=1 leaves out TIMES, which then
  // counts as 1.
  auto s = parse_smart_card("minimal,atr-clocks=400,fmax=4e6,nulls=2,delay=0.5,case2=xor,refuse=5:2,corrupt=1",
                            error);
  ASSERT_TRUE(s) << error;
  EXPECT_EQ(s->atr_clocks, 400u);
  EXPECT_EQ(s->fmax_hz, 4e6);
  EXPECT_EQ(s->t0.nulls, 2u);
  EXPECT_EQ(s->t0.delay, from_seconds(0.5));
  EXPECT_EQ(s->t0.case2, T0Case2::ByteByByte);
  ASSERT_TRUE(s->refuse && s->corrupt);
  EXPECT_EQ(s->refuse->index, 5u);
  EXPECT_EQ(s->refuse->times, 2u);
  EXPECT_EQ(s->corrupt->index, 1u);
  EXPECT_EQ(s->corrupt->times, 1u);
  s = parse_smart_card("default", error);
  EXPECT_EQ(s->atr_clocks, 5000u);
  EXPECT_EQ(s->fmax_hz, 5e6);
  EXPECT_EQ(s->etu_clocks, 372u);
}

TEST(SmartCardSettingsTest, WrongTextGetsOneLine) {
  struct Case {
    const char* text;
    const char* error;
  };
  // The clock values lie one outside each end of the range, TIMES may not be 0, and a minus sign
  // is refused rather than wrapped to a large unsigned count.
  const Case cases[] = {
      {"gold", "unknown card 'gold' (default, minimal, td2, long, t1, mute or none)"},
      {"", "unknown card '' (default, minimal, td2, long, t1, mute or none)"},
      {"default,speed=9", "unknown card knob 'speed'"},
      {"default,nulls", "card knob 'nulls' is not NAME=VALUE"},
      {"default,atr-clocks=399", "card atr-clocks '399' is not a number of card clocks from 400 to 40000"},
      {"default,atr-clocks=40001", "card atr-clocks '40001' is not a number of card clocks from 400 to 40000"},
      {"default,delay=0.6", "card delay '0.6' is not a number of seconds up to 0.5"},
      {"default,fmax=0", "card fmax '0' is not a frequency in Hz"},
      {"default,case2=maybe", "card case2 'maybe' is not data, 6a82 or xor"},
      {"default,refuse=1:0", "card refuse '1:0' is not INDEX[:TIMES]"},
      {"default,corrupt=x", "card corrupt 'x' is not INDEX[:TIMES]"},
      {"default,nulls=-1", "card nulls '-1' is not a number of null bytes up to 1000"},
  };
  for (const Case& c : cases) {
    // Fresh for each row, so a message left from the row before cannot pass.
    std::string error;
    EXPECT_FALSE(parse_smart_card(c.text, error)) << c.text;
    EXPECT_EQ(error, c.error);
  }
}

}  // namespace
}  // namespace qn48sim
