/*
 * Turns the bytes of an ELF32 file into load segments, an entry point and a symbol table sorted by
 * address, which then answers lookups by name and by address. read_elf takes the whole file into
 * memory and passes it to parse_elf, which checks the header before anything relies on its fields.
 * A bad segment fails the parse, while an unusable symbol section is skipped and the image still
 * loads.
 */
#include "core/elf.h"

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>

namespace qn48sim {

namespace {

constexpr std::uint16_t machine_arm = 40;
constexpr std::uint32_t pt_load = 1, sht_symtab = 2;
constexpr unsigned stt_object = 1, stt_func = 2, stt_notype = 0;

// Bounds-checked little-endian field access into the file.
class Reader {
 public:
  explicit Reader(std::span<const std::uint8_t> file) : file_(file) {}
  // Compares by subtraction, since offset + count could wrap round for large values.
  bool has(std::uint64_t offset, std::uint64_t count) const {
    return offset <= file_.size() && count <= file_.size() - offset;
  }
  // A field outside the file reads as 0, so callers that must tell the two apart ask `has` first.
  std::uint32_t u32(std::uint64_t at) const { return has(at, 4) ? u16(at) | std::uint32_t{u16(at + 2)} << 16 : 0; }
  std::uint16_t u16(std::uint64_t at) const {
    return has(at, 2) ? static_cast<std::uint16_t>(file_[at] | file_[at + 1] << 8) : 0;
  }
  std::uint8_t u8(std::uint64_t at) const { return has(at, 1) ? file_[at] : 0; }
  // Does no check of its own: the caller must have passed the same range to `has`, or subspan is
  // undefined.
  std::span<const std::uint8_t> bytes(std::uint64_t at, std::uint64_t count) const {
    return file_.subspan(at, count);
  }
  std::string text(std::uint64_t at, std::uint64_t end) const {
    std::string out;
    while (at < end && at < file_.size() && file_[at]) out.push_back(static_cast<char>(file_[at++]));
    return out;
  }

 private:
  std::span<const std::uint8_t> file_;
};

bool check_header(const Reader& r, std::string& error) {
  static constexpr std::uint8_t magic[4] = {0x7F, 'E', 'L', 'F'};
  // 52 bytes is the whole ELF32 header, so the header fields read later are known to be present.
  if (!r.has(0, 52) || !std::equal(magic, magic + 4, r.bytes(0, 4).begin())) {
    error = "not an ELF file";
    return false;
  }
  if (r.u8(4) != 1 || r.u8(5) != 1) {
    error = "not a 32-bit little-endian ELF file";
    return false;
  }
  if (r.u16(18) != machine_arm) {
    error = "not an ARM executable (ELF machine " + std::to_string(r.u16(18)) + ")";
    return false;
  }
  return true;
}

bool read_segments(const Reader& r, ElfImage& image, std::string& error) {
  std::uint32_t phoff = r.u32(28);
  std::uint16_t phentsize = r.u16(42), phnum = r.u16(44);
  for (unsigned i = 0; i < phnum; ++i) {
    std::uint64_t ph = phoff + std::uint64_t{i} * phentsize;
    // A larger phentsize is accepted, since it is used as the stride and only the first 32 bytes
    // of each entry are read.
    if (phentsize < 32 || !r.has(ph, 32)) {
      error = "truncated program header table";
      return false;
    }
    // Segments with no bytes in the file, such as pure zero-initialised data, are dropped. p_memsz
    // is not read, so a segment's zeroed tail is not represented either.
    if (r.u32(ph) != pt_load || r.u32(ph + 16) == 0) continue;
    std::uint32_t offset = r.u32(ph + 4), filesz = r.u32(ph + 16);
    if (!r.has(offset, filesz)) {
      error = "segment " + std::to_string(i) + " lies past the end of the file";
      return false;
    }
    auto bytes = r.bytes(offset, filesz);
    image.segments.push_back({r.u32(ph + 12), {bytes.begin(), bytes.end()}});
  }
  return true;
}

// Function and object symbols and plain labels; ARM mapping symbols ($a, $d) are skipped.
void read_symbols(const Reader& r, ElfImage& image) {
  std::uint32_t shoff = r.u32(32);
  std::uint16_t shentsize = r.u16(46), shnum = r.u16(48);
  if (shentsize < 40) return;
  for (unsigned i = 0; i < shnum; ++i) {
    std::uint64_t sh = shoff + std::uint64_t{i} * shentsize;
    if (!r.has(sh, 40) || r.u32(sh + 4) != sht_symtab) continue;
    std::uint32_t link = r.u32(sh + 24);
    std::uint64_t strsh = shoff + std::uint64_t{link} * shentsize;
    // sh_link gives the index of the string table that holds this section's names; without it the
    // symbols cannot be named.
    if (link >= shnum || !r.has(strsh, 40)) continue;
    std::uint64_t str = r.u32(strsh + 16), strend = str + r.u32(strsh + 20);
    std::uint64_t sym = r.u32(sh + 16), end = sym + r.u32(sh + 20);
    for (; sym + 16 <= end && r.has(sym, 16); sym += 16) {
      unsigned type = r.u8(sym + 12) & 0xF;
      std::string name = r.text(str + r.u32(sym), strend);
      // Section index 0 marks a symbol that is undefined here, so its value is no address.
      if (name.empty() || name[0] == '$' || r.u16(sym + 14) == 0) continue;
      if (type != stt_func && type != stt_object && type != stt_notype) continue;
      // Bit 0 of a Thumb function's value marks the instruction set and is not part of the
      // address: 0x8001 is stored as 0x8000.
      image.symbols.add({std::move(name), r.u32(sym + 4) & ~1u, r.u32(sym + 8)});
    }
  }
}

}  // namespace

// Keeps the order that `near` searches by; symbols of equal value stay in the order they were
// added. Inserting may move the elements, so pointers from `find` or `near` do not survive an add.
void SymbolTable::add(Symbol s) {
  auto at = std::upper_bound(symbols_.begin(), symbols_.end(), s.value,
                             [](std::uint32_t v, const Symbol& e) { return v < e.value; });
  symbols_.insert(at, std::move(s));
}

const Symbol* SymbolTable::find(std::string_view name) const {
  for (const Symbol& s : symbols_)
    if (s.name == name) return &s;
  return nullptr;
}

const Symbol* SymbolTable::near(std::uint32_t address) const {
  auto after = std::upper_bound(symbols_.begin(), symbols_.end(), address,
                                [](std::uint32_t v, const Symbol& e) { return v < e.value; });
  const Symbol* below = nullptr;
  for (auto it = after; it != symbols_.begin();) {
    --it;
    // Symbols of size 0 hold no address, so the walk goes on past them. With a function at 0x100
    // of size 0x40 and a label at 0x110 of size 0, 0x118 fails the label (8 < 0) and finds the
    // function (0x18 < 0x40). If no range fits, the first symbol met, the label, is the answer.
    if (address - it->value < it->size) return &*it;
    if (!below) below = &*it;
  }
  return below;
}

std::string SymbolTable::describe(std::uint32_t address) const {
  const Symbol* s = near(address);
  if (!s) return "";
  if (address == s->value) return s->name;
  char offset[16];
  std::snprintf(offset, sizeof offset, "+0x%X", address - s->value);
  return s->name + offset;
}

std::optional<ElfImage> parse_elf(std::span<const std::uint8_t> file, std::string& error) {
  Reader r(file);
  ElfImage image;
  if (!check_header(r, error) || !read_segments(r, image, error)) return std::nullopt;
  image.entry = r.u32(24);
  read_symbols(r, image);
  return image;
}

std::optional<ElfImage> read_elf(const std::string& path, std::string& error) {
  std::error_code ec;
  // Opening a directory can succeed on some platforms and would then end in a misleading format
  // error. A missing path gives false here and is reported by the open below.
  if (std::filesystem::is_directory(path, ec)) {
    error = path + ": is a directory";
    return std::nullopt;
  }
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    error = path + ": cannot open";
    return std::nullopt;
  }
  std::vector<std::uint8_t> file{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  auto image = parse_elf(file, error);
  if (!image) error = path + ": " + error;
  return image;
}

}  // namespace qn48sim
