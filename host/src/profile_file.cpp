/*
 * Reads a file whole up to a size limit, and replaces one by writing a neighbour and renaming it
 * over the old, so a failed write leaves the old content in place.
 */
#include "host/profile_file.hpp"

#include <fstream>
#include <system_error>

namespace zk::host::profile_file {

std::filesystem::path path_of(const std::string& file) {
  return std::filesystem::path(std::u8string(file.begin(), file.end()));
}

std::optional<std::string> read(const std::string& file, std::size_t limit) {
  std::ifstream in(path_of(file), std::ios::binary);
  if (!in) return std::nullopt;
  // Asks for one byte more than allowed, so an oversized file shows itself: with a limit of 4, a
  // 5-byte file is refused and a 4-byte one passes.
  std::string text(limit + 1, '\0');
  in.read(text.data(), static_cast<std::streamsize>(limit + 1));
  if (in.bad()) return std::nullopt;
  text.resize(static_cast<std::size_t>(in.gcount()));
  if (text.size() > limit) return std::nullopt;
  return text;
}

bool replace(const std::string& file, std::string_view text) {
  const auto path = path_of(file);
  auto temporary = path;
  temporary += ".new";
  {
    std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
    out.write(text.data(), static_cast<std::streamsize>(text.size()));
    // Closing flushes the buffer, so the check below also catches a late write error.
    out.close();
    if (!out) {
      std::error_code ec;
      std::filesystem::remove(temporary, ec);
      return false;
    }
  }
  std::error_code ec;
  std::filesystem::rename(temporary, path, ec);
  if (!ec) return true;
  std::filesystem::remove(temporary, ec);
  return false;
}

}  // namespace zk::host::profile_file
