// The QN48VX220-DEV's parts assembled into a machine, as qn48vx220_dev.h lists them.
#include "board/qn48vx220_dev.h"

#include "core/board_config.h"
#include "core/machine.h"

namespace qn48sim {

namespace {

// The card --sd-card asks for (by default a 1 MiB high-capacity one), or none.
std::optional<SdCardConfig> sd_card_config(const std::string& text, Machine& m) {
  std::string error;
  std::optional<SdCardSetting> setting = parse_sd_card(text.empty() ? "sdhc" : text, error);
  if (!setting) m.refuse("--sd-card " + text + ": " + error);
  return setting ? setting->card : std::nullopt;
}

// The smart card --card asks for (by default the default preset), or an empty socket.
std::optional<SmartCardSettings> smart_card_settings(const std::string& text, Machine& m) {
  std::string error;
  std::optional<SmartCardSettings> settings = parse_smart_card(text.empty() ? "default" : text, error);
  if (!settings) m.refuse("--card " + text + ": " + error);
  return settings;
}

// The device in the NOR bank of the memory map, which the loader fills and the window at
// 0 shows before the remap; contents from the image file, kept after the run.
void add_nor(Machine& m, const BoardConfig& config, const Smc& smc) {
  using namespace qn48vx220_dev;
  std::string error;
  std::optional<NorConfig> settings = parse_nor_config(config.nor.empty() ? "amd,16,8x8K+7x64K" : config.nor, error);
  if (!settings) {
    m.refuse("--nor: " + error);
    settings = NorConfig{};
  }
  MemoryBank& bank = m.memory().nor();
  NorFlash* device = settings->present ? &m.add_named<NorFlash>(nor, *settings, bank.bytes.data()) : nullptr;
  bank.repeat = device ? device->size() : 0;
  if (device && !settings->image.empty()) {
    if (auto bytes = read_contents(settings->image, device->size(), 0xFF, error)) {
      device->load(*bytes);
      m.save_on_exit(settings->image, [device] { return device->contents(); });
    } else {
      m.refuse(error);
    }
  }
  m.add_named<NorBus>(nor_bus.name, device, bank.bytes.data(), nor_bus,
                      [&smc] { return smc.bus_width(nor_bus.chip_select); });
}

// The SDRAM controller with its chip select in the bus matrix and its data lines on PIO
// C, which a loader sets up before an image in SDRAM runs.
void add_sdramc(Machine& m, Matrix& bus_matrix, Pio& pins) {
  using namespace qn48vx220_dev;
  auto loader = [&bus_matrix, &pins] {
    bus_matrix.bus_write(Matrix::EBI_CSA, bus_matrix.chip_select_assignment() | Matrix::CSA_SDRAM_CS1);
    pins.bus_write(Pio::ASR, sdramc.data_lines);
    pins.bus_write(Pio::PDR, sdramc.data_lines);
  };
  Sdramc& controller = m.add<Sdramc>(sdramc, SdramRouting{[&bus_matrix] { return bus_matrix.sdram_on_cs1(); }, loader});
  m.bind(controller);
  bus_matrix.watch_assignment([&controller] { controller.routing_changed(); });
  pins.watch_functions([&controller] { controller.routing_changed(); });
}

}  // namespace

// In wiring order: the interrupt controller first (the others take interrupt lines
// from it), board devices after the controllers they are wired to.
void build_board(Machine& m, const BoardConfig& config) {
  using namespace qn48vx220_dev;
  m.bind(m.add<Aic>(aic));
  m.bind(m.add<Pmc>(pmc));
  m.add<Wdt>(wdt);
  Matrix& bus_matrix = m.add<Matrix>(matrix);
  m.bind(m.add<Smc>(smc));
  m.bind_pins(0, m.add<Pio>(pioa));
  m.bind_pins(1, m.add<Pio>(piob));
  Pio& sdram_pins = m.add<Pio>(pioc);
  m.bind_pins(2, sdram_pins);
  add_sdramc(m, bus_matrix, sdram_pins);
  m.bind(m.add<Dbgu>(dbgu));
  m.add<Rstc>(rstc);
  m.add<Rtt>(rtt);
  m.add<Pit>(pit);
  m.add<Tc>(tc);
  Usart& usart = m.add<Usart>(usart0);
  if (config.serial_peer) m.add<SerialPeer>(serial_peer, usart);
  if (auto card = smart_card_settings(config.card, m)) m.add<SmartCard>(smart_card, *card, usart.iso7816());
  m.add<Spi>(spi0);
  Udp& port = m.add<Udp>(udp);
  if (config.usb_host) m.add<UsbHost>(usb_host, port);
  m.add<Leds>(leds);
  m.add<Buttons>(buttons);
  Emac& mac = m.add<Emac>(emac);
  Dm9161& dm9161 = m.add<Dm9161>(phy, &m.pio(phy_straps));
  mac.attach_phy(&dm9161, &dm9161);
  m.get<Rstc>("rstc").watch_nrst([&dm9161](bool high) { dm9161.set_nrst(high); });
  EthWire& wire = m.add<EthWire>(eth_wire, dm9161);
  m.add<EthPeer>(eth_peer, wire);
  m.add<TapLink>(tap_link, wire);
  const Matrix& csa = m.get<Matrix>("matrix");
  const Smc& smc_ = m.get<Smc>("smc");
  m.add_named<NandBus>(nand_bus.name, m.add_named<NandFlash>(nand, NandConfig{}), nand_bus,
                       [&csa] { return csa.nand_on_cs3(); },
                       [&smc_] { return smc_.bus_width(nand_chip_select) == 16 ? 16u : 8u; });
  add_nor(m, config, smc_);
  m.add<Twi>(twi).bus().attach(eeprom_address, m.add_named<Eeprom>(eeprom, EepromConfig{}));
  Mci& card_interface = m.add<Mci>(mci);
  if (std::optional<SdCardConfig> card = sd_card_config(config.sd_card, m)) {
    SdCard& sd = m.add_named<SdCard>(sd_card, *card);
    std::string error;
    if (!sd.open_image(error)) m.refuse(error);
    card_interface.attach(sd_slot, &sd);
  }
}

}  // namespace qn48sim
