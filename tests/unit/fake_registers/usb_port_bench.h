#pragma once
// The simulator's USB device port and power manager (sim/chip/udp.cpp, sim/chip/pmc.cpp)
// behind the fake register blocks, for native runs of the unchanged USB device core: every
// register access of the core goes to the models' bus. The test plays the host's side of the
// cable through the port's cable side: bus reset, idle bus, resume, and setup, OUT and IN
// tokens with the host's data toggles. Simulated time passes on the cable, where each token
// waits until its transaction has crossed the bus, and by a few master-clock cycles per
// register access of the core.
#include <array>
#include <cstdint>
#include <memory>
#include <vector>

#include "board/qn48vx220_dev.h"
#include "chip/pmc.h"
#include "chip/udp.h"
#include "fake_env.h"

// Called on an access the port does not take (a model's reported stop) and before the
// program ends on a register poll that cannot end; each program using the bench defines it.
void port_model_fault(const char *what);

enum class Handshake { Ack, Nak, Stall, None };

// The board around the port: time, the clocks as the loader leaves them, the interrupt line.
class PortEnv : public qn48sim::testing::FakeEnv {
public:
  PortEnv();
  double mck_hz() const override { return pmc_->mck_hz(); }
  double pck_hz() const override { return pmc_->pck_hz(); }
  bool peripheral_clock(unsigned id) const override { return pmc_->peripheral_enabled(id); }
  bool system_clock(unsigned bit) const override { return pmc_->system_clock_enabled(bit); }
  double pllb_hz() const override { return pmc_->usb_clock_hz(); }
  void fault(const std::string &what) override { port_model_fault(what.c_str()); }

  qn48sim::Pmc &pmc() { return *pmc_; }

private:
  std::unique_ptr<qn48sim::Pmc> pmc_;
};

class PortBench {
public:
  PortBench();

  // The cable.
  void signalReset(bool active) { udp.reset_signal(active); }
  void signalResume(bool active) { udp.resume_signal(active); }
  void busReset();  // SE0 for 10 ms, the port served meanwhile; its end is not served
  void idle(double seconds) { env.run_for(seconds); }
  static constexpr double SUSPEND_IDLE = 4e-3;  // an idle bus is a suspend after 3 ms

  // Tokens to the port's current address.
  Handshake setup(const std::array<uint8_t, 8> &bytes);
  Handshake out(uint8_t n, const std::vector<uint8_t> &data);
  Handshake in(uint8_t n, std::vector<uint8_t> &data);
  // The host restarts a pipe at DATA0 (SET_CONFIGURATION, CLEAR_FEATURE(ENDPOINT_HALT)).
  void resetToggle(uint8_t n) { outData1[n] = inData1[n] = false; }
  void resetToggles() { outData1 = inData1 = {}; }

  // The port as the host sees it, and as a test may look into it.
  bool interruptPending() const { return env.irq(qn48sim::qn48vx220_dev::udp.id); }
  uint8_t address() const;
  uint32_t csr(uint8_t n) { return udp.bus_read(qn48sim::Udp::CSR + 4 * n); }
  bool packetLoaded(uint8_t n) const { return udp.tx_loaded(n); }
  uint32_t reg(uint32_t offset) const { return udp.peek(offset); }

  PortEnv env;
  qn48sim::Udp udp{env, qn48sim::qn48vx220_dev::udp};
  std::array<unsigned, qn48sim::Udp::endpoints> resets{};  // RST_EP pulses per endpoint
  unsigned toggleErrors = 0;  // IN packets with the wrong data toggle (taken for repeats)
  unsigned readsSinceWrite = 0;  // nothing changes the port while the core only reads it
  void access();  // the time one register access takes

private:
  void settle(qn48sim::Time busTime);
  static Handshake handshake(qn48sim::UsbHandshake h);

  std::array<bool, qn48sim::Udp::endpoints> outData1{}, inData1{};
};

// The bench behind qn48_udp and qn48_pmc; newPort() starts a fresh one.
PortBench &port();
void newPort();

// Runs the port interrupt handler while the interrupt line is up, at most `passes` times.
void serve(int passes = 20);
