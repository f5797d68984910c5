/*
 * Models an Ethernet PHY as an array of registers plus the state of its link, cable, partner and
 * reset line. Whatever takes the link down goes through drop_link(), which also cancels a pending
 * negotiation. start_negotiation() drops the link first, then schedules complete_negotiation(),
 * which resolves the mode and may raise the link. Both ends of that path call update_status(), so
 * the status registers follow the link fields. Frames in either direction cross only while
 * passes_data() holds and a receiver is attached; otherwise they count as lost.
 */
#include "board/dm9161.h"

#include <sstream>

namespace qn48sim {

namespace {

// BMCR_SPEED100, BMCR_ANEG and BMCR_FULLDUPLEX: auto-negotiation is on after every reset.
constexpr std::uint16_t bmcr_default = 0x3100;
constexpr std::uint16_t bmsr_abilities = 0x7849;  // 100/10 full/half, preamble suppression, aneg, extended
// ability_all (0x01E0) plus the selector bit.
constexpr std::uint16_t anar_default = 0x01E1;
constexpr std::uint16_t selector_8023 = 0x0001, anlpar_ack = 1u << 14;
constexpr std::uint16_t aner_partner_able = 1u << 0;
constexpr unsigned dscsr_address_shift = 4;
constexpr std::uint16_t dscsr_aneg_complete = 0x8;

// The resolved mode's bit in DSCSR.
std::uint16_t dscsr_mode(std::uint16_t mode) {
  switch (mode) {
    case ability_100fd: return 1u << 15;
    case ability_100hd: return 1u << 14;
    case ability_10fd: return 1u << 13;
    case ability_10hd: return 1u << 12;
    default: return 0;
  }
}

// Plain values of the vendor registers after reset.
struct Default {
  unsigned reg;
  std::uint16_t value;
};
constexpr Default vendor_defaults[] = {
    {Dm9161::DSCR, 0x0410}, {Dm9161::BTCSR10, 0x7800}, {Dm9161::PWDOR, 0x0000}, {Dm9161::CONFIGR, 0x0000},
    {Dm9161::MDINTR, 0x0F00}, {Dm9161::RECR, 0x0000}, {Dm9161::DISCR, 0x0000}, {Dm9161::RLSR, 0x0000},
};

// Registers the management interface can change.
bool writable(unsigned reg) {
  // Of registers 18 to 24, 22 and 23 are excluded. Status, identifier and partner registers are
  // refused too, so a management write cannot upset what the model maintains there.
  return reg == Dm9161::BMCR || reg == Dm9161::ANAR || reg == Dm9161::DSCR ||
         (reg >= Dm9161::BTCSR10 && reg <= Dm9161::RLSR && reg != Dm9161::RECR && reg != Dm9161::DISCR);
}

}  // namespace

std::uint16_t resolve_mode(std::uint16_t ours, std::uint16_t partner) {
  // Ours 0x01E1 and a partner with 0x00A0 share 100HD and 10HD; the loop tries the fastest first
  // and returns 100HD, 0x0080.
  const std::uint16_t common = ours & partner;
  for (std::uint16_t mode : {ability_100fd, ability_100hd, ability_10fd, ability_10hd})
    if (common & mode) return mode;
  return 0;
}

// The outer optional is empty for a malformed list, the inner one for "none", so callers must test
// the outer one first.
std::optional<std::optional<std::uint16_t>> parse_partner(const std::string& text) {
  if (text == "none") return std::optional<std::uint16_t>{};
  std::uint16_t abilities = 0;
  std::stringstream in(text);
  std::string item;
  while (std::getline(in, item, ',')) {
    if (item == "100FD") abilities |= ability_100fd;
    else if (item == "100HD") abilities |= ability_100hd;
    else if (item == "10FD") abilities |= ability_10fd;
    else if (item == "10HD") abilities |= ability_10hd;
    else return std::nullopt;
  }
  // getline() yields no item for an empty text or after a final comma, so the loop alone would
  // accept "" and "100FD,".
  if (text.empty() || text.back() == ',') return std::nullopt;
  return std::optional<std::uint16_t>{abilities};
}

Dm9161::Dm9161(Env& env, const Dm9161Config& config, PinPort* strap_pins)
    : env_(env), config_(config), strap_pins_(strap_pins) {
  power_up();
}

void Dm9161::configure(const Dm9161Config& config) {
  config_ = config;
  power_up();
}

void Dm9161::power_up() {
  // Cable events of an earlier configuration must not fire into the new one.
  for (EventId e : cable_events_) env_.cancel(e);
  cable_events_.clear();
  partner_ = config_.partner;
  plugged_ = true;
  in_reset_ = false;
  negotiations_ = 0;
  load_defaults();
  // Needs the partner, cable and reset fields set above, and the defaults loaded, since loading
  // them cancels a pending negotiation.
  start_negotiation();
  if (config_.cable_out)
    cable_events_.push_back(env_.schedule(from_seconds(*config_.cable_out), [this] { set_cable(false); }));
  if (config_.cable_in)
    cable_events_.push_back(env_.schedule(from_seconds(*config_.cable_in), [this] { set_cable(true); }));
}

void Dm9161::transmit(const Frame& frame) {
  if (passes_data() && cable_) cable_(frame);
  else ++lost_;
}

void Dm9161::from_cable(const Frame& frame) {
  if (passes_data() && mac_) mac_(frame);
  else ++lost_;
}

void Dm9161::load_defaults() {
  regs_.fill(0);
  regs_[BMCR] = bmcr_default;
  regs_[PHYID1] = id1;
  regs_[PHYID2] = config_.id2;
  regs_[ANAR] = anar_default;
  for (const Default& d : vendor_defaults) regs_[d.reg] = d.value;
  reset_reads_ = 0;
  // Comes after the fill, which also zeroed BMSR and DSCSR; drop_link() rebuilds both.
  drop_link();
}

bool Dm9161::passes_data() const {
  return link_ && !in_reset_ && !(regs_[BMCR] & (BMCR_ISOLATE | BMCR_POWERDOWN));
}

std::optional<std::uint16_t> Dm9161::read(unsigned phy, unsigned reg) {
  if (in_reset_ || phy != config_.address) return std::nullopt;
  reg &= 31;
  // The reset bit is never stored, only added to the next three reads after a software reset; the
  // fourth shows the plain value.
  if (reg == BMCR && reset_reads_ > 0) {
    --reset_reads_;
    return static_cast<std::uint16_t>(regs_[BMCR] | BMCR_RESET);
  }
  return regs_[reg];
}

bool Dm9161::write(unsigned phy, unsigned reg, std::uint16_t value) {
  if (in_reset_ || phy != config_.address) return false;
  reg &= 31;
  if (reg == BMCR) write_bmcr(value);
  else if (writable(reg)) regs_[reg] = value;
  // True means the PHY was addressed, even if the register is read-only and the value was dropped.
  return true;
}

// Reset reloads every default and negotiates again; restart, power-up and a return to
// auto-negotiation start a negotiation; power-down and forced modes hold the link down
// (forced modes are not modelled: the driver only passes through them).
void Dm9161::write_bmcr(std::uint16_t value) {
  // The other bits of a value with the reset bit are ignored; BMCR takes its default.
  if (value & BMCR_RESET) {
    load_defaults();
    reset_reads_ = reset_busy_reads;
    start_negotiation();
    return;
  }
  const std::uint16_t before = regs_[BMCR];
  // The restart bit acts once and never reads back as set.
  regs_[BMCR] = value & ~BMCR_RESTART;
  const bool aneg = value & BMCR_ANEG, down = value & BMCR_POWERDOWN;
  // Writing 0x3100 over 0x3100 meets none of these conditions and leaves an established link
  // alone.
  if (down || !aneg) drop_link();
  else if ((value & BMCR_RESTART) || (before & BMCR_POWERDOWN) || !(before & BMCR_ANEG)) start_negotiation();
}

void Dm9161::set_nrst(bool high) {
  if (!high) {
    in_reset_ = true;
    drop_link();
    return;
  }
  // A high level without a preceding low is no edge and changes nothing.
  if (!in_reset_) return;
  // Must be cleared before start_negotiation(), which does nothing while the PHY is in reset.
  in_reset_ = false;
  load_defaults();
  sample_straps();
  start_negotiation();
}

void Dm9161::sample_straps() {
  if (!strap_pins_) return;
  std::array<bool, straps.size()> levels{};
  for (std::size_t i = 0; i < straps.size(); ++i) {
    levels[i] = strap_pins_->level(straps[i].line);
    // A wrong level is only reported; the PHY still starts, with its configured address.
    if (levels[i] == straps[i].high) continue;
    warnings_.push_back("PHY strap PA" + std::to_string(straps[i].line) + " was " + (levels[i] ? "high" : "low") +
                        " at the end of reset, expected " + (straps[i].high ? "high" : "low"));
    if (warn_) warn_(warnings_.back());
  }
  sampled_ = levels;
}

void Dm9161::set_partner(std::optional<std::uint16_t> abilities) {
  partner_ = abilities;
  // Negotiates afresh even if the link was up; with no partner this just leaves the link down.
  if (regs_[BMCR] & BMCR_ANEG) start_negotiation();
}

void Dm9161::set_cable(bool plugged) {
  plugged_ = plugged;
  if (!plugged) drop_link();
  else if ((regs_[BMCR] & BMCR_ANEG) && !(regs_[BMCR] & BMCR_POWERDOWN)) start_negotiation();
}

void Dm9161::drop_link() {
  // Keeps at most one completion pending; an id of 0 stands for none.
  env_.cancel(aneg_event_);
  aneg_event_ = 0;
  link_ = complete_ = false;
  mode_ = 0;
  regs_[ANLPAR] = 0;
  regs_[ANER] = 0;
  update_status();
}

// Without a partner on a plugged cable, a negotiation never completes.
void Dm9161::start_negotiation() {
  drop_link();
  // The link is already down here, so returning early leaves it down. A completion is scheduled
  // only with a partner present, which lets complete_negotiation() dereference partner_.
  if (in_reset_ || !plugged_ || !partner_) return;
  aneg_event_ = env_.schedule(from_seconds(config_.aneg_delay), [this] { complete_negotiation(); });
}

void Dm9161::complete_negotiation() {
  aneg_event_ = 0;
  complete_ = true;
  regs_[ANLPAR] = static_cast<std::uint16_t>(*partner_ | anlpar_ack | selector_8023);
  regs_[ANER] = aner_partner_able;
  mode_ = resolve_mode(regs_[ANAR], *partner_);
  // Without a common mode the negotiation still counts as complete, but the link stays down.
  link_ = mode_ != 0;
  ++negotiations_;
  update_status();
}

void Dm9161::update_status() {
  // With address 31 and 100FD negotiated, BMSR becomes 0x786D and DSCSR 0x81F8.
  regs_[BMSR] = static_cast<std::uint16_t>(bmsr_abilities | (complete_ ? BMSR_COMPLETE : 0) | (link_ ? BMSR_LINK : 0));
  regs_[DSCSR] = static_cast<std::uint16_t>(dscsr_mode(mode_) | config_.address << dscsr_address_shift |
                                            (complete_ ? dscsr_aneg_complete : 0));
}

}  // namespace qn48sim
