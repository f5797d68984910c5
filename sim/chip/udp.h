// USB device port: six endpoints with their FIFO banks, the bus events of a full-speed
// function (reset, suspend, resume, remote wake-up, start of frame), the address and
// the transceiver control; interrupt source 10, level.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <vector>

#include "chip/chip_peripheral.h"
#include "core/interrupt_group.h"
#include "host/usb/bus.h"

namespace qn48sim {

// Where the USB device port sits and its peripheral identifier (clock and interrupt
// source).
struct UdpConfig {
  std::string_view name;
  std::uint32_t base;
  unsigned id;
};

class Udp : public ChipPeripheral, public UsbDevicePort {
 public:
  static constexpr unsigned usb_system_clock = 7;  // PMC_SCSR bit
  static constexpr unsigned endpoints = 6;

  static constexpr std::uint32_t FRM_NUM = 0x00, GLB_STAT = 0x04, FADDR = 0x08, IER = 0x10,
                                 IDR = 0x14, IMR = 0x18, ISR = 0x1C, ICR = 0x20, RST_EP = 0x28,
                                 CSR = 0x30, FDR = 0x50, TXVC = 0x74;
  // GLB_STAT, FADDR, TXVC
  static constexpr std::uint32_t FADDEN = 1u << 0, CONFG = 1u << 1, ESR = 1u << 2,
                                 FEN = 1u << 8, TXVDIS = 1u << 8, PUON = 1u << 9;
  // Interrupt registers: endpoint n is bit n, then the latched bus events.
  static constexpr std::uint32_t RXSUSP = 1u << 8, RXRSM = 1u << 9, EXTRSM = 1u << 10,
                                 SOFINT = 1u << 11, ENDBUSRES = 1u << 12, WAKEUP = 1u << 13;
  // CSR[n]
  static constexpr std::uint32_t TXCOMP = 1u << 0, RX_DATA_BK0 = 1u << 1, RXSETUP = 1u << 2,
                                 STALLSENT = 1u << 3, TXPKTRDY = 1u << 4, FORCESTALL = 1u << 5,
                                 RX_DATA_BK1 = 1u << 6, DIR = 1u << 7, EPTYPE = 7u << 8,
                                 DTGLE = 1u << 11, EPEDS = 1u << 15;

  static constexpr double usb_clock_hz = 48e6, usb_clock_tolerance = 0.0025;
  static constexpr Time suspend_idle = from_seconds(3e-3);
  // A CSR write crosses from the master clock to the USB clock: it lands after three
  // cycles of each, and a read before that shows the old value.
  Time csr_latency() const { return cycles(3, usb_clock_hz) + cycles(3, env.mck_hz()); }

  Udp(Env& env, const UdpConfig& config);
  void reset() override;

  // UsbDevicePort: the cable side.
  bool pulled_up() const override { return (peek(TXVC) & PUON) != 0; }
  void on_pullup(std::function<void(bool)> listener) override { pullup_listener_ = std::move(listener); }
  void on_remote_wakeup(std::function<void()> listener) override { wakeup_listener_ = std::move(listener); }
  void cable(bool connected) override;
  void reset_signal(bool active) override;
  void resume_signal(bool active) override;
  void sof(std::uint16_t frame) override;
  UsbHandshake setup(std::uint8_t address, const UsbSetupPacket& packet) override;
  UsbHandshake out(std::uint8_t address, std::uint8_t ep, bool data1,
                   std::span<const std::uint8_t> data) override;
  UsbInReply in(std::uint8_t address, std::uint8_t ep) override;

  // State for tests.
  bool attached() const { return cable_ && pulled_up(); }
  bool bus_suspended() const { return bus_suspended_; }
  bool data_path() const;
  bool irq() const { return irqs_.level(); }
  const UdpConfig& config() const { return config_; }
  std::uint32_t status() const;  // UDP_ISR
  bool tx_loaded(unsigned ep) const;  // IN bytes in a bank, handed to the port or not
  bool csr_pending(unsigned ep) const { return pending_csr_.at(ep) != 0; }
  Time address_enabled_at() const { return address_enabled_at_; }  // last FADDEN write, 0: none
  static unsigned bank_count(unsigned ep) { return ep == 0 || ep == 3 ? 1 : 2; }
  static std::size_t bank_size(unsigned ep) { return ep >= 4 ? 512 : 64; }

 protected:
  std::uint32_t read(const Register& reg) override;
  void write(const Register& reg, std::uint32_t value) override;

 private:
  struct Bank {
    std::vector<std::uint8_t> bytes;
    std::size_t read = 0;  // OUT: next byte for the FIFO register
    bool full = false;     // OUT: received and not released; IN: handed to the port
    bool withdrawn = false;  // IN: taken back by clearing TXPKTRDY, its bytes still there
  };
  struct Endpoint {
    std::array<Bank, 2> rx, tx;
    Bank setup;
    unsigned rx_fill = 0, rx_read = 0;  // OUT ping-pong: next bank the host fills, the CPU reads
    unsigned tx_send = 0;               // IN: next bank to go out
    bool in_data1 = false, out_data1 = false;
    bool tx_busy = false;  // a packet of the bank tx_send is on the bus
    // Control endpoints: the last setup packet's direction and wLength.
    bool setup_seen = false, setup_in = false;
    unsigned setup_length = 0;
  };

  std::uint32_t& csr(unsigned ep) { return value(CSR + 4 * ep); }
  std::uint32_t csr_value(unsigned ep) const { return peek(CSR + 4 * ep); }
  unsigned tx_fill(unsigned ep) const { return bank_count(ep) == 2 ? eps_[ep].tx_send ^ 1u : 0; }
  bool control(unsigned ep) const { return (csr_value(ep) & EPTYPE) == 0; }
  bool in_direction(unsigned ep) const { return (csr_value(ep) & (4u << 8)) != 0; }
  bool answers(std::uint8_t address, unsigned ep) const;

  bool csr_write_acts(unsigned ep, std::uint32_t v) const;
  void write_csr(unsigned ep, std::uint32_t v);
  void land_csr(unsigned ep, std::uint32_t v);
  void check_direction(unsigned ep);
  bool data_stage(unsigned ep, bool in_token) const;
  void write_fdr(unsigned ep, std::uint32_t v);
  std::uint32_t read_fdr(unsigned ep);
  void write_rst_ep(std::uint32_t v);
  void write_glb_stat(std::uint32_t v);
  void write_txvc(std::uint32_t v);
  void release_rx(unsigned ep, unsigned bank);
  void reset_endpoint(unsigned ep);
  void reset_function();

  // Bus activity and suspend detection.
  void activity();
  void check_idle();
  void detach();
  void latch(std::uint32_t events);
  void finish(int ep, Time duration, std::function<void()> effect);  // ep -1: a setup packet
  UsbHandshake stall(unsigned ep);
  void cancel_transaction();
  void cancel_csr_writes();
  void update_irq();

  UdpConfig config_;
  InterruptGroup irqs_;
  std::array<Endpoint, endpoints> eps_;
  std::array<EventId, endpoints> pending_csr_{};
  Time address_enabled_at_ = 0;
  std::uint32_t latched_ = 0;
  bool cable_ = false, in_reset_ = false, resuming_ = false, bus_suspended_ = false;
  Time last_activity_ = 0;
  EventId idle_event_ = 0;
  EventId transaction_ = 0;
  int transaction_ep_ = -1;
  std::function<void(bool)> pullup_listener_;
  std::function<void()> wakeup_listener_;
};

}  // namespace qn48sim
