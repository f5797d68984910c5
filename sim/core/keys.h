// Keys typed at the console terminal: each reaches the console port once the firmware
// has read the one before (and has its receiver on), no sooner than one character
// time after it. A key counts as typed only once the firmware has read it: one that a
// receiver reset drops before that is sent again.
#pragma once

#include <cstdint>
#include <deque>
#include <string>

#include "core/model.h"
#include "core/parts.h"

namespace qn48sim {

class KeyFeeder {
 public:
  // One frame of 10 bits at the console's 115200 baud.
  static constexpr Time char_time = from_seconds(10.0 / 115200);

  KeyFeeder(Env& env, ConsolePort& port);
  // Queues `keys`, the first of them not before simulated time `at`.
  void type(const std::string& keys, Time at);
  bool idle() const { return keys_.empty(); }

 private:
  struct Key {
    std::uint8_t c;
    Time not_before;
  };
  void arm(Time at);
  void deliver();
  void taken();

  Env& env_;
  ConsolePort& dbgu_;
  std::deque<Key> keys_;
  bool armed_ = false;
  bool in_receiver_ = false;     // the front key waits in the receiver, unread
  Time arrived_ = 0;             // when it did
  std::uint64_t read_mark_ = 0;  // the debug unit's read count then
};

}  // namespace qn48sim
