// The two-wire bus log cut into transactions, START to STOP.
#pragma once

#include <cstdint>
#include <vector>

#include "core/two_wire_port.h"

namespace qn48sim {

struct TwoWireTransaction {
  Time start = 0, stop = 0;
  std::uint8_t device = 0;
  bool acknowledged = false;           // every address and written byte acknowledged
  bool restarted = false;              // a repeated START with the address and R
  std::vector<std::uint8_t> written;   // bytes after the address and W (internal address first)
  std::vector<std::uint8_t> read;      // bytes after the address and R
  std::vector<bool> read_acks;         // the master's acknowledge of each byte read
  bool stopped = false;

  std::uint32_t internal_address() const { return written.size() >= 2 ? written[0] << 8 | written[1] : ~0u; }
  std::size_t data_written() const { return written.size() >= 2 ? written.size() - 2 : 0; }
};

inline std::vector<TwoWireTransaction> transactions(const std::vector<TwoWireEvent>& log) {
  using Kind = TwoWireEvent::Kind;
  std::vector<TwoWireTransaction> out;
  bool reading = false;
  for (const TwoWireEvent& e : log) {
    if (e.kind == Kind::Start) {
      out.push_back({});
      out.back().start = e.time;
      out.back().acknowledged = true;
      continue;
    }
    if (out.empty()) continue;
    TwoWireTransaction& t = out.back();
    switch (e.kind) {
      case Kind::RepeatedStart: t.restarted = true; break;
      case Kind::Address:
        t.device = e.value;
        reading = e.read;
        t.acknowledged = t.acknowledged && e.ack;
        break;
      case Kind::Byte:
        if (reading) {
          t.read.push_back(e.value);
          t.read_acks.push_back(e.ack);
        } else {
          t.written.push_back(e.value);
          t.acknowledged = t.acknowledged && e.ack;
        }
        break;
      case Kind::Stop:
        t.stop = e.time;
        t.stopped = true;
        break;
      case Kind::Start: break;
    }
  }
  return out;
}

}  // namespace qn48sim
