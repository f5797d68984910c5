// The NAND flash as a command line names it: "ID[,image=FILE][,KNOB...]", ID the four READ ID
// bytes in hex in the order read ("ECDA1015" or "EC:DA:10:15"). Knobs:
//   bad=B[:P[:M]]        factory bad block B: marker M (default 00) in the spare of page P (0 or 1)
//   erase-fail=B[:always]    the erase of block B fails once (or every time)
//   program-fail=P[:always]  the program of page P fails once (or every time), P counted in the part
//   flip=P:BYTE:BIT[@N]  bit BIT of byte BYTE (data, then spare) of page P reads inverted,
//                        on every read or once the page has been read N times
//   protect              write-protected: status bit 7 clear, nothing programmed or erased
//   stuck-busy           the ready/busy line stays low
//   tr=US, tprog=US, tbers=US  read, program and erase times in microseconds
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "board/nand_flash.h"

namespace qn48sim {

struct NandSetup {
  NandConfig config;
  std::string image;  // empty: erased
};

std::optional<NandSetup> parse_nand_setup(std::string_view text, std::string& error);

}  // namespace qn48sim
