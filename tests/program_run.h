// The images the tests run, found through the firmware build's own list of programs and
// layouts, and runs that on failure show the outcome by name, its message and the
// console's tail.
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "core/simulation.h"
#include "program_images.h"

namespace qn48sim::testing {

inline const ProgramImages* program_entry(std::string_view program) {
  for (const ProgramImages& p : program_images)
    if (program == p.program) return &p;
  return nullptr;
}

// The layouts `program` is built in; none (and a failure) for an unknown program.
inline std::vector<const char*> layouts(std::string_view program) {
  std::vector<const char*> out;
  if (const ProgramImages* p = program_entry(program))
    for (const char* layout : p->layouts)
      if (layout) out.push_back(layout);
  if (out.empty()) ADD_FAILURE() << "no program " << program << " in the build";
  return out;
}

// The image of `program` in `layout`, in the folder it is built in.
inline std::string image(std::string_view program, std::string_view layout) {
  const ProgramImages* p = program_entry(program);
  if (!p) ADD_FAILURE() << "no program " << program << " in the build";
  return std::string(p ? p->dir : QN48_TEST_IMAGE_DIR) + "/" + std::string(program) + "-" + std::string(layout) +
         ".elf";
}

inline const char* outcome_name(Outcome o) {
  switch (o) {
    case Outcome::Condition: return "Condition";
    case Outcome::TimeUp: return "TimeUp";
    case Outcome::Quiescent: return "Quiescent";
    case Outcome::Returned: return "Returned";
    case Outcome::Stopped: return "Stopped";
    case Outcome::Faulted: return "Faulted";
  }
  return "?";
}

inline std::string console_tail(const Simulation& sim, std::size_t n = 400) {
  const std::string& c = sim.console();
  return c.size() > n ? c.substr(c.size() - n) : c;
}

// Success when the run ended as `expected`; else what it ended in.
inline ::testing::AssertionResult ended(const Simulation& sim, const RunResult& r, Outcome expected) {
  if (r.outcome == expected) return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << "the run ended in " << outcome_name(r.outcome) << ", not "
                                       << outcome_name(expected) << (r.message.empty() ? "" : ": " + r.message)
                                       << ", at " << sim.seconds() << " s; console tail:\n"
                                       << console_tail(sim);
}

// A program loaded in a layout, with runs that expect how they end.
class ProgramRun {
 public:
  ::testing::AssertionResult load(std::string_view program, std::string_view layout) {
    if (sim.load(image(program, layout))) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << sim.error();
  }
  ::testing::AssertionResult run_for(double seconds) { return ended(sim, sim.run_for(seconds), Outcome::TimeUp); }
  ::testing::AssertionResult run_until(const std::function<bool()>& done, double seconds) {
    return ended(sim, sim.run_until(done, seconds), Outcome::Condition);
  }
  ::testing::AssertionResult run_until_console(std::string_view text, double seconds) {
    return ended(sim, sim.run_until_console(text, seconds), Outcome::Condition);
  }

  Simulation sim;
};

}  // namespace qn48sim::testing
