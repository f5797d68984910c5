/*
 * Attaches a serial flash and a session log to SPI 0 through steps queued in Settings::setup.
 * Shared objects, captured by those steps, carry the flash and the log file from the parse to the
 * end of the run. Their destructors write the image back and close the log, so the results depend
 * on when the last holder is released.
 */
#include "cli/spi_options.h"

#include <cstdio>
#include <memory>

#include "board/spi_flash.h"
#include "chip/spi.h"

namespace qn48sim::cli {

namespace {

// The flash of one run; its image file gets the contents back when the run is over.
struct Attached {
  SpiFlashConfig config;
  std::unique_ptr<SpiFlash> flash;
  // The flash is null if the set-up was never reached or failed, and then the image file is left
  // untouched. A destructor has no way to return an error, so a failed save goes to standard
  // error.
  ~Attached() {
    std::string error;
    if (flash && !config.image.empty() && !flash->save(config.image, error))
      std::fprintf(stderr, "qn48sim: %s\n", error.c_str());
  }
};

struct LogFile {
  std::FILE* file = nullptr;
  ~LogFile() {
    if (file) std::fclose(file);
  }
};

Spi* spi0(Simulation& sim, std::string& error) {
  Spi* spi = sim.machine().find<Spi>("spi0");
  if (!spi) error = "the board has no SPI controller";
  return spi;
}

}  // namespace

bool spi_flash(Settings& s, const std::string& argument, std::string& error) {
  auto config = parse_spi_flash(argument, error);
  if (!config) return false;
  auto attached = std::make_shared<Attached>();
  attached->config = *config;
  s.setup.push_back([attached](Simulation& sim, std::string& error) {
    Spi* spi = spi0(sim, error);
    if (!spi) return false;
    // Tested before the flash is built, so an occupied chip select is never replaced. parse()
    // already refuses a second --spi-flash on the command line.
    if (spi->device(0)) {
      error = "--spi-flash: given twice; chip select 0 takes one flash";
      return false;
    }
    attached->flash = make_spi_flash(sim.machine(), attached->config, error);
    if (!attached->flash) return false;
    // The controller gets a plain pointer while `attached` keeps ownership. The step in
    // Settings::setup holds it, so that step must outlive the board's use of the flash.
    spi->attach(0, attached->flash.get());
    return true;
  });
  return true;
}

bool spi_log(Settings& s, const std::string& argument, std::string&) {
  auto log = std::make_shared<LogFile>();
  s.setup.push_back([log, argument](Simulation& sim, std::string& error) {
    Spi* spi = spi0(sim, error);
    if (!spi) return false;
    log->file = std::fopen(argument.c_str(), "w");
    if (!log->file) {
      error = argument + ": cannot write";
      return false;
    }
    // The callback has its own share of the log, so the file stays open for as long as sessions
    // can be reported, even if the set-up step is destroyed.
    spi->on_session([log](const SpiSession& session) {
      std::fprintf(log->file, "%s\n", spi_session_line(session).c_str());
    });
    return true;
  });
  return true;
}

}  // namespace qn48sim::cli
