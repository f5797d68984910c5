// diskgadget in the simulator with the host's Bulk-Only client and SCSI layer on its
// interface: commands run to their end, the disk's SDRAM window read back.
#pragma once

#include "host/usb/bulk_only.h"
#include "host/usb/scsi.h"
#include "usb_session.h"

namespace qn48sim {

inline constexpr std::uint32_t disk_address = 0x20010000;
inline constexpr std::uint32_t disk_blocks = 2048, block_bytes = 512;

class DiskSession : public UsbSession {
 public:
  // The image of `layout`, plugged in and attached by the SCSI layer.
  ::testing::AssertionResult attach(const char* layout) {
    if (!load(testing::image("diskgadget", layout))) return ::testing::AssertionFailure() << sim.error();
    auto client = std::make_unique<BulkOnlyClient>();
    bot = client.get();
    host->add_client(std::move(client));
    disk = std::make_unique<ScsiDisk>(*bot);
    host->plug();
    auto ok = run_until([&] { return bot->ready(); });
    if (!ok) return ok;
    bool done = false, attached = false;
    std::string failure;
    disk->attach([&](bool good, const std::string& what) {
      done = true;
      attached = good;
      failure = what;
    });
    ok = run_until([&] { return done; }, 3.0);
    if (!ok) return ok;
    if (!attached) return ::testing::AssertionFailure() << "attach failed at " << failure << "\n" << tail(2000);
    return ::testing::AssertionSuccess();
  }
  // Runs one SCSI or Bulk-Only operation to its end.
  BotResult wait(const std::function<void(BulkOnlyClient::Done)>& start, double seconds = 3.0) {
    std::optional<BotResult> result;
    start([&](const BotResult& r) { result = r; });
    EXPECT_TRUE(run_until([&] { return result.has_value(); }, seconds));
    run_for(0.005);  // the main loop's trace of the status wrapper
    return result.value_or(BotResult{UsbStatus::Timeout});
  }
  BotResult command(BotCommand c, double seconds = 3.0) {
    return wait([&](BulkOnlyClient::Done done) { bot->command(std::move(c), std::move(done)); }, seconds);
  }
  // A command block with the host's length and direction, under a fresh tag.
  BotResult scsi(std::vector<std::uint8_t> cdb, std::uint32_t length, bool in, Bytes out = {}, std::uint8_t lun = 0) {
    return command({bot->next_tag(), length, in, lun, std::move(cdb), std::move(out)});
  }
  UsbTransferPtr finish_raw(UsbTransferPtr t) { return finish(std::move(t)); }
  bool recover() {
    std::optional<bool> ok;
    bot->reset_recovery([&](bool r) { ok = r; });
    EXPECT_TRUE(run_until([&] { return ok.has_value(); }));
    return ok.value_or(false);
  }
  // `n` bytes of the disk's SDRAM window from byte `offset`.
  Bytes window(std::uint32_t offset, std::size_t n) {
    Bytes out;
    for (std::size_t i = 0; i < n; i += 4) {
      std::uint32_t w = sim.read_word(disk_address + offset + static_cast<std::uint32_t>(i)).value_or(0xDEADBEEF);
      for (int b = 0; b < 4 && out.size() < n; ++b) out.push_back(static_cast<std::uint8_t>(w >> (8 * b)));
    }
    return out;
  }
  // The main loop's console text: the port interrupt's traces ("Hlr " to its "\n\r"),
  // which cut into whatever the main loop was printing, taken out.
  std::string main_loop(std::size_t from) const {
    std::string text = since(from), out;
    for (std::size_t at = 0; at < text.size();) {
      std::size_t isr = text.find("Hlr ", at);
      if (isr == std::string::npos) isr = text.size();
      out.append(text, at, isr - at);
      if (isr == text.size()) break;
      std::size_t end = text.find("\n\r", isr);
      at = end == std::string::npos ? text.size() : end + 2;
    }
    return out;
  }
  static Bytes pattern(std::size_t n, unsigned seed) {
    Bytes b(n);
    for (std::size_t i = 0; i < n; ++i) b[i] = static_cast<std::uint8_t>((i * 7 + seed * 13 + i / 512) & 0xFF);
    return b;
  }

  BulkOnlyClient* bot = nullptr;
  std::unique_ptr<ScsiDisk> disk;
};

}  // namespace qn48sim
