// Brings an ELF image onto the board as a debugger or flash programmer would for its
// layout: load segments at their load addresses, the power-on state at the entry.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "core/machine.h"
#include "core/elf.h"
#include "core/layout.h"

namespace qn48sim {

// The layout from the entry address unless `layout` is given; false with a one-line
// `error` for an entry or a segment outside every memory.
bool load_image(Machine& board, const ElfImage& image, std::optional<Layout> layout, std::string& error);

// Where an image parks for good: its default interrupt handlers and the fatal-error loop.
std::vector<StopPoint> stop_points(const SymbolTable& symbols);

}  // namespace qn48sim
