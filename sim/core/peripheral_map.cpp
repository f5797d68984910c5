/*
 * Keeps the attached models as non-owning pointers sorted by base with no overlap, so owner needs
 * to test just one candidate, found by binary search. A refused attach leaves the list as it was.
 */
#include "core/peripheral_map.h"

#include <algorithm>
#include <cstdio>

namespace qn48sim {

namespace {
std::uint64_t end_of(const Peripheral& p) { return std::uint64_t{p.base()} + p.size(); }
}  // namespace

bool PeripheralMap::attach(Peripheral& p, std::string& error) {
  char range[64];
  std::snprintf(range, sizeof range, "0x%08X..0x%08llX", p.base(), static_cast<unsigned long long>(end_of(p)));
  // Ends are exclusive and 64-bit: the space ends at 0x100000000, which would wrap to 0 in 32
  // bits.
  if (p.base() < base || end_of(p) > std::uint64_t{base} + size || p.size() == 0) {
    error = p.name() + ": " + range + " lies outside the peripheral space";
    return false;
  }
  for (Peripheral* other : models_) {
    if (p.base() < end_of(*other) && other->base() < end_of(p)) {
      error = p.name() + ": " + range + " overlaps " + other->name();
      return false;
    }
  }
  auto at = std::upper_bound(models_.begin(), models_.end(), p.base(),
                             [](std::uint32_t b, const Peripheral* m) { return b < m->base(); });
  models_.insert(at, &p);
  return true;
}

Peripheral* PeripheralMap::owner(std::uint32_t address) const {
  auto after = std::upper_bound(models_.begin(), models_.end(), address,
                                [](std::uint32_t a, const Peripheral* m) { return a < m->base(); });
  if (after == models_.begin()) return nullptr;
  Peripheral* p = *(after - 1);
  // The candidate's base is at or below address, so the difference cannot wrap; an address in a
  // gap yields nullptr.
  return address - p->base() < p->size() ? p : nullptr;
}

}  // namespace qn48sim
