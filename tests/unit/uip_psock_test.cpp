// Protosockets natively, called as the engine's application would be: uip_flags, the new
// data at uip_appdata and what uip_send put at uip_sappdata.
#include <gtest/gtest.h>

#include <string>

#include "uip_host.h"

namespace uiptest {
namespace {

// Calls the psock functions directly on a private connection; uip_process does not run, so event()
// has to set the globals it would otherwise fill in.
class Psock : public ::testing::Test {
 protected:
  void SetUp() override {
    std::memset(&conn, 0, sizeof conn);
    conn.mss = 1012;
    // The psock calls find their segment size through this global, so a test changes the size by
    // writing conn.mss.
    uip_conn = &conn;
    psock_init(&s, buffer, sizeof buffer);
  }
  // One event: the flags, new data; what the call sent.
  unsigned char event(unsigned char flags, const std::string& data = "") {
    uip_flags = flags;
    // 54 is 14 bytes of Ethernet, 20 of IP and 20 of TCP header, the last two without options.
    std::memcpy(uip_buf + 54, data.data(), data.size());
    // Received and outgoing bytes share one place, so a send overwrites the segment that arrived
    // with the event.
    uip_appdata = uip_sappdata = uip_buf + 54;
    uip_len = static_cast<unsigned short>(data.size());
    // Cleared so that sent() is empty when the call under test sends nothing.
    uip_slen = 0;
    return 0;
  }
  std::string sent() const { return std::string(reinterpret_cast<char*>(uip_sappdata), uip_slen); }
  std::string line() const { return std::string(reinterpret_cast<const char*>(buffer), psock_datalen(&s)); }

  struct uip_conn conn;
  // Ten bytes, marker included: the line cases below are built around this limit.
  unsigned char buffer[10];
  psock s;
};

// Every call passes the whole block; the position is kept in s. 2500 bytes go out as 1012, 1012
// and 476, and the acknowledgement of the last piece ends the send.
TEST_F(Psock, SendsPiecesOfTheMssEachAfterTheLastWasAcknowledged) {
  std::string block(2500, 0);
  // The pieces start on different letters (1012 % 26 = 24 is 'y', 2024 % 26 = 22 is 'w'), so a
  // piece from the wrong offset fails the comparison.
  for (std::size_t i = 0; i < block.size(); ++i) block[i] = static_cast<char>('a' + i % 26);
  event(UIP_POLL);
  EXPECT_EQ(psock_send(&s, block.data(), 2500), PSOCK_WAITING);
  EXPECT_EQ(sent(), block.substr(0, 1012));
  event(UIP_POLL);
  EXPECT_EQ(psock_send(&s, block.data(), 2500), PSOCK_WAITING);
  EXPECT_EQ(sent(), "") << "nothing without an acknowledgement";
  event(UIP_REXMIT);
  EXPECT_EQ(psock_send(&s, block.data(), 2500), PSOCK_WAITING);
  EXPECT_EQ(sent(), block.substr(0, 1012));
  event(UIP_ACKDATA);
  EXPECT_EQ(psock_send(&s, block.data(), 2500), PSOCK_WAITING);
  EXPECT_EQ(sent(), block.substr(1012, 1012));
  event(UIP_ACKDATA);
  EXPECT_EQ(psock_send(&s, block.data(), 2500), PSOCK_WAITING);
  EXPECT_EQ(sent(), block.substr(2024, 476));
  event(UIP_ACKDATA);
  EXPECT_EQ(psock_send(&s, block.data(), 2500), PSOCK_ENDED);
  EXPECT_EQ(sent(), "");
  event(UIP_POLL);
  EXPECT_EQ(psock_send(&s, block.data(), 0), PSOCK_EXITED);
}

// A piece's length is fixed when it is first sent. The repeat is 10 bytes although mss is now 4,
// and the acknowledgement advances by those 10, so the next piece starts at "t is".
TEST_F(Psock, PiecesFollowTheWindowAndARetransmissionRepeatsThePieceWhole) {
  const std::string text = "Hello. What is your name?\n";
  conn.mss = 10;
  event(UIP_POLL);
  psock_send(&s, text.data(), text.size());
  EXPECT_EQ(sent(), "Hello. Wha");
  conn.mss = 4;  // the window shrank
  event(UIP_REXMIT);
  psock_send(&s, text.data(), text.size());
  EXPECT_EQ(sent(), "Hello. Wha");
  event(UIP_ACKDATA);
  psock_send(&s, text.data(), text.size());
  EXPECT_EQ(sent(), "t is");
  conn.mss = 1012;  // and grew
  event(UIP_ACKDATA);
  psock_send(&s, text.data(), text.size());
  EXPECT_EQ(sent(), " your name?\n");
  event(UIP_ACKDATA);
  EXPECT_EQ(psock_send(&s, text.data(), text.size()), PSOCK_ENDED);
}

// Bytes past the tenth are dropped, but reading goes on to the marker. "012345678\n" just fits
// with its marker; "0123456789\n" fills the buffer and loses it.
TEST_F(Psock, ReadsALineUpToTheMarker) {
  struct Case {
    std::vector<std::string> segments;
    std::string line;
  } cases[] = {
      {{"Bob\n"}, "Bob\n"},
      {{"ABCDEFGHIJK\n"}, "ABCDEFGHIJ"},
      {{"ABCDEFGHIJKLMNO\n"}, "ABCDEFGHIJ"},
      {{"Bo", "b", "\n"}, "Bob\n"},
      {{"ABCDEFGHIJ", "KLM", "N\n"}, "ABCDEFGHIJ"},
      {{"0123456789\n"}, "0123456789"},
      {{"012345678\n"}, "012345678\n"},
  };
  for (const Case& c : cases) {
    // Each case needs an empty psock, and gtest runs SetUp only once per test.
    SetUp();
    unsigned char r = PSOCK_WAITING;
    for (const std::string& seg : c.segments) {
      // Only the last segment may complete the line; the initial value lets the first one pass.
      ASSERT_EQ(r, PSOCK_WAITING);
      event(UIP_NEWDATA, seg);
      r = psock_readto(&s, '\n');
    }
    EXPECT_EQ(r, PSOCK_ENDED) << c.line;
    EXPECT_EQ(line(), c.line);
    // A poll without data shows that neither the marker nor the dropped bytes are still pending.
    event(UIP_POLL);
    EXPECT_EQ(psock_newdata(&s), 0) << c.line;
  }
}

TEST_F(Psock, BytesBehindTheMarkerAreLeftForTheNextRead) {
  event(UIP_NEWDATA, "Al\nBo\nC");
  EXPECT_EQ(psock_readto(&s, '\n'), PSOCK_ENDED);
  EXPECT_EQ(line(), "Al\n");
  EXPECT_EQ(psock_newdata(&s), 1);
  EXPECT_EQ(psock_readto(&s, '\n'), PSOCK_ENDED);
  EXPECT_EQ(line(), "Bo\n");
  // The lone "C" is taken into the buffer, and the next segment completes it to "Cy\n".
  EXPECT_EQ(psock_readto(&s, '\n'), PSOCK_WAITING);
  event(UIP_NEWDATA, "y\n");
  EXPECT_EQ(psock_readto(&s, '\n'), PSOCK_ENDED);
  EXPECT_EQ(line(), "Cy\n");
  EXPECT_EQ(psock_readto(&s, '\n'), PSOCK_WAITING) << "nothing read twice";
}

// The greeting is written over the segment that came with it, so psock_send has to save early
// bytes first. In the over-long case the marker lies beyond the ten bytes that fit, yet the later
// read must still end there.
TEST_F(Psock, DataArrivingWhileASendWaitsIsKeptForTheNextRead) {
  struct Case {
    const char* what;
    std::vector<std::string> early;  // arriving before the greeting's acknowledgement
    std::string with_ack;
    std::string line;
  } cases[] = {
      {"with the opening", {"Bob\n"}, "", "Bob\n"},
      {"in two segments", {"Bo", "b\n"}, "", "Bob\n"},
      {"the rest with the acknowledgement", {"Bo"}, "b\n", "Bob\n"},
      {"an over-long name", {"ABCDEFGHIJKLMNO\n"}, "", "ABCDEFGHIJ"},
      {"an over-long name in parts", {"ABCDEFGHIJKL", "MNO"}, "\n", "ABCDEFGHIJ"},
  };
  for (const Case& c : cases) {
    SetUp();
    const std::string greeting = "Hello. What is your name?\n";
    bool first = true;
    for (const std::string& seg : c.early) {
      // Only the first segment comes with the connection and sees the greeting go out; later ones
      // find it unacknowledged and send nothing.
      event(static_cast<unsigned char>((first ? UIP_CONNECTED : 0) | UIP_NEWDATA), seg);
      EXPECT_EQ(psock_send(&s, greeting.data(), greeting.size()), PSOCK_WAITING) << c.what;
      EXPECT_EQ(sent(), first ? greeting : "") << c.what;
      first = false;
    }
    // With no new data here, the read below can be met only from bytes kept earlier.
    event(static_cast<unsigned char>(UIP_ACKDATA | (c.with_ack.empty() ? 0 : UIP_NEWDATA)), c.with_ack);
    ASSERT_EQ(psock_send(&s, greeting.data(), greeting.size()), PSOCK_ENDED) << c.what;
    EXPECT_EQ(psock_readto(&s, '\n'), PSOCK_ENDED) << c.what;
    EXPECT_EQ(line(), c.line) << c.what;
  }
}

// With no room at all the line is consumed, and its marker does not end the read.
TEST_F(Psock, EmptyBufferSkipsLines) {
  psock_init(&s, buffer, 0);
  event(UIP_NEWDATA, "abc\n");
  EXPECT_EQ(psock_readto(&s, '\n'), PSOCK_WAITING);
  EXPECT_EQ(psock_datalen(&s), 0u);
}

}  // namespace
}  // namespace uiptest
