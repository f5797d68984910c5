// The console formatter: the conversions it shares with the host's snprintf, and the cases
// where it differs on purpose.
#include <gtest/gtest.h>

#include <climits>
#include <functional>
#include <string>
#include <variant>

#include "firmware_utility.h"

namespace {

using namespace std::string_literals;

// Occurs in none of the expected texts, so a byte stored where none belongs is visible.
constexpr char SENTINEL = '#';
constexpr size_t BUFFER = 64;

struct Buffer {
  char bytes[BUFFER];
  Buffer() { memset(bytes, SENTINEL, BUFFER); }
  // The bytes up to and including `stored`, then only sentinels.
  bool holds(const std::string &stored) const {
    // Compares all 64 bytes, so a write behind the expected text fails too. `stored` must not be
    // longer than BUFFER, or the subtraction would wrap.
    return std::string(bytes, BUFFER) == stored + std::string(BUFFER - stored.size(), SENTINEL);
  }
};

// One argument of a shared conversion, or none.
using Arg = std::variant<std::monostate, int, unsigned int, const char *>;

struct SharedCase {
  const char *format;
  Arg arg;
};

// Turns the argument held in the variant into a real variadic argument of its own type, so an
// unsigned int is passed as such and not as an int.
template <class Format>
int withArg(Format format, char *buffer, size_t length, const char *text, const Arg &arg) {
  return std::visit(
      [&](auto value) {
        // The choice has to be made at compile time: the empty alternative stands for no argument
        // and must not reach the formatter as one.
        if constexpr (std::is_same_v<decltype(value), std::monostate>) {
          return format(buffer, length, text);
        } else {
          return format(buffer, length, text, value);
        }
      },
      arg);
}

class SharedConversion : public testing::TestWithParam<SharedCase> {};

TEST_P(SharedConversion, MatchesHostSnprintf) {
  const SharedCase c = GetParam();
  char expected[BUFFER];
  char actual[BUFFER];
  const int expectedResult = withArg(
      [](char *b, size_t l, const char *f, auto... v) { return snprintf(b, l, f, v...); },
      expected, BUFFER, c.format, c.arg);
  const int actualResult = withArg(
      [](char *b, size_t l, const char *f, auto... v) { return fw_snprintf(b, l, f, v...); },
      actual, BUFFER, c.format, c.arg);
  // The result is compared as well as the text, since the two formatters could store the same and
  // count differently.
  EXPECT_EQ(actualResult, expectedResult);
  EXPECT_STREQ(actual, expected);
}

// Only conversions on which both agree belong here. "%05d" with -42 gives "-0042" on the host but
// "00-42" from this formatter, so it stands among the own cases below.
INSTANTIATE_TEST_SUITE_P(
    Conversions, SharedConversion,
    testing::Values(
        SharedCase{"plain text", {}}, SharedCase{"100%% sure", {}}, SharedCase{"%d", 0},
        SharedCase{"%d", 42}, SharedCase{"%d", -42}, SharedCase{"%d", INT_MAX},
        SharedCase{"%d", INT_MIN}, SharedCase{"%i", -7}, SharedCase{"%5d", 42},
        SharedCase{"%5d", -42}, SharedCase{"%05d", 42}, SharedCase{"%05i", 0},
        SharedCase{"%3d", 12345}, SharedCase{"%u", 0u}, SharedCase{"%u", UINT_MAX},
        SharedCase{"%010u", 123u}, SharedCase{"%x", 255u}, SharedCase{"%X", 255u},
        SharedCase{"%x", 0xDEADBEEFu}, SharedCase{"%08X", 0xABu}, SharedCase{"%08x", 0u},
        SharedCase{"%2x", 0x1234u}, SharedCase{"%s", "hello"}, SharedCase{"<%s>", ""},
        SharedCase{"%c", 'A'}, SharedCase{"[%4u]", 7u}));

// Cases the formatter answers in its own way.
struct OwnCase {
  // Becomes part of the test's name, so it must be unique and made of letters, digits or
  // underscores.
  const char *name;
  size_t length;
  std::function<int(char *, size_t)> format;
  // Written with the s suffix, which keeps embedded zeros; a plain literal would end at the first
  // one, as in "a\0b\0".
  std::string stored;  // up to and including the terminating zero
  // Not always the number of characters stored: -1 marks an unsupported conversion, and cut output
  // can count more than fits.
  int result;
};

class OwnBehaviour : public testing::TestWithParam<OwnCase> {};

TEST_P(OwnBehaviour, StoresAndReturns) {
  const OwnCase &c = GetParam();
  Buffer buffer;
  EXPECT_EQ(c.format(buffer.bytes, c.length), c.result);
  EXPECT_TRUE(buffer.holds(c.stored)) << std::string(buffer.bytes, BUFFER);
}

int fwFormat(char *b, size_t l, const char *f, auto... args) { return fw_snprintf(b, l, f, args...); }

// Widths wrap at 256: 300 becomes 44, which is 43 blanks and the 5. An unsupported conversion
// returns -1, but the text before it stays stored and terminated. With length 8 there is room for
// 7 characters. Literal text stops counting there, while a conversion running past the end returns
// one less than the uncut length: "abcde1234" has 9 characters and gives 8. For "ab%9d" the width
// is lowered to 6, and the digit is what gets cut off.
const OwnCase ownCases[] = {
    {"FillBeforeSign", 20, [](char *b, size_t l) { return fwFormat(b, l, "%05d", -42); },
     "00-42\0"s, 5},
    {"BlankFillBeforeSign", 20, [](char *b, size_t l) { return fwFormat(b, l, "%5d", -42); },
     "  -42\0"s, 5},
    {"WidthModulo256", 64, [](char *b, size_t l) { return fwFormat(b, l, "%300d", 5); },
     std::string(43, ' ') + "5\0"s, 44},
    {"Width256IsZero", 64, [](char *b, size_t l) { return fwFormat(b, l, "%0256d", 5); },
     "5\0"s, 1},
    {"NoWidthForStringsAndChars", 20,
     [](char *b, size_t l) { return fwFormat(b, l, "%10s|%3c|", "ab", 'z'); }, "ab|z|\0"s, 5},
    {"MinusFlagUnsupported", 20, [](char *b, size_t l) { return fwFormat(b, l, "%5d|%-3d", 7, 1); },
     "    7|\0"s, -1},
    {"LengthModifierUnsupported", 20, [](char *b, size_t l) { return fwFormat(b, l, "n=%ld", 7L); },
     "n=\0"s, -1},
    {"PercentAtEndUnsupported", 20, [](char *b, size_t l) { return fwFormat(b, l, "50%"); },
     "50\0"s, -1},
    {"CharZeroStoresZero", 20, [](char *b, size_t l) { return fwFormat(b, l, "a%cb", 0); },
     "a\0b\0"s, 3},
    {"LiteralCutAtLengthMinusOne", 8, [](char *b, size_t l) { return fwFormat(b, l, "abcdefghij"); },
     "abcdefg\0"s, 7},
    {"ConversionPastTheEnd", 8,
     [](char *b, size_t l) { return fwFormat(b, l, "ab%s", "cdefghij"); }, "abcdefg\0"s, 9},
    {"ConversionEndingAtTheEnd", 8, [](char *b, size_t l) { return fwFormat(b, l, "abcde%d", 123); },
     "abcde12\0"s, 7},
    {"NumberPastTheEnd", 8, [](char *b, size_t l) { return fwFormat(b, l, "abcde%d", 1234); },
     "abcde12\0"s, 8},
    {"WidthLoweredToTheRoom", 8, [](char *b, size_t l) { return fwFormat(b, l, "ab%9d", 5); },
     "ab     \0"s, 7},
    {"LengthOneStoresOnlyTheZero", 1, [](char *b, size_t l) { return fwFormat(b, l, "abc"); },
     "\0"s, 0},
    {"LengthZeroStoresNothing", 0, [](char *b, size_t l) { return fwFormat(b, l, "abc%d", 5); },
     ""s, 0},
    {"HexAndUnsignedExtremes", 64,
     [](char *b, size_t l) { return fwFormat(b, l, "%x %X %u %i", 255, 255, UINT_MAX, INT_MIN); },
     "ff FF 4294967295 -2147483648\0"s, 28},
};

INSTANTIATE_TEST_SUITE_P(Cases, OwnBehaviour, testing::ValuesIn(ownCases),
                         [](const auto &info) { return std::string(info.param.name); });

TEST(Sprintf, UsesTheBufferSizeOfPrintf) {
  // Twice the limit, so that text stored beyond MAX_STRING_SIZE still lands inside the array and
  // shows up as a wrong length.
  char buffer[2 * MAX_STRING_SIZE];
  const std::string text(150, 'x');
  // One less than the 150 characters of the text, as in the cut conversions above. The stored
  // length is checked on its own below.
  EXPECT_EQ(fw_sprintf(buffer, "%s", text.c_str()), 149);
  EXPECT_EQ(fw_strlen(buffer), MAX_STRING_SIZE - 1);
}

// Field writers store no terminating zero.
struct FieldCase {
  const char *name;
  std::function<int(char *)> write;
  std::string stored;
};

class FieldWriter : public testing::TestWithParam<FieldCase> {};

TEST_P(FieldWriter, StoresTheFieldOnly) {
  const FieldCase &c = GetParam();
  Buffer buffer;
  EXPECT_EQ(c.write(buffer.bytes), static_cast<int>(c.stored.size()));
  // A terminating zero would overwrite the sentinel right behind the field and fail this check.
  EXPECT_TRUE(buffer.holds(c.stored)) << std::string(buffer.bytes, BUFFER);
}

// The arguments after the buffer are the fill character, the width and the value, with PutHexa
// taking 1 for capital letters before the value. A width below the number of digits cuts nothing,
// and zero still gives one digit. INT_MIN is listed because its magnitude does not fit an int.
const FieldCase fieldCases[] = {
    {"ZeroFilledUnsigned", [](char *b) { return PutUnsignedInt(b, '0', 5, 42); }, "00042"},
    {"WidthBelowDigits", [](char *b) { return PutUnsignedInt(b, ' ', 3, 12345); }, "12345"},
    {"ZeroFillBeforeSign", [](char *b) { return PutSignedInt(b, '0', 5, -42); }, "00-42"},
    {"MostNegative", [](char *b) { return PutSignedInt(b, ' ', 0, INT_MIN); }, "-2147483648"},
    {"UpperHexa", [](char *b) { return PutHexa(b, '0', 8, 1, 0xAB); }, "000000AB"},
    {"LowerHexaZero", [](char *b) { return PutHexa(b, ' ', 3, 0, 0); }, "  0"},
    {"String", [](char *b) { return PutString(b, "abc"); }, "abc"},
    {"Char", [](char *b) { return PutChar(b, 'q'); }, "q"},
};

INSTANTIATE_TEST_SUITE_P(Fields, FieldWriter, testing::ValuesIn(fieldCases),
                         [](const auto &info) { return std::string(info.param.name); });

}  // namespace
