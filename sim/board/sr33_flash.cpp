/*
 * Decodes the commands of the JEDEC flash on top of the shared session handling. Reads are
 * answered byte by byte while the session runs; writes act only when it ends, and only if the
 * write-enable latch is still set. Busy and latch are deadlines compared with the current time, so
 * no event has to clear them. The first byte of a session decides whether a busy device ignores
 * all of it.
 */
#include "board/sr33_flash.h"

#include <algorithm>
#include <array>
#include <limits>

namespace qn48sim {

namespace {

// Rows 1 to 4 carry the project's own maker code 0x7A.
constexpr std::array<Sr33Part, 20> parts = {{
    {"SR33FA", 0x14407A, 1048576},  {"SR33FB", 0x15407A, 2097152},  {"SR33FC", 0x15417A, 2097152},
    {"SR33FD", 0x17407A, 8388608},  {"M25P05", 0x102020, 65536},    {"M25P10", 0x112020, 131072},
    {"M25P20", 0x122020, 262144},   {"M25P40", 0x132020, 524288},   {"M25P80", 0x142020, 1048576},
    {"M25P16", 0x152020, 2097152},  {"M25P32", 0x162020, 4194304},  {"M25P64", 0x172020, 8388608},
    {"W25X10", 0x1130EF, 131072},   {"W25X20", 0x1230EF, 262144},   {"W25X40", 0x1330EF, 524288},
    {"W25X80", 0x1430EF, 1048576},  {"MX25L512", 0x1020C2, 65536},  {"MX25L3205", 0x1620C2, 4194304},
    {"MX25L6405", 0x1720C2, 8388608}, {"SST25VF512", 0x0048BF, 65536},
}};

constexpr Time forever = std::numeric_limits<Time>::max();

// Typical times of such parts: page program 1.4 ms, status write 5 ms, chip erase about
// 6.5 s per MiB and at least 1 s.
FlashTimes datasheet(std::uint32_t size) {
  // 65536 bytes would give about 0.4 s and are raised to 1 s; 8388608 bytes give 52 s.
  const double erase = std::max(1.0, 6.5 * size / 1048576.0);
  return {from_seconds(1.4e-3), from_seconds(erase), from_seconds(5e-3)};
}

}  // namespace

std::span<const Sr33Part> sr33_parts() { return parts; }

const Sr33Part* find_sr33_part(std::string_view name) {
  for (const Sr33Part& p : parts)
    if (name == p.name) return &p;
  return nullptr;
}

Sr33Flash::Sr33Flash(Env& env, const SpiFlashConfig& config, const Sr33Part& part)
    : SpiFlash(env, config, part.size, datasheet(part.size)), part_(part) {
  status_ = config.protect;
  if (config.lock != SpiFlashConfig::Lock::Off) status_ |= LOCK;
}

std::uint8_t Sr33Flash::status(Time at) const {
  std::uint8_t s = status_;
  if (busy(at)) s |= BUSY;
  if (wel_until_ && at < *wel_until_) s |= WEL;
  return s;
}

std::uint32_t Sr33Flash::address(const std::vector<std::uint8_t>& in) const {
  // Needs at least four bytes in the session; callers check that first. Addresses beyond the part
  // wrap around.
  return (std::uint32_t{in[1]} << 16 | std::uint32_t{in[2]} << 8 | in[3]) % part_.size;
}

bool Sr33Flash::is_protected(std::uint32_t address) const {
  // For 65536 bytes, bp 1 protects from 49152 up, bp 2 from 32768 and bp 3 from 0.
  const unsigned bp = (status_ & PROTECT) >> 2;  // upper quarter, half, or all
  if (bp == 0) return false;
  return address >= part_.size - (part_.size >> (3 - bp));
}

std::optional<std::uint8_t> Sr33Flash::answer(const std::vector<std::uint8_t>& in, Time at) {
  const std::size_t n = in.size();
  const std::uint8_t opcode = in[0];
  if (n == 1) {
    // Decided once, at the opcode: a session begun while busy stays ignored even if the operation
    // ends during it.
    ignored_ = busy(at) && opcode != READ_STATUS;
    return std::nullopt;
  }
  if (ignored_) return std::nullopt;
  switch (opcode) {
    case READ_STATUS:
      return status(at);
    case READ_ID:
      if (n > 4) return std::nullopt;
      // The second session byte returns bits 7-0, so id 0x102020 goes out as 20 20 10.
      return static_cast<std::uint8_t>(part_.id >> (8 * (n - 2)));
    case READ:
      if (n <= 4) return std::nullopt;
      // The fifth session byte returns the addressed byte, and each further one the next address.
      return read(address(in) + static_cast<std::uint32_t>(n - 5));
    default:
      return std::nullopt;
  }
}

void Sr33Flash::finish(const std::vector<std::uint8_t>& in, Time at) {
  const std::uint8_t opcode = in[0];
  const bool ignored = ignored_;
  ignored_ = false;
  if (ignored) return;
  if (opcode == WRITE_ENABLE) {
    if (in.size() == 1) wel_until_ = forever;
    return;
  }
  const bool writes = opcode == WRITE_STATUS || opcode == PAGE_PROGRAM || opcode == CHIP_ERASE;
  if (!writes || !(wel_until_ && at < *wel_until_)) return;
  // The latch test is strict, so setting the deadline to now clears it at once. A command refused
  // below, for protection or wrong length, therefore still uses it up.
  wel_until_ = at;  // consumed; a write that starts keeps it until it ends
  if (opcode == WRITE_STATUS && in.size() >= 2) {
    write_status(in[1]);
    begin_write(at, times().status_write);
  } else if (opcode == PAGE_PROGRAM && in.size() >= 4 && !is_protected(address(in))) {
    page_program(in);
    begin_write(at, times().program);
  } else if (opcode == CHIP_ERASE && in.size() == 1 && (status_ & PROTECT) == 0) {
    status_ &= static_cast<std::uint8_t>(~ERROR);
    erase(0, part_.size);
    begin_write(at, times().erase);
  }
}

void Sr33Flash::write_status(std::uint8_t value) {
  // A locked register keeps its protection bits. With On this write only removes the lock, so the
  // next one takes effect; with Fixed the lock stays. Either way finish() starts the busy time.
  if (status_ & LOCK) {
    if (config().lock != SpiFlashConfig::Lock::Fixed) status_ &= static_cast<std::uint8_t>(~LOCK);
    return;
  }
  status_ = static_cast<std::uint8_t>((status_ & ERROR) | (value & (PROTECT | LOCK)));
}

void Sr33Flash::page_program(const std::vector<std::uint8_t>& in) {
  const std::uint32_t start = address(in);
  const std::uint32_t page = start - start % page_size;
  status_ &= static_cast<std::uint8_t>(~ERROR);
  for (std::size_t i = 4; i < in.size(); ++i) {
    // The offset wraps within the page: three bytes from 0x1FE go to 0x1FE, 0x1FF and 0x100.
    const std::uint32_t at = page + (start + static_cast<std::uint32_t>(i - 4)) % page_size;
    if (config().error_at == at) {
      // The failing byte gets the complement of its data, stored directly so that bits can also
      // rise, which program() would not allow.
      contents()[at] = static_cast<std::uint8_t>(~in[i]);
      status_ |= ERROR;
    } else {
      program(at, in[i]);
    }
  }
}

void Sr33Flash::begin_write(Time at, Time duration) {
  // Must run first, because the latch deadline copies the busy end it sets, even an endless one.
  start_busy(at, duration);
  wel_until_ = busy_until();
}

}  // namespace qn48sim
