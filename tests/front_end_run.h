// The front end run as a user runs it, from a test: the executable beside the build
// tree, a folder of the test's own, and one run's exit status, output and errors.
#pragma once

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

namespace qn48sim::testing {

namespace fs = std::filesystem;

// build/host/qn48sim, beside this test's build tree.
inline fs::path front_end() { return fs::canonical("/proc/self/exe").parent_path() / "../../qn48sim"; }

inline std::string slurp(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

struct Exit {
  int status;
  std::string out, err;
};

class FrontEndTest : public ::testing::Test {
 protected:
  fs::path dir = fs::temp_directory_path() /
                 ("qn48sim-" + std::to_string(getpid()) + "-" +
                  ::testing::UnitTest::GetInstance()->current_test_info()->test_suite_name() + "-" +
                  ::testing::UnitTest::GetInstance()->current_test_info()->name());
  void SetUp() override { fs::create_directories(dir); }
  void TearDown() override { fs::remove_all(dir); }

  // The front end with `args`, its standard output to `out` (a file of the test's by
  // default), standard input empty.
  Exit run_front_end(const std::string& args, std::string out = "") {
    if (out.empty()) out = (dir / "out").string();
    std::string cmd = front_end().string() + " " + args + " </dev/null >" + out + " 2>" + (dir / "err").string();
    int status = std::system(cmd.c_str());
    return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, slurp(dir / "out"), slurp(dir / "err")};
  }
};

}  // namespace qn48sim::testing
