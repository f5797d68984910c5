// The Ethernet MAC: descriptor-ring DMA for reception (128-byte buffers) and
// transmission, frames timed at the link speed, the address filter, the interrupt group
// and the PHY management interface (clause 22 frames shifted in 64 MDC periods).
#pragma once

#include <cstdint>
#include <string>

#include "core/eth_ports.h"
#include "core/model.h"

namespace qn48sim {

// Where the MAC sits and which PIO A lines carry its RMII data and management signals
// in peripheral function A.
struct EmacConfig {
  std::string_view name;
  std::uint32_t base;
  unsigned id;
  unsigned pio;
  std::uint32_t data_lines;        // REFCK, TXEN, TX0-1, CRSDV, RX0-1, RXER
  std::uint32_t management_lines;  // MDC, MDIO
};

class Emac : public Peripheral {
 public:
  static constexpr std::uint32_t NCR = 0x00, NCFGR = 0x04, NSR = 0x08, TSR = 0x14, RBQP = 0x18, TBQP = 0x1C;
  static constexpr std::uint32_t RSR = 0x20, ISR = 0x24, IER = 0x28, IDR = 0x2C, IMR = 0x30, MAN = 0x34;
  static constexpr std::uint32_t SA1B = 0x98, SA1T = 0x9C, USRIO = 0xC0;

  static constexpr std::uint32_t NCR_RE = 1u << 2, NCR_TE = 1u << 3, NCR_MPE = 1u << 4;
  static constexpr std::uint32_t NCR_CLRSTAT = 1u << 5, NCR_WESTAT = 1u << 7, NCR_TSTART = 1u << 9;
  static constexpr std::uint32_t NCFGR_SPD = 1u << 0, NCFGR_FD = 1u << 1, NCFGR_CAF = 1u << 4;
  static constexpr std::uint32_t NCFGR_NBC = 1u << 5, NCFGR_DRFCS = 1u << 17;
  static constexpr std::uint32_t NSR_IDLE = 1u << 2;
  static constexpr std::uint32_t TSR_UBR = 1u << 0, TSR_COMP = 1u << 5;
  static constexpr std::uint32_t RSR_BNA = 1u << 0, RSR_REC = 1u << 1, RSR_OVR = 1u << 2;
  static constexpr std::uint32_t INT_RCOMP = 1u << 1, INT_RXUBR = 1u << 2, INT_TCOMP = 1u << 7;
  static constexpr std::uint32_t INT_ROVR = 1u << 10;
  static constexpr std::uint32_t USRIO_RMII_CLKEN = 3;

  static constexpr std::uint32_t rx_unit = 128;
  static constexpr std::size_t min_frame = 60, max_frame = 1514;
  static constexpr double max_mdc_hz = 2.5e6;

  Emac(Env& env, const EmacConfig& config);
  void reset() override;

  // The PHY side; without a PHY nothing answers management frames and no frame crosses.
  void attach_phy(MdioPort* mdio, EthernetPort* media);

  // Fault knobs: the management logic never goes idle again; frames are lost to a
  // receive overrun.
  void set_mdio_stuck(bool stuck) { mdio_stuck_ = stuck; }
  void set_rx_overrun(bool overrun) { rx_overrun_ = overrun; }
  // A transmit-complete indication as the MAC raises it after a frame, with no frame: the
  // late second indication of two frames that finished close together.
  void indicate_transmit_complete() {
    value(TSR) |= TSR_COMP;
    raise(INT_TCOMP);
  }

  // Inspection.
  std::uint32_t rx_pointer() const { return rx_ptr_; }
  std::uint32_t tx_pointer() const { return tx_ptr_; }
  std::uint32_t enabled_interrupts() const { return enabled_; }
  std::uint64_t frames_received() const { return received_; }   // written whole to the ring
  std::uint64_t frames_refused() const { return refused_; }     // by the filter or the MAC's state
  std::uint64_t frames_dropped() const { return dropped_; }     // no buffer, or overrun
  std::uint64_t frames_sent() const { return sent_; }
  bool irq() const { return irq_.level(); }

 protected:
  std::uint32_t read(const Register& reg) override;
  void write(const Register& reg, std::uint32_t value) override;

 private:
  struct Reception {
    Frame bytes;
    std::size_t done = 0;  // bytes written to the ring
    bool dropped = false;
  };

  bool routed(std::uint32_t lines) const;
  bool accepts(const Frame& frame) const;
  double bit_ps() const;
  void raise(std::uint32_t isr_bits);
  void update_irq();

  void write_ncr(std::uint32_t v);
  void start_management(std::uint32_t frame);
  void finish_management();

  void receive(const Frame& frame);
  void receive_unit();
  bool store_unit(std::uint32_t descriptor, const std::uint8_t* data, std::size_t count, std::uint32_t status);
  void next_rx(std::uint32_t descriptor_addr);

  void start_transmit();
  void transmit_next();
  void transmit_done(std::uint32_t descriptor, Frame frame);

  EmacConfig config_;
  IrqLine irq_;
  MdioPort* mdio_ = nullptr;
  EthernetPort* media_ = nullptr;
  std::uint32_t isr_ = 0, enabled_ = 0;
  std::uint32_t rx_ptr_ = 0, tx_ptr_ = 0;
  bool transmitting_ = false, mdio_stuck_ = false, rx_overrun_ = false;
  Reception rx_;
  bool receiving_ = false;
  EventId rx_event_ = 0, tx_event_ = 0, man_event_ = 0;
  std::uint64_t received_ = 0, refused_ = 0, dropped_ = 0, sent_ = 0;
};

}  // namespace qn48sim
