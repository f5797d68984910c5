/*
 * Turns the command-line texts for the two-wire bus into set-up steps of a run. The EEPROM text is
 * split at commas and parsed at once, so that a bad one is refused while the options are read. The
 * result is applied later by a step on s.setup, since the board is reached only through the
 * Simulation that the step receives. The log option also leaves its work, opening the file
 * included, to such a step.
 */
#include "cli/twi_options.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <memory>

#include "chip/twi.h"

namespace qn48sim::cli {

namespace {

constexpr std::uint8_t eeprom_address = 0x50;

// `*end` must be the end of the text, so "12k" is refused. A leading minus is refused because
// strtoull would accept it and wrap the value round; errno catches numbers beyond 64 bits, for
// which strtoull returns its maximum.
bool number(const std::string& text, std::uint64_t& out) {
  char* end = nullptr;
  errno = 0;
  out = std::strtoull(text.c_str(), &end, 0);
  return !text.empty() && text[0] != '-' && !*end && !errno;
}

bool setting(const std::string& item, EepromConfig& c, std::string& error) {
  const std::size_t eq = item.find('=');
  const std::string key = item.substr(0, eq), value = eq == std::string::npos ? "" : item.substr(eq + 1);
  std::uint64_t n = 0;
  auto numeric = [&](std::uint64_t limit) {
    if (number(value, n) && n <= limit) return true;
    error = "EEPROM " + key + " '" + value + "' is not a number up to " + std::to_string(limit);
    return false;
  };
  if (eq == std::string::npos) {
    if (key == "protect") c.write_protected = true;
    else if (key == "nack-data") c.nack_data = true;
    else if (key == "hold-clock") c.hold_clock = true;
    else {
      error = "unknown EEPROM setting '" + item + "'";
      return false;
    }
    return true;
  }
  if (key == "size" || key == "page") {
    if (!numeric(0xFFFFFFFF)) return false;
    (key == "size" ? c.size : c.page) = static_cast<std::uint32_t>(n);
  } else if (key == "cycle") {
    if (!numeric(60000)) return false;
    c.write_cycle = from_seconds(static_cast<double>(n) / 1000);
  } else if (key == "flip") {
    // "0x10:3" gives address 16 and bit 3. Without a colon, substr() takes the whole value as the
    // address and bit stays 0.
    const std::size_t colon = value.find(':');
    std::uint64_t bit = 0;
    if (!number(value.substr(0, colon), n) || n > 0xFFFFFFFF ||
        (colon != std::string::npos && (!number(value.substr(colon + 1), bit) || bit > 7))) {
      error = "EEPROM flip '" + value + "' is not ADDRESS[:BIT]";
      return false;
    }
    c.flip = EepromConfig::Flip{static_cast<std::uint32_t>(n), static_cast<unsigned>(bit)};
  } else if (key == "image") {
    std::ifstream in(value, std::ios::binary);
    if (!in) {
      error = "cannot read EEPROM image '" + value + "'";
      return false;
    }
    c.image.assign(std::istreambuf_iterator<char>(in), {});
  } else {
    error = "unknown EEPROM setting '" + key + "'";
    return false;
  }
  return true;
}

}  // namespace

bool parse_eeprom(const std::string& argument, EepromSetting& out, std::string& error) {
  out = {};
  if (argument == "absent") {
    out.absent = true;
    return true;
  }
  std::size_t at = 0;
  // With `<=`, an empty argument or the nothing after a trailing comma still reaches setting() as
  // an empty item, which is refused. "size=256,protect" has items at 0 and 9; then at is 17, past
  // the length of 16.
  while (at <= argument.size()) {
    std::size_t end = argument.find(',', at);
    if (end == std::string::npos) end = argument.size();
    if (!setting(argument.substr(at, end - at), out.config, error)) return false;
    at = end + 1;
  }
  error = check(out.config);
  return error.empty();
}

bool eeprom(Settings& s, const std::string& argument, std::string& error) {
  EepromSetting setting;
  if (!parse_eeprom(argument, setting, error)) return false;
  s.setup.push_back([setting](Simulation& sim, std::string& error) {
    Twi* twi = sim.machine().find<Twi>("twi");
    Eeprom* part = sim.machine().find<Eeprom>("eeprom");
    if (!twi || !part) {
      error = "the board has no EEPROM on a two-wire bus";
      return false;
    }
    if (setting.absent) twi->bus().detach(eeprom_address);
    else part->configure(setting.config);
    return true;
  });
  return true;
}

bool twi_log(Settings& s, const std::string& argument, std::string&) {
  s.setup.push_back([argument](Simulation& sim, std::string& error) {
    Twi* twi = sim.machine().find<Twi>("twi");
    // A shared_ptr calls its deleter for a null pointer too, hence the test before fclose(). The
    // event callback holds a copy, which keeps the file open as long as the callback exists.
    std::shared_ptr<std::FILE> file(std::fopen(argument.c_str(), "w"), [](std::FILE* f) {
      if (f) std::fclose(f);
    });
    if (!twi || !file) {
      error = twi ? "cannot create '" + argument + "'" : "the board has no two-wire bus";
      return false;
    }
    twi->bus().on_event([file](const TwoWireEvent& e) { std::fprintf(file.get(), "%s\n", format_event(e).c_str()); });
    return true;
  });
  return true;
}

}  // namespace qn48sim::cli
