/*
 * Turns the USB options into steps that run when the simulation is set up or when it ends. Where
 * an option has a form to follow, its text is checked at once. The set-up steps find the board's
 * UsbHost and plug the cable, add a client or schedule an action at a simulated time; the finish
 * steps write results or fail the run. Disk jobs take a longer way: the options queue them in
 * disk_jobs(), the disk client hands the list to a DiskRunner when it starts, and the runner
 * records the outcome in the job for the finish step to read.
 */
#include "cli/usb_options.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <string_view>
#include <vector>

#include "cli/ccid_options.h"
#include "host/usb/bulk_only.h"
#include "host/usb/scsi.h"
#include "host/usb/keyboard.h"
#include "host/usb/serial.h"
#include "host/usb_host.h"

namespace qn48sim::cli {

namespace {

// Adds a set-up step that acts on the board's USB host.
void with_host(Settings& s, std::function<bool(UsbHost&, std::string&)> step) {
  s.setup.push_back([step = std::move(step)](Simulation& sim, std::string& error) {
    UsbHost* host = sim.machine().find<UsbHost>("usb_host");
    if (!host) {
      error = "the board has no USB host";
      return false;
    }
    return step(*host, error);
  });
}

// An action on the board's USB host at simulated time `t` seconds.
void at_time(Settings& s, double t, std::function<void(UsbHost&, Env&)> action) {
  s.setup.push_back([t, action = std::move(action)](Simulation& sim, std::string& error) {
    UsbHost* host = sim.machine().find<UsbHost>("usb_host");
    if (!host) {
      error = "the board has no USB host";
      return false;
    }
    // schedule() takes a delay, so the absolute time is turned into one, and a time already past
    // becomes 0. With now at 2 s, t = 5 waits 3 s and t = 1 does not wait.
    Time now = sim.machine().now(), at = from_seconds(t);
    Env& env = sim.machine();
    env.schedule(at > now ? at - now : 0, [host, &env, action] { action(*host, env); });
    return true;
  });
}

// Each line of a host message on standard error, prefixed.
void print(const std::string& text) {
  std::size_t at = 0;
  while (at < text.size()) {
    std::size_t end = text.find('\n', at);
    if (end == std::string::npos) end = text.size();
    // The piece has no terminator of its own, so its length is passed as the precision. A newline
    // at the very end of the text adds no empty line, because the loop stops there.
    std::fprintf(stderr, "usb: %.*s\n", static_cast<int>(end - at), text.data() + at);
    at = end + 1;
  }
}

// A --usb-host scenario: the class client it binds, made from its arguments (none: the host
// enumerates the device, lists it and keeps the bus running).
struct UsbScenario {
  std::string_view name;
  std::unique_ptr<UsbClient> (*client)(const std::vector<std::string>& arguments);
  std::vector<std::string> arguments;
};

// --usb-disk-write and --usb-disk-read, in command-line order; the disk client takes them
// once it has attached the disk.
struct DiskJob {
  bool write = false;
  std::string file;
  std::uint32_t lba = 0, count = 0;  // count: blocks to read
  std::vector<std::uint8_t> data;    // to write
  std::string failure;               // set when the job failed
  bool done = false;
};
using DiskJobs = std::vector<std::shared_ptr<DiskJob>>;
// One list for the whole process: set-up steps add to it and the disk client's start handler
// empties it. The jobs are shared, so the finish step of add_disk_job() still sees the outcome
// once the list is cleared.
DiskJobs& disk_jobs() {
  static DiskJobs jobs;
  return jobs;
}

// 64 KiB per command, as a host moves a large request.
constexpr std::uint32_t disk_command_bytes = 64 * 1024;

// The disk's jobs one after another, each in commands of at most 64 KiB.
class DiskRunner : public std::enable_shared_from_this<DiskRunner> {
 public:
  DiskRunner(BulkOnlyClient& bot, DiskJobs jobs) : bot_(bot), disk_(bot), jobs_(std::move(jobs)) {}

  // Once the client's start handler returns, only callbacks own the runner, so each one captures a
  // shared pointer to it; a plain `this` would not keep it alive until the disk answers.
  void run() {
    auto self = shared_from_this();
    disk_.attach([self](bool ok, const std::string& failure) {
      if (!ok) return self->fail_all("attach failed at " + failure);
      const ScsiIdentity& id = self->disk_.identity();
      self->log("vendor '" + id.vendor + "', product '" + id.product + "', revision '" + id.revision + "', " +
                std::to_string(id.blocks) + " blocks of " + std::to_string(id.block_size) + " bytes" +
                (id.removable ? ", removable" : ""));
      self->next();
    });
  }

 private:
  void log(const std::string& text) {
    if (bot_.function()) bot_.function()->log(text);
  }
  void fail_all(const std::string& why) {
    log(why);
    for (auto& job : jobs_) job->failure = why;
  }
  void next() {
    if (at_ == jobs_.size()) return log("disk jobs done");
    DiskJob& job = *jobs_[at_];
    const std::uint32_t block = disk_.block_size();
    if (job.write && job.data.size() % block != 0) {
      return finish_job("'" + job.file + "' is not a whole number of " + std::to_string(block) + "-byte blocks");
    }
    // Held in 64 bits so that lba + blocks cannot wrap: 0xFFFFFFFF plus 2 compares as 0x100000001,
    // where 32 bits would give 1. A range that ends exactly at the end of the disk passes.
    const std::uint64_t blocks = job.write ? job.data.size() / block : job.count;
    if (job.lba + blocks > disk_.identity().blocks) {
      return finish_job("blocks " + std::to_string(job.lba) + " to " + std::to_string(job.lba + blocks) +
                        " lie beyond the disk's " + std::to_string(disk_.identity().blocks));
    }
    step(0);
  }
  // One command of the current job, from block `offset` of it.
  void step(std::uint32_t offset) {
    auto self = shared_from_this();
    DiskJob& job = *jobs_[at_];
    const std::uint32_t block = disk_.block_size();
    const std::uint32_t total = job.write ? static_cast<std::uint32_t>(job.data.size() / block) : job.count;
    // Reached after the last command, and at once for a job of no blocks, which succeeds without
    // sending one.
    if (offset == total) return finish_job("");
    // With 512-byte blocks a command carries 65536 / 512 = 128 of them, so 300 blocks go as 128,
    // 128 and 44. The next command is sent from the callback of the one before, which keeps a
    // read's data in block order as it is appended.
    const std::uint32_t n = std::min(total - offset, disk_command_bytes / block);
    auto after = [self, offset, n](const BotResult& r) {
      if (!r.passed()) return self->finish_job("command at block " + std::to_string(offset) + " failed");
      DiskJob& job = *self->jobs_[self->at_];
      if (!job.write) job.data.insert(job.data.end(), r.data.begin(), r.data.end());
      self->step(offset + n);
    };
    if (job.write) {
      auto from = job.data.begin() + static_cast<std::ptrdiff_t>(offset) * block;
      disk_.write(job.lba + offset, {from, from + static_cast<std::ptrdiff_t>(n) * block}, after);
    } else {
      disk_.read(job.lba + offset, static_cast<std::uint16_t>(n), after);
    }
  }
  // Ends the current job, as failed when the text is not empty, and goes on to the next one either
  // way, so a bad job does not hold up the others. A read gathers its blocks in memory and opens
  // its file only here, after its last command has passed; a read that failed leaves the file
  // untouched.
  void finish_job(const std::string& failure) {
    DiskJob& job = *jobs_[at_];
    job.failure = failure;
    if (failure.empty() && !job.write) {
      std::ofstream f(job.file, std::ios::binary);
      f.write(reinterpret_cast<const char*>(job.data.data()), static_cast<std::streamsize>(job.data.size()));
      if (!f) job.failure = "cannot write '" + job.file + "'";
    }
    job.done = job.failure.empty();
    log((job.write ? "write of '" : "read into '") + job.file + "': " + (job.done ? "done" : job.failure));
    ++at_;
    next();
  }

  BulkOnlyClient& bot_;
  ScsiDisk disk_;
  DiskJobs jobs_;
  std::size_t at_ = 0;
};

// The disk scenario: the Bulk-Only client attaches the disk each time the device is
// configured, prints what it learned and runs the jobs of the command line once.
std::unique_ptr<UsbClient> disk_client(const std::vector<std::string>&) {
  auto client = std::make_unique<BulkOnlyClient>();
  // The handler is given to the client it points to, so the raw pointer needs no ownership. The
  // first start takes the queued jobs; a later one finds the list empty and only attaches the
  // disk.
  client->on_start([bot = client.get()] {
    auto runner = std::make_shared<DiskRunner>(*bot, std::move(disk_jobs()));
    disk_jobs().clear();
    runner->run();
  });
  return client;
}

const std::vector<UsbScenario>& scenarios() {
  // Static because usb_host() keeps a reference to a row for a later set-up step. A null client
  // function means that no client is added.
  static const std::vector<UsbScenario> table = {
      {"enumerate", nullptr, {}},
      {"disk", disk_client, {}},
      {"keyboard", [](const std::vector<std::string>&) -> std::unique_ptr<UsbClient> {
         return std::make_unique<UsbKeyboard>();
       }, {}},
      {"serial", [](const std::vector<std::string>&) -> std::unique_ptr<UsbClient> {
         auto serial = std::make_unique<UsbSerial>();
         serial->set_echo(true);
         return serial;
       }, {}},
      {"ccid", ccid_client, {}},
  };
  return table;
}

std::string scenario_names() {
  std::string names;
  for (const UsbScenario& row : scenarios()) names += (names.empty() ? "'" : ", '") + std::string(row.name) + "'";
  return names;
}

// Overflow needs no errno test here: strtoull then returns its 64-bit maximum, which the 32-bit
// limit refuses. `value` is written only on success.
bool number(const std::string& text, std::uint32_t& value) {
  if (text.empty()) return false;
  char* end = nullptr;
  unsigned long long v = std::strtoull(text.c_str(), &end, 0);
  if (*end != '\0' || v > 0xFFFFFFFFull || text[0] == '-') return false;
  value = static_cast<std::uint32_t>(v);
  return true;
}

// A job handed to the disk client; the run fails when it has not been done by its end.
void add_disk_job(Settings& s, std::shared_ptr<DiskJob> job, const char* option) {
  s.setup.push_back([job](Simulation&, std::string&) {
    disk_jobs().push_back(job);
    return true;
  });
  // The step keeps the bare pointer `option` until the end of the run, so callers must pass text
  // that lives that long, such as a string literal.
  s.finish.push_back([job, option](Simulation&, std::string& error) {
    if (job->done) return true;
    error = std::string(option) + " " + job->file + ": " + (job->failure.empty() ? "not done by the end of the run" : job->failure);
    return false;
  });
}

// Sends `body` once the serial client is bound, trying again every 10 ms until then.
void send_when_bound(UsbHost& host, Env& env, const std::string& body) {
  // A missing client ends the attempts with a message. A write that returns false is tried again
  // by a new event, which carries its own copy of the text.
  auto* serial = host.client<UsbSerial>();
  if (!serial) return print("serial: nothing sent: no serial client (--usb-host serial)");
  if (serial->write({body.begin(), body.end()})) return;
  env.schedule(from_seconds(10e-3), [&host, &env, body] { send_when_bound(host, env, body); });
}

}  // namespace

bool usb_disk_write(Settings& s, const std::string& argument, std::string& error) {
  auto job = std::make_shared<DiskJob>();
  job->write = true;
  std::size_t at = argument.rfind('@');
  if (at == std::string::npos || at == 0 || !number(argument.substr(at + 1), job->lba)) {
    error = "--usb-disk-write wants FILE@LBA, not '" + argument + "'";
    return false;
  }
  job->file = argument.substr(0, at);
  std::ifstream f(job->file, std::ios::binary);
  if (!f) {
    error = "cannot read '" + job->file + "'";
    return false;
  }
  job->data.assign(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
  add_disk_job(s, job, "--usb-disk-write");
  return true;
}

bool usb_disk_read(Settings& s, const std::string& argument, std::string& error) {
  auto job = std::make_shared<DiskJob>();
  // The first '+' and the first ':' split the argument, so the file name may hold both.
  // "16+8:out.bin" has them at 2 and 4, which gives lba 16, count 8 and a file name from position
  // 5.
  std::size_t plus = argument.find('+'), colon = argument.find(':');
  if (plus == std::string::npos || colon == std::string::npos || plus > colon || colon + 1 == argument.size() ||
      !number(argument.substr(0, plus), job->lba) || !number(argument.substr(plus + 1, colon - plus - 1), job->count)) {
    error = "--usb-disk-read wants LBA+COUNT:FILE, not '" + argument + "'";
    return false;
  }
  job->file = argument.substr(colon + 1);
  add_disk_job(s, job, "--usb-disk-read");
  return true;
}

bool usb_host(Settings& s, const std::string& argument, std::string& error) {
  const auto& table = scenarios();
  auto row = std::find_if(table.begin(), table.end(), [&](const UsbScenario& r) { return r.name == argument; });
  if (row == table.end()) {
    error = "unknown USB host scenario '" + argument + "' (try " + scenario_names() + ")";
    return false;
  }
  with_host(s, [&scenario = *row](UsbHost& host, std::string&) {
    // The log and the client go in before plug(), so that both are in place when the host begins
    // to enumerate the device.
    host.on_log(print);
    if (scenario.client) host.add_client(scenario.client(scenario.arguments));
    host.plug();
    return true;
  });
  return true;
}

// MASK@T: the LED bits (0 to 7, decimal or 0x hex) and the simulated time in seconds.
bool usb_keyboard_leds(Settings& s, const std::string& argument, std::string& error) {
  std::size_t at = argument.find('@');
  char* end = nullptr;
  unsigned long mask = std::strtoul(argument.c_str(), &end, 0);
  double t = at == std::string::npos ? -1 : std::strtod(argument.c_str() + at + 1, nullptr);
  // strtoul must have stopped right at the '@', so "3x@1" is refused. The time may hold only
  // digits and points, which keeps out signs, exponents and words such as "inf" that strtod would
  // accept.
  bool numbers = at != std::string::npos && at > 0 && end == argument.c_str() + at && mask <= 7 &&
                 argument.find_first_not_of("0123456789.", at + 1) == std::string::npos && at + 1 < argument.size();
  if (!numbers || !(t >= 0)) {
    error = "'" + argument + "' is not MASK@T (LED bits 0-7 at a time in seconds)";
    return false;
  }
  at_time(s, t, [mask](UsbHost& host, Env&) {
    auto* keyboard = host.client<UsbKeyboard>();
    if (!keyboard || !keyboard->set_leds(static_cast<std::uint8_t>(mask)))
      print("keyboard: LED report " + std::to_string(mask) + " not sent: no keyboard is bound");
  });
  return true;
}

bool usb_serial_send(Settings& s, const std::string& argument, std::string& error) {
  double t = 0;
  std::string body;
  if (!timed_text(argument, "--usb-serial-send", t, body, error)) return false;
  at_time(s, t, [body](UsbHost& host, Env& env) { send_when_bound(host, env, body); });
  return true;
}

// What the serial client read, written whole when the run ends.
bool usb_serial_out(Settings& s, const std::string& argument, std::string& error) {
  // Creating the file now refuses a bad path before the run instead of after it; an existing file
  // is emptied at this point.
  if (!std::ofstream(argument, std::ios::binary)) {
    error = "cannot create '" + argument + "'";
    return false;
  }
  s.finish.push_back([argument](Simulation& sim, std::string& error) {
    // With no host or no serial client the data is empty, and the file is still written with no
    // bytes in it.
    UsbHost* host = sim.machine().find<UsbHost>("usb_host");
    UsbSerial* serial = host ? host->client<UsbSerial>() : nullptr;
    std::vector<std::uint8_t> data = serial ? serial->received() : std::vector<std::uint8_t>{};
    std::ofstream f(argument, std::ios::binary);
    f.write(reinterpret_cast<const char*>(data.data()), static_cast<std::streamsize>(data.size()));
    if (f) return true;
    error = argument + ": write failed";
    return false;
  });
  return true;
}

bool usb_root_reset(Settings& s, const std::string&, std::string&) {
  with_host(s, [](UsbHost& host, std::string&) {
    host.set_reset_time(UsbHostOptions::root_port_reset);
    return true;
  });
  return true;
}

bool usb_pcap(Settings& s, const std::string& argument, std::string&) {
  with_host(s, [argument](UsbHost& host, std::string& error) {
    if (host.capture(argument)) return true;
    error = "cannot create '" + argument + "'";
    return false;
  });
  // A capture that started well can fail later, so the host is asked again when the run ends. A
  // board without a host passes here, as the set-up step has already reported it.
  s.finish.push_back([argument](Simulation& sim, std::string& error) {
    UsbHost* host = sim.machine().find<UsbHost>("usb_host");
    if (!host || host->capture("")) return true;
    error = argument + ": write failed";
    return false;
  });
  return true;
}

}  // namespace qn48sim::cli
