#include "cookie_store.hpp"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <string_view>

namespace zk::host {

namespace {

// The first bytes of every SQLite database file.
constexpr std::string_view kDatabaseHeader{"SQLite format 3\0", 16};

// Whether the file at `path` can be a database: missing, empty, or starting with the header.
bool looks_like_a_database(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return true;  // missing (or unreadable, which the engine reports itself)
  char head[kDatabaseHeader.size()] = {};
  in.read(head, sizeof head);
  const auto got = static_cast<std::size_t>(in.gcount());
  if (got == 0) return true;
  return got == sizeof head && std::string_view(head, sizeof head) == kDatabaseHeader;
}

}  // namespace

std::string set_aside_unreadable_cookie_store(const std::string& path) {
  if (looks_like_a_database(path)) return {};
  const std::string aside = path + ".unreadable";
  std::string line;
  if (std::rename(path.c_str(), aside.c_str()) == 0) {
    // The journals belong to the store set aside; a new store must not replay them.
    for (const char* suffix : {"-journal", "-wal", "-shm"}) {
      const std::string companion = path + suffix;
      std::rename(companion.c_str(), (aside + suffix).c_str());
    }
    line = "the cookie store " + path + " is not a database: moved aside to " + aside +
           "; sign-ins start afresh\n";
  } else {
    line = "the cookie store " + path + " is not a database and cannot be moved aside (" +
           std::strerror(errno) + "): cookies are not kept\n";
  }
  std::fputs(line.c_str(), stderr);
  std::fflush(stderr);
  return line;
}

}  // namespace zk::host
