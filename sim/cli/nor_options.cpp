/*
 * Checks the NOR choice while parsing but keeps it as text in Settings::board, from which the
 * board is built. The bus log needs the finished bus, so a set-up step opens its file and hooks it
 * up.
 */
#include "cli/nor_options.h"

#include <fstream>
#include <memory>

#include "board/nor_bus.h"
#include "board/nor_config.h"

namespace qn48sim::cli {

bool nor(Settings& s, const std::string& argument, std::string& error) {
  if (!parse_nor_config(argument, error)) return false;
  s.board.nor = argument;
  return true;
}

bool nor_log(Settings& s, const std::string& argument, std::string&) {
  s.setup.push_back([argument](Simulation& sim, std::string& error) {
    auto file = std::make_shared<std::ofstream>(argument);
    if (!*file) {
      error = argument + ": cannot write";
      return false;
    }
    sim.machine().get<NorBus>("nor_bus").on_log([file](const NorCycle& c) { *file << c.text() << '\n'; });
    return true;
  });
  return true;
}

}  // namespace qn48sim::cli
