// What the two serial flash models share: contents, busy times, the faults a test can
// inject, and the text of the --spi-flash option that configures them.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/model.h"
#include "core/spi_port.h"

namespace qn48sim {

enum class FlashTiming { Fast, Datasheet };

// Busy times of one part, typical (datasheet) values.
struct FlashTimes {
  Time program;       // page program (paged flash: erase and program)
  Time erase;         // page erase (paged), chip erase (JEDEC)
  Time status_write;  // JEDEC status-register write
};

struct SpiFlashConfig {
  std::string part;          // a part name of the paged or the JEDEC table
  std::string image;         // contents file, empty for all 0xFF
  FlashTiming timing = FlashTiming::Fast;
  // Faults to inject.
  struct Byte {
    std::uint32_t address;
    std::uint8_t value;
  };
  std::vector<Byte> no_erase;  // an erase leaves `value` in the byte instead of 0xFF
  std::vector<Byte> stuck;     // the bits of `value` always read 1
  bool busy_forever = false;   // the first program or erase never ends
  std::optional<std::uint8_t> density;       // paged: status density code (bits 5-2)
  std::optional<std::uint32_t> error_at;     // JEDEC: the page program over this byte fails
  std::uint8_t protect = 0;                  // JEDEC: status bits 2-3 at power-on
  enum class Lock { Off, On, Fixed } lock = Lock::Off;  // JEDEC: status bit 7 at power-on
};

// Parses "TYPE[,image=FILE][,timing=fast|datasheet][,noerase=ADDR:VALUE][,stuck=ADDR:BITS]
// [,busy=forever][,density=CODE][,error=ADDR][,protect=BITS][,lock[=fixed]]"; nothing,
// with `error` set to one line, when malformed or naming an unknown part.
std::optional<SpiFlashConfig> parse_spi_flash(std::string_view text, std::string& error);

class SpiFlash : public SpiDevice {
 public:
  SpiFlash(Env& env, const SpiFlashConfig& config, std::uint32_t capacity, FlashTimes datasheet);

  const std::string& part() const { return part_; }
  std::vector<std::uint8_t>& contents() { return contents_; }
  const std::vector<std::uint8_t>& contents() const { return contents_; }
  bool busy(Time at) const { return at < busy_until_; }
  // Replaces the contents from a file of at most the capacity (the rest stays 0xFF) or
  // saves them whole; false with `error` set to one line.
  bool load(const std::string& path, std::string& error);
  bool save(const std::string& path, std::string& error) const;

  void select(Time at) override;
  std::optional<std::uint8_t> exchange(std::uint8_t mosi, Time at) override;
  void deselect(Time at) override;

 protected:
  // The bytes of the session so far, opcode first; `at` is the time of the newest.
  virtual std::optional<std::uint8_t> answer(const std::vector<std::uint8_t>& in, Time at) = 0;
  virtual void finish(const std::vector<std::uint8_t>& in, Time at) = 0;

  void erase(std::uint32_t from, std::uint32_t count);
  // Programming clears bits only; stuck bits stay 1.
  void program(std::uint32_t address, std::uint8_t value);
  std::uint8_t read(std::uint32_t address) const;
  void start_busy(Time at, Time duration);
  Time busy_until() const { return busy_until_; }
  const FlashTimes& times() const { return times_; }
  const SpiFlashConfig& config() const { return config_; }
  Env& env;

 private:
  std::uint8_t stuck_bits(std::uint32_t address) const;

  SpiFlashConfig config_;
  std::string part_;
  std::vector<std::uint8_t> contents_;
  FlashTimes times_;
  Time busy_until_ = 0;
  bool ever_busy_ = false;
  bool selected_ = false;
  std::vector<std::uint8_t> session_;
};

// The model of the part `config` names, contents loaded from its image; nothing, with
// `error` set, for an unknown part or an unreadable image.
std::unique_ptr<SpiFlash> make_spi_flash(Env& env, const SpiFlashConfig& config, std::string& error);

}  // namespace qn48sim
