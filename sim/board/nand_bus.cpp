/*
 * Turns accesses to a chip-select window into bus cycles on the NAND part. Two address bits of the
 * offset choose between command, address and data cycles, and an access with a closed window or
 * wrong latch lines faults before it reaches the part. In the other direction, the part's
 * ready/busy state is passed on to a PIO line.
 */
#include "board/nand_bus.h"

#include <cstdio>
#include <optional>
#include <string>

namespace qn48sim {

NandBus::NandBus(Env& env, NandFlash& nand, const NandWiring& wiring, std::function<bool()> window_open,
                 std::function<unsigned()> bus_width)
    : BusTarget(std::string(wiring.name), wiring.base, wiring.size), env_(env), nand_(nand), wiring_(wiring), window_open_(std::move(window_open)), bus_width_(std::move(bus_width)) {
  nand_.on_line([this](bool low) { drive_ready_busy(low); });
  // The listener hears of changes, so the present state is driven once here; a part stuck busy
  // from the start would otherwise leave the line undriven.
  drive_ready_busy(nand_.line_low());
}

// Open drain: the part pulls the line low while busy and leaves it to the pull-up.
void NandBus::drive_ready_busy(bool low) {
  env_.pio(wiring_.pio).drive(wiring_.ready_busy_line, low ? std::optional<bool>(false) : std::nullopt);
}

bool NandBus::begin(std::uint32_t offset, bool write, Latch& latch) {
  ++accesses_;
  char where[64];
  std::snprintf(where, sizeof where, "NAND bus: %s 0x%08X: ", write ? "write" : "read", wiring_.base + offset);
  if (!window_open_()) {
    env_.fault(std::string(where) + "the chip select is not assigned to the NAND flash");
    return false;
  }
  const bool cle = (offset >> wiring_.cle_line) & 1, ale = (offset >> wiring_.ale_line) & 1;
  if (cle && ale) {
    env_.fault(std::string(where) + "command and address latch at once");
    return false;
  }
  if (!write && (cle || ale)) {
    env_.fault(std::string(where) + "a read with a latch line high");
    return false;
  }
  latch = cle ? Latch::Command : ale ? Latch::Address : Latch::Data;
  // Chip enable is active low and sampled from its pin at each access, so the part learns of a
  // moved pin with the next access that gets this far.
  nand_.chip_enable(!env_.pio(wiring_.pio).level(wiring_.chip_enable_line));
  return true;
}

// An access wider than the bus takes one cycle per bus width, low part first; a narrower
// one uses the low data lines.
void NandBus::write(std::uint32_t offset, unsigned size, std::uint32_t value) {
  Latch latch;
  if (!begin(offset, true, latch)) return;
  // With size 4 and value 0x44332211, an 8-bit bus sends 0x11, 0x22, 0x33, 0x44 and a 16-bit bus
  // 0x2211, 0x4433.
  const unsigned lane = bus_width_() / 8;
  for (unsigned done = 0; done < size; done += lane) {
    const std::uint32_t part = value >> (8 * done);
    const std::uint8_t byte = static_cast<std::uint8_t>(part);
    if (latch == Latch::Command)
      nand_.command(byte);
    else if (latch == Latch::Address)
      nand_.address(byte);
    else
      nand_.write(static_cast<std::uint16_t>(lane == 2 && size >= 2 ? part & 0xFFFF : byte));
  }
}

std::uint32_t NandBus::read(std::uint32_t offset, unsigned size) {
  Latch latch;
  if (!begin(offset, false, latch)) return 0;
  const unsigned lane = bus_width_() / 8;
  std::uint32_t value = 0;
  for (unsigned done = 0; done < size; done += lane) {
    std::uint32_t part = nand_.read();
    if (!nand_.bus16()) part |= 0xFF00;  // D8-15 float high on an 8-bit part
    // From an 8-bit part holding 0x5A, a 16-bit bus keeps 0xFF5A and an 8-bit bus 0x5A.
    part &= lane == 2 ? 0xFFFF : 0xFF;
    value |= part << (8 * done);
  }
  return size == 1 ? value & 0xFF : size == 2 ? value & 0xFFFF : value;
}

}  // namespace qn48sim
