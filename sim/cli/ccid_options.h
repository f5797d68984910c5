// Front-end options of the simulated host's smart-card reader client.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "cli/options.h"
#include "host/usb/client.h"

namespace qn48sim::cli {

// The --usb-host ccid client: once the device is first configured and has reported a card
// in its slot, it powers the card on, prints the ATR, sends each --ccid-apdu TPDU in turn
// and prints its answer.
std::unique_ptr<UsbClient> ccid_client(const std::vector<std::string>& arguments);
// --ccid-apdu HEX: a TPDU of 4 to 260 bytes in hex (blanks between bytes allowed) for
// the ccid client (repeatable); one not answered by the end of the run is an error.
bool ccid_apdu(Settings& s, const std::string& argument, std::string& error);

}  // namespace qn48sim::cli
