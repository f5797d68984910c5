/*
 * Holds the memory, timing and injected faults that both flash models rest on, and builds a model
 * from its option text. The parser checks each item's form first, then whether the knobs suit the
 * part's family, and the factory checks fault addresses once the capacity is known. On the bus,
 * select() opens a session, each exchange() appends a byte and asks the derived model for a reply,
 * and deselect() hands over the whole session so that commands can take effect. Derived models
 * change the contents through erase() and program(), which apply the fault lists.
 */
#include "board/spi_flash.h"

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <limits>

#include "board/pg61_flash.h"
#include "board/sr33_flash.h"

namespace qn48sim {

namespace {

// The fast profile: about a hundredth of the datasheet's times.
constexpr unsigned fast_divisor = 100;
// busy() compares with a strict less-than, so it holds for each time below this maximum.
constexpr Time forever = std::numeric_limits<Time>::max();

// Base 0 accepts decimal, 0x hex and leading-zero octal, so "010" is 8. The copy supplies the
// terminator strtoull needs. A minus sign is refused explicitly because strtoull would negate the
// value instead of failing; overflow gives the largest value and fails the range test.
std::optional<std::uint32_t> parse_number(std::string_view text) {
  std::string copy(text);
  char* end = nullptr;
  const unsigned long long v = std::strtoull(copy.c_str(), &end, 0);
  if (copy.empty() || copy[0] == '-' || end != copy.c_str() + copy.size() || v > 0xFFFFFFFFull)
    return std::nullopt;
  return static_cast<std::uint32_t>(v);
}

std::optional<std::uint8_t> parse_byte(std::string_view text) {
  auto v = parse_number(text);
  if (!v || *v > 0xFF) return std::nullopt;
  return static_cast<std::uint8_t>(*v);
}

// "ADDR:VALUE".
std::optional<SpiFlashConfig::Byte> parse_address_byte(std::string_view text) {
  // Splits at the first colon; a second one stays in the value part and makes parse_byte() fail.
  const std::size_t colon = text.find(':');
  if (colon == std::string_view::npos) return std::nullopt;
  auto address = parse_number(text.substr(0, colon));
  auto value = parse_byte(text.substr(colon + 1));
  if (!address || !value) return std::nullopt;
  return SpiFlashConfig::Byte{*address, *value};
}

// Applies one "key=value" or "key" item; false when it is not a knob with a valid value.
bool apply_knob(SpiFlashConfig& c, std::string_view key, std::optional<std::string_view> value) {
  auto has = [&](std::string_view v) { return value && *value == v; };
  if (key == "image" && value && !value->empty()) {
    c.image = std::string(*value);
  } else if (key == "timing" && (has("fast") || has("datasheet"))) {
    c.timing = has("fast") ? FlashTiming::Fast : FlashTiming::Datasheet;
  } else if ((key == "noerase" || key == "stuck") && value) {
    // Repeated noerase and stuck items add up, whereas for the single-valued knobs the last item
    // wins.
    auto byte = parse_address_byte(*value);
    if (!byte) return false;
    (key == "noerase" ? c.no_erase : c.stuck).push_back(*byte);
  } else if (key == "busy" && has("forever")) {
    c.busy_forever = true;
  } else if (key == "density" && value) {
    auto code = parse_byte(*value);
    // Only bits 5-2 may be set: 0x2C passes, 0x40 is refused.
    if (!code || (*code & ~0x3Cu) != 0) return false;
    c.density = code;
  } else if (key == "error" && value) {
    c.error_at = parse_number(*value);
    return c.error_at.has_value();
  } else if (key == "protect" && value) {
    auto bits = parse_byte(*value);
    if (!bits || (*bits & ~Sr33Flash::PROTECT) != 0) return false;
    c.protect = *bits;
  } else if (key == "lock" && (!value || has("fixed"))) {
    // A bare "lock" selects On and "lock=fixed" selects Fixed; another value falls through to the
    // refusal.
    c.lock = value ? SpiFlashConfig::Lock::Fixed : SpiFlashConfig::Lock::On;
  } else {
    return false;
  }
  return true;
}

// protect=0 equals the default, so it goes unnoticed here and is accepted for a paged part.
bool jedec_only(const SpiFlashConfig& c) {
  return c.error_at || c.protect != 0 || c.lock != SpiFlashConfig::Lock::Off;
}

}  // namespace

std::optional<SpiFlashConfig> parse_spi_flash(std::string_view text, std::string& error) {
  SpiFlashConfig config;
  const std::size_t comma = text.find(',');
  config.part = std::string(text.substr(0, comma));
  const bool paged = find_pg61_part(config.part) != nullptr;
  if (!paged && find_sr33_part(config.part) == nullptr) {
    error = "unknown part '" + config.part + "' (a PG61Q part such as PG61QA, or a JEDEC part such as M25P05)";
    return std::nullopt;
  }
  std::string_view rest = comma == std::string_view::npos ? std::string_view() : text.substr(comma + 1);
  // Entered only when a comma follows the part name. "M25P05," therefore yields one empty item,
  // which apply_knob() refuses.
  while (comma != std::string_view::npos) {
    const std::size_t next = rest.find(',');
    const std::string_view item = rest.substr(0, next);
    const std::size_t eq = item.find('=');
    const std::string_view key = item.substr(0, eq);
    // Only the first '=' separates key from value, so an image path may contain '=' but not a
    // comma.
    const auto value = eq == std::string_view::npos ? std::nullopt : std::optional(item.substr(eq + 1));
    if (!apply_knob(config, key, value)) {
      error = "bad item '" + std::string(item) + "'";
      return std::nullopt;
    }
    if (next == std::string_view::npos) break;
    rest = rest.substr(next + 1);
  }
  if (paged && jedec_only(config)) {
    error = "error, protect and lock apply to JEDEC parts only";
    return std::nullopt;
  }
  if (!paged && config.density) {
    error = "density applies to PG61Q parts only";
    return std::nullopt;
  }
  return config;
}

SpiFlash::SpiFlash(Env& env, const SpiFlashConfig& config, std::uint32_t capacity, FlashTimes datasheet)
    : env(env), config_(config), part_(config.part), contents_(capacity, 0xFF), times_(datasheet) {
  // The fast profile turns a 1.4 ms page program into 14 us.
  if (config.timing == FlashTiming::Fast) {
    times_ = {datasheet.program / fast_divisor, datasheet.erase / fast_divisor,
              datasheet.status_write / fast_divisor};
  }
  for (auto& b : config_.stuck)
    if (b.address < capacity) contents_[b.address] |= b.value;
}

bool SpiFlash::load(const std::string& path, std::string& error) {
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    error = "spi flash: cannot read image '" + path + "'";
    return false;
  }
  std::vector<std::uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // The size is checked before copying, so a refused image leaves the contents untouched.
  if (in.bad() || bytes.size() > contents_.size()) {
    error = "spi flash: image '" + path + "' holds " + std::to_string(bytes.size()) + " bytes, more than the " +
            std::to_string(contents_.size()) + " of " + part_;
    return false;
  }
  std::copy(bytes.begin(), bytes.end(), contents_.begin());
  // The image may hold zeros where bits are stuck, so they are set again after the copy.
  for (auto& b : config_.stuck)
    if (b.address < contents_.size()) contents_[b.address] |= b.value;
  return true;
}

bool SpiFlash::save(const std::string& path, std::string& error) const {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(contents_.data()), static_cast<std::streamsize>(contents_.size()));
  // Closing flushes the buffered data, so the test below also catches errors that appear only
  // then.
  out.close();
  if (!out) {
    error = "spi flash: cannot write image '" + path + "'";
    return false;
  }
  return true;
}

void SpiFlash::select(Time) {
  if (selected_) env.fault(part_ + ": selected twice");
  selected_ = true;
  session_.clear();
}

std::optional<std::uint8_t> SpiFlash::exchange(std::uint8_t mosi, Time at) {
  if (!selected_) {
    env.fault(part_ + ": byte clocked while not selected");
    return std::nullopt;
  }
  // Appending first means answer() sees at least one byte and can read the opcode at index 0.
  session_.push_back(mosi);
  return answer(session_, at);
}

// A session without bytes never reaches finish(), which may thus rely on an opcode; a repeated
// deselect does nothing.
void SpiFlash::deselect(Time at) {
  if (!selected_) return;
  selected_ = false;
  if (!session_.empty()) finish(session_, at);
}

std::uint8_t SpiFlash::stuck_bits(std::uint32_t address) const {
  std::uint8_t bits = 0;
  for (auto& b : config_.stuck)
    if (b.address == address) bits |= b.value;
  return bits;
}

// The stuck pass must come last so that it wins over no_erase: a byte with noerase value 0x00 and
// stuck bits 0x01 ends as 0x01. Testing address >= from first keeps the unsigned subtraction from
// wrapping. The caller must keep the range within the capacity, as fill_n checks nothing.
void SpiFlash::erase(std::uint32_t from, std::uint32_t count) {
  std::fill_n(contents_.begin() + from, count, std::uint8_t{0xFF});
  for (auto& b : config_.no_erase)
    if (b.address >= from && b.address - from < count) contents_[b.address] = b.value;
  for (auto& b : config_.stuck)
    if (b.address >= from && b.address - from < count) contents_[b.address] |= b.value;
}

// Example: 0xF0 programmed with 0x3C gives 0x30, and stuck bits 0x01 make it 0x31. The address is
// not wrapped here, unlike in read(), so callers must pass one below the capacity.
void SpiFlash::program(std::uint32_t address, std::uint8_t value) {
  contents_[address] = static_cast<std::uint8_t>((contents_[address] & value) | stuck_bits(address));
}

// Reading past the end wraps: address 65536 of a 65536-byte part returns byte 0.
std::uint8_t SpiFlash::read(std::uint32_t address) const { return contents_[address % contents_.size()]; }

void SpiFlash::start_busy(Time at, Time duration) {
  // With busy_forever the first call ignores its duration. Whichever operation calls first counts,
  // including a JEDEC status write; ever_busy_ gives later calls their normal time.
  busy_until_ = config_.busy_forever && !ever_busy_ ? forever : at + duration;
  ever_busy_ = true;
}

std::unique_ptr<SpiFlash> make_spi_flash(Env& env, const SpiFlashConfig& config, std::string& error) {
  std::unique_ptr<SpiFlash> flash;
  if (const Pg61Part* p = find_pg61_part(config.part)) {
    flash = std::make_unique<Pg61Flash>(env, config, *p);
  } else if (const Sr33Part* s = find_sr33_part(config.part)) {
    flash = std::make_unique<Sr33Flash>(env, config, *s);
  } else {
    error = "spi flash: unknown part '" + config.part + "'";
    return nullptr;
  }
  // The capacity is known only from the built model, so fault addresses are checked here, before
  // the image is loaded. For 65536 bytes, 65535 is the last one accepted. An early return destroys
  // the model, so the caller gets either a complete one or null.
  const std::uint32_t capacity = static_cast<std::uint32_t>(flash->contents().size());
  std::vector<std::uint32_t> addresses;
  for (auto& b : config.no_erase) addresses.push_back(b.address);
  for (auto& b : config.stuck) addresses.push_back(b.address);
  if (config.error_at) addresses.push_back(*config.error_at);
  for (std::uint32_t a : addresses) {
    if (a >= capacity) {
      error = "spi flash: address " + std::to_string(a) + " lies beyond the " + std::to_string(capacity) +
              " bytes of " + config.part;
      return nullptr;
    }
  }
  if (!config.image.empty() && !flash->load(config.image, error)) return nullptr;
  return flash;
}

}  // namespace qn48sim
