// An SD or MMC card in a slot of the card interface: the identification and transfer
// commands of the SD and MMC protocols with their responses and states, card status with
// CURRENT_STATE and READY_FOR_DATA, open-ended multiple-block reads and writes until
// CMD12, busy while a written block is programmed, bus width and block length. Contents
// come from a raw image or live in host memory holding only the written blocks
// (unwritten blocks read 0xE5). Knobs make it misbehave as faulty cards do; a command log
// records what crossed the bus.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "board/sd_registers.h"
#include "core/card_port.h"
#include "core/model.h"

namespace qn48sim {

enum class SdCardType { Sdv1, Sdv2, Sdhc, Mmc };

struct SdCardConfig {
  SdCardType type = SdCardType::Sdhc;
  std::uint32_t c_size = 1;
  unsigned read_bl_len = 9;
  unsigned c_size_mult = 0;
  std::string image;  // raw contents, empty: host memory
  Time program_time = from_seconds(100e-6);  // busy after each written block
  // Knobs.
  bool wrong_echo = false;                        // CMD8 echoes another check pattern
  bool never_ready = false;                       // ACMD41 / CMD1 report power-up busy for ever
  std::optional<unsigned> no_answer;              // the k-th command (from 1) gets no answer
  std::optional<unsigned> response_crc;           // the k-th command's response has a bad CRC
  std::optional<std::uint64_t> data_crc;          // block b is sent with a bad CRC
  bool no_read_data = false;                      // a read command's data never comes
  bool lost_writes = false;                       // written blocks are acknowledged, not stored
  bool busy_forever = false;                      // the first written block is programmed for ever
  std::optional<std::uint64_t> out_of_range;      // block b: OUT_OF_RANGE, no data
};

// "TYPE[,csize=N][,read_bl_len=N][,c_size_mult=N][,image=FILE][,knob...]" with TYPE sdv1,
// sdv2, sdhc or mmc; TYPE alone takes a 1 MiB card. Nothing, with a one-line `error`,
// for a malformed text or fields no card of the type can have. "none" is no card (an
// empty optional inside).
struct SdCardSetting {
  std::optional<SdCardConfig> card;
};
std::optional<SdCardSetting> parse_sd_card(std::string_view text, std::string& error);

struct SdLogEntry {
  enum class Kind { Init, Command, Read, Write };
  Time time;
  Kind kind;
  unsigned command = 0;  // index
  bool app = false;      // after CMD55
  std::uint32_t argument = 0;
  std::optional<CardResponse> response{};
  std::uint64_t block = 0;   // data: the card's block number
  bool bad = false;          // data: CRC error (read) or negative CRC status (write)
  double clock_hz = 0;
  unsigned width = 1;        // the interface's data lines
};
// "0.001234567 CMD8 0x000001AA -> 0x000001AA 400290 Hz 4-bit", "... READ block 10 ...": the
// clock in whole hertz.
std::string format_sd_log(const SdLogEntry& e);

class SdCard : public CardDevice {
 public:
  // Card states, as CURRENT_STATE shows them.
  enum class State { Idle = 0, Ready = 1, Ident = 2, Stby = 3, Tran = 4, Data = 5, Rcv = 6, Prg = 7, Inactive = 15 };
  // Card status bits.
  static constexpr std::uint32_t OUT_OF_RANGE = 1u << 31, ADDRESS_ERROR = 1u << 30, BLOCK_LEN_ERROR = 1u << 29;
  static constexpr std::uint32_t COM_CRC_ERROR = 1u << 23, ILLEGAL_COMMAND = 1u << 22;
  static constexpr std::uint32_t READY_FOR_DATA = 1u << 8, APP_CMD = 1u << 5;
  static constexpr std::uint16_t sd_rca = 0x4D2B;  // the relative address an SD card picks
  static constexpr std::uint8_t unwritten = 0xE5;
  static constexpr std::uint32_t block_bytes = 512;

  SdCard(Env& env, SdCardConfig config);

  // CardDevice
  void init_sequence(const CardBus& bus, Time at) override;
  std::optional<CardResponse> command(unsigned index, std::uint32_t argument, const CardBus& bus, Time at) override;
  bool sends(Time at) override;
  CardBlock read_block(const CardBus& bus, Time at) override;
  bool receives(Time at) override;
  bool write_block(const std::vector<std::uint8_t>& data, const CardBus& bus, Time at) override;
  Time busy_until() const override { return busy_until_; }

  // For tests and the front end.
  const SdCardConfig& config() const { return config_; }
  std::uint64_t capacity() const { return capacity_; }
  std::uint64_t blocks() const { return capacity_ / block_bytes; }
  std::vector<std::uint8_t> block(std::uint64_t index) const;
  void set_block(std::uint64_t index, const std::vector<std::uint8_t>& data);
  // Every block, as an image file holds them.
  std::vector<std::uint8_t> image() const;
  // Loads an image of at most the capacity; false with `error` set.
  bool load(const std::vector<std::uint8_t>& bytes, std::string& error);
  // The configured image file read, and kept to be written back at exit; false with
  // `error` set to one line.
  bool open_image(std::string& error);
  State state(Time at);
  unsigned bus_width() const { return width_; }
  const sd::Register128& csd() const { return csd_; }
  const std::vector<SdLogEntry>& log() const { return log_; }
  void on_log(std::function<void(const SdLogEntry&)> fn) { log_listener_ = std::move(fn); }
  const std::vector<std::string>& warnings() const { return warnings_; }
  void on_warning(std::function<void(const std::string&)> fn) { warn_ = std::move(fn); }

 private:
  bool sd() const { return config_.type != SdCardType::Mmc; }
  bool high_capacity() const { return config_.type == SdCardType::Sdhc; }
  std::optional<CardResponse> answer(unsigned index, std::uint32_t argument, Time at, bool app);
  std::optional<CardResponse> r1(State was);
  CardResponse r1b_status(std::uint32_t status) const;
  std::optional<CardResponse> ocr(std::uint32_t argument, bool hcs_capable);
  std::optional<CardResponse> illegal();
  std::optional<CardResponse> start_transfer(std::uint32_t argument, State to, State was);
  std::uint32_t status_bits(State was) const;
  bool addressed(std::uint32_t argument) const { return (argument >> 16) == rca_; }
  void check_clock(const CardBus& bus);
  void record(SdLogEntry entry);

  Env& env_;
  SdCardConfig config_;
  std::uint64_t capacity_;
  sd::Register128 csd_, cid_;
  std::unordered_map<std::uint64_t, std::vector<std::uint8_t>> blocks_;
  State state_ = State::Idle;
  std::uint16_t rca_ = 0;
  bool app_ = false;
  bool if_cond_ = false;      // CMD8 received since CMD0
  unsigned op_cond_polls_ = 0;
  std::uint32_t errors_ = 0;  // status error bits, cleared once reported
  unsigned width_ = 1;
  std::uint32_t block_length_ = block_bytes;
  std::uint64_t next_block_ = 0;  // of the open transfer
  Time busy_until_ = 0;
  bool ever_busy_ = false;
  unsigned commands_ = 0;
  bool warned_identification_ = false, warned_transfer_ = false;
  std::vector<SdLogEntry> log_;
  std::function<void(const SdLogEntry&)> log_listener_;
  std::vector<std::string> warnings_;
  std::function<void(const std::string&)> warn_;
};

}  // namespace qn48sim
