#include "chip/udp.h"

#include <cmath>

namespace qn48sim {

namespace {
constexpr std::uint32_t event_bits = 0x3F00, endpoint_bits = 0x3F;
constexpr std::uint32_t hw_flags = Udp::TXCOMP | Udp::RX_DATA_BK0 | Udp::RXSETUP |
                                   Udp::STALLSENT | Udp::RX_DATA_BK1;
constexpr std::uint32_t sw_bits = Udp::FORCESTALL | Udp::DIR | Udp::EPTYPE | Udp::EPEDS;
constexpr std::uint32_t frm_ok = 1u << 17;
// GLB_STAT bits 3 and 4 (resume pending, remote wake-up enable) only store what is written.
constexpr std::uint32_t glb_stat_bits = 0x1F;
constexpr unsigned rxbytecnt_shift = 16;
constexpr std::uint32_t rxbytecnt_mask = 0x7FF;
// A CSR write may carry back what a read gave (the toggle and the byte count, which it
// does not change).
constexpr std::uint32_t csr_bits = rxbytecnt_mask << rxbytecnt_shift | Udp::EPEDS | 0xFFF;

std::uint32_t rx_flag(unsigned bank) { return bank ? Udp::RX_DATA_BK1 : Udp::RX_DATA_BK0; }

std::vector<Register> udp_registers() {
  std::vector<Register> regs = {
      {Udp::FRM_NUM, "UDP_FRM_NUM", Access::ReadOnly},
      {Udp::GLB_STAT, "UDP_GLB_STAT", Access::ReadWrite, 0, glb_stat_bits},
      {Udp::FADDR, "UDP_FADDR", Access::ReadWrite, Udp::FEN, Udp::FEN | 0x7F},
      // the interrupt registers take writes with the clocks off, as the suspend path needs
      {Udp::IER, "UDP_IER", Access::WriteOnly, 0, event_bits | endpoint_bits, false, true},
      {Udp::IDR, "UDP_IDR", Access::WriteOnly, 0, ~0u, false, true},
      {Udp::IMR, "UDP_IMR", Access::ReadOnly},
      {Udp::ISR, "UDP_ISR", Access::ReadOnly},
      {Udp::ICR, "UDP_ICR", Access::WriteOnly, 0, ~0u, false, true},  // a 1 without its event clears nothing
      {Udp::RST_EP, "UDP_RST_EP", Access::ReadWrite, 0, endpoint_bits},
      // so do the pull-up and transceiver bits: the programs connect before USBD_Init
      // and on VBUS changes while suspended
      {Udp::TXVC, "UDP_TXVC", Access::ReadWrite, 0, Udp::TXVDIS | Udp::PUON, false, true}};
  for (auto& r : register_array(Udp::CSR, Udp::endpoints, 4, "UDP_CSR", Access::ReadWrite, 0, csr_bits))
    regs.push_back(r);
  for (auto& r : register_array(Udp::FDR, Udp::endpoints, 4, "UDP_FDR", Access::ReadWrite, 0, 0xFF))
    regs.push_back(r);
  return regs;
}
}  // namespace

Udp::Udp(Env& env, const UdpConfig& config)
    : ChipPeripheral(env, config.name, config.base, 0x4000, udp_registers()), config_(config),
      irqs_(env, config.id, value(IMR), {IER, IDR}, ENDBUSRES) {
  needs_clock(config.id);
}

void Udp::reset() {
  bool was_pulled_up = pulled_up();
  Peripheral::reset();
  cancel_transaction();
  cancel_csr_writes();
  if (idle_event_) env.cancel(idle_event_);
  idle_event_ = 0;
  eps_ = {};
  latched_ = 0;
  address_enabled_at_ = 0;
  in_reset_ = resuming_ = bus_suspended_ = false;
  update_irq();
  if (was_pulled_up && pullup_listener_) pullup_listener_(false);
}

// The data path needs the peripheral clock, the USB system clock at 48 MHz (within the
// 0.25% that full speed allows) and the transceiver; the interrupt registers and the
// detection of reset, suspend and resume work without them.
bool Udp::data_path() const {
  return env.peripheral_clock(config_.id) && env.system_clock(usb_system_clock) &&
         std::fabs(env.pllb_hz() - usb_clock_hz) <= usb_clock_hz * usb_clock_tolerance &&
         !(peek(TXVC) & TXVDIS);
}

std::uint32_t Udp::status() const {
  std::uint32_t s = latched_;
  for (unsigned ep = 0; ep < endpoints; ++ep)
    if (csr_value(ep) & hw_flags) s |= 1u << ep;
  return s;
}

bool Udp::tx_loaded(unsigned ep) const {
  for (const Bank& b : eps_.at(ep).tx)
    if (b.full || !b.bytes.empty()) return true;
  return false;
}

// End of bus reset cannot be masked: UDP_IMR always shows it.
void Udp::update_irq() { irqs_.update(status()); }

void Udp::latch(std::uint32_t events) {
  latched_ |= events;
  update_irq();
}

std::uint32_t Udp::read(const Register& reg) {
  std::uint32_t off = reg.offset;
  if (off == ISR) return status();
  if (off == IMR) return irqs_.mask();
  if (off >= FDR && off < FDR + 4 * endpoints) return read_fdr((off - FDR) / 4);
  if (off >= CSR && off < CSR + 4 * endpoints) {
    unsigned ep = (off - CSR) / 4;
    const Endpoint& e = eps_[ep];
    std::uint32_t v = csr_value(ep);
    if (e.tx[e.tx_send].full) v |= TXPKTRDY;
    bool toggle = in_direction(ep) || (control(ep) && (v & DIR)) ? e.in_data1 : e.out_data1;
    if (toggle) v |= DTGLE;
    const Bank& b = v & (RX_DATA_BK0 | RX_DATA_BK1) ? e.rx[e.rx_read] : e.setup;
    if (b.full) v |= (static_cast<std::uint32_t>(b.bytes.size() - b.read) & rxbytecnt_mask) << rxbytecnt_shift;
    return v;
  }
  return Peripheral::read(reg);
}

void Udp::write(const Register& reg, std::uint32_t v) {
  std::uint32_t off = reg.offset;
  if (irqs_.write(off, v)) return update_irq();
  if (off == ICR) latched_ &= ~(v & event_bits);
  else if (off == GLB_STAT) write_glb_stat(v);
  else if (off == FADDR) value(FADDR) = v;
  else if (off == RST_EP) write_rst_ep(v);
  else if (off == TXVC) write_txvc(v);
  else if (off >= CSR && off < CSR + 4 * endpoints) write_csr((off - CSR) / 4, v);
  else if (off >= FDR && off < FDR + 4 * endpoints) write_fdr((off - FDR) / 4, v);
  update_irq();
}

// A CSR write lands csr_latency() after it was made; a write that would change nothing
// is dropped. Writing again before the last write landed is reported: that write was
// computed from a read that still showed the old value.
void Udp::write_csr(unsigned ep, std::uint32_t v) {
  if (pending_csr_[ep]) {
    env.fault("UDP: UDP_CSR[" + std::to_string(ep) +
              "] written again before its previous write landed (poll until the changed bits read back)");
    return;
  }
  std::uint32_t now = csr_value(ep);
  if ((now & v & EPEDS) && ((now ^ v) & EPTYPE)) {  // disabling it may reset the type
    env.fault("UDP: UDP_CSR[" + std::to_string(ep) + "] = " + hex32(v) + ": endpoint type changed while the endpoint is enabled");
    return;
  }
  if (!csr_write_acts(ep, v)) return;
  pending_csr_[ep] = env.schedule(csr_latency(), [this, ep, v] {
    pending_csr_[ep] = 0;
    land_csr(ep, v);
    update_irq();
  });
}

bool Udp::csr_write_acts(unsigned ep, std::uint32_t v) const {
  std::uint32_t c = csr_value(ep);
  const Endpoint& e = eps_[ep];
  const Bank& next = e.tx[e.tx_send];
  bool tx_change = v & TXPKTRDY ? !next.full : next.full && !e.tx_busy;
  return ((c ^ v) & sw_bits) != 0 || (c & hw_flags & ~v) != 0 || tx_change;
}

void Udp::cancel_csr_writes() {
  for (EventId& e : pending_csr_) {
    if (e) env.cancel(e);
    e = 0;
  }
}

// Hardware flags clear when written 0 and ignore a 1; writing 0 to a reception flag
// releases its bank. TXPKTRDY written 1 hands the next bank to the port; written 0 it
// withdraws a packet that is not yet on the bus, whose bytes stay in the FIFO until an
// endpoint reset. The other bits are plain storage.
void Udp::land_csr(unsigned ep, std::uint32_t v) {
  std::uint32_t& c = csr(ep);
  Endpoint& e = eps_[ep];
  std::uint32_t old = c;
  c = (old & ~sw_bits) | (v & sw_bits);
  c &= ~((TXCOMP | RXSETUP | STALLSENT) & ~v);
  if ((old & RXSETUP) && !(v & RXSETUP)) {
    e.setup = Bank{};
    check_direction(ep);
  }
  for (unsigned bank = 0; bank < 2; ++bank)
    if ((old & rx_flag(bank)) && !(v & rx_flag(bank))) release_rx(ep, bank);
  Bank& next = e.tx[e.tx_send];
  if (v & TXPKTRDY) {
    next.full = true;
    next.withdrawn = false;
  } else if (next.full && !e.tx_busy) {
    next.full = false;
    next.withdrawn = true;
  }
}

// DIR must be set before RXSETUP is cleared for a device-to-host data stage, and clear
// for a host-to-device one; a request without data stage has only its status stage.
void Udp::check_direction(unsigned ep) {
  const Endpoint& e = eps_[ep];
  if (!control(ep) || !data_stage(ep, e.setup_in)) return;
  bool dir = (csr_value(ep) & DIR) != 0;
  if (dir == e.setup_in) return;
  env.fault("UDP: RXSETUP of UDP_CSR[" + std::to_string(ep) + "] cleared with DIR " +
            (dir ? "set before a host-to-device" : "clear before a device-to-host") + " data stage");
}

// A token in the direction of the last setup packet's data stage (the opposite one is
// its status stage).
bool Udp::data_stage(unsigned ep, bool in_token) const {
  const Endpoint& e = eps_[ep];
  return e.setup_seen && e.setup_length > 0 && e.setup_in == in_token;
}

void Udp::release_rx(unsigned ep, unsigned bank) {
  Endpoint& e = eps_[ep];
  e.rx[bank] = Bank{};
  csr(ep) &= ~rx_flag(bank);
  if (bank_count(ep) == 2 && bank == e.rx_read) e.rx_read ^= 1;
}

// The CPU loads the first bank, counted from the next one to go out, that it has not
// yet handed to the port.
void Udp::write_fdr(unsigned ep, std::uint32_t v) {
  Endpoint& e = eps_[ep];
  Bank* b = !e.tx[e.tx_send].full ? &e.tx[e.tx_send] : bank_count(ep) == 2 && !e.tx[tx_fill(ep)].full ? &e.tx[tx_fill(ep)] : nullptr;
  if (!b) {
    env.fault("UDP: write to UDP_FDR[" + std::to_string(ep) + "] while every bank waits to be sent");
    return;
  }
  if (b->withdrawn && !b->bytes.empty()) {
    env.fault("UDP: write to UDP_FDR[" + std::to_string(ep) + "] appends to the " + std::to_string(b->bytes.size()) +
              " bytes of a packet withdrawn by clearing TXPKTRDY (reset the endpoint through UDP_RST_EP first)");
    b->withdrawn = false;
  }
  if (b->bytes.size() >= bank_size(ep)) {
    env.fault("UDP: UDP_FDR[" + std::to_string(ep) + "] bank overflow beyond " + std::to_string(bank_size(ep)) + " bytes");
    return;
  }
  b->bytes.push_back(static_cast<std::uint8_t>(v));
}

// The FIFO gives the setup packet while RXSETUP is set, else the reception bank in
// turn; RXBYTECNT counts the reception bank while it holds a packet. A read beyond the
// packet is reported.
std::uint32_t Udp::read_fdr(unsigned ep) {
  Endpoint& e = eps_[ep];
  Bank& b = csr_value(ep) & RXSETUP ? e.setup : e.rx[e.rx_read];
  if (b.full && b.read < b.bytes.size()) return b.bytes[b.read++];
  env.fault("UDP: read of UDP_FDR[" + std::to_string(ep) + "] beyond the received packet");
  return 0;
}

// An endpoint held in reset answers nothing; a set bit empties its banks, clears its
// flags and resets its data toggle and bank pointers, keeping its configuration. On a
// control endpoint the setup packet (with RXSETUP) and the toggles its SETUP set belong
// to the control transfer under way: only the data banks are emptied.
void Udp::write_rst_ep(std::uint32_t v) {
  value(RST_EP) = v;
  for (unsigned ep = 0; ep < endpoints; ++ep)
    if (v & (1u << ep)) reset_endpoint(ep);
}

void Udp::reset_endpoint(unsigned ep) {
  if (transaction_ep_ == static_cast<int>(ep)) cancel_transaction();
  Endpoint& e = eps_[ep];
  if (!control(ep)) {
    e = Endpoint{};
    csr(ep) &= sw_bits;
    return;
  }
  Endpoint kept;
  kept.setup = std::move(e.setup);
  kept.in_data1 = e.in_data1;
  kept.out_data1 = e.out_data1;
  kept.setup_seen = e.setup_seen;
  kept.setup_in = e.setup_in;
  kept.setup_length = e.setup_length;
  e = std::move(kept);
  csr(ep) &= sw_bits | RXSETUP;
}

// Remote wake-up: a rising ESR while the bus is suspended sends resume signalling.
void Udp::write_glb_stat(std::uint32_t v) {
  std::uint32_t old = peek(GLB_STAT);
  value(GLB_STAT) = v;
  if (!(old & FADDEN) && (v & FADDEN)) address_enabled_at_ = env.now();
  if (!(old & ESR) && (v & ESR) && attached() && bus_suspended_ && data_path() && wakeup_listener_)
    wakeup_listener_();
}

void Udp::write_txvc(std::uint32_t v) {
  bool before = pulled_up();
  value(TXVC) = v;
  if (pulled_up() == before) return;
  if (pulled_up()) activity();
  else detach();
  if (pullup_listener_) pullup_listener_(pulled_up());
}

// ---- bus side ----

void Udp::cable(bool connected) {
  cable_ = connected;
  if (!connected) cancel_transaction();
}

// Without a pull-up the function is off the bus; with it, an idle bus (no host, or a
// host that sends nothing) is a suspend after 3 ms.
void Udp::detach() {
  cancel_transaction();
  if (idle_event_) env.cancel(idle_event_);
  idle_event_ = 0;
  in_reset_ = resuming_ = bus_suspended_ = false;
}

void Udp::activity() {
  last_activity_ = env.now();
  bus_suspended_ = false;
  if (!idle_event_ && pulled_up()) idle_event_ = env.schedule(suspend_idle, [this] { check_idle(); });
}

void Udp::check_idle() {
  idle_event_ = 0;
  if (!pulled_up() || in_reset_ || resuming_ || bus_suspended_) return;
  Time idle_until = last_activity_ + suspend_idle;
  if (env.now() < idle_until) {
    idle_event_ = env.schedule(idle_until - env.now(), [this] { check_idle(); });
    return;
  }
  bus_suspended_ = true;
  latch(RXSUSP);
}

// SE0: the port wakes, drops whatever was under way and returns to the default state at
// address 0 with every endpoint disabled; the end of the reset is its own event.
void Udp::reset_function() {
  cancel_transaction();
  cancel_csr_writes();
  for (unsigned ep = 0; ep < endpoints; ++ep) {
    eps_[ep] = Endpoint{};
    csr(ep) = 0;
  }
  value(FADDR) = FEN;
  value(GLB_STAT) = 0;
}

void Udp::reset_signal(bool active) {
  if (!attached()) return;
  if (active) {
    in_reset_ = true;
    bus_suspended_ = false;
    reset_function();
    latch(WAKEUP);
  } else if (in_reset_) {
    in_reset_ = false;
    activity();
    latch(ENDBUSRES);
  }
}

void Udp::resume_signal(bool active) {
  if (!attached()) return;
  if (active) {
    resuming_ = true;
    if (bus_suspended_) latch(WAKEUP);
  } else if (resuming_) {
    resuming_ = false;
    activity();
    latch(RXRSM);
  }
}

void Udp::sof(std::uint16_t frame) {
  if (!attached()) return;
  activity();
  if (!data_path()) return;
  value(FRM_NUM) = (frame & 0x7FFu) | frm_ok;
  latch(SOFINT);
}

// The function answers at its address once enabled (address 0 until FADDEN), on an
// enabled endpoint that is not held in reset.
bool Udp::answers(std::uint8_t address, unsigned ep) const {
  std::uint32_t faddr = peek(FADDR);
  std::uint8_t own = peek(GLB_STAT) & FADDEN ? faddr & 0x7F : 0;
  return attached() && !in_reset_ && !resuming_ && data_path() && (faddr & FEN) && address == own &&
         ep < endpoints && (csr_value(ep) & EPEDS) && !(peek(RST_EP) & (1u << ep)) && !transaction_;
}

void Udp::finish(int ep, Time duration, std::function<void()> effect) {
  transaction_ep_ = ep;
  transaction_ = env.schedule(duration, [this, effect = std::move(effect)] {
    transaction_ = 0;
    transaction_ep_ = -1;
    effect();
    update_irq();
  });
}

void Udp::cancel_transaction() {
  if (!transaction_) return;
  env.cancel(transaction_);
  if (transaction_ep_ >= 0) eps_[static_cast<unsigned>(transaction_ep_)].tx_busy = false;
  transaction_ = 0;
  transaction_ep_ = -1;
}

// A stall handshake reports itself in STALLSENT once it has been sent.
UsbHandshake Udp::stall(unsigned ep) {
  finish(static_cast<int>(ep), usb_handshake_time(), [this, ep] { csr(ep) |= STALLSENT; });
  return UsbHandshake::Stall;
}

// SETUP is always acknowledged on a control endpoint and restarts both data toggles at
// DATA1. The setup packet has its own place beside the reception bank: an OUT packet
// still unreleased there (a status stage the CPU has not yet served) stays, and a packet
// waiting to go IN stays armed: the CPU owns both. An endpoint reset meanwhile does not
// drop it (the transaction belongs to no endpoint's banks).
UsbHandshake Udp::setup(std::uint8_t address, const UsbSetupPacket& packet) {
  if (attached()) activity();
  if (!answers(address, 0) || !control(0)) return UsbHandshake::None;
  finish(-1, usb_transaction_time(packet.size()), [this, packet] {
    Endpoint& e = eps_[0];
    e.setup = Bank{{packet.begin(), packet.end()}, 0, true};
    e.in_data1 = e.out_data1 = true;
    e.setup_seen = true;
    e.setup_in = (packet[0] & 0x80) != 0;
    e.setup_length = packet[6] | packet[7] << 8u;
    csr(0) |= RXSETUP;
  });
  return UsbHandshake::Ack;
}

// OUT: strict ping-pong, the next bank in turn must be free or the port NAKs. A packet
// with the wrong data toggle is a retransmission: acknowledged and dropped. A control
// endpoint takes data-stage OUT packets only while DIR is clear.
UsbHandshake Udp::out(std::uint8_t address, std::uint8_t ep, bool data1, std::span<const std::uint8_t> data) {
  if (attached()) activity();
  if (!answers(address, ep) || data.size() > bank_size(ep)) return UsbHandshake::None;
  bool ctl = control(ep);
  if (!ctl && in_direction(ep)) return UsbHandshake::None;
  if (ctl && (csr_value(ep) & RXSETUP)) return UsbHandshake::Nak;
  if (csr_value(ep) & FORCESTALL) return stall(ep);
  if (ctl && data_stage(ep, false) && (csr_value(ep) & DIR)) return UsbHandshake::Nak;
  Endpoint& e = eps_[ep];
  unsigned bank = ctl ? 0 : e.rx_fill;
  if (e.rx[bank].full) return UsbHandshake::Nak;
  std::vector<std::uint8_t> bytes(data.begin(), data.end());
  bool fresh = data1 == e.out_data1;
  finish(static_cast<int>(ep), usb_transaction_time(bytes.size()), [this, ep, bank, fresh, bytes = std::move(bytes)] {
    if (!fresh) return;
    Endpoint& x = eps_[ep];
    x.rx[bank].bytes = bytes;
    x.rx[bank].full = true;
    x.out_data1 = !x.out_data1;
    if (bank_count(ep) == 2 && !control(ep)) x.rx_fill ^= 1;
    csr(ep) |= rx_flag(bank);
  });
  return UsbHandshake::Ack;
}

// IN: the bank handed over with TXPKTRDY goes out; TXPKTRDY falls and TXCOMP rises when
// the host has acknowledged it. A control endpoint answers a data-stage IN only while DIR
// is set; a packet armed for it with DIR clear is reported.
UsbInReply Udp::in(std::uint8_t address, std::uint8_t ep) {
  if (attached()) activity();
  UsbInReply reply;
  if (!answers(address, ep)) return reply;
  bool ctl = control(ep);
  if (!ctl && !in_direction(ep)) return reply;
  if (ctl && (csr_value(ep) & RXSETUP)) {
    reply.handshake = UsbHandshake::Nak;
    return reply;
  }
  if (csr_value(ep) & FORCESTALL) {
    reply.handshake = stall(ep);
    return reply;
  }
  Endpoint& e = eps_[ep];
  Bank& b = e.tx[e.tx_send];
  bool wrong_direction = ctl && data_stage(ep, true) && !(csr_value(ep) & DIR);
  if (wrong_direction && b.full)
    env.fault("UDP: IN data stage of endpoint " + std::to_string(ep) + " armed with DIR clear");
  if (!b.full || wrong_direction) {
    reply.handshake = UsbHandshake::Nak;
    return reply;
  }
  reply = {UsbHandshake::Ack, e.in_data1, b.bytes};
  e.tx_busy = true;
  finish(static_cast<int>(ep), usb_transaction_time(b.bytes.size()), [this, ep] {
    Endpoint& x = eps_[ep];
    x.tx[x.tx_send] = Bank{};
    x.tx_busy = false;
    if (bank_count(ep) == 2) x.tx_send ^= 1;
    x.in_data1 = !x.in_data1;
    csr(ep) |= TXCOMP;
  });
  return reply;
}

}  // namespace qn48sim
