/*
 * Moves test data between strings, files and byte spans unchanged: both file helpers use binary
 * mode, so line endings are not translated and sizes and digests hold.
 */
#pragma once
// Whole files in and out, for the update tests (their folders: window/temp_folder.hpp).

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <span>
#include <string>
#include <string_view>

#include "../window/temp_folder.hpp"

namespace zk::update::testing {

using zk::host::TempFolderTest;

inline void write_file(const std::filesystem::path& file, std::string_view content) {
  std::ofstream(file, std::ios::binary)
      .write(content.data(), static_cast<std::streamsize>(content.size()));
}

// A file that cannot be opened reads as empty text.
inline std::string read_file(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Borrows the text, which must outlive the span.
inline std::span<const std::uint8_t> bytes_of(std::string_view text) {
  return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

}  // namespace zk::update::testing
