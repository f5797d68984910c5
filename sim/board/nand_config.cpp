/*
 * Parses the command-line description of a NAND part into a configuration and an image name. The
 * text is cut at commas; the first item must be the identifier, and each later one is handed to a
 * knob parser that fills one field or appends to one list. The small parsers return false on
 * malformed text, and the top level turns that into an error message naming the item.
 */
#include "board/nand_config.h"

#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <vector>

namespace qn48sim {
namespace {

// Empty parts are kept, and empty text gives one empty part, so the result has at least one
// element and callers can index part 0 unchecked. "a,,b" gives "a", "" and "b".
std::vector<std::string> split(std::string_view text, char separator) {
  std::vector<std::string> parts;
  std::size_t at = 0;
  while (true) {
    const std::size_t end = text.find(separator, at);
    parts.emplace_back(text.substr(at, end == std::string_view::npos ? std::string_view::npos : end - at));
    if (end == std::string_view::npos) return parts;
    at = end + 1;
  }
}

// Base 0 lets the prefix choose: "0x10" is 16 and "010" is 8. strtoull wraps a negative number
// instead of refusing it, hence the test for a minus sign; errno is cleared first because a
// success leaves an old value standing.
bool number(const std::string& text, std::uint32_t& out, int base = 0) {
  if (text.empty() || text[0] == '-') return false;
  char* end = nullptr;
  errno = 0;
  const unsigned long long v = std::strtoull(text.c_str(), &end, base);
  if (*end || errno || v > 0xFFFFFFFFull) return false;
  out = static_cast<std::uint32_t>(v);
  return true;
}

bool byte(const std::string& text, std::uint8_t& out) {
  std::uint32_t v = 0;
  if (text.size() != 2 || !number(text, v, 16)) return false;
  out = static_cast<std::uint8_t>(v);
  return true;
}

bool parse_id(const std::string& text, NandId& id) {
  std::vector<std::string> bytes = split(text, ':');
  // "ECDA1015" has no colon and comes back as one part; cut into EC, DA, 10 and 15 it passes the
  // same digit check as the colon form.
  if (bytes.size() == 1 && text.size() == 8) bytes = {text.substr(0, 2), text.substr(2, 2), text.substr(4, 2), text.substr(6, 2)};
  if (bytes.size() != 4) return false;
  for (unsigned i = 0; i < 4; i++)
    if (!byte(bytes[i], id[i])) return false;
  return true;
}

bool microseconds(const std::string& text, Time& out) {
  char* end = nullptr;
  errno = 0;
  const double us = std::strtod(text.c_str(), &end);
  // strtod also accepts "nan" and "inf", which are refused here. The upper limit is 1000 seconds.
  if (text.empty() || *end || errno || !std::isfinite(us) || us < 0 || us > 1e9) return false;
  out = from_seconds(us * 1e-6);
  return true;
}

// "N" or "N:always".
bool failure(const std::string& text, std::vector<NandFailure>& list) {
  const std::vector<std::string> parts = split(text, ':');
  NandFailure f{};
  if (parts.size() > 2 || !number(parts[0], f.at) || (parts.size() == 2 && parts[1] != "always")) return false;
  f.always = parts.size() == 2;
  list.push_back(f);
  return true;
}

bool bad_block(const std::string& text, std::vector<NandBadBlock>& list) {
  const std::vector<std::string> parts = split(text, ':');
  NandBadBlock b{};
  std::uint32_t page = 0;
  if (parts.size() > 3 || !number(parts[0], b.block)) return false;
  if (parts.size() >= 2 && (!number(parts[1], page) || page > 1)) return false;
  if (parts.size() == 3 && !byte(parts[2], b.marker)) return false;
  b.page = page;
  list.push_back(b);
  return true;
}

bool flip(const std::string& text, std::vector<NandFlip>& list) {
  std::string where = text;
  NandFlip f{};
  const std::size_t at = text.find('@');
  // "100:5:3@2" gives page 100, byte 5, bit 3 and after_reads 2, so the bit reads inverted from
  // the third read of the page on. Without "@" the count stays 0 and the first read is already
  // affected.
  if (at != std::string::npos) {
    if (!number(text.substr(at + 1), f.after_reads)) return false;
    where = text.substr(0, at);
  }
  const std::vector<std::string> parts = split(where, ':');
  std::uint32_t bit = 0;
  if (parts.size() != 3 || !number(parts[0], f.page) || !number(parts[1], f.byte) || !number(parts[2], bit) || bit > 7)
    return false;
  f.bit = bit;
  list.push_back(f);
  return true;
}

bool knob(const std::string& item, NandSetup& setup) {
  NandConfig& c = setup.config;
  const std::size_t eq = item.find('=');
  const std::string name = item.substr(0, eq), value = eq == std::string::npos ? "" : item.substr(eq + 1);
  const bool has_value = eq != std::string::npos;
  // Flags take no value: "protect=1" skips this branch, matches no name below and is refused.
  if (!has_value) {
    bool* flag = name == "protect" ? &c.write_protected : name == "stuck-busy" ? &c.stuck_busy : nullptr;
    if (flag) *flag = true;
    return flag != nullptr;
  }
  if (name == "image") {
    setup.image = value;
    return !value.empty();
  }
  if (name == "bad") return bad_block(value, c.bad_blocks);
  if (name == "erase-fail") return failure(value, c.erase_failures);
  if (name == "program-fail") return failure(value, c.program_failures);
  if (name == "flip") return flip(value, c.flips);
  if (name == "tr") return microseconds(value, c.read_time);
  if (name == "tprog") return microseconds(value, c.program_time);
  if (name == "tbers") return microseconds(value, c.erase_time);
  return false;
}

}  // namespace

std::optional<NandSetup> parse_nand_setup(std::string_view text, std::string& error) {
  const std::vector<std::string> items = split(text, ',');
  NandSetup setup;
  if (!parse_id(items[0], setup.config.id)) {
    error = "'" + items[0] + "' is not four READ ID bytes in hex (e.g. ECDA1015 or EC:DA:10:15)";
    return std::nullopt;
  }
  // Parsing stops at the first bad item. Repeated list knobs add up, while a repeated time or
  // image replaces the earlier one.
  for (std::size_t i = 1; i < items.size(); i++) {
    if (!knob(items[i], setup)) {
      error = "unknown or malformed NAND knob '" + items[i] + "'";
      return std::nullopt;
    }
  }
  return setup;
}

}  // namespace qn48sim
