// Any request path a page can ask for: no crash, no sanitizer report, and the answer is one
// of the table's entries, with that entry's own content and type. Nothing outside the table
// is ever served.
#include <cstddef>
#include <cstdint>
#include <map>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "config/asset_table.hpp"
#include "configgen.hpp"
#include "require.hpp"

namespace {

using zk::fuzz::require;

const std::map<std::string, std::string>& contents() {
  static const std::map<std::string, std::string> files = {
      {"/index.html", "<!doctype html><title>forwarding</title>"},
      {"/app.js", "console.log('app');"},
      {"/docs/index.html", "<p>docs</p>"},
      {"/docs/guide.html", "<p>guide</p>"},
      {"/a b%.txt", "spaces and percent"},
      {"/empty.css", ""},
  };
  return files;
}

struct Table {
  std::vector<std::vector<std::uint8_t>> streams;
  zk::config::AssetTable table;
};

const Table& table() {
  static const Table built = [] {
    Table t;
    zk::config::AssetTable::Entries entries;
    t.streams.reserve(contents().size());
    for (const auto& [key, text] : contents()) {
      const auto bytes = std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size());
      auto stream = zk::configgen::brotli_compress(bytes);
      require(stream.has_value());
      t.streams.push_back(std::move(*stream));
      entries.emplace(key, std::span<const std::uint8_t>(t.streams.back()));
    }
    t.table = zk::config::AssetTable(std::move(entries));
    return t;
  }();
  return built;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view path(reinterpret_cast<const char*>(data), size);
  const auto resolved = table().table.resolve_request_path(path);
  // "/index.html" is the fallback of every path.
  require(resolved.has_value());
  const auto it = contents().find(resolved->key);
  require(it != contents().end());
  require(std::string(resolved->bytes.begin(), resolved->bytes.end()) == it->second);
  require(resolved->content_type == zk::config::AssetTable::content_type_for(resolved->key));
  // A key is served only when it matches byte for byte.
  const auto direct = table().table.lookup(path);
  require(direct.has_value() == (contents().find(std::string(path)) != contents().end()));
  return 0;
}
