// The ISO 7816 layer over a fake USART0 and card: set-up, the ATR walk and decode of each
// kind of answer, the command classification, procedure-byte sequences, waits bounded by
// the receiver time-out, clock and rate.
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "components/iso7816/iso7816_4.h"
#include "iso7816_card_bench.h"

namespace {

using Bytes = std::vector<uint8_t>;

// The bench's PIO functions ignore the pin they are given, so the null pointer in it is not
// followed there.
constexpr Pin resetPin = {0x80, nullptr, 2, PIN_OUTPUT_LOW, PIN_ATTR_NONE};

// Google Test allows one stdout capture at a time, so calls to this must not be nested.
std::string capture(const std::function<void()> &f) {
  testing::internal::CaptureStdout();
  f();
  return testing::internal::GetCapturedStdout();
}

// The search resumes one character after each hit, so overlapping matches count too: "aa" occurs
// twice in "aaa".
unsigned int count(const std::string &text, const std::string &part) {
  unsigned int n = 0;
  for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) n++;
  return n;
}

// The line as the bench logs it: the reader's characters, then the card's.
std::vector<std::string> line(const Bytes &reader, const Bytes &card) {
  // Upper-case hex matches the bench's transcript, which is compared as text. All reader
  // characters come before the card's, so alternating exchanges are joined from several calls with
  // cat().
  std::vector<std::string> t;
  char text[8];
  for (uint8_t b : reader) {
    std::snprintf(text, sizeof text, "R:%02X", b);
    t.push_back(text);
  }
  for (uint8_t b : card) {
    std::snprintf(text, sizeof text, "C:%02X", b);
    t.push_back(text);
  }
  return t;
}

// Gives each test a fresh bench with the layer already initialised, and keeps what the
// initialisation printed for the one test that checks it.
class Iso7816 : public testing::Test {
protected:
  void SetUp() override {
    resetBench();
    initOutput = capture([] { ISO7816_Init(resetPin); });
  }
  // Applies the bus rules to every test of the fixture: a USART write with the peripheral clock
  // off, or a mode change with a direction enabled, fails the test even if its own checks pass.
  void TearDown() override { EXPECT_EQ(bench().faults(), std::vector<std::string>{}); }

  struct Atr {
    Bytes record;  // the caller's buffer, ISO7816_MAX_ATR bytes
    unsigned int length;
    std::string output;
  };
  Atr readAtr() {
    // The record starts as zeros so that bytes the layer leaves alone can be compared with the
    // zero padding of the expected record.
    Atr a{Bytes(ISO7816_MAX_ATR, 0), 0, ""};
    // Starts at a value no case expects, so a length the layer failed to store would show.
    unsigned char length = 0xFF;
    a.output = capture([&] { ISO7816_Datablock_ATR(a.record.data(), &length); });
    a.length = length;
    return a;
  }
  struct Answer {
    unsigned int length;
    Bytes message;
    std::string output;
  };
  // The exchange into a response buffer of exactly `room` bytes.
  Answer exchange(const Bytes &command, unsigned int room) {
    // The 0xEE filling marks bytes the layer did not write: a two-byte answer in a four-byte
    // buffer must leave EE EE at the end.
    Answer a{0, Bytes(room, 0xEE), ""};
    a.output = capture([&] {
      a.length = ISO7816_XfrBlockTPDU_T0(command.data(), a.message.data(),
                                         static_cast<unsigned short>(command.size()));
    });
    return a;
  }

  std::string initOutput;
};

// The order of clock and set-up is checked indirectly: write() records a fault for any USART0
// access before bit 6 of PMC_PCSR is set, and TearDown rejects faults.
TEST_F(Iso7816, InitSetsUpTheUsartWithItsClockOnFirst) {
  EXPECT_EQ(initOutput, "ISO_Init\n\r");
  EXPECT_EQ(bench().reg(qn48_usart0.US_MR), 0x030400C4u);
  EXPECT_EQ(bench().reg(qn48_usart0.US_BRGR), 36u);
  EXPECT_EQ(bench().reg(qn48_usart0.US_FIDI), 372u);
  EXPECT_EQ(bench().reg(qn48_usart0.US_TTGR), 5u);
  EXPECT_EQ(bench().reg(qn48_usart0.US_IDR), 0xFFFFFFFFu);
  EXPECT_EQ(bench().reg(qn48_pmc.PMC_PCSR), 1u << 6);
}

// The log of a fresh bench starts empty, so the four levels also show that initialisation leaves
// the reset line alone. Power-off accounts for the first 0, the cold reset for the 1, and the warm
// reset for the closing 0, 1 pulse.
TEST_F(Iso7816, ResetsDriveTheResetLine) {
  ISO7816_IccPowerOff();
  EXPECT_EQ(ISO7816_StatusReset(), 0);
  ISO7816_cold_reset();
  EXPECT_EQ(ISO7816_StatusReset(), 1);
  ISO7816_warm_reset();
  EXPECT_EQ(ISO7816_StatusReset(), 1);
  EXPECT_EQ(bench().resetLog(), (std::vector<unsigned char>{0, 1, 0, 1}));
}

// The record can differ from what the card sends: characters may be read from the receiver without
// being kept, and a missed one leaves a zero in its place.
struct AtrCase {
  const char *name;
  std::vector<CardByte> card;
  Bytes record;  // what the buffer holds, zeros past it
  unsigned char status;
  std::vector<std::string> lines;  // printed, in this order
};

std::vector<CardByte> plain(const Bytes &bytes) {
  std::vector<CardByte> c;
  for (uint8_t b : bytes) c.push_back({b});
  return c;
}

// 3B 8F, then 31 TD bytes (30 announcing another TD, T=0) and 15 historical bytes: 48 bytes.
std::vector<CardByte> longChain() {
  Bytes b = {0x3B, 0x8F};
  b.insert(b.end(), 30, 0x80);
  b.push_back(0x00);
  for (uint8_t c = 'A'; c < 'A' + 15; c++) b.push_back(c);
  return plain(b);
}

// The kept record has 2 + 15 + 1 + 15 = 33 bytes. The 15 surplus TD bytes are read but dropped, so
// the historical bytes still follow a chain that ends in a TD announcing nothing more.
Bytes longChainKept() {
  Bytes b = {0x3B, 0x8F};
  b.insert(b.end(), 15, 0x80);
  b.push_back(0x00);  // the kept chain ends at the 16th TD
  for (uint8_t c = 'A'; c < 'A' + 15; c++) b.push_back(c);
  return b;
}

// Works on its own copy, so shared tables such as defaultAtr stay unchanged. The index must lie
// inside the card's characters.
std::vector<CardByte> withGap(std::vector<CardByte> card, size_t index, unsigned int gapEtu) {
  card[index].gapEtu = gapEtu;
  return card;
}

std::vector<CardByte> withParityError(std::vector<CardByte> card, size_t index) {
  card[index].parityError = true;
  return card;
}

// The card's answer to a command starts after the 5-byte header.
std::vector<CardByte> afterHeader(std::vector<CardByte> card) {
  // Only the first character needs the condition, because the bench sends the script strictly in
  // turn. The script must not be empty.
  card[0].afterSent = 5;
  return card;
}

// Each card character of a procedure waits for the reader's characters before it in the
// expected line.
std::vector<CardByte> pacedBy(std::vector<CardByte> card, const std::vector<std::string> &line) {
  // Counts the reader's entries met so far and gives that count to the next card character. In
  // Case3 five header bytes precede 0x30 and two data bytes precede the status, so the conditions
  // become 5, 7, 7.
  unsigned int sent = 0;
  size_t next = 0;
  for (const std::string &entry : line) {
    if (entry[0] == 'R') {
      sent++;
    } else if (next < card.size()) {
      card[next++].afterSent = sent;
    }
  }
  // Characters the expected line leaves out, such as the late status of TooSlowCard, wait for
  // everything the reader is expected to send.
  for (; next < card.size(); next++) card[next].afterSent = sent;
  return card;
}

// T0 is 0xF2: the high nibble announces TA, TB, TC and TD, and the low nibble announces two
// historical bytes, 4F and 4B.
const Bytes defaultAtr = {0x3B, 0xF2, 0x11, 0x00, 0x00, 0x00, 0x4F, 0x4B};

// The timing cases sit around the 120 etu limit for TS. A gap of 108 etu is 108 x 372 = 40176 card
// clocks and passes. At 125 etu the wait for TS has expired, so 0x3B arrives during the wait for
// T0 and is stored in second place. T1WithTck names protocol 1, so a check byte follows the
// historical byte: 81 ^ 80 ^ 01 ^ 80 = 80. A parity error keeps the bytes and changes only the
// status.
const AtrCase atrCases[] = {
    {"Minimal", plain({0x3B, 0x00}), {0x3B, 0x00}, ISO7816_OK,
     {"T: 0\n\r", "Length = 2ATR = 3b 00 \n\r", "Direct Convention\n\r",
      "T0 = 0x0 Format caracter\n\r", "K = 0\n\r", "Historical bytes:\n\r\n\r"}},
    {"TdChain", plain({0x3B, 0x92, 0x11, 0x80, 0x00, 0x41, 0x42}),
     {0x3B, 0x92, 0x11, 0x80, 0x00, 0x41, 0x42}, ISO7816_OK,
     {"Length = 7ATR = 3b 92 11 80 00 41 42 \n\r", "TA TD  present\n\r",
      "TA[1] = 0x11 FI = 1 DI = 1\n\r", "TD[1] = 0x80\n\r", "TD[2] = 0x0\n\r",
      "Historical bytes:\n\r 0x41(A)  0x42(B) \n\r"}},
    {"DefaultCard", plain(defaultAtr), defaultAtr, ISO7816_OK,
     {"Length = 8ATR = 3b f2 11 00 00 00 4f 4b \n\r", "TS = 0x3B Initial caracter Direct Convention\n\r",
      "T0 = 0xF2 Format caracter\n\r", "    Number of historical bytes: K = 2\n\r",
      "    Presence further interface byte:\n\rTA TB TC TD  present\n\r",
      "TA[1] = 0x11 FI = 1 DI = 1\n\r", "TB[1] = 0x0\n\r", "TC[1] = 0x0 Extra Guard Time: N = 0\n\r",
      "TD[1] = 0x0\n\r", "Historical bytes:\n\r 0x4F(O)  0x4B(K) \n\r"}},
    {"ChainPast33Bytes", longChain(), longChainKept(), ISO7816_OK,
     {"Length = 33ATR = 3b 8f 80", "TD[15] = 0x80\n\rTD[16] = 0x0\n\rHistorical bytes:\n\r 0x41(A) "}},
    {"Ta1Nibbles", plain({0x3B, 0x10, 0x96}), {0x3B, 0x10, 0x96}, ISO7816_OK,
     {"TA  present\n\r", "TA[1] = 0x96 FI = 9 DI = 6\n\r"}},
    {"T1WithTck", plain({0x3B, 0x81, 0x80, 0x01, 0x80, 0x80}), {0x3B, 0x81, 0x80, 0x01, 0x80, 0x80},
     ISO7816_OK, {"Length = 6ATR = 3b 81 80 01 80 80 \n\r", "TD[2] = 0x1\n\r", " 0x80\n\r"}},
    {"Mute", {}, {0x00, 0x00}, ISO7816_MUTE,
     {"TimeOut\n\rTimeOut\n\rLength = 2ATR = 00 00 \n\r", "TS = 0x0 Initial caracter BAD Convention\n\r"}},
    {"SilentAfterTa1", plain({0x3B, 0xF2, 0x11}), {0x3B, 0xF2}, ISO7816_MUTE,
     {"TimeOut\n\rLength = 2ATR = 3b f2 \n\r"}},
    {"StartsAt40000Clocks", withGap(plain(defaultAtr), 0, 108), defaultAtr, ISO7816_OK,
     {"Length = 8"}},
    {"StartsTooLate", withGap(plain({0x3B, 0x00}), 0, 125), {0x00, 0x3B}, ISO7816_MUTE,
     {"TimeOut\n\r"}},
    {"ParityError", withParityError(plain(defaultAtr), 2), defaultAtr, ISO7816_PARITY,
     {"R:0x", "Nb:0x1\n\r", "Length = 8"}},
};

class AtrWalk : public Iso7816, public testing::WithParamInterface<AtrCase> {};

TEST_P(AtrWalk, StoresPrintsAndDecodes) {
  const AtrCase &c = GetParam();
  bench().script(c.card);
  Atr a = readAtr();
  // The decoder's text is appended to that of the reception, so one ordered search covers both.
  a.output += capture([&] { ISO7816_Decode_ATR(a.record.data()); });
  // Padding to the full buffer makes the comparison also catch bytes written past the kept record.
  Bytes expected = c.record;
  expected.resize(ISO7816_MAX_ATR, 0);
  EXPECT_EQ(a.record, expected);
  EXPECT_EQ(a.length, c.record.size());
  EXPECT_EQ(ISO7816_LastStatus(), c.status);
  EXPECT_TRUE(bench().scriptSpent()) << "characters left in the receiver";
  size_t at = 0;
  for (const std::string &line : c.lines) {
    const size_t found = a.output.find(line, at);
    ASSERT_NE(found, std::string::npos) << "missing, in order: " << line << "\nin:\n" << a.output;
    // The next search starts behind this hit. This enforces the order, and a line listed twice
    // must be printed twice.
    at = found + line.size();
  }
  // One count is printed per character received, including those not kept: 48 for the long chain,
  // none for a mute card.
  EXPECT_EQ(count(a.output, "T: "), c.card.size());
}

INSTANTIATE_TEST_SUITE_P(Answers, AtrWalk, testing::ValuesIn(atrCases),
                         [](const auto &info) { return std::string(info.param.name); });

// A card that misses its TS is mute: T0 waits no longer than TS did. A card that stops
// after its TS costs one initial waiting time.
TEST_F(Iso7816, MuteAtrWaitsTwiceTheStartTime) {
  // No script is set, so the card is mute. Time starts at 0 on the fresh bench, and the division
  // drops a fraction of an etu.
  readAtr();
  EXPECT_EQ(bench().now() / CardBench::TICKS_PER_ETU, 2 * 120u);
}

TEST_F(Iso7816, SilenceAfterTsWaitsTheInitialWaitingTime) {
  bench().script(plain({0x3B}));
  readAtr();
  EXPECT_EQ(ISO7816_LastStatus(), ISO7816_MUTE);
  // TS comes without a gap, so nearly all the time is the wait for T0: 10 x 960 = 9600 etu with
  // the default waiting integer. The upper bound leaves ten etu for the rest.
  const uint64_t etu = bench().now() / CardBench::TICKS_PER_ETU;
  EXPECT_GE(etu, 9600u);
  EXPECT_LE(etu, 9610u);
}

TEST_F(Iso7816, DecodeNeverWalksPastTheRecord) {
  // With 0xFF as T0 and in each TD position, the chain never ends by itself. Only the decoder's
  // own limit keeps it inside this buffer of exactly ISO7816_MAX_ATR bytes.
  Bytes record(ISO7816_MAX_ATR, 0xFF);  // every byte announces a full group
  record[0] = 0x3B;
  const std::string out = capture([&] { ISO7816_Decode_ATR(record.data()); });
  EXPECT_NE(out.find("Historical bytes:"), std::string::npos);
}

struct ClassCase {
  Bytes command;
  const char *line;
};

class Classification : public Iso7816, public testing::WithParamInterface<ClassCase> {};

// The card answers 6D 00 directly after the header, so no data phase follows and five characters
// are sent in every case. The room of 258 bytes fits the largest count, 256, plus the status.
TEST_P(Classification, PrintsCaseAndCount) {
  bench().script(afterHeader(plain({0x6D, 0x00})));
  Answer a = exchange(GetParam().command, 258);
  EXPECT_NE(a.output.find(GetParam().line), std::string::npos) << a.output;
  EXPECT_EQ(a.length, 2u);
  EXPECT_EQ(bench().sent().size(), 5u);
}

// The fifth byte and the total length decide the case. Four bytes have no count and are case 1.
// Five bytes are case 2, where a count of 0 means 256. With seven bytes a non-zero fifth byte is a
// short data count, as in 2, 1, 2, while a zero one introduces a two-byte count: 0, 0, 0x10 asks
// for 16 bytes.
INSTANTIATE_TEST_SUITE_P(
    Lengths, Classification,
    testing::Values(ClassCase{{0, 0x10, 0, 0}, "CASE=0x1 NeNc=0x0\n\r"},
                    ClassCase{{0, 0x20, 0, 0, 2}, "CASE=0x2 NeNc=0x2\n\r"},
                    ClassCase{{0, 0xB0, 0, 0, 0}, "CASE=0x2 NeNc=0x100\n\r"},
                    ClassCase{{0, 0x30, 0, 0, 1, 0xAA}, "CASE=0x3 NeNc=0x1\n\r"},
                    ClassCase{{0, 0x30, 0, 0, 0, 0xAA}, "CASE=0x3 NeNc=0x0\n\r"},
                    ClassCase{{0, 0x30, 0, 0, 2, 1, 2}, "CASE=0x3 NeNc=0x2\n\r"},
                    ClassCase{{0, 0x20, 0, 0, 0, 0, 0x10}, "CASE=0x2 NeNc=0x10\n\r"},
                    ClassCase{{0, 0x30, 0, 0, 3, 1, 2, 3}, "CASE=0x3 NeNc=0x3\n\r"},
                    ClassCase{{0, 0x30, 0, 0, 0, 0, 3, 1, 2}, "CASE=0x3 NeNc=0x3\n\r"}));

// Commands whose counts do not fit: nothing goes to the card.
class Refusal : public Iso7816, public testing::WithParamInterface<Bytes> {};

// The card would answer 90 00 after a header, so a command that slipped through would show in the
// length and the buffer as well as in the sent characters.
TEST_P(Refusal, SendsNothing) {
  bench().script(afterHeader(plain({0x90, 0x00})));
  Answer a = exchange(GetParam(), 2);
  EXPECT_EQ(a.length, 0u);
  EXPECT_EQ(ISO7816_LastStatus(), ISO7816_REFUSED);
  EXPECT_TRUE(bench().sent().empty());
  EXPECT_NE(a.output.find("TPDU refused\n\r"), std::string::npos);
  EXPECT_EQ(a.message, Bytes(2, 0xEE));
}

// Two commands are shorter than the four header bytes, and others announce more data than they
// carry, such as a count of 5 with two bytes. The two-byte counts 0x0101 = 257 and 0xFFFF exceed
// the 256 bytes a T=0 header can ask for.
INSTANTIATE_TEST_SUITE_P(Counts, Refusal,
                         testing::Values(Bytes{}, Bytes{0, 0x10, 0}, Bytes{0, 0x30, 0, 0, 2, 0x0A},
                                         Bytes{0, 0x30, 0, 0, 5, 1, 2},
                                         Bytes{0, 0x20, 0, 0, 0, 0x01, 0x01},
                                         Bytes{0, 0x20, 0, 0, 0, 0xFF, 0xFF},
                                         Bytes{0, 0x30, 0, 0, 0, 0, 5, 1, 2}));

// The returned length and the buffer are checked separately: after a time-out the length is 0,
// although bytes that arrived earlier remain in the buffer.
struct ProcedureCase {
  const char *name;
  Bytes command;
  unsigned int room;  // the response buffer: Ne + 2
  std::vector<CardByte> card;
  std::vector<std::string> transcript;
  unsigned int length;  // returned
  Bytes answer;         // the whole response buffer
  unsigned char status;
  std::vector<std::string> lines;
};

std::vector<std::string> cat(std::vector<std::string> a, const std::vector<std::string> &b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

// A case 1 command has four bytes, but the line carries five: h1 ends in the zero that the layer
// adds as P3. h3 is the header of c3, which goes out alone; the data waits for a procedure byte.
const Bytes c1 = {0x00, 0x10, 0x00, 0x00};
const Bytes h1 = {0x00, 0x10, 0x00, 0x00, 0x00};
const Bytes c2 = {0x00, 0x20, 0x00, 0x00, 0x02};
const Bytes c3 = {0x00, 0x30, 0x00, 0x00, 0x02, 0x0A, 0x0B};
const Bytes h3 = {0x00, 0x30, 0x00, 0x00, 0x02};

// After the header the card steers by procedure bytes. INS moves all remaining data, and its
// complement moves a single byte: 0x20 ^ 0xFF = 0xDF, 0x30 ^ 0xFF = 0xCF. 0x60 only asks for more
// time, and SW1 ends the exchange. A complement after the last data byte moves nothing, and the
// unknown 0x42 is printed and skipped. The slow cards lie on both sides of the 9600 etu waiting
// time: a gap of 9000 passes, 9700 does not.
const ProcedureCase procedureCases[] = {
    {"Case1", c1, 2, plain({0x90, 0x00}), line(h1, {0x90, 0x00}), 2, {0x90, 0x00}, ISO7816_OK,
     {"SW1\n\r"}},
    {"Case1NullFirst", c1, 2, plain({0x60, 0x90, 0x00}), line(h1, {0x60, 0x90, 0x00}), 2, {0x90, 0x00},
     ISO7816_OK, {"INS\n\rT: 0\n\rSW1\n\r"}},
    {"Case1InsThenNullThenSw1", c1, 2, plain({0x10, 0x60, 0x90, 0x00}),
     line(h1, {0x10, 0x60, 0x90, 0x00}), 2, {0x90, 0x00}, ISO7816_OK, {"HdlINS\n\r", "INS\n\r", "SW1\n\r"}},
    {"Case2Ins", c2, 4, plain({0x20, 0x12, 0x34, 0x90, 0x00}), line(c2, {0x20, 0x12, 0x34, 0x90, 0x00}), 4,
     {0x12, 0x34, 0x90, 0x00}, ISO7816_OK, {"CASE=0x2 NeNc=0x2\n\r", "HdlINS\n\r", "SW1\n\r"}},
    {"Case2NullsAround", c2, 4, plain({0x60, 0x60, 0x20, 0x12, 0x34, 0x60, 0x60, 0x90, 0x00}),
     line(c2, {0x60, 0x60, 0x20, 0x12, 0x34, 0x60, 0x60, 0x90, 0x00}), 4, {0x12, 0x34, 0x90, 0x00},
     ISO7816_OK, {"INS\n\r", "INS\n\r", "HdlINS\n\r", "INS\n\r", "INS\n\r", "SW1\n\r"}},
    {"Case2InsXorFf", c2, 4, plain({0xDF, 0x12, 0x60, 0xDF, 0x34, 0x90, 0x00}),
     line(c2, {0xDF, 0x12, 0x60, 0xDF, 0x34, 0x90, 0x00}), 4, {0x12, 0x34, 0x90, 0x00}, ISO7816_OK,
     {"HdlINS+\n\r", "INS\n\r", "HdlINS+\n\r", "SW1\n\r"}},
    {"Case2InsXorFfPastTheCount", c2, 4, plain({0xDF, 0x12, 0xDF, 0x34, 0xDF, 0x90, 0x00}),
     line(c2, {0xDF, 0x12, 0xDF, 0x34, 0xDF, 0x90, 0x00}), 4, {0x12, 0x34, 0x90, 0x00}, ISO7816_OK, {}},
    {"Case2Sw1AtOnce", c2, 4, plain({0x6A, 0x82}), line(c2, {0x6A, 0x82}), 2, {0x6A, 0x82, 0xEE, 0xEE},
     ISO7816_OK, {"SW1\n\r"}},
    {"Case3", c3, 2, plain({0x30, 0x90, 0x00}), cat(line(h3, {0x30}), line({0x0A, 0x0B}, {0x90, 0x00})), 2,
     {0x90, 0x00}, ISO7816_OK, {"HdlINS\n\r"}},
    {"Case3NullAfterData", c3, 2, plain({0x30, 0x60, 0x90, 0x00}),
     cat(line(h3, {0x30}), line({0x0A, 0x0B}, {0x60, 0x90, 0x00})), 2, {0x90, 0x00}, ISO7816_OK,
     {"HdlINS\n\r", "INS\n\r", "SW1\n\r"}},
    {"Case3ByteByByte", c3, 2, plain({0xCF, 0xCF, 0x90, 0x00}),
     cat(cat(line(h3, {0xCF}), line({0x0A}, {0xCF})), line({0x0B}, {0x90, 0x00})), 2, {0x90, 0x00},
     ISO7816_OK, {"HdlINS+\n\r", "HdlINS+\n\r"}},
    {"UnexpectedByte", c2, 4, plain({0x42, 0x6D, 0x00}), line(c2, {0x42, 0x6D, 0x00}), 2,
     {0x6D, 0x00, 0xEE, 0xEE}, ISO7816_OK, {"procByte=0x42\n\r"}},
    {"CardStopsInTheData", c2, 4, plain({0x20, 0x12}), line(c2, {0x20, 0x12}), 0, {0x12, 0xEE, 0xEE, 0xEE},
     ISO7816_MUTE, {"TimeOut\n\r"}},
    {"MuteCard", c1, 2, {}, line(h1, {}), 0, {0xEE, 0xEE}, ISO7816_MUTE, {"TimeOut\n\r"}},
    {"CardStopsAfterSw1", c1, 2, plain({0x90}), line(h1, {0x90}), 0, {0x90, 0xEE}, ISO7816_MUTE,
     {"TimeOut\n\r"}},
    {"ParityErrorInTheData", c2, 4, withParityError(plain({0x20, 0x12, 0x34, 0x90, 0x00}), 2),
     line(c2, {0x20, 0x12, 0x34, 0x90, 0x00}), 4, {0x12, 0x34, 0x90, 0x00}, ISO7816_PARITY, {"R:0x"}},
    {"SlowCard", c1, 2, withGap(plain({0x60, 0x90, 0x00}), 1, 9000), line(h1, {0x60, 0x90, 0x00}), 2,
     {0x90, 0x00}, ISO7816_OK, {}},
    {"TooSlowCard", c1, 2, withGap(plain({0x60, 0x90, 0x00}), 1, 9700), line(h1, {0x60}), 0, {0xEE, 0xEE},
     ISO7816_MUTE, {"INS\n\r", "TimeOut\n\r"}},
};

class Procedure : public Iso7816, public testing::WithParamInterface<ProcedureCase> {};

TEST_P(Procedure, MovesTheBytesAndEndsOnSw1) {
  const ProcedureCase &c = GetParam();
  // Pacing by the expected transcript keeps the scripted card from sending its status before the
  // reader's data bytes have gone out.
  bench().script(pacedBy(c.card, c.transcript));
  Answer a = exchange(c.command, c.room);
  // The transcript shows the interleaving of both sides, which the returned bytes alone would not
  // reveal.
  EXPECT_EQ(bench().transcript(), c.transcript);
  EXPECT_EQ(ISO7816_LastStatus(), c.status);
  EXPECT_EQ(a.length, c.length);
  EXPECT_EQ(a.message, c.answer);
  size_t at = 0;
  for (const std::string &l : c.lines) {
    const size_t found = a.output.find(l, at);
    ASSERT_NE(found, std::string::npos) << "missing, in order: " << l << "\nin:\n" << a.output;
    at = found + l.size();
  }
}

INSTANTIATE_TEST_SUITE_P(Sequences, Procedure, testing::ValuesIn(procedureCases),
                         [](const auto &info) { return std::string(info.param.name); });

// A count byte of 0 asks for 256 bytes. The card sends one procedure byte, 256 data bytes and two
// status bytes, which makes 259 printed counts, but the procedure byte is not stored, so 258 bytes
// fill the buffer exactly.
TEST_F(Iso7816, ReadOf256BytesFillsExactlyNePlus2) {
  std::vector<CardByte> card = plain({0xB0});
  for (unsigned int i = 0; i < 256; i++) card.push_back({static_cast<uint8_t>(i)});
  card.push_back({0x90});
  card.push_back({0x00});
  bench().script(afterHeader(card));
  Answer a = exchange({0x00, 0xB0, 0x00, 0x00, 0x00}, 258);
  ASSERT_EQ(a.length, 258u);
  EXPECT_EQ(a.message[255], 255);
  EXPECT_EQ(a.message[256], 0x90);
  EXPECT_EQ(count(a.output, "T: "), 259u);
}

// The first printed number counts the status reads that found no character. A gap of 5 etu is 500
// ticks at one tick per read, and the lower bound of 495 allows for a few reads not counted.
TEST_F(Iso7816, EmptyStatusReadsAreCounted) {
  bench().script(afterHeader({{0x90, 5}, {0x00, 0}}));
  Answer a = exchange({0x00, 0x10, 0x00, 0x00}, 2);
  unsigned int first = 0;
  ASSERT_EQ(std::sscanf(a.output.c_str() + a.output.find("T: "), "T: %u", &first), 1);
  EXPECT_GE(first, 5 * CardBench::TICKS_PER_ETU - 5);
  EXPECT_LE(first, 5 * CardBench::TICKS_PER_ETU);
}

// Index 4 is the fifth header character. The bench raises NACK and ITERATION but still lets the
// card answer, so the full two-byte status arrives while the last status must keep the failure.
TEST_F(Iso7816, RefusedCharacterIsAParityFailure) {
  bench().refuseSent(4);
  bench().script(afterHeader(plain({0x90, 0x00})));
  Answer a = exchange({0x00, 0x10, 0x00, 0x00}, 2);
  EXPECT_EQ(a.length, 2u);
  EXPECT_EQ(ISO7816_LastStatus(), ISO7816_PARITY);
  EXPECT_NE(a.output.find("E:0x"), std::string::npos);
}

// TXRDY stays low although time passes, so the exchange has to give up by its own time limit. No
// card script is needed, since nothing reaches the line.
TEST_F(Iso7816, StuckTransmitterTimesOut) {
  bench().stickTransmitter();
  Answer a = exchange({0x00, 0x10, 0x00, 0x00}, 2);
  EXPECT_EQ(a.length, 0u);
  EXPECT_EQ(ISO7816_LastStatus(), ISO7816_MUTE);
  EXPECT_TRUE(bench().sent().empty());
}

// WI from TC2 lengthens the exchange's waiting time: 20 x 960 etu.
TEST_F(Iso7816, WaitingIntegerOfTheAtr) {
  // The first four characters are the answer to reset: T0 = 0x80 announces TD1, TD1 = 0x40
  // announces TC2, and TC2 = 0x14 is 20. The last two are the status of the later command, held
  // back until five characters are sent. Its gap of 15000 etu lies between the default limit of
  // 9600 and the new one of 19200.
  std::vector<CardByte> card = withGap(plain({0x3B, 0x80, 0x40, 0x14, 0x90, 0x00}), 4, 15000);
  card[4].afterSent = 5;
  bench().script(card);
  // Has to come before the exchange, because the layer takes the waiting integer from this answer.
  readAtr();
  EXPECT_EQ(ISO7816_LastStatus(), ISO7816_OK);
  Answer a = exchange({0x00, 0x10, 0x00, 0x00}, 2);
  EXPECT_EQ(a.length, 2u);
  EXPECT_EQ(ISO7816_LastStatus(), ISO7816_OK);
}

// Bench time stands still while US_BRGR is 0, so a receiver time-out could not expire. The layer
// must therefore return without a single status read, which the unchanged counter proves.
TEST_F(Iso7816, StoppedClockMakesTheCardMuteAtOnce) {
  bench().script(afterHeader(plain({0x90, 0x00})));
  EXPECT_EQ(capture([] { ISO7816_StopClock(); }), "ISO7816_StopClock\n\r");
  EXPECT_EQ(bench().reg(qn48_usart0.US_BRGR), 0u);
  const uint64_t reads = bench().statusReads();
  Answer a = exchange({0x00, 0x10, 0x00, 0x00}, 2);
  EXPECT_EQ(a.length, 0u);
  EXPECT_EQ(ISO7816_LastStatus(), ISO7816_MUTE);
  EXPECT_EQ(bench().statusReads(), reads);
  EXPECT_EQ(capture([] { ISO7816_RestartClock(); }), "ISO7816_RestartClock\n\r");
  EXPECT_EQ(bench().reg(qn48_usart0.US_BRGR), 36u);
  // The first attempt consumed nothing of the script, so the same command now gets its answer.
  a = exchange({0x00, 0x10, 0x00, 0x00}, 2);
  EXPECT_EQ(a.length, 2u);
}

// The divider is cut to a whole number: 132096 / 4000 kHz gives 33, and 132096 / 3580 gives 36.
TEST_F(Iso7816, RestartRestoresTheDividerInUse) {
  ASSERT_EQ(ISO7816_SetDataRateandClockFrequency(4000, 10752), ISO7816_OK);
  EXPECT_EQ(bench().reg(qn48_usart0.US_BRGR), 33u);
  capture([] { ISO7816_StopClock(); });
  // A change while stopped is kept for the restart.
  ASSERT_EQ(ISO7816_SetDataRateandClockFrequency(3580, 9600), ISO7816_OK);
  // Setting a rate must not restart a stopped clock, so the divider register stays 0 until the
  // restart.
  EXPECT_EQ(bench().reg(qn48_usart0.US_BRGR), 0u);
  capture([] { ISO7816_RestartClock(); });
  EXPECT_EQ(bench().reg(qn48_usart0.US_BRGR), 36u);
  EXPECT_EQ(bench().reg(qn48_usart0.US_FIDI), 382u);
}

struct RateCase {
  unsigned int kHz, rate;
  unsigned char result;
  uint32_t divider, fidi;
};

class Rate : public Iso7816, public testing::WithParamInterface<RateCase> {};

// For a refused pair the expected registers are the 36 and 372 left by initialisation, so a partly
// applied change would fail.
TEST_P(Rate, AppliesOrChangesNothing) {
  const RateCase &c = GetParam();
  EXPECT_EQ(ISO7816_SetDataRateandClockFrequency(c.kHz, c.rate), c.result);
  EXPECT_EQ(bench().reg(qn48_usart0.US_BRGR), c.divider);
  EXPECT_EQ(bench().reg(qn48_usart0.US_FIDI), c.fidi);
}

// The ratio follows from the clock really produced: 132096 / 36 = 3669.3 kHz, and at 9600 bit/s
// that gives 382, not the 372 of the requested 3580 kHz. At 132096 kHz the rate 64501 gives 2047
// and is accepted, while 64500 gives exactly 2048 and is refused. 4294968 kHz would wrap to 704 if
// converted to Hz in 32 bits, so it has to be rejected before that. Zero for either value is
// refused as well.
INSTANTIATE_TEST_SUITE_P(Values, Rate,
                         testing::Values(RateCase{3580, 9600, ISO7816_OK, 36, 382},
                                         RateCase{132096, 64501, ISO7816_OK, 1, 2047},
                                         RateCase{132096, 64500, ISO7816_REFUSED, 36, 372},
                                         RateCase{0, 9600, ISO7816_REFUSED, 36, 372},
                                         RateCase{132097, 9600, ISO7816_REFUSED, 36, 372},
                                         RateCase{4294968, 9600, ISO7816_REFUSED, 36, 372},
                                         RateCase{3580, 0, ISO7816_REFUSED, 36, 372},
                                         RateCase{3580, 1, ISO7816_REFUSED, 36, 372},
                                         RateCase{132096, 9600, ISO7816_REFUSED, 36, 372},
                                         RateCase{1, 1000000, ISO7816_REFUSED, 36, 372}));

}  // namespace
