/*
 * Decodes escapes in one pass over the text, stopping at the first bad one, and formats numbers
 * and bytes as upper-case hex.
 */
#include "core/text.h"

#include <cctype>
#include <cstdio>

namespace qn48sim {

namespace {

// Gives -1 for a character that is no hex digit. The cast to unsigned char is needed because
// tolower() is undefined for negative values other than EOF.
int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return c >= 'a' && c <= 'f' ? c - 'a' + 10 : -1;
}

}  // namespace

std::optional<std::string> unescape(std::string_view text, std::string& error) {
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '\\') {
      out.push_back(text[i]);
      continue;
    }
    char e = ++i < text.size() ? text[i] : '\0';
    switch (e) {
      case 'n': out.push_back('\n'); break;
      case 'r': out.push_back('\r'); break;
      case 't': out.push_back('\t'); break;
      case 'b': out.push_back('\b'); break;
      case 'e': out.push_back('\x1B'); break;
      case '\\': out.push_back('\\'); break;
      case 'x': {
        int hi = i + 1 < text.size() ? hex_digit(text[i + 1]) : -1;
        int lo = i + 2 < text.size() ? hex_digit(text[i + 2]) : -1;
        if (hi < 0 || lo < 0) {
          error = "\\x needs two hexadecimal digits";
          return std::nullopt;
        }
        // For \x41 the digits 4 and 1 give 65, an A. The index moves to the second digit, and the
        // loop's own increment steps past it.
        out.push_back(static_cast<char>(hi * 16 + lo));
        i += 2;
        break;
      }
      default:
        error = e ? std::string("unknown escape \\") + e : "text ends in a backslash";
        return std::nullopt;
    }
  }
  return out;
}

std::string hex(std::uint32_t v, unsigned digits) {
  char text[16];
  // The digit count is a minimum width: 0x1F with 4 digits gives 0x001F, while 0x12345 keeps all
  // five.
  std::snprintf(text, sizeof text, "0x%0*X", static_cast<int>(digits), v);
  return text;
}

std::string hex(const std::vector<std::uint8_t>& bytes) {
  std::string out;
  char byte[4];
  for (std::uint8_t b : bytes) {
    std::snprintf(byte, sizeof byte, "%02X", b);
    out += (out.empty() ? "" : " ") + std::string(byte);
  }
  return out;
}

}  // namespace qn48sim
