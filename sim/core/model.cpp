/*
 * Register accesses enter through bus_read and bus_write, which look the offset up with find,
 * report refused ones through Env::fault and hand the rest to the virtual read and write hooks.
 * The default hooks work on the stored words through value. Descriptors and stored words sit in
 * parallel vectors, so a register's position in registers_ is also its position in values_, and
 * index_ leads from a word offset to that position. The free functions build register tables and
 * word the bit reports.
 */
#include "core/model.h"
#include "core/text.h"

#include <cctype>
#include <cstdio>

namespace qn48sim {

std::vector<Register> register_array(std::uint32_t offset, unsigned count, std::uint32_t stride,
                                     const std::string& name, Access access, std::uint32_t reset,
                                     std::uint32_t implemented) {
  std::vector<Register> out;
  for (unsigned i = 0; i < count; ++i)
    out.push_back({offset + i * stride, name + "[" + std::to_string(i) + "]", access, reset, implemented});
  return out;
}

std::string bit_list(std::uint32_t bits) {
  std::string out;
  unsigned runs = 0;
  // Each pass takes one run of adjacent set bits and moves b to its end: 0x1D00 gives 8, then 10
  // extended to 12, so "bits 8, 10-12". The test last < 31 keeps the shift count below 32, where
  // shifting would be undefined.
  for (unsigned b = 0; b < 32; ++b) {
    if (!(bits >> b & 1)) continue;
    unsigned last = b;
    while (last < 31 && (bits >> (last + 1) & 1)) ++last;
    out += (runs++ ? ", " : "") + std::to_string(b) + (last > b ? "-" + std::to_string(last) : "");
    b = last;
  }
  // A single run such as 10-12 also takes the plural; the second test is true when more than one
  // bit is set.
  bool several = runs > 1 || (bits & (bits - 1)) != 0;
  return (several ? "bits " : "bit ") + out;
}

namespace {
std::string capitals(std::string_view part) {
  std::string text(part);
  for (char& c : text) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return text;
}
}  // namespace

Peripheral::Peripheral(Env& env, std::string_view part, std::uint32_t base, std::uint32_t size,
                       std::vector<Register> registers)
    : BusTarget(capitals(part), base, size), env(env), registers_(std::move(registers)), index_(size / 4, -1),
      values_(registers_.size()) {
  // at() throws when a table offset lies beyond the block's size, so such a table fails at
  // construction instead of writing outside index_.
  for (std::size_t i = 0; i < registers_.size(); ++i) index_.at(registers_[i].offset / 4) = static_cast<std::int32_t>(i);
  Peripheral::reset();
}

void Peripheral::reset() {
  for (std::size_t i = 0; i < registers_.size(); ++i) values_[i] = registers_[i].reset;
}

const Register* Peripheral::find(std::uint32_t offset) const {
  if (offset % 4 != 0 || offset / 4 >= index_.size() || index_[offset / 4] < 0) return nullptr;
  return &registers_[static_cast<std::size_t>(index_[offset / 4])];
}

const char* Peripheral::register_name(std::uint32_t offset) const {
  const Register* r = find(offset);
  return r ? r->name.c_str() : nullptr;
}

bool Peripheral::counts_time(std::uint32_t offset) const {
  const Register* r = find(offset);
  return r && r->counts_time;
}

std::uint32_t Peripheral::peek(std::uint32_t offset) const {
  const Register* r = find(offset);
  return r ? values_[static_cast<std::size_t>(r - registers_.data())] : 0;
}

std::uint32_t& Peripheral::value(std::uint32_t offset) {
  const Register* r = find(offset);
  if (!r) {
    // The caller needs a reference even after the fault; the shared word is zeroed each time so
    // that an earlier stray write is not read back.
    static std::uint32_t scratch;
    env.fault(name() + ": model uses unknown register " + hex(base() + offset));
    return scratch = 0;
  }
  return values_[static_cast<std::size_t>(r - registers_.data())];
}

std::uint32_t Peripheral::bus_read(std::uint32_t offset) {
  const Register* r = find(offset);
  if (!r) {
    env.fault(name() + ": read of unmodelled register " + hex(base() + offset));
    return 0;
  }
  if (r->access == Access::WriteOnly) {
    env.fault(name() + ": read of write-only register " + r->name);
    return 0;
  }
  return read(*r);
}

void Peripheral::bus_write(std::uint32_t offset, std::uint32_t v) {
  const Register* r = find(offset);
  if (!r) {
    env.fault(name() + ": write " + hex(v) + " to unmodelled register " + hex(base() + offset));
    return;
  }
  if (r->access == Access::ReadOnly || r->access == Access::ClearOnRead) {
    env.fault(name() + ": write " + hex(v) + " to read-only register " + r->name);
    return;
  }
  if (clock_ && !r->unclocked && !env.peripheral_clock(*clock_)) {
    env.fault("write " + hex(v) + " to " + r->name + " (" + name() + ") while its clock is off (PMC_PCSR bit " +
              std::to_string(*clock_) + " clear)");
    return;
  }
  // With implemented 0xFF, a write of 0x105 reports bit 8 and passes 0x05 on to the hook.
  if (std::uint32_t extra = v & ~r->implemented) {
    env.fault("write " + hex(v) + " to " + r->name + " (" + name() + "): " + bit_list(extra) + " not implemented");
    v &= r->implemented;
  }
  write(*r, v);
}

std::uint32_t Peripheral::read(const Register& reg) {
  std::uint32_t& v = value(reg.offset);
  // Copied first, because v refers to the stored word that the next line may clear.
  std::uint32_t out = v;
  if (reg.access == Access::ClearOnRead) v = 0;
  return out;
}

void Peripheral::write(const Register& reg, std::uint32_t v) { value(reg.offset) = v; }

}  // namespace qn48sim
