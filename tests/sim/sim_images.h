// The simulator-core tests' images and a board with one of them loaded.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "core/simulation.h"
#include "program_run.h"

namespace qn48sim::testing {

// "<program>-<layout>" of the build's list of programs, else an image of tests/firmware.
inline std::string image_path(const std::string& name) {
  std::size_t dash = name.rfind('-');
  if (dash != std::string::npos && program_entry(name.substr(0, dash)))
    return image(name.substr(0, dash), name.substr(dash + 1));
  return std::string(QN48_TEST_IMAGE_DIR) + "/" + name + ".elf";
}

// A simulation with `name` loaded; fails the test when it does not load.
inline std::unique_ptr<Simulation> load_image(const std::string& name) {
  auto sim = std::make_unique<Simulation>();
  EXPECT_TRUE(sim->load(image_path(name))) << sim->error();
  return sim;
}

}  // namespace qn48sim::testing
