// Front-end options of the simulated USB host (entries of the option table).
#pragma once

#include <string>

#include "cli/options.h"

namespace qn48sim::cli {

// --usb-host SCENARIO: plug the cable in at the start; the host enumerates the device, lists
// its descriptors on standard error and keeps the bus running, with the scenario's class
// client (if any) on the interface it drives. Scenarios: enumerate; disk (the Bulk-Only
// client attaches the disk, prints what it learned and runs the disk jobs below); keyboard
// (each input report on standard error with its keys); serial (the virtual serial port
// opened, each packet it reads on standard error); ccid (the smart-card reader client
// powers the card on and sends the --ccid-apdu TPDUs, cli/ccid_options.h).
bool usb_host(Settings& s, const std::string& argument, std::string& error);
// --usb-disk-write FILE@LBA: the disk client writes FILE from block LBA (repeatable).
bool usb_disk_write(Settings& s, const std::string& argument, std::string& error);
// --usb-disk-read LBA+COUNT:FILE: the disk client reads COUNT blocks from LBA into FILE.
bool usb_disk_read(Settings& s, const std::string& argument, std::string& error);
// --usb-keyboard-leds MASK@T: at simulated time T the keyboard client sends the LED output
// report MASK (bit 0 Num, 1 Caps, 2 Scroll Lock) on the interrupt OUT endpoint (repeatable).
bool usb_keyboard_leds(Settings& s, const std::string& argument, std::string& error);
// --usb-serial-send [@T:]TEXT: the serial client writes TEXT (C escapes) from simulated
// time T, once it is bound (repeatable).
bool usb_serial_send(Settings& s, const std::string& argument, std::string& error);
// --usb-serial-out FILE: what the serial client read, written to FILE when the run ends.
bool usb_serial_out(Settings& s, const std::string& argument, std::string& error);
// --usb-root-reset: the host's port resets last 50 ms, as from a root port (default 10 ms).
bool usb_root_reset(Settings& s, const std::string& argument, std::string& error);
// --usb-pcap FILE: capture the host's transfers in the usbmon pcap format.
bool usb_pcap(Settings& s, const std::string& argument, std::string& error);

}  // namespace qn48sim::cli
