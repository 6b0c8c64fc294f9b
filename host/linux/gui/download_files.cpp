#include "download_files.hpp"

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <glib.h>

#include <cerrno>
#include <cstring>

#include "glib_owner.hpp"

namespace zk::host::downloads {
namespace {

constexpr std::size_t kNameMax = 255;      // bytes in one file name (NAME_MAX)
constexpr std::size_t kExtensionMax = 16;  // longer tails after a dot are not an extension
constexpr unsigned kMaxAlternatives = 10000;

// The longest prefix of `text` of at most `bytes` bytes that ends on a character boundary.
std::string utf8_prefix(const std::string& text, std::size_t bytes) {
  if (text.size() <= bytes) return text;
  std::size_t end = bytes;
  while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) --end;
  return text.substr(0, end);
}

// Characters that make a name show differently from what it is: bidirectional overrides and
// isolates turn "invoice\u202Efdp.exe" into something that reads as a PDF.
bool is_deceptive(gunichar c) {
  return (c >= 0x202A && c <= 0x202E) || (c >= 0x2066 && c <= 0x2069) || c == 0x200E ||
         c == 0x200F || c == 0x061C;
}

struct SplitName {
  std::string stem;
  std::string extension;  // with its dot, or empty
};

SplitName split(const std::string& name) {
  const auto dot = name.rfind('.');
  if (dot == std::string::npos || dot == 0 || name.size() - dot > kExtensionMax) {
    return {name, ""};
  }
  return {name.substr(0, dot), name.substr(dot)};
}

std::string join(const std::string& folder, const std::string& name) {
  return folder.ends_with('/') ? folder + name : folder + "/" + name;
}

}  // namespace

std::string safe_file_name(std::string_view suggested) {
  // Only the last component: a suggested "../../.bashrc" or "C:\\x\\y.txt" names no folder.
  const auto slash = suggested.find_last_of("/\\");
  if (slash != std::string_view::npos) suggested.remove_prefix(slash + 1);

  // Control bytes (a NUL among them) first, so that repairing the UTF-8 sees none.
  std::string bytes(suggested);
  for (auto& b : bytes) {
    if (static_cast<unsigned char>(b) < 0x20 || b == 0x7F) b = '_';
  }
  const auto valid =
      glib::Chars::adopt(g_utf8_make_valid(bytes.data(), static_cast<gssize>(bytes.size())));
  std::string cleaned;
  for (const gchar* p = valid.get(); *p; p = g_utf8_next_char(p)) {
    const gunichar c = g_utf8_get_char(p);
    if ((c >= 0x80 && c < 0xA0) || is_deceptive(c)) {
      cleaned += '_';
    } else {
      cleaned.append(p, static_cast<std::size_t>(g_utf8_next_char(p) - p));
    }
  }

  const auto first = cleaned.find_first_not_of(". ");
  cleaned = first == std::string::npos ? std::string() : cleaned.substr(first);
  while (!cleaned.empty() && cleaned.back() == ' ') cleaned.pop_back();
  if (cleaned.empty()) return "download";
  if (cleaned.size() <= kNameMax) return cleaned;
  auto [stem, extension] = split(cleaned);
  return utf8_prefix(stem, kNameMax - extension.size()) + extension;
}

std::string numbered_name(const std::string& name, unsigned n) {
  if (n == 0) return name;
  auto [stem, extension] = split(name);
  const std::string suffix = " (" + std::to_string(n) + ")";
  return utf8_prefix(stem, kNameMax - suffix.size() - extension.size()) + suffix + extension;
}

Result<std::string> create_temporary(const std::string& folder) {
  if (g_mkdir_with_parents(folder.c_str(), 0755) != 0) {
    return fail("cannot create the folder " + folder + ": " + std::strerror(errno));
  }
  std::string path = join(folder, ".zelkora-download-XXXXXX");
  const int fd = g_mkstemp_full(path.data(), O_RDWR | O_CLOEXEC, 0600);
  if (fd < 0) return fail("cannot create a file in " + folder + ": " + std::strerror(errno));
  close(fd);
  return path;
}

Result<std::string> move_into_place(const std::string& temporary, const std::string& folder,
                                    const std::string& name) {
  for (unsigned n = 0; n < kMaxAlternatives; ++n) {
    std::string target = join(folder, numbered_name(name, n));
    if (renameat2(AT_FDCWD, temporary.c_str(), AT_FDCWD, target.c_str(), RENAME_NOREPLACE) == 0) {
      return target;
    }
    if (errno == EEXIST) continue;
    if (errno != EINVAL && errno != ENOSYS) {
      return fail("cannot move the download to " + target + ": " + std::strerror(errno));
    }
    // A file system without a no-replace rename: claim the name first, then replace only the
    // empty file that was just made for it.
    const int fd = open(target.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0) {
      if (errno == EEXIST) continue;
      return fail("cannot create " + target + ": " + std::strerror(errno));
    }
    close(fd);
    if (std::rename(temporary.c_str(), target.c_str()) != 0) {
      const int error = errno;
      unlink(target.c_str());
      return fail("cannot move the download to " + target + ": " + std::strerror(error));
    }
    return target;
  }
  return fail("every name for " + name + " in " + folder + " is taken");
}

}  // namespace zk::host::downloads
