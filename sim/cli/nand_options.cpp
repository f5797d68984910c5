/*
 * Configures the NAND flash and logs its operations through set-up steps. The part's description
 * is parsed at once, so a bad one is refused before the board is built, whereas the image and the
 * log file are opened only at set-up.
 */
#include "cli/nand_options.h"

#include <fstream>
#include <iterator>
#include <memory>

#include "board/nand_config.h"
#include "board/nand_flash.h"

namespace qn48sim::cli {

bool nand(Settings& s, const std::string& argument, std::string& error) {
  std::optional<NandSetup> setup = parse_nand_setup(argument, error);
  if (!setup) return false;
  s.setup.push_back([setup = *setup](Simulation& sim, std::string& error) {
    NandFlash& nand = *sim.machine().find<NandFlash>("nand");
    // Comes before the image, so that the contents are loaded into the part the option describes.
    nand.configure(setup.config);
    if (setup.image.empty()) return true;
    std::ifstream in(setup.image, std::ios::binary);
    if (!in) {
      error = setup.image + ": cannot read";
      return false;
    }
    const std::vector<std::uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (nand.load_image(bytes, &error)) return true;
    error = setup.image + ": " + error;
    return false;
  });
  return true;
}

bool nand_log(Settings& s, const std::string& argument, std::string&) {
  s.setup.push_back([argument](Simulation& sim, std::string& error) {
    // Shared with the log callback, which keeps the file open after this step has returned.
    auto file = std::make_shared<std::ofstream>(argument);
    if (!*file) {
      error = argument + ": cannot write";
      return false;
    }
    sim.machine().find<NandFlash>("nand")->on_log([file](const NandLogEntry& e) { *file << e.text() << '\n'; });
    return true;
  });
  return true;
}

}  // namespace qn48sim::cli
