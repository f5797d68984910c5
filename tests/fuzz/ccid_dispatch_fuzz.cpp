// The CCID driver natively, over the stand-in core and card of tests/unit/ccid_bench. Each
// input is one bulk-OUT message of 0 to 300 bytes, sent as a host sends it: 64-byte packets,
// a zero-length one after a whole last packet. Byte 9 of the message (bSpecific_2, which no
// command uses) also sets how the card behaves: bits 0-1 the ATR read's outcome, bits 2-3 the
// exchange's, bit 4 a refused rate change. Checked, besides the sanitizers: no byte past the
// command's data reaches the card; every response fits the host's 271 bytes, echoes bSeq and
// bSlot of the command it answers and has dwLength equal to the data sent; a command of
// 10 + dwLength bytes gets exactly one response, a message shorter than a header none; an
// escape echoes its data whole.
#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include "components/iso7816/iso7816_4.h"
#include "unit/ccid_bench.h"
#include "usb/device/ccid/cciddriver.h"

using namespace ccid_bench;

namespace {

[[noreturn]] void fault(const char *what)
{
  std::fflush(stdout);
  std::fprintf(stderr, "check failed: %s\n", what);
  std::abort();
}

void require(bool ok, const char *what)
{
  if (!ok) fault(what);
}

std::uint32_t le32(const Bytes &b, unsigned at)
{
  return b[at] | b[at + 1] << 8 | b[at + 2] << 16 | std::uint32_t(b[at + 3]) << 24;
}

void checkResponses(const Bytes &m, const std::vector<Bytes> &responses)
{
  require(responses.size() == host.answered.size(), "a response without a command");
  for (std::size_t i = 0; i < responses.size(); ++i) {
    const Bytes &r = responses[i];
    const Bytes &header = host.answered[i];
    require(r.size() >= 10 && r.size() <= 270, "a response of a wrong size");
    require(le32(r, 1) == r.size() - 10, "dwLength is not the data sent");
    require(header.size() >= 10, "a response to a message shorter than a header");
    require(r[5] == header[5] && r[6] == header[6], "bSlot or bSeq not echoed");
  }
  if (m.size() < 10) {
    require(responses.empty(), "a response to a message shorter than a header");
    return;
  }
  const bool whole = m.size() <= 270 && le32(m, 1) == m.size() - 10;
  if (!whole) return;
  require(responses.size() == 1, "a whole command without exactly one response");
  const Bytes &r = responses[0];
  if (m[0] == 0x6B && r[8] == 0 && r[7] < 0x40) {
    require(Bytes(r.begin() + 10, r.end()) == Bytes(m.begin() + 10, m.end()),
            "an escape not echoed whole");
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
  if (size > 300) return 0;
  violation = fault;
  reset();
  CCID_Insertion();
  const Bytes m(data, data + size);
  if (size >= 10) {
    card.atrStatus = (m[9] & 3) % 3;
    card.xfrStatus = (m[9] >> 2 & 3) % 3;
    card.rateStatus = m[9] & 0x10 ? ISO7816_REFUSED : ISO7816_OK;
  }
  checkResponses(m, exchange(m));
  return 0;
}
