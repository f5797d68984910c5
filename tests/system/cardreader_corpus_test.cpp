// The CCID fuzz corpus replayed against cardreader: each message as one bulk transfer, a
// response read for each that holds a header, none for a shorter one; the reader still
// answers GetSlotStatus afterwards.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "cardreader_session.h"

namespace qn48sim {
namespace {

namespace fs = std::filesystem;

TEST(CardreaderCorpus, EveryMessageIsAnsweredOrDroppedAndTheReaderGoesOn) {
  std::vector<fs::path> files;
  for (const auto& e : fs::directory_iterator(fs::path(QN48_SOURCE_DIR) / "tests/fuzz/corpus/ccid"))
    if (e.is_regular_file()) files.push_back(e.path());
  std::sort(files.begin(), files.end());
  ASSERT_FALSE(files.empty());
  CardreaderSession s;
  ASSERT_TRUE(s.start("sdram"));
  for (const fs::path& f : files) {
    std::ifstream in(f, std::ios::binary);
    Bytes message{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    if (message.size() > ccid::max_message - 1) message.resize(ccid::max_message - 1);
    if (message.size() < ccid::header_bytes) {
      std::optional<UsbStatus> sent;
      s.ccid->send_raw(message, {}, false, [&](UsbStatus st) { sent = st; });
      ASSERT_TRUE(s.run_until([&] { return sent.has_value(); })) << f.filename();
      continue;
    }
    CcidResult r = s.raw(message);
    EXPECT_TRUE(r.ok()) << f.filename() << ": " << r.describe();
  }
  CcidResult status = s.command(ccid::GetSlotStatus);
  EXPECT_TRUE(status.ok()) << status.describe();
  EXPECT_EQ(status.response.status() & ~3u, 0u) << status.describe();
}

}  // namespace
}  // namespace qn48sim
