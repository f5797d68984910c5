// smartcard in each layout with the default card: the banner, the ATR and its decode, the
// menu, the three commands with what the card received and answered, a key that sends
// nothing, quitting, card removal and insertion; and with an empty socket: two time-outs,
// the zeroed ATR and its bad convention.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "board/smart_card.h"
#include "program_run.h"

namespace qn48sim::testing {
namespace {

using Bytes = std::vector<std::uint8_t>;

const std::string banner = "-- Smartcard 1.1 --\n\rISO_Init\n\r";
// Follows the ATR bytes 3B F2 11 00 00 00 4F 4B. In T0 = F2 the high digit F announces TA to TD,
// the low digit 2 the count of historical bytes, which are the ASCII letters O and K.
const std::string decode =
    "ATR: Answer To Reset:\n\r"
    "TS = 0x3B Initial caracter Direct Convention\n\r"
    "T0 = 0xF2 Format caracter\n\r"
    "    Number of historical bytes: K = 2\n\r"
    "    Presence further interface byte:\n\r"
    "TA TB TC TD  present\n\r"
    "TA[1] = 0x11 FI = 1 DI = 1\n\r"
    "TB[1] = 0x0\n\r"
    "TC[1] = 0x0 Extra Guard Time: N = 0\n\r"
    "TD[1] = 0x0\n\r"
    "Historical bytes:\n\r"
    " 0x4F(O)  0x4B(K) \n\r";
const std::string prompt = "\r                        \rChoice ? (q to quit): ";
// Ends in the prompt, so a test that has waited for the menu knows that the program is ready for a
// key.
const std::string menu =
    "-I- The following three commands can be sent:\n\r"
    "  1. 0x0 0x10 0x0 0x0 \n\r"
    "  2. 0x0 0x20 0x0 0x0 0x2 \n\r"
    "  3. 0x0 0x30 0x0 0x0 0x2 0xA 0xB \n\r" +
    prompt;

// Each "T: N" line of the layer as "T\n\r": the counts of empty status reads vary.
std::string without_counts(const std::string& text) {
  // Copies the text up to each "T: ", puts a bare T and carries on at the line's end, so "T:
  // 12\n\r" becomes "T\n\r". An unfinished last line is kept as it is.
  std::string out;
  for (std::size_t at = 0; at < text.size();) {
    const std::size_t t = text.find("T: ", at);
    const std::size_t end = t == std::string::npos ? std::string::npos : text.find("\n\r", t);
    if (end == std::string::npos) return out + text.substr(at);
    out += text.substr(at, t - at) + "T";
    at = end;
  }
  return out;
}

std::string repeat(const std::string& s, unsigned n) {
  std::string out;
  for (unsigned i = 0; i < n; ++i) out += s;
  return out;
}

// The trace shows six bytes at most while wlength gives the full count: the third command has
// seven bytes, and its 0xB is not listed.
std::string header_trace(const std::vector<const char*>& bytes, unsigned length) {
  std::string out;
  for (unsigned i = 0; i < bytes.size() && i < 6; ++i)
    out += "pAPDU[" + std::to_string(i) + "]=" + bytes[i] + "\n\r";
  return out + "wlength=" + std::to_string(length) + "\n\r";
}

class SmartcardRun : public ::testing::TestWithParam<const char*> {
 protected:
  // A failed ASSERT leaves this function but not the test that called it, so tests that use the
  // socket check it for null first. `card` is "" for the default card and "none" for an empty
  // socket.
  void start(const std::string& card) {
    BoardConfig config;
    config.card = card;
    sim = std::make_unique<Simulation>(config);
    ASSERT_TRUE(sim->load(image("smartcard", GetParam()))) << sim->error();
    socket = sim->machine().find<SmartCard>("smart_card");
  }
  ::testing::AssertionResult run_until(const std::string& text, double seconds) {
    return ended(*sim, sim->run_until_console(text, seconds), Outcome::Condition);
  }
  // Types `key` and returns the console it adds up to the next prompt.
  std::string choose(char key) {
    // Taken before the key is typed, so the returned text begins with the key's echo. The program
    // must be waiting at its prompt.
    const std::size_t from = sim->console().size();
    sim->type(std::string(1, key), sim->seconds());
    // EXPECT, because ASSERT cannot be used in a function that returns a value.
    EXPECT_TRUE(run_until(prompt, 2.0));
    return without_counts(sim->console().substr(from));
  }

  std::unique_ptr<Simulation> sim;
  SmartCard* socket = nullptr;
};

TEST_P(SmartcardRun, DefaultCardAtrCommandsAndQuit) {
  start("");
  ASSERT_NE(socket, nullptr);
  ASSERT_TRUE(run_until(menu, 2.0));
  EXPECT_EQ(without_counts(sim->console()),
            banner + repeat("T\n\r", 8) + "Length = 8ATR = 3b f2 11 00 00 00 4f 4b \n\r" + decode + menu);

  // The T lines match the bytes that come from the card: here the two status bytes, and eight for
  // the ATR above.
  EXPECT_EQ(choose('1'), "1\n\r-I- Sending command 0x00 0x10 0x00 0x00 ...\n\r" +
                             header_trace({"0x0", "0x10", "0x0", "0x0"}, 4) + "CASE=0x1 NeNc=0x0\n\r" +
                             "T\n\rSW1\n\rT\n\r\n\rAnswer: 0x90 0x00 \n\r" + prompt);
  // The command has four bytes, yet the card receives five: a zero length byte is added.
  EXPECT_EQ(Bytes(socket->received().end() - 5, socket->received().end()), (Bytes{0x00, 0x10, 0x00, 0x00, 0x00}));

  // Five bytes come back: the INS echo, the data 12 and 34, and the status 90 00.
  EXPECT_EQ(choose('2'), "2\n\r-I- Sending command 0x00 0x20 0x00 0x00 0x02 ...\n\r" +
                             header_trace({"0x0", "0x20", "0x0", "0x0", "0x2"}, 5) + "CASE=0x2 NeNc=0x2\n\r" +
                             "T\n\rHdlINS\n\rT\n\rT\n\rT\n\rSW1\n\rT\n\r\n\rAnswer: 0x12 0x34 0x90 0x00 \n\r" + prompt);

  // A count, not an iterator, since the record grows while the command runs.
  const std::size_t before = socket->received().size();
  EXPECT_EQ(choose('3'), "3\n\r-I- Sending command 0x00 0x30 0x00 0x00 0x02 0x0A 0x0B ...\n\r" +
                             header_trace({"0x0", "0x30", "0x0", "0x0", "0x2", "0xA"}, 7) +
                             "CASE=0x3 NeNc=0x2\n\rT\n\rHdlINS\n\rT\n\rSW1\n\rT\n\r\n\rAnswer: 0x90 0x00 \n\r" + prompt);
  // The data went after the card's INS: the card took it as the command's data.
  EXPECT_EQ(Bytes(socket->received().begin() + before, socket->received().end()),
            (Bytes{0x00, 0x30, 0x00, 0x00, 0x02, 0x0A, 0x0B}));

  const std::size_t taken = socket->received().size();
  // Keys outside the menu are echoed and prompted again, and the card's record must not grow.
  EXPECT_EQ(choose('4'), "4" + prompt);
  EXPECT_EQ(choose('x'), "x" + prompt);
  EXPECT_EQ(socket->received().size(), taken);

  // Not through choose(), which would wait for a prompt that does not follow here.
  sim->type("q", sim->seconds());
  ASSERT_TRUE(run_until("q" + std::string("Quitting ...\n\r"), 1.0));
}

TEST_P(SmartcardRun, RemovalAndInsertion) {
  start("");
  ASSERT_NE(socket, nullptr);
  ASSERT_TRUE(run_until(menu, 2.0));
  // Due 0.01 s ahead and followed by a run of 0.02 s, so the card leaves while the program waits
  // at its prompt.
  ASSERT_TRUE(socket->remove_at(from_seconds(sim->seconds() + 0.01)));
  ASSERT_TRUE(ended(*sim, sim->run_for(0.02), Outcome::TimeUp));
  EXPECT_TRUE(sim->pin(0, 5)) << "PA5 reads high with the card out";
  EXPECT_NE(sim->console().find(prompt + "-I- Smartcard removed\n\r"), std::string::npos);
  ASSERT_TRUE(socket->insert_at(from_seconds(sim->seconds() + 0.01)));
  ASSERT_TRUE(run_until("-I- Smartcard inserted\n\r", 0.1));
}

TEST_P(SmartcardRun, EmptySocket) {
  start("none");
  ASSERT_TRUE(run_until(menu, 1.0));
  const std::string out = sim->console();
  // Cuts the console before the decode, whose title has "ATR: " where the raw dump has "ATR = ".
  // Two bytes are awaited, each times out, and the dump shows both as zero.
  EXPECT_EQ(out.substr(0, out.find("ATR: ")), banner + "TimeOut\n\rTimeOut\n\rLength = 2ATR = 00 00 \n\r");
  EXPECT_NE(out.find("TS = 0x0 Initial caracter BAD Convention\n\r"), std::string::npos);
}

INSTANTIATE_TEST_SUITE_P(Layouts, SmartcardRun, ::testing::ValuesIn(layouts("smartcard")));

}  // namespace
}  // namespace qn48sim::testing
