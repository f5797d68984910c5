// Wrong uses of the device port, in the usbfaults image, each stopped by the simulator with a
// one-line report naming it.
#include <gtest/gtest.h>

#include "usb_session.h"

namespace qn48sim {
namespace {

class Usbfaults : public ::testing::Test, public UsbSession {
 protected:
  void SetUp() override {
    ASSERT_TRUE(load(testing::image("usbfaults", "sdram"))) << sim.error();
    ASSERT_EQ(sim.run_until_console("usbfaults ready\n\r", 1.0).outcome, Outcome::Condition) << sim.console();
  }
  // Runs `routine` by symbol: it must stop with `report`, at a PC inside it.
  void stops(const char* routine, const std::string& report) {
    RunResult r;
    EXPECT_FALSE(sim.call(routine, {}, 0.1, &r)) << routine << " returned";
    EXPECT_EQ(r.outcome, Outcome::Faulted) << r.message;
    EXPECT_EQ(r.message.rfind(report, 0), 0u) << r.message;
    EXPECT_NE(r.message.find(std::string("(") + routine + "+"), std::string::npos) << r.message;
    EXPECT_EQ(r.message.find('\n'), std::string::npos) << "one line: " << r.message;
  }
};

TEST_F(Usbfaults, SecondCsrWriteFromAStaleReadBackIsStopped) {
  stops("csrReadBack", "UDP: UDP_CSR[3] written again before its previous write landed");
  auto read_back = sim.symbol("readBack");
  ASSERT_TRUE(read_back);
  EXPECT_EQ(sim.read_word(*read_back).value_or(1), 0u) << "the read right after the write showed the old value";
}

TEST_F(Usbfaults, BytesLoadedBehindAWithdrawnPacketAreStopped) {
  stops("withdrawnFifo", "UDP: write to UDP_FDR[3] appends to the 4 bytes of a packet withdrawn by clearing TXPKTRDY");
}

TEST_F(Usbfaults, DataStageArmedWithoutDirIsStopped) {
  auto flag = sim.symbol("dropDirection");
  ASSERT_TRUE(flag);
  ASSERT_TRUE(sim.write_word(*flag, 1));
  host->plug();
  RunResult r = sim.run_until([&] { return host->configured(); }, 1.0);
  EXPECT_EQ(r.outcome, Outcome::Faulted) << r.message << "\n" << log;
  EXPECT_EQ(r.message.rfind("UDP: IN data stage of endpoint 0 armed with DIR clear", 0), 0u) << r.message;
  EXPECT_TRUE(in_order(sim.console(), {"Stp ", "gDesc ", "Write0(18) "}));
}

}  // namespace
}  // namespace qn48sim
