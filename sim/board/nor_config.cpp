/*
 * Parses the one-line NOR setting into a NorConfig and answers questions about its block layout.
 * The text is split at commas; command set, width and map come first, and the remaining items are
 * knobs applied from left to right. Helpers return false with a message in `error`, and the parser
 * then gives up with no configuration. The layout methods walk the regions in address order,
 * taking off the size or block count of each region passed.
 */
#include "board/nor_config.h"

#include <cerrno>
#include <cstdlib>

namespace qn48sim {
namespace {

constexpr unsigned most_regions = 4;
constexpr std::uint32_t most_blocks = 0x10000;  // Y + 1 in the CFI descriptor

// Empty pieces are kept, so \"a,,b\" gives three parts and an empty text gives one empty part.
// Callers can therefore rely on at least one element.
std::vector<std::string> split(const std::string& text, char separator) {
  std::vector<std::string> parts;
  std::size_t at = 0;
  for (;;) {
    std::size_t end = text.find(separator, at);
    parts.push_back(text.substr(at, end == std::string::npos ? std::string::npos : end - at));
    if (end == std::string::npos) return parts;
    at = end + 1;
  }
}

bool number(const std::string& text, std::uint32_t& out) {
  // strtoull would accept a sign and negate the value, so a leading one is refused here, as is an
  // empty text, which it would turn into 0.
  if (text.empty() || text[0] == '-' || text[0] == '+') return false;
  char* end = nullptr;
  errno = 0;
  // Base 0 takes decimal, 0x for hexadecimal and a leading 0 for octal: \"010\" is 8. Trailing
  // characters, overflow and values above 32 bits are refused, and `out` is then left alone.
  unsigned long long v = std::strtoull(text.c_str(), &end, 0);
  if (*end || errno || v > 0xFFFFFFFFull) return false;
  out = static_cast<std::uint32_t>(v);
  return true;
}

// "256", "8K", "1M"
bool bytes(std::string text, std::uint32_t& out) {
  std::uint32_t unit = 1;
  if (!text.empty() && (text.back() == 'K' || text.back() == 'M')) {
    unit = text.back() == 'K' ? 1024 : 1024 * 1024;
    text.pop_back();
  }
  // The limit is checked before multiplying. \"8K\" gives 8192, while \"4096M\" exceeds the limit
  // of 4095 for M and is refused instead of wrapping to 0.
  return number(text, out) && out <= 0xFFFFFFFFu / unit && (out *= unit, true);
}

bool parse_map(const std::string& text, std::vector<NorRegion>& regions, std::string& error) {
  // A fresh NorConfig already holds a default map, which the parsed regions must replace and not
  // extend.
  regions.clear();
  for (const std::string& part : split(text, '+')) {
    std::size_t x = part.find('x');
    NorRegion r{};
    if (x == std::string::npos || !number(part.substr(0, x), r.blocks) || !bytes(part.substr(x + 1), r.block_bytes)) {
      error = "'" + part + "' is not COUNTxSIZE (a size such as 256, 8K or 64K)";
      return false;
    }
    if (r.blocks == 0 || r.blocks > most_blocks) {
      error = "'" + part + "': 1 to 65536 blocks in a region";
      return false;
    }
    if (r.block_bytes != 128 && (r.block_bytes == 0 || r.block_bytes % 256 || r.block_bytes / 256 > 0xFFFF)) {
      error = "'" + part + "': a block is 128 bytes or a multiple of 256 up to 16 MiB";
      return false;
    }
    regions.push_back(r);
  }
  if (regions.size() > most_regions) {
    error = "at most 4 erase regions";
    return false;
  }
  std::uint64_t total = 0;
  // Summed in 64 bits because four large regions can pass 4 GiB. Once the check below has held,
  // the layout methods can work in 32 bits.
  for (const NorRegion& r : regions) total += std::uint64_t{r.blocks} * r.block_bytes;
  // A power of two has no bits in common with itself less one. 8x8K+7x64K is 65536 + 458752 =
  // 524288 and passes. The rule also makes the device repeat a whole number of times in the
  // window.
  if (total > nor_window || (total & (total - 1))) {
    error = "the map '" + text + "' totals " + std::to_string(total) + " bytes, not a power of two up to 8 MiB";
    return false;
  }
  return true;
}

// "B" or "B-B", inside the device.
bool blocks(const std::string& text, const NorConfig& c, std::vector<unsigned>& out, std::string& error) {
  std::size_t dash = text.find('-');
  std::uint32_t first = 0, last = 0;
  bool ok = dash == std::string::npos ? number(text, first) && (last = first, true)
                                      : number(text.substr(0, dash), first) && number(text.substr(dash + 1), last);
  // Bounding `last` here lets the device code use the listed blocks as indexes unchecked. A
  // missing end, as in \"3-\", fails as an empty number.
  if (!ok || first > last || last >= c.blocks()) {
    error = "'" + text + "' is not a block or range of blocks below " + std::to_string(c.blocks());
    return false;
  }
  // Appends, so a repeated knob adds blocks: \"erase-fail=3,erase-fail=5-6\" lists 3, 5 and 6.
  for (std::uint32_t b = first; b <= last; ++b) out.push_back(b);
  return true;
}

// Walks a chain whose conditions include the value's validity, so a known name with a bad value
// falls through to the same error as an unknown one. So does a lock knob on an AMD part. Only the
// first '=' splits the item; an image name may contain more, but no comma.
bool knob(const std::string& item, NorConfig& c, std::string& error) {
  std::size_t eq = item.find('=');
  std::string name = item.substr(0, eq), value = eq == std::string::npos ? "" : item.substr(eq + 1);
  bool flag = eq == std::string::npos;
  std::uint32_t n = 0;
  if (name == "image" && !flag && !value.empty()) c.image = value;
  else if (name == "timing" && value == "datasheet") c.times = nor_datasheet_times;
  else if (name == "timing" && value == "fast") c.times = nor_fast_times;
  else if (name == "timing" && value == "instant") c.times = nor_instant_times;
  else if (name == "program-fail" && number(value, n) && n < c.size()) c.program_fail = n;
  else if (name == "erase-fail" && !flag) return blocks(value, c, c.erase_fail, error);
  else if (name == "lock" && !flag && c.set == NorSet::Intel) return blocks(value, c, c.locked, error);
  else if (name == "lock-fixed" && !flag && c.set == NorSet::Intel) return blocks(value, c, c.lock_fixed, error);
  else if (name == "protect" && !flag && c.set == NorSet::Amd) return blocks(value, c, c.protect, error);
  else if (name == "never-ready" && flag) c.never_ready = true;
  else if (name == "no-cfi" && flag) c.no_cfi = true;
  else if (name == "command-set" && number(value, n) && n <= 0xFFFF) c.primary_code = static_cast<std::uint16_t>(n);
  else {
    error = "unknown or bad knob '" + item + "'";
    return false;
  }
  return true;
}

}  // namespace

std::uint32_t NorConfig::size() const {
  std::uint32_t total = 0;
  for (const NorRegion& r : regions) total += r.blocks * r.block_bytes;
  return total;
}

unsigned NorConfig::blocks() const {
  unsigned n = 0;
  for (const NorRegion& r : regions) n += r.blocks;
  return n;
}

// With the default map, offset 0x12000 lies 0x2000 past the 64 KiB first region, hence in block 8.
// An offset at or past the end yields the block count, which is not a valid block.
unsigned NorConfig::block_of(std::uint32_t offset) const {
  unsigned first = 0;
  for (const NorRegion& r : regions) {
    std::uint32_t span = r.blocks * r.block_bytes;
    if (offset < span) return first + offset / r.block_bytes;
    offset -= span;
    first += r.blocks;
  }
  return first;
}

// In the default map block 9 is the second of the 64 KiB blocks and starts at 0x10000 + 0x10000 =
// 0x20000. The block count itself gives the device size.
std::uint32_t NorConfig::block_start(unsigned block) const {
  std::uint32_t at = 0;
  for (const NorRegion& r : regions) {
    if (block < r.blocks) return at + block * r.block_bytes;
    at += r.blocks * r.block_bytes;
    block -= r.blocks;
  }
  return at;
}

std::uint32_t NorConfig::block_bytes(unsigned block) const {
  for (const NorRegion& r : regions) {
    if (block < r.blocks) return r.block_bytes;
    block -= r.blocks;
  }
  return 0;
}

std::optional<NorConfig> parse_nor_config(const std::string& text, std::string& error) {
  NorConfig c;
  // An absent device is a valid setting, so it returns a configuration with `present` false and
  // not an empty optional.
  if (text == "none") {
    c.present = false;
    return c;
  }
  std::vector<std::string> items = split(text, ',');
  if (items.size() < 3) {
    error = "'" + text + "' is not SET,WIDTH,MAP[,image=FILE][,knob...] or none";
    return std::nullopt;
  }
  if (items[0] == "amd") c.set = NorSet::Amd;
  else if (items[0] == "intel") c.set = NorSet::Intel;
  else {
    error = "unknown command set '" + items[0] + "' (amd or intel)";
    return std::nullopt;
  }
  if (items[1] == "8" || items[1] == "16" || items[1] == "32") c.width = static_cast<unsigned>(std::stoul(items[1]));
  else {
    error = "width '" + items[1] + "' is not 8, 16 or 32";
    return std::nullopt;
  }
  if (!parse_map(items[2], c.regions, error)) return std::nullopt;
  if (c.size() < 4096) {
    error = "the map '" + items[2] + "' totals less than 4 KiB";
    return std::nullopt;
  }
  // Knobs come last because their checks need the set, the block count and the size settled above.
  for (std::size_t i = 3; i < items.size(); ++i)
    if (!knob(items[i], c, error)) return std::nullopt;
  return c;
}

}  // namespace qn48sim
