// C escapes in command-line and test texts: \n \r \t \b \e \\ \xHH.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace qn48sim {

// The text with its escapes replaced; nothing, with `error` set, for a bad escape.
std::optional<std::string> unescape(std::string_view text, std::string& error);

}  // namespace qn48sim
