#pragma once
// The CCID driver natively: a stand-in of the device core that moves the host's bulk
// messages in 64-byte packets, and a stand-in of the ISO 7816 layer with a card that answers
// whatever it is asked. Shared by the unit tests and the fuzz target; a broken rule is a
// call of ccid_bench::violation.
#include <cstdint>
#include <string>
#include <vector>

namespace ccid_bench {

using Bytes = std::vector<std::uint8_t>;

// Reports a broken rule; the unit tests throw, the fuzz target aborts.
extern void (*violation)(const char *what);

struct Card {
  Bytes atr = {0x3B, 0xF2, 0x11, 0x00, 0x00, 0x00, 0x4F, 0x4B};
  std::uint8_t atrStatus = 0;   // ISO7816_LastStatus after the ATR read
  std::uint8_t xfrStatus = 0;   // after an exchange (refusals come from the TPDU itself)
  std::uint8_t rateStatus = 0;  // result of a rate change
  Bytes answer;                 // data before SW1 SW2; empty: Ne bytes counting from 0
  bool resetHigh = false;
  std::vector<std::string> calls;  // "cold", "warm", "off", "stop", "restart", "escape", "rate 3580 9600", "xfr"
  Bytes tpdu;                      // the last command the card received
};

struct Host {
  bool configured = true;
  bool zlp = true;                     // a whole last packet is followed by a zero-length one
  std::vector<Bytes> notifications;    // interrupt IN writes, as offered
  std::vector<std::string> control;    // "status", "stall", "standard"
  std::vector<Bytes> headers;          // the first packet of each command read at offset 0
  std::vector<Bytes> answered;         // for each response, the header it came after
  Bytes command;                       // what the driver's command buffer holds, as delivered
};

extern Card card;
extern Host host;

// A fresh driver, configured, with the default card.
void reset();
// Main-loop passes, moving at most one packet each way per pass.
void loop(unsigned passes);
// The host queues `message` in packets (and a zero-length one after a whole last packet
// when host.zlp is set).
void queue(const Bytes &message);
// The oldest queued packet goes into the pending command read, if there is one.
void deliver();
// The host sends `message` and reads until no transfer is left; the responses read.
std::vector<Bytes> exchange(const Bytes &message);
// Runs one setup request.
void request(std::uint8_t type, std::uint8_t code, std::uint16_t value, std::uint16_t length);
// A bus reset: the pending transfers are dropped without callback, the device is no longer
// configured.
void busReset();
// The host polls the interrupt endpoint: the pending notification ends.
void pollInterrupt();
// A command message: header with dwLength = data size, then the data.
Bytes message(std::uint8_t type, std::uint8_t seq, const Bytes &data, std::uint8_t specific0 = 0,
              std::uint8_t slot = 0);

}  // namespace ccid_bench
