// USB disk figures: READ(10) and WRITE(10) of the whole disk in 64 KiB commands through
// the host's Bulk-Only client, in simulated time, against USB 2.0's full-speed bulk ceiling
// of 19 packets of 64 bytes per frame (1,216,000 B/s). Two images: diskgadget as built,
// whose traces go out synchronously at 115200 bit/s, and the same stack with a console
// sink that drops them.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/machine.h"
#include "core/simulation.h"
#include "host/usb/bulk_only.h"
#include "host/usb/scsi.h"
#include "host/usb_host.h"

namespace {

using namespace qn48sim;

// The factor 1000 is the number of full-speed frames in a second. The report prints the product as
// the literal 1216000, so a change here has to be made there too.
constexpr double ceiling = 19 * 64 * 1000.0;
// 2048 blocks in steps of 128 give 16 commands per pass. per_command has to divide blocks exactly,
// or the last command would run past the end of the disk and the per-command average would use a
// truncated count.
constexpr std::uint32_t blocks = 2048, per_command = 128;

[[noreturn]] void fail(const std::string& what) {
  std::fprintf(stderr, "disk_bench: %s\n", what.c_str());
  std::exit(1);
}

// host and bot only borrow: the simulated machine holds the host, and the host takes ownership of
// the client. disk is built on *bot and declared after sim, so it is destroyed first.
struct Bench {
  Simulation sim;
  UsbHost* host = nullptr;
  BulkOnlyClient* bot = nullptr;
  std::unique_ptr<ScsiDisk> disk;

  void run_until(const std::function<bool()>& done, double seconds, const char* what) {
    if (sim.run_until(done, seconds).outcome != Outcome::Condition) fail(std::string(what) + " did not end");
  }
  // Turns an asynchronous disk request into a blocking one: the callback handed to start stores
  // its result in r, and the simulation runs until r is filled. The callback refers to this stack
  // frame, which is sound because a run that ends any other way exits the process.
  BotResult command(const std::function<void(BulkOnlyClient::Done)>& start) {
    std::optional<BotResult> r;
    start([&](const BotResult& x) { r = x; });
    run_until([&] { return r.has_value(); }, 120.0, "command");
    if (!r->passed()) fail("a command failed");
    return *r;
  }
};

struct Figures {
  double seconds = 0, host_seconds = 0;
  std::uint64_t instructions = 0;
  unsigned naks = 0;
};

// Expects a pass over the whole disk. If it took 2 simulated seconds, the rate is 1048576 / 2 =
// 524288 B/s, or 43.1 % of the ceiling.
void report(const char* image, const char* what, const Figures& f) {
  const double rate = blocks * 512.0 / f.seconds;
  std::printf("%-16s %-5s %9.0f B/s  %5.1f %% of 1216000  %9.0f instructions per 64 KiB  %6.2f NAKs per block  "
              "%5.2f host s per simulated s\n",
              image, what, rate, 100 * rate / ceiling, f.instructions / double(blocks / per_command),
              f.naks / double(blocks), f.host_seconds / f.seconds);
}

void measure(const char* name, const char* dir) {
  Bench b;
  const std::string path = std::string(dir) + "/" + name + "-sdram.elf";
  if (!b.sim.load(path)) fail(b.sim.error());
  b.host = b.sim.machine().find<UsbHost>("usb_host");
  auto client = std::make_unique<BulkOnlyClient>();
  // The raw pointer is taken before the move, which leaves client null.
  b.bot = client.get();
  b.host->add_client(std::move(client));
  b.disk = std::make_unique<ScsiDisk>(*b.bot);
  b.host->plug();
  b.run_until([&] { return b.bot->ready(); }, 5.0, "configuration");
  std::optional<bool> attached;
  b.disk->attach([&](bool ok, const std::string&) { attached = ok; });
  b.run_until([&] { return attached.has_value(); }, 10.0, "attach");
  if (!*attached) fail("attach failed");

  std::vector<std::uint8_t> data(per_command * 512);
  // i * 13 alone repeats every 256 bytes, so all blocks would be alike; adding i / 512 makes block
  // n start with the value n and lets the comparison notice blocks swapped within a command.
  for (std::size_t i = 0; i < data.size(); ++i) data[i] = static_cast<std::uint8_t>(i * 13 + i / 512);
  // The write pass comes first because the read pass compares each command's data with what it
  // left on the disk.
  for (bool write : {true, false}) {
    Figures f;
    const double t0 = b.sim.seconds();
    const std::uint64_t i0 = b.sim.machine().instructions();
    const auto h0 = std::chrono::steady_clock::now();
    for (std::uint32_t lba = 0; lba < blocks; lba += per_command) {
      BotResult r = write ? b.command([&](auto done) { b.disk->write(lba, data, done); })
                          : b.command([&](auto done) { b.disk->read(lba, per_command, done); });
      if (!write && r.data != data) fail("the data read back differs");
      f.naks += r.data_naks;
    }
    f.seconds = b.sim.seconds() - t0;
    f.instructions = b.sim.machine().instructions() - i0;
    f.host_seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - h0).count();
    report(name, write ? "write" : "read", f);
  }
}

}  // namespace

int main() {
  std::printf("Whole 1 MiB disk in 64 KiB commands; instruction cache off (diskgadget never enables it)\n");
  measure("diskbench", QN48_TEST_IMAGE_DIR);
  measure("diskgadget", QN48_IMAGE_DIR);
  return 0;
}
