// The simulator-core tests' images and a board with one of them loaded.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "core/simulation.h"

namespace qn48sim::testing {

inline std::string image_path(const std::string& name) { return std::string(QN48_IMAGE_DIR) + "/" + name + ".elf"; }

// A simulation with `name` loaded; fails the test when it does not load.
inline std::unique_ptr<Simulation> load_image(const std::string& name) {
  auto sim = std::make_unique<Simulation>();
  EXPECT_TRUE(sim->load(image_path(name))) << sim->error();
  return sim;
}

}  // namespace qn48sim::testing
