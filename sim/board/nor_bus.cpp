/*
 * Carries processor accesses in the chip-select window to the NOR flash device and back. An access
 * is cut into bus cycles no wider than the current bus; each is logged with the device's mode
 * before it and then handed to the device as a word address and data. Reads in read-array mode
 * bypass this and copy from the window. A count of such reads since the last write decides when
 * the window becomes memory again.
 */
#include "board/nor_bus.h"
#include "core/text.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

namespace qn48sim {
namespace {

// Four bytes are a case of their own because shifting a 32-bit value by 32 is undefined.
constexpr std::uint32_t lines(unsigned bytes) { return bytes >= 4 ? ~0u : (1u << (8 * bytes)) - 1; }

}  // namespace

std::string NorCycle::text() const {
  char line[128];
  std::snprintf(line, sizeof line, "%.9f %c 0x%08X 0x%0*X %u %s", to_seconds(time), write ? 'W' : 'R', address,
                static_cast<int>(width / 4), value, width, nor_mode_name(mode));
  return line;
}

NorBus::NorBus(Env& env, NorFlash* device, std::uint8_t* window, const NorWiring& wiring,
               std::function<unsigned()> bus_width)
    : BusTarget(std::string(wiring.name), wiring.base, nor_window), env_(env), device_(device), window_(window),
      wiring_(wiring), bus_width_(std::move(bus_width)) {
  if (device_) env_.switch_to_memory(*this, window_, false);
}

void NorBus::log(std::uint32_t address, std::uint32_t value, unsigned bytes, bool write, NorMode mode) {
  ++cycles_;
  if (log_) log_({env_.now(), wiring_.base + address, value, 8 * bytes, write, mode});
}

// Read-array data come from the array as memory, at any width; the other modes answer
// each bus cycle on the lines that the device drives.
std::uint32_t NorBus::read(std::uint32_t offset, unsigned size) {
  if (!device_) {
    log(offset, lines(size), size, false, NorMode::ReadArray);
    return lines(size);
  }
  if (device_->mode() == NorMode::ReadArray) {
    std::uint32_t v = 0;
    std::memcpy(&v, window_ + offset, size);
    log(offset, v, size, false, NorMode::ReadArray);
    // Reads in the middle of a command sequence are not counted, as the device is not idle then.
    // Testing for equality makes the switch once per run of reads; a write starts the count
    // afresh.
    if (device_->idle() && ++array_reads_ == reads_before_memory) env_.switch_to_memory(*this, window_, false);
    return v;
  }
  const unsigned bus = bus_width_() / 8, dev = device_->width_bytes(), step = std::min(size, bus);
  std::uint32_t value = 0;
  for (unsigned done = 0; done < size; done += step) {
    // A byte read at 0x11 on a 16-bit bus becomes a cycle at 0x10, and the byte is taken from bits
    // 8-15. A 32-bit read at 0x10 there takes cycles at 0x10 and 0x12, the second filling bits
    // 16-31.
    const std::uint32_t at = offset + done, cycle = at & ~(bus - 1);
    const NorMode mode = device_->mode();
    const std::uint32_t driven = device_->read(cycle / dev) & lines(std::min(bus, dev));
    log(cycle, driven, bus, false, mode);
    value |= ((driven >> (8 * (at - cycle))) & lines(step)) << (8 * done);
  }
  return value;
}

void NorBus::write(std::uint32_t offset, unsigned size, std::uint32_t value) {
  array_reads_ = 0;
  if (!device_) return log(offset, value, size, true, NorMode::ReadArray);
  const unsigned bus = bus_width_() / 8, dev = device_->width_bytes(), step = std::min(size, bus);
  for (unsigned done = 0; done < size; done += step) {
    const std::uint32_t at = offset + done, cycle = at & ~(bus - 1);
    const std::uint32_t part = (value >> (8 * done)) & lines(step);
    // Lines outside the written part are driven 0: byte 0xAA stored at 0x11 on a 16-bit bus
    // reaches a 16-bit device as 0xAA00.
    const std::uint32_t driven = (part << (8 * (at - cycle))) & lines(std::min(bus, dev));
    const NorMode mode = device_->mode();
    log(cycle, driven, bus, true, mode);
    std::string why;
    // The first refused cycle ends the access with a fault; cycles already taken keep their
    // effect.
    if (device_->write(cycle / dev, driven, why)) continue;
    return env_.fault("write " + hex(value, 8) + " to NOR flash at " + hex(wiring_.base + offset, 8) + " (" +
                      std::to_string(8 * bus) + "-bit cycle " + hex(driven, 2 * std::min(bus, dev)) + " at " +
                      hex(wiring_.base + cycle, 8) + "): " + why);
  }
}

}  // namespace qn48sim
