/*
 * Simulates a CFI NOR flash chip with either the AMD or the Intel command set. Each write goes to
 * the decoder of the configured set, which moves the mode, counts unlock cycles or remembers that
 * the next write completes a command. Program and erase prepare their change to the array and pass
 * it to a common timer step, which applies it and settles the final mode when the time is up.
 * Reads answer according to the mode. The array lives in the caller's window, repeated to fill it,
 * so reads of the window as memory see the same data.
 */
#include "board/nor_flash.h"
#include "core/text.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

namespace qn48sim {
namespace {

// AMD unlock cycles and commands, decoded on the low 11 bits of the word address.
constexpr std::uint32_t amd_decode = 0x7FF, amd_first = 0x555, amd_second = 0x2AA;
constexpr std::uint8_t unlock1 = 0xAA, unlock2 = 0x55;
constexpr std::uint8_t cmd_query = 0x98, cmd_identifier = 0x90;
constexpr std::uint8_t amd_reset = 0xF0, amd_program = 0xA0, amd_erase = 0x80, amd_sector = 0x30, amd_chip = 0x10;
constexpr std::uint8_t intel_read_array = 0xFF, intel_clear = 0x50, intel_status = 0x70, intel_program = 0x10,
                       intel_program_alt = 0x40, intel_erase = 0x20, intel_confirm = 0xD0, intel_lock = 0x60,
                       intel_lock_set = 0x01;
// Query reads use only the low 8 bits of the word address, so the table is indexed from 0 to 255
// and repeats through the device.
constexpr std::uint32_t query_decode = 0xFF;

}  // namespace

const char* nor_mode_name(NorMode mode) {
  switch (mode) {
    case NorMode::ReadArray: return "read-array";
    case NorMode::Query: return "query";
    case NorMode::Identifier: return "identifier";
    case NorMode::Status: return "status";
    case NorMode::Busy: return "busy";
    case NorMode::Failed: return "failed";
  }
  return "?";
}

// The mask treats 32 lines apart because shifting by 32 is undefined; 16 lines give 0xFFFF. The
// whole window is set to the erased state, so it must be nor_window bytes long.
NorFlash::NorFlash(Env& env, const NorConfig& config, std::uint8_t* window)
    : env_(env), config_(config), cfi_(cfi_table(config)), window_(window), size_(config.size()),
      words_(config.size() / (config.width / 8)), mask_(config.width == 32 ? ~0u : (1u << config.width) - 1),
      locked_(config.blocks(), false) {
  std::memset(window_, 0xFF, nor_window);
  for (unsigned b : config_.locked) locked_[b] = true;
  for (unsigned b : config_.lock_fixed) locked_[b] = true;
}

bool NorFlash::idle() const {
  // Read-array mode alone is not enough: AMD unlock cycles and a program command waiting for its
  // data leave the mode unchanged, though the next write belongs to a sequence.
  return mode_ == NorMode::ReadArray && unlock_ == 0 && pending_ == Pending::None;
}

void NorFlash::put(std::uint32_t offset, std::uint8_t value) {
  // Updates each copy of the byte; a 512 KiB device has 16 in the window. Writing only one would
  // let the copies differ when the window is read as memory.
  for (std::uint32_t at = offset % size_; at < nor_window; at += size_) window_[at] = value;
}

std::vector<std::uint8_t> NorFlash::contents() const { return {window_, window_ + size_}; }

void NorFlash::load(const std::vector<std::uint8_t>& bytes) {
  // A short image leaves the remaining bytes as they were, and a long one is cut at the device
  // size.
  for (std::uint32_t i = 0; i < bytes.size() && i < size_; ++i) put(i, bytes[i]);
}

std::uint32_t NorFlash::array_word(std::uint32_t word) const {
  std::uint32_t v = 0, at = (word % words_) * width_bytes();
  // The lowest address supplies the low data lines: bytes 0x34, 0x12 form the word 0x1234.
  for (unsigned i = 0; i < width_bytes(); ++i) v |= std::uint32_t{window_[at + i]} << (8 * i);
  return v;
}

bool NorFlash::blocked(unsigned block) const {
  if (config_.set == NorSet::Intel) return locked_[block];
  return std::find(config_.protect.begin(), config_.protect.end(), block) != config_.protect.end();
}

bool NorFlash::fails_program(std::uint32_t word) const {
  // The knob is a byte offset, so offset 5 on a 16-bit device makes word 2 fail.
  return config_.program_fail && *config_.program_fail / width_bytes() == word;
}

// ---- reads

std::uint32_t NorFlash::identifier(std::uint32_t word) const {
  // The block comes from the full address, so word 2 of a block reports that block's own
  // protection. In the default 16-bit layout, word 0x10002 is byte 0x20004, in block 9 and 2 words
  // from its start.
  unsigned block = config_.block_of(word * width_bytes());
  std::uint32_t in_block = word - config_.block_start(block) / width_bytes();
  std::uint32_t index = config_.set == NorSet::Amd ? word & query_decode : in_block;
  std::uint16_t device = config_.set == NorSet::Amd ? amd_device_code : intel_device_code;
  if (index == 0) return maker_code;
  if (index == 1) return device;
  if (index == 2 && (config_.set == NorSet::Intel ? in_block == 2 : true)) return blocked(block) ? 1 : 0;
  return 0;
}

// DQ7 the complement of the data's bit 7 (0 while erasing), DQ6 toggling at each read,
// DQ5 once the operation has failed, DQ3 while an erase runs.
std::uint32_t NorFlash::amd_status() {
  // Reading changes state here: two successive reads differ in DQ6 until the operation ends and
  // array data return. In failed mode it goes on toggling, with DQ5 set.
  toggle_ = !toggle_;
  return (busy_bit7_ ^ dq7) | (toggle_ ? dq6 : 0) | (mode_ == NorMode::Failed ? dq5 : 0) | (erasing_ ? dq3 : 0);
}

std::uint32_t NorFlash::read(std::uint32_t word) {
  word %= words_;
  switch (mode_) {
    case NorMode::ReadArray: return array_word(word);
    case NorMode::Query: return cfi_[word & query_decode];
    case NorMode::Identifier: return identifier(word);
    case NorMode::Status: return status_;
    case NorMode::Busy: return config_.set == NorSet::Amd ? amd_status() : status_ & ~sr_ready;
    // Only the AMD set enters this mode; Intel failures are reported through the status register.
    case NorMode::Failed: return amd_status();
  }
  return 0;
}

// ---- writes

bool NorFlash::write(std::uint32_t word, std::uint32_t value, std::string& why) {
  word %= words_;
  value &= mask_;
  // Commands are recognised by the low byte alone, whatever the upper lines carry, but a program's
  // data cycle uses the full masked value.
  const std::uint8_t command = static_cast<std::uint8_t>(value);
  bool taken = config_.set == NorSet::Amd ? amd_write(word, command, value, why) : intel_write(word, command, value, why);
  if (!taken && why.empty())
    why = "command " + hex(command, 2) + " at word " + hex(word, 4) + " is not taken in " + nor_mode_name(mode_) +
          " mode" + (unlock_ ? " after " + std::to_string(unlock_) + " cycles of a sequence" : "");
  // A refused write breaks the AMD sequence, so the unlock cycles must start again from the first.
  if (!taken) unlock_ = 0;
  return taken;
}

bool NorFlash::amd_write(std::uint32_t word, std::uint8_t command, std::uint32_t value, std::string& why) {
  const std::uint32_t low = word & amd_decode;
  if (mode_ == NorMode::Busy) {
    why = "write " + hex(value, 2) + " at word " + hex(word, 4) + " while a program or erase runs";
    return false;
  }
  // Must come before the command checks: after a program command any value is data, even 0xF0 or
  // 0x98.
  if (pending_ == Pending::Program) {
    pending_ = Pending::None;
    program(word, value);
    return true;
  }
  // Also the only way out of failed mode, where the query, identifier, program and erase commands
  // are refused.
  if (command == amd_reset) {
    mode_ = NorMode::ReadArray;
    unlock_ = 0;
    erasing_ = false;
    return true;
  }
  if (command == cmd_query && unlock_ == 0 && mode_ != NorMode::Failed) {
    // With the no-cfi knob the command is accepted without a fault, but the mode stays as it was.
    if (!config_.no_cfi) mode_ = NorMode::Query;
    return true;
  }
  // `unlock_` is the number of sequence cycles taken so far. A sector erase runs 0xAA at 0x555
  // (1), 0x55 at 0x2AA (2), 0x80 at 0x555 (3), the two unlock cycles again (4, 5), then 0x30 at an
  // address in the sector.
  switch (unlock_) {
    case 0:
    case 3:
      if (command != unlock1 || low != amd_first) return false;
      ++unlock_;
      return true;
    case 1:
    case 4:
      if (command != unlock2 || low != amd_second) return false;
      ++unlock_;
      return true;
    case 2:
      // Cleared first so that each outcome ends the sequence; only the erase command sets it on to
      // 3 for the second half.
      unlock_ = 0;
      if (low != amd_first) return false;
      if (command == cmd_identifier && mode_ != NorMode::Failed) mode_ = NorMode::Identifier;
      else if (command == amd_program && mode_ == NorMode::ReadArray) pending_ = Pending::Program;
      else if (command == amd_erase && mode_ == NorMode::ReadArray) unlock_ = 3;
      else return false;
      return true;
    case 5:
      unlock_ = 0;
      // The sector is chosen by this last cycle's address, so any word inside it will do, while a
      // chip erase must be written to 0x555.
      if (command == amd_sector) erase(config_.block_of(word * width_bytes()), config_.block_of(word * width_bytes()),
                                       config_.times.erase_block);
      else if (command == amd_chip && low == amd_first) erase(0, config_.blocks() - 1, config_.times.erase_chip);
      else return false;
      return true;
  }
  return false;
}

bool NorFlash::intel_write(std::uint32_t word, std::uint8_t command, std::uint32_t value, std::string&) {
  const unsigned block = config_.block_of(word * width_bytes());
  // While an operation runs only the status command is accepted; anything else is refused.
  if (mode_ == NorMode::Busy) return command == intel_status;  // still busy, status reads
  const Pending pending = pending_;
  // Taken off before it is examined, so a wrong second cycle leaves nothing waiting and the next
  // write is read as a new command.
  pending_ = Pending::None;
  switch (pending) {
    case Pending::Program:
      program(word, value);
      return true;
    case Pending::Erase:
      if (command != intel_confirm) return false;
      erase(block, block, config_.times.erase_block);
      return true;
    case Pending::Lock:
      if (command == intel_confirm) {
        // Unlocking a fixed block is accepted like any other, but the block stays locked.
        if (std::find(config_.lock_fixed.begin(), config_.lock_fixed.end(), block) == config_.lock_fixed.end())
          locked_[block] = false;
      } else if (command == intel_lock_set) {
        locked_[block] = true;
      } else {
        return false;
      }
      mode_ = NorMode::Status;
      return true;
    case Pending::None: break;
  }
  switch (command) {
    case intel_read_array: mode_ = NorMode::ReadArray; return true;
    case intel_clear: status_ = sr_ready; return true;
    case intel_status: mode_ = NorMode::Status; return true;
    case cmd_identifier: mode_ = NorMode::Identifier; return true;
    case cmd_query:
      if (!config_.no_cfi) mode_ = NorMode::Query;
      return true;
    // The first cycle already selects status mode, so a read between the two cycles returns status
    // and not array data. The second cycle's address decides the word or block.
    case intel_program:
    case intel_program_alt: pending_ = Pending::Program; mode_ = NorMode::Status; return true;
    case intel_erase: pending_ = Pending::Erase; mode_ = NorMode::Status; return true;
    case intel_lock: pending_ = Pending::Lock; mode_ = NorMode::Status; return true;
  }
  return false;
}

// ---- embedded operations

// Programming only clears bits. An AMD part asked to set one times out (DQ5); an Intel
// part leaves it.
void NorFlash::program(std::uint32_t word, std::uint32_t value) {
  const unsigned block = config_.block_of(word * width_bytes());
  // The old word is read now and kept for the end of the operation, where the new content is old
  // AND value.
  const std::uint32_t old = array_word(word);
  busy_bit7_ = value & dq7;
  erasing_ = false;
  if (blocked(block)) {
    // Intel reports a locked block at once without going busy; AMD goes busy for one program time,
    // changes nothing and returns to read-array mode with no error.
    if (config_.set == NorSet::Intel) {
      status_ |= sr_locked | sr_program_error;
      mode_ = NorMode::Status;
      return;
    }
    return busy(config_.times.program, false, [] {});
  }
  // With 0xF0F0 stored and 0xFF00 written, the AND is 0xF000. It differs from the value, so an AMD
  // part fails and stores nothing, while an Intel part stores 0xF000.
  bool fails = fails_program(word) || (config_.set == NorSet::Amd && (old & value) != value);
  busy(config_.times.program, fails, [this, word, value, old] {
    std::uint32_t v = old & value;
    for (unsigned i = 0; i < width_bytes(); ++i) put(word * width_bytes() + i, static_cast<std::uint8_t>(v >> (8 * i)));
    ++programs_;
  });
}

void NorFlash::erase(unsigned first, unsigned last, Time time) {
  busy_bit7_ = dq7;  // erased data read all ones
  erasing_ = true;
  bool any_blocked = false, fails = false;
  for (unsigned b = first; b <= last; ++b) {
    any_blocked |= blocked(b);
    // One failing block in the range fails the whole operation, so a chip erase then erases none.
    fails |= std::find(config_.erase_fail.begin(), config_.erase_fail.end(), b) != config_.erase_fail.end();
  }
  // Applies to a range of one block. A longer range goes ahead and skips its blocked blocks in the
  // step below.
  if (any_blocked && first == last) {
    if (config_.set == NorSet::Intel) {
      status_ |= sr_locked | sr_erase_error;
      mode_ = NorMode::Status;
      // finish() does not run on this path, so the flag is cleared here.
      erasing_ = false;
      return;
    }
    return busy(config_.times.program, false, [] {});  // a protected sector: a brief busy, nothing erased
  }
  busy(time, fails, [this, first, last] {
    for (unsigned b = first; b <= last; ++b) {
      if (blocked(b)) continue;
      for (std::uint32_t i = 0; i < config_.block_bytes(b); ++i) put(config_.block_start(b) + i, 0xFF);
      ++erases_;
    }
  });
}

// The operation ends after `time` (at once for 0, never with the never-ready knob); a
// failing one changes nothing and reports its error.
void NorFlash::busy(Time time, bool fails, std::function<void()> done) {
  // Completes inside the write call, so with a time of 0 software does not see a busy state. The
  // never-ready knob takes precedence and leaves the device busy with no event scheduled.
  if (time == 0 && !config_.never_ready) {
    if (!fails) done();
    return finish(fails);
  }
  mode_ = NorMode::Busy;
  status_ &= ~sr_ready;
  if (config_.never_ready) return;
  event_ = env_.schedule(time, [this, fails, done = std::move(done)] {
    // The array changes before the mode does, so the first read after busy finds the new data.
    if (!fails) done();
    finish(fails);
  });
}

// AMD: back to read-array mode, or DQ5 until a reset; Intel: status mode, an error sticky
// until cleared.
void NorFlash::finish(bool failed) {
  // The error bit is chosen before `erasing_` is updated. The flag outlives a failed erase so that
  // an AMD part still shows DQ3 next to DQ5 until a reset.
  const std::uint8_t error = erasing_ ? sr_erase_error : sr_program_error;
  erasing_ = erasing_ && failed;
  if (config_.set == NorSet::Amd) {
    mode_ = failed ? NorMode::Failed : NorMode::ReadArray;
    return;
  }
  status_ |= sr_ready | (failed ? error : 0);
  mode_ = NorMode::Status;
}

}  // namespace qn48sim
