// The board file of the QN48VX220-DEV: every part by name, with where it sits (block
// address, interrupt source, peripheral identifier) and how it is wired (pads); the
// parts are assembled into a machine, in this order, by qn48vx220_dev.cpp. No other
// file of the simulator or its tests repeats these figures: they take a part's
// configuration from here or ask the part (`machine.get<Usart>("usart0").config()`).
//
// A new part is two lines: its configuration here, and `m.add<Model>(config, ...)` in
// build_board, after the parts it is wired to. A device behind a controller takes the
// controller's device port as its wiring (`m.add<SerialPeer>(serial_peer, usart)`); a
// bus target (a memory on a chip select) is mapped at its configured range; a device
// whose contents are configured before power-on reads them from BoardConfig there.
#pragma once

#include "board/buttons.h"
#include "board/dm9161.h"
#include "board/eeprom.h"
#include "board/leds.h"
#include "board/nand_bus.h"
#include "board/sd_card.h"
#include "board/smart_card.h"
#include "board/nor_bus.h"
#include "chip/aic.h"
#include "chip/dbgu.h"
#include "chip/emac.h"
#include "chip/matrix.h"
#include "chip/mci.h"
#include "chip/pio.h"
#include "chip/pit.h"
#include "chip/pmc.h"
#include "chip/rstc.h"
#include "chip/rtt.h"
#include "chip/sdramc.h"
#include "chip/smc.h"
#include "chip/spi.h"
#include "chip/tc.h"
#include "chip/twi.h"
#include "chip/udp.h"
#include "chip/usart.h"
#include "chip/wdt.h"
#include "host/eth_peer.h"
#include "host/eth_wire.h"
#include "host/serial_peer.h"
#include "host/tap_link.h"
#include "host/usb_host.h"

namespace qn48sim::qn48vx220_dev {

inline constexpr unsigned system_irq = 1;  // the system peripherals share source 1
inline constexpr Pin pa(unsigned line) { return {0, line}; }
inline constexpr Pin pc(unsigned line) { return {2, line}; }

inline constexpr AicConfig aic{.name = "aic", .base = 0xFFFFF000};
inline constexpr PmcConfig pmc{.name = "pmc", .base = 0xFFFFFC00, .irq = system_irq};
inline constexpr WdtConfig wdt{.name = "wdt", .base = 0xFFFFFD40, .irq = system_irq};
inline constexpr MatrixConfig matrix{.name = "matrix", .base = 0xFFFFEE00};
inline constexpr SdramcConfig sdramc{.name = "sdramc", .base = 0xFFFFEA00, .pio = 2, .data_lines = 0xFFFF0000};  // D16-D31 on PC16-PC31
inline constexpr SmcConfig smc{.name = "smc", .base = 0xFFFFEC00};
inline constexpr PioConfig pioa{.name = "pioa", .base = 0xFFFFF400, .id = 2};
inline constexpr PioConfig piob{.name = "piob", .base = 0xFFFFF600, .id = 3};
inline constexpr PioConfig pioc{.name = "pioc", .base = 0xFFFFF800, .id = 4};
inline constexpr DbguConfig dbgu{.name = "dbgu", .base = 0xFFFFF200, .irq = system_irq, .pio = 1, .rxd = 14, .txd = 15};
inline constexpr RstcConfig rstc{.name = "rstc", .base = 0xFFFFFD00};
inline constexpr RttConfig rtt{.name = "rtt", .base = 0xFFFFFD20, .irq = system_irq};
inline constexpr PitConfig pit{.name = "pit", .base = 0xFFFFFD30, .irq = system_irq};
inline constexpr TcConfig tc{.name = "tc", .base = 0xFFFA0000, .id = 17};
inline constexpr UsartConfig usart0{.name = "usart0", .base = 0xFFFB0000, .id = 6, .pio = 1, .txd = 4, .rxd = 5, .rts = 26,
                                    .cts = 27, .sck = pa(31)};
inline constexpr UdpConfig udp{.name = "udp", .base = 0xFFFA4000, .id = 10};
inline constexpr LedsConfig leds{.name = "leds", .leds = {{{pa(9), true}, {pa(6), false}}}};  // LED0 lit high, LED1 lit low
inline constexpr ButtonsConfig buttons{.name = "buttons", .pins = {pa(30), pa(31)}};
inline constexpr SerialPeerConfig serial_peer{.name = "serial_peer"};  // on USART0
inline constexpr UsbHostConfig usb_host{.name = "usb_host", .vbus = pc(5)};  // on the USB device port
inline constexpr EmacConfig emac{.name = "emac", .base = 0xFFFC4000, .id = 21, .pio = 0,
                                 .data_lines = 0x0007F080, .management_lines = 0x00180000};
inline constexpr Dm9161Config phy{};  // on the MAC's RMII and management lines, reset by NRST
inline constexpr unsigned phy_straps = 0;          // its configuration straps on PIO A, sampled at reset
inline constexpr EthWireConfig eth_wire{.name = "eth_wire"};  // the PHY's cable
inline constexpr EthPeerConfig eth_peer{.name = "eth_peer"};  // a scripted station on it
inline constexpr TapLinkConfig tap_link{.name = "tap_link"};  // or a host TAP device
inline constexpr SpiConfig spi0{.name = "spi0", .base = 0xFFFC8000, .id = 12, .pio = 0, .miso = 0, .mosi = 1, .spck = 2,
                                .npcs = {3, SpiConfig::no_line, SpiConfig::no_line, SpiConfig::no_line}};
// NAND flash on chip select 3: CLE on A22, ALE on A21, chip enable PC14, ready/busy PC13.
inline constexpr std::string_view nand = "nand";
inline constexpr NandWiring nand_bus{.name = "nand_bus", .base = 0x40000000, .size = 0x10000000, .cle_line = 22,
                                     .ale_line = 21, .pio = 2, .chip_enable_line = 14, .ready_busy_line = 13};
inline constexpr unsigned nand_chip_select = 3;
// CFI NOR flash on chip select 0, its 8 MiB window at 0x10000000 (the NOR bank of the memory map).
inline constexpr std::string_view nor = "nor";
inline constexpr NorWiring nor_bus{.name = "nor_bus", .base = 0x10000000, .chip_select = 0};
inline constexpr TwiConfig twi{.name = "twi", .base = 0xFFFAC000, .id = 11, .pio = 0, .twd = 23, .twck = 24};
inline constexpr std::string_view eeprom = "eeprom";
inline constexpr std::uint8_t eeprom_address = 0x50;  // on the two-wire bus
inline constexpr MciConfig mci{.name = "mci", .base = 0xFFFA8000, .id = 9};
inline constexpr std::string_view sd_card = "sd_card";  // in the card interface's slot B; slot A is empty
inline constexpr unsigned sd_slot = 1;
// The smart-card socket on USART0's ISO 7816 side: switch on PA5, reset on PA7.
inline constexpr SmartCardConfig smart_card{.name = "smart_card", .detect = pa(5), .reset = pa(7)};

}  // namespace qn48sim::qn48vx220_dev
