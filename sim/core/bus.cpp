/*
 * Resolves addresses to bus targets by binary search, which works because attach keeps the list
 * sorted by base and free of overlaps.
 */
#include "core/bus.h"

#include <algorithm>
#include <cstdio>

namespace qn48sim {

namespace {
// Exclusive end in 64 bits: a range reaching the top of the address space ends at 0x100000000,
// which 32 bits would wrap to 0.
std::uint64_t end_of(const BusTarget& t) { return std::uint64_t{t.base()} + t.size(); }
}  // namespace

bool BusMap::in_peripheral_window(const BusTarget& t) {
  return t.base() >= peripheral_base && end_of(t) <= std::uint64_t{peripheral_base} + peripheral_size;
}

bool BusMap::attach(BusTarget& t, std::string& error) {
  char range[64];
  std::snprintf(range, sizeof range, "0x%08X..0x%08llX", t.base(), static_cast<unsigned long long>(end_of(t)));
  if (t.size() == 0 || end_of(t) > 0x100000000ULL) {
    error = t.name() + ": " + range + " is no range of the address space";
    return false;
  }
  if (!in_peripheral_window(t) && (t.base() % page || t.size() % page)) {
    error = t.name() + ": " + range + " lies outside the peripheral space and is not whole pages";
    return false;
  }
  for (BusTarget* other : targets_) {
    // Ends are exclusive, so 0x1000..0x2000 and 0x2000..0x3000 may touch.
    if (t.base() < end_of(*other) && other->base() < end_of(t)) {
      error = t.name() + ": " + range + " overlaps " + other->name();
      return false;
    }
  }
  auto at = std::upper_bound(targets_.begin(), targets_.end(), t.base(),
                             [](std::uint32_t b, const BusTarget* m) { return b < m->base(); });
  targets_.insert(at, &t);
  return true;
}

BusTarget* BusMap::owner(std::uint32_t address) const {
  auto after = std::upper_bound(targets_.begin(), targets_.end(), address,
                                [](std::uint32_t a, const BusTarget* m) { return a < m->base(); });
  if (after == targets_.begin()) return nullptr;
  BusTarget* t = *(after - 1);
  // The last target based at or below `address` is the only candidate, so the subtraction cannot
  // wrap. With base 0x1000 and size 0x100, 0x10FF matches and 0x1100 gives nullptr.
  return address - t->base() < t->size() ? t : nullptr;
}

}  // namespace qn48sim
