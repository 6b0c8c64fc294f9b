/*
 * Writes cookie store files with different contents, calls set_aside_unreadable_cookie_store on
 * each and checks both the returned line and what is on disk. A store either stays untouched with
 * an empty line returned, or moves to ".unreadable" together with its "-wal" file.
 */
#include "cookie_store.hpp"

#include "temp_folder.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

namespace zk::host {
namespace {

namespace fs = std::filesystem;

// Binary mode keeps the bytes exact. A file that cannot be opened reads as an empty string.
std::string read(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

class CookieStoreTest : public TempFolderTest {};

// A store the engine can open stays where it is; one that is not a database goes aside with
// its journals, whole, and the line says where.
TEST_F(CookieStoreTest, OnlyAStoreThatIsNotADatabaseIsMovedAside) {
  // The length is given because the text contains a NUL, at which a plain C string would end: 15
  // characters, the NUL and 10 more make 26.
  const std::string database("SQLite format 3\0 and pages", 26);
  struct Case {
    const char* name;
    std::optional<std::string> content;  // nothing: no file
    bool moved;
  };
  const std::vector<Case> cases = {
      {"missing", std::nullopt, false},  {"empty", "", false},
      {"a database", database, false},   {"garbage", std::string(4096, '\x5a'), true},
      {"cut short", "SQLite for", true}, {"another header", "SQLite format 2\0 and pages", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path store = fs::path(root_) / (std::string(c.name) + ".sqlite");
    // Tests for presence, not length: the "empty" case still creates a file of zero bytes.
    if (c.content) {
      // The temporary stream is closed at the end of the statement, so the content is on disk
      // before the call below.
      std::ofstream(store, std::ios::binary) << *c.content;
      std::ofstream(store.string() + "-wal", std::ios::binary) << "journal";
    }
    const std::string line = set_aside_unreadable_cookie_store(store.string());
    const fs::path aside = store.string() + ".unreadable";
    EXPECT_EQ(fs::exists(aside), c.moved);
    if (c.moved) {
      EXPECT_FALSE(fs::exists(store));
      EXPECT_EQ(read(aside), *c.content);
      // The suffix goes after ".unreadable", so the journal's name still matches that of the moved
      // store.
      EXPECT_EQ(read(aside.string() + "-wal"), "journal");
      EXPECT_FALSE(fs::exists(store.string() + "-wal"));
      EXPECT_EQ(line, "the cookie store " + store.string() + " is not a database: moved aside to " +
                          aside.string() + "; sign-ins start afresh\n");
    } else {
      EXPECT_EQ(line, "");
      if (c.content) {
        EXPECT_EQ(read(store), *c.content);
      }
    }
  }
}

}  // namespace
}  // namespace zk::host
