#include <gtest/gtest.h>

#include <fstream>
#include <iterator>

#include "config/build_context.hpp"

namespace {

using zk::config::AssetTable;

const std::string kPage =
    std::string(
        "<!doctype html><html><head><meta charset=\"utf-8\"><title>Zelkora Merchant</title>"
        "</head><body><script>location.replace(") +
    "\"https://dashboard.zelkora.com\"" + ")</script></body></html>";

const AssetTable& assets() {
  static const AssetTable table = [] {
    auto result = zk::config::build_context();
    if (!result) throw std::runtime_error(result.error().message);
    return std::move(result->assets);
  }();
  return table;
}

std::string text(const std::vector<std::uint8_t>& bytes) { return {bytes.begin(), bytes.end()}; }

TEST(AssetTableTest, HoldsOnlyThePageCompressed) {
  ASSERT_EQ(assets().entries().size(), 1u);
  const auto& [key, stream] = *assets().entries().begin();
  EXPECT_EQ(key, "/index.html");
  EXPECT_NE(text({stream.begin(), stream.end()}), kPage);  // stored compressed
}

TEST(AssetTableTest, PageIsExactlyTheThreePieces) {
  auto page = assets().lookup("/index.html");
  ASSERT_TRUE(page);
  EXPECT_EQ(text(*page), kPage);
}

TEST(AssetTableTest, CommittedPageEqualsTheProductPage) {
  std::ifstream in(ZK_SOURCE_DIR "/dist/index.html", std::ios::binary);
  ASSERT_TRUE(in);
  const std::string committed((std::istreambuf_iterator<char>(in)),
                              std::istreambuf_iterator<char>());
  EXPECT_EQ(committed, text(*assets().lookup("/index.html")));
}

TEST(AssetTableTest, LookUpIsExact) {
  for (const char* key :
       {"index.html", "/INDEX.HTML", "/index.htm", "/index.html/", "//index.html", "/", ""}) {
    EXPECT_FALSE(assets().lookup(key)) << '"' << key << '"';
  }
  EXPECT_FALSE(AssetTable().lookup("/index.html"));
}

TEST(AssetTableTest, DamagedStreamsYieldNothing) {
  const auto& stream = assets().entries().at("/index.html");
  const std::vector<std::uint8_t> original(stream.begin(), stream.end());

  std::vector<std::vector<std::uint8_t>> damaged;
  // Cut short at several points, including just before the end.
  for (std::size_t size :
       {std::size_t{0}, std::size_t{1}, original.size() / 2, original.size() - 1}) {
    damaged.emplace_back(original.begin(), original.begin() + static_cast<std::ptrdiff_t>(size));
  }
  // Bytes flipped in the stream header and in the middle.
  for (std::size_t at : {std::size_t{0}, original.size() / 2}) {
    auto copy = original;
    copy[at] ^= 0xFF;
    damaged.push_back(copy);
  }
  // Extra bytes after a complete stream.
  auto trailing = original;
  trailing.push_back(0);
  damaged.push_back(trailing);

  for (std::size_t i = 0; i < damaged.size(); ++i) {
    AssetTable table({{"/index.html", std::span<const std::uint8_t>(damaged[i])}});
    auto result = table.lookup("/index.html");
    EXPECT_FALSE(result) << "case " << i << " decoded to "
                         << text(result.value_or(std::vector<std::uint8_t>{}));
  }
  // Sanity: the undamaged copy decodes.
  AssetTable intact({{"/index.html", std::span<const std::uint8_t>(original)}});
  EXPECT_EQ(text(intact.lookup("/index.html").value_or(std::vector<std::uint8_t>{})), kPage);
}

TEST(AssetTableTest, RequestPathsFallBackToThePage) {
  for (const char* path : {"/", "", "/index.html", "/index", "/index/", "/a/b/c", "/a/b/c/",
                           "/INDEX.HTML", "/%69ndex.html", "/missing.js", "/%zz"}) {
    auto answer = assets().resolve_request_path(path);
    ASSERT_TRUE(answer) << path;
    EXPECT_EQ(answer->key, "/index.html") << path;
    EXPECT_EQ(text(answer->bytes), kPage) << path;
    EXPECT_EQ(answer->content_type, "text/html") << path;
  }
  EXPECT_FALSE(AssetTable().resolve_request_path("/"));
}

TEST(AssetTableTest, RequestPathsTryTheCandidatesInOrder) {
  // A table of its own, made from the page's stream, to see which candidate wins.
  const auto& page = assets().entries().at("/index.html");
  const std::vector<std::uint8_t> broken = {0xFF, 0xFF};
  AssetTable table({{"/index.html", page},
                    {"/app.js", page},
                    {"/docs.html", page},
                    {"/guide/index.html", page},
                    {"/a b", page},
                    {"/broken.css", broken}});
  struct Case {
    const char* path;
    const char* key;
    const char* content_type;
  };
  const Case cases[] = {
      {"/app.js", "/app.js", "text/javascript"},
      {"/docs", "/docs.html", "text/html"},
      {"/guide", "/guide/index.html", "text/html"},
      {"/guide/", "/guide/index.html", "text/html"},
      {"/a%20b", "/a b", "application/octet-stream"},
      {"/broken.css", "/index.html", "text/html"},  // a damaged entry moves on
      {"/App.js", "/index.html", "text/html"},
  };
  for (const Case& c : cases) {
    auto answer = table.resolve_request_path(c.path);
    ASSERT_TRUE(answer) << c.path;
    EXPECT_EQ(answer->key, c.key) << c.path;
    EXPECT_EQ(answer->content_type, c.content_type) << c.path;
  }
}

TEST(AssetTableTest, NoContentSecurityHashes) {
  EXPECT_TRUE(assets().csp_hashes("/index.html").empty());
  EXPECT_TRUE(assets().csp_hashes("/other.html").empty());
}

}  // namespace
