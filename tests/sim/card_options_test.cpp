// The front end's smart-card options: what they put into the board's configuration, their
// one-line errors, and a run whose socket is empty.
#include "cli/card_options.h"

#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "sim_images.h"

namespace qn48sim {
namespace {

namespace fs = std::filesystem;

// Puts an image name in front, so a test lists only the options it is about. The arguments are
// taken by value, and the insertion leaves the caller's list alone.
std::optional<cli::Settings> parse(std::vector<std::string> args, std::string& error) {
  args.insert(args.begin(), "image.elf");
  return cli::parse(args, error);
}

TEST(CardOptions, FillTheBoardConfigurationAndSteps) {
  std::string error;
  auto s = parse({}, error);
  ASSERT_TRUE(s) << error;
  EXPECT_EQ(s->board.card, "") << "absent: the board's default card";
  // Mixes the two spellings, value as the next argument and value after an equals sign. The three
  // moves each become a setup step of their own, even with --card-out given twice.
  s = parse({"--card", "td2,nulls=1", "--card-out", "1.5", "--card-in", "2", "--card-out=3"}, error);
  ASSERT_TRUE(s) << error;
  EXPECT_EQ(s->board.card, "td2,nulls=1");
  EXPECT_EQ(s->setup.size(), 3u);
  s = parse({"--card", "none"}, error);
  ASSERT_TRUE(s) << error;
  EXPECT_EQ(s->board.card, "none");
}

TEST(CardOptions, WrongValuesGetOneLine) {
  struct Case {
    std::vector<std::string> args;
    const char* error;
  };
  // The text is compared whole, so a change of wording in the parser has to be made here too. In
  // the row with "-1" the value is read as a wrong time, not as another option, and a delay of 1
  // is a valid number but above the limit of 0.5.
  const Case cases[] = {
      {{"--card", "gold"}, "--card: unknown card 'gold' (default, minimal, td2, long, t1, mute or none)"},
      {{"--card", "default,delay=1"}, "--card: card delay '1' is not a number of seconds up to 0.5"},
      {{"--card", "none", "--card", "mute"}, "--card given twice (it is not repeatable)"},
      {{"--card-out", "soon"}, "--card-out: 'soon' is not a number of seconds"},
      {{"--card-in", "-1"}, "--card-in: '-1' is not a number of seconds"},
      {{"--card-in"}, "--card-in needs T"},
  };
  for (const Case& c : cases) {
    std::string error;
    EXPECT_FALSE(parse(c.args, error)) << c.args[0];
    EXPECT_EQ(error, c.error);
  }
}

// A card moved in an empty socket stops the run before it starts, with one line.
TEST(CardOptions, EmptySocketRefusesACardMove) {
  // The simulator is located from the test program's own path, two folders up, so the working
  // directory doesn't matter.
  const fs::path exe = fs::canonical("/proc/self/exe").parent_path() / "../../qn48sim";
  // The process id keeps test processes running at the same time from sharing the file.
  const fs::path err = fs::temp_directory_path() / ("qn48sim-card-" + std::to_string(getpid()) + ".err");
  const std::string cmd = exe.string() + " " + testing::image_path("skeleton-sram") +
                          " --card none --card-in 0.1 --time 0.01 >/dev/null 2>" + err.string() + " </dev/null";
  const int status = std::system(cmd.c_str());
  // system returns a wait status, which holds an exit code only if the shell ended normally.
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 2);
  std::stringstream text;
  text << std::ifstream(err).rdbuf();
  // Comparing the whole of standard error also proves that nothing else was printed there.
  EXPECT_EQ(text.str(), "qn48sim: --card-in: the socket holds no card (--card none)\n");
  fs::remove(err);
}

}  // namespace
}  // namespace qn48sim
