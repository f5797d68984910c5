// The simulator-core tests' images and a board with one of them loaded.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>

#include "core/simulation.h"

namespace qn48sim::testing {

// "<program>-<layout>" for a program of projects/, else an image made for the tests.
inline std::string image_path(const std::string& name) {
  std::string program = name.substr(0, name.rfind('-'));
  bool user = std::filesystem::is_directory(std::string(QN48_SOURCE_DIR) + "/projects/" + program);
  return std::string(user ? QN48_IMAGE_DIR : QN48_TEST_IMAGE_DIR) + "/" + name + ".elf";
}

// A simulation with `name` loaded; fails the test when it does not load.
inline std::unique_ptr<Simulation> load_image(const std::string& name) {
  auto sim = std::make_unique<Simulation>();
  EXPECT_TRUE(sim->load(image_path(name))) << sim->error();
  return sim;
}

}  // namespace qn48sim::testing
