// The board's configuration before power-on: what is attached to it and what its
// devices hold at reset. The front end's options fill it; Simulation builds the board
// from it, before an image is loaded. Run-time actions (keys, presses, a cable
// plugged in) are not here: they are steps after the load.
//
// Adding a field (a device image, an attachment): one member here, read by the board
// file where it adds the part, and one line in the option table of sim/cli that sets
// it. A device whose contents come from a file reads it with read_contents (an error
// goes to Machine::refuse) and, when it writes back, calls Env::save_on_exit.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace qn48sim {

struct BoardConfig {
  bool serial_peer = true;  // a terminal on USART0's line
  bool usb_host = true;     // the USB cable and host, unplugged until a step plugs it in
  std::string sd_card{};    // the card in slot B as --sd-card gives it; empty: the default card
  std::string nor{};        // the NOR flash as --nor gives it (board/nor_config.h); empty: the default
  std::string card{};       // the smart card as --card gives it (board/smart_card_presets.h); empty: the default
};

class Machine;

// Adds every part of the board to `machine` as `config` asks; defined by the board file.
void build_board(Machine& machine, const BoardConfig& config);

// A device's contents from the file `path`, `size` bytes: a shorter file is padded
// with `fill` (erased memory); nothing, with a one-line `error`, for a file that cannot
// be read or is larger than the device.
std::optional<std::vector<std::uint8_t>> read_contents(const std::string& path, std::size_t size, std::uint8_t fill,
                                                       std::string& error);

}  // namespace qn48sim
