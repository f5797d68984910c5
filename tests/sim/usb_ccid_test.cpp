// The host's CCID client against a reader faked at the transaction level: counting bSeq,
// the echo checks of each response read into 271 bytes, zero-length packets, the
// interrupt endpoint's polling, the class requests and raw messages in any packets.
#include "host/usb/ccid.h"

#include <gtest/gtest.h>

#include <deque>
#include <optional>

#include "board/qn48vx220_dev.h"
#include "fake_env.h"
#include "host/usb_host.h"

namespace qn48sim {
namespace {

using Bytes = std::vector<std::uint8_t>;

// The total length of 93 is 9 bytes of configuration, 9 of interface, 54 of class descriptor and
// three endpoints of 7, and has to be changed with any of them. The endpoints are bulk OUT 1, bulk
// IN 2 and interrupt IN 3, the last with an interval of 16 frames. The maximum message of 271
// bytes is the 10-byte header plus 261 data bytes.
Bytes configuration() {
  Bytes c = {9, 2, 93, 0, 1, 1, 0, 0xC0, 0x32, 9, 4, 0, 0, 3, 0x0B, 0, 0, 0};
  Bytes ccid(54, 0);
  ccid[0] = 54;
  ccid[1] = 0x21;
  ccid[44] = 0x0F;  // dwMaxCCIDMessageLength 271
  ccid[45] = 0x01;
  c.insert(c.end(), ccid.begin(), ccid.end());
  for (Bytes e : {Bytes{7, 5, 0x01, 2, 64, 0, 0}, Bytes{7, 5, 0x82, 2, 64, 0, 0}, Bytes{7, 5, 0x83, 3, 64, 0, 16}})
    c.insert(c.end(), e.begin(), e.end());
  return c;
}

// A one-slot reader at the transaction level: a command ends at 10 + dwLength bytes (an
// empty zero-length packet is ignored); `answer` builds each response (none when it is
// empty), by default a correct one without data.
class FakeReader : public UsbDevicePort {
 public:
  explicit FakeReader(testing::FakeEnv& env) : env_(env) {}

  const Bytes device = {18, 1, 0x00, 0x02, 0, 0, 0, 64, 0x34, 0x12, 0x78, 0x56, 0x00, 0x01, 0, 0, 0, 1};
  const Bytes config = configuration();
  // Copies the command's slot and sequence number into the response, which is what the client
  // checks. Tests replace this function to send a faulty response or none.
  std::function<Bytes(const CcidMessage& command)> answer = [](const CcidMessage& c) {
    return CcidMessage{ccid::response_type(c.type), 0, c.slot, c.seq, {}, {}}.bytes();
  };
  bool zero_packet = true;  // after a response of a multiple of 64 bytes
  std::vector<Bytes> commands;
  // Sizes of the accepted bulk OUT packets, zero-length ones included; repeats are left out.
  std::vector<std::size_t> out_packets;
  std::vector<UsbSetupPacket> class_requests;
  std::vector<std::uint16_t> poll_frames;  // frame of each interrupt IN token
  std::deque<Bytes> interrupts;

  bool pulled_up() const override { return cable_; }
  void on_pullup(std::function<void(bool)> l) override { pullup_ = std::move(l); }
  void on_remote_wakeup(std::function<void()>) override {}
  void cable(bool connected) override { cable_ = connected; }
  // Only the start of a reset acts: the reader goes back to address 0 and every endpoint to DATA0,
  // as enumeration expects.
  void reset_signal(bool active) override {
    if (!active) return;
    address_ = pending_address_ = 0;
    toggles_ = {};
  }
  void resume_signal(bool) override {}
  void sof(std::uint16_t frame) override { frame_ = frame; }

  UsbHandshake setup(std::uint8_t address, const UsbSetupPacket& p) override {
    if (address != address_) return UsbHandshake::None;
    request_ = p;
    stall_ = false;
    reply_.clear();
    // The stage after a SETUP packet starts with DATA1.
    toggles_[0] = true;
    const std::uint16_t length = static_cast<std::uint16_t>(p[6] | p[7] << 8);
    // Cuts the reply to the length the host asked for, so a request for the first 9 bytes of the
    // 93-byte configuration gets just those 9.
    auto give = [&](const Bytes& b) { reply_.assign(b.begin(), b.begin() + std::min<std::size_t>(length, b.size())); };
    if ((p[0] & 0x60) == usb::CLASS) {
      class_requests.push_back(p);
      // ABORT is the one class request accepted. The SETUP packet is acknowledged either way; a
      // refusal shows as a STALL in the stage that follows.
      stall_ = p[1] != ccid::ABORT;
    } else if (p[1] == usb::GET_DESCRIPTOR && p[3] == usb::DEVICE) {
      give(device);
    } else if (p[1] == usb::GET_DESCRIPTOR && p[3] == usb::CONFIGURATION) {
      give(config);
    } else if (p[1] == usb::SET_ADDRESS) {
      // The new address is only noted here, since the status stage of this request still comes to
      // the old one; control_in applies it.
      pending_address_ = p[2];
    } else if (p[1] == usb::SET_CONFIGURATION) {
      toggles_ = {};
    } else {
      stall_ = true;
    }
    return UsbHandshake::Ack;
  }

  UsbHandshake out(std::uint8_t address, std::uint8_t ep, bool data1, std::span<const std::uint8_t> data) override {
    if (address != address_) return UsbHandshake::None;
    if (ep == 0) return stall_ ? UsbHandshake::Stall : UsbHandshake::Ack;
    if (ep != 1) return UsbHandshake::Stall;
    // A packet with the wrong toggle is one the reader already has. It is acknowledged so that the
    // host goes on, but its data is dropped.
    if (data1 != toggles_[1]) return UsbHandshake::Ack;  // a repeat
    toggles_[1] = !toggles_[1];
    out_packets.push_back(data.size());
    message_.insert(message_.end(), data.begin(), data.end());
    // Bytes gather in message_ over any number of packets until the header is there and as many
    // data bytes as it announces. A zero-length packet after a finished command adds nothing to
    // the empty buffer, so it starts no new command.
    auto m = CcidMessage::parse(message_);
    if (m && m->data.size() >= m->length) {
      commands.push_back(message_);
      if (Bytes b = answer(*m); !b.empty()) responses_.push_back({std::move(b), false});
      message_.clear();
    }
    return UsbHandshake::Ack;
  }

  UsbInReply in(std::uint8_t address, std::uint8_t ep) override {
    if (address != address_) return {};
    if (ep == 0) return control_in();
    if (ep == 3) {
      // The frame is noted before the reply is chosen, so polls answered with NAK count too.
      poll_frames.push_back(frame_);
      if (interrupts.empty()) return {UsbHandshake::Nak, false, {}};
      Bytes b = interrupts.front();
      interrupts.pop_front();
      return packet(3, b);
    }
    if (ep != 2 || responses_.empty()) return {ep == 2 ? UsbHandshake::Nak : UsbHandshake::Stall, false, {}};
    Response& r = responses_.front();
    std::size_t n = std::min<std::size_t>(64, r.rest.size());
    Bytes chunk(r.rest.begin(), r.rest.begin() + static_cast<std::ptrdiff_t>(n));
    r.rest.erase(r.rest.begin(), r.rest.begin() + static_cast<std::ptrdiff_t>(n));
    // A response ends with a packet shorter than 64 bytes. One of exactly 64 bytes leaves nothing
    // after its first packet, so it stays queued with zlp_due set and the next IN token gets an
    // empty packet; with zero_packet off it is removed at once. The chunk is copied out beforehand
    // because r refers to the entry removed here.
    if (r.zlp_due || n < 64 || (r.rest.empty() && !zero_packet)) responses_.pop_front();
    else if (r.rest.empty()) r.zlp_due = true;
    return packet(2, chunk);
  }

 private:
  struct Response {
    Bytes rest;
    bool zlp_due;
  };
  // The toggle advances as soon as the packet is built: the reader takes it as delivered and never
  // repeats one.
  UsbInReply packet(unsigned ep, Bytes data) {
    UsbInReply r{UsbHandshake::Ack, toggles_[ep], std::move(data)};
    toggles_[ep] = !toggles_[ep];
    return r;
  }
  // The data stage of an IN request, or the status stage of an OUT one (which applies
  // an address).
  UsbInReply control_in() {
    if (stall_) return {UsbHandshake::Stall, false, {}};
    if (!(request_[0] & 0x80)) {
      if (pending_address_) address_ = pending_address_;
      pending_address_ = 0;
      return packet(0, {});
    }
    std::size_t n = std::min<std::size_t>(64, reply_.size());
    Bytes chunk(reply_.begin(), reply_.begin() + static_cast<std::ptrdiff_t>(n));
    reply_.erase(reply_.begin(), reply_.begin() + static_cast<std::ptrdiff_t>(n));
    return packet(0, chunk);
  }

  testing::FakeEnv& env_;
  bool cable_ = false, stall_ = false;
  std::function<void(bool)> pullup_;
  std::uint8_t address_ = 0, pending_address_ = 0;
  std::uint16_t frame_ = 0;
  UsbSetupPacket request_{};
  Bytes reply_, message_;
  std::array<bool, 4> toggles_{};
  std::deque<Response> responses_;
};

// A reader on the host's cable with the client bound.
struct Rig {
  Rig() {
    auto c = std::make_unique<CcidClient>();
    client = c.get();
    // Shorter than the 2 s that run_until allows, so a missing response ends as the client's own
    // fault and not as a failed wait.
    client->set_response_limit(from_seconds(0.5));
    host.add_client(std::move(c));
    host.on_log([this](const std::string& s) { log += s + "\n"; });
    host.plug();
    EXPECT_TRUE(run_until([&] { return client->ready(); })) << log;
  }
  // Steps half a USB frame at a time, so a condition is noticed up to 0.5 ms after it came true.
  // The last call to done() also decides the result when the time runs out.
  bool run_until(const std::function<bool()>& done, double limit = 2.0) {
    for (Time end = env.now() + from_seconds(limit); !done() && env.now() < end;) env.run_for(0.5e-3);
    return done();
  }
  // Turns a callback into a return value: starts the operation, runs the simulation until the
  // callback has stored its result and returns it. If none comes the test fails, and the result
  // carries Pending so that it cannot pass for a finished one.
  CcidResult wait(const std::function<void(CcidClient::Done)>& start) {
    std::optional<CcidResult> result;
    start([&](const CcidResult& r) { result = r; });
    EXPECT_TRUE(run_until([&] { return result.has_value(); })) << log;
    if (result) return *result;
    CcidResult none;
    none.transport = UsbStatus::Pending;
    return none;
  }
  // The sequence number given here is 0 each time; the client puts in its own count.
  CcidResult command(std::uint8_t type, Bytes data = {}) {
    return wait([&](CcidClient::Done done) { client->command({type, 0, 0, 0, {}, std::move(data)}, done); });
  }
  UsbTransferPtr finish(UsbTransferPtr t) {
    EXPECT_TRUE(t && run_until([&] { return t->done(); }));
    return t;
  }

  testing::FakeEnv env;
  FakeReader reader{env};
  // Built after the environment and the reader, which it is constructed from, so these members
  // must keep their order.
  UsbHost host{env, qn48vx220_dev::usb_host, reader};
  CcidClient* client = nullptr;
  std::string log;
};

class UsbCcidTest : public ::testing::Test, public Rig {};

TEST_F(UsbCcidTest, BindsToTheSmartCardInterfaceWithItsClassDescriptor) {
  ASSERT_EQ(client->class_descriptor().size(), 54u);
  EXPECT_EQ(client->class_descriptor()[44] | client->class_descriptor()[45] << 8, 271);
  EXPECT_NE(log.find("Descriptor type 0x21, 54 bytes: 36 21"), std::string::npos) << log;
}

TEST_F(UsbCcidTest, CountsBSeqAndSetsDwLength) {
  EXPECT_TRUE(wait([&](auto done) { client->power_on(1, done); }).ok());
  EXPECT_TRUE(wait([&](auto done) { client->xfr_block({0x00, 0x84, 0x00, 0x00, 0x08}, done); }).ok());
  EXPECT_TRUE(wait([&](auto done) { client->set_data_rate_and_clock_frequency(3580, 9600, done); }).ok());
  ASSERT_EQ(reader.commands.size(), 3u);
  EXPECT_EQ(reader.commands[0], (Bytes{0x62, 0, 0, 0, 0, 0, 0, 1, 0, 0}));
  EXPECT_EQ(reader.commands[1], (Bytes{0x6F, 5, 0, 0, 0, 0, 1, 0, 0, 0, 0x00, 0x84, 0x00, 0x00, 0x08}));
  // The two values are little-endian: 3580 is 0x0DFC, sent as FC 0D 00 00, and 9600 is 0x2580,
  // sent as 80 25 00 00.
  EXPECT_EQ(reader.commands[2], (Bytes{0x73, 8, 0, 0, 0, 0, 2, 0, 0, 0, 0xFC, 0x0D, 0, 0, 0x80, 0x25, 0, 0}));
  // Three commands have used 0 to 2, and these 255 bring the total to 258. The last is number 257,
  // which in one byte is 257 - 256 = 1.
  for (unsigned i = 3; i < 258; ++i) ASSERT_TRUE(command(ccid::GetSlotStatus).ok()) << i;
  EXPECT_EQ(reader.commands.back()[6], 1) << "bSeq wraps at 256";
}

// Each response is read into 271 bytes and held to its command's echo; one that fills
// its last packet is whole only with the zero-length packet after it.
TEST(UsbCcid, EachResponseIsCheckedForItsEcho) {
  struct Case {
    const char* what;
    std::function<void(Bytes&)> change;  // of the response's wire form
    std::size_t data;
    std::vector<std::string> faults;
    UsbStatus transport = UsbStatus::Ok;
    std::vector<std::size_t> packets = {};
    bool zero_packet = true;
  };
  const auto same = [](Bytes&) {};
  // The sizes sit around two limits once the 10-byte header is added. 54 data bytes make 64, a
  // full packet that needs an empty one after it; 261 make 271, the most the client reads, as 4 *
  // 64 + 15; 262 make 272 and overflow.
  const Case cases[] = {
      {"correct", same, 0, {}, UsbStatus::Ok, {10}},
      {"bSeq", [](Bytes& b) { ++b[6]; }, 0, {"bSeq 0x01 answers bSeq 0x00"}},
      {"bSlot", [](Bytes& b) { b[5] = 1; }, 0, {"bSlot 0x01 answers bSlot 0x00"}},
      {"type", [](Bytes& b) { b[0] = ccid::SlotStatus; }, 0, {"IccPowerOn answered by SlotStatus, not DataBlock"}},
      {"dwLength", [](Bytes& b) { b[1] = 5; }, 3, {"dwLength 5, but 3 data bytes came"}},
      {"header cut", [](Bytes& b) { b.resize(6); }, 0, {"a response of 6 bytes, shorter than its header"}},
      {"54 data bytes", same, 54, {}, UsbStatus::Ok, {64, 0}},
      {"54 data bytes without a zero-length packet", same, 54,
       {"no response within 0.5 s: 64 bytes came without a zero-length packet after them"}, UsbStatus::Ok, {64},
       false},
      {"258 data bytes", same, 258, {}, UsbStatus::Ok, {64, 64, 64, 64, 12}},
      {"261 data bytes", same, 261, {}, UsbStatus::Ok, {64, 64, 64, 64, 15}},
      {"262 data bytes", same, 262, {}, UsbStatus::Overflow},
  };
  for (const Case& c : cases) {
    // A new rig for each case starts the count at bSeq 0, which the expected messages name, and
    // keeps an unread response from reaching the next case.
    Rig rig;
    rig.reader.zero_packet = c.zero_packet;
    rig.reader.answer = [&c](const CcidMessage& cmd) {
      Bytes b = CcidMessage{ccid::DataBlock, static_cast<std::uint32_t>(c.data), cmd.slot, cmd.seq, {},
                            Bytes(c.data, 0x5A)}.bytes();
      c.change(b);
      return b;
    };
    CcidResult r = rig.wait([&](auto done) { rig.client->power_on(1, done); });
    EXPECT_EQ(r.transport, c.transport) << c.what;
    EXPECT_EQ(r.faults, c.faults) << c.what;
    // An empty list means that the packet sizes are not checked for this case.
    if (!c.packets.empty()) {
      EXPECT_EQ(r.packets, c.packets) << c.what;
    }
    if (r.ok()) {
      EXPECT_EQ(r.response.data, Bytes(c.data, 0x5A)) << c.what;
    }
  }
}

TEST_F(UsbCcidTest, TheInterruptEndpointIsPolledEverySixteenFrames) {
  env.run_for(0.2);
  ASSERT_GT(reader.poll_frames.size(), 10u);
  // Frame numbers have 11 bits, so the difference is masked with 0x7FF to stay 16 when the count
  // wraps from 2047 to 0.
  for (std::size_t i = 1; i < reader.poll_frames.size(); ++i)
    EXPECT_EQ((reader.poll_frames[i] - reader.poll_frames[i - 1]) & 0x7FF, 16) << i;
  reader.interrupts.push_back({0x50, 0x03});
  reader.interrupts.push_back({0x50, 0x02});
  Time before = env.now();
  ASSERT_TRUE(run_until([&] { return client->notifications().size() == 2; }));
  EXPECT_EQ(client->notifications()[0].bytes, (Bytes{0x50, 0x03}));
  EXPECT_EQ(client->notifications()[1].bytes, (Bytes{0x50, 0x02}));
  EXPECT_LE(client->notifications()[0].time - before, from_seconds(16e-3));
  // Both notifications were queued together, but a poll takes only one, so the second comes a full
  // interval of 16 ms later.
  EXPECT_NEAR(to_seconds(client->notifications()[1].time - client->notifications()[0].time), 16e-3, 0.5e-3);
  EXPECT_NE(log.find("ccid: notification 50 03: slot 0 card present, changed\n"), std::string::npos) << log;
  EXPECT_NE(log.find("ccid: notification 50 02: slot 0 no card, changed\n"), std::string::npos) << log;
}

TEST_F(UsbCcidTest, ClassRequestsGoToTheInterface) {
  EXPECT_TRUE(finish(client->abort_request(0, 0x25))->ok());
  EXPECT_EQ(finish(client->get_clock_frequencies(4))->status, UsbStatus::Stall);
  EXPECT_EQ(finish(client->get_data_rates(8))->status, UsbStatus::Stall);
  ASSERT_EQ(reader.class_requests.size(), 3u);
  // The slot is in the low byte of wValue and the sequence number 0x25 in the high byte. This
  // request has no data stage, while the two below it ask for 4 and 8 bytes.
  EXPECT_EQ(reader.class_requests[0], (UsbSetupPacket{0x21, 1, 0x00, 0x25, 0, 0, 0, 0}));
  EXPECT_EQ(reader.class_requests[1], (UsbSetupPacket{0xA1, 2, 0, 0, 0, 0, 4, 0}));
  EXPECT_EQ(reader.class_requests[2], (UsbSetupPacket{0xA1, 3, 0, 0, 0, 0, 8, 0}));
}

// A common host sends no zero-length packet after a command that fills its last packet;
// raw mode sends any packets.
TEST_F(UsbCcidTest, MessagesGoOutInTheirPackets) {
  EXPECT_TRUE(command(ccid::Escape, Bytes(54, 1)).ok());
  EXPECT_EQ(reader.out_packets, (std::vector<std::size_t>{64}));

  struct Case {
    std::size_t bytes;
    std::vector<std::size_t> packets;
    bool zero_packet;
    std::vector<std::size_t> on_the_bus;
  };
  // The listed sizes are used first and the rest goes out in packets of up to 64 bytes: 20 bytes
  // with {5, 3} leave one of 12. A size beyond what is left is cut, so 100 becomes 5 after 64 + 1
  // of 70. The zero-length packet is added when asked for, even after a short one.
  const Case cases[] = {
      {20, {5, 3}, true, {5, 3, 12, 0}},
      {128, {}, false, {64, 64}},
      {128, {}, true, {64, 64, 0}},
      {70, {64, 1, 100}, false, {64, 1, 5}},
      {3, {}, false, {3}},
      {0, {}, true, {0}},
  };
  for (const Case& c : cases) {
    reader.out_packets.clear();
    std::optional<UsbStatus> sent;
    // Filled with 0x6B, the length field announces far more data than is sent, so the reader never
    // sees a complete command and never answers; only the packet sizes matter here.
    client->send_raw(Bytes(c.bytes, 0x6B), c.packets, c.zero_packet, [&](UsbStatus s) { sent = s; });
    ASSERT_TRUE(run_until([&] { return sent.has_value(); }));
    EXPECT_EQ(*sent, UsbStatus::Ok) << c.bytes;
    EXPECT_EQ(reader.out_packets, c.on_the_bus) << c.bytes;
  }
}

TEST_F(UsbCcidTest, ARawMessageGetsItsResponseRead) {
  const Bytes message = CcidMessage{ccid::GetSlotStatus, 0, 0, 0x77, {}, {}}.bytes();
  std::optional<UsbStatus> sent;
  client->send_raw(message, {4, 4}, false, [&](UsbStatus s) { sent = s; });
  // The message is passed again so that the response can be held to its slot and sequence number,
  // 0x77, which did not come from the client's own count.
  CcidResult r = wait([&](auto done) { client->receive(message, done); });
  EXPECT_EQ(sent, UsbStatus::Ok);
  EXPECT_TRUE(r.ok()) << r.describe();
  EXPECT_EQ(r.response.seq, 0x77);
  EXPECT_EQ(r.describe(), "SlotStatus bStatus 0x00 bError 0x00 bSpecific 0x00, 0 bytes");
  EXPECT_EQ(client->next_seq(), 0) << "raw messages take no bSeq";
}

TEST_F(UsbCcidTest, ACommandCutByTheCableEndsDisconnected) {
  reader.answer = [](const CcidMessage&) { return Bytes{}; };  // never answers
  std::optional<CcidResult> r;
  client->power_on(1, [&](const CcidResult& x) { r = x; });
  // Long enough for the command to go out but well below the 0.5 s response limit, so it is the
  // unplugging that ends it.
  env.run_for(0.05);
  host.unplug();
  ASSERT_TRUE(run_until([&] { return r.has_value(); }));
  EXPECT_EQ(r->transport, UsbStatus::Disconnected);
  EXPECT_FALSE(client->ready());
  EXPECT_EQ(command(ccid::GetSlotStatus).transport, UsbStatus::Disconnected);
}

TEST(UsbCcid, NamesErrorsAndNotifications) {
  EXPECT_EQ(ccid::describe_error(0xFE), "0xFE ICC mute");
  EXPECT_EQ(ccid::describe_error(0xFD), "0xFD parity error");
  EXPECT_EQ(ccid::describe_error(0x00), "0x00 command not supported");
  EXPECT_EQ(ccid::describe_error(0x05), "0x05 (bad field at offset 5)");
  EXPECT_EQ(ccid::describe_error(0x90), "0x90 (user-defined)");
  EXPECT_EQ(ccid::message_name(0x64), "type 0x64");
  // A type without a known response falls back to SlotStatus.
  EXPECT_EQ(ccid::response_type(0x64), ccid::SlotStatus);
  EXPECT_EQ(ccid::response_type(0x80), ccid::SlotStatus);
  EXPECT_EQ(ccid::response_type(ccid::Secure), ccid::DataBlock);
  EXPECT_EQ(ccid::describe_notification({0x51, 0, 3, 1}), "51 00 03 01: hardware error in slot 0 (bSeq 3), code 0x01");
  EXPECT_EQ(ccid::describe_notification({0x50}), "50: not a CCID notification");
}

}  // namespace
}  // namespace qn48sim
