// A CFI NOR flash with the AMD (standard) or Intel (extended) command set, seen as
// device words: its array, query table, identifiers, status and the busy time of a
// program or erase. The array lives in the chip select's window, repeated every size()
// bytes, so that the window can show it as plain memory in read-array mode.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "board/cfi_table.h"
#include "board/nor_config.h"
#include "core/model.h"

namespace qn48sim {

enum class NorMode { ReadArray, Query, Identifier, Status, Busy, Failed };
const char* nor_mode_name(NorMode mode);

class NorFlash {
 public:
  // The simulator's own identifiers (word 0 and word 1 of the identifier mode).
  static constexpr std::uint16_t maker_code = 0x0051;
  static constexpr std::uint16_t amd_device_code = 0x22A1, intel_device_code = 0x88A2;
  // Intel status register
  static constexpr std::uint8_t sr_ready = 0x80, sr_erase_error = 0x20, sr_program_error = 0x10,
                                sr_voltage = 0x08, sr_locked = 0x02;
  // AMD status bits
  static constexpr std::uint8_t dq7 = 0x80, dq6 = 0x40, dq5 = 0x20, dq3 = 0x08;

  // `window`: nor_window bytes, the array repeated in them.
  NorFlash(Env& env, const NorConfig& config, std::uint8_t* window);

  const NorConfig& config() const { return config_; }
  unsigned width_bytes() const { return config_.width / 8; }
  std::uint32_t size() const { return size_; }
  NorMode mode() const { return mode_; }
  // Read-array mode with no command sequence begun: reads may come from the array as
  // memory until the next write.
  bool idle() const;

  // One bus cycle at device word `word` (wrapped inside the device); a write's command
  // is D0-7. A write the device does not take is refused with `why`.
  std::uint32_t read(std::uint32_t word);
  bool write(std::uint32_t word, std::uint32_t value, std::string& why);

  // The array at device offset `offset`, and all of it.
  std::uint8_t byte(std::uint32_t offset) const { return window_[offset % size_]; }
  std::vector<std::uint8_t> contents() const;
  void load(const std::vector<std::uint8_t>& bytes);  // at most size() bytes
  bool locked(unsigned block) const { return locked_.at(block); }
  std::uint32_t programs() const { return programs_; }  // words programmed
  std::uint32_t erases() const { return erases_; }      // blocks erased

 private:
  enum class Pending { None, Program, Erase, Lock };

  bool amd_write(std::uint32_t word, std::uint8_t command, std::uint32_t value, std::string& why);
  bool intel_write(std::uint32_t word, std::uint8_t command, std::uint32_t value, std::string& why);
  std::uint32_t identifier(std::uint32_t word) const;
  std::uint32_t amd_status();

  // Embedded operations; they change the array when their time is over.
  void program(std::uint32_t word, std::uint32_t value);
  void erase(unsigned first, unsigned last, Time time);
  void busy(Time time, bool fails, std::function<void()> done);
  void finish(bool failed);
  bool fails_program(std::uint32_t word) const;
  bool blocked(unsigned block) const;  // AMD protected or Intel locked

  void put(std::uint32_t offset, std::uint8_t value);
  std::uint32_t array_word(std::uint32_t word) const;

  Env& env_;
  NorConfig config_;
  CfiTable cfi_;
  std::uint8_t* window_;
  std::uint32_t size_, words_, mask_;
  NorMode mode_ = NorMode::ReadArray;
  unsigned unlock_ = 0;  // AMD: bus cycles of the current sequence
  Pending pending_ = Pending::None;
  std::vector<bool> locked_;
  // The running operation: AMD's DQ7 shows the complement of this bit until it ends.
  std::uint8_t busy_bit7_ = 0;
  bool toggle_ = false, erasing_ = false;
  std::uint8_t status_ = sr_ready;  // Intel
  EventId event_ = 0;
  std::uint32_t programs_ = 0, erases_ = 0;
};

}  // namespace qn48sim
