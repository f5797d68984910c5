/*
 * Simulates a two-wire EEPROM as a state machine driven by bus events. After a write START, two
 * bytes set the pointer and later ones collect in a page buffer; stop() commits them to memory and
 * begins the busy time. Reads start at the current pointer, so a random read first writes the
 * address, then sends a repeated START.
 */
#include "board/eeprom.h"

#include <algorithm>
#include <utility>

namespace qn48sim {
namespace {

bool power_of_two(std::uint32_t n) { return n != 0 && (n & (n - 1)) == 0; }

}  // namespace

std::string check(const EepromConfig& c) {
  if (!power_of_two(c.size) || c.size > 64 * 1024) return "EEPROM size must be a power of two up to 65536 bytes";
  if (!power_of_two(c.page) || c.page > c.size) return "EEPROM page must be a power of two up to its size";
  if (c.image.size() > c.size) return "EEPROM image is larger than the EEPROM";
  if (c.flip && (c.flip->address >= c.size || c.flip->bit > 7)) return "EEPROM flipped bit lies outside it";
  return {};
}

Eeprom::Eeprom(EepromConfig config)
    : config_(std::move(config)), memory_(config_.size, 0xFF), page_buffer_(config_.page) {
  // The image must fit, as check() demands; the copy itself has no bound.
  std::copy(config_.image.begin(), config_.image.end(), memory_.begin());
}

bool Eeprom::start(Time now, bool read) {
  // A repeated START drops what a write had buffered.
  std::fill(page_buffer_.begin(), page_buffer_.end(), std::nullopt);
  buffered_ = false;
  if (busy(now)) {
    // Idle makes write() refuse any bytes that follow the unanswered address.
    phase_ = Phase::Idle;
    return false;
  }
  phase_ = read ? Phase::Reading : Phase::AddressHigh;
  return true;
}

bool Eeprom::write(std::uint8_t byte) {
  if (config_.nack_data || phase_ == Phase::Idle || phase_ == Phase::Reading) return false;
  // Works as a wrap mask only because the size is a power of two.
  const std::uint32_t mask = config_.size - 1;
  switch (phase_) {
    case Phase::AddressHigh:
      pointer_ = (static_cast<std::uint32_t>(byte) << 8) & mask;
      phase_ = Phase::AddressLow;
      break;
    case Phase::AddressLow:
      pointer_ = (pointer_ | byte) & mask;
      phase_ = Phase::Data;
      break;
    default: {
      const std::uint32_t page_start = pointer_ & ~(config_.page - 1);
      page_buffer_[pointer_ - page_start] = byte;
      buffered_ = true;
      // Only the offset advances: with 256-byte pages, 0x12FF is followed by 0x1200.
      pointer_ = page_start | ((pointer_ + 1) & (config_.page - 1));
      break;
    }
  }
  return true;
}

std::uint8_t Eeprom::read() {
  std::uint8_t byte = memory_[pointer_];
  if (config_.flip && config_.flip->address == pointer_) byte ^= static_cast<std::uint8_t>(1u << config_.flip->bit);
  pointer_ = (pointer_ + 1) & (config_.size - 1);
  return byte;
}

void Eeprom::stop(Time now) {
  if (buffered_) {
    // The pointer never left its page while data came in, so it still identifies the page to
    // commit.
    const std::uint32_t page_start = pointer_ & ~(config_.page - 1);
    if (!config_.write_protected) {
      for (std::uint32_t i = 0; i < config_.page; i++)
        if (page_buffer_[i]) memory_[page_start + i] = *page_buffer_[i];
      // A write-protected part skips the busy time as well as the store.
      ready_at_ = now + config_.write_cycle;
    }
    std::fill(page_buffer_.begin(), page_buffer_.end(), std::nullopt);
    buffered_ = false;
  }
  phase_ = Phase::Idle;
}

}  // namespace qn48sim
