/*
 * Moves Ethernet frames between descriptor rings in RAM and an attached PHY, with each step timed
 * by a scheduled event. A frame from the PHY enters receive(), which filters and completes it;
 * receive_unit() then stores it unit by unit. Transmission loops between transmit_next() and
 * transmit_done() until it meets a used descriptor or a fault. Management frames take their own
 * event and finish in finish_management(). Interrupt causes gather in isr_, and the line follows
 * isr_ and enabled_ through update_irq(), so both must change together with that call.
 */
#include "chip/emac.h"
#include "core/text.h"

#include <algorithm>
#include <array>
#include <cstdio>

namespace qn48sim {

namespace {

// Receive descriptors are two words: the first holds the buffer address with the ownership and
// wrap flags in its two low bits, hence the address mask; the second takes the status.
constexpr std::uint32_t rx_owned = 1u << 0, rx_wrap = 1u << 1, rx_address = ~3u;
constexpr std::uint32_t rx_sof = 1u << 14, rx_eof = 1u << 15, rx_length = 0xFFF;
constexpr std::uint32_t tx_length = 0xFFF, tx_last = 1u << 15, tx_wrap = 1u << 30, tx_used = 1u << 31;
constexpr std::size_t preamble_bytes = 8, fcs_bytes = 4, gap_bytes = 12;
// Indexed by the two-bit field at mdc_shift: 0x800 in EMAC_NCFGR gives field 2, so the master
// clock is divided by 32.
constexpr unsigned mdc_divider[] = {8, 16, 32, 64};
constexpr unsigned mdc_shift = 10;
constexpr double management_periods = 64;
constexpr unsigned man_op_read = 2, man_op_write = 1;

// IEEE 802.3 frame check sequence, appended least significant byte first.
void append_fcs(Frame& f) {
  std::uint32_t crc = ~0u;
  for (std::uint8_t b : f) {
    crc ^= b;
    // Subtracting the low bit from zero gives a mask of all ones or all zeros, so the polynomial
    // is applied just when the bit shifted out is 1.
    for (int i = 0; i < 8; ++i) crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1)));
  }
  crc = ~crc;
  for (int i = 0; i < 4; ++i) f.push_back(static_cast<std::uint8_t>(crc >> (8 * i)));
}

}  // namespace

Emac::Emac(Env& env, const EmacConfig& config)
    : Peripheral(env, config.name, config.base, 0x100,
                 {{NCR, "EMAC_NCR", Access::ReadWrite, 0, NCR_RE | NCR_TE | NCR_MPE | NCR_CLRSTAT | NCR_WESTAT | NCR_TSTART},
                  {NCFGR, "EMAC_NCFGR", Access::ReadWrite, 0x800, 0x22C33},
                  {NSR, "EMAC_NSR", Access::ReadOnly, NSR_IDLE},
                  {TSR, "EMAC_TSR", Access::ReadWrite, 0, 0x7F},
                  {RBQP, "EMAC_RBQP", Access::ReadWrite, 0, ~3u},
                  {TBQP, "EMAC_TBQP", Access::ReadWrite, 0, ~3u},
                  {RSR, "EMAC_RSR", Access::ReadWrite, 0, 0x7},
                  {ISR, "EMAC_ISR", Access::ClearOnRead},
                  {IER, "EMAC_IER", Access::WriteOnly, 0, 0x3FFF},
                  {IDR, "EMAC_IDR", Access::WriteOnly},
                  {IMR, "EMAC_IMR", Access::ReadOnly},
                  {MAN, "EMAC_MAN", Access::ReadWrite},
                  {SA1B, "EMAC_SA1B", Access::ReadWrite},
                  {SA1T, "EMAC_SA1T", Access::ReadWrite, 0, 0xFFFF},
                  {USRIO, "EMAC_USRIO", Access::ReadWrite, 0, USRIO_RMII_CLKEN}}),
      config_(config),
      irq_(env.irq_line(config.id)) {
  needs_clock(config.id);
}

// The callback captures this object, so it must outlive its use by the media port. Either pointer
// may be null.
void Emac::attach_phy(MdioPort* mdio, EthernetPort* media) {
  mdio_ = mdio;
  media_ = media;
  if (media_) media_->attach_receiver([this](const Frame& f) { receive(f); });
}

void Emac::reset() {
  Peripheral::reset();
  // Pending events go first, or a callback from before the reset would act on the cleared state.
  for (EventId* e : {&rx_event_, &tx_event_, &man_event_}) {
    env.cancel(*e);
    *e = 0;
  }
  isr_ = enabled_ = rx_ptr_ = tx_ptr_ = 0;
  transmitting_ = receiving_ = false;
  update_irq();
}

// True when every line in the mask is given to peripheral A; one line in another function is
// enough to cut the whole group off.
bool Emac::routed(std::uint32_t lines) const {
  PinPort& pins = env.pio(config_.pio);
  for (unsigned line = 0; line < 32; ++line)
    if ((lines >> line & 1) && pins.function(static_cast<unsigned>(line)) != 0) return false;
  return true;
}

// Picoseconds per bit: 10,000 at 100 Mbit/s, 100,000 at 10. An attached PHY's link decides the
// speed; NCFGR_SPD counts only without one.
double Emac::bit_ps() const {
  const bool fast = media_ ? media_->link().speed100 : (peek(NCFGR) & NCFGR_SPD);
  return static_cast<double>(ps_per_second) / (fast ? 100e6 : 10e6);
}

void Emac::raise(std::uint32_t isr_bits) {
  isr_ |= isr_bits;
  update_irq();
}

void Emac::update_irq() { irq_.set((isr_ & enabled_) != 0); }

// EMAC_IMR reads the enabled set (1 = enabled), so that the handler's ISR & IMR is the
// set of pending enabled causes; the line is that set being non-empty.
std::uint32_t Emac::read(const Register& reg) {
  switch (reg.offset) {
    case ISR: {
      // Reading takes every latched cause, including those not enabled, so a reader must handle
      // all it gets from this one value.
      std::uint32_t v = isr_;
      isr_ = 0;
      update_irq();
      return v;
    }
    case IMR: return enabled_;
    default: return Peripheral::read(reg);
  }
}

void Emac::write(const Register& reg, std::uint32_t v) {
  switch (reg.offset) {
    case NCR: return write_ncr(v);
    case TSR:
    case RSR: value(reg.offset) &= ~v; return;
    // A cause latched while disabled raises the line as soon as it is enabled.
    case IER: enabled_ |= v; return update_irq();
    case IDR: enabled_ &= ~v; return update_irq();
    // The register keeps the ring's base for wrapping, while rx_ptr_ moves along the ring; writing
    // the base restarts at its first descriptor.
    case RBQP: Peripheral::write(reg, v); rx_ptr_ = v; return;
    case TBQP: Peripheral::write(reg, v); tx_ptr_ = v; return;
    case MAN:
      Peripheral::write(reg, v);
      if (peek(NCR) & NCR_MPE) start_management(v);
      return;
    default: Peripheral::write(reg, v);
  }
}

// Clear-statistics and start act and read 0 (the statistics registers are not modelled).
// Clearing TE returns the transmit pointer to EMAC_TBQP; clearing RE keeps the receive
// pointer: the plain behaviour of this kind of MAC.
void Emac::write_ncr(std::uint32_t v) {
  const std::uint32_t before = peek(NCR);
  value(NCR) = v & ~(NCR_CLRSTAT | NCR_TSTART);
  // Only the 1 to 0 change of TE stops transmission. The frame in flight is dropped and its
  // descriptor is not marked used.
  if ((before & NCR_TE) && !(v & NCR_TE)) {
    env.cancel(tx_event_);
    tx_event_ = 0;
    transmitting_ = false;
    tx_ptr_ = peek(TBQP);
  }
  if ((v & NCR_TSTART) && (v & NCR_TE)) start_transmit();
}

// ---- management

void Emac::start_management(std::uint32_t frame) {
  // At an 80 MHz master clock, divider 32 gives exactly 2.5 MHz, which passes; the 64 periods then
  // last 25.6 microseconds.
  const double mdc = env.mck_hz() / mdc_divider[(peek(NCFGR) >> mdc_shift) & 3];
  if (mdc > max_mdc_hz) {
    char text[64];
    std::snprintf(text, sizeof text, "%.3f MHz", mdc / 1e6);
    env.fault(name() + ": management clock " + text + " (EMAC_NCFGR " + hex(peek(NCFGR)) +
              ") is above 2.5 MHz");
    return;
  }
  // Requires start bits 01, turnaround bits 10 and an operation of 1 or 2. Reading register 2 of
  // PHY 1 is 0x608A0000.
  if ((frame >> 30) != 1 || ((frame >> 16) & 3) != 2 || ((frame >> 28) & 3) == 0 || ((frame >> 28) & 3) == 3) {
    env.fault(name() + ": EMAC_MAN " + hex(frame) + " is not a clause 22 read or write frame");
    return;
  }
  value(NSR) &= ~NSR_IDLE;
  // A second frame replaces one still shifting, so one completion remains, and it acts on the
  // latest EMAC_MAN.
  env.cancel(man_event_);
  man_event_ = env.schedule(cycles(management_periods, mdc), [this] { finish_management(); });
}

// A read latches the PHY's 16 bits, all ones when nothing answers. With the lines not
// handed to the MAC, the frame reaches nobody.
void Emac::finish_management() {
  man_event_ = 0;
  // Returning here leaves NSR_IDLE clear, so software polling for idle keeps waiting.
  if (mdio_stuck_) return;
  const std::uint32_t frame = peek(MAN);
  const unsigned op = (frame >> 28) & 3, phy = (frame >> 23) & 31, reg = (frame >> 18) & 31;
  const bool reaches = mdio_ && routed(config_.management_lines);
  if (op == man_op_read) {
    std::uint16_t data = 0xFFFF;
    if (reaches) data = mdio_->mdio_read(phy, reg).value_or(0xFFFF);
    value(MAN) = (frame & 0xFFFF0000u) | data;
  } else if (op == man_op_write && reaches) {
    mdio_->mdio_write(phy, reg, static_cast<std::uint16_t>(frame));
  }
  value(NSR) |= NSR_IDLE;
}

// ---- reception

bool Emac::accepts(const Frame& f) const {
  // Checked once, at the start of a frame: receive_unit() does not look at RE again, so clearing
  // it midway lets the frame finish.
  if (!(peek(NCR) & NCR_RE) || peek(USRIO) != USRIO_RMII_CLKEN || !env.peripheral_clock(config_.id)) return false;
  if (!media_ || !routed(config_.data_lines)) return false;
  const LinkState link = media_->link();
  if (!link.up || link.speed100 != ((peek(NCFGR) & NCFGR_SPD) != 0)) return false;
  // Lengths exclude the frame check sequence; 14 bytes are the two addresses and the type field.
  if (f.size() < 14 || f.size() > max_frame) return false;
  const std::uint32_t ncfgr = peek(NCFGR);
  // Tested before the broadcast rule, so copy-all takes broadcasts even with NCFGR_NBC set.
  if (ncfgr & NCFGR_CAF) return true;
  const bool broadcast = std::all_of(f.begin(), f.begin() + 6, [](std::uint8_t b) { return b == 0xFF; });
  if (broadcast) return !(ncfgr & NCFGR_NBC);
  const std::uint32_t sab = peek(SA1B), sat = peek(SA1T);
  // The address is held low byte first: 02:11:22:33:44:55 is SA1B 0x33221102 and SA1T 0x5544.
  const std::array<std::uint8_t, 6> station = {
      static_cast<std::uint8_t>(sab), static_cast<std::uint8_t>(sab >> 8), static_cast<std::uint8_t>(sab >> 16),
      static_cast<std::uint8_t>(sab >> 24), static_cast<std::uint8_t>(sat), static_cast<std::uint8_t>(sat >> 8)};
  return std::equal(station.begin(), station.end(), f.begin());
}

// The frame's first bit has arrived; its 128-byte units follow at the link speed.
void Emac::receive(const Frame& frame) {
  // rx_ holds a single frame, so one arriving during another is refused, not queued.
  if (receiving_ || !accepts(frame)) {
    ++refused_;
    return;
  }
  if (rx_overrun_) {
    value(RSR) |= RSR_OVR;
    raise(INT_ROVR);
    ++dropped_;
    return;
  }
  rx_ = Reception{frame};
  // Padding must precede the check sequence, which covers it: a 42-byte frame grows to 60 bytes,
  // then to 64 with the sequence.
  if (rx_.bytes.size() < min_frame) rx_.bytes.resize(min_frame, 0);
  if (!(peek(NCFGR) & NCFGR_DRFCS)) append_fcs(rx_.bytes);
  receiving_ = true;
  const std::size_t first = std::min<std::size_t>(rx_unit, rx_.bytes.size());
  // The first unit also waits for the preamble: (8 + 128) * 8 bits take 10.88 microseconds at 100
  // Mbit/s.
  rx_event_ = env.schedule(static_cast<Time>((preamble_bytes + first) * 8 * bit_ps()), [this] { receive_unit(); });
}

// Stores one unit in the descriptor at rx_ptr_ and schedules the next. A 204-byte frame takes two
// descriptors, of 128 and 76 bytes; completion is raised after the second.
void Emac::receive_unit() {
  rx_event_ = 0;
  const std::uint32_t descriptor = rx_ptr_;
  std::uint32_t words[2];
  if (!env.dma_read(descriptor, words, sizeof words)) {
    receiving_ = false;
    return env.fault(name() + ": receive descriptor at " + hex(descriptor) + " is outside RAM");
  }
  if (words[0] & rx_owned) {  // still software's: the frame is lost, its units written stay
    value(RSR) |= RSR_BNA;
    raise(INT_RXUBR);
    ++dropped_;
    receiving_ = false;
    return;
  }
  const std::size_t count = std::min<std::size_t>(rx_unit, rx_.bytes.size() - rx_.done);
  const bool last = rx_.done + count == rx_.bytes.size();
  // For that frame the status words are 0x4000 and 0x80CC; a 64-byte frame fits one unit and gets
  // 0xC040. The length appears only with the end flag.
  std::uint32_t status = rx_.done == 0 ? rx_sof : 0;
  if (last) status |= rx_eof | (static_cast<std::uint32_t>(rx_.bytes.size()) & rx_length);
  // On failure store_unit() has already ended the reception and reported it; rx_ptr_ stays on this
  // descriptor.
  if (!store_unit(descriptor, rx_.bytes.data() + rx_.done, count, status)) return;
  rx_ptr_ = (words[0] & rx_wrap) ? peek(RBQP) : descriptor + 8;
  rx_.done += count;
  if (!last) {
    const std::size_t next = std::min<std::size_t>(rx_unit, rx_.bytes.size() - rx_.done);
    rx_event_ = env.schedule(static_cast<Time>(next * 8 * bit_ps()), [this] { receive_unit(); });
    return;
  }
  receiving_ = false;
  ++received_;
  value(RSR) |= RSR_REC;
  raise(INT_RCOMP);
}

// The unit's bytes, then its status, then the ownership bit that hands it to software.
bool Emac::store_unit(std::uint32_t descriptor, const std::uint8_t* data, std::size_t count, std::uint32_t status) {
  std::uint32_t addr = 0;
  env.dma_read(descriptor, &addr, sizeof addr);
  // Built from the word as read, so the buffer address and wrap flag survive the handover.
  const std::uint32_t owned = addr | rx_owned;
  // The first failing write skips the later ones, so ownership is not passed on for a unit that
  // was not stored.
  if (!env.dma_write(addr & rx_address, data, count) || !env.dma_write(descriptor + 4, &status, sizeof status) ||
      !env.dma_write(descriptor, &owned, sizeof owned)) {
    receiving_ = false;
    env.fault(name() + ": receive buffer " + hex(addr & rx_address) + " of descriptor " + hex(descriptor) +
              " is outside RAM");
    return false;
  }
  return true;
}

// ---- transmission

void Emac::start_transmit() {
  // A start during transmission needs no action: transmit_done() goes on to the next descriptor
  // and finds frames queued meanwhile.
  if (transmitting_) return;
  transmitting_ = true;
  transmit_next();
}

void Emac::transmit_next() {
  const std::uint32_t descriptor = tx_ptr_;
  std::uint32_t words[2];
  if (!env.dma_read(descriptor, words, sizeof words)) {
    transmitting_ = false;
    return env.fault(name() + ": transmit descriptor at " + hex(descriptor) + " is outside RAM");
  }
  // The normal end of a run. tx_ptr_ stays here, so the next start looks at this same descriptor;
  // TSR_UBR is set without an interrupt.
  if (words[1] & tx_used) {
    value(TSR) |= TSR_UBR;
    transmitting_ = false;
    return;
  }
  if (!(words[1] & tx_last)) {
    transmitting_ = false;
    return env.fault(name() + ": transmit descriptor at " + hex(descriptor) +
                     " has no last-buffer bit (frames over several buffers are not modelled)");
  }
  Frame frame(words[1] & tx_length);
  if (!env.dma_read(words[0], frame.data(), frame.size())) {
    transmitting_ = false;
    return env.fault(name() + ": transmit buffer " + hex(words[0]) + " is outside RAM");
  }
  if (frame.size() < min_frame) frame.resize(min_frame, 0);
  // Counts everything that occupies the wire: a 60-byte frame takes 8 + 60 + 4 + 12 = 84 bytes, or
  // 6.72 microseconds at 100 Mbit/s. The check sequence is only timed, not added to the frame.
  const double bits = static_cast<double>(preamble_bytes + frame.size() + fcs_bytes + gap_bytes) * 8;
  // The event carries its own copy of the frame, so changes to the buffer after this point do not
  // reach the wire.
  tx_event_ = env.schedule(static_cast<Time>(bits * bit_ps()),
                           [this, descriptor, frame = std::move(frame)] { transmit_done(descriptor, frame); });
}

void Emac::transmit_done(std::uint32_t descriptor, Frame frame) {
  tx_event_ = 0;
  std::uint32_t status = 0;
  // Rereads the word so that setting the used bit keeps the wrap flag and length.
  env.dma_read(descriptor + 4, &status, sizeof status);
  status |= tx_used;
  env.dma_write(descriptor + 4, &status, sizeof status);
  value(TSR) |= TSR_COMP;
  raise(INT_TCOMP);
  ++sent_;
  // Software sees completion whether or not the frame can leave; unrouted lines, a wrong
  // EMAC_USRIO or a speed mismatch only keep it from the PHY.
  if (media_ && routed(config_.data_lines) && peek(USRIO) == USRIO_RMII_CLKEN &&
      media_->link().speed100 == ((peek(NCFGR) & NCFGR_SPD) != 0))
    media_->transmit(frame);
  // Must precede transmit_next(), which starts from tx_ptr_ and would otherwise meet the
  // descriptor just marked used.
  tx_ptr_ = (status & tx_wrap) ? peek(TBQP) : descriptor + 8;
  transmit_next();
}

}  // namespace qn48sim
