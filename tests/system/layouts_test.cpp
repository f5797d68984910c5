// Every layout's linker symbols as the start-up code relies on them, read from the
// skeleton images, and the raw binary and map file built beside each.
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <string>

#include "core/elf.h"

namespace qn48sim {
namespace {

enum class Post { None, VectorsOnly, VectorsAndData };

struct LayoutSymbols {
  const char* layout;
  std::uint32_t entry, sstack;
  bool prerelocate;  // LowLevelInit and the default handlers copied before they run
  Post postrelocate;
};

// An absent copy range is (0, 0); the sdram layout copies only the 0x70 bytes of vectors
// and interrupt entry; the norflash layout copies code before LowLevelInit and data after.
constexpr LayoutSymbols layouts[] = {
    {"sram", 0x200070, 0x304000, false, Post::None},
    {"sdram", 0x20000000, 0x22000000, false, Post::VectorsOnly},
    {"norflash", 0x10000000, 0x301000, true, Post::VectorsAndData},
};

class Layouts : public ::testing::TestWithParam<LayoutSymbols> {
 protected:
  std::string path(const char* suffix) const {
    return std::string(QN48_IMAGE_DIR) + "/skeleton-" + GetParam().layout + suffix;
  }
  std::uint32_t symbol(const ElfImage& image, const char* name) const {
    const Symbol* s = image.symbols.find(name);
    EXPECT_NE(s, nullptr) << name;
    return s ? s->value : 0xDEADBEEF;
  }
};

TEST_P(Layouts, SymbolsPlaceTheImageAsTheStartUpExpects) {
  const LayoutSymbols& want = GetParam();
  std::string error;
  auto image = read_elf(path(".elf"), error);
  ASSERT_TRUE(image) << error;

  EXPECT_EQ(image->entry, want.entry);
  EXPECT_EQ(symbol(*image, "entry"), want.entry);
  EXPECT_EQ(symbol(*image, "resetHandler"), want.entry);
  EXPECT_EQ(symbol(*image, "_sstack"), want.sstack);

  std::uint32_t spre = symbol(*image, "_sprerelocate"), epre = symbol(*image, "_eprerelocate");
  std::uint32_t spost = symbol(*image, "_spostrelocate"), epost = symbol(*image, "_epostrelocate");
  if (want.prerelocate) {
    EXPECT_GE(spre, 0x200070u) << "LowLevelInit runs from SRAM bank 0, behind the vectors";
    EXPECT_GT(epre, spre);
  } else {
    EXPECT_EQ(spre, 0u);
    EXPECT_EQ(epre, 0u);
  }
  switch (want.postrelocate) {
    case Post::None: EXPECT_EQ(spost, 0u); EXPECT_EQ(epost, 0u); break;
    case Post::VectorsOnly: EXPECT_EQ(spost, 0x200000u); EXPECT_EQ(epost, 0x200070u); break;
    case Post::VectorsAndData: EXPECT_EQ(spost, 0x200000u); EXPECT_GE(epost, 0x200070u); break;
  }

  // Every copy and clear works in words; skeleton has no zero-initialised data.
  for (const char* s : {"_sprerelocate", "_eprerelocate", "_spostrelocate", "_epostrelocate", "_szero", "_ezero"})
    EXPECT_EQ(symbol(*image, s) % 4, 0u) << s;
  EXPECT_EQ(symbol(*image, "_szero"), symbol(*image, "_ezero"));
  EXPECT_EQ(symbol(*image, "irqHandler"), 0x200020u) << "the entry runs behind the table in SRAM bank 0";
}

TEST_P(Layouts, BinaryAndMapFileStandBesideTheElf) {
  EXPECT_GT(std::filesystem::file_size(path(".bin")), 0x70u);
  EXPECT_GT(std::filesystem::file_size(path(".map")), 0u);
}

INSTANTIATE_TEST_SUITE_P(Skeleton, Layouts, ::testing::ValuesIn(layouts),
                         [](const auto& info) { return std::string(info.param.layout); });

}  // namespace
}  // namespace qn48sim
