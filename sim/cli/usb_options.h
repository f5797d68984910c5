// Front-end options of the simulated USB host (entries of the option table).
#pragma once

#include <string>

#include "cli/options.h"

namespace qn48sim::cli {

// --usb-host SCENARIO: plug the cable in at the start; the host enumerates the device, lists
// its descriptors on standard error and keeps the bus running, with the scenario's class
// client (if any) on the interface it drives. Scenarios: enumerate; disk (the Bulk-Only
// client attaches the disk, prints what it learned and runs the disk jobs below).
bool usb_host(Settings& s, const std::string& argument, std::string& error);
// --usb-disk-write FILE@LBA: the disk client writes FILE from block LBA (repeatable).
bool usb_disk_write(Settings& s, const std::string& argument, std::string& error);
// --usb-disk-read LBA+COUNT:FILE: the disk client reads COUNT blocks from LBA into FILE.
bool usb_disk_read(Settings& s, const std::string& argument, std::string& error);
// --usb-root-reset: the host's port resets last 50 ms, as from a root port (default 10 ms).
bool usb_root_reset(Settings& s, const std::string& argument, std::string& error);
// --usb-pcap FILE: capture the host's transfers in the usbmon pcap format.
bool usb_pcap(Settings& s, const std::string& argument, std::string& error);

}  // namespace qn48sim::cli
