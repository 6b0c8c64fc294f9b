/*
 * Holds the rules both ends of the channel share: which requests need a decision, which URL is
 * judged, and how messages are written and parsed. The functions keep no state, and the decoders
 * return nullopt unless the page id parses completely.
 */
#include "protocol.hpp"

#include <charconv>

namespace zk::host::navigation_guard {

namespace {
// Without a '#', find gives npos and substr keeps the whole text.
std::string_view without_fragment(std::string_view uri) { return uri.substr(0, uri.find('#')); }
}  // namespace

bool is_top_level_document(const RequestFacts& facts) {
  // When present, the header alone decides: "iframe" gives false even if the URLs match.
  if (facts.fetch_dest) return *facts.fetch_dest == "document";
  if (facts.page_uri.empty()) return false;
  const auto page = without_fragment(facts.page_uri);
  // A redirect hop is asked before the page moves on to its target.
  if (facts.redirected_from) return without_fragment(*facts.redirected_from) == page;
  // A page at "/x#top" matches a request for "/x", since both sides lose their fragment.
  return without_fragment(facts.request_uri) == page;
}

std::string_view decision_url(const RequestFacts& facts) {
  // A redirect hop is judged by its own target, as the page's URI may still name the address it
  // came from.
  if (!facts.redirected_from &&
      without_fragment(facts.page_uri) == without_fragment(facts.request_uri)) {
    return facts.page_uri;
  }
  return facts.request_uri;
}

std::string encode_query(std::uint64_t page_id, std::string_view url) {
  std::string message = std::to_string(page_id);
  message += '\n';
  message += url;
  return message;
}

std::optional<Query> decode_query(std::string_view message) {
  // Only the first newline separates; later ones stay in the URL.
  const auto newline = message.find('\n');
  if (newline == std::string_view::npos || newline == 0) return std::nullopt;
  Query query;
  const char* first = message.data();
  const char* last = message.data() + newline;
  auto [end, error] = std::from_chars(first, last, query.page_id);
  // Stopping early ("12a") or exceeding 64 bits refuses the message.
  if (error != std::errc() || end != last) return std::nullopt;
  query.url = std::string(message.substr(newline + 1));
  return query;
}

std::string encode_announcement(std::uint64_t page_id) { return std::to_string(page_id); }

std::optional<std::uint64_t> decode_announcement(std::string_view message) {
  if (message.empty()) return std::nullopt;
  std::uint64_t page_id = 0;
  const char* first = message.data();
  const char* last = first + message.size();
  auto [end, error] = std::from_chars(first, last, page_id);
  if (error != std::errc() || end != last) return std::nullopt;
  return page_id;
}

bool same_key(std::string_view a, std::string_view b) {
  // Unequal lengths return early, so only the position of a difference is hidden, not the length.
  if (a.size() != b.size()) return false;
  unsigned char diff = 0;
  for (std::size_t i = 0; i < a.size(); ++i) {
    // Once a differing pair sets a bit, OR keeps it: 'a' ^ 'b' is 3, so the result stays nonzero.
    diff |= static_cast<unsigned char>(a[i] ^ b[i]);
  }
  return diff == 0;
}

}  // namespace zk::host::navigation_guard
