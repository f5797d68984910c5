// Keys at the debug unit: one at a time, each counted once the firmware has read it,
// and sent again when a receiver reset drops it unread.
#include "core/keys.h"

#include <gtest/gtest.h>

#include "chip/dbgu.h"
#include "fake_env.h"
#include "board/qn48vx220_dev.h"

namespace qn48sim {
namespace {

class Keys : public ::testing::Test {
 protected:
  void SetUp() override {
    env.pins[1].functions[qn48vx220_dev::dbgu.rxd] = 0;
    dbgu.bus_write(Dbgu::BRGR, 71);  // the terminal's 115200 baud, 8 data bits, no parity
    dbgu.bus_write(Dbgu::MR, 0x800);
    dbgu.bus_write(Dbgu::CR, Dbgu::CR_RXEN);
  }
  void run(double chars) { env.run_for(chars * to_seconds(KeyFeeder::char_time)); }
  // What the firmware reads now, 0 when nothing has arrived.
  char read() { return dbgu.rx_ready() ? static_cast<char>(dbgu.bus_read(Dbgu::RHR)) : 0; }

  testing::FakeEnv env;
  Dbgu dbgu{env, qn48vx220_dev::dbgu};
  KeyFeeder keys{env, dbgu};
};

TEST_F(Keys, EachWaitsUntilTheOneBeforeIsRead) {
  keys.type("abc", 0);
  run(0.5);
  EXPECT_EQ(read(), 'a');
  run(0.4);
  EXPECT_EQ(read(), 0) << "no sooner than a character time after the one before";
  run(0.2);
  ASSERT_TRUE(dbgu.rx_ready());
  run(5);
  EXPECT_FALSE(dbgu.status() & Dbgu::OVRE) << "nothing arrives while the firmware has not read";
  EXPECT_EQ(read(), 'b');
  run(0.01);
  EXPECT_EQ(read(), 'c');
  run(5);
  EXPECT_EQ(read(), 0);
  EXPECT_TRUE(keys.idle());
  EXPECT_EQ(dbgu.characters_read(), 3u);
  EXPECT_TRUE(env.faults.empty());
}

TEST_F(Keys, AKeyDroppedByAReceiverResetIsSentAgain) {
  keys.type("xy", 0);
  run(1);
  ASSERT_TRUE(dbgu.rx_ready());
  dbgu.bus_write(Dbgu::CR, Dbgu::CR_RSTRX);
  run(5);
  EXPECT_FALSE(dbgu.rx_ready()) << "the receiver is off";
  dbgu.bus_write(Dbgu::CR, Dbgu::CR_RXEN);
  run(1.1);
  EXPECT_EQ(read(), 'x');
  run(1.1);
  EXPECT_EQ(read(), 'y');
  run(5);
  EXPECT_EQ(read(), 0);
  EXPECT_TRUE(keys.idle());
}

}  // namespace
}  // namespace qn48sim
