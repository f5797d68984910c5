// The device side of a multimedia-card interface: commands with their responses, and the
// blocks of the data transfer the card has open. Each call carries the simulated time of
// its edge and the bus as the interface drives it.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <vector>

#include "core/model.h"

namespace qn48sim {

// The bus as the interface drives it for one command or block.
struct CardBus {
  double clock_hz;
  unsigned width;  // data lines: 1 or 4
};

// What the interface expects back, from its command register.
enum class CardResponseKind { None, Short, Long };

struct CardResponse {
  CardResponseKind kind = CardResponseKind::Short;
  // Short: words[0] holds response bits 39-8; long: bits 127-0, words[0] bits 127-96.
  std::array<std::uint32_t, 4> words{};
  bool crc_error = false;  // the received CRC does not match (R3 carries none: always)
};

struct CardBlock {
  std::vector<std::uint8_t> data;
  bool crc_error = false;  // the block's CRC16 as received does not match its data
};

// Card clocks from the end of a read command's response, or of one read block, to the
// start bit of the next block (the card's access time).
inline constexpr unsigned card_read_access_clocks = 8;
// Card clocks from the end of a command to its response's start bit.
inline constexpr unsigned card_response_latency = 2;

class CardDevice {
 public:
  virtual ~CardDevice() = default;
  // The 74-clock initialisation sequence has ended.
  virtual void init_sequence(const CardBus& bus, Time at) = 0;
  // Command `index` with `argument`, its last bit at `at`: the response, or none.
  virtual std::optional<CardResponse> command(unsigned index, std::uint32_t argument, const CardBus& bus,
                                              Time at) = 0;
  // Reading: true while the card has a block to send (an open read transfer).
  virtual bool sends(Time at) = 0;
  // The next block of the open read transfer, taken by the interface at `at`.
  virtual CardBlock read_block(const CardBus& bus, Time at) = 0;
  // Writing: true while the card is receiving a write transfer.
  virtual bool receives(Time at) = 0;
  // A block from the interface; true for a positive CRC status. The card may then be busy.
  virtual bool write_block(const std::vector<std::uint8_t>& data, const CardBus& bus, Time at) = 0;
  // The card holds its data line low (programming) until busy_until(); ~Time{0} for ever.
  virtual Time busy_until() const = 0;
  bool busy(Time at) const { return at < busy_until(); }
};

}  // namespace qn48sim
