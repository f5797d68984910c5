// flowserial in each layout: banner and idle reports, a sender held back by RTS with no
// byte lost, a sender with a FIFO overrunning each pause, and CTS holding the port with
// every report arriving whole.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "chip/usart.h"
#include "core/simulation.h"
#include "host/serial_peer.h"
#include "program_run.h"

namespace qn48sim {
namespace {

const std::string banner = "-- Flowserial 1.4 --\n\r";
constexpr std::size_t report_size = 24;
constexpr double period = 0.5;

struct Report {
  double time;  // of its first byte
  unsigned bps, total;
};

// The report for these counts as the program sends it: text and terminating zero.
std::string report_text(unsigned bps, unsigned total) {
  char text[40];
  int n = std::snprintf(text, sizeof text, "Bps: %4u; Tot: %6u\r", bps, total);
  return std::string(text, static_cast<std::size_t>(n) + 1);
}

class Flowserial : public ::testing::TestWithParam<const char*>, public testing::ProgramRun {
 protected:
  void SetUp() override {
    ASSERT_TRUE(load("flowserial", GetParam()));
    peer = sim.machine().find<SerialPeer>("serial_peer");
    usart = sim.machine().find<Usart>("usart0");
    ASSERT_TRUE(peer && usart);
    usart->watch_rts([this](bool active) { rts.push_back({sim.seconds(), active}); });
  }

  void run_for(double seconds) { ASSERT_TRUE(ProgramRun::run_for(seconds)); }

  // Runs until the banner has arrived; returns the time of its last byte.
  double run_through_banner(double seconds = 3) {
    RunResult r = sim.run_until([&] { return peer->received().size() >= banner.size(); }, seconds);
    EXPECT_EQ(r.outcome, Outcome::Condition) << r.message;
    return peer->received().empty() ? 0 : to_seconds(peer->received().back().time);
  }

  // The banner, then nothing but whole reports.
  std::vector<Report> reports() const {
    std::string text = peer->text();
    EXPECT_EQ(text.substr(0, banner.size()), banner);
    std::vector<Report> out;
    for (std::size_t at = banner.size(); at < text.size(); at += report_size) {
      Report r{to_seconds(peer->received()[at].time), 0, 0};
      std::string chunk = text.substr(at, report_size);
      if (std::sscanf(chunk.c_str(), "Bps: %u; Tot: %u", &r.bps, &r.total) != 2 ||
          chunk != report_text(r.bps, r.total)) {
        ADD_FAILURE() << "torn or partial report at byte " << at << ": " << ::testing::PrintToString(chunk);
        break;
      }
      out.push_back(r);
    }
    return out;
  }

  // The longest time RTS stayed inactive within [from, to).
  double longest_rts_pause(double from, double to) const {
    bool active = false;
    double since = from, longest = 0;
    for (const RtsChange& c : rts) {
      if (c.time <= from) {
        active = c.active;
        continue;
      }
      if (c.time >= to) break;
      if (c.active && !active) longest = std::max(longest, c.time - since);
      if (!c.active) since = c.time;
      active = c.active;
    }
    return active ? longest : std::max(longest, to - since);
  }

  struct RtsChange {
    double time;
    bool active;
  };
  SerialPeer* peer = nullptr;
  Usart* usart = nullptr;
  std::vector<RtsChange> rts;
};

TEST_P(Flowserial, BannerThenAnIdleReportEveryHalfSecond) {
  double banner_end = run_through_banner();
  run_for(4 * period + period / 2);
  std::vector<Report> got = reports();
  ASSERT_EQ(got.size(), 4u);
  EXPECT_NEAR(got[0].time - banner_end, period, 0.002);
  for (std::size_t i = 0; i < got.size(); ++i) {
    EXPECT_EQ(got[i].bps, 0u);
    EXPECT_EQ(got[i].total, 0u);
    if (i > 0) {
      EXPECT_NEAR(got[i].time - got[i - 1].time, period, 1e-4);
    }
  }
  EXPECT_EQ(peer->text().size(), banner.size() + 4 * report_size);
}

TEST_P(Flowserial, SenderHeldBackByRtsLosesNoByte) {
  constexpr unsigned sent = 2100;
  peer->send(sent);
  run_through_banner();
  run_for(6 * period + period / 2);
  std::vector<Report> got = reports();
  const std::vector<unsigned> bps{500, 500, 500, 500, 100, 0}, totals{500, 1000, 1500, 2000, 2100, 2100};
  ASSERT_EQ(got.size(), bps.size());
  for (std::size_t i = 0; i < got.size(); ++i) {
    EXPECT_EQ(got[i].bps, bps[i]) << "report " << i;
    EXPECT_EQ(got[i].total, totals[i]) << "report " << i;
  }
  EXPECT_EQ(peer->sent(), sent);
  EXPECT_EQ(usart->lost(), 0u);
  EXPECT_FALSE(usart->csr() & Usart::OVRE);
  // 500 bytes take 43 ms at 115200 baud: RTS holds the sender for the rest of each period.
  for (std::size_t i = 0; i < 4; ++i) {
    double start = i == 0 ? got[0].time - period : got[i - 1].time;
    EXPECT_GT(longest_rts_pause(start, got[i].time), 0.45) << "period " << i;
  }
}

// A sender with a FIFO sends one more character after RTS drops: at each pause of the
// one-byte receive it overruns the character waiting in the USART, and one byte is lost.
TEST_P(Flowserial, ASenderWithAFifoOverrunsEachPause) {
  peer->set_rts_lag(1);
  peer->send_forever();
  run_through_banner();
  run_for(3 * period + period / 2);
  std::vector<Report> got = reports();
  ASSERT_EQ(got.size(), 3u);
  for (std::size_t i = 0; i < got.size(); ++i) {
    EXPECT_EQ(got[i].bps, 500u) << "report " << i;
  }
  EXPECT_TRUE(usart->csr() & Usart::OVRE);
}

TEST_P(Flowserial, CtsHeldFromTheStartHoldsEverythingUntilReleased) {
  constexpr double release = 1.5;
  peer->set_cts(false);
  peer->set_cts_at(from_seconds(release), true);
  double banner_end = run_through_banner();
  EXPECT_GE(to_seconds(peer->received().front().time), release);
  EXPECT_LT(banner_end, release + 0.01);
  run_for(3 * period + period / 2);
  std::vector<Report> got = reports();
  ASSERT_EQ(got.size(), 3u);
  EXPECT_NEAR(got[0].time - banner_end, period, 0.002);
}

TEST_P(Flowserial, ReportsHeldByCtsArriveWholeOrAreSkipped) {
  peer->send_forever();
  double start = run_through_banner();
  // Held from the middle of the second period to just before the fifth report: the
  // reports of periods two and three wait in the two transmit slots, the fourth is skipped.
  double hold = start + 1.75 * period, release = start + 4.8 * period;
  peer->set_cts_at(from_seconds(hold), false);
  peer->set_cts_at(from_seconds(release), true);
  run_for(6 * period + period / 2);
  std::vector<Report> got = reports();
  std::vector<unsigned> totals;
  for (const Report& r : got) totals.push_back(r.total);
  EXPECT_EQ(totals, (std::vector<unsigned>{500, 1000, 1500, 2500, 3000}));
  ASSERT_GE(got.size(), 3u);
  EXPECT_GE(got[1].time, release);
  EXPECT_GE(got[2].time, release);
}

INSTANTIATE_TEST_SUITE_P(Layouts, Flowserial, ::testing::ValuesIn(testing::layouts("flowserial")));

}  // namespace
}  // namespace qn48sim
