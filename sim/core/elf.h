// ELF32 little-endian ARM executables: load segments, entry point and symbol table.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace qn48sim {

struct Segment {
  std::uint32_t load_address;  // p_paddr: where a loader places the bytes
  std::vector<std::uint8_t> bytes;
};

struct Symbol {
  std::string name;
  std::uint32_t value;
  std::uint32_t size;
};

class SymbolTable {
 public:
  void add(Symbol s);
  const Symbol* find(std::string_view name) const;
  // The symbol whose range holds `address`, else the nearest one below it.
  const Symbol* near(std::uint32_t address) const;
  // "name+0x1c" for `address`, or "" when no symbol lies below it.
  std::string describe(std::uint32_t address) const;

 private:
  std::vector<Symbol> symbols_;  // sorted by value
};

struct ElfImage {
  std::uint32_t entry = 0;
  std::vector<Segment> segments;
  SymbolTable symbols;
};

// Parses an executable; on failure returns nothing and sets `error` to one line.
std::optional<ElfImage> parse_elf(std::span<const std::uint8_t> file, std::string& error);
std::optional<ElfImage> read_elf(const std::string& path, std::string& error);

}  // namespace qn48sim
