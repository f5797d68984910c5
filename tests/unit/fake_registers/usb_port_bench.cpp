#include "usb_port_bench.h"

#include <cstdlib>

#include "boards/qn48vx220-dev/qn48vx220.h"
#include "usb/device/core/USBD.h"
#include "utility/led.h"
#include "utility/trace.h"

using qn48sim::Time;
using qn48sim::Udp;
using qn48sim::UsbHandshake;

extern "C" {
QN48S_PMC qn48_pmc;
QN48S_UDP qn48_udp;

// The board around the port: LEDs that light nothing, a fatal stop that ends the program.
unsigned char LED_Configure(unsigned int) { return 1; }
unsigned char LED_Set(unsigned int) { return 1; }
unsigned char LED_Clear(unsigned int) { return 1; }
unsigned char LED_Toggle(unsigned int) { return 1; }
void TRACE_Halt(void) { std::abort(); }
}

namespace {

// Far more reads than any pass of the core makes without a write: a busy wait on a bit that
// only the host could change.
constexpr unsigned POLL_LIMIT = 100000;
constexpr Time GAP = qn48sim::from_seconds(1e-6);  // between two transactions
constexpr Time RESET_TIME = qn48sim::from_seconds(10e-3);

std::unique_ptr<PortBench> bench;

template <typename Block> bool offsetIn(const reg32 *reg, const Block &block, uint32_t &offset)
{
  const auto *p = reinterpret_cast<const uint8_t *>(reg);
  const auto *base = reinterpret_cast<const uint8_t *>(&block);
  if (p < base || p >= base + sizeof block) return false;
  offset = static_cast<uint32_t>(p - base);
  return true;
}

}  // namespace

PortEnv::PortEnv() : pmc_(std::make_unique<qn48sim::Pmc>(*this, qn48sim::qn48vx220_dev::pmc))
{
  pmc_->preset_loader_clocks();
}

PortBench::PortBench()
{
  udp.cable(true);
}

// The wake-up at its start is served while SE0 lasts: a CPU has the 10 ms.
void PortBench::busReset()
{
  signalReset(true);
  serve();
  env.sched.run_until(env.now() + RESET_TIME);
  signalReset(false);
  resetToggles();
}

// The function answers at address 0 until its address is enabled.
uint8_t PortBench::address() const
{
  const bool enabled = (udp.peek(Udp::GLB_STAT) & Udp::FADDEN) != 0;
  return enabled ? udp.peek(Udp::FADDR) & 0x7F : 0;
}

// A register access through the peripheral bridge takes a few master-clock cycles; a CSR
// write lands while the core polls it.
void PortBench::access()
{
  env.sched.run_until(env.now() + qn48sim::cycles(3, env.mck_hz()));
}

void PortBench::settle(Time busTime)
{
  env.sched.run_until(env.now() + busTime + GAP);
}

Handshake PortBench::handshake(UsbHandshake h)
{
  switch (h) {
  case UsbHandshake::Ack: return Handshake::Ack;
  case UsbHandshake::Nak: return Handshake::Nak;
  case UsbHandshake::Stall: return Handshake::Stall;
  case UsbHandshake::None: break;
  }
  return Handshake::None;
}

// SETUP restarts both directions of the control pipe at DATA1.
Handshake PortBench::setup(const std::array<uint8_t, 8> &bytes)
{
  const Handshake h = handshake(udp.setup(address(), bytes));
  settle(qn48sim::usb_transaction_time(bytes.size()));
  if (h == Handshake::Ack) outData1[0] = inData1[0] = true;
  return h;
}

Handshake PortBench::out(uint8_t n, const std::vector<uint8_t> &data)
{
  const Handshake h = handshake(udp.out(address(), n, outData1[n], data));
  settle(h == Handshake::Ack ? qn48sim::usb_transaction_time(data.size())
                             : qn48sim::usb_handshake_time());
  if (h == Handshake::Ack) outData1[n] = !outData1[n];
  return h;
}

Handshake PortBench::in(uint8_t n, std::vector<uint8_t> &data)
{
  qn48sim::UsbInReply reply = udp.in(address(), n);
  const Handshake h = handshake(reply.handshake);
  if (h != Handshake::Ack) {
    settle(qn48sim::usb_handshake_time());
    return h;
  }
  settle(qn48sim::usb_transaction_time(reply.data.size()));
  if (reply.data1 == inData1[n]) inData1[n] = !inData1[n];
  else ++toggleErrors;
  data = std::move(reply.data);
  return h;
}

PortBench &port() { return *bench; }

void newPort()
{
  bench.reset();
  bench = std::make_unique<PortBench>();
}

void serve(int passes)
{
  for (int pass = 0; pass < passes && port().interruptPending(); ++pass) USBD_InterruptHandler();
}

// The register helpers of fake_registers/ route every access here.
uint32_t fake_register_read(const reg32 *reg)
{
  PortBench &b = port();
  b.access();
  if (++b.readsSinceWrite > POLL_LIMIT) {
    port_model_fault("a register poll that cannot end");
    std::abort();
  }
  uint32_t offset;
  if (offsetIn(reg, qn48_udp, offset)) return b.udp.bus_read(offset);
  if (offsetIn(reg, qn48_pmc, offset)) return b.env.pmc().bus_read(offset);
  port_model_fault("read of an unknown register");
  return 0;
}

void fake_register_write(reg32 *reg, uint32_t value)
{
  PortBench &b = port();
  b.access();
  b.readsSinceWrite = 0;
  uint32_t offset;
  if (offsetIn(reg, qn48_udp, offset)) {
    if (offset == Udp::RST_EP) {
      for (unsigned n = 0; n < b.resets.size(); ++n) b.resets[n] += (value >> n) & 1;
    }
    return b.udp.bus_write(offset, value);
  }
  if (offsetIn(reg, qn48_pmc, offset)) return b.env.pmc().bus_write(offset, value);
  port_model_fault("write of an unknown register");
}
