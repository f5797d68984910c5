// A small Env for testing one model in isolation: real scheduler, settable clocks,
// recorded interrupt lines, faults and console, a flat RAM and simple pins.
#pragma once

#include <array>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "core/model.h"
#include "core/scheduler.h"

namespace qn48sim::testing {

// A line's level is its driven value, or the pull shared by the whole port when nothing drives it.
// Tests set the function map directly.
class FakePins : public PinPort {
 public:
  bool level(unsigned line) const override {
    auto it = driven.find(line);
    return it != driven.end() ? it->second : pulled_up;
  }
  // An empty value releases the line. Watchers hear changes of level only: driving a released line
  // high is silent while pulled_up is true.
  void drive(unsigned line, std::optional<bool> v) override {
    bool before = level(line);
    if (v) driven[line] = *v; else driven.erase(line);
    // A callback must not call watch, since growing the vector would invalidate the loop running
    // over it.
    if (level(line) != before)
      for (auto& [l, fn] : watchers) if (l == line) fn(level(line));
  }
  void bias(unsigned, bool) override {}
  void watch(unsigned line, std::function<void(bool)> fn) override { watchers.emplace_back(line, std::move(fn)); }
  // A line without an entry gives -1, meaning no peripheral function holds it.
  int function(unsigned line) const override {
    auto it = functions.find(line);
    return it != functions.end() ? it->second : -1;
  }
  std::map<unsigned, bool> driven;
  std::map<unsigned, int> functions;
  std::vector<std::pair<unsigned, std::function<void(bool)>>> watchers;
  bool pulled_up = true;
};

// A clock setting of the test: a change is told to the models that follow the clocks,
// as the power manager does on the board.
template <class T>
class ClockSetting {
 public:
  // Stores the value without telling the models, because it runs while the FakeEnv that owns it is
  // still being built.
  ClockSetting(Env& env, T v) : env_(env), v_(v) {}
  ClockSetting(const ClockSetting&) = delete;
  operator T() const { return v_; }
  // The value is stored first, so a model that reads the clock during the notification sees the
  // new one. Setting an equal value notifies too.
  ClockSetting& operator=(T v) {
    v_ = v;
    env_.clocks_changed();
    return *this;
  }
  // The compound forms go through the assignment above, so each tells the models once.
  ClockSetting& operator*=(T v) { return *this = v_ * v; }
  ClockSetting& operator/=(T v) { return *this = v_ / v; }
  ClockSetting& operator|=(T v) { return *this = v_ | v; }
  ClockSetting& operator&=(T v) { return *this = v_ & v; }

 private:
  Env& env_;
  T v_;
};

// Scheduled actions run only while a test advances time with run_for; everything else a model does
// to its surroundings is recorded in public members for the test to check.
class FakeEnv : public Env {
 public:
  static constexpr std::uint32_t ram_base = 0x20000000;

  Time now() const override { return sched.now(); }
  EventId schedule(Time delay, std::function<void()> action) override { return sched.after(delay, std::move(action)); }
  void cancel(EventId id) override { sched.cancel(id); }
  double mck_hz() const override { return mck; }
  double pck_hz() const override { return pck; }
  bool peripheral_clock(unsigned id) const override { return (pcsr >> id) & 1; }
  bool system_clock(unsigned bit) const override { return (scsr >> bit) & 1; }
  double pllb_hz() const override { return pllb; }
  // Each driver owns one bit of the source's mask, and the line is high while any bit is set: with
  // drivers 0 and 1 active the mask is 3, and releasing 0 leaves 2, still high.
  void drive_irq(unsigned source, unsigned driver, bool level) override {
    if (level) irq_drivers[source] |= 1u << driver; else irq_drivers[source] &= ~(1u << driver);
  }
  bool irq(unsigned source) const { return irq_drivers[source] != 0; }
  void wake() override { ++wakes; }
  // A range not wholly in RAM copies nothing and returns false; no fault is recorded here, so
  // reporting is up to the model.
  bool dma_read(std::uint32_t a, void* to, std::size_t n) override {
    if (!in_ram(a, n)) return false;
    std::memcpy(to, ram.data() + (a - ram_base), n);
    return true;
  }
  bool dma_write(std::uint32_t a, const void* from, std::size_t n) override {
    if (!in_ram(a, n)) return false;
    std::memcpy(ram.data() + (a - ram_base), from, n);
    return true;
  }
  // Faults are collected and do not stop the test, so a test that expects none has to check that
  // the list is empty.
  void fault(const std::string& what) override { faults.push_back(what); }
  PinPort& pio(unsigned index) override { return pins.at(index); }
  void console(std::uint8_t c) override { console_text.push_back(static_cast<char>(c)); }
  void set_remap(bool on) override { remapped = on; }
  void set_sdram_ready(bool on) override { sdram_ready = on; }
  void system_reset() override { ++resets; }
  void switch_to_memory(BusTarget& target, std::uint8_t*, bool) override { memory_ranges.push_back(&target); }
  void switch_to_target(BusTarget& target) override { std::erase(memory_ranges, &target); }
  // Only the path is kept; the function that would supply the contents is never called.
  void save_on_exit(std::string path, std::function<std::vector<std::uint8_t>()>) override {
    kept_files.push_back(std::move(path));
  }

  void run_for(double seconds) { sched.run_until(sched.now() + from_seconds(seconds)); }

  Scheduler sched;
  ClockSetting<double> mck{*this, 132096000.0}, pck{*this, 396288000.0}, pllb{*this, 47923200.0};
  // Every clock starts enabled; a test clears bits to switch one off.
  ClockSetting<std::uint32_t> pcsr{*this, 0xFFFFFFFF}, scsr{*this, 0xFFFFFFFF};
  std::array<std::uint32_t, 32> irq_drivers{};
  std::array<FakePins, 3> pins;
  std::vector<std::uint8_t> ram = std::vector<std::uint8_t>(1 << 20);
  std::vector<std::string> faults;
  std::string console_text;
  unsigned wakes = 0, resets = 0;
  bool remapped = false, sdram_ready = false;
  std::vector<BusTarget*> memory_ranges;  // shown as memory
  std::vector<std::string> kept_files;

 protected:
  // Numbers count from 0 for each source and index bits of a 32-bit mask, so a source can have at
  // most 32 drivers.
  unsigned new_irq_driver(unsigned source) override { return next_driver[source]++; }

 private:
  // The first comparison keeps the subtraction from wrapping. RAM is 0x100000 bytes, so 4 bytes at
  // offset 0xFFFFE would end at 0x100002 and are refused.
  bool in_ram(std::uint32_t a, std::size_t n) const { return a >= ram_base && a - ram_base + n <= ram.size(); }
  std::array<unsigned, 32> next_driver{};
};

}  // namespace qn48sim::testing
