// A NAND flash on the static-memory bus: command, address and data cycles, a page register,
// a sparse array (erased 0xFF), the ready/busy line and the status register, as parts of the
// small-page (one column cycle) and large-page (two column cycles, 30 to confirm a read)
// families take them. Knobs give factory bad blocks, failing erases and programs, read bit
// flips, write protection and a ready/busy line stuck low. Every operation is logged.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "board/nand_models.h"
#include "core/model.h"

namespace qn48sim {

struct NandBadBlock {
  std::uint32_t block;
  unsigned page = 0;          // 0 or 1: whose spare area holds the marker
  std::uint8_t marker = 0x00;
};

struct NandFailure {
  std::uint32_t at;  // block (erase) or page (program)
  bool always = false;
};

// One bit of what a read loads into the page register, on every read of the page or only
// after it has been read `after_reads` times.
struct NandFlip {
  std::uint32_t page;
  std::uint32_t byte;  // data then spare
  unsigned bit;
  std::uint32_t after_reads = 0;
};

struct NandConfig {
  static constexpr NandId default_id = {0x51, 0x6E, 0x00, 0x00};  // maker 0x51: the simulator's
  NandId id = default_id;
  std::vector<NandBadBlock> bad_blocks;
  std::vector<NandFailure> erase_failures;
  std::vector<NandFailure> program_failures;
  std::vector<NandFlip> flips;
  bool write_protected = false;
  bool stuck_busy = false;
  Time read_time = from_seconds(2e-6);
  Time program_time = from_seconds(10e-6);
  Time erase_time = from_seconds(20e-6);
  Time reset_time = from_seconds(1e-6);
};

struct NandLogEntry {
  enum class Kind {
    Command, Address, Read, Write, Status, Id,  // bus cycles (data counted, merged)
    PastEnd,   // data cycles beyond the page register: 0xFF out, nothing in
    Surplus,   // an address cycle the part does not take
    Ignored,   // a cycle while chip enable is high
    Load, Program, Erase,  // array operations
  };
  enum Result : std::uint8_t { Done, Failed, Protected };
  Kind kind;
  std::uint32_t value = 0;  // command or address byte, status, page or block
  std::uint32_t count = 1;  // data cycles, or repeats of one status value
  bool wide = false;        // 16-bit data cycles
  Result result = Done;
  std::string text() const;  // "cmd 30", "addr C5", "read 2048", "read 1024x16", "status C0", ...
};

class NandFlash {
 public:
  static constexpr std::uint8_t status_fail = 0x01, status_ready = 0x40, status_writable = 0x80;

  NandFlash(Env& env, NandConfig config);
  ~NandFlash();
  // A fresh part of `config`, erased, with nothing logged (before the firmware runs).
  void configure(NandConfig config);
  NandFlash(const NandFlash&) = delete;
  NandFlash& operator=(const NandFlash&) = delete;

  const NandConfig& config() const { return config_; }
  const std::optional<NandGeometry>& geometry() const { return geometry_; }
  bool bus16() const { return geometry_ && geometry_->bus16; }

  // Bus side: one cycle each. Data cycles are 16 bits wide on a 16-bit part; status and
  // identifier come on D0-7.
  void chip_enable(bool selected);
  void command(std::uint8_t byte);
  void address(std::uint8_t byte);
  void write(std::uint16_t value);
  std::uint16_t read();
  // The ready/busy line is low (busy, or stuck).
  bool line_low() const { return busy_ || config_.stuck_busy; }
  void on_line(std::function<void(bool low)> listener) { line_listener_ = std::move(listener); }

  // Contents: data then spare of one page, erased 0xFF where never written.
  std::vector<std::uint8_t> page(std::uint32_t index) const;
  void set_page(std::uint32_t index, const std::vector<std::uint8_t>& bytes);
  // Each page's data then spare area, page after page; false with a reason when it does not fit.
  bool load_image(const std::vector<std::uint8_t>& bytes, std::string* error);
  std::uint32_t reads_of(std::uint32_t page) const;
  // Status reads answer `value` from now on (nothing: the part's own status again).
  void force_status(std::optional<std::uint8_t> value) { forced_status_ = value; }

  const std::vector<NandLogEntry>& log() const { return log_; }
  void clear_log() { log_.clear(); }
  // Each entry once it is complete (the last one when the part goes away).
  void on_log(std::function<void(const NandLogEntry&)> sink) { log_sink_ = std::move(sink); }
  std::uint32_t ignored_cycles() const { return ignored_; }
  std::uint32_t surplus_cycles() const { return surplus_; }
  std::uint32_t past_end_cycles() const { return past_end_; }
  std::uint64_t bus_cycles() const { return bus_cycles_; }

 private:
  enum class Phase { Idle, ReadAddress, RandomAddress, EraseAddress, ProgramAddress, IdAddress };
  enum class Output { None, Page, Status, Id };

  unsigned cycles_needed() const;
  bool require(bool condition, const char* what);
  bool require_geometry(const char* what);
  void addressed();
  std::uint32_t column_bytes() const;
  std::optional<std::uint32_t> row();
  void load(std::uint32_t page);
  void erase(std::uint32_t block);
  void program(std::uint32_t page);
  bool fails(std::vector<NandFailure>& list, std::uint32_t at);
  void set_busy(Time duration);
  std::uint8_t status() const;
  std::uint8_t register_byte();
  void record(NandLogEntry entry);

  Env& env_;
  NandConfig config_;
  std::optional<NandGeometry> geometry_;
  std::unordered_map<std::uint32_t, std::vector<std::uint8_t>> array_;
  std::map<std::uint32_t, std::uint32_t> reads_;
  std::vector<std::uint8_t> register_;
  std::uint32_t pointer_ = 0;
  Phase phase_ = Phase::Idle;
  Output output_ = Output::None;
  bool spare_area_ = false;  // small pages: 50 was the last area command
  std::vector<std::uint8_t> cycles_;
  unsigned id_index_ = 0;
  bool selected_ = false;
  bool busy_ = false;
  bool failed_ = false;
  std::optional<std::uint8_t> forced_status_;
  EventId ready_event_ = 0;
  std::function<void(bool)> line_listener_;
  std::vector<NandLogEntry> log_;
  std::function<void(const NandLogEntry&)> log_sink_;
  std::uint32_t ignored_ = 0, surplus_ = 0, past_end_ = 0;
  std::uint64_t bus_cycles_ = 0;
};

}  // namespace qn48sim
