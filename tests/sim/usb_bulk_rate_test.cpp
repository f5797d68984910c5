// The host controller's bulk pacing against a device that always has data or room: USB
// 2.0's full-speed maximum of 19 packets of 64 bytes per 1 ms frame, each way.
#include <gtest/gtest.h>

#include <map>

#include "fake_env.h"
#include "host/usb/controller.h"

namespace qn48sim {
namespace {

class AlwaysReady : public UsbDevicePort {
 public:
  bool pulled_up() const override { return true; }
  void on_pullup(std::function<void(bool)>) override {}
  void on_remote_wakeup(std::function<void()>) override {}
  void cable(bool) override {}
  void reset_signal(bool) override {}
  void resume_signal(bool) override {}
  void sof(std::uint16_t f) override { frame = f; }
  UsbHandshake setup(std::uint8_t, const UsbSetupPacket&) override { return UsbHandshake::Ack; }
  UsbHandshake out(std::uint8_t, std::uint8_t, bool, std::span<const std::uint8_t>) override {
    ++per_frame[frame];
    return UsbHandshake::Ack;
  }
  UsbInReply in(std::uint8_t, std::uint8_t) override {
    ++per_frame[frame];
    UsbInReply r{UsbHandshake::Ack, toggle, std::vector<std::uint8_t>(64, 0x5A)};
    toggle = !toggle;
    return r;
  }
  std::map<std::uint16_t, unsigned> per_frame;

 private:
  std::uint16_t frame = 0;
  bool toggle = false;
};

TEST(UsbBulkRate, NineteenFullPacketsPerFrameEachWay) {
  for (bool in : {true, false}) {
    SCOPED_TRACE(in ? "IN" : "OUT");
    testing::FakeEnv env;
    AlwaysReady port;
    UsbController controller(env, port);
    controller.start_frames();
    auto t = std::make_shared<UsbTransfer>();
    t->address = 2;
    t->type = usb::BULK;
    t->endpoint = in ? 0x81 : 0x02;
    t->data_in = in;
    const std::size_t frames = 20, bytes = frames * 19 * 64;
    if (in) t->length = bytes; else t->out.assign(bytes, 0xA5);
    bool done = false;
    controller.submit(t, 64, 1, from_seconds(1), [&](const UsbTransfer&) { done = true; });
    env.run_for(30e-3);
    ASSERT_TRUE(done);
    EXPECT_EQ(t->actual, bytes);
    // every frame but the first, which the transfer joined late, is full
    unsigned full = 0;
    for (auto [frame, n] : port.per_frame) {
      EXPECT_LE(n, 19u) << "frame " << frame;
      full += n == 19;
    }
    EXPECT_GE(full, frames - 1);
  }
}

}  // namespace
}  // namespace qn48sim
