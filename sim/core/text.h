// Texts of reports and options: C escapes (\n \r \t \b \e \\ \xHH) and hex numbers.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace qn48sim {

// The text with its escapes replaced; nothing, with `error` set, for a bad escape.
std::optional<std::string> unescape(std::string_view text, std::string& error);

// 0x and `digits` upper-case hex digits.
std::string hex(std::uint32_t v, unsigned digits = 8);
// The bytes as upper-case hex pairs separated by blanks.
std::string hex(const std::vector<std::uint8_t>& bytes);

}  // namespace qn48sim
