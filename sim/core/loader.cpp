/*
 * Puts an ELF image on the board: settles the layout, sets the boot state, copies the segments,
 * then passes on the symbols and the addresses the machine watches for. A failure part way leaves
 * the boot state and the segments already written in place.
 */
#include "core/loader.h"

#include <cstdio>

namespace qn48sim {

namespace {

constexpr const char* stop_symbols[] = {"defaultIrqHandler", "defaultFiqHandler", "defaultSpuriousHandler",
                                        "TRACE_Halt"};

std::string range(const Segment& s) {
  char text[64];
  std::snprintf(text, sizeof text, "segment at 0x%08X (%zu bytes)", s.load_address, s.bytes.size());
  return text;
}

}  // namespace

bool load_image(Machine& board, const ElfImage& image, std::optional<Layout> layout, std::string& error) {
  std::optional<Layout> chosen = layout ? layout : layout_for_entry(image.entry);
  if (!chosen) {
    char text[64];
    std::snprintf(text, sizeof text, "entry 0x%08X lies in no memory", image.entry);
    error = text;
    return false;
  }
  // Must come before the writes: for an SDRAM layout this starts the SDRAM that the segments go
  // into.
  board.set_boot(*chosen, image.entry);
  for (const Segment& s : image.segments) {
    if (board.write_memory(s.load_address, s.bytes.data(), s.bytes.size())) continue;
    bool sdram = board.memory().sdram().holds(s.load_address, s.bytes.size());
    const MemoryBank& nor = board.memory().nor();
    bool beyond_nor = nor.repeat && nor.holds(s.load_address, s.bytes.size());
    error = range(s) + (sdram        ? " lies in SDRAM, which is not started for a " +
                                           std::string(layout_name(*chosen)) + " image"
                        : beyond_nor ? " reaches beyond the NOR flash's " + std::to_string(nor.repeat) + " bytes"
                                     : " lies outside every memory");
    return false;
  }
  // The board gets a pointer to the image's table, so keep the image alive while the board uses
  // it.
  board.set_symbols(&image.symbols);
  board.set_stop_points(stop_points(image.symbols));
  const Symbol* main_return = image.symbols.find("mainReturned");
  board.set_main_return(main_return ? std::optional(main_return->value) : std::nullopt);
  return true;
}

std::vector<StopPoint> stop_points(const SymbolTable& symbols) {
  std::vector<StopPoint> points;
  // A label of size 0 would give an empty range that no pc can match, so each range spans at least
  // one instruction: 0x200 becomes 0x200 up to 0x204. Names the image lacks are skipped.
  for (const char* name : stop_symbols)
    if (const Symbol* s = symbols.find(name)) points.push_back({name, s->value, s->value + std::max<std::uint32_t>(s->size, 4)});
  return points;
}

}  // namespace qn48sim
