/*
 * Models an SD or MMC card as a state machine driven by the card interface's commands and data
 * blocks, with faults that a settings string can switch on. command() counts, answers and logs
 * each command; CMD18 or CMD25 sets next_block_ and the state, after which sends() and
 * read_block(), or receives() and write_block(), move the data until CMD12. Errors gather in
 * errors_ and go out in a later response, which clears them. Contents are kept sparsely in
 * blocks_. Time-driven changes take effect when state() is next called, not through events.
 */
#include "board/sd_card.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>

#include "core/board_config.h"

namespace qn48sim {

namespace {

// OCR_CCS and HCS are the same bit in opposite directions: the host sets HCS in the argument to
// say it handles high capacity, the card sets OCR_CCS in its answer to say it has it.
constexpr std::uint32_t OCR_VOLTAGES = 0x00FF8000, OCR_CCS = 1u << 30, OCR_READY = 1u << 31;
constexpr std::uint32_t HCS = 1u << 30;
constexpr unsigned ready_after_polls = 2;  // power-up reported done from the second inquiry on
constexpr Time stop_busy = from_seconds(10e-6);  // CMD12 of a write: the card's busy at least this long
constexpr double identification_hz = 400e3, sd_hz = 25e6, mmc_hz = 20e6;

// Base 0 accepts decimal, 0x hexadecimal and octal, so "010" is 8. errno is cleared first because
// strtoull sets it on overflow but does not reset it. A leading minus is refused since strtoull
// would wrap it to a large positive value.
bool number(const std::string& text, std::uint64_t& out) {
  char* end = nullptr;
  errno = 0;
  out = std::strtoull(text.c_str(), &end, 0);
  return !text.empty() && text[0] != '-' && !*end && !errno;
}

std::optional<SdCardType> type_named(const std::string& name) {
  if (name == "sdv1") return SdCardType::Sdv1;
  if (name == "sdv2") return SdCardType::Sdv2;
  if (name == "sdhc") return SdCardType::Sdhc;
  if (name == "mmc") return SdCardType::Mmc;
  return std::nullopt;
}

// Applies one item of the settings string to `c`: a bare word is a switch, key=value carries a
// number, a file name or "forever". On false, `error` says why, and the caller drops the whole
// configuration.
bool setting(const std::string& item, SdCardConfig& c, bool& c_size_given, std::string& error) {
  const std::size_t eq = item.find('=');
  const std::string key = item.substr(0, eq), value = eq == std::string::npos ? "" : item.substr(eq + 1);
  std::uint64_t n = 0;
  // Values over 32 bits count as not numeric, so the cast to v below loses nothing.
  const bool numeric = eq != std::string::npos && number(value, n) && n <= 0xFFFFFFFF;
  auto needs_number = [&] {
    if (!numeric) error = "SD card " + key + " '" + value + "' is not a number";
    return numeric;
  };
  if (eq == std::string::npos) {
    if (key == "bad-echo") c.wrong_echo = true;
    else if (key == "never-ready") c.never_ready = true;
    else if (key == "no-data") c.no_read_data = true;
    else if (key == "lost-writes") c.lost_writes = true;
    else {
      error = "unknown SD card setting '" + item + "'";
      return false;
    }
    return true;
  }
  // The image and busy keys come before needs_number(), as their values are text.
  if (key == "image") {
    c.image = value;
    return !value.empty() || (error = "SD card image needs a file name", false);
  }
  if (key == "busy") {
    if (value != "forever") error = "SD card busy '" + value + "': only busy=forever";
    c.busy_forever = value == "forever";
    return c.busy_forever;
  }
  if (!needs_number()) return false;
  const auto v = static_cast<std::uint32_t>(n);
  if (key == "csize") c.c_size = v, c_size_given = true;
  else if (key == "read_bl_len") c.read_bl_len = v;
  else if (key == "c_size_mult") c.c_size_mult = v;
  else if (key == "no-answer" && v > 0) c.no_answer = v;
  else if (key == "response-crc" && v > 0) c.response_crc = v;
  else if (key == "data-crc") c.data_crc = v;
  else if (key == "out-of-range") c.out_of_range = v;
  else {
    // A zero for these two falls through to here because their tests ask for v > 0; command()
    // increments its counter before comparing, so the first command is number 1.
    error = key == "no-answer" || key == "response-crc" ? "SD card " + key + " counts commands from 1"
                                                         : "unknown SD card setting '" + key + "'";
    return false;
  }
  return true;
}

// Returns an empty string for a valid geometry. It runs after all items are read, because the
// limits depend on the type and on several settings together.
std::string check(const SdCardConfig& c) {
  if (c.type == SdCardType::Sdhc) {
    if (c.c_size > 0x3FFFFF) return "SD card csize " + std::to_string(c.c_size) + " is over 22 bits";
    if (c.read_bl_len != 9) return "a high-capacity card has read_bl_len 9";
    if (c.c_size_mult != 0) return "a high-capacity card has no c_size_mult";
    return "";
  }
  if (c.c_size > 0xFFF) return "SD card csize " + std::to_string(c.c_size) + " is over 12 bits";
  if (c.read_bl_len < 9 || c.read_bl_len > 11) return "SD card read_bl_len is 9, 10 or 11";
  if (c.c_size_mult > 7) return "SD card c_size_mult is 0 to 7";
  return "";
}

sd::CsdFields csd_fields(const SdCardConfig& c) {
  const bool mmc = c.type == SdCardType::Mmc;
  return {.structure = c.type == SdCardType::Sdhc ? 1u : 0u,
          .c_size = c.c_size,
          .read_bl_len = c.read_bl_len,
          .c_size_mult = c.c_size_mult,
          .tran_speed = static_cast<std::uint8_t>(mmc ? 0x2A : 0x32),
          .mmc = mmc};
}

CardResponse short_response(std::uint32_t word) {
  CardResponse r;
  r.words[0] = word;
  return r;
}

}  // namespace

// No value means a bad string, with `error` set; "none" is a valid setting that holds no card.
std::optional<SdCardSetting> parse_sd_card(std::string_view text, std::string& error) {
  if (text == "none") return SdCardSetting{};
  std::vector<std::string> items;
  std::size_t at = 0;
  // The <= gives even an empty text one empty item, so items[0] exists. It also turns a trailing
  // comma, as in "sdhc,", into an empty item, which setting() refuses as unknown.
  while (at <= text.size()) {
    std::size_t end = std::min(text.find(',', at), text.size());
    items.emplace_back(text.substr(at, end - at));
    at = end + 1;
  }
  SdCardConfig c;
  const auto type = type_named(items[0]);
  if (!type) {
    error = "unknown SD card type '" + items[0] + "' (sdv1, sdv2, sdhc, mmc or none)";
    return std::nullopt;
  }
  c.type = *type;
  bool c_size_given = false;
  for (std::size_t i = 1; i < items.size(); ++i)
    if (!setting(items[i], c, c_size_given, error)) return std::nullopt;
  // A csize given by the user has to survive, hence the flag. With read_bl_len 9 and c_size_mult 0
  // the standard CSD formula gives (511 + 1) * 4 * 512 bytes.
  if (!c_size_given && c.type != SdCardType::Sdhc) c.c_size = 511;  // 1 MiB
  error = check(c);
  if (!error.empty()) return std::nullopt;
  return SdCardSetting{c};
}

// Builds one line from time, event, clock and bus width, such as "0.001000000 CMD8 0x000001AA ->
// 0x000001AA 400000 Hz 1-bit". Answers to an operating-condition inquiry show "(CRC mismatch)" as
// a matter of course, since ocr() sets that flag on them.
std::string format_sd_log(const SdLogEntry& e) {
  char text[160];
  const char* kind = e.kind == SdLogEntry::Kind::Read ? "READ" : "WRITE";
  std::string line;
  std::snprintf(text, sizeof text, "%.9f ", to_seconds(e.time));
  line = text;
  switch (e.kind) {
    case SdLogEntry::Kind::Init: line += "INIT"; break;
    case SdLogEntry::Kind::Command:
      std::snprintf(text, sizeof text, "%sCMD%u 0x%08X", e.app ? "A" : "", e.command, e.argument);
      line += text;
      if (e.command == 0 && !e.app) {
        // GO_IDLE_STATE has no response
      } else if (!e.response) {
        line += " no answer";
      } else if (e.response->kind == CardResponseKind::Long) {
        std::snprintf(text, sizeof text, " -> 0x%08X%08X%08X%08X", e.response->words[0], e.response->words[1],
                      e.response->words[2], e.response->words[3]);
        line += text;
      } else {
        std::snprintf(text, sizeof text, " -> 0x%08X%s", e.response->words[0],
                      e.response->crc_error ? " (CRC mismatch)" : "");
        line += text;
      }
      break;
    default:
      std::snprintf(text, sizeof text, "%s block %llu%s", kind, static_cast<unsigned long long>(e.block),
                    e.bad ? (e.kind == SdLogEntry::Kind::Read ? " (bad CRC)" : " (rejected)") : "");
      line += text;
      break;
  }
  std::snprintf(text, sizeof text, " %llu Hz %u-bit", static_cast<unsigned long long>(e.clock_hz), e.width);
  return line + text;
}

// The initializers of capacity_, csd_ and cid_ read config_, not the moved-from parameter, so
// config_ must stay declared before them. Capacity and CSD come from the same fields and therefore
// agree.
SdCard::SdCard(Env& env, SdCardConfig config)
    : env_(env), config_(std::move(config)), capacity_(sd::capacity(csd_fields(config_))),
      csd_(sd::csd(csd_fields(config_))), cid_(sd::cid(config_.type == SdCardType::Mmc)) {}

// A block that was not written or loaded has no entry and reads as 512 bytes of `unwritten`.
std::vector<std::uint8_t> SdCard::block(std::uint64_t index) const {
  auto it = blocks_.find(index);
  return it != blocks_.end() ? it->second : std::vector<std::uint8_t>(block_bytes, unwritten);
}

// Stores exactly block_bytes whatever the size of `data`: a short block is padded with
// `unwritten`, a long one cut. block() and image() rely on that length.
void SdCard::set_block(std::uint64_t index, const std::vector<std::uint8_t>& data) {
  std::vector<std::uint8_t> b(block_bytes, unwritten);
  std::copy_n(data.begin(), std::min<std::size_t>(data.size(), block_bytes), b.begin());
  blocks_[index] = std::move(b);
}

// Allocates the card's full capacity, however few blocks are stored. Each index must lie below
// blocks() or the copy would run past the end; load() and write_block() check this before they
// store.
std::vector<std::uint8_t> SdCard::image() const {
  std::vector<std::uint8_t> out(capacity_, unwritten);
  for (const auto& [index, data] : blocks_) std::copy(data.begin(), data.end(), out.begin() + index * block_bytes);
  return out;
}

// The size is checked before the old blocks are cleared, so a refused image leaves the contents as
// they were.
bool SdCard::load(const std::vector<std::uint8_t>& bytes, std::string& error) {
  if (bytes.size() > capacity_) {
    error = "the image holds " + std::to_string(bytes.size()) + " bytes, more than the card's " +
            std::to_string(capacity_);
    return false;
  }
  blocks_.clear();
  for (std::size_t at = 0; at < bytes.size(); at += block_bytes)
    set_block(at / block_bytes, std::vector<std::uint8_t>(bytes.begin() + static_cast<long>(at),
                                                          bytes.begin() + static_cast<long>(std::min(at + block_bytes, bytes.size()))));
  return true;
}

// Saving is registered after a successful load, so an image that could not be read or did not fit
// is not overwritten at exit. The callback captures `this`: the card must stay at its address
// until then.
bool SdCard::open_image(std::string& error) {
  if (config_.image.empty()) return true;
  std::optional<std::vector<std::uint8_t>> bytes = read_contents(config_.image, capacity_, unwritten, error);
  if (!bytes || !load(*bytes, error)) return false;
  env_.save_on_exit(config_.image, [this] { return image(); });
  return true;
}

// The move from Prg to Tran happens here, when someone asks. Code that reads state_ directly has
// to call this first for the current time, as command() does before answer().
SdCard::State SdCard::state(Time at) {
  if (state_ == State::Prg && !busy(at)) state_ = State::Tran;
  return state_;
}

void SdCard::record(SdLogEntry entry) {
  log_.push_back(std::move(entry));
  if (log_listener_) log_listener_(log_.back());
}

// Warns at most once for identification and once for transfer. The 1% margin admits dividers that
// land slightly high: 404 kHz passes against 400 kHz. It uses state_ as it stands.
void SdCard::check_clock(const CardBus& bus) {
  const State s = state_;
  const bool identification = s == State::Idle || s == State::Ready || s == State::Ident;
  const double limit = identification ? identification_hz : sd() ? sd_hz : mmc_hz;
  bool& warned = identification ? warned_identification_ : warned_transfer_;
  if (bus.clock_hz <= limit * 1.01 || warned) return;
  warned = true;
  char text[128];
  std::snprintf(text, sizeof text, "SD card clock %.0f Hz is above the card's %.0f Hz %s", bus.clock_hz, limit,
                identification ? "in identification" : "for data transfer");
  warnings_.push_back(text);
  if (warn_) warn_(warnings_.back());
}

void SdCard::init_sequence(const CardBus& bus, Time at) {
  record({.time = at, .kind = SdLogEntry::Kind::Init, .clock_hz = bus.clock_hz, .width = bus.width});
}

// A command chosen by no_answer is logged but otherwise lost: state and app_ stay untouched, so
// after CMD55 the repeated command still counts as an application command. One chosen by
// response_crc does take effect, and just its response is marked bad.
std::optional<CardResponse> SdCard::command(unsigned index, std::uint32_t argument, const CardBus& bus, Time at) {
  ++commands_;
  state(at);
  check_clock(bus);
  const bool app = app_;
  std::optional<CardResponse> response;
  if (config_.no_answer != commands_) {
    // Cleared before answer(), because CMD55 sets it again in there for the command that follows.
    app_ = false;
    response = answer(index, argument, at, app);
    if (response && config_.response_crc == commands_) response->crc_error = true;
  }
  record({.time = at, .kind = SdLogEntry::Kind::Command, .command = index, .app = app, .argument = argument,
          .response = response, .clock_hz = bus.clock_hz, .width = bus.width});
  return response;
}

// Puts the state from before the command at bit 9 upwards. The State enumerators go in by value,
// so reordering them changes what the driver reads, and also the range tests in answer().
std::uint32_t SdCard::status_bits(State was) const {
  return errors_ | static_cast<std::uint32_t>(was) << 9 | (busy(env_.now()) ? 0 : READY_FOR_DATA) |
         (app_ ? APP_CMD : 0);
}

// Reports the collected errors once and then clears them. An error from a command without a
// response, or from a data block, thus appears in the next R1.
std::optional<CardResponse> SdCard::r1(State was) {
  const CardResponse r = short_response(status_bits(was));
  errors_ = 0;
  return r;
}

std::optional<CardResponse> SdCard::illegal() {
  errors_ |= ILLEGAL_COMMAND;
  return std::nullopt;
}

// The first inquiry returns 0x00FF8000. From the second on, a ready card adds bit 31, and a
// high-capacity one bit 30 too: 0xC0FF8000. A high-capacity card stays not ready until the host
// has sent CMD8 and sets HCS, so a driver that skips either polls in vain.
std::optional<CardResponse> SdCard::ocr(std::uint32_t argument, bool hcs_capable) {
  ++op_cond_polls_;
  const bool ready = !config_.never_ready && op_cond_polls_ >= ready_after_polls &&
                     (!high_capacity() || (hcs_capable && (argument & HCS)));
  std::uint32_t word = OCR_VOLTAGES;
  if (ready) {
    word |= OCR_READY | (high_capacity() ? OCR_CCS : 0);
    state_ = State::Ready;
  }
  CardResponse r = short_response(word);
  r.crc_error = true;  // an R3 response carries no CRC
  return r;
}

// High-capacity cards take a block number, the others a byte address: 1024 means block 1024 or
// block 2. On an error the card stays in its old state and the flag is already in this command's
// own response.
std::optional<CardResponse> SdCard::start_transfer(std::uint32_t argument, State to, State was) {
  const std::uint64_t index = high_capacity() ? argument : argument / block_bytes;
  if (!high_capacity() && argument % block_bytes != 0) {
    errors_ |= ADDRESS_ERROR;
  } else if (index >= blocks()) {
    errors_ |= OUT_OF_RANGE;
  } else if (block_length_ != block_bytes) {
    env_.fault("SD card: transfers of " + std::to_string(block_length_) +
               "-byte blocks (CMD16) are not modelled, only of 512 bytes");
  } else {
    next_block_ = index;
    state_ = to;
  }
  return r1(was);
}

// Gives the response to a command and makes its state change, or returns nothing where the card
// stays silent. Application commands other than 41 and 6 are handled as the plain command of the
// same number.
std::optional<CardResponse> SdCard::answer(unsigned index, std::uint32_t argument, Time at, bool app) {
  const State was = state_;
  if (was == State::Inactive) return std::nullopt;
  if (app && index == 41) {
    if (was != State::Idle) return illegal();
    return ocr(argument, if_cond_);
  }
  if (app && index == 6) {
    const std::uint32_t width = argument & 3;
    if (was != State::Tran || (width != 0 && width != 2)) return illegal();
    width_ = width == 2 ? 4 : 1;
    return r1(was);
  }
  switch (index) {
    // Returns the card to identification, but leaves its contents, the command count and the clock
    // warnings alone.
    case 0:
      state_ = State::Idle;
      rca_ = 0;
      width_ = 1;
      block_length_ = block_bytes;
      if_cond_ = false;
      op_cond_polls_ = 0;
      errors_ = 0;
      return std::nullopt;
    case 1:
      if (sd() || was != State::Idle) return illegal();
      return ocr(argument, true);
    case 2:
      if (was != State::Ready) return illegal();
      state_ = State::Ident;
      return CardResponse{.kind = CardResponseKind::Long, .words = cid_};
    case 3: {
      if (was != State::Ident && was != State::Stby) return illegal();
      state_ = State::Stby;
      if (!sd()) {
        rca_ = static_cast<std::uint16_t>(argument >> 16);
        return r1(was);
      }
      rca_ = sd_rca;
      // SD cards name their own address, while MMC takes the host's above. R6 moves status bits
      // 23, 22 and 19 down to 15, 14 and 13, so an illegal-command flag of 0x00400000 arrives as
      // 0x4000.
      const std::uint32_t s = status_bits(was);
      errors_ = 0;
      // R6: the new address, then status bits 23, 22, 19 and 12-0.
      return short_response(std::uint32_t{rca_} << 16 | (s >> 8 & 0xC000) | (s >> 6 & 0x2000) | (s & 0x1FFF));
    }
    case 7:
      if (addressed(argument) && was == State::Stby) {
        state_ = State::Tran;
        return r1(was);
      }
      // Selecting another address deselects this card, which leaves the bus without a response.
      if (!addressed(argument) && was == State::Tran) state_ = State::Stby;
      return std::nullopt;
    case 8:
      // Older cards stay silent here, which is how a driver tells them apart. An argument of 0x1AA
      // is echoed as 0x1AA, or as 0x155 with bad-echo; either way if_cond_ is set and ocr() can
      // become ready.
      if (config_.type != SdCardType::Sdv2 && config_.type != SdCardType::Sdhc) return illegal();
      if (was != State::Idle || (argument >> 8 & 0xF) != 1) return std::nullopt;
      if_cond_ = true;
      return short_response(config_.wrong_echo ? (argument & 0xF00) | (~argument & 0xFF) : argument & 0xFFF);
    case 9:
      if (was != State::Stby || !addressed(argument)) return illegal();
      return CardResponse{.kind = CardResponseKind::Long, .words = csd_};
    case 12:
      if (was == State::Data) {
        state_ = State::Tran;
      } else if (was == State::Rcv) {
        // max() keeps the program time of the last block if that ends later than the minimum busy
        // time.
        busy_until_ = std::max(busy_until_, at + stop_busy);
        state_ = State::Prg;
      } else {
        return illegal();
      }
      return r1(was);
    case 13:
      if (was < State::Stby || was > State::Prg || !addressed(argument)) return illegal();
      return r1(was);
    case 16:
      if (was != State::Tran) return illegal();
      // A shorter length is accepted here for byte-addressed cards, then start_transfer() raises a
      // fault for it. High-capacity cards leave their length at 512.
      if (argument == 0 || argument > block_bytes) errors_ |= BLOCK_LEN_ERROR;
      else if (!high_capacity()) block_length_ = argument;
      return r1(was);
    case 18:
      if (was != State::Tran) return illegal();
      return start_transfer(argument, State::Data, was);
    case 25:
      if (was != State::Tran) return illegal();
      return start_transfer(argument, State::Rcv, was);
    case 55:
      // Before Stby the card has no address yet, so the argument is checked from that state on.
      if (!sd() || (was >= State::Stby && !addressed(argument))) return illegal();
      app_ = true;
      return r1(was);
    default:
      return illegal();
  }
}

// Tells whether a block is ready to be read. At the card's end, or at the configured out-of-range
// block, it raises OUT_OF_RANGE but stays in Data, so the host still has to send CMD12; no-data
// withholds blocks without an error flag.
bool SdCard::sends(Time at) {
  if (state(at) != State::Data || config_.no_read_data) return false;
  if (next_block_ < blocks() && config_.out_of_range != next_block_) return true;
  errors_ |= OUT_OF_RANGE;
  return false;
}

// To be called after sends() has agreed, since it checks neither state nor range. A host whose bus
// width differs from the one set by ACMD6 gets distorted data with a CRC error. The position
// advances even after a bad block.
CardBlock SdCard::read_block(const CardBus& bus, Time at) {
  CardBlock b{block(next_block_), config_.data_crc == next_block_};
  if (bus.width != width_) {
    b.data = sd::as_received(b.data, width_, bus.width);
    b.crc_error = true;
  }
  record({.time = at, .kind = SdLogEntry::Kind::Read, .block = next_block_, .bad = b.crc_error,
          .clock_hz = bus.clock_hz, .width = bus.width});
  ++next_block_;
  check_clock(bus);
  return b;
}

bool SdCard::receives(Time at) { return state(at) == State::Rcv; }

// Returns false if the block is not taken. A wrong bus width is logged as rejected without an
// error flag, a block past the end also raises OUT_OF_RANGE. The card stays in Rcv between blocks;
// CMD12 moves it to Prg.
bool SdCard::write_block(const std::vector<std::uint8_t>& data, const CardBus& bus, Time at) {
  check_clock(bus);
  if (state(at) != State::Rcv) return false;
  bool accepted = bus.width == width_;
  if (accepted && next_block_ >= blocks()) {
    errors_ |= OUT_OF_RANGE;
    accepted = false;
  }
  record({.time = at, .kind = SdLogEntry::Kind::Write, .block = next_block_, .bad = !accepted,
          .clock_hz = bus.clock_hz, .width = bus.width});
  if (!accepted) return false;
  // A lost write is accepted and makes the card busy like any other, so reading the block back is
  // what reveals it.
  if (!config_.lost_writes) set_block(next_block_, data);
  ++next_block_;
  // The endless busy time applies to the first accepted block alone, as ever_busy_ is set from
  // then on. A later write, for instance after a reset by CMD0, gets the normal program_time.
  busy_until_ = config_.busy_forever && !ever_busy_ ? ~Time{0} : at + config_.program_time;
  ever_busy_ = true;
  return true;
}

}  // namespace qn48sim
