/*
 * Handles the card slot in two stages. The card's description is parsed at once, so that a mistake
 * is a usage error, but is stored as text in the board configuration. The log waits for a set-up
 * step, because the card to listen to exists only then.
 */
#include "cli/sd_options.h"

#include <cstdio>
#include <memory>

#include "board/sd_card.h"

namespace qn48sim::cli {

bool sd_card(Settings& s, const std::string& argument, std::string& error) {
  if (!parse_sd_card(argument, error)) return false;
  s.board.sd_card = argument;
  return true;
}

bool sd_log(Settings& s, const std::string& argument, std::string&) {
  s.setup.push_back([argument](Simulation& sim, std::string& error) {
    SdCard* card = sim.machine().find<SdCard>("sd_card");
    if (!card) {
      error = "--sd-log: the slot holds no card";
      return false;
    }
    // The log callback shares ownership, so the file stays open after this step returns and is
    // closed with the last copy. shared_ptr runs its deleter even for a null pointer, and fclose()
    // must not get one, hence the test.
    std::shared_ptr<std::FILE> file(std::fopen(argument.c_str(), "w"), [](std::FILE* f) {
      if (f) std::fclose(f);
    });
    if (!file) {
      error = argument + ": cannot write";
      return false;
    }
    card->on_log([file](const SdLogEntry& e) { std::fprintf(file.get(), "%s\n", format_sd_log(e).c_str()); });
    return true;
  });
  return true;
}

}  // namespace qn48sim::cli
