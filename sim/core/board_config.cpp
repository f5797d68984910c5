/*
 * Builds a device image in two steps: the path is checked and measured first, then read into a
 * buffer sized by the device, not by the file.
 */
#include "core/board_config.h"

#include <filesystem>
#include <fstream>

namespace qn48sim {

std::optional<std::vector<std::uint8_t>> read_contents(const std::string& path, std::size_t size, std::uint8_t fill,
                                                       std::string& error) {
  std::error_code ec;
  bool regular = std::filesystem::is_regular_file(path, ec);
  std::uintmax_t length = regular ? std::filesystem::file_size(path, ec) : 0;
  std::ifstream in(path, std::ios::binary);
  if (!regular || ec || !in) {
    error = path + ": cannot read";
    return std::nullopt;
  }
  if (length > size) {
    error = path + ": " + std::to_string(length) + " bytes, more than the device's " + std::to_string(size);
    return std::nullopt;
  }
  std::vector<std::uint8_t> bytes(size, fill);
  // Only `length` bytes overwrite the filled buffer: a 3-byte file for an 8-byte device keeps five
  // bytes of `fill`. A file that shrank after being measured fails here.
  if (!in.read(reinterpret_cast<char*>(bytes.data()), static_cast<std::streamsize>(length))) {
    error = path + ": cannot read";
    return std::nullopt;
  }
  return bytes;
}

}  // namespace qn48sim
