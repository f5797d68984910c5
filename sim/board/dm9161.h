// The board's DM9161 Ethernet PHY: its management registers (IEEE 802.3 clause 22),
// auto-negotiation with a link partner across the cable, the external reset line and
// the strap levels it samples when reset ends.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/eth_ports.h"
#include "core/model.h"

namespace qn48sim {

// Abilities in the layout of ANAR and ANLPAR.
inline constexpr std::uint16_t ability_10hd = 1u << 5, ability_10fd = 1u << 6;
inline constexpr std::uint16_t ability_100hd = 1u << 7, ability_100fd = 1u << 8;
inline constexpr std::uint16_t ability_all = ability_10hd | ability_10fd | ability_100hd | ability_100fd;

struct Dm9161Config {
  std::string_view name = "phy";
  unsigned address = 31;
  double aneg_delay = 1.5;  // seconds from the start of a negotiation to its completion
  std::optional<std::uint16_t> partner = ability_all;  // nothing: no partner on the cable
  std::optional<double> cable_out, cable_in;           // simulated seconds
  std::uint16_t id2 = 0xB8A0;  // PHY identifier 2: OUI bits 15-10 = 0x2E, model 0x0A
};

// The mode IEEE 802.3 priority resolves from both sides' abilities, as a single
// ability bit (100FD > 100HD > 10FD > 10HD), or 0 when they share none.
std::uint16_t resolve_mode(std::uint16_t ours, std::uint16_t partner);

// "100FD,10HD" or "none" into abilities; nothing for a wrong list.
std::optional<std::optional<std::uint16_t>> parse_partner(const std::string& text);

// The PHY offers the MAC its management port and media interface; its cable side
// carries frames to and from the wire. Data crosses only while passes_data().
class Dm9161 : public MdioPort, public EthernetPort {
 public:
  static constexpr unsigned BMCR = 0, BMSR = 1, PHYID1 = 2, PHYID2 = 3, ANAR = 4, ANLPAR = 5, ANER = 6;
  static constexpr unsigned DSCR = 16, DSCSR = 17, BTCSR10 = 18, PWDOR = 19, CONFIGR = 20;
  static constexpr unsigned MDINTR = 21, RECR = 22, DISCR = 23, RLSR = 24;
  static constexpr std::uint16_t BMCR_RESET = 1u << 15, BMCR_SPEED100 = 1u << 13, BMCR_ANEG = 1u << 12;
  static constexpr std::uint16_t BMCR_POWERDOWN = 1u << 11, BMCR_ISOLATE = 1u << 10;
  static constexpr std::uint16_t BMCR_RESTART = 1u << 9, BMCR_FULLDUPLEX = 1u << 8;
  static constexpr std::uint16_t BMSR_COMPLETE = 1u << 5, BMSR_LINK = 1u << 2;
  static constexpr std::uint16_t id1 = 0x0181;
  // BMCR reads with its reset bit set this many times after a software reset.
  static constexpr unsigned reset_busy_reads = 3;

  // The strap lines of PIO A and the level each must have when reset ends.
  struct Strap {
    unsigned line;
    bool high;
  };
  static constexpr std::array<Strap, 9> straps = {{{14, true}, {15, true}, {25, false}, {26, false},
                                                    {28, false}, {17, false}, {29, true}, {27, false},
                                                    {18, false}}};

  // `strap_pins` (PIO A) is sampled when NRST rises; none, no sampling.
  Dm9161(Env& env, const Dm9161Config& config, PinPort* strap_pins = nullptr);
  Dm9161(const Dm9161&) = delete;
  Dm9161& operator=(const Dm9161&) = delete;

  // Settings before the run starts: the PHY powers up again with them.
  void configure(const Dm9161Config& config);
  const Dm9161Config& config() const { return config_; }

  // MdioPort, EthernetPort
  std::optional<std::uint16_t> mdio_read(unsigned phy, unsigned reg) override { return read(phy, reg); }
  void mdio_write(unsigned phy, unsigned reg, std::uint16_t value) override { write(phy, reg, value); }
  LinkState link() const override { return {passes_data(), speed100(), full_duplex()}; }
  void transmit(const Frame& frame) override;
  void attach_receiver(std::function<void(const Frame&)> receiver) override { mac_ = std::move(receiver); }

  // The cable side: frames to the wire, frames from it (lost while data does not cross).
  void on_cable(std::function<void(const Frame&)> sink) { cable_ = std::move(sink); }
  void from_cable(const Frame& frame);
  std::uint64_t frames_lost() const { return lost_; }

  // Management frames: nothing answers another address, or while NRST is low.
  std::optional<std::uint16_t> read(unsigned phy, unsigned reg);
  bool write(unsigned phy, unsigned reg, std::uint16_t value);

  // The external reset line: low holds the PHY in reset; its rise loads the defaults,
  // samples the straps and starts a negotiation.
  void set_nrst(bool high);
  void set_partner(std::optional<std::uint16_t> abilities);
  void set_cable(bool plugged);

  bool in_reset() const { return in_reset_; }
  bool link_up() const { return link_; }
  bool speed100() const { return (mode_ & (ability_100fd | ability_100hd)) != 0; }
  bool full_duplex() const { return (mode_ & (ability_100fd | ability_10fd)) != 0; }
  // Frames cross: link up and the PHY neither isolated nor powered down.
  bool passes_data() const;
  // A register as stored, without side effects.
  std::uint16_t peek(unsigned reg) const { return regs_.at(reg & 31); }
  unsigned address() const { return config_.address; }
  unsigned negotiations() const { return negotiations_; }  // completed
  std::optional<std::array<bool, straps.size()>> sampled_straps() const { return sampled_; }
  const std::vector<std::string>& warnings() const { return warnings_; }
  // Called with each warning as it is recorded.
  void on_warning(std::function<void(const std::string&)> sink) { warn_ = std::move(sink); }

 private:
  void load_defaults();
  void sample_straps();
  void start_negotiation();
  void complete_negotiation();
  void drop_link();
  void write_bmcr(std::uint16_t value);
  void update_status();

  Env& env_;
  Dm9161Config config_;
  PinPort* strap_pins_;
  std::array<std::uint16_t, 32> regs_{};
  std::optional<std::uint16_t> partner_;
  void power_up();

  std::function<void(const Frame&)> mac_, cable_;
  std::function<void(const std::string&)> warn_;
  std::uint64_t lost_ = 0;
  std::vector<EventId> cable_events_;
  bool plugged_ = true, in_reset_ = false, link_ = false, complete_ = false;
  std::uint16_t mode_ = 0;
  unsigned reset_reads_ = 0, negotiations_ = 0;
  EventId aneg_event_ = 0;
  std::optional<std::array<bool, straps.size()>> sampled_;
  std::vector<std::string> warnings_;
};

}  // namespace qn48sim
