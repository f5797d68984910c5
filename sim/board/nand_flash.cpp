/*
 * Models a NAND part as a state machine driven one bus cycle at a time. A command sets the phase,
 * which fixes how many address cycles must follow, and the output, which decides what a read
 * returns. Once the address is complete, or a confirm command follows it, a page moves between the
 * array and the page register or a block is erased. The array changes at once; the time this takes
 * is modelled by a busy flag that a scheduled event clears. Cycles that break the sequence raise a
 * fault and are dropped.
 */
#include "board/nand_flash.h"

#include <algorithm>
#include <cstdio>

namespace qn48sim {
namespace {

constexpr std::uint8_t CMD_READ = 0x00, CMD_READ_CONFIRM = 0x30, CMD_RANDOM_OUT = 0x05,
                       CMD_RANDOM_CONFIRM = 0xE0, CMD_READ_SPARE = 0x50, CMD_ERASE = 0x60,
                       CMD_ERASE_CONFIRM = 0xD0, CMD_PROGRAM = 0x80, CMD_PROGRAM_CONFIRM = 0x10,
                       CMD_STATUS = 0x70, CMD_READ_ID = 0x90, CMD_RESET = 0xFF;

std::string hex2(std::uint32_t v) {
  char text[8];
  std::snprintf(text, sizeof text, "%02X", v & 0xFF);
  return text;
}

std::string counted(const char* what, const NandLogEntry& e) {
  return std::string(what) + " " + std::to_string(e.count) + (e.wide ? "x16" : "");
}

std::string outcome(NandLogEntry::Result r) {
  return r == NandLogEntry::Failed ? " failed" : r == NandLogEntry::Protected ? " protected" : "";
}

bool merges(NandLogEntry::Kind k) {
  using K = NandLogEntry::Kind;
  return k == K::Read || k == K::Write || k == K::Id || k == K::PastEnd || k == K::Ignored;
}

}  // namespace

std::string NandLogEntry::text() const {
  switch (kind) {
    case Kind::Command: return "cmd " + hex2(value);
    case Kind::Address: return "addr " + hex2(value);
    case Kind::Read: return counted("read", *this);
    case Kind::Write: return counted("write", *this);
    // Three equal status reads in a row print as "status C0 x3".
    case Kind::Status: return "status " + hex2(value) + (count > 1 ? " x" + std::to_string(count) : "");
    case Kind::Id: return counted("id", *this);
    case Kind::PastEnd: return counted("past-end", *this);
    case Kind::Surplus: return "surplus addr " + hex2(value);
    case Kind::Ignored: return counted("ignored", *this);
    case Kind::Load: return "load page " + std::to_string(value);
    case Kind::Program: return "program page " + std::to_string(value) + outcome(result);
    case Kind::Erase: return "erase block " + std::to_string(value) + outcome(result);
  }
  return "?";
}

NandFlash::NandFlash(Env& env, NandConfig config) : env_(env) { configure(std::move(config)); }

void NandFlash::configure(NandConfig config) {
  // The level is taken before the reset, so the listener is called only if the line really moves,
  // as when a ready part is replaced by one stuck busy.
  const bool was_low = line_low();
  env_.cancel(ready_event_);
  config_ = std::move(config);
  geometry_ = nand_geometry(config_.id);
  array_.clear();
  reads_.clear();
  register_.clear();
  cycles_.clear();
  log_.clear();
  pointer_ = id_index_ = 0;
  phase_ = Phase::Idle;
  output_ = Output::None;
  spare_area_ = busy_ = failed_ = false;
  forced_status_.reset();
  ignored_ = surplus_ = past_end_ = 0;
  bus_cycles_ = 0;
  if (line_listener_ && was_low != line_low()) line_listener_(line_low());
  // Without a known geometry there are no pages to mark, but the part still answers READ ID,
  // status and reset.
  if (!geometry_) return;
  for (const NandBadBlock& bad : config_.bad_blocks) {
    const std::uint32_t index = bad.block * geometry_->pages_per_block + bad.page;
    if (index >= geometry_->pages()) continue;
    std::vector<std::uint8_t> bytes = page(index);
    bytes[geometry_->page_bytes + geometry_->marker_position()] = bad.marker;
    set_page(index, bytes);
  }
}

NandFlash::~NandFlash() {
  if (log_sink_ && !log_.empty()) log_sink_(log_.back());
}

// Folds a cycle into the last entry where kind and width match, so 2048 byte reads make one entry.
// Since the last entry may still grow, the sink gets it only when a different one follows.
void NandFlash::record(NandLogEntry entry) {
  if (!log_.empty()) {
    NandLogEntry& last = log_.back();
    const bool same = last.kind == entry.kind && last.wide == entry.wide;
    if (same && (merges(entry.kind) || (entry.kind == NandLogEntry::Kind::Status && last.value == entry.value))) {
      last.count += entry.count;
      return;
    }
    if (log_sink_) log_sink_(last);
  }
  log_.push_back(entry);
}

// Hands the condition back so that a caller can report and drop a cycle in one expression.
bool NandFlash::require(bool condition, const char* what) {
  if (!condition) env_.fault(std::string("NAND flash: ") + what);
  return condition;
}

bool NandFlash::require_geometry(const char* what) {
  return require(geometry_.has_value(), (std::string(what) + " on a part of unknown geometry").c_str());
}

// Phase, address cycles and page pointer are left alone, so a transfer can pause while deselected
// and resume.
void NandFlash::chip_enable(bool selected) { selected_ = selected; }

void NandFlash::command(std::uint8_t byte) {
  ++bus_cycles_;
  if (!selected_) {
    ++ignored_;
    record({NandLogEntry::Kind::Ignored});
    return;
  }
  record({NandLogEntry::Kind::Command, byte});
  // Status has to work here because polling it is how a host waits, and reset may cut the wait
  // short.
  if (busy_ && byte != CMD_STATUS && byte != CMD_RESET) {
    require(false, ("command " + hex2(byte) + " while busy").c_str());
    return;
  }
  const bool large = geometry_ && geometry_->large_pages();
  const bool complete = cycles_.size() == cycles_needed();
  switch (byte) {
    case CMD_RESET:
      // Reset replaces the pending ready event with its own busy time. An erase or program it
      // interrupts has already changed the array, and that change stays.
      env_.cancel(ready_event_);
      phase_ = Phase::Idle;
      output_ = Output::None;
      spare_area_ = failed_ = false;
      set_busy(config_.reset_time);
      return;
    case CMD_STATUS:
      // The phase is not touched. After polling a load, the host sends 00 alone to select the page
      // output again and reads on without a new load.
      output_ = Output::Status;
      return;
    case CMD_READ_ID:
      phase_ = Phase::IdAddress;
      output_ = Output::None;
      cycles_.clear();
      return;
    case CMD_READ:
    case CMD_READ_SPARE:
      if (!require_geometry("read")) return;
      if (byte == CMD_READ_SPARE && !require(!large, "50 on a large-page part")) return;
      spare_area_ = byte == CMD_READ_SPARE;
      phase_ = Phase::ReadAddress;
      output_ = Output::Page;  // alone, output resumes where the page register stands
      cycles_.clear();
      return;
    case CMD_READ_CONFIRM:
      if (!require(large && phase_ == Phase::ReadAddress && complete, "30 without a complete read address")) return;
      phase_ = Phase::Idle;
      if (auto r = row()) {
        pointer_ = column_bytes();
        load(*r);
      }
      return;
    case CMD_RANDOM_OUT:
      if (!require_geometry("05") || !require(large, "05 on a small-page part")) return;
      phase_ = Phase::RandomAddress;
      cycles_.clear();
      return;
    case CMD_RANDOM_CONFIRM:
      if (!require(phase_ == Phase::RandomAddress && complete, "E0 without a complete column")) return;
      // Only the pointer moves within the register already loaded, so there is no array access and
      // no busy time.
      pointer_ = column_bytes();
      output_ = Output::Page;
      phase_ = Phase::Idle;
      return;
    case CMD_ERASE:
      if (!require_geometry("erase")) return;
      phase_ = Phase::EraseAddress;
      cycles_.clear();
      return;
    case CMD_ERASE_CONFIRM:
      if (!require(phase_ == Phase::EraseAddress && complete, "D0 without a complete block address")) return;
      // row() takes the cycles from the first one on only in the erase phase, so the phase must
      // not go idle before it has run. With 64 pages per block, row 320 is block 5.
      if (auto r = row()) erase(*r / geometry_->pages_per_block);
      phase_ = Phase::Idle;
      return;
    case CMD_PROGRAM:
      if (!require_geometry("program")) return;
      phase_ = Phase::ProgramAddress;
      output_ = Output::None;
      cycles_.clear();
      // Bytes the host does not write stay 0xFF, and the AND in program() then leaves the array's
      // bytes as they are.
      register_.assign(geometry_->raw_page_bytes(), 0xFF);
      return;
    case CMD_PROGRAM_CONFIRM:
      if (!require(phase_ == Phase::ProgramAddress && complete, "10 without a complete program address")) return;
      if (auto r = row()) program(*r);
      phase_ = Phase::Idle;
      return;
    default:
      require(false, ("unknown command " + hex2(byte)).c_str());
  }
}

unsigned NandFlash::cycles_needed() const {
  // Tested before the geometry, so that a part with an unknown identifier can still be asked for
  // it.
  if (phase_ == Phase::IdAddress) return 1;
  if (!geometry_) return 0;
  switch (phase_) {
    case Phase::ReadAddress:
    case Phase::ProgramAddress: return geometry_->column_cycles() + geometry_->row_cycles();
    case Phase::RandomAddress: return geometry_->column_cycles();
    case Phase::EraseAddress: return geometry_->row_cycles();
    default: return 0;
  }
}

void NandFlash::address(std::uint8_t byte) {
  ++bus_cycles_;
  if (!selected_) {
    ++ignored_;
    record({NandLogEntry::Kind::Ignored});
    return;
  }
  if (!require(phase_ != Phase::Idle, "address cycle without a command")) return;
  if (cycles_.size() >= cycles_needed()) {  // also while a read it completed is loading
    ++surplus_;
    record({NandLogEntry::Kind::Surplus, byte});
    return;
  }
  if (!require(!busy_, "address cycle while busy")) return;
  record({NandLogEntry::Kind::Address, byte});
  cycles_.push_back(byte);
  if (cycles_.size() == cycles_needed()) addressed();
}

// Runs once, on the last address cycle of a phase. A small-page read starts loading here since it
// has no confirm command; erase and random output wait for theirs.
void NandFlash::addressed() {
  switch (phase_) {
    case Phase::IdAddress:
      if (!require(cycles_[0] == 0, "READ ID address other than 00")) return;
      output_ = Output::Id;
      id_index_ = 0;
      return;
    case Phase::ReadAddress:
      if (geometry_->large_pages()) return;  // 30 loads
      if (auto r = row()) {
        pointer_ = column_bytes();
        load(*r);
      }
      return;
    case Phase::ProgramAddress:
      if (row()) pointer_ = column_bytes();
      return;
    default:
      return;
  }
}

// Column cycles come low byte first: 0x10 then 0x08 is 0x0810, byte 2064. On a 16-bit part 0x0400
// is word 1024, so byte 2048. On a small page with 512 data bytes, column 5 after command 50 is
// byte 517.
std::uint32_t NandFlash::column_bytes() const {
  std::uint32_t column = 0;
  const unsigned n = phase_ == Phase::EraseAddress ? 0 : geometry_->column_cycles();
  for (unsigned i = 0; i < n; i++) column |= std::uint32_t{cycles_[i]} << (8 * i);
  if (geometry_->bus16) column *= 2;  // columns count words
  if (!geometry_->large_pages() && spare_area_) column += geometry_->page_bytes;
  return column;
}

// The row is what follows the column cycles, low byte first: 00 00 41 01 with two column cycles is
// row 0x0141, page 321. A row past the end faults and gives nothing, so callers skip the
// operation.
std::optional<std::uint32_t> NandFlash::row() {
  const unsigned first = phase_ == Phase::EraseAddress ? 0 : geometry_->column_cycles();
  std::uint32_t r = 0;
  for (unsigned i = first; i < cycles_.size(); i++) r |= std::uint32_t{cycles_[i]} << (8 * (i - first));
  if (!require(r < geometry_->pages(), ("row " + std::to_string(r) + " beyond the last page").c_str()))
    return std::nullopt;
  return r;
}

// Flips are applied to the register copy, never to the array, so the stored data stays intact. The
// count includes this read: with after_reads 2, the first two loads are clean and the third,
// counted as 3, is inverted. Two identical flips cancel out.
void NandFlash::load(std::uint32_t index) {
  register_ = page(index);
  const std::uint32_t count = ++reads_[index];
  for (const NandFlip& f : config_.flips)
    if (f.page == index && count > f.after_reads && f.byte < register_.size())
      register_[f.byte] ^= static_cast<std::uint8_t>(1u << (f.bit & 7));
  record({NandLogEntry::Kind::Load, index});
  set_busy(config_.read_time);
}

bool NandFlash::fails(std::vector<NandFailure>& list, std::uint32_t at) {
  auto it = std::find_if(list.begin(), list.end(), [at](const NandFailure& f) { return f.at == at; });
  if (it == list.end()) return false;
  // A one-time failure is used up by removing it from the configuration, so the retry succeeds.
  // Listing the same place twice makes it fail twice.
  if (!it->always) list.erase(it);
  return true;
}

void NandFlash::erase(std::uint32_t block) {
  NandLogEntry entry{NandLogEntry::Kind::Erase, block};
  // Protection is tested first, so a protected erase does not use up a pending failure. It also
  // leaves the part ready and the fail bit clear.
  if (config_.write_protected) {
    entry.result = NandLogEntry::Protected;
  } else if (fails(config_.erase_failures, block)) {
    entry.result = NandLogEntry::Failed;
  } else {
    // A page missing from the array reads as 0xFF, so erasing is just removal; a bad-block marker
    // goes with it. A failed erase leaves the old contents.
    for (std::uint32_t p = 0; p < geometry_->pages_per_block; p++) array_.erase(block * geometry_->pages_per_block + p);
  }
  failed_ = entry.result == NandLogEntry::Failed;
  record(entry);
  if (entry.result != NandLogEntry::Protected) set_busy(config_.erase_time);
}

// Programming clears bits only: the array takes the AND of its bytes and the register.
void NandFlash::program(std::uint32_t index) {
  NandLogEntry entry{NandLogEntry::Kind::Program, index};
  if (config_.write_protected) {
    entry.result = NandLogEntry::Protected;
  } else if (fails(config_.program_failures, index)) {
    entry.result = NandLogEntry::Failed;
  } else {
    std::vector<std::uint8_t> bytes = page(index);
    // 0xF0 in the array and 0x3C in the register leave 0x30. The sizes agree because command 80
    // sized the register to a raw page.
    for (std::size_t i = 0; i < bytes.size(); i++) bytes[i] &= register_[i];
    set_page(index, bytes);
  }
  failed_ = entry.result == NandLogEntry::Failed;
  record(entry);
  if (entry.result != NandLogEntry::Protected) set_busy(config_.program_time);
}

// Cancelling the earlier event keeps it from ending the new busy time too soon. The listener is
// told of line changes, not busy changes, so a part stuck busy makes no edges here or in the
// event.
void NandFlash::set_busy(Time duration) {
  const bool before = line_low();
  busy_ = true;
  env_.cancel(ready_event_);
  ready_event_ = env_.schedule(duration, [this] {
    const bool was = line_low();
    busy_ = false;
    if (line_listener_ && was != line_low()) line_listener_(line_low());
  });
  if (line_listener_ && before != line_low()) line_listener_(line_low());
}

std::uint8_t NandFlash::status() const {
  if (forced_status_) return *forced_status_;
  // Ready and writable give 0xC0, a failed operation 0xC1, and busy 0x80. A stuck ready/busy line
  // does not show here: the ready bit follows the busy flag alone.
  return static_cast<std::uint8_t>((config_.write_protected ? 0 : status_writable) | (busy_ ? 0 : status_ready) |
                                   (failed_ ? status_fail : 0));
}

void NandFlash::write(std::uint16_t value) {
  ++bus_cycles_;
  if (!selected_) {
    ++ignored_;
    record({NandLogEntry::Kind::Ignored});
    return;
  }
  if (!require(!busy_, "data written while busy") ||
      !require(phase_ == Phase::ProgramAddress && cycles_.size() == cycles_needed(), "data written outside a program"))
    return;
  const unsigned width = bus16() ? 2 : 1;
  // The whole cycle must fit. One that does not is counted and dropped, leaving the pointer where
  // it is.
  if (pointer_ + width > register_.size()) {
    ++past_end_;
    record({NandLogEntry::Kind::PastEnd, 0, 1, bus16()});
    return;
  }
  for (unsigned i = 0; i < width; i++) register_[pointer_++] = static_cast<std::uint8_t>(value >> (8 * i));
  record({NandLogEntry::Kind::Write, 0, 1, bus16()});
}

std::uint16_t NandFlash::read() {
  ++bus_cycles_;
  if (!selected_) {
    ++ignored_;
    record({NandLogEntry::Kind::Ignored});
    return 0xFFFF;
  }
  switch (output_) {
    case Output::Status:
      record({NandLogEntry::Kind::Status, status()});
      return status();
    case Output::Id:
      // The identifier comes one byte per read whatever the bus width; after its last byte, reads
      // give 0xFF until READ ID is sent again.
      if (id_index_ < config_.id.size()) {
        record({NandLogEntry::Kind::Id});
        return config_.id[id_index_++];
      }
      ++past_end_;
      record({NandLogEntry::Kind::PastEnd});
      return 0xFF;
    case Output::Page:
      break;
    case Output::None:
      require(false, "data read with no output selected");
      return 0xFFFF;
  }
  // With no address cycle since 00, the register can be read as it stands. Once an address has
  // begun, a small-page part needs all its cycles, while a large-page part needs 30, which takes
  // it out of this phase.
  const bool addressing = phase_ == Phase::ReadAddress && !cycles_.empty();
  if (!require(!busy_, "data read while busy") ||
      !require(!addressing || (cycles_.size() == cycles_needed() && !geometry_->large_pages()),
               "data read before the read was confirmed"))
    return 0xFFFF;
  const unsigned width = bus16() ? 2 : 1;
  if (pointer_ + width > register_.size()) {
    ++past_end_;
    record({NandLogEntry::Kind::PastEnd, 0, 1, bus16()});
    return 0xFFFF;
  }
  std::uint16_t value = 0;
  // The lower byte address goes on the low data lines: 0x34 followed by 0x12 reads as 0x1234.
  for (unsigned i = 0; i < width; i++) value = static_cast<std::uint16_t>(value | register_[pointer_++] << (8 * i));
  record({NandLogEntry::Kind::Read, 0, 1, bus16()});
  return value;
}

// Returns a copy, so callers change the array only through set_page(). With unknown geometry the
// copy is empty.
std::vector<std::uint8_t> NandFlash::page(std::uint32_t index) const {
  auto it = array_.find(index);
  if (it != array_.end()) return it->second;
  return std::vector<std::uint8_t>(geometry_ ? geometry_->raw_page_bytes() : 0, 0xFF);
}

void NandFlash::set_page(std::uint32_t index, const std::vector<std::uint8_t>& bytes) {
  if (!geometry_ || index >= geometry_->pages()) return;
  // Short input is filled up with 0xFF and long input is cut, so a stored page has the full raw
  // size.
  std::vector<std::uint8_t> stored(geometry_->raw_page_bytes(), 0xFF);
  std::copy_n(bytes.begin(), std::min(bytes.size(), stored.size()), stored.begin());
  // Blank pages are removed instead of stored, which keeps the array sparse and reads the same.
  if (std::all_of(stored.begin(), stored.end(), [](std::uint8_t b) { return b == 0xFF; }))
    array_.erase(index);
  else
    array_[index] = std::move(stored);
}

bool NandFlash::load_image(const std::vector<std::uint8_t>& bytes, std::string* error) {
  if (!geometry_) {
    *error = "the part's geometry is unknown";
    return false;
  }
  // The size must match exactly, data and spare included: 65536 pages of 2048 + 64 bytes need
  // 138412032. The product is formed in 64 bits so that it cannot wrap. On failure the reason is
  // written through the error pointer, which must not be null.
  const std::uint64_t expected = std::uint64_t{geometry_->pages()} * geometry_->raw_page_bytes();
  if (bytes.size() != expected) {
    *error = std::to_string(bytes.size()) + " bytes, the part holds " + std::to_string(expected) + " (" +
             std::to_string(geometry_->pages()) + " pages of " + std::to_string(geometry_->page_bytes) + " + " +
             std::to_string(geometry_->spare_bytes) + " bytes)";
    return false;
  }
  const std::uint32_t size = geometry_->raw_page_bytes();
  // Each page is replaced whole, so markers set from the configuration give way to the image's own
  // spare bytes.
  for (std::uint32_t p = 0; p < geometry_->pages(); p++)
    set_page(p, std::vector<std::uint8_t>(bytes.begin() + std::uint64_t{p} * size, bytes.begin() + std::uint64_t{p + 1} * size));
  return true;
}

// Counts loads into the page register, not data cycles; a page not loaded since the last configure
// gives 0.
std::uint32_t NandFlash::reads_of(std::uint32_t index) const {
  auto it = reads_.find(index);
  return it == reads_.end() ? 0 : it->second;
}

}  // namespace qn48sim
