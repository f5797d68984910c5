/*
 * Turns register writes into a chain of events timed on the card clock. A command write leads
 * through send_command and command_sent to response_received, which opens a data phase;
 * update_data then decides whether a block starts, waits or is cancelled, and finish_block calls
 * it again to keep a multi-block transfer going. Each of the four event ids is nonzero just while
 * its event is pending, so handlers zero theirs before doing anything else. The latched status
 * bits live in flags_, sr() derives the rest, and update() passes the result to the interrupt
 * group after a change.
 */
#include "chip/mci.h"

namespace qn48sim {

namespace {

// MCI_CR bits; the power-save enable and disable bits are taken and have no effect.
constexpr std::uint32_t MCIEN = 1u << 0, MCIDIS = 1u << 1, PWSEN = 1u << 2, PWSDIS = 1u << 3, SWRST = 1u << 7;
// MCI_MR: CLKDIV, PWSDIV, PDCMODE and BLKLEN; the read and write proofs, forced-byte and
// padding modes are not modelled.
constexpr std::uint32_t PDCMODE = 1u << 15;
constexpr std::uint32_t mr_bits = 0xFFFF87FF;
// MCI_CMDR fields.
constexpr unsigned cmdnb(std::uint32_t c) { return c & 0x3F; }
constexpr unsigned rsptyp(std::uint32_t c) { return c >> 6 & 3; }
constexpr unsigned spcmd(std::uint32_t c) { return c >> 8 & 7; }
constexpr bool maxlat(std::uint32_t c) { return c >> 12 & 1; }
constexpr unsigned trcmd(std::uint32_t c) { return c >> 16 & 3; }
constexpr bool trdir_read(std::uint32_t c) { return c >> 18 & 1; }
constexpr unsigned trtyp(std::uint32_t c) { return c >> 19 & 7; }
constexpr std::uint32_t cmdr_bits = 0x003F1FFF;
constexpr unsigned TR_START = 1, TR_STOP = 2;
constexpr unsigned init_clocks = 74, command_clocks = 48;
constexpr unsigned short_bits = 48, long_bits = 136;
// The same set of bits as the MCI_SR constants of the class, from CMDRDY at bit 0 to UNRE at bit
// 31.
constexpr std::uint32_t sources = 0xC07FC0F9;
constexpr std::uint32_t errors = Mci::RINDE | Mci::RDIRE | Mci::RCRCE | Mci::RENDE | Mci::RTOE | Mci::DCRCE |
                                 Mci::DTOE | Mci::OVRE | Mci::UNRE;
// The subset of errors that a status read clears; the others stay until the next accepted command
// or a reset.
constexpr std::uint32_t data_errors = Mci::DCRCE | Mci::DTOE;

std::vector<Register> mci_registers() {
  std::vector<Register> regs{{Mci::CR, "MCI_CR", Access::WriteOnly, 0, MCIEN | MCIDIS | PWSEN | PWSDIS | SWRST},
                             {Mci::MR, "MCI_MR", Access::ReadWrite, 0, mr_bits},
                             {Mci::DTOR, "MCI_DTOR", Access::ReadWrite, 0, 0x7F},
                             {Mci::SDCR, "MCI_SDCR", Access::ReadWrite, 0, 0x81},
                             {Mci::ARGR, "MCI_ARGR", Access::ReadWrite},
                             {Mci::CMDR, "MCI_CMDR", Access::WriteOnly, 0, cmdr_bits},
                             {Mci::SR, "MCI_SR", Access::ReadOnly},
                             {Mci::IER, "MCI_IER", Access::WriteOnly, 0, sources},
                             {Mci::IDR, "MCI_IDR", Access::WriteOnly},
                             {Mci::IMR, "MCI_IMR", Access::ReadOnly}};
  for (Register& r : register_array(Mci::RSPR, 4, 4, "MCI_RSPR", Access::ReadOnly)) regs.push_back(std::move(r));
  for (Register& r : pdc::registers("MCI_")) regs.push_back(std::move(r));
  return regs;
}

// DTOR: DTOCYC card clocks times the multiplier DTOMUL selects.
double timeout_clocks(std::uint32_t dtor) {
  static constexpr std::array<double, 8> multiplier{1, 16, 128, 256, 1024, 4096, 65536, 1048576};
  // A DTOR of 0x23 gives 3 × 128 = 384 clocks. A DTOCYC of 0 gives 0 clocks whatever the
  // multiplier.
  return (dtor & 0xF) * multiplier[dtor >> 4 & 7];
}

}  // namespace

Mci::Mci(Env& env, const MciConfig& config)
    : ChipPeripheral(env, config.name, config.base, 0x4000, mci_registers()), config_(config),
      irqs_(env, config.id, value(IMR), {IER, IDR}) {
  // A clock change can pause or resume a transfer without a register write. update_data cancels a
  // running block through block_ready when the clock has gone, and starts one when it is back.
  env.watch_clocks([this] {
    stopped();
    update_data();
    update();
  });
  reset();
}

// Serves the constructor, a chip reset and SWRST alike. Pending events must go, or an old command
// would complete into the fresh state. Attached cards stay, and multiple_ needs no clearing
// because response_received sets it before a data phase uses it.
void Mci::reset() {
  Peripheral::reset();
  for (EventId* e : {&command_event_, &block_event_, &timeout_event_, &busy_event_}) {
    env.cancel(*e);
    *e = 0;
  }
  enabled_ = false;
  flags_ = CMDRDY;
  response_ = {};
  response_read_ = 0;
  data_ = Data::None;
  timed_out_ = false;
  update();
}

double Mci::card_clock_hz() const { return env.mck_hz() / (2.0 * ((peek(MR) & 0xFF) + 1)); }

std::uint32_t Mci::sr() const {
  // Card, data and DMA bits are computed at each call, so they cannot be cleared by software. With
  // no busy card the value after reset is 0xC0E1: CMDRDY, NOTBUSY and the four DMA end bits, since
  // the counts are 0. An empty slot counts as not busy.
  std::uint32_t s = flags_;
  const CardDevice* card = selected();
  const bool busy = card && card->busy(env.now());
  if (!busy) s |= NOTBUSY;
  if (busy || data_ != Data::None) s |= DTIP;
  if (peek(pdc::RCR) == 0) s |= ENDRX;
  if (peek(pdc::TCR) == 0) s |= ENDTX;
  if (peek(pdc::RCR) == 0 && peek(pdc::RNCR) == 0) s |= RXBUFF;
  if (peek(pdc::TCR) == 0 && peek(pdc::TNCR) == 0) s |= TXBUFE;
  return s;
}

std::uint32_t Mci::read(const Register& reg) {
  if (reg.offset == SR) {
    // The value is taken before the clear, so the reader sees each data error once; update() then
    // lets the interrupt drop.
    const std::uint32_t s = sr();
    flags_ &= ~data_errors;
    update();
    return s;
  }
  // The four addresses act as one port: a read at any of them returns the next word, wrapping
  // after the fourth. A new command restarts at word 0.
  if (reg.offset >= RSPR && reg.offset < RSPR + 16) return response_[response_read_++ % 4];
  return Peripheral::read(reg);
}

void Mci::write(const Register& reg, std::uint32_t v) {
  if (irqs_.write(reg.offset, v)) return update();
  switch (reg.offset) {
    case CR: control(v); break;
    case CMDR: send_command(v); break;
    case MR:
    case SDCR:
      // Pending events were timed with the old divider and bus width, and finish_block looks up
      // the card and block length again, so these must hold until the event fires. Writing the
      // same value is accepted.
      if (in_flight() && v != peek(reg.offset)) {
        env.fault(name() + ": " + reg.name + " changed during a command or data block");
        return;
      }
      value(reg.offset) = v;
      break;
    case pdc::PTCR: value(pdc::PTSR) = pdc::status_after(peek(pdc::PTSR), v); break;
    case pdc::TCR:
      value(reg.offset) = v;
      flags_ &= ~BLKE;  // a new transmit count: the next completion is its own
      break;
    default: value(reg.offset) = v; break;
  }
  // Arming a buffer or enabling its DMA direction may be just what a paused transfer was waiting
  // for.
  update_data();
  update();
}

void Mci::control(std::uint32_t v) {
  // A software reset overrides the other bits of the same write: SWRST with MCIEN leaves the
  // interface disabled.
  if (v & SWRST) return reset();
  if (v & MCIEN) enabled_ = true;
  if (v & MCIDIS) enabled_ = false;  // a disable bit wins
  stopped();
}

// The clock stops under a command: the model does not stop one part-way.
void Mci::stopped() {
  if (command_event_ != 0 && !running())
    env.fault(name() + ": interface disabled or unclocked during a command; stopping one part-way is not modelled");
}

void Mci::send_command(std::uint32_t cmdr) {
  if (command_event_ != 0) {
    env.fault(name() + ": MCI_CMDR written while the previous command is on the line");
    return;
  }
  if (!running()) {
    env.fault(name() + ": MCI_CMDR written while the interface is " +
              (enabled_ ? "unclocked (PMC_PCSR bit clear)" : "disabled"));
    return;
  }
  if (rsptyp(cmdr) == 3 || (spcmd(cmdr) != 0 && spcmd(cmdr) != 1) || trcmd(cmdr) == 3 || trtyp(cmdr) > 1) {
    env.fault(name() + ": MCI_CMDR " + hex32(cmdr) +
              " asks for what is not modelled (response type 3, special commands other than the initialisation "
              "sequence, stream or SDIO transfers)");
    return;
  }
  // Reached only once the command is accepted; a refused write leaves the status and the response
  // position as they were.
  flags_ &= ~(CMDRDY | errors);
  response_read_ = 0;
  // A stop command ends the data phase as soon as it is written, not when it has been sent. A
  // block still under way is dropped without reaching memory or the card.
  if (trcmd(cmdr) == TR_STOP) {
    data_ = Data::None;
    env.cancel(block_event_);
    block_event_ = 0;
    stop_wait();
  }
  const unsigned n = spcmd(cmdr) == 1 ? init_clocks : command_clocks;
  // The command word travels in the capture because MCI_CMDR is not stored. MCI_ARGR is read only
  // when the event fires, so it must hold its value until then.
  command_event_ = env.schedule(clocks(n), [this, cmdr] {
    command_event_ = 0;
    command_sent(cmdr);
  });
  update();
}

void Mci::command_sent(std::uint32_t cmdr) {
  CardDevice* card = selected();
  if (spcmd(cmdr) == 1) {
    if (card) card->init_sequence(bus(), env.now());
    flags_ |= CMDRDY;
    return update();
  }
  // An empty slot looks the same as a card that does not answer.
  std::optional<CardResponse> response =
      card ? card->command(cmdnb(cmdr), peek(ARGR), bus(), env.now()) : std::nullopt;
  // The command itself may have made the card busy.
  watch_busy();
  if (rsptyp(cmdr) == 0) {
    flags_ |= CMDRDY;
    return update();
  }
  const bool wants_long = rsptyp(cmdr) == 2;
  if (response && (response->kind == CardResponseKind::Long) != wants_long) {
    env.fault(name() + ": CMD" + std::to_string(cmdnb(cmdr)) + " answered with a " +
              (wants_long ? "48" : "136") + "-bit response, MCI_CMDR " + hex32(cmdr) + " expects the other");
    return;
  }
  // An unanswered command still takes time before RTOE: 5 clocks, or 64 with MAXLAT. The response
  // phase reuses command_event_, so the interface counts as in flight until it ends.
  const double length = response ? card_response_latency + (wants_long ? long_bits : short_bits)
                                 : (maxlat(cmdr) ? 64 : 5);
  command_event_ = env.schedule(clocks(length), [this, cmdr, response] {
    command_event_ = 0;
    response_received(cmdr, response);
  });
}

void Mci::response_received(std::uint32_t cmdr, const std::optional<CardResponse>& response) {
  flags_ |= CMDRDY;
  if (!response) {
    flags_ |= RTOE;
  } else {
    // A short response replaces word 0 only; words 1 to 3 keep what they held.
    if (response->kind == CardResponseKind::Long) response_ = response->words;
    else response_[0] = response->words[0];
    if (response->crc_error && response->kind == CardResponseKind::Short) flags_ |= RCRCE;
    // A response with a bad CRC still opens the data phase; a missing one does not.
    if (trcmd(cmdr) == TR_START) {
      data_ = trdir_read(cmdr) ? Data::Read : Data::Write;
      multiple_ = trtyp(cmdr) == 1;
      timed_out_ = false;
    }
  }
  update_data();
  update();
}

// A block can move: the interface runs, its DMA direction is on and holds a whole block.
bool Mci::block_ready() {
  const bool read = data_ == Data::Read;
  const std::uint32_t on = read ? pdc::RXTEN : pdc::TXTEN;
  // A block may straddle both DMA slots: 512 bytes need 128 words, which 100 in the current slot
  // and 28 in the next satisfy. A block length of 0 is never ready.
  const std::uint32_t words = block_bytes() / 4;
  return running() && (peek(pdc::PTSR) & on) && words != 0 &&
         (read ? rx_dma().remaining() : tx_dma().remaining()) >= words;
}

void Mci::update_data() {
  // A command on the line holds back the next block, while one already scheduled runs on to
  // finish_block.
  if (data_ == Data::None || command_event_ != 0) return stop_wait();
  const bool ready = block_ready();
  if (block_event_ != 0) {
    if (!ready) {  // cut short: the block is sent again whole
      env.cancel(block_event_);
      block_event_ = 0;
    }
    return;
  }
  // Time spent on an unarmed buffer does not count towards the data time-out; only waiting for the
  // card does.
  if (!ready) return stop_wait();
  CardDevice* card = selected();
  if (!card) return stop_wait();
  const bool can = data_ == Data::Read ? card->sends(env.now()) : !card->busy(env.now());
  if (!can) return start_wait();
  stop_wait();
  start_block();
}

void Mci::start_block() {
  if (!(peek(MR) & PDCMODE) || block_bytes() % 4 != 0) {
    env.fault(name() + ": data block with MCI_MR " + hex32(peek(MR)) +
              "; only PDC mode with a block length in whole words is modelled");
    return;
  }
  // A 512-byte block takes 1024 + 18 = 1042 clocks on four lines and 4096 + 18 = 4114 on one.
  const double data_clocks = 8.0 * block_bytes() / bus_width() + 1 + 16 + 1;  // start bit, CRC16, end bit
  // A read waits for the card's access time; a write block starts two clocks after the
  // bus turns round and ends with the card's CRC status and the turn back.
  const double n = data_ == Data::Read ? card_read_access_clocks + data_clocks : 2 + data_clocks + 8;
  block_event_ = env.schedule(clocks(n), [this] {
    block_event_ = 0;
    finish_block();
  });
}

// Card data and DMA counts move only here, at the end of the block. That is why a cancelled block
// can be repeated whole: nothing has been consumed yet.
void Mci::finish_block() {
  CardDevice* card = selected();
  const std::uint32_t words = block_bytes() / 4;
  if (data_ == Data::Read) {
    CardBlock block = card->read_block(bus(), env.now());
    if (block.data.size() != block_bytes()) {
      env.fault(name() + ": the card sends " + std::to_string(block.data.size()) + "-byte blocks, MCI_MR BLKLEN is " +
                std::to_string(block_bytes()));
      return;
    }
    if (!rx_dma().write(env, name(), block.data.data(), words, 4)) return;
    // A block with a bad CRC has still been written to memory and counted.
    if (block.crc_error) flags_ |= DCRCE;
  } else {
    std::vector<std::uint8_t> data(block_bytes());
    if (!tx_dma().read(env, name(), data.data(), words, 4)) return;
    if (!card->write_block(data, bus(), env.now())) flags_ |= DCRCE;
    if (tx_dma().remaining() == 0) flags_ |= BLKE;
    watch_busy();
  }
  // A multi-block transfer stays open until a stop command or a reset.
  if (!multiple_) data_ = Data::None;
  update_data();
  update();
}

void Mci::start_wait() {
  if (data_ == Data::Write) watch_busy();
  // Repeated calls during one wait keep the first deadline, and DTOE is raised once. The time-out
  // leaves the data phase open, so the block can still start later.
  if (timeout_event_ != 0 || timed_out_) return;
  timeout_event_ = env.schedule(clocks(timeout_clocks(peek(DTOR))), [this] {
    timeout_event_ = 0;
    timed_out_ = true;
    flags_ |= DTOE;
    update();
  });
}

void Mci::stop_wait() {
  env.cancel(timeout_event_);
  timeout_event_ = 0;
  // Lets the next wait time out afresh; a DTOE already raised stays in flags_.
  timed_out_ = false;
}

// An event when the card releases its busy line: NOTBUSY and a waiting write block.
void Mci::watch_busy() {
  const CardDevice* card = selected();
  // A busy_until of all ones gives no end to schedule for, so no event is set. One pending event
  // is enough: if the card is still busy when it fires, a waiting write comes back here through
  // start_wait.
  if (busy_event_ != 0 || !card || !card->busy(env.now()) || card->busy_until() == ~Time{0}) return;
  busy_event_ = env.schedule(card->busy_until() - env.now(), [this] {
    busy_event_ = 0;
    update_data();
    update();
  });
}

}  // namespace qn48sim
