// A USB program in the simulator with the board's host on its cable: run helpers and
// the requests the USB system tests share.
#pragma once

#include <gtest/gtest.h>

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "chip/udp.h"
#include "core/simulation.h"
#include "host/usb_host.h"
#include "program_run.h"

namespace qn48sim {

using Bytes = std::vector<std::uint8_t>;

// The standard output of `command` run by /bin/sh (tshark on a capture).
inline std::string command_output(const std::string& command) {
  std::string out;
  std::unique_ptr<FILE, int (*)(FILE*)> pipe(popen(command.c_str(), "r"), pclose);
  if (!pipe) return out;
  char chunk[4096];
  for (std::size_t n; (n = std::fread(chunk, 1, sizeof chunk, pipe.get())) > 0;) out.append(chunk, n);
  return out;
}

class UsbSession {
 public:
  explicit UsbSession(const BoardConfig& config = {}) : sim(config) {}
  // The image at `path`.
  bool load(const std::string& path) {
    if (!sim.load(path)) return false;
    host = sim.machine().find<UsbHost>("usb_host");
    udp = sim.machine().find<Udp>("udp");
    host->on_log([this](const std::string& s) { log += s + "\n"; });
    return host && udp;
  }
  // Runs until `done`, for at most `seconds` more.
  ::testing::AssertionResult run_until(const std::function<bool()>& done, double seconds = 2.0) {
    RunResult r = sim.run_until(done, seconds);
    if (r.outcome == Outcome::Condition) return ::testing::AssertionSuccess();
    return testing::ended(sim, r, Outcome::Condition) << "\nhost:\n" << log;
  }
  void run_for(double seconds) { sim.run_for(seconds); }
  ::testing::AssertionResult configured() { return run_until([&] { return host->configured(); }); }
  UsbTransferPtr finish(UsbTransferPtr t) {
    EXPECT_TRUE(run_until([&] { return t->done(); }, 6.0));
    return t;
  }
  UsbTransferPtr request(const UsbSetup& setup, Bytes out = {}) { return finish(host->control(setup, std::move(out))); }
  UsbTransferPtr raw(const UsbSetup& setup, UsbHost::DataStage stage) {
    return finish(host->control_raw(setup, std::move(stage)));
  }
  // GET_STATUS of the device or of an endpoint: the 16-bit answer, or -1 on a stall.
  int status(std::uint8_t recipient, std::uint16_t index = 0) {
    auto t = request({static_cast<std::uint8_t>(usb::TO_HOST | recipient), usb::GET_STATUS, 0, index, 2});
    return t->ok() && t->data.size() == 2 ? t->data[0] | t->data[1] << 8 : -1;
  }
  std::uint32_t csr0() { return udp->bus_read(Udp::CSR); }
  std::string tail(std::size_t n = 600) const {
    const std::string& c = sim.console();
    return c.size() > n ? c.substr(c.size() - n) : c;
  }
  // Console text printed from `from` on.
  std::string since(std::size_t from) const { return sim.console().substr(from); }

  Simulation sim;
  UsbHost* host = nullptr;
  Udp* udp = nullptr;
  std::string log;
};

// True when `tokens` appear in `text` in this order (with anything between them).
inline ::testing::AssertionResult in_order(const std::string& text, const std::vector<std::string>& tokens) {
  std::size_t at = 0;
  for (const std::string& t : tokens) {
    std::size_t found = text.find(t, at);
    if (found == std::string::npos)
      return ::testing::AssertionFailure() << "missing \"" << t << "\" after offset " << at << " in:\n" << text;
    at = found + t.size();
  }
  return ::testing::AssertionSuccess();
}

}  // namespace qn48sim
